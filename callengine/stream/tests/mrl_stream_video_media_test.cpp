// The call engine's video streams over the real stream factory and the real
// media-engine video streams (no double): 60 pictures of ffmpeg's testsrc2
// at 640x480 and 30 fps go through a send stream at 800 kbps, the RTP it
// hands out is put into a receive stream in the same process, and the
// pictures that reach the receive callback are compared with the input by
// ffmpeg's psnr filter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/stream/mrl_stream_video.h"
#include "media/core/cir_inst.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stream.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;
constexpr uint32_t kClock = 90000;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr uint32_t kSrcId = 0x5151;
constexpr uint32_t kPt = 108;

cir_inst_t* Engine() {
  static cir_inst_t* inst = [] {
    osm_init();
    return cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  }();
  return inst;
}

int Sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// RTP packets the send stream hands to the call engine's send callback.
struct Wire {
  static int32_t Out(mrl_stream_t*, cir_frame_t* frame, void* ud, void*) {
    auto* self = static_cast<Wire*>(ud);
    const uint8_t* p = cir_frame_get_pkt(frame);
    const uint32_t n = cir_frame_get_pkt_len(frame);
    std::lock_guard<std::mutex> g(self->mu);
    if (p && n) self->packets.emplace_back(p, p + n);
    return 0;
  }
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::move(packets);
  }
  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
};

// Decoded pictures by the input index their user data carries.
struct Pictures {
  static void On(void* frame, void* ud) {
    auto* self = static_cast<Pictures*>(ud);
    const auto* f = static_cast<const mrl_recv_vidfrm_t*>(frame);
    std::lock_guard<std::mutex> g(self->mu);
    ++self->calls;
    if (f->user_data_len != 4 || !f->user_data) return;
    int32_t index = 0;
    memcpy(&index, f->user_data, 4);
    if (f->width != kWidth || f->height != kHeight || f->size < kFrameBytes) {
      self->odd.push_back(std::to_string(f->width) + "x" + std::to_string(f->height) + "/" +
                          std::to_string(f->size));
      return;
    }
    const auto* b = static_cast<const uint8_t*>(f->data);
    self->by_index[index].assign(b, b + kFrameBytes);
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return by_index.size();
  }
  std::mutex mu;
  int calls = 0;
  std::map<int32_t, std::vector<uint8_t>> by_index;
  std::vector<std::string> odd;
};

class VideoMedia : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, Engine());
    dir_ = std::filesystem::temp_directory_path() / ("mrl_vmedia_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    wq_ = osm_workqueue_create(nullptr, "vmedia-wq", 1);
    config_ = mrl_config_create("vmedia-test");
    ASSERT_NE(nullptr, wq_);
    ASSERT_NE(nullptr, config_);
    mrl_config_set_accnet(config_, 1);
  }
  void TearDown() override {
    if (HasFailure())
      for (auto& l : log_.Lines())
        if (l.level <= 2) printf("log %s %s\n", l.tag.c_str(), l.text.c_str());
    for (mrl_stream_t* s : streams_) {
      Run([&] { mrl_stream_close(s, 0); });
      mrl_stream_release(s);
    }
    Run([] {});
    mrl_config_release(config_);
    osm_workqueue_release(wq_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  template <typename F>
  void Run(F fn) {
    osm_workqueue_sync(wq_, [](void* a) { (*static_cast<F*>(a))(); }, &fn);
  }
  mrl_stream_t* Open(uint32_t dir, bool srtp = false) {
    mrl_stream_param_t p{};
    p.cir = Engine();
    p.kind = MRL_MEDIA_VIDEO;
    p.src_userid = dir == MRL_DIR_SEND ? "me" : "peer";
    p.dst_userid = dir == MRL_DIR_SEND ? "peer" : "me";
    p.dir = dir;
    p.config = config_;
    p.comm_type = MRL_CALL_COMM_TYPE_CALL;
    p.wq = wq_;
    p.send_cb = Wire::Out;
    p.user_data = dir == MRL_DIR_SEND ? static_cast<void*>(&wire_) : static_cast<void*>(&pictures_);
    mrl_stream_t* s = mrl_stream_video_create(&p, kClock, dir == MRL_DIR_RECV ? Pictures::On : nullptr, nullptr);
    if (!s) return nullptr;
    streams_.push_back(s);
    if (srtp) {
      uint8_t key[30];
      for (int i = 0; i < 30; ++i) key[i] = static_cast<uint8_t>(7 * i + 1);
      mrl_stream_set_crypto_key(s, 1, key, sizeof key);  // AES_CM_128_HMAC_SHA1_80
    }
    mrl_stream_open_param_t op{};
    op.codec = CIR_VIDEO_CODEC_TYPE_RVK3;
    op.srcid = kSrcId;
    op.pt = kPt;
    op.target_kbps = 800;
    op.extra[0] = kClock;
    op.extra[1] = 30;
    op.extra[2] = CIR_RESOLUTION_TYPE_VGA;
    bool ok = false;
    Run([&] { ok = mrl_stream_open(s, &op, false) && mrl_stream_start(s); });
    if (!ok || !WaitFor([&] { return mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED; })) return nullptr;
    return s;
  }
  // Picture n (640x480 I420 at `data`, its index as user data) at 30 fps on
  // the stream's clock, from one second on: the media engine reads a media
  // time of 0 as "now".
  void Send(mrl_stream_t* tx, int n, const uint8_t* data) {
    const int64_t ts = kClock + static_cast<int64_t>(n) * kClock / 30;
    ASSERT_TRUE(mrl_stream_video_get_send_available(tx, ts)) << n;
    mrl_vidfrm_t f{};
    f.format = 0;
    f.data = data;
    f.size = kFrameBytes;
    f.width = kWidth;
    f.height = kHeight;
    memcpy(f.user_data, &n, 4);
    f.user_data_len = 4;
    f.timestamp = ts;
    ASSERT_TRUE(mrl_stream_video_send(tx, &f)) << n;
  }
  // Hands the send stream's packets to the receive stream as the call's
  // transport would.
  // With `forge`, each packet is followed by a forged one of the same
  // stream: its sequence number just ahead or about 30,000 ahead
  // (alternately), random bytes after the header, no valid SRTP tag.
  size_t Carry(mrl_stream_t* rx, size_t* forged = nullptr) {
    size_t n = 0;
    for (std::vector<uint8_t>& pkt : wire_.Take()) {
      cir_rtp_pkt_info_t info{};
      if (cir_rtp_parse_pkt(pkt.data(), pkt.size(), &info) != 1) continue;
      if (info.is_rtp) wire_pictures_.insert(info.hdr.rtp.ts);
      if (mrl_stream_put_rtp(rx, &info, pkt.data(), static_cast<uint32_t>(pkt.size()))) ++n;
      if (!forged || !info.is_rtp || pkt.size() < 12 || (pkt[1] & 0x7F) != kPt) continue;
      std::vector<uint8_t> fake(pkt.begin(), pkt.begin() + 12);
      fake[0] = 0x80;  // no padding, extension or CSRCs
      const uint16_t seq = static_cast<uint16_t>(((pkt[2] << 8) | pkt[3]) + (*forged % 2 ? 30000 : 1));
      fake[2] = static_cast<uint8_t>(seq >> 8);
      fake[3] = static_cast<uint8_t>(seq);
      for (size_t i = 0; i < 120; ++i) fake.push_back(static_cast<uint8_t>(rng_()));
      cir_rtp_pkt_info_t fake_info{};
      if (cir_rtp_parse_pkt(fake.data(), fake.size(), &fake_info) != 1) continue;
      mrl_stream_put_rtp(rx, &fake_info, fake.data(), static_cast<uint32_t>(fake.size()));
      ++*forged;
    }
    return n;
  }
  std::minstd_rand rng_{29};
  LogCapture log_{3};
  std::set<uint32_t> wire_pictures_;  // RTP timestamps carried: the pictures the encoder sent
  std::filesystem::path dir_;
  osm_workqueue_t* wq_ = nullptr;
  mrl_config_t* config_ = nullptr;
  std::vector<mrl_stream_t*> streams_;
  Wire wire_;
  Pictures pictures_;
};

TEST_F(VideoMedia, TestPatternThroughSendAndReceiveStreamsKeepsItsQuality) {
  const std::string in_path = (dir_ / "in.yuv").string();
  ASSERT_EQ(0, Sh(std::string(MRL_TEST_FFMPEG) + " -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " +
                  std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + in_path));
  std::vector<uint8_t> input(kFrameBytes * kFrames);
  {
    std::ifstream f(in_path, std::ios::binary);
    f.read(reinterpret_cast<char*>(input.data()), static_cast<std::streamsize>(input.size()));
    ASSERT_EQ(static_cast<std::streamsize>(input.size()), f.gcount());
  }
  mrl_stream_t* tx = Open(MRL_DIR_SEND);
  mrl_stream_t* rx = Open(MRL_DIR_RECV);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);

  // 30 fps on the stream's clock and in real time, as a camera's would; the
  // regulator takes every picture (the time bound allows for a loaded
  // machine).
  size_t carried = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < kFrames; ++n) {
    ASSERT_NO_FATAL_FAILURE(Send(tx, n, input.data() + kFrameBytes * n));
    carried += Carry(rx);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(33333 * (n + 1)));
  }
  // Until the last picture is out, or nothing more comes for two seconds.
  size_t seen = 0;
  auto quiet_since = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    carried += Carry(rx);
    const size_t now = pictures_.Count();
    if (now != seen) {
      seen = now;
      quiet_since = std::chrono::steady_clock::now();
    }
    {
      std::lock_guard<std::mutex> g(pictures_.mu);
      if (pictures_.by_index.count(kFrames - 1)) break;
    }
    if (std::chrono::steady_clock::now() - quiet_since > std::chrono::seconds(2)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::map<int32_t, std::vector<uint8_t>> got;
  std::vector<std::string> odd;
  {
    std::lock_guard<std::mutex> g(pictures_.mu);
    got = pictures_.by_index;
    odd = pictures_.odd;
  }
  EXPECT_TRUE(odd.empty()) << odd.front();
  // The real-time encoder skips pictures when the machine is loaded (27 of
  // 60 came through beside sixty test processes and fourteen busy loops on
  // fifteen cores): most of the pictures it sent are decoded, and enough of
  // them to compare.
  ASSERT_GE(got.size(), wire_pictures_.size() / 2 + 1)
      << carried << " packets carried, " << wire_pictures_.size() << " pictures sent";
  ASSERT_GE(got.size(), static_cast<size_t>(kFrames / 6)) << wire_pictures_.size() << " pictures sent";

  // Decoded and input pictures side by side, compared by ffmpeg.
  const std::string out_path = (dir_ / "out.yuv").string();
  const std::string ref_path = (dir_ / "ref.yuv").string();
  const std::string stats_path = (dir_ / "psnr.log").string();
  {
    std::ofstream out(out_path, std::ios::binary), ref(ref_path, std::ios::binary);
    for (const auto& [index, pic] : got) {
      out.write(reinterpret_cast<const char*>(pic.data()), static_cast<std::streamsize>(pic.size()));
      ref.write(reinterpret_cast<const char*>(input.data() + kFrameBytes * index),
                static_cast<std::streamsize>(kFrameBytes));
    }
  }
  const std::string raw = " -f rawvideo -pix_fmt yuv420p -s 640x480 -i ";
  ASSERT_EQ(0, Sh(std::string(MRL_TEST_FFMPEG) + " -v error -y" + raw + out_path + raw + ref_path + " -lavfi psnr=stats_file=" + stats_path +
                  " -f null -"));
  std::ifstream stats(stats_path);
  std::string line;
  double sum = 0, min = 1e9;
  int frames = 0;
  while (std::getline(stats, line)) {
    const size_t at = line.find("psnr_avg:");
    if (at == std::string::npos) continue;
    const std::string v = line.substr(at + 9, line.find(' ', at) - at - 9);
    const double db = v == "inf" ? 100.0 : std::stod(v);
    sum += db;
    min = std::min(min, db);
    ++frames;
  }
  ASSERT_EQ(static_cast<int>(got.size()), frames);
  const double avg = sum / frames;
  printf("%zu of %d pictures decoded, %zu packets carried, psnr average %.2f dB, lowest %.2f dB\n", got.size(),
         kFrames, carried, avg, min);
  EXPECT_GE(avg, 35.0);
  EXPECT_GE(min, 30.0);
}

// Behind SRTP the receive stream counts only what authenticated: forged
// packets with its SSRC, near and far ahead of the live numbers, add
// nothing to its packets and bytes (the statistics' received figures) nor
// to the puts that tell the no-source check that its peer is alive.
TEST_F(VideoMedia, ForgedPacketsBehindSrtpAreNotCountedAsReceived) {
  constexpr int kPictures = 15;
  std::vector<uint8_t> picture(kFrameBytes, 128);
  mrl_stream_t* tx = Open(MRL_DIR_SEND, true);
  mrl_stream_t* rx = Open(MRL_DIR_RECV, true);
  ASSERT_NE(nullptr, tx);
  ASSERT_NE(nullptr, rx);
  size_t carried = 0, forged = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int n = 0; n < kPictures; ++n) {
    for (size_t i = 0; i < picture.size(); i += 640) picture[i] = static_cast<uint8_t>(n * 13 + i);
    ASSERT_NO_FATAL_FAILURE(Send(tx, n, picture.data()));
    carried += Carry(rx, &forged);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(33333 * (n + 1)));
  }
  // The encoder's last packets, then the receive chain's taps catch up.
  WaitFor([&] {
    carried += Carry(rx, &forged);
    return pictures_.Count() > 0 && mrl_stream_get_counters(rx).packets >= carried;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  carried += Carry(rx, &forged);
  ASSERT_GT(forged, 0u);
  ASSERT_TRUE(WaitFor([&] { return mrl_stream_get_counters(rx).packets >= carried; }));
  const mrl_stream_counters_t c = mrl_stream_get_counters(rx);
  EXPECT_EQ(c.packets, static_cast<uint64_t>(carried)) << forged << " forged packets put beside them";
  EXPECT_GT(pictures_.Count(), 0u) << "the forgeries left the real pictures decodable";
}

}  // namespace
