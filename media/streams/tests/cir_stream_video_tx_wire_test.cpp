// The video send stream over its real modules (video encoder flow with the
// raw-image transcoder and the RVK encoder, RTP sender, retransmission
// responder, FEC sender): 300 pictures at 1200 kbps leave as one RTP stream
// that tshark reads without sequence gaps and at the target bit rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_video_tx.h"
#include "media/transport/tests/cir_transport_pcap.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::InitEngine;
using cirtest::RunOn;

const uint32_t kSsrc = 0x0A0B0C0D;
const int32_t kWidth = 640;
const int32_t kHeight = 480;
const int kFrames = 300;
const int64_t kFrameNs = 1000000000LL / 15;
const uint32_t kTargetKbps = 1200;

// The packets leaving the stream with the media time of their picture.
struct Sink {
  std::mutex mu;
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> packets;
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    auto* s = static_cast<Sink*>(user);
    const uint8_t* p = cir_frame_get_pkt(f);
    std::lock_guard<std::mutex> g(s->mu);
    s->packets.emplace_back(f->desc.media_time, std::vector<uint8_t>(p, p + cir_frame_get_pkt_len(f)));
    return CIR_OK;
  }
};

// A scene that moves: a window that pans over a textured plane (made once),
// a bright square that travels and a patch of fresh grain that no motion
// predicts, so that the encoder has more to say than its target allows.
std::vector<uint8_t> Picture(int n) {
  static const int kPlaneWidth = kWidth + 2 * kFrames;
  static std::mt19937 rng(7);
  static const std::vector<uint8_t> plane = [] {
    std::uniform_int_distribution<int> noise(-6, 6);
    std::vector<uint8_t> v(static_cast<size_t>(kPlaneWidth * kHeight));
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kPlaneWidth; ++x)
        v[static_cast<size_t>(y * kPlaneWidth + x)] =
            static_cast<uint8_t>(std::clamp((x + y) % 220 + 16 + noise(rng), 16, 235));
    return v;
  }();
  static const std::vector<uint8_t> grain = [] {
    std::uniform_int_distribution<int> g(40, 215);
    std::vector<uint8_t> v(1 << 20);
    for (auto& x : v) x = static_cast<uint8_t>(g(rng));
    return v;
  }();
  std::vector<uint8_t> img(static_cast<size_t>(kWidth * kHeight * 3 / 2));
  for (int y = 0; y < kHeight; ++y)
    memcpy(img.data() + y * kWidth, plane.data() + y * kPlaneWidth + 2 * n, kWidth);
  const int bx = (n * 7) % (kWidth - 96);
  const int by = (n * 5) % (kHeight - 96);
  for (int y = by; y < by + 96; ++y) memset(img.data() + y * kWidth + bx, 235, 96);
  std::uniform_int_distribution<size_t> at(0, grain.size() - 160 * 120 - 1);
  const size_t g0 = at(rng);
  for (int y = 0; y < 120; ++y) memcpy(img.data() + (300 + y) * kWidth + 40, grain.data() + g0 + y * 160, 160);
  uint8_t* uv = img.data() + kWidth * kHeight;
  for (int i = 0; i < kWidth * kHeight / 2; ++i) uv[i] = static_cast<uint8_t>(128 + ((i / 64 + n) % 32) - 16);
  return img;
}

TEST(VideoTxWire, ThreeHundredPicturesLeaveAsOneGaplessStreamAtTheTargetRate) {
  InitEngine();
  osm_taskqueue_t* q = cir_taskqueue_create(nullptr, "vtxw_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
  ASSERT_NE(nullptr, q);
  cir_stream_t* s = cir_stream_video_tx_create(nullptr, "vtxw", nullptr, q, nullptr);
  ASSERT_NE(nullptr, s);
  Sink sink;
  cir_target_t* t = cir_target_create("sink", &sink, Sink::On, nullptr);
  ASSERT_EQ(0, cir_stream_attach_target(s, t));
  cir_target_release(t);
  cir_media_attr_t in{};
  cir_media_attr_t out{};
  ASSERT_TRUE(cir_stream_video_tx_make_attr(s, kSsrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3, 0,
                                            kTargetKbps, 15, CIR_RESOLUTION_TYPE_HD, 108, 0, 0, nullptr, 0, &in, &out));
  ASSERT_TRUE(cir_stream_open(s, &in, &out));
  ASSERT_TRUE(cir_stream_start_with_completion(s));
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "set");
  osm_ova_put<uint64_t>(pack, CIR_STREAM_VIDEO_TX_KEY_TARGET_BITRATE);
  osm_ova_put<uint64_t>(pack, kTargetKbps);
  EXPECT_EQ(0, cir_stream_ctrl(s, CIR_STREAM_CTRL_SET_PARAM, pack));
  osm_ova_release(pack);
  pack = osm_ova_create(nullptr, 1, "apply");
  EXPECT_EQ(CIR_QUEUED_TASK, cir_stream_ctrl(s, CIR_STREAM_CTRL_APPLY, pack));
  osm_ova_release(pack);

  // The camera: a source of its own frame zone feeding the stream's input.
  // A few pictures at a time wait for the encoder, as a camera's would.
  cir_frame_zone_t* zone = cir_frame_zone_create(nullptr, "camera", 7, 0, 3);
  cir_source_t* cam = cir_source_create(nullptr, "camera", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, zone);
  cir_source_set_ssrc(cam, kSsrc);
  ASSERT_TRUE(cir_source_attach_target(cam, &s->unit.iface));
  // The pictures come at the camera's pace: the encoder paces a key picture
  // on the wall clock and drops what is captured meanwhile, so pictures fed
  // faster than their times would be dropped by the dozen.
  const int64_t t0 = 1000000000LL;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    const std::vector<uint8_t> img = Picture(n);
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(n * kFrameNs));
    ASSERT_TRUE(WaitFor([&] { return cir_frame_zone_get_live_frames(zone) < 4; }, 20000)) << n;
    ASSERT_EQ(CIR_OK, cir_source_send_video_data(cam, img.data(), static_cast<uint32_t>(img.size()), kWidth, kHeight,
                                                 CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0, t0 + n * kFrameNs));
  }
  ASSERT_TRUE(WaitFor([&] { return cir_frame_zone_get_live_frames(zone) == 0; }, 20000));
  cir_stream_stop(s, nullptr);
  RunOn(q, [] {});

  // The pcap places every packet at its picture's time.
  std::vector<std::pair<int64_t, std::vector<uint8_t>>> packets;
  {
    std::lock_guard<std::mutex> g(sink.mu);
    packets = sink.packets;
  }
  ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));
  cir_test::PcapFile pcap;
  for (const auto& [mt, bytes] : packets) pcap.Add(bytes, cir_test::kRtpPort, (mt - t0) / 1000);
  ASSERT_TRUE(pcap.Flush());

  // One tshark run: every packet's time and UDP length, then its RTP stream
  // analysis.
  std::string text;
  {
    FILE* p = popen(("tshark -n -r '" + pcap.path() +
                     "' -d udp.port==5004,rtp -T fields -E separator='|' -e frame.time_relative -e udp.length"
                     " -z rtp,streams 2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(nullptr, p);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  double last = 0;
  double bits = 0;
  std::vector<std::string> rows;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) {
    double tr = 0;
    double len = 0;
    if (line.find('|') != std::string::npos && sscanf(line.c_str(), "%lf|%lf", &tr, &len) == 2) {
      last = std::max(last, tr);
      bits += len * 8;
    } else if (line.find("0x0a0b0c0d") != std::string::npos || line.find("0x0A0B0C0D") != std::string::npos) {
      rows.push_back(line);
    }
  }
  // One stream: after its SSRC come the payload name, the packet count and
  // the lost count.
  ASSERT_EQ(1u, rows.size()) << text.substr(text.size() > 2000 ? text.size() - 2000 : 0);
  std::stringstream row(rows[0]);
  std::vector<std::string> cols;
  for (std::string c; row >> c;) cols.push_back(c);
  const auto ssrc_at = std::find_if(cols.begin(), cols.end(), [](const std::string& c) {
    return c == "0x0a0b0c0d" || c == "0x0A0B0C0D";
  });
  ASSERT_NE(cols.end(), ssrc_at) << rows[0];
  std::vector<long> numbers;
  for (auto it = ssrc_at + 1; it != cols.end(); ++it) {
    char* end = nullptr;
    const long v = strtol(it->c_str(), &end, 10);
    if (end && *end == '\0') numbers.push_back(v);
  }
  ASSERT_GE(numbers.size(), 2u) << rows[0];
  EXPECT_EQ(static_cast<long>(packets.size()), numbers[0]) << rows[0];
  EXPECT_EQ(0, numbers[1]) << rows[0];

  // The bit rate tshark sees: every udp.length over the capture's duration.
  ASSERT_GT(last, 15.0);
  const double kbps = bits / last / 1000;
  EXPECT_NEAR(kTargetKbps, kbps, kTargetKbps * 0.2) << kbps << " kbps";
  printf("%zu packets, %.1f kbps over %.2f s\n", packets.size(), kbps, last);

  cir_source_detach_target(cam);
  cir_source_release(cam);
  osm_obj_release_default(zone);
  cir_stream_close_with_completion(s);
  RunOn(q, [] {});
  cir_stream_release(s);
  RunOn(q, [] {});
  osm_taskqueue_release(q);
}

}  // namespace
