// The pieces the loopback-call benchmarks share: the call's video sequence,
// one client's work through the bare libvpx and libopus coders, the clients'
// rusage.json files, and a plain call run through the call's driver.
#pragma once

#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <time.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace loopback_bench {

constexpr unsigned kW = 640, kH = 480;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;
constexpr unsigned kVideoKbps = 400, kFps = 30;
constexpr int kCpuUsed = 4;
constexpr int kOpusRate = 48000, kOpusFrame = 960, kOpusBps = 32000, kOpusFramesPerSecond = 50;

struct Sequence {
  std::vector<uint8_t> frames;  // I420 pictures, kFrameBytes each
  bool from_ffmpeg = false;
  size_t count() const { return frames.size() / kFrameBytes; }
};

// A moving pattern for machines without ffmpeg: drifting diagonal bands and
// a moving square on changing chroma, so that inter frames carry real work.
inline void Generate(unsigned count, Sequence* s) {
  s->frames.assign(static_cast<size_t>(count) * kFrameBytes, 0);
  for (unsigned f = 0; f < count; ++f) {
    uint8_t* y = s->frames.data() + static_cast<size_t>(f) * kFrameBytes;
    uint8_t* u = y + kW * kH;
    uint8_t* v = u + kW * kH / 4;
    const unsigned bx = (f * 7) % (kW - 96), by = (f * 5) % (kH - 96);
    for (unsigned r = 0; r < kH; ++r) {
      for (unsigned c = 0; c < kW; ++c) {
        const bool box = c >= bx && c < bx + 96 && r >= by && r < by + 96;
        y[r * kW + c] = box ? 235 : static_cast<uint8_t>(16 + ((c + r + 4 * f) * 3) % 200);
      }
    }
    for (unsigned i = 0; i < kW * kH / 4; ++i) {
      u[i] = static_cast<uint8_t>(96 + (i / 160 + f) % 64);
      v[i] = static_cast<uint8_t>(160 - (i / 320 + 2 * f) % 64);
    }
  }
}

// `count` frames of ffmpeg's testsrc2 at 640 x 480, 30 fps, as the call's
// driver makes its camera file, written to `path` (kept) or, with an empty
// path, to a temporary file (removed); the generated pattern where ffmpeg
// is missing.
inline Sequence LoadTestsrc2(unsigned count, const std::string& path = std::string()) {
  Sequence s;
  std::string file = path;
  if (file.empty()) {
    char tmp[] = "/tmp/loopback_call_bench_XXXXXX";
    const int fd = mkstemp(tmp);
    if (fd >= 0) {
      close(fd);
      file = tmp;
    }
  }
  if (!file.empty()) {
    const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " +
                            std::to_string(count) + " -pix_fmt yuv420p -f rawvideo '" + file + "' 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.size() == static_cast<size_t>(count) * kFrameBytes) {
        s.frames = std::move(bytes);
        s.from_ffmpeg = true;
      }
    }
    if (path.empty()) unlink(file.c_str());
  }
  if (!s.from_ffmpeg) Generate(count, &s);
  return s;
}

inline double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
inline double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
inline double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// One client's VP8 work: its encoder, and a decoder of the stream it gets.
// The encoder has the call's encoder node's settings: real time, speed 4,
// one thread, VBR with its quantizer range, buffer and undershoot, no
// automatic key frames, one token partition.
class Vp8Pair {
 public:
  bool Open(unsigned kbps = kVideoKbps, unsigned fps = kFps) {
    fps_ = fps ? fps : kFps;
    vpx_codec_enc_cfg_t cfg{};
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.g_threads = 1;
    cfg.g_timebase = {1, 1000};
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_VBR;
    cfg.rc_target_bitrate = kbps;
    cfg.rc_dropframe_thresh = 0;
    cfg.rc_min_quantizer = 10;
    cfg.rc_max_quantizer = 63;
    cfg.rc_undershoot_pct = 95;
    cfg.rc_buf_sz = 2000;
    cfg.rc_buf_initial_sz = 800;
    cfg.rc_buf_optimal_sz = 1000;
    cfg.kf_mode = VPX_KF_DISABLED;
    if (vpx_codec_enc_init(&enc_, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
    enc_open_ = true;
    vpx_codec_control(&enc_, VP8E_SET_CPUUSED, kCpuUsed);
    vpx_codec_control(&enc_, VP8E_SET_TOKEN_PARTITIONS, 0);
    vpx_codec_dec_cfg_t dcfg{};
    dcfg.threads = 1;
    if (vpx_codec_dec_init(&dec_, vpx_codec_vp8_dx(), &dcfg, 0) != VPX_CODEC_OK) return false;
    dec_open_ = true;
    return true;
  }
  ~Vp8Pair() {
    if (enc_open_) vpx_codec_destroy(&enc_);
    if (dec_open_) vpx_codec_destroy(&dec_);
  }

  // Encodes the next picture and decodes what came out; false on a codec error.
  bool Step(const uint8_t* picture) {
    vpx_image_t img;
    vpx_img_wrap(&img, VPX_IMG_FMT_I420, kW, kH, 1, const_cast<uint8_t*>(picture));
    const vpx_codec_pts_t pts = static_cast<vpx_codec_pts_t>(frame_) * 1000 / fps_;
    ++frame_;
    if (vpx_codec_encode(&enc_, &img, pts, 1000 / fps_, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return false;
    vpx_codec_iter_t it = nullptr;
    while (const vpx_codec_cx_pkt_t* p = vpx_codec_get_cx_data(&enc_, &it)) {
      if (p->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      bytes_ += p->data.frame.sz;
      if (vpx_codec_decode(&dec_, static_cast<const uint8_t*>(p->data.frame.buf), static_cast<unsigned>(p->data.frame.sz),
                           nullptr, 0) != VPX_CODEC_OK)
        return false;
      vpx_codec_iter_t dit = nullptr;
      while (const vpx_image_t* out = vpx_codec_get_frame(&dec_, &dit)) benchmark::DoNotOptimize(out->planes[0][0]);
    }
    return true;
  }
  uint64_t frames() const { return frame_; }
  uint64_t bytes() const { return bytes_; }
  unsigned fps() const { return fps_; }
  // The coded stream's rate so far, at the frame rate it was opened with.
  double kbps() const {
    return frame_ ? static_cast<double>(bytes_) * 8.0 / 1000.0 / (static_cast<double>(frame_) / fps_) : NAN;
  }

 private:
  vpx_codec_ctx_t enc_{};
  vpx_codec_ctx_t dec_{};
  bool enc_open_ = false, dec_open_ = false;
  unsigned fps_ = kFps;
  uint64_t frame_ = 0;
  uint64_t bytes_ = 0;
};

// One client's Opus work: its encoder, and a decoder of the stream it gets.
class OpusPair {
 public:
  bool Open() {
    int err = 0;
    enc_ = opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (!enc_ || err != OPUS_OK) return false;
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(kOpusBps));
    dec_ = opus_decoder_create(kOpusRate, 1, &err);
    if (!dec_ || err != OPUS_OK) return false;
    // A 1 kHz tone at -20 dBFS: a whole number of periods in each 20 ms frame.
    for (int i = 0; i < kOpusFrame; ++i)
      tone_[i] = static_cast<opus_int16>(std::lround(3277.0 * std::sin(2.0 * M_PI * 1000.0 * i / kOpusRate)));
    return true;
  }
  ~OpusPair() {
    if (enc_) opus_encoder_destroy(enc_);
    if (dec_) opus_decoder_destroy(dec_);
  }
  bool Step() {
    unsigned char packet[1500];
    const opus_int32 n = opus_encode(enc_, tone_, kOpusFrame, packet, sizeof(packet));
    if (n < 0) return false;
    opus_int16 out[kOpusFrame];
    if (opus_decode(dec_, packet, n, out, kOpusFrame, 0) != kOpusFrame) return false;
    benchmark::DoNotOptimize(out[0]);
    return true;
  }

 private:
  OpusEncoder* enc_ = nullptr;
  OpusDecoder* dec_ = nullptr;
  opus_int16 tone_[kOpusFrame];
};

// The number after "key": in a flat JSON text (its first occurrence).
inline double JsonNumber(const std::string& text, const char* key) {
  const std::string k = std::string("\"") + key + "\"";
  size_t at = text.find(k);
  if (at == std::string::npos) return NAN;
  at = text.find(':', at + k.size());
  if (at == std::string::npos) return NAN;
  char* end = nullptr;
  const double v = strtod(text.c_str() + at + 1, &end);
  return end == text.c_str() + at + 1 ? NAN : v;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct ClientCpu {
  std::string name;        // the client's folder in the run's folder (initiator, responder)
  double cpu_s_per_s;      // the whole process over the call
  double harness_s_per_s;  // the test program's share of it
  double switches_per_s;   // voluntary context switches of the whole process
  double harness_switches_per_s;  // those of the devices' and the app's threads
  double sdk_s_per_s() const { return cpu_s_per_s - harness_s_per_s; }
  double sdk_switches_per_s() const { return switches_per_s - harness_switches_per_s; }
};

// Every rusage.json under the run's folder that names a positive media time.
inline std::vector<ClientCpu> ReadClients(const std::string& out, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<ClientCpu> clients;
  std::error_code ec;
  fs::recursive_directory_iterator it(out, fs::directory_options::skip_permission_denied, ec);
  if (ec) {
    *error = "cannot read " + out;
    return clients;
  }
  for (const fs::directory_entry& e : it) {
    if (it.depth() > 4) it.disable_recursion_pending();
    if (e.path().filename() != "rusage.json" || !e.is_regular_file(ec)) continue;
    const std::string text = ReadText(e.path().string());
    const double user = JsonNumber(text, "utime_s"), sys = JsonNumber(text, "stime_s");
    const double harness = JsonNumber(text, "harness_cpu_s"), vcsw = JsonNumber(text, "vcsw");
    const double harness_vcsw = JsonNumber(text, "harness_vcsw");
    const double media = JsonNumber(text, "media_seconds");
    if (!(user >= 0) || !(sys >= 0) || !(harness >= 0) || !(vcsw >= 0) || !(harness_vcsw >= 0) || !(media > 0)) {
      *error = "unreadable " + e.path().string();
      continue;
    }
    // Each client writes into <role>/home: named by the role's folder, as the
    // folder holding the file has the same name for both.
    const fs::path rel = fs::relative(e.path().parent_path(), out, ec);
    const std::string name = !ec && !rel.empty() ? rel.begin()->string() : e.path().parent_path().filename().string();
    clients.push_back({name, (user + sys) / media, harness / media, vcsw / media, harness_vcsw / media});
  }
  std::sort(clients.begin(), clients.end(), [](const ClientCpu& a, const ClientCpu& b) { return a.name < b.name; });
  if (clients.empty() && error->empty()) *error = "no rusage.json under " + out;
  return clients;
}

// The bare codecs' CPU over their seconds of media so far.
struct Bare {
  double vp8_cpu = 0, opus_cpu = 0;
  int seconds = 0;
  double per_s() const { return seconds ? (vp8_cpu + opus_cpu) / seconds : NAN; }
};

// One second of one client's media through the bare codecs (the pair's frame
// rate of pictures, 50 Opus frames); false with *error set on a codec failure.
inline bool BareSecond(const Sequence& video, Vp8Pair* vp8, OpusPair* opus, Bare* bare, const char** error) {
  const double t0 = ThreadCpuSeconds();
  for (unsigned i = 0; i < vp8->fps(); ++i) {
    const size_t f = static_cast<size_t>(vp8->frames() % video.count());
    if (!vp8->Step(video.frames.data() + f * kFrameBytes)) {
      *error = "VP8 coding failed";
      return false;
    }
  }
  const double t1 = ThreadCpuSeconds();
  for (int i = 0; i < kOpusFramesPerSecond; ++i) {
    if (!opus->Step()) {
      *error = "Opus coding failed";
      return false;
    }
  }
  const double t2 = ThreadCpuSeconds();
  bare->vp8_cpu += t1 - t0;
  bare->opus_cpu += t2 - t1;
  ++bare->seconds;
  return true;
}

// Runs a plain loopback call of `seconds` of media into a new folder
// `prefix`_XXXXXX (a path) through the call's driver and programs of this
// build, the clients logging as the SDK ships (--shipped-logs: no media
// logs, no engine log file); the run's folder, or empty with *error set.
inline std::string RunPlainCall(int seconds, const std::string& prefix, std::string* error) {
#if defined(LOOPBACK_CALL_PYTHON) && defined(LOOPBACK_CALL_DRIVER) && defined(LOOPBACK_CALL_BIN_DIR)
  const std::string pattern = prefix + "_XXXXXX";
  std::vector<char> dir(pattern.begin(), pattern.end());
  dir.push_back('\0');
  if (!mkdtemp(dir.data())) {
    *error = "cannot make the folder " + pattern;
    return std::string();
  }
  const std::string folder = dir.data();
  const std::string out = folder + "/run";
  const std::string cmd = std::string("'") + LOOPBACK_CALL_PYTHON + "' -B '" + LOOPBACK_CALL_DRIVER +
                          "' --run plain --media-seconds " + std::to_string(seconds) + " --out '" + out +
                          "' --bin-dir '" + LOOPBACK_CALL_BIN_DIR + "' --shipped-logs > '" + folder + "/driver.log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *error = "the plain call failed (" + folder + "/driver.log)";
    return std::string();
  }
  return out;
#else
  (void)seconds;
  (void)prefix;
  *error = "this build has no loopback call programs";
  return std::string();
#endif
}

}  // namespace loopback_bench
