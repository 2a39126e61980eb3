// The voice-quality control checked on the controls it sends to a recording
// double of the media-engine stream, in order: preset columns for both
// directions and loudness cases, settings that replace presets, the AEC
// intensity modes, interactive gain control, loudness changes and the
// run-time controls' completions.
#include "callengine/stream/mrl_audio_vqe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_deps.h"
#include "callengine/testing/mrl_cir_stream_double.h"
#include "media/core/cir_inst.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

struct Sent {
  uint32_t ctrl;
  uint32_t key;
  double value;  // integer values widened
  bool operator==(const Sent& o) const { return ctrl == o.ctrl && key == o.key && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Sent& s) {
  return os << "{0x" << std::hex << s.ctrl << ", 0x" << s.key << std::dec << ", " << s.value << "}";
}

// Keys whose value goes as a 64-bit float.
bool IsReal(uint32_t key) {
  return key == MRL_VQE_KEY_CLIP_THR || key == MRL_VQE_KEY_GS_INT || key == MRL_VQE_KEY_VOLUME ||
         key == MRL_VQE_KEY_MIC_LEVEL || key == MRL_VQE_KEY_SPK_LEVEL;
}

std::vector<Sent> Decode(cir_stream_t* c) {
  std::vector<Sent> out;
  for (const MrlCirCtrl& k : mrl_cir_double_ctrls(c)) {
    Sent s{k.id, 0, 0};
    if (k.slots.size() >= 2) {
      s.key = static_cast<uint32_t>(k.slots[0]);
      if (IsReal(s.key)) {
        double d;
        memcpy(&d, &k.slots[1], sizeof d);
        s.value = d;
      } else {
        s.value = static_cast<int32_t>(static_cast<uint32_t>(k.slots[1]));
      }
    } else if (k.slots.size() == 1) {
      s.value = static_cast<double>(k.slots[0]);
    }
    out.push_back(s);
  }
  return out;
}

struct Done {
  std::mutex mu;
  std::vector<int> failed;
  static void On(uint8_t f, void* ud) {
    auto* d = static_cast<Done*>(ud);
    std::lock_guard<std::mutex> g(d->mu);
    d->failed.push_back(f);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return failed.size();
  }
};

bool LoadSharedFile(const std::string& text) {
  char path[] = "/tmp/mrl_vqe_cfg_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool wrote = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const bool ok = wrote && mrl_config_load_shared_file(path);
  unlink(path);
  return ok;
}

class VqeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(nullptr, mrl_cir_double_engine());
    mrl_cir_double_accept_ctrls({MRL_VQE_CTRL_STORE, MRL_VQE_CTRL_CHANGE, MRL_VQE_CTRL_COMMIT, MRL_VQE_CTRL_RESET});
  }
  void SetUp() override {
    wq_ = osm_workqueue_create(nullptr, "vqe-wq", 1);
    ASSERT_TRUE(LoadSharedFile(settings_));
    config_ = mrl_config_create("vqe-test");
    ASSERT_NE(nullptr, config_);
  }
  void TearDown() override {
    for (mrl_audio_vqe_t* v : vqes_) mrl_audio_vqe_release(v);
    for (cir_stream_t* c : cstrms_) cir_stream_release(c);
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
    ASSERT_TRUE(LoadSharedFile(""));
  }
  mrl_audio_vqe_t* Make(int32_t dir, int32_t comm = MRL_CALL_COMM_TYPE_CALL, bool init = true) {
    cir_stream_t* c = cir_stream_factory_create_stream(nullptr, dir == MRL_DIR_SEND ? "T-AUD:x" : "R-AUD:x",
                                                       dir == MRL_DIR_SEND ? 1 : 2, 1, nullptr, nullptr);
    EXPECT_NE(nullptr, c);
    cstrms_.push_back(c);
    mrl_audio_vqe_t* v = mrl_audio_vqe_create("test", dir, nullptr, wq_, c, config_);
    EXPECT_NE(nullptr, v);
    vqes_.push_back(v);
    if (init) mrl_audio_vqe_init(v, comm);
    return v;
  }
  std::vector<Sent> SentBy(size_t i) { return Decode(cstrms_.at(i)); }
  void Drain() { osm_workqueue_sync(wq_, [](void*) {}, nullptr); }

  std::string settings_;
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_audio_vqe_t*> vqes_;
  std::vector<cir_stream_t*> cstrms_;
};

constexpr uint32_t S = MRL_VQE_CTRL_STORE;

std::vector<Sent> TxColumn(double aec_int, double auto_aec) {
  return {{S, MRL_VQE_KEY_STAT, 1},      {S, MRL_VQE_KEY_CLIP_DET, 1},  {S, MRL_VQE_KEY_CLIP_THR, double(0.9f)},
          {S, MRL_VQE_KEY_GS_SWT, 1},    {S, MRL_VQE_KEY_GS_INT, 1.0},  {S, MRL_VQE_KEY_VAD_SWT, 1},
          {S, MRL_VQE_KEY_VAD_INT, 1},   {S, MRL_VQE_KEY_CNG_SWT, 0},   {S, MRL_VQE_KEY_CNG_INT, 100},
          {S, MRL_VQE_KEY_NS_SWT, 1},    {S, MRL_VQE_KEY_NS_INT, 3},    {S, MRL_VQE_KEY_AGC_SWT, 1},
          {S, MRL_VQE_KEY_HPF, 1},       {S, MRL_VQE_KEY_AEC_INT, aec_int}, {S, MRL_VQE_KEY_AEC_OPT, 1},
          {S, MRL_VQE_KEY_AUTO_AEC, auto_aec}, {S, MRL_VQE_KEY_AEC_SWT, 1}, {S, MRL_VQE_KEY_AGC_MODE, 2},
          {S, MRL_VQE_KEY_AGC_TAR, 9},   {S, MRL_VQE_KEY_AGC_GAIN, 0},  {MRL_VQE_CTRL_COMMIT, 0, 0}};
}

TEST_F(VqeTest, TxColumnsForUnknownAndNormalLoudness) {
  LogCapture cap(4);
  mrl_audio_vqe_t* v = Make(MRL_DIR_SEND);
  std::vector<Sent> expected = TxColumn(5, 1);
  EXPECT_EQ(expected, SentBy(0));
  ASSERT_TRUE(mrl_audio_vqe_update_loudness(v, MRL_AUDIO_HW_LOUDNESS_NORMAL));
  const std::vector<Sent> normal = TxColumn(1, 0);
  expected.insert(expected.end(), normal.begin(), normal.end());
  EXPECT_EQ(expected, SentBy(0));
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_NORMAL, mrl_audio_vqe_get_loudness(v));
  // No column outside the table: RESERVED and other values are refused.
  for (int32_t bad : {static_cast<int32_t>(MRL_AUDIO_HW_LOUDNESS_RESERVED), -1, 7}) {
    EXPECT_FALSE(mrl_audio_vqe_update_loudness(v, bad));
    EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_NORMAL, mrl_audio_vqe_get_loudness(v));
  }
  EXPECT_EQ(expected.size(), SentBy(0).size());
  EXPECT_TRUE(cap.HasPart("ATX_VQE_AEC_INT=  1;  5;  5"));
}

TEST_F(VqeTest, RxComfortNoiseByCommunicationType) {
  struct Case {
    int32_t comm;
    double cng_on;
    double cng_int;
  };
  const Case cases[] = {{MRL_CALL_COMM_TYPE_CALL, 1, 76}, {MRL_CALL_COMM_TYPE_CONF, 0, 76}};
  for (size_t i = 0; i < 2; ++i) {
    mrl_audio_vqe_t* v = Make(MRL_DIR_RECV, cases[i].comm);
    ASSERT_TRUE(mrl_audio_vqe_update_loudness(v, MRL_AUDIO_HW_LOUDNESS_NORMAL));
    std::vector<Sent> sent = SentBy(i);
    sent.erase(sent.begin(), sent.begin() + static_cast<long>(sent.size() / 2));  // the NORMAL column
    std::vector<Sent> cng;
    for (const Sent& s : sent)
      if (s.key == MRL_VQE_KEY_CNG_SWT || s.key == MRL_VQE_KEY_CNG_INT) cng.push_back(s);
    const std::vector<Sent> want = {{S, MRL_VQE_KEY_CNG_SWT, cases[i].cng_on}, {S, MRL_VQE_KEY_CNG_INT, cases[i].cng_int}};
    EXPECT_EQ(want, cng) << "comm " << cases[i].comm;
    for (const Sent& s : sent) EXPECT_NE(MRL_VQE_KEY_AEC_SWT, s.key) << "TX-only key on RX";
  }
}

class VqeSettingsTest : public VqeTest {
 protected:
  VqeSettingsTest() { settings_ = "--atx-gs-int=50;50;50\n--atx-aec-int=2;6\n"; }
};

TEST_F(VqeSettingsTest, SettingsReplacePresetRows) {
  mrl_audio_vqe_t* v = Make(MRL_DIR_SEND);
  bool found = false;
  for (const Sent& s : SentBy(0))
    if (s.key == MRL_VQE_KEY_GS_INT) {
      EXPECT_DOUBLE_EQ(0.5, s.value);
      found = true;
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(2, mrl_audio_vqe_get_preset(v, MRL_VQE_ROW_AEC_INT, 0));
  EXPECT_EQ(6, mrl_audio_vqe_get_preset(v, MRL_VQE_ROW_AEC_INT, 1));
  EXPECT_EQ(5, mrl_audio_vqe_get_preset(v, MRL_VQE_ROW_AEC_INT, 2));
}

TEST_F(VqeTest, AecModesIagcAndRunTimeControls) {
  LogCapture cap(4);
  mrl_audio_vqe_t* tx = Make(MRL_DIR_SEND);
  mrl_audio_vqe_t* rx = Make(MRL_DIR_RECV);
  const size_t base = SentBy(0).size();
  Done d;
  ASSERT_TRUE(mrl_audio_vqe_set_aec_intensity_mode(tx, MRL_AUDIO_AEC_ITST_MAX, Done::On, &d));
  EXPECT_FALSE(mrl_audio_vqe_set_auto_aec(tx, 1));
  EXPECT_FALSE(mrl_audio_vqe_set_aec_intensity_mode(tx, 9, Done::On, &d));
  ASSERT_TRUE(WaitFor([&] { return d.Count() == 1; }));
  EXPECT_EQ(0, d.failed[0]);
  std::vector<Sent> sent = SentBy(0);
  ASSERT_EQ(base + 2, sent.size());
  const std::vector<Sent> want = {{MRL_VQE_CTRL_CHANGE, MRL_VQE_KEY_AUTO_AEC, 0},
                                  {MRL_VQE_CTRL_CHANGE, MRL_VQE_KEY_AEC_INT, 6}};
  EXPECT_EQ(want, std::vector<Sent>(sent.begin() + static_cast<long>(base), sent.end()));

  auto hw = [](struct mrl_stream*, int32_t, float, void*) {};
  Done i1, i2;
  EXPECT_TRUE(mrl_audio_vqe_iagc_start(tx, 0.5f, 0.25f, hw, Done::On, &i1));
  EXPECT_FALSE(mrl_audio_vqe_iagc_start(tx, 0.5f, 0.25f, hw, Done::On, &i2));
  ASSERT_TRUE(WaitFor([&] { return i1.Count() == 1; }));
  Drain();
  EXPECT_EQ(0, i1.failed[0]);
  EXPECT_EQ(0u, i2.Count());
  EXPECT_FLOAT_EQ(0.5f, mrl_audio_vqe_get_mic_level(tx));

  // Informing an RX object, or with no hardware bit, fails through the completion.
  Done r1, r2;
  EXPECT_FALSE(mrl_audio_vqe_iagc_inform_hw_level(rx, MRL_AUDIO_HW_TYPE_MIC, 0.3f, Done::On, &r1));
  EXPECT_FALSE(mrl_audio_vqe_iagc_inform_hw_level(tx, MRL_AUDIO_HW_TYPE_NONE, 0.3f, Done::On, &r2));
  ASSERT_TRUE(WaitFor([&] { return r1.Count() == 1 && r2.Count() == 1; }));
  EXPECT_EQ(1, r1.failed[0]);
  EXPECT_EQ(1, r2.failed[0]);

  // AEC switch on RX is a wrong-direction task: one failed completion.
  Done a, m;
  EXPECT_TRUE(mrl_audio_vqe_set_aec(rx, 1, Done::On, &a));
  EXPECT_TRUE(mrl_audio_vqe_set_mute(rx, 1, Done::On, &m));
  ASSERT_TRUE(WaitFor([&] { return a.Count() == 1 && m.Count() == 1; }));
  Drain();
  EXPECT_EQ(1, a.failed[0]);
  EXPECT_EQ(0, m.failed[0]);
  EXPECT_EQ(1, mrl_audio_vqe_is_muted(rx));
  EXPECT_TRUE(cap.HasPart("Wrong direction, key=67045"));

  // Reset: the current AEC intensity again, then the fade-in.
  const size_t before = SentBy(0).size();
  mrl_audio_vqe_reset(tx, 1000);
  sent = SentBy(0);
  const std::vector<Sent> reset = {{MRL_VQE_CTRL_CHANGE, MRL_VQE_KEY_AEC_INT, 6}, {MRL_VQE_CTRL_RESET, 0, 1000}};
  EXPECT_EQ(reset, std::vector<Sent>(sent.begin() + static_cast<long>(before), sent.end()));
}

// Callers change the presets (noise suppression, AEC switch, intensity mode)
// while the work queue moves the loudness column and resets: the rows end as
// the last caller change left them, in every column, and the column is the
// last one applied. Under ThreadSanitizer this also shows the sides share no
// unguarded field.
TEST_F(VqeTest, CallerPresetChangesAgainstWorkQueueLoudness) {
  mrl_audio_vqe_t* tx = Make(MRL_DIR_SEND);
  constexpr int kRounds = 200;
  std::thread queue_side([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::function<void()> step = [&] {
        const int32_t column = i % 2 ? MRL_AUDIO_HW_LOUDNESS_LOUD : MRL_AUDIO_HW_LOUDNESS_NORMAL;
        EXPECT_TRUE(mrl_audio_vqe_update_loudness(tx, column));
        mrl_audio_vqe_reset(tx, 0);
      };
      osm_workqueue_sync(wq_, [](void* a) { (*static_cast<const std::function<void()>*>(a))(); },
                         const_cast<std::function<void()>*>(&step));
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const uint8_t on = i % 2 ? 1 : 0;
    EXPECT_TRUE(mrl_audio_vqe_set_ns(tx, on, nullptr, nullptr));
    EXPECT_TRUE(mrl_audio_vqe_set_aec(tx, on, nullptr, nullptr));
    EXPECT_TRUE(mrl_audio_vqe_set_aec_intensity_mode(tx, on ? MRL_AUDIO_AEC_ITST_MAX : MRL_AUDIO_AEC_ITST_MIN, nullptr,
                                                     nullptr));
    (void)mrl_audio_vqe_get_loudness(tx);
  }
  queue_side.join();
  Drain();
  // The last round: on = 1 and intensity MAX; the loudness column LOUD.
  EXPECT_EQ(MRL_AUDIO_HW_LOUDNESS_LOUD, mrl_audio_vqe_get_loudness(tx));
  for (int32_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(1, mrl_audio_vqe_get_preset(tx, MRL_VQE_ROW_NS_SWT, c));
    EXPECT_EQ(1, mrl_audio_vqe_get_preset(tx, MRL_VQE_ROW_AEC_SWT, c));
    EXPECT_EQ(6, mrl_audio_vqe_get_preset(tx, MRL_VQE_ROW_AEC_INT, c));
    EXPECT_EQ(0, mrl_audio_vqe_get_preset(tx, MRL_VQE_ROW_AUTO_AEC, c));
  }
}

}  // namespace
