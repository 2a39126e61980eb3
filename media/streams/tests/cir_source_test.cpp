// Sources: pulling, and the wrapping operations that build frames from raw
// audio, received RTP packets and I420 images (with the reduction to the HD
// class, checked against a python3 brute force and against libyuv).
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"

#include <gtest/gtest.h>
#include <libyuv/scale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_mediaprobe.h"
#include "media/streams/cir_target.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What a target saw of each frame.
struct Got {
  cir_frame_desc_t desc;
  Bytes payload;
  uint32_t head_len;
  const cir_origin_t* sender;
  bool pooled;
};

struct Catcher {
  std::vector<Got> frames;
  bool keep_payload = true;
  int32_t result = CIR_OK;
  static int32_t OnMedia(void* user, const cir_origin_t* sender, cir_frame_t* frame) {
    auto* c = static_cast<Catcher*>(user);
    Got g{*cir_frame_get_desc(frame), {}, cir_frame_get_pkt_head_len(frame), sender, cir_frame_has_pool_buffer(frame)};
    if (c->keep_payload)
      g.payload.assign(cir_frame_get_payload(frame), cir_frame_get_payload(frame) + cir_frame_get_payload_len(frame));
    c->frames.push_back(std::move(g));
    return c->result;
  }
};

uint64_t I420Size(int w, int h) { return static_cast<uint64_t>(w) * h + 2ull * ((w + 1) / 2) * ((h + 1) / 2); }

// A picture of a pattern whose period (a prime) matches no row or plane
// length, so that a wrong plane or stride shows.
Bytes Picture(int w, int h) {
  static const Bytes pattern = [] {
    Bytes p(4099);
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return p;
  }();
  Bytes img(I420Size(w, h));
  for (size_t at = 0; at < img.size(); at += pattern.size())
    memcpy(img.data() + at, pattern.data(), std::min(pattern.size(), img.size() - at));
  return img;
}

class SourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "src_test", 7, 0, 1);
    target_ = cir_target_create("catch", &catcher_, Catcher::OnMedia, nullptr);
  }
  void TearDown() override {
    cir_target_release(target_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  cir_source_t* Source(uint32_t media_type, uint32_t ssrc = 0x51) {
    cir_source_t* s = cir_source_create(nullptr, "s", media_type, this, nullptr, zone_);
    cir_source_set_ssrc(s, ssrc);
    EXPECT_TRUE(cir_source_attach_target(s, target_));
    return s;
  }

  cir_frame_zone_t* zone_ = nullptr;
  Catcher catcher_;
  cir_target_t* target_ = nullptr;
};

int32_t FillPull(void* owner, uint32_t ssrc, cir_frame_t* frame) {
  auto* seen = static_cast<std::vector<uint32_t>*>(owner);
  seen->push_back(ssrc);
  if (ssrc == 0xBAD) return CIR_ERROR_INVALID_STATUS;
  cir_frame_get_payload(frame)[0] = 0x77;
  cir_frame_set_payload_len(frame, 1);
  return CIR_OK;
}

TEST_F(SourceTest, PullFillsTheFrameAndFeedsTheProbeOnSuccess) {
  std::vector<uint32_t> seen;
  cir_source_t* s = cir_source_create(nullptr, "pull", CIR_MEDIA_TYPE_AUDIO, &seen, FillPull, zone_);
  Catcher tapped;
  cir_target_t* tap = cir_target_create("tap", &tapped, Catcher::OnMedia, nullptr);
  cir_mediaprobe_t* probe = cir_mediaprobe_create("S O", CIR_MPROBE_PLACE_OUTPUT, "S", nullptr);
  cir_mediaprobe_add_target(probe, tap, nullptr);
  cir_source_attach_mediaprobe(s, probe);

  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 16, "f");
  f->desc.ssrc = 0x1234;
  EXPECT_EQ(CIR_OK, cir_source_pull_frame(s, f));
  EXPECT_EQ(std::vector<uint32_t>{0x1234}, seen);
  EXPECT_EQ(0x77, cir_frame_get_payload(f)[0]);
  ASSERT_EQ(1u, tapped.frames.size());
  EXPECT_EQ(Bytes{0x77}, tapped.frames[0].payload);

  f->desc.ssrc = 0xBAD;  // the owner refuses: its result, and the probe sees nothing
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_source_pull_frame(s, f));
  EXPECT_EQ(1u, tapped.frames.size());
  EXPECT_EQ(0u, catcher_.frames.size());  // a pull never reaches the target

  // Through a unit; a unit without a source, a source without a pull callback.
  auto* u = static_cast<cir_unit_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_unit_t)));
  cir_unit_init(u, nullptr, "N.x", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_unit_pull_frame(u, f));
  cir_unit_attach_source(u, s);
  f->desc.ssrc = 9;
  EXPECT_EQ(CIR_OK, cir_unit_pull_frame(u, f));
  EXPECT_EQ(9u, seen.back());
  cir_source_t* no_pull = cir_source_create(nullptr, "np", CIR_MEDIA_TYPE_AUDIO, nullptr, nullptr, zone_);
  EXPECT_EQ(CIR_ERROR, cir_source_pull_frame(no_pull, f));
  cir_source_release(no_pull);
  osm_obj_release_default(u);

  cir_frame_release(f, nullptr, "t");
  cir_mediaprobe_release(probe);
  cir_target_release(tap);
  cir_source_release(s);
}

// A sender thread against the owner attaching and detaching targets that
// only the source holds: every frame either reaches a live target or is
// refused, never a target that detach has just released.
TEST_F(SourceTest, SendingWhileTheOwnerDetachesTheTarget) {
  cir_source_t* s = cir_source_create(nullptr, "churn", CIR_MEDIA_TYPE_AUDIO, this, nullptr, zone_);
  struct Counter {
    std::atomic<int> seen{0};
    static int32_t OnMedia(void* user, const cir_origin_t*, cir_frame_t*) {
      static_cast<Counter*>(user)->seen.fetch_add(1, std::memory_order_relaxed);
      return CIR_OK;
    }
  } counter;
  constexpr int kFrames = 2000;
  std::atomic<bool> done{false};
  int ok = 0;
  int refused = 0;
  std::thread sender([&] {
    const float samples[4] = {};
    for (int i = 0; i < kFrames; ++i) {
      const int32_t r = cir_source_send_audio_data(s, samples, sizeof samples, 48000, 1, 1,
                                                   CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0);
      (r == CIR_OK ? ok : refused) += 1;
    }
    done.store(true);
  });
  while (!done.load()) {
    cir_target_t* t = cir_target_create("churn", &counter, Counter::OnMedia, nullptr);
    EXPECT_TRUE(cir_source_attach_target(s, t));
    cir_target_release(t);  // the source holds the only reference
    std::this_thread::yield();
    cir_source_detach_target(s);
  }
  sender.join();
  EXPECT_EQ(kFrames, ok + refused);
  EXPECT_EQ(ok, counter.seen.load());
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_source_send_audio_data(s, nullptr, 0, 48000, 0, 1,
                                                                   CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0));
  cir_source_release(s);
}

TEST_F(SourceTest, AudioDataBecomesAnAudioFrame) {
  LogCapture cap(4);
  cir_source_t* s = Source(CIR_MEDIA_TYPE_AUDIO, 0xA0D10);
  cir_source_set_origin(s, CIR_ORIGIN_STREAM, this);
  std::vector<float> samples(960 * 2);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i) / 2048.0f;
  const uint32_t bytes = static_cast<uint32_t>(samples.size() * sizeof(float));
  catcher_.result = CIR_OK_NO_OUTPUT;
  EXPECT_EQ(CIR_OK_NO_OUTPUT,
            cir_source_send_audio_data(s, samples.data(), bytes, 48000, 960, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 12345));
  const int64_t before = osm_time_get_mono_ns();
  EXPECT_EQ(CIR_OK_NO_OUTPUT,
            cir_source_send_audio_data(s, samples.data(), bytes, 48000, 960, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 0));
  ASSERT_EQ(2u, catcher_.frames.size());
  const Got& g = catcher_.frames[0];
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_AUDIO), g.desc.media_type);
  EXPECT_TRUE(g.desc.format & CIR_FRAME_FMT_AUDIO);
  EXPECT_EQ(0xA0D10u, g.desc.ssrc);
  EXPECT_EQ(48000u, g.desc.u.audio.format.sample_rate);
  EXPECT_EQ(960u, g.desc.u.audio.format.samples_per_ch);
  EXPECT_EQ(2u, g.desc.u.audio.format.channels);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_SAMPLE_TYPE_FLOAT), g.desc.u.audio.format.sample_type);
  EXPECT_EQ(12345, g.desc.media_time);
  EXPECT_EQ(0, memcmp(samples.data(), g.payload.data(), bytes));
  EXPECT_EQ(bytes, g.payload.size());
  EXPECT_EQ(CIR_ORIGIN_STREAM, g.sender->kind);
  EXPECT_GE(catcher_.frames[1].desc.media_time, before);  // 0 means now

  // No frame zone: no frame.
  cir_source_t* bare = cir_source_create(nullptr, "bare", CIR_MEDIA_TYPE_AUDIO, nullptr, nullptr, nullptr);
  EXPECT_EQ(CIR_ERROR, cir_source_send_audio_data(bare, samples.data(), 64, 48000, 8, 2, 2, 0));
  EXPECT_TRUE(HasAssert(cap, "cir_source_send_audio_data", "Failed to alloc mem for frame"));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_audio_data(s, nullptr, 64, 48000, 8, 2, 2, 0));
  cir_source_release(bare);
  cir_source_release(s);
}

TEST_F(SourceTest, RtpDataBecomesAFrameOverThePacket) {
  LogCapture cap(4);
  cir_source_t* s = Source(CIR_MEDIA_TYPE_ALL, 0x77);
  Bytes pkt(12 + 30, 0x42);
  ASSERT_EQ(12, cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), 100, 1, 4000, 90000, 0xDEADBEEF,
                                        0, nullptr, 0, nullptr, 0));
  EXPECT_EQ(CIR_OK, cir_source_send_rtp_data_with_ecn(s, pkt.data(), static_cast<uint32_t>(pkt.size()), 555, 3));
  EXPECT_EQ(CIR_OK, cir_source_send_rtp_data(s, pkt.data(), static_cast<uint32_t>(pkt.size()), 0));
  ASSERT_EQ(2u, catcher_.frames.size());
  const Got& g = catcher_.frames[0];
  EXPECT_FALSE(g.pooled);  // over the caller's bytes
  EXPECT_EQ(12u, g.head_len);
  EXPECT_EQ(Bytes(30, 0x42), g.payload);
  EXPECT_EQ(0xDEADBEEFu, g.desc.rtp_desc.ssrc);  // the packet's SSRC, not the source's
  EXPECT_EQ(4000, g.desc.rtp_desc.seq);
  EXPECT_EQ(100, g.desc.rtp_desc.pt);
  EXPECT_EQ(3u, g.desc.rtp_desc.rx_ecn);
  EXPECT_EQ(555, g.desc.media_time);
  EXPECT_EQ(0u, catcher_.frames[1].desc.rtp_desc.rx_ecn);
  EXPECT_GT(catcher_.frames[1].desc.media_time, 0);

  EXPECT_EQ(CIR_ERROR, cir_source_send_rtp_data(s, pkt.data(), 12, 0));
  EXPECT_TRUE(cap.Has("SRC", "Failed to create rtp frame[len:12] on source[SRC.s]"));
  EXPECT_EQ(2u, catcher_.frames.size());
  cir_source_release(s);
}

TEST_F(SourceTest, VideoDataKeepsOrReducesThePicture) {
  struct Case {
    int w, h;
    uint32_t fit;
    int want_w, want_h;
  } const cases[] = {
      {2560, 1600, 0, 1280, 800},  {2560, 1600, 1, 1820, 1138}, {3840, 2160, 0, 1920, 1080},
      {3840, 2160, 1, 1920, 1080}, {7680, 4320, 0, 1920, 1080}, {1280, 720, 0, 1280, 720},
      {1280, 720, 1, 1280, 720},   {2562, 1602, 0, 1281, 801},
  };
  cir_source_t* s = Source(CIR_MEDIA_TYPE_VIDEO, 0x71DE0);
  const char user[] = "user-data";
  for (const auto& c : cases) {
    catcher_.frames.clear();
    const Bytes img = Picture(c.w, c.h);
    ASSERT_EQ(CIR_OK, cir_source_send_video_data(s, img.data(), static_cast<uint32_t>(img.size()), c.w, c.h,
                                                 CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_ROTATION_90, c.fit, user,
                                                 sizeof(user), 777))
        << c.w << "x" << c.h;
    ASSERT_EQ(1u, catcher_.frames.size());
    const Got& g = catcher_.frames[0];
    EXPECT_EQ(c.want_w, g.desc.u.video.width) << c.w << "x" << c.h << " fit " << c.fit;
    EXPECT_EQ(c.want_h, g.desc.u.video.height) << c.w << "x" << c.h << " fit " << c.fit;
    EXPECT_EQ(I420Size(c.want_w, c.want_h), g.payload.size());
    EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_VIDEO), g.desc.media_type);
    EXPECT_TRUE(g.desc.format & CIR_FRAME_FMT_VIDEO);
    EXPECT_EQ(2u, g.desc.u.video.flags);
    EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_CODEC_TYPE_RAW_I420), g.desc.u.video.codec);
    EXPECT_EQ(static_cast<uint32_t>(CIR_VIDEO_ROTATION_90), g.desc.u.video.rotation);
    EXPECT_EQ(c.fit, g.desc.u.video.fit_mode);
    EXPECT_EQ(static_cast<int32_t>(sizeof(user)), g.desc.u.video.user_data_len);
    EXPECT_STREQ(user, reinterpret_cast<const char*>(g.desc.u.video.user_data));
    EXPECT_EQ(0x71DE0u, g.desc.ssrc);
    EXPECT_EQ(777, g.desc.media_time);
    if (c.w == c.want_w) {
      EXPECT_EQ(img, g.payload);  // a copy
      continue;
    }
    // The same picture scaled by libyuv directly with the box filter.
    Bytes want(I420Size(c.want_w, c.want_h));
    const int cw = (c.w + 1) / 2, ch = (c.h + 1) / 2, ow = (c.want_w + 1) / 2, oh = (c.want_h + 1) / 2;
    ASSERT_EQ(
        0, libyuv::I420Scale(img.data(), c.w, img.data() + c.w * c.h, cw, img.data() + c.w * c.h + cw * ch, cw, c.w,
                             c.h, want.data(), c.want_w, want.data() + c.want_w * c.want_h, ow,
                             want.data() + c.want_w * c.want_h + ow * oh, ow, c.want_w, c.want_h, libyuv::kFilterBox));
    EXPECT_EQ(want, g.payload) << c.w << "x" << c.h << " fit " << c.fit;
  }
  cir_source_release(s);
}

TEST_F(SourceTest, VideoDataRefusals) {
  LogCapture cap(4);
  cir_source_t* s = Source(CIR_MEDIA_TYPE_VIDEO);
  struct Case {
    int w, h;
    int64_t short_by;  // bytes missing from the I420 size
  } const cases[] = {{1280, 720, 1}, {3840, 2160, 1}, {641, 481, 1}, {3841, 2161, 2}};
  for (const auto& c : cases) {
    const Bytes img = Picture(c.w, c.h);
    // Odd sides: the chroma planes are ceil(w / 2) x ceil(h / 2), more than w x h / 4.
    const uint32_t len = static_cast<uint32_t>(static_cast<int64_t>(I420Size(c.w, c.h)) - c.short_by);
    cap.Clear();
    EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_video_data(s, img.data(), len, c.w, c.h, 0, 0, 0, nullptr, 0, 0))
        << c.w << "x" << c.h;
    EXPECT_EQ(1, cap.Count("ASSERT"));
  }
  const Bytes img = Picture(64, 64);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_video_data(s, nullptr, 0, 64, 64, 0, 0, 0, nullptr, 0, 0));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_video_data(s, img.data(), static_cast<uint32_t>(img.size()), 0, 64,
                                                                0, 0, 0, nullptr, 0, 0));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_source_send_video_data(s, img.data(), static_cast<uint32_t>(img.size()), 70000,
                                                                1, 0, 0, 0, nullptr, 0, 0));
  EXPECT_EQ(0u, catcher_.frames.size());

  // User data longer than 64 bytes is dropped with a line; the frame goes out.
  char long_user[65] = {};
  cap.Clear();
  EXPECT_EQ(CIR_OK, cir_source_send_video_data(s, img.data(), static_cast<uint32_t>(img.size()), 64, 64, 0,
                                               CIR_VIDEO_ROTATION_180, 0, long_user, 65, 0));
  ASSERT_EQ(1u, catcher_.frames.size());
  EXPECT_EQ(0, catcher_.frames[0].desc.u.video.user_data_len);
  char want[128];
  snprintf(want, sizeof(want), "Failed to make video desc using 64x64, %s, user_data=%p:65",
           cir_video_rotation_type_to_str(CIR_VIDEO_ROTATION_180), static_cast<void*>(long_user));
  EXPECT_TRUE(cap.Has("SRC", want));

  // An audio source cannot send video.
  cir_source_t* audio = cir_source_create(nullptr, "a", CIR_MEDIA_TYPE_AUDIO, nullptr, nullptr, zone_);
  EXPECT_EQ(CIR_ERROR, cir_source_send_video_data(audio, img.data(), static_cast<uint32_t>(img.size()), 64, 64, 0, 0, 0,
                                                  nullptr, 0, 0));
  EXPECT_TRUE(HasAssert(cap, "cir_source_send_video_data", "Invalid mediatype"));
  cir_source_release(audio);

  // Wider than the scaler takes (32768): refused, nothing sent.
  const Bytes wide = Picture(32769, 85);
  EXPECT_EQ(CIR_ERROR, cir_source_send_video_data(s, wide.data(), static_cast<uint32_t>(wide.size()), 32769, 85, 0, 0,
                                                  0, nullptr, 0, 0));
  EXPECT_TRUE(cap.Has("SRC", "Failed to scale image from 32769x85 to 16384x42"));
  EXPECT_EQ(1u, catcher_.frames.size());

  // A frame zone that cannot hold the picture.
  cir_frame_zone_t* small = cir_frame_zone_create(nullptr, "small", 2, 0, 1);
  cir_source_t* tiny = cir_source_create(nullptr, "t", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, small);
  const Bytes big = Picture(2560, 1600);
  cap.Clear();
  EXPECT_EQ(CIR_ERROR, cir_source_send_video_data(tiny, big.data(), static_cast<uint32_t>(big.size()), 2560, 1600, 0, 0,
                                                  0, nullptr, 0, 0));
  EXPECT_TRUE(cap.Has("SRC", "Failed to create frame"));
  cir_source_release(tiny);
  osm_obj_release_default(small);
  cir_source_release(s);
}

#ifdef CIR_TEST_PYTHON
// The output sizes for a few hundred random picture sizes against a python3
// brute force of the reduction, written independently of the engine's.
TEST_F(SourceTest, VideoOutputSizesMatchABruteForce) {
  std::mt19937 rng(20240611);
  struct Size {
    int w, h;
    uint32_t fit;
  };
  std::vector<Size> sizes;
  std::uniform_int_distribution<int> wd(2, 5000), hd(2, 3000);
  for (int i = 0; i < 300; ++i) sizes.push_back({wd(rng), hd(rng), static_cast<uint32_t>(i % 2)});
  // Shapes far from the usual aspect ratios, and the class borders.
  for (const Size& s : std::vector<Size>{{32768, 85, 1},
                                         {32768, 85, 0},
                                         {85, 32768, 1},
                                         {1920, 1441, 1},
                                         {1920, 1440, 1},
                                         {3840, 2880, 1},
                                         {3840, 2881, 1},
                                         {3841, 2880, 0}})
    sizes.push_back(s);

  char path[] = "/tmp/cir_fit_sizes_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string text;
  for (const Size& s : sizes)
    text += std::to_string(s.w) + " " + std::to_string(s.h) + " " + std::to_string(s.fit) + "\n";
  ASSERT_EQ(static_cast<ssize_t>(text.size()), write(fd, text.data(), text.size()));
  close(fd);
  const std::string cmd = std::string(CIR_TEST_PYTHON) + " " + CIR_TEST_FIT_SCRIPT + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  ASSERT_EQ(0, pclose(p));
  unlink(path);

  // One image buffer large enough for every size (contents do not matter here).
  size_t largest = 0;
  for (const Size& s : sizes) largest = std::max<size_t>(largest, I420Size(s.w, s.h));
  Bytes img(largest, 0x80);
  cir_source_t* src = Source(CIR_MEDIA_TYPE_VIDEO);
  catcher_.keep_payload = false;
  std::istringstream in(out);
  for (const Size& s : sizes) {
    int want_w = -1, want_h = -1;
    ASSERT_TRUE(in >> want_w >> want_h);
    catcher_.frames.clear();
    ASSERT_EQ(CIR_OK, cir_source_send_video_data(src, img.data(), static_cast<uint32_t>(I420Size(s.w, s.h)), s.w, s.h,
                                                 0, 0, s.fit, nullptr, 0, 0))
        << s.w << "x" << s.h;
    ASSERT_EQ(1u, catcher_.frames.size());
    EXPECT_EQ(want_w, catcher_.frames[0].desc.u.video.width) << s.w << "x" << s.h << " fit " << s.fit;
    EXPECT_EQ(want_h, catcher_.frames[0].desc.u.video.height) << s.w << "x" << s.h << " fit " << s.fit;
  }
  cir_source_release(src);
}
#endif

}  // namespace
