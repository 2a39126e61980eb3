// Media data between device threads and the call's streams, over doubles of
// the audio, video and presentation streams: the audio puts and the pull
// with their failures, the 16-bit conversions (values checked against
// python3), the talker copy, the echo-reference start and stop, the video
// and screen puts with the I420 size, and the received frames.
#include "sdk/core/sonavi_comm_media_data.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "callengine/manager/mrl_man.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_comm.h"
#include "sdk/core/sonavi_comm_int.h"
#include "sdk/core/sonavi_comm_media_deps.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/testing/sonavi_astream_double.h"
#include "sdk/core/testing/sonavi_man_double.h"
#include "sdk/core/testing/sonavi_test_log.h"
#include "sdk/core/testing/sonavi_test_owner.h"
#include "sdk/core/testing/sonavi_vstream_double.h"

namespace {

std::string RunPython(const std::string& program) {
  char path[] = "/tmp/sonavi_media_test_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  close(fd);
  std::ofstream(path) << program;
  const std::string cmd = std::string(SONAVI_TEST_PYTHON) + " " + path;
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  unlink(path);
  return out;
}

void nothing(void*) {}

class MediaData : public ::testing::Test {
 protected:
  void SetUp() override {
    sonavi_test_log_start();
    sonavi_test_log_clear();
    sonavi_man_double_reset();
    sonavi_man_double().pass_through = false;
    sonavi_init_param_t p{};
    p.base_path = "/tmp";
    ASSERT_TRUE(sonavi_init(&p));
    sonavi_comm_init_args_t a{};
    a.my_userid = "me";
    a.my_svc_id = "svc";
    a.peer_userid = "you";
    a.peer_svc_id = "svc";
    comm_ = sonavi_test_owner_create(&a);
    ASSERT_NE(nullptr, comm_);
    comm_->in_use = 1;
  }
  void TearDown() override {
    sonavi_astream_double_drain();
    for (int i = 0; i < 3; ++i) osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    sonavi_test_owner_release(comm_);
    sonavi_deinit();
  }
  // Puts a new double into the record (the record keeps the only reference).
  SonaviAstreamDouble* AudioStream(int32_t which) {
    mrl_stream_t* s = sonavi_astream_double_create();
    sonavi_comm_set_stream(comm_, which, s);
    sonavi_astream_double_release(s);
    return sonavi_astream_double(s);
  }
  SonaviVstreamDouble* VideoStream(int32_t which) {
    mrl_stream_t* s = sonavi_vstream_double_create(which == SONAVI_COMM_STRM_PRESN_TX);
    sonavi_comm_set_stream(comm_, which, s);
    sonavi_vstream_double_release(s);
    return sonavi_vstream_double(s);
  }
  sonavi_comm_t* comm_ = nullptr;
};

// ---- audio puts ---------------------------------------------------------------

TEST_F(MediaData, AudioPutsAsATable) {
  struct Case {
    const char* name;
    bool aec_ref;
    bool in_use;
    bool with_stream;
    bool stream_takes;
    int32_t format;
    uint32_t size;
    int32_t want_result;
    uint64_t want_sent_bytes;  // 0: nothing reached the stream
    bool want_counted;
    int8_t want_level;
  };
  const Case cases[] = {
      {"16-bit 1920 bytes", false, true, true, true, 1, 1920, 1920, 3840, true, -20},
      {"float 3840 bytes", false, true, true, true, 0, 3840, 3840, 3840, true, -20},
      {"16-bit odd size", false, true, true, true, 1, 1921, 1921, 3840, true, -20},
      {"unknown format", false, true, true, true, 2, 1920, 0, 0, true, -127},
      {"no send stream", false, true, false, true, 1, 1920, 0, 0, true, -127},
      {"stream refuses", false, true, true, false, 1, 1920, 0, 3840, true, -127},
      {"not in use", false, false, true, true, 1, 1920, 0, 0, false, -127},
      {"ref 16-bit 1920 bytes", true, true, true, true, 1, 1920, 1920, 3840, false, -20},
      {"ref float", true, true, true, true, 0, 3840, 3840, 3840, false, -20},
      {"ref unknown format", true, true, true, true, 7, 1920, 0, 0, false, -127},
      {"ref no send stream", true, true, false, true, 0, 1920, 0, 0, false, -127},
      {"ref stream refuses", true, true, true, false, 0, 3840, 0, 3840, false, -127},
      {"size beyond a signed count", false, true, true, true, 0, 0x80000000u, 0, 0, true, -127},
      {"ref size beyond a signed count", true, true, true, true, 0, 0x80000000u, 0, 0, false, -127},
  };
  std::vector<int16_t> s16(1921 / 2 + 1, 1000);
  std::vector<float> f32(960, 0.5f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SonaviAstreamDouble* d = c.with_stream ? AudioStream(SONAVI_COMM_STRM_AUD_TX) : nullptr;
    if (!c.with_stream) sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, nullptr);
    if (d) d->send_ok = c.stream_takes;
    comm_->in_use = c.in_use ? 1 : 0;
    const int64_t total0 = comm_->aput_total.load();
    const int64_t cnt0 = comm_->aput_cnt.load();
    const void* samples = c.format == 0 ? static_cast<const void*>(f32.data()) : s16.data();
    int8_t level = 55;
    const int32_t got = c.aec_ref ? sonavi_comm_put_aec_ref_audio_data(comm_, 48000, c.format, samples, c.size, &level)
                                  : sonavi_comm_put_audio_data(comm_, 48000, c.format, samples, c.size, &level);
    EXPECT_EQ(c.want_result, got);
    EXPECT_EQ(c.want_level, level);
    EXPECT_EQ(c.want_counted ? 1 : 0, comm_->aput_total.load() - total0);
    EXPECT_EQ(c.want_counted ? 1 : 0, comm_->aput_cnt.load() - cnt0);
    if (d) {
      const int32_t calls = c.aec_ref ? d->ref_writes.load() : d->sends.load();
      EXPECT_EQ(c.want_sent_bytes ? 1 : 0, calls);
      EXPECT_EQ(0, c.aec_ref ? d->sends.load() : d->ref_writes.load());
      if (c.want_sent_bytes) {
        EXPECT_EQ(c.want_sent_bytes, d->last_frame.size);
        EXPECT_EQ(48000, d->last_frame.sample_rate);
        EXPECT_EQ(0u, d->last_frame.format);
        // The float path hands the caller's buffer itself.
        if (c.format == 0) {
          EXPECT_EQ(static_cast<const void*>(f32.data()), d->last_frame.data);
        }
      }
    }
  }
  // Without an out level nothing is written anywhere.
  AudioStream(SONAVI_COMM_STRM_AUD_TX);
  comm_->in_use = 1;
  EXPECT_EQ(1920, sonavi_comm_put_audio_data(comm_, 16000, 1, s16.data(), 1920, nullptr));
  EXPECT_GT(comm_->aput_first_ns.load(), 0u);
  EXPECT_GE(comm_->aput_last_ns.load(), comm_->aput_first_ns.load());
}

// The 16-bit samples reach the stream as the converter's floats, and the
// pulled floats come back as its 16-bit samples: both as python3 computes
// them with single-precision rounding of every step.
TEST_F(MediaData, SixteenBitConversionsMatchPython) {
  const std::vector<int16_t> in = {-32768, -32767, -16384, -1, 0, 1, 2, 255, 16384, 32766, 32767, -12345, 12345};
  const std::vector<float> pulled = {-2.0f, -1.0f, -0.99999f, -0.5f,   -1e-6f, 0.0f,      1e-6f, 0.25f,
                                     0.5f,  0.7f,  0.99999f,  1.0f,   1.5f,   -0.333f,   0.333f};
  SonaviAstreamDouble* tx = AudioStream(SONAVI_COMM_STRM_AUD_TX);
  ASSERT_EQ(static_cast<int32_t>(in.size() * 2),
            sonavi_comm_put_audio_data(comm_, 48000, 1, in.data(), static_cast<uint32_t>(in.size() * 2), nullptr));
  ASSERT_EQ(in.size() * 4, tx->last_bytes.size());
  std::vector<float> sent(in.size());
  memcpy(sent.data(), tx->last_bytes.data(), tx->last_bytes.size());

  SonaviAstreamDouble* rx = AudioStream(SONAVI_COMM_STRM_AUD_RX);
  {
    std::lock_guard<std::mutex> g(rx->mu);
    rx->pull_pattern = pulled;
  }
  std::vector<int16_t> out(pulled.size(), 0x5555);
  ASSERT_EQ(static_cast<int32_t>(pulled.size()),
            sonavi_comm_get_audio_data(comm_, 48000, 1, static_cast<uint32_t>(pulled.size()), out.data(),
                                       static_cast<uint32_t>(out.size() * 2), nullptr));

  std::ostringstream prog;
  prog << "import struct, math\n"
          "def f32(x): return struct.unpack('<f', struct.pack('<f', x))[0]\n"
          "def to_float(v): return f32(v / 32767.0) if v > 0 else f32(v / 32768.0)\n"
          "def to_s16(v):\n"
          "  if v > 0: return 32767 if v >= 1.0 else int(f32(f32(v * 32767.0) + 0.5))\n"
          "  return -32768 if v <= -1.0 else int(f32(f32(v * 32768.0) - 0.5))\n"
          "ins = [";
  for (int16_t v : in) prog << v << ",";
  prog << "]\npulled = [";
  for (float v : pulled) {
    uint32_t bits;
    memcpy(&bits, &v, 4);
    prog << "struct.unpack('<f', struct.pack('<I', " << bits << "))[0],";
  }
  prog << "]\nprint(' '.join(struct.pack('<f', to_float(v)).hex() for v in ins))\n"
          "print(' '.join(str(to_s16(v)) for v in pulled))\n";
  std::istringstream py(RunPython(prog.str()));
  for (size_t i = 0; i < in.size(); ++i) {
    std::string hex;
    ASSERT_TRUE(py >> hex);
    char got[9];
    uint32_t bits;
    memcpy(&bits, &sent[i], 4);
    // Little-endian bytes of the float, as python's struct writes them.
    snprintf(got, sizeof got, "%02x%02x%02x%02x", bits & 0xFF, (bits >> 8) & 0xFF, (bits >> 16) & 0xFF, bits >> 24);
    EXPECT_EQ(hex, got) << "sample " << in[i];
  }
  for (size_t i = 0; i < pulled.size(); ++i) {
    int want = 0;
    ASSERT_TRUE(py >> want);
    EXPECT_EQ(want, out[i]) << "pulled " << pulled[i];
  }

  // A NaN from the engine plays as silence.
  {
    std::lock_guard<std::mutex> g(rx->mu);
    rx->pull_pattern = {std::numeric_limits<float>::quiet_NaN(), 0.5f};
  }
  int16_t two[2] = {7, 7};
  ASSERT_EQ(2, sonavi_comm_get_audio_data(comm_, 48000, 1, 2, two, sizeof two, nullptr));
  EXPECT_EQ(0, two[0]);
  EXPECT_EQ(16384, two[1]);
}

// ---- audio pull ---------------------------------------------------------------

TEST_F(MediaData, PullAsATable) {
  struct Case {
    const char* name;
    bool with_stream;
    bool pull_ok;
    int64_t deliver_bytes;  // -1: all
    int32_t format;
    uint32_t count;
    uint32_t size;
    int32_t want_result;
    enum { kUntouched, kAllZero, kValues, kValuesThenZero } want_buf;
    bool want_pulled;
  };
  const Case cases[] = {
      {"16-bit one byte short", true, true, -1, 1, 480, 959, 0, Case::kUntouched, false},
      {"float one byte short", true, true, -1, 0, 480, 1919, 0, Case::kUntouched, false},
      {"no receive stream", false, true, -1, 1, 480, 2000, 0, Case::kAllZero, false},
      {"stream has nothing", true, false, -1, 1, 480, 960, 0, Case::kAllZero, true},
      {"float, stream has nothing", true, false, -1, 0, 480, 1920, 0, Case::kAllZero, true},
      {"unknown format", true, true, -1, 5, 480, 2000, 0, Case::kAllZero, false},
      {"16-bit pulled", true, true, -1, 1, 480, 960, 480, Case::kValues, true},
      {"float pulled", true, true, -1, 0, 480, 1920, 480, Case::kValues, true},
      {"float short delivery", true, true, 400, 0, 480, 1920, 480, Case::kValuesThenZero, true},
      {"16-bit short delivery", true, true, 400, 1, 480, 960, 480, Case::kValuesThenZero, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SonaviAstreamDouble* d = c.with_stream ? AudioStream(SONAVI_COMM_STRM_AUD_RX) : nullptr;
    if (!c.with_stream) sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, nullptr);
    if (d) {
      d->pull_ok = c.pull_ok;
      d->pull_bytes = c.deliver_bytes;
      d->pull_value = 0.25f;
    }
    std::vector<uint8_t> buf(c.size, 0xAB);
    EXPECT_EQ(c.want_result, sonavi_comm_get_audio_data(comm_, 16000, c.format, c.count, buf.data(), c.size, nullptr));
    if (d) {
      EXPECT_EQ(c.want_pulled ? 1 : 0, d->pulls.load());
      if (c.want_pulled) {
        EXPECT_EQ(c.count * 4ull, d->last_pull_size);
        EXPECT_EQ(16000u, d->last_pull_rate);
      }
    }
    const size_t width = c.format == 0 ? 4 : 2;
    const size_t delivered = c.deliver_bytes < 0 ? c.count : static_cast<size_t>(c.deliver_bytes) / 4;
    for (size_t i = 0; i < c.size; ++i) {
      uint8_t want = 0xAB;
      switch (c.want_buf) {
        case Case::kUntouched: want = 0xAB; break;
        case Case::kAllZero: want = 0; break;
        case Case::kValues:
        case Case::kValuesThenZero: {
          const size_t sample = i / width;
          if (sample >= c.count) {
            want = 0xAB;  // beyond the asked samples
          } else if (sample >= delivered) {
            want = 0;
          } else if (c.format == 0) {
            const float v = 0.25f;
            want = reinterpret_cast<const uint8_t*>(&v)[i % 4];
          } else {
            const int16_t v = 8192;  // 0.25 * 32767 + 0.5
            want = reinterpret_cast<const uint8_t*>(&v)[i % 2];
          }
          break;
        }
      }
      if (buf[i] != want) {
        ADD_FAILURE() << "byte " << i << " is " << int(buf[i]) << ", want " << int(want);
        break;
      }
    }
  }
}

TEST_F(MediaData, TooSmallPullBufferStaysButTheLevelsSaySilence) {
  AudioStream(SONAVI_COMM_STRM_AUD_RX);
  std::vector<uint8_t> buf(959, 0xAB);
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  levels->level = 0;
  levels->count = 9;
  EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 1, 480, buf.data(), 959, levels.get()));
  EXPECT_EQ(std::vector<uint8_t>(959, 0xAB), buf);
  EXPECT_EQ(-127, levels->level);
  EXPECT_EQ(0, levels->count);
  EXPECT_EQ(1, sonavi_test_log_count("Invalid buf size (959) (sample_cnt:480, sample_format:1)"));
}

TEST_F(MediaData, PullCopiesAtMost499TalkersWithBothIds) {
  struct Case {
    int32_t talkers;
    int32_t no_svc_every;
    int32_t want_count;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 1}, {499, 0, 499}, {500, 0, 499}, {600, 0, 499}, {600, 3, 400},
                        {9, 3, 6}};
  SonaviAstreamDouble* d = AudioStream(SONAVI_COMM_STRM_AUD_RX);
  d->playback_level = -33;
  std::vector<float> buf(160);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.talkers << " talkers, every " << c.no_svc_every);
    d->talkers = c.talkers;
    d->no_svc_every = c.no_svc_every;
    auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
    memset(levels.get(), 0x7F, sizeof(*levels));
    ASSERT_EQ(160, sonavi_comm_get_audio_data(comm_, 16000, 0, 160, buf.data(), 640, levels.get()));
    EXPECT_EQ(-33, levels->level);
    ASSERT_EQ(c.want_count, levels->count);
    int32_t src = 0;
    for (int32_t i = 0; i < levels->count; ++i, ++src) {
      if (c.no_svc_every && src % c.no_svc_every == c.no_svc_every - 1) ++src;  // skipped: no service id
      const sonavi_rx_audio_level_entry_t& e = levels->entries[i];
      // The texts are the stream's own, lent by pointer.
      ASSERT_EQ(sonavi_astream_double_talker_text(src, 0), e.user_id) << i;
      ASSERT_EQ(sonavi_astream_double_talker_text(src, 1), e.service_id) << i;
      EXPECT_EQ(reinterpret_cast<uintptr_t>(sonavi_astream_double_talker_text(src, 2)), e.value1);
      EXPECT_EQ(src % 2 ? 0u : reinterpret_cast<uintptr_t>(sonavi_astream_double_talker_text(src, 3)), e.value2);
      EXPECT_EQ(static_cast<int8_t>(-(src % 100)), e.level);
    }
  }
  // A failed pull or no stream: no level, no talkers.
  for (bool with_stream : {true, false}) {
    d->pull_ok = false;
    if (!with_stream) sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_RX, nullptr);
    auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
    levels->count = 42;
    levels->level = 3;
    EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 0, 160, buf.data(), 640, levels.get()));
    EXPECT_EQ(0, levels->count);
    EXPECT_EQ(-127, levels->level);
  }
  EXPECT_GE(sonavi_test_log_count("Failed to pull audio"), 1);
  EXPECT_GE(sonavi_test_log_count("audio rx stream is NULL(fill zero 640, 640)"), 1);
}

TEST_F(MediaData, EmptyInstanceRefusesEveryEntry) {
  comm_->in_use = 0;
  AudioStream(SONAVI_COMM_STRM_AUD_TX);
  AudioStream(SONAVI_COMM_STRM_AUD_RX);
  SonaviVstreamDouble* v = VideoStream(SONAVI_COMM_STRM_VID_TX);
  SonaviVstreamDouble* p = VideoStream(SONAVI_COMM_STRM_PRESN_TX);
  std::vector<uint8_t> img(640 * 480 * 3 / 2);
  std::vector<uint8_t> buf(640, 0xAB);
  auto levels = std::make_unique<sonavi_rx_audio_level_info_t>();
  levels->level = 0;
  levels->count = 9;
  EXPECT_EQ(0, sonavi_comm_get_audio_data(comm_, 16000, 0, 160, buf.data(), 640, levels.get()));
  EXPECT_EQ(0xAB, buf[0]);
  EXPECT_EQ(-127, levels->level);
  EXPECT_EQ(0, levels->count);
  EXPECT_EQ(0, sonavi_comm_put_video_data(comm_, 1, 640, 480, 0, img.data()));
  EXPECT_EQ(0, sonavi_comm_put_screen_sharing_data(comm_, 1, 640, 480, 0, img.data()));
  EXPECT_EQ(0, _proc_user_aec_ref(comm_, 1, nullptr, nullptr));
  int8_t level = 5;
  EXPECT_EQ(0, sonavi_comm_put_audio_data(comm_, 16000, 0, buf.data(), 640, &level));
  EXPECT_EQ(-127, level);
  level = 5;
  EXPECT_EQ(0, sonavi_comm_put_aec_ref_audio_data(comm_, 16000, 0, buf.data(), 640, &level));
  EXPECT_EQ(-127, level);
  EXPECT_EQ(0, comm_->aput_total.load());
  EXPECT_EQ(0, comm_->vput_cnt.load());
  EXPECT_EQ(0, v->avail_calls.load() + p->avail_calls.load());
  EXPECT_EQ(6, sonavi_test_log_count("instance is empty"));
}

// ---- application-fed echo reference ----------------------------------------------

struct AecResult {
  std::atomic<int32_t> calls{0};
  std::atomic<int32_t> success{-1};
  std::atomic<bool> on_cbq{false};
};

void on_aec_result(void* user, int32_t success) {
  auto* r = static_cast<AecResult*>(user);
  r->success = success;
  r->on_cbq = osm_workqueue_get_current() == mrl_man_get_cbq();
  r->calls.fetch_add(1);
}

TEST_F(MediaData, EchoReferenceStartAndStop) {
  struct Case {
    const char* name;
    uint8_t start;
    bool with_stream;
    bool accepts;
    int32_t engine_result;
    uint8_t want_ret;
    int32_t want_success;  // -1: the handler never runs
  };
  const Case cases[] = {
      {"start ok", 1, true, true, 0, 1, 1},
      {"stop ok", 0, true, true, 0, 1, 1},
      {"start fails later", 1, true, true, 1, 1, 0},
      {"stop refused", 0, true, false, 0, 0, -1},
      {"no send stream", 1, false, true, 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sonavi_test_log_clear();
    SonaviAstreamDouble* d = c.with_stream ? AudioStream(SONAVI_COMM_STRM_AUD_TX) : nullptr;
    if (!c.with_stream) sonavi_comm_set_stream(comm_, SONAVI_COMM_STRM_AUD_TX, nullptr);
    if (d) {
      d->ctrl_ok = c.accepts;
      d->ctrl_result = c.engine_result;
    }
    AecResult r;
    EXPECT_EQ(c.want_ret, _proc_user_aec_ref(comm_, c.start, &r, on_aec_result));
    if (d) {
      EXPECT_EQ(1, c.start ? d->starts.load() : d->stops.load());
    }
    // The completion hops from the stream's queue to the callback queue.
    sonavi_astream_double_drain();
    osm_workqueue_sync(mrl_man_get_cbq(), nothing, nullptr);
    EXPECT_EQ(c.want_success >= 0 ? 1 : 0, r.calls.load());
    if (c.want_success >= 0) {
      EXPECT_EQ(c.want_success, r.success.load());
      EXPECT_TRUE(r.on_cbq.load());
      const std::string line = std::string("_cb_user_aec_ref_result() ") +
                               (c.start ? "start_user_aec_ref" : "stop_user_aec_ref") +
                               "  result=" + (c.engine_result == 0 ? "OK" : "NOK");
      EXPECT_EQ(1, sonavi_test_log_count(line));
    }
  }
  // No handler: the request still goes, and its completion reports to nobody.
  SonaviAstreamDouble* d = AudioStream(SONAVI_COMM_STRM_AUD_TX);
  EXPECT_EQ(1, _proc_user_aec_ref(comm_, 1, nullptr, nullptr));
  EXPECT_EQ(1, d->starts.load());
}

// ---- video and screen puts ------------------------------------------------------

TEST_F(MediaData, I420SizeCoversOddSizes) {
  struct Case {
    int32_t w, h;
    uint64_t want;
  };
  const Case cases[] = {{640, 480, 460800}, {641, 481, 463043}, {1, 1, 3},     {3, 3, 17},         {2, 2, 6},
                        {1920, 1080, 3110400}, {0, 480, 0},     {640, 0, 0},  {-2, 4, 0},         {4, -2, 0}};
  for (const Case& c : cases) EXPECT_EQ(c.want, sonavi_i420_frame_size(c.w, c.h)) << c.w << "x" << c.h;
}

TEST_F(MediaData, VideoAndScreenPutsAsATable) {
  struct Case {
    const char* name;
    bool screen;
    bool with_stream;
    bool available;
    bool sends;
    int32_t w, h, rotation;
    bool with_data;
    int32_t want_result;
    bool want_asked;  // the pacing check ran
    bool want_sent;
    uint32_t want_rotation;
  };
  const Case cases[] = {
      {"640x480", false, true, true, true, 640, 480, 1, true, 460800, true, true, 1},
      {"odd 641x481", false, true, true, true, 641, 481, 3, true, 463043, true, true, 3},
      {"not ready at the tick", false, true, false, true, 640, 480, 0, true, 0, true, false, 0},
      {"stream refuses", false, true, true, false, 640, 480, 0, true, 0, true, true, 0},
      {"no send stream", false, false, true, true, 640, 480, 0, true, 0, false, false, 0},
      {"zero width", false, true, true, true, 0, 480, 0, true, 0, false, false, 0},
      {"negative height", false, true, true, true, 640, -480, 0, true, 0, false, false, 0},
      {"no data", false, true, true, true, 640, 480, 0, false, 0, false, false, 0},
      {"rotation out of range", false, true, true, true, 2, 2, 9, true, 6, true, true, 0},
      {"size beyond a signed count", false, true, true, true, 65536, 65536, 0, true, 0, false, false, 0},
      {"screen size beyond a signed count", true, true, true, true, 40000, 40000, 0, true, 0, false, false, 0},
      {"screen 1280x720", true, true, true, true, 1280, 720, 2, true, 1382400, true, true, 2},
      {"screen odd 641x481", true, true, true, true, 641, 481, 0, true, 463043, true, true, 0},
      {"screen not ready", true, true, false, true, 640, 480, 0, true, 0, true, false, 0},
      {"screen refused", true, true, true, false, 640, 480, 0, true, 0, true, true, 0},
      {"no presentation stream", true, false, true, true, 640, 480, 0, true, 0, false, false, 0},
      {"screen zero height", true, true, true, true, 640, 0, 0, true, 0, false, false, 0},
  };
  std::vector<uint8_t> img(1280 * 720 * 3 / 2);
  int64_t tick = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t which = c.screen ? SONAVI_COMM_STRM_PRESN_TX : SONAVI_COMM_STRM_VID_TX;
    SonaviVstreamDouble* d = c.with_stream ? VideoStream(which) : nullptr;
    if (!c.with_stream) sonavi_comm_set_stream(comm_, which, nullptr);
    if (d) {
      d->available = c.available;
      d->send_ok = c.sends;
    }
    const int64_t cnt0 = comm_->vput_cnt.load();
    tick += 33333;
    const uint8_t* data = c.with_data ? img.data() : nullptr;
    const int32_t got = c.screen ? sonavi_comm_put_screen_sharing_data(comm_, tick, c.w, c.h, c.rotation, data)
                                 : sonavi_comm_put_video_data(comm_, tick, c.w, c.h, c.rotation, data);
    EXPECT_EQ(c.want_result, got);
    // Every video put counts and moves the last tick; screen puts never.
    EXPECT_EQ(c.screen ? 0 : 1, comm_->vput_cnt.load() - cnt0);
    if (!c.screen) {
      EXPECT_EQ(static_cast<uint64_t>(tick), comm_->vput_last_tick.load());
    }
    if (!d) continue;
    EXPECT_EQ(c.want_asked ? 1 : 0, d->avail_calls.load());
    EXPECT_EQ(c.want_sent ? 1 : 0, d->sends.load());
    if (c.want_asked) {
      EXPECT_EQ(tick, d->last_avail_ts);
    }
    if (!c.want_sent) continue;
    const uint64_t size = sonavi_i420_frame_size(c.w, c.h);
    if (c.screen) {
      EXPECT_EQ(size, d->last_presn.size);
      EXPECT_EQ(static_cast<uint32_t>(c.w), d->last_presn.width);
      EXPECT_EQ(static_cast<uint32_t>(c.h), d->last_presn.height);
      EXPECT_EQ(c.want_rotation, d->last_presn.rotation);
      EXPECT_EQ(tick, d->last_presn.timestamp);
      EXPECT_EQ(0u, d->last_presn.format);
      EXPECT_EQ(img.data(), d->last_presn.data);
    } else {
      EXPECT_EQ(size, d->last_vid.size);
      EXPECT_EQ(static_cast<uint32_t>(c.w), d->last_vid.width);
      EXPECT_EQ(static_cast<uint32_t>(c.h), d->last_vid.height);
      EXPECT_EQ(c.want_rotation, d->last_vid.rotation);
      EXPECT_EQ(tick, d->last_vid.timestamp);
      EXPECT_EQ(0u, d->last_vid.format);
      EXPECT_EQ(0u, d->last_vid.scaling_mode);
      EXPECT_EQ(0u, d->last_vid.user_data_len);
      EXPECT_EQ(img.data(), d->last_vid.data);
    }
  }
  // The first video tick stays the first put's.
  EXPECT_EQ(1000u + 33333u, comm_->vput_first_tick.load());
}

// ---- received frames -----------------------------------------------------------

struct Got {
  std::vector<sonavi_video_param_t> params;
  void* user = nullptr;
};

void on_frame(void* user, sonavi_video_param_t* p) {
  auto* g = static_cast<Got*>(user);
  g->params.push_back(*p);
  g->user = user;
}

TEST_F(MediaData, ReceivedFramesReachTheHandlersWithTheirSourceFields) {
  Got vid, scr;
  uint8_t image[6] = {};
  mrl_recv_vidfrm_t vf{};
  vf.data = image;
  vf.size = 6;
  vf.width = 2;
  vf.height = 2;
  vf.src_userid = "peer";
  vf.src_svcid = "psvc";
  vf.chan_name = "team-a";
  vf.tagged_chan_name = "tagged-a";
  mrl_recv_presn_frm_t pf{};
  pf.data = image;
  pf.size = 6;
  pf.width = 2;
  pf.height = 2;
  pf.src_userid = "peer";
  pf.src_svcid = "psvc";
  // Without handlers nothing happens.
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  EXPECT_EQ(0u, comm_->vfrm_first_ns.load());
  ASSERT_TRUE(sonavi_comm_set_vfrm_handler(comm_, &vid, on_frame));
  ASSERT_TRUE(sonavi_comm_set_pfrm_handler(comm_, &scr, on_frame));
  const uint32_t rotations[] = {0, 1, 2, 3, 4, 5, 77};
  for (uint32_t r : rotations) {
    vf.rotation = r;
    pf.rotation = r;
    sonavi_comm_handler_rx_video_frame(comm_, &vf);
    sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  }
  ASSERT_EQ(7u, vid.params.size());
  ASSERT_EQ(7u, scr.params.size());
  EXPECT_EQ(&vid, vid.user);
  EXPECT_EQ(&scr, scr.user);
  for (size_t i = 0; i < 7; ++i) {
    const uint32_t want_rot = rotations[i] <= 3 ? rotations[i] : 0;
    const sonavi_video_param_t& v = vid.params[i];
    EXPECT_EQ(2u, v.width);
    EXPECT_EQ(2u, v.height);
    EXPECT_STREQ("peer", v.user_id);
    EXPECT_STREQ("psvc", v.service_id);
    EXPECT_EQ(vf.chan_name, v.subgrp_name);
    EXPECT_EQ(vf.tagged_chan_name, v.tagged_subgrp_name);
    EXPECT_EQ(want_rot, v.rotation);
    EXPECT_EQ(image, v.image);
    EXPECT_EQ(1000000u, v.clock_rate);
    const sonavi_video_param_t& s = scr.params[i];
    EXPECT_STREQ("peer", s.user_id);
    EXPECT_STREQ("psvc", s.service_id);
    EXPECT_EQ(nullptr, s.subgrp_name);
    EXPECT_EQ(nullptr, s.tagged_subgrp_name);
    EXPECT_EQ(want_rot, s.rotation);
    EXPECT_EQ(image, s.image);
    EXPECT_EQ(1000000u, s.clock_rate);
  }
  // After the handlers are cleared, frames are dropped.
  sonavi_comm_reset_vfrm_handler(comm_);
  sonavi_comm_reset_pfrm_handler(comm_);
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  EXPECT_EQ(7u, vid.params.size());
  EXPECT_EQ(7u, scr.params.size());
}

TEST_F(MediaData, ReceivedFrameTimestampsAreMicrosecondsAtMillisecondResolution) {
  ASSERT_EQ(0, kdispatch_testclock_enable());
  Got vid, scr;
  ASSERT_TRUE(sonavi_comm_set_vfrm_handler(comm_, &vid, on_frame));
  ASSERT_TRUE(sonavi_comm_set_pfrm_handler(comm_, &scr, on_frame));
  uint8_t image[6] = {};
  mrl_recv_vidfrm_t vf{};
  vf.data = image;
  vf.width = 2;
  vf.height = 2;
  vf.src_userid = "peer";
  vf.src_svcid = "psvc";
  mrl_recv_presn_frm_t pf{};
  pf.data = image;
  pf.width = 2;
  pf.height = 2;
  pf.src_userid = "peer";
  pf.src_svcid = "psvc";
  sonavi_comm_handler_rx_video_frame(comm_, &vf);
  kdispatch_testclock_advance(7000000ull);  // the screen share starts 7 ms later
  sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  // advance (ns from the first frame), wanted offset from the base in us
  const struct {
    uint64_t advance_ns;
    uint64_t want_offset_us;
  } steps[] = {{13000000ull, 20000}, {999999ull, 20000}, {1ull, 21000}, {1500000ull, 22000}, {1000000000ull, 1022000}};
  for (const auto& s : steps) {
    kdispatch_testclock_advance(s.advance_ns);
    sonavi_comm_handler_rx_video_frame(comm_, &vf);
    sonavi_comm_handler_rx_scrn_shr_frame(comm_, &pf);
  }
  kdispatch_testclock_disable();
  ASSERT_EQ(6u, vid.params.size());
  ASSERT_EQ(6u, scr.params.size());
  const uint64_t vbase = vid.params[0].timestamp;
  const uint64_t pbase = scr.params[0].timestamp;
  EXPECT_LT(vbase, 4096u);
  EXPECT_LT(pbase, 4096u);
  EXPECT_EQ(vbase, comm_->vfrm_ts_base.load());
  EXPECT_EQ(pbase, comm_->pfrm_ts_base.load());
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(vbase + steps[i].want_offset_us, vid.params[i + 1].timestamp) << i;
    // The screen share's clock started 7 ms after the video's.
    EXPECT_EQ(pbase + steps[i].want_offset_us - 7000, scr.params[i + 1].timestamp) << i;
  }
}

TEST_F(MediaData, RotationCodesKeepZeroToThree) {
  const struct {
    int64_t in;
    uint32_t want;
  } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 0}, {-1, 0}, {1LL << 40, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.want, sonavi_video_rotation_from_mrl(c.in)) << c.in;
    EXPECT_EQ(c.want, sonavi_video_rotation_to_mrl(c.in)) << c.in;
  }
}

}  // namespace
