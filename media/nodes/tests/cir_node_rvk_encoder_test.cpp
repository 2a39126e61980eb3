// The video encoder node with the RVK3/VP8 encoder: pictures coded end to end
// and decoded again (PSNR measured by ffmpeg), the key-frame policy, input
// regulation, settings, short payloads and abandoned pictures.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "codecs/rvk_codec.h"
#include "media/nodes/cir_rvk_enc_task.h"
#include "media/nodes/tests/cir_rvk_enc_test_util.h"
#include "media/core/cir_event.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"

// Declared with the type of the function they stand in for: a changed signature fails the build here.
extern "C" decltype(_cir_frame_create) __wrap__cir_frame_create, __real__cir_frame_create;

namespace {

using rvktest::Frag;
using rvktest::ReadFrag;

constexpr int kW = 160;
constexpr int kH = 120;

// DROPPED_FRAME events: frame time, queued count, mean input interval.
struct Dropped {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::array<int64_t, 3>> got;
  static void Listener(osm_evtq_event_t* ev) {
    auto* d = static_cast<Dropped*>(ev->user_data);
    cir_event_t* e = cir_event_from_evtq(ev);
    std::array<int64_t, 3> v{};
    for (int64_t& x : v) x = osm_ova_next_as<int64_t>(e->param.ova);
    std::lock_guard<std::mutex> g(d->mu);
    d->got.push_back(v);
    d->cv.notify_all();
  }
  // Waits (bounded) until n events arrived.
  bool Wait(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::seconds(5), [&] { return got.size() >= n; });
  }
};

class RvkEncoderTest : public rvktest::EncEnv {
 public:
  void SetUp() override {
    EncEnv::SetUp();
    ASSERT_NE(nullptr, Make());
  }
  void Run(bool ok_open_start = true, uint32_t codec = CIR_VIDEO_CODEC_TYPE_RVK3, uint32_t kbps = 800) {
    ASSERT_EQ(ok_open_start, Open(codec, kbps) && Start());
  }
  // Pushes a picture at t_ms and waits for its coding; returns whether it came
  // out as a key picture (first fragment's key byte), -1 when nothing came out.
  int Code(int64_t t_ms, int k, bool screen = false) {
    ClearOut();
    Push(Pic(kW, kH, t_ms, k, screen));
    Drain();
    for (cir_frame_t* f : Out())
      if (f->desc.format != CIR_FRAME_FMT_SIGNAL) return ReadFrag(f).pd.key;
    return -1;
  }
  int32_t Pei(uint16_t pid, uint8_t err, uint32_t tid = 0, uint32_t sid = 0) {
    uint8_t msg[32];
    const int len = cir_fci_make_scp_hdr(msg, 1, 2, pid, err, tid | (sid << 16));
    cir_rtcp_fb_hdr_t hdr{};
    cir_rtcp_fb_parse_hdr(msg, static_cast<size_t>(len), &hdr);
    return Ctrl(CIR_MOD_CTRL_FEEDBACK, static_cast<const cir_rtcp_fb_hdr_t*>(&hdr), static_cast<const uint8_t*>(msg),
                static_cast<size_t>(len));
  }
  void OnCoding(const std::function<void()>& fn) { rvktest::RunOn(node_->coding_q, fn); }
  // One picture's fragments in order: the first and last flags at the ends,
  // one RTP marker.
  static void ExpectOnePictureInOrder(const std::vector<cir_frame_t*>& out) {
    int markers = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      Frag fr = ReadFrag(out[i]);
      EXPECT_EQ(i == 0, (fr.pd.flags & RVK3_PD_F) != 0) << i;
      EXPECT_EQ(i + 1 == out.size(), (fr.pd.flags & RVK3_PD_L) != 0) << i;
      markers += fr.marker;
    }
    EXPECT_EQ(1, markers);
  }
  // Waits (at most 10 s) until a paced delivery has sent its last chunk.
  void WaitPacingDone() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (node_->pacing_busy.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    On([] {});
  }
};

TEST_F(RvkEncoderTest, KeyFramePolicy) {
  Run();
  // Each step: what happens before the picture, and whether it is a key picture.
  struct Step {
    const char* what;
    std::function<void(RvkEncoderTest*)> before;
    int key;
  };
  const Step steps[] = {
      {"first picture", nullptr, 1},
      {"plain", nullptr, 0},
      {"resume", [](RvkEncoderTest* t) { t->On([t] { t->node_->mod.def.ops.resume(&t->node_->mod); }); }, 1},
      {"plain", nullptr, 0},
      {"remote restarted",
       [](RvkEncoderTest* t) {
         cir_frame_t* s = cir_frame_create_signal(t->zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
         EXPECT_EQ(1, t->Push(s));
       },
       1},
      {"plain", nullptr, 0},
      // The last key picture has id 4: a PEI for id 2 with 1 error (3 < 4) forces none,
      {"old PEI", [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Pei(2, 1)); }, 0},
      // the same id with a lower error count wraps (+255) and so forces one,
      {"wrapped PEI", [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Pei(2, 0)); }, 1},
      // and an id plus errors equal to the last key picture's id forces one.
      {"equal PEI", [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Pei(5, 2)); }, 1},
      {"PEI of an upper temporal layer", [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Pei(9, 9, 2)); }, 0},
      {"key-frame interval set",
       [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Modify(CIR_RVK_ENC_KEY_KEYFRAME_INTV, 400)); }, 0},
      {"plain", nullptr, 0},
      {"interval passed", nullptr, 1},
      // A decoder that has decoded nothing names id 0xFFFF (none): its error
      // at -1 + 3 = 2 lies before the last key picture and forces none.
      {"PEI before anything was decoded", [](RvkEncoderTest* t) { EXPECT_EQ(0, t->Pei(0xFFFF, 3)); }, 0},
  };
  int64_t t = 1000;
  int k = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.before) s.before(this);
    EXPECT_EQ(s.key, Code(t += 100, ++k));
  }
  // The picture id wraps from 65535 to 0 and resets the last key-frame id.
  OnCoding([&] { node_->pid = 65535; });
  EXPECT_EQ(0, Code(t += 100, ++k));
  EXPECT_EQ(0, node_->pid);
  EXPECT_EQ(0, node_->last_key_pid);
}

TEST_F(RvkEncoderTest, ScreenContentWithPacingMakesEveryPictureKeyAndStaysAtTenFps) {
  Run(true, CIR_VIDEO_CODEC_TYPE_RVK3, 4000);
  EXPECT_EQ(0, Modify(CIR_RVK_ENC_KEY_ENABLE_SCREEN_PKT_PACING, 1));
  Drain();
  int coded = 0;
  for (int i = 0; i < 20; ++i) {
    const int key = Code(1000 + 50 * i, i, true);
    if (key < 0) continue;
    ++coded;
    EXPECT_EQ(1, key) << i;
  }
  EXPECT_EQ(10, coded) << "pictures 50 ms apart are thinned to 10 fps";
  EXPECT_TRUE(node_->scene_afps);
  // An identical screen picture within 3000 ms is skipped; a new one is coded.
  EXPECT_EQ(-1, Code(3000, 18, true));
  EXPECT_EQ(1, Code(3200, 20, true));
}

// The encoder flow hands the node a pointer to its temporal-layer mode.
TEST_F(RvkEncoderTest, InitArgumentPointsAtTheTemporalLayerMode) {
  EXPECT_EQ(0, node_->tl_mode);
  On([&] { cir_module_release(&node_->mod); });
  const int32_t two = 2;
  ASSERT_NE(nullptr, Make(&two));
  EXPECT_EQ(2, node_->tl_mode);
}

TEST_F(RvkEncoderTest, SettingsChangedWhileStartedWaitForTheNextReset) {
  Run();
  EXPECT_EQ(1, Code(1000, 0));
  EXPECT_EQ(0, Code(1100, 1));
  EXPECT_EQ(0, Modify(CIR_RVK_ENC_KEY_TLMODE, 2));
  EXPECT_EQ(0, Modify(CIR_RVK_ENC_KEY_QA_TOOLS, 0x5));
  Drain();
  EXPECT_TRUE(node_->reset_needed);
  EXPECT_EQ(2, node_->tl_mode);
  // The next picture resets the encoder (a new encoder begins with a key picture).
  EXPECT_EQ(1, Code(1200, 2));
  EXPECT_FALSE(node_->reset_needed);
  EXPECT_EQ(0x5u, node_->qa_tools);
  EXPECT_EQ(-99, Modify(5000, 1));
}

TEST_F(RvkEncoderTest, SettingsWhileStopped) {
  struct Case {
    int32_t key;
    int64_t value;
    std::function<int64_t(cir_node_rvk_encoder_t*)> read;
    int64_t want;
  } cases[] = {
      {CIR_RVK_ENC_KEY_THUMB_BITRATE, 50, [](cir_node_rvk_encoder_t* n) { return n->thumb_kbps; }, 100},
      {CIR_RVK_ENC_KEY_THUMB_BITRATE, 250, [](cir_node_rvk_encoder_t* n) { return n->thumb_kbps; }, 200},
      {CIR_RVK_ENC_KEY_THUMB_BITRATE, 150, [](cir_node_rvk_encoder_t* n) { return n->thumb_kbps; }, 150},
      {CIR_RVK_ENC_KEY_TARGET_BITRATE, 600, [](cir_node_rvk_encoder_t* n) { return n->target_kbps; }, 600},
      {CIR_RVK_ENC_KEY_THUMB_FRAMERATE, 5, [](cir_node_rvk_encoder_t* n) { return n->thumb_fps; }, 5},
      {CIR_RVK_ENC_KEY_ENABLE_THUMB, 1, [](cir_node_rvk_encoder_t* n) { return n->thumb_on; }, 1},
      {CIR_RVK_ENC_KEY_TLMODE, 1, [](cir_node_rvk_encoder_t* n) { return n->reset_needed; }, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, Modify(c.key, c.value)) << c.key;
    EXPECT_EQ(c.want, c.read(node_)) << c.key;
  }
  // Per-resolution bitrates: the thumbnail entry is clamped, others stored, <= 0 stored as 0.
  int32_t table[5] = {90, 300, -1, 900, 0};
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "t");
  osm_ova_put(pack, static_cast<const int32_t*>(table));
  cir_rvk_enc_param_t p{};
  p.key = CIR_RVK_ENC_KEY_SET_RES_TARGET_BR;
  p.value.ptr = pack;
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_MODIFY, &p));
  osm_ova_release(pack);
  const int32_t want[5] = {90, 300, 0, 900, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want[i], node_->res_target_kbps[i]) << i;
  EXPECT_EQ(100, node_->thumb_kbps);
  // Read-back values.
  int32_t v = 0;
  cir_rvk_enc_get_param_t g{CIR_RVK_ENC_KEY_GET_BITRATE_1, &v};
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_GET, &g));
  EXPECT_EQ(800, v);
  g.key = 4099;
  EXPECT_EQ(-96, Ctrl(CIR_MOD_CTRL_GET, &g));
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_SET, nullptr));
}

TEST_F(RvkEncoderTest, QueueRegulation) {
  Dropped dropped;
  osm_evtq_regist_int(evtq_, nullptr, CIR_EVENT_DROPPED_FRAME, Dropped::Listener, &dropped, nullptr);
  Run();
  auto set_queued = [&](int32_t q) { node_->queued.store(q, std::memory_order_release); };
  // 30 queued pictures start the drop state: plain pictures are dropped,
  set_queued(30);
  node_->mean_input_ms = 0;
  EXPECT_EQ(CIR_ERROR_DROP_BY_OVERLOAD, Push(Pic(kW, kH, 1000)));
  EXPECT_NE(0, node_->drop_start_ns);
  EXPECT_EQ(1u, node_->stat.app_dropped.load());
  // a key request passes,
  set_queued(30);
  On([&] { node_->mod.def.ops.resume(&node_->mod); });
  node_->encodable_ms = 0;
  EXPECT_EQ(1, Push(Pic(kW, kH, 2000)));
  Drain();
  // and 2 queued pictures end it.
  set_queued(2);
  node_->encodable_ms = 0;
  EXPECT_EQ(1, Push(Pic(kW, kH, 3000)));
  EXPECT_EQ(0, node_->drop_start_ns);
  EXPECT_EQ(1u, node_->stat.rec.cpu_drop_time.count);
  Drain();

  // The encodable interval grows by the mean input interval + 32 ms per call
  // while pictures are queued (capped at 200 ms) and shrinks by 33 ms per
  // admitted picture; a picture inside it is dropped.
  set_queued(1);
  node_->encodable_ms = 0;
  node_->mean_input_ms = 50;
  const int64_t last = node_->last_encd_ns / 1000000;
  EXPECT_EQ(CIR_ERROR_DROP_BY_OVERLOAD, Push(Pic(kW, kH, last + 50)));
  EXPECT_EQ(82, node_->encodable_ms);
  EXPECT_EQ(2u, node_->stat.app_dropped.load());
  ASSERT_TRUE(dropped.Wait(1)) << "only the interval drop posts the event";
  EXPECT_EQ((last + 50) * 1000000, dropped.got[0][0]);
  EXPECT_EQ(1, dropped.got[0][1]);
  EXPECT_EQ(50, dropped.got[0][2]);
  set_queued(1);
  EXPECT_EQ(1, Push(Pic(kW, kH, last + 400)));
  EXPECT_EQ(82 + 82 - 33, node_->encodable_ms);
  Drain();
  set_queued(1);
  node_->mean_input_ms = 500;
  EXPECT_EQ(CIR_ERROR_DROP_BY_OVERLOAD, Push(Pic(kW, kH, last + 50)));
  EXPECT_EQ(200, node_->encodable_ms);
  set_queued(0);
  Drain();
  EXPECT_TRUE(dropped.Wait(2));
  osm_evtq_unregist_int(evtq_, nullptr, CIR_EVENT_DROPPED_FRAME, Dropped::Listener);
}

// Screen content with packet pacing: a picture of more than 40 frames goes out
// in chunks of 40 (40 ms apart), in order, with one marker; a picture coded
// while a paced delivery runs is dropped.
TEST_F(RvkEncoderTest, PacedDelivery) {
  Run(true, CIR_VIDEO_CODEC_TYPE_RVK3, 20000);
  EXPECT_EQ(0, Modify(CIR_RVK_ENC_KEY_ENABLE_SCREEN_PKT_PACING, 1));
  Drain();
  cir_frame_t* f = Pic(1280, 720, 1000, 0, true);
  // Noise makes a large key picture.
  uint8_t* p = cir_frame_get_payload(f);
  uint32_t x = 1;
  for (int i = 0; i < 1280 * 720; ++i) p[i] = static_cast<uint8_t>(100 + ((x = x * 1103515245u + 12345u) >> 27));
  Push(f);
  Drain();
  // The chunks are 40 ms apart: wait for the last one.
  WaitPacingDone();
  ASSERT_FALSE(node_->pacing_busy);
  const std::vector<cir_frame_t*> out = Out();
  ASSERT_GT(out.size(), 40u);
  ExpectOnePictureInOrder(out);
  EXPECT_EQ(1, out.back()->desc.rtp_desc.marker);
  ClearOut();
  node_->pacing_busy.store(true, std::memory_order_release);
  EXPECT_EQ(-1, Code(2000, 3, true));
  node_->pacing_busy.store(false, std::memory_order_release);
}

// A camera key picture far above what the target carries in 100 ms leaves
// paced at the target rate: what is over that burst takes at least its
// length at the target to arrive, in order with one marker. Pictures coded
// meanwhile are dropped, and a key request one of them carried is answered
// by the next picture coded. A key picture within the burst leaves at once.
TEST_F(RvkEncoderTest, CameraKeyPictureLeavesPacedAtTarget) {
  constexpr int64_t kKbps = 300;
  Run(true, CIR_VIDEO_CODEC_TYPE_RVK3, kKbps);
  cir_frame_t* f = Pic(640, 480, 1000);
  uint8_t* p = cir_frame_get_payload(f);
  uint32_t x = 7;
  for (int i = 0; i < 640 * 480; ++i) p[i] = static_cast<uint8_t>(100 + ((x = x * 1103515245u + 12345u) >> 26));
  const int64_t pushed_ns = osm_time_get_mono_ns();
  Push(f);
  Drain();
  EXPECT_TRUE(node_->pacing_busy.load(std::memory_order_acquire));
  WaitPacingDone();
  ASSERT_FALSE(node_->pacing_busy);
  const std::vector<cir_frame_t*> out = Out();
  const std::vector<int64_t> at = OutTimes();
  ASSERT_EQ(out.size(), at.size());
  EXPECT_EQ(1, ReadFrag(out.front()).pd.key);
  ASSERT_GT(out.size(), 2u);
  ExpectOnePictureInOrder(out);
  int64_t bits_before_last = 0;
  for (size_t i = 0; i + 1 < out.size(); ++i)
    bits_before_last += static_cast<int64_t>(cir_frame_get_payload_len(out[i])) * 8;
  // The last frame is due once what precedes it, less the burst, has had its
  // time at the target; a timer never fires early, so this holds under load.
  const int64_t burst = kKbps * 1000 * CIR_RVK_ENC_KEY_BURST_MS / 1000;
  const int64_t slot = CIR_RVK_ENC_KEY_SLOT_MS * 1000000LL;
  const int64_t due = (bits_before_last - burst) * 1000000LL / kKbps / slot * slot;
  ASSERT_GE(due, 200 * 1000000LL) << "the noise picture must be well above the burst";
  EXPECT_GE(at.back() - pushed_ns, due);

  // While a paced delivery runs, pictures are dropped; a remote restart's key
  // request on one of them makes the next picture coded a key picture.
  auto code = [this](int64_t t_ms, int k) {
    ClearOut();
    Push(Pic(640, 480, t_ms, k));
    Drain();
    for (cir_frame_t* o : Out())
      if (o->desc.format != CIR_FRAME_FMT_SIGNAL) return static_cast<int>(ReadFrag(o).pd.key);
    return -1;
  };
  node_->pacing_busy.store(true, std::memory_order_release);
  EXPECT_EQ(-1, code(2000, 1));
  EXPECT_EQ(1, Push(cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__)));
  EXPECT_EQ(-1, code(2100, 2));
  node_->pacing_busy.store(false, std::memory_order_release);
  EXPECT_EQ(1, code(2200, 3));
  WaitPacingDone();
  EXPECT_EQ(0, code(2300, 4));
  WaitPacingDone();

  // A small key picture at a wide target is within the burst: all of it is
  // out once the coding and the delivery it posted have run.
  EXPECT_EQ(0, Modify(CIR_RVK_ENC_KEY_TARGET_BITRATE, 4000));
  On([this] { node_->mod.def.ops.resume(&node_->mod); });
  EXPECT_EQ(1, Code(2400, 5));
  EXPECT_FALSE(node_->pacing_busy.load(std::memory_order_acquire));
  ASSERT_FALSE(Out().empty());
  EXPECT_EQ(1, Out().back()->desc.rtp_desc.marker);
}

TEST_F(RvkEncoderTest, ShortPayloadIsDroppedAndCountedAsFailed) {
  Run();
  EXPECT_EQ(1, Push(Pic(kW, kH, 1000, 0, false, 1)));
  Drain();
  EXPECT_TRUE(Out().empty());
  EXPECT_EQ(1u, node_->stat.rec.failed_frames);
  // Odd sizes: chroma planes of ceil(w/2) x ceil(h/2).
  EXPECT_TRUE(cir_rvk_i420_size_ok(5 * 3 + 2 * 3 * 2, 5, 3));
  EXPECT_FALSE(cir_rvk_i420_size_ok(5 * 3 + 2 * 3 * 2 - 1, 5, 3));
  EXPECT_FALSE(cir_rvk_i420_size_ok(100, 0, 3));
  // Not started: refused.
  On([&] { cir_module_stop(&node_->mod); });
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, Push(Pic(kW, kH, 2000)));
}

TEST_F(RvkEncoderTest, StatisticsRecord) {
  Run();
  for (int i = 0; i < 3; ++i) Code(1000 + 100 * i, i);
  cir_node_vid_encoder_stat_t st{};
  st.kind = CIR_NODE_STAT_KIND_VID_ENCODER;
  bool ok = false;
  On([&] { ok = node_->mod.def.ops.getstat(&node_->mod, &st); });
  ASSERT_TRUE(ok);
  EXPECT_STREQ("rvk3", st.rec.codec);
  EXPECT_EQ(3u, st.rec.rx_frames);
  EXPECT_EQ(3u, st.rec.encoded_frames);
  EXPECT_GE(st.rec.tx_packets, 3u);
}

// Below the codec's skip bound the codec codes about every other picture of
// a 24 fps camera. On the codec's clock (pts + duration) each coded picture
// must still end at its own time, a skipped one leaving the clock where it
// was: a clock that moves on by the last coded picture's span at every call
// runs up to twice as fast, and the codec, counting half the pictures a
// second it codes, gives each twice its share of the target.
TEST_F(RvkEncoderTest, CodecClockFollowsThePicturesWhileTheCodecSkips) {
  Run(true, CIR_VIDEO_CODEC_TYPE_RVK3, 150);
  int64_t first_t = 0, first_end = 0, last_end = 0;
  int coded = 0, skipped = 0;
  for (int i = 0; i < 48; ++i) {
    const int64_t t_ms = 1000 + i * 1000 / 24;
    const bool out = Code(t_ms, i) >= 0;
    int64_t end = 0;  // where the next picture starts: the last coded one's end
    On([&] { end = node_->pts_ms; });
    if (i == 0) {
      ASSERT_TRUE(out);
      first_t = t_ms;
      first_end = last_end = end;
      continue;
    }
    if (out) {
      ++coded;
      ASSERT_EQ(end - first_end, t_ms - first_t) << "coded picture " << i << " ends at its own time";
    } else {
      ++skipped;
      ASSERT_EQ(end, last_end) << "skipped picture " << i << " moved the clock";
    }
    last_end = end;
  }
  EXPECT_GE(skipped, 12) << "the codec skipped pictures";
  EXPECT_GE(coded, 12);
}

// Encodes VGA pictures at 800 kbps through the node, reassembles the
// fragments, decodes them with the RVK3 decoder and measures the PSNR
// against the input with ffmpeg.
TEST_F(RvkEncoderTest, EndToEndPsnr) {
  constexpr int W = 640;
  constexpr int H = 480;
  constexpr int kPictures = 20;
  Run();
  const std::string dir = ::testing::TempDir();
  const std::string in_path = dir + "/rvkenc_in.yuv";
  const std::string out_path = dir + "/rvkenc_out.yuv";
  FILE* in = fopen(in_path.c_str(), "wb");
  ASSERT_NE(nullptr, in);
  for (int i = 0; i < kPictures; ++i) {
    std::vector<uint8_t> v = rvktest::Picture(W, H, i);
    fwrite(v.data(), 1, v.size(), in);
    EXPECT_EQ(1, Push(Pic(W, H, 1000 + 66 * i, i)));
    Drain();
  }
  fclose(in);
  const auto pics = Pictures();
  ASSERT_EQ(static_cast<size_t>(kPictures), pics.size());
  // Exactly one marker per picture, on its last fragment; that fragment is
  // also flagged the last packet of its picture, which is where the RTP
  // packetizer takes the marker bit of a video packet from.
  uint16_t last_pid = 0;
  int markers = 0;
  const std::vector<cir_frame_t*> out = Out();
  for (size_t i = 0; i < out.size(); ++i) {
    Frag f = ReadFrag(out[i]);
    const bool last_of_pic = i + 1 == out.size() || ReadFrag(out[i + 1]).pd.pid != f.pd.pid;
    EXPECT_EQ(last_of_pic ? 1 : 0, f.marker) << i;
    EXPECT_EQ(last_of_pic ? 1 : 0, out[i]->desc.u.video.end_of_pic) << i;
    EXPECT_EQ(last_of_pic, (f.pd.flags & RVK3_PD_L) != 0) << i;
    markers += f.marker;
    last_pid = f.pd.pid;
  }
  EXPECT_EQ(kPictures, markers);
  EXPECT_EQ(kPictures - 1, last_pid);

  rvk_codec_dec_cfg_t cfg{};
  cfg.layer_header = 1;
  rvk_codec_ctx_t dec{};
  ASSERT_EQ(VPX_CODEC_OK, rvk_codec_dec_init(&dec, rvk_codec_get_dx_iface(RVK3, VP8), &cfg, 0));
  FILE* outf = fopen(out_path.c_str(), "wb");
  ASSERT_NE(nullptr, outf);
  int decoded = 0;
  for (const auto& p : pics) {
    ASSERT_EQ(VPX_CODEC_OK, rvk_codec_decode(&dec, p.second.data(), static_cast<uint32_t>(p.second.size())));
    vpx_codec_iter_t it = nullptr;
    while (vpx_image_t* img = rvk_codec_get_frame(&dec, &it)) {
      for (int pl = 0; pl < 3; ++pl) {
        const int w = pl ? (W + 1) / 2 : W;
        const int h = pl ? (H + 1) / 2 : H;
        for (int y = 0; y < h; ++y) fwrite(img->planes[pl] + y * img->stride[pl], 1, static_cast<size_t>(w), outf);
      }
      ++decoded;
    }
  }
  fclose(outf);
  rvk_codec_destroy(&dec);
  ASSERT_EQ(kPictures, decoded);
  const std::string log = dir + "/rvkenc_psnr.txt";
  const std::string cmd = std::string(CIR_TEST_FFMPEG) + " -hide_banner -nostats -loglevel info -f rawvideo -pix_fmt yuv420p -s 640x480 -i " +
                          out_path + " -f rawvideo -pix_fmt yuv420p -s 640x480 -i " + in_path +
                          " -lavfi psnr -f null - 2> " + log;
  ASSERT_EQ(0, system(cmd.c_str()));
  std::ifstream lf(log);
  std::stringstream ss;
  ss << lf.rdbuf();
  const std::string text = ss.str();
  const size_t at = text.find("average:");
  ASSERT_NE(std::string::npos, at) << text;
  const double psnr = atof(text.c_str() + at + 8);
  EXPECT_GE(psnr, 30.0) << text;
}

// A picture abandoned half way delivers nothing, and the encode result is -100.
int g_frames_left = -1;

}  // namespace

extern "C" cir_frame_t* __wrap__cir_frame_create(cir_frame_zone_t* z, uint32_t t, uint32_t s, const char* l) {
  if (g_frames_left == 0) return nullptr;
  if (g_frames_left > 0) --g_frames_left;
  return __real__cir_frame_create(z, t, s, l);
}

namespace {

TEST_F(RvkEncoderTest, PictureAbandonedHalfWayDeliversNothing) {
  Run();
  cir_frame_t* f = Pic(640, 480, 1000, 0);
  auto* veo = static_cast<cir_veo_ext_t*>(cir_frame_make_extension(f, CIR_FRAME_EXT_ID_VEO, sizeof(cir_veo_ext_t), false));
  ASSERT_NE(nullptr, veo);
  int32_t r = 0;
  OnCoding([&] {
    ASSERT_TRUE(cir_node_rvk_encoder_reset(node_, 640, 480, 1000, false));
    g_frames_left = 2;  // a VGA key picture needs many more fragments
    r = cir_node_rvk_encoder_encode(node_, f, veo, 0);
    g_frames_left = -1;
  });
  On([] {});
  cir_frame_release(f, nullptr, "pic");
  EXPECT_EQ(-100, r);
  EXPECT_TRUE(Out().empty());
}

}  // namespace

namespace {

// A layered codec type through the node: every fragment carries a VFD
// element; per layer index the element counters rise by one per packet that
// describes it; the first packet of each picture starts a layer.
TEST_F(RvkEncoderTest, LayeredPicturesCarryVfdElements) {
  Run(true, CIR_VIDEO_CODEC_TYPE_SVC_SW, 1500);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(1, Push(Pic(1280, 720, 1000 + 66 * i, i)));
    Drain();
  }
  const std::vector<cir_frame_t*> out = Out();
  ASSERT_FALSE(out.empty()) << node_->stat.rec.err_place;
  std::map<uint32_t, uint16_t> seq;  // by spatial id
  std::map<uint16_t, int> markers;   // by picture id
  for (cir_frame_t* f : out) {
    Frag fr = ReadFrag(f);
    ASSERT_TRUE(fr.has_vfd);
    ASSERT_GE(fr.vfd.cnt, 1u);
    for (uint32_t j = 0; j < fr.vfd.cnt; ++j) {
      const auto& e = fr.vfd.entry[j];
      EXPECT_EQ(static_cast<uint16_t>(seq[e.sid] + 1), e.seq_num) << "sid " << int(e.sid);
      seq[e.sid] = e.seq_num;
    }
    EXPECT_EQ(1, fr.vfd.entry[0].p);
    EXPECT_GT(fr.vfd.entry[0].target_br, 0) << "the layer's bitrate from the codec's table";
    markers[fr.pd.pid] += fr.marker;
  }
  for (const auto& m : markers) EXPECT_EQ(1, m.second) << "pid " << m.first;
  EXPECT_EQ(3u, seq.size()) << "three spatial layers";
  EXPECT_EQ(1, ReadFrag(out[0]).pd.key);
  EXPECT_TRUE(ReadFrag(out[0]).pd.flags & RVK3_PD_F);

  // A layer list with a thumbnail entry turns the thumbnail stream on: its
  // packets have spatial id 7 and their own counter, and a picture with a
  // thumbnail and main layers still carries one marker.
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "t");
  const int64_t layers[] = {4, CIR_RESOLUTION_TYPE_THUMBNAIL, CIR_VIDEO_CODEC_TYPE_VP8, CIR_RESOLUTION_TYPE_QVGA,
                            CIR_VIDEO_CODEC_TYPE_VP8, CIR_RESOLUTION_TYPE_VGA, CIR_VIDEO_CODEC_TYPE_VP8,
                            CIR_RESOLUTION_TYPE_HD, CIR_VIDEO_CODEC_TYPE_VP8};
  for (int64_t v : layers) osm_ova_put(pack, v);
  cir_rvk_enc_param_t p{};
  p.key = CIR_RVK_ENC_KEY_RECONSTRUCT_LAYER;
  p.value.ptr = pack;
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_MODIFY, &p));
  osm_ova_release(pack);
  ClearOut();
  for (int i = 6; i < 12; ++i) {
    EXPECT_EQ(1, Push(Pic(1280, 720, 1000 + 66 * i, i)));
    Drain();
  }
  EXPECT_TRUE(node_->thumb_on);
  EXPECT_TRUE(node_->has_thumb_layer);
  uint16_t thumb_seq = 0;
  markers.clear();
  for (cir_frame_t* f : Out()) {
    Frag fr = ReadFrag(f);
    markers[fr.pd.pid] += fr.marker;
    if (fr.pd.sid != 7) continue;
    EXPECT_EQ(7, f->desc.u.video.sid);
    ASSERT_TRUE(fr.has_vfd);
    EXPECT_EQ(7, fr.vfd.entry[0].sid);
    EXPECT_EQ(static_cast<uint16_t>(thumb_seq + 1), fr.vfd.entry[0].seq_num);
    thumb_seq = fr.vfd.entry[0].seq_num;
  }
  EXPECT_GT(thumb_seq, 0) << "thumbnail packets went out";
  EXPECT_EQ(thumb_seq, node_->xtn->seq[CIR_RVK_XTN_THUMB_INDEX]);
  for (const auto& m : markers) EXPECT_EQ(1, m.second) << "pid " << m.first;
}

}  // namespace

namespace {

struct Tap {
  std::mutex mu;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> got;  // media time, payload
  static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* t = static_cast<Tap*>(user);
    const uint8_t* p = cir_frame_get_payload(f);
    std::lock_guard<std::mutex> g(t->mu);
    t->got.push_back({f->desc.media_time, std::vector<uint8_t>(p, p + cir_frame_get_payload_len(f))});
    return CIR_OK;
  }
};

// The node-place probe receives every coded picture's reconstruction as an
// I420 frame with the input's media time.
TEST_F(RvkEncoderTest, ReconstructionProbe) {
  Run();
  Tap tap;
  cir_target_t* target = cir_target_create("tap", &tap, Tap::OnMedia, nullptr);
  const char* name = cir_module_get_name(&node_->mod);
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_MEDIAPROBE, name, static_cast<int>(CIR_MPROBE_PLACE_NODE), target, "x N", 1, "k"));
  for (int i = 0; i < 3; ++i) Code(1000 + 100 * i, i);
  {
    std::lock_guard<std::mutex> g(tap.mu);
    ASSERT_EQ(3u, tap.got.size());
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ((1000 + 100 * i) * 1000000LL, tap.got[static_cast<size_t>(i)].first);
      const std::vector<uint8_t>& rec = tap.got[static_cast<size_t>(i)].second;
      ASSERT_EQ(static_cast<size_t>(kW * kH * 3 / 2), rec.size());
      const std::vector<uint8_t> in = rvktest::Picture(kW, kH, i);
      double err = 0;
      for (int j = 0; j < kW * kH; ++j) err += std::abs(int(rec[static_cast<size_t>(j)]) - int(in[static_cast<size_t>(j)]));
      EXPECT_LT(err / (kW * kH), 4.0) << "the reconstruction is close to the input";
    }
  }
  EXPECT_EQ(0, Ctrl(CIR_MOD_CTRL_MEDIAPROBE, name, static_cast<int>(CIR_MPROBE_PLACE_NODE), target, "x N", 0, "k"));
  Code(1300, 3);
  {
    std::lock_guard<std::mutex> g(tap.mu);
    EXPECT_EQ(3u, tap.got.size());
  }
  cir_target_release(target);
}

}  // namespace
