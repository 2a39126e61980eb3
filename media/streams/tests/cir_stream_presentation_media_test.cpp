// The presentation streams over their real flows and nodes: 60 pictures of
// screen-like 1280x720 content (ffmpeg's testsrc2, raw I420) at 15 fps and
// 800 kbps go through "S.P.TX", whose RTP packets go into "S.P.RX"; the
// decoded pictures are measured against the input with ffmpeg's psnr
// filter, and the fragments' payloads put back together by their RVK3
// descriptors into an IVF that vpxdec decodes to the same pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "codecs/rvk_pd.h"
#include "codecs/tests/rvk3_test_tools.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_source_wrap.h"
#include "media/streams/cir_stream_presentation.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using cirtest::RunOn;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 60;
constexpr int kFps = 15;
constexpr uint32_t kKbps = 800;
constexpr uint32_t kSsrc = 0x7E57;
constexpr size_t kPicBytes = kW * kH * 3 / 2;

// What the send stream hands out: coded fragments, each led by its RVK3
// payload descriptor, kept as frames.
struct Packets {
  std::mutex mu;
  std::vector<cir_frame_t*> frames;
  int pictures = 0;  // fragments that end a picture
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    auto* s = static_cast<Packets*>(user);
    if (!cir_frame_retain(f, nullptr, "packets")) return CIR_ERROR;
    rvk3_pd_info_t info{};
    const bool last = rvk3_pd_parse(cir_frame_get_payload(f), cir_frame_get_payload_len(f), &info) > 0 &&
                      (info.flags & RVK3_PD_L) != 0;
    std::lock_guard<std::mutex> g(s->mu);
    s->frames.push_back(f);
    if (last) ++s->pictures;
    return CIR_OK;
  }
  int Coded() {
    std::lock_guard<std::mutex> g(mu);
    return pictures;
  }
};

struct Pictures {
  std::mutex mu;
  std::vector<std::vector<uint8_t>> pics;
  int wrong_size = 0;
  static int32_t On(void* user, const cir_origin_t*, cir_frame_t* f) {
    if (f->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) return CIR_OK;
    auto* s = static_cast<Pictures*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    if (f->desc.u.video.width != kW || f->desc.u.video.height != kH || cir_frame_get_payload_len(f) != kPicBytes) {
      ++s->wrong_size;
      return CIR_OK;
    }
    const uint8_t* p = cir_frame_get_payload(f);
    s->pics.emplace_back(p, p + kPicBytes);
    return CIR_OK;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return pics.size();
  }
};

std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(PresentationMedia, ScreenContentThroughSendAndReceiveStreams) {
  cirtest::InitEngine();
  char dir_tmpl[] = "/tmp/cir_pt_media_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_tmpl));
  const std::string dir = dir_tmpl;
  const std::string in = dir + "/in.yuv";
  const std::string out = dir + "/out.yuv";
  Shell(std::string(CIR_TEST_FFMPEG) + " -v error -f lavfi -i testsrc2=size=1280x720:rate=15 -frames:v 60 " +
      "-pix_fmt yuv420p -f rawvideo -y '" + in + "' 2>&1");
  std::vector<uint8_t> input;
  {
    std::ifstream f(in, std::ios::binary);
    input.assign(std::istreambuf_iterator<char>(f), {});
  }
  ASSERT_EQ(kPicBytes * kFrames, input.size());

  osm_taskqueue_t* q = cirtest::MakeQueue("ptm_q");
  // The send side.
  cir_stream_t* tx = cir_stream_presentation_tx_create(nullptr, "ptm_tx", nullptr, q, nullptr);
  ASSERT_NE(nullptr, tx);
  Packets packets;
  cir_target_t* pt = cir_target_create("packets", &packets, Packets::On, nullptr);
  cir_stream_attach_target(tx, pt);
  cir_target_release(pt);
  cir_media_attr_t src{}, tgt{};
  ASSERT_TRUE(cir_stream_presentation_tx_make_attr(tx, kSsrc, CIR_VIDEO_CODEC_TYPE_RAW_I420, CIR_VIDEO_CODEC_TYPE_RVK3,
                                                   kKbps, kFps, CIR_RESOLUTION_TYPE_HD, 108, 0, 0, nullptr, 0, &src,
                                                   &tgt));
  tgt.u.video.width = kW;
  tgt.u.video.height = kH;
  ASSERT_TRUE(cir_stream_open(tx, &src, &tgt));
  ASSERT_TRUE(cir_stream_start_with_completion(tx));
  cir_frame_zone_t* cam_zone = cir_frame_zone_create(nullptr, "screen", 7, 0, 3);
  cir_source_t* screen = cir_source_create(nullptr, "screen", CIR_MEDIA_TYPE_VIDEO, nullptr, nullptr, cam_zone);
  cir_source_set_ssrc(screen, kSsrc);
  ASSERT_TRUE(cir_source_attach_target(screen, &tx->unit.iface));
  // Every picture is to be compared with its input, so none may be dropped:
  // the encoder drops a picture that comes while others wait for it (as it
  // would when a machine cannot keep up with its camera), and 720p pictures
  // under the sanitizers on a loaded machine can take longer than a camera
  // period. Each picture comes at the camera's pace, and not before the one
  // before it has been coded.
  const int64_t t0 = 1000000000LL;
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    std::this_thread::sleep_until(start + std::chrono::nanoseconds(n * 1000000000LL / kFps));
    ASSERT_TRUE(WaitFor([&] { return packets.Coded() >= n; }, 20000)) << n;
    ASSERT_EQ(CIR_OK, cir_source_send_video_data(screen, input.data() + n * kPicBytes, kPicBytes, kW, kH,
                                                 CIR_VIDEO_CODEC_TYPE_RAW_I420, 0, 0, nullptr, 0,
                                                 t0 + n * 1000000000LL / kFps));
  }
  ASSERT_TRUE(WaitFor([&] { return cir_frame_zone_get_live_frames(cam_zone) == 0; }, 20000));
  cir_stream_stop(tx, nullptr);
  RunOn(q, [] {});

  // The receive side, fed the packets as they were sent.
  LogCapture log(4);
  cir_stream_t* rx = cir_stream_presentation_rx_create(nullptr, "ptm_rx", nullptr, q, nullptr);
  ASSERT_NE(nullptr, rx);
  Pictures pictures;
  cir_target_t* pic_target = cir_target_create("pictures", &pictures, Pictures::On, nullptr);
  cir_stream_attach_target(rx, pic_target);
  cir_target_release(pic_target);
  cir_media_attr_t rsrc{}, rtgt{};
  ASSERT_TRUE(cir_stream_presentation_rx_make_attr(rx, kSsrc, CIR_VIDEO_CODEC_TYPE_RVK3, 108, 0, 0, nullptr, 0, &rsrc,
                                                   &rtgt));
  ASSERT_TRUE(cir_stream_open(rx, &rsrc, &rtgt));
  ASSERT_TRUE(cir_stream_start_with_completion(rx));
  // The reliable-stream transport between the two: each fragment arrives
  // with its picture's time in the stream description.
  std::vector<cir_frame_t*> sent;
  {
    std::lock_guard<std::mutex> g(packets.mu);
    sent.swap(packets.frames);
  }
  ASSERT_GT(sent.size(), static_cast<size_t>(kFrames));
  // The coded pictures as an independent decoder sees them: each fragment's
  // payload behind its descriptor (and extension entries), a picture ending
  // at the descriptor's L bit, written to an IVF without the layer header.
  IvfWriter ivf(kW, kH);
  std::vector<uint8_t> coded;
  std::vector<bool> ends_picture;
  for (cir_frame_t* f : sent) {
    const uint8_t* p = cir_frame_get_payload(f);
    const uint32_t len = cir_frame_get_payload_len(f);
    rvk3_pd_info_t info{};
    uint32_t pos = rvk3_pd_parse(p, len, &info);
    ASSERT_GT(pos, 0u);
    if (info.has_ext) {
      rvk3_pd_ext_t ext{};
      do {
        ASSERT_TRUE(rvk3_pd_ext_parse(p + pos, len - pos, &ext));
        pos += 2u + ext.length;
      } while (!ext.last);
    }
    coded.insert(coded.end(), p + pos, p + len);
    ends_picture.push_back((info.flags & RVK3_PD_L) != 0);
    if (info.flags & RVK3_PD_L) {
      ASSERT_GT(coded.size(), 3u);
      ASSERT_EQ(coded.size(), HeaderSize(coded.data()));
      ivf.Add(coded.data() + 3, static_cast<uint32_t>(coded.size() - 3), ivf.frames());
      coded.clear();
    }
  }
  // A picture's fragments go in in one task on the stream's queue, as they
  // would from one read of the transport: the buffer's play-out timer runs on
  // that queue, and on a loaded machine it could otherwise play a picture
  // between two of its fragments and count the rest as late.
  for (size_t i = 0; i < sent.size();) {
    size_t end = i;
    while (end < sent.size() && !ends_picture[end]) ++end;
    end = std::min(end + 1, sent.size());
    RunOn(q, [&] {
      for (size_t k = i; k < end; ++k) {
        cir_frame_t* f = sent[k];
        cir_frame_t* d = cir_frame_dup(cir_stream_get_frame_zone(rx), f);
        ASSERT_NE(nullptr, d);
        d->desc.format |= CIR_FRAME_FMT_DATA;
        d->desc.u.data = cir_frame_data_desc_t{};
        d->desc.u.data.media_time = f->desc.media_time;
        cir_stream_put_frame(rx, d);
        cir_frame_release(d, nullptr, "dflt-user");
        cir_frame_release(f, nullptr, "packets");
      }
    });
    i = end;
  }
  // Decoding 720p pictures under the sanitizers on a loaded machine may take
  // long: wait as long as pictures keep coming, and fail only after 20 s
  // without a new one.
  for (size_t seen = pictures.Count(); pictures.Count() < static_cast<size_t>(kFrames);) {
    WaitFor([&] { return pictures.Count() >= static_cast<size_t>(kFrames); }, 20000);
    if (pictures.Count() == seen) break;
    seen = pictures.Count();
  }
  EXPECT_GE(pictures.Count(), static_cast<size_t>(kFrames));
  if (pictures.Count() < static_cast<size_t>(kFrames))
    for (const auto& l : log.Lines())
      if (l.level <= 3) printf("log %s %s\n", l.tag.c_str(), l.text.substr(0, 200).c_str());
  cir_stream_stop(rx, nullptr);
  RunOn(q, [] {});
  ASSERT_EQ(0, pictures.wrong_size);
  ASSERT_EQ(static_cast<size_t>(kFrames), pictures.Count());
  {
    std::ofstream f(out, std::ios::binary);
    for (const auto& p : pictures.pics)
      f.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  // PSNR of every picture, and their average, by ffmpeg.
  const std::string stats = dir + "/psnr.log";
  const std::string raw = " -f rawvideo -pix_fmt yuv420p -s 1280x720 -i ";
  const std::string text = Shell(std::string(CIR_TEST_FFMPEG) + " -v info" + raw + "'" + out + "'" + raw + "'" + in +
                               "' -lavfi psnr=stats_file='" + stats + "' -f null - 2>&1");
  const size_t at = text.find("average:");
  ASSERT_NE(std::string::npos, at) << text;
  const double average = std::stod(text.substr(at + 8));
  double lowest = 1e9;
  std::ifstream sf(stats);
  for (std::string line; std::getline(sf, line);) {
    const size_t p = line.find("psnr_avg:");
    if (p != std::string::npos) lowest = std::min(lowest, std::stod(line.substr(p + 9)));
  }
  printf("presentation PSNR: average %.2f dB, lowest %.2f dB, %zu fragments\n", average, lowest, sent.size());
  EXPECT_GE(average, 35.0);
  EXPECT_GE(lowest, 30.0);

  // vpxdec's pictures are the receive stream's, one for one.
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  ASSERT_TRUE(WriteBytes(scratch.File("pt.ivf"), ivf.Bytes()));
  const std::vector<std::string> theirs = VpxdecFrameMd5s(scratch, "pt.ivf", "pt");
  std::vector<std::string> ours;
  for (const auto& pic : pictures.pics) {
    ASSERT_TRUE(WriteBytes(scratch.File("one.yuv"), pic));
    ours.push_back(RunTool("md5sum < '" + scratch.File("one.yuv") + "'").out.substr(0, 32));
  }
  EXPECT_EQ(static_cast<uint32_t>(kFrames), ivf.frames());
  EXPECT_EQ(theirs, ours);

  cir_stream_close_with_completion(rx);
  cir_stream_close_with_completion(tx);
  cir_source_release(screen);
  cir_stream_release(rx);
  cir_stream_release(tx);
  osm_obj_release_default(cam_zone);
  osm_taskqueue_release(q);
  Shell("rm -rf '" + dir + "'");
}

}  // namespace
