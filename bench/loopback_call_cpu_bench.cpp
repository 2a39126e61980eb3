// CPU time per second of call for one client of the loopback call (640 x 480
// at 30 fps, VP8 video and Opus audio both ways) against the bare libvpx and
// libopus encoders and decoders doing the same work in this program.
//
// The bare side: one second of call is, for one client, 30 frames encoded
// and 30 decoded, and 50 Opus frames of 20 ms encoded and 50 decoded. The
// video is ffmpeg's testsrc2 at 640 x 480, 30 fps (150 frames made into a
// temporary file at start); where ffmpeg is missing, a generated moving
// pattern stands in, and the label says which. VP8 codes at the call's
// target for that size: 400 kbps (vid-lobr-tx-kbps, the network default with
// the high video mode off), real time, speed 4, one thread, the encoder
// node's rate-control settings. Opus codes a 1 kHz tone at -20 dBFS, 48 kHz
// mono, 20 ms frames, at the call's 32 kbps (aud-br-tx-kbps). Its cost is
// the CPU time of the thread that codes (CLOCK_THREAD_CPUTIME_ID) over the
// iterations, one iteration per second of media: counters vp8_cpu_s_per_s,
// opus_cpu_s_per_s and bare_cpu_s_per_s.
//
// The call's side: each client of the loopback call writes rusage.json into
// its --home folder when it exits, over the call (connected to disconnected):
// {"utime_s", "stime_s", "harness_cpu_s", "vcsw", "ivcsw", "media_seconds",
// ...}. With LOOPBACK_CALL_OUT naming the output folder of a plain run,
// every rusage.json under it is read and reported per role (initiator,
// responder):
// - <role>_cpu_s_per_s: the process's user plus system time over the call's
//   seconds;
// - <role>_harness_cpu_s_per_s: the test program's share of it, the work
//   that stands in for the devices and keeps the run's records (the virtual
//   audio clock thread, reading and stamping the camera's frames, writing the
//   received video to disk), none of which the bare codecs do;
// - <role>_ratio: the rest, the SDK's share, against bare_cpu_s_per_s;
// - <role>_switches_per_s: its voluntary context switches per second.
// client_cpu_s_per_s is the costlier client's whole figure, sdk_cpu_s_per_s
// and ratio its SDK share. Targets: under one core (client_cpu_s_per_s < 1)
// and at most 1.5 times the bare codecs (ratio <= 1.5). With neither
// LOOPBACK_CALL_RUN (below) nor LOOPBACK_CALL_OUT only the bare figures are
// reported, and the label says so.
//
// The machine's price of a thread going to sleep and being woken, measured
// here too: two threads hand a token to each other through a condition
// variable, one of them sleeping 1 ms between rounds, so that each hand-over
// finds the other thread asleep, as the call's queue threads mostly are when
// a packet, a frame or a timer wakes them. switch_cpu_us is the process CPU
// per voluntary context switch of that exchange; switch_floor_cpu_s_per_s is
// the costlier client's switches per second at that price, and
// ratio_beside_switches its SDK share less that floor against the bare
// codecs: how much of the distance is the machine's price of waking threads.
//
// Producing the run: with LOOPBACK_CALL_RUN set (to the seconds of media;
// any other value means 20), this program runs the bare codecs, then a plain
// call through the call's driver and the programs of this build (into a new
// folder under /tmp, named in the label), then the bare codecs again as long,
// and compares the call with the mean of the two bare figures
// (bare_before_cpu_s_per_s and bare_after_cpu_s_per_s show how far the
// machine drifted meanwhile). While the call runs, a second pair of codecs
// does the same work, second after second, on a thread of its own:
// bare_during_cpu_s_per_s is the bare figure of the call's own moment, and
// ratio_same_moment the SDK share against it (one core busy beside the call;
// the development machine has fifteen):
//
//   LOOPBACK_CALL_RUN=20 ./build-rel/bench/loopback_call_cpu_bench
//
// With LOOPBACK_CALL_OUT instead, it reads a plain run made before (the
// driver's --out folder); the bare figure is then of a later moment.
//
// Build both in release mode without the sanitizers (bench/README.md).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kW = 640, kH = 480, kFps = 30, kFrames = 150;
constexpr size_t kFrameBytes = kW * kH * 3 / 2;
constexpr unsigned kVideoKbps = 400;
constexpr int kCpuUsed = 4;
constexpr int kOpusRate = 48000, kOpusFrame = 960, kOpusBps = 32000, kOpusFramesPerSecond = 50;

struct Sequence {
  std::vector<uint8_t> frames;  // kFrames I420 pictures
  bool from_ffmpeg = false;
};

// A moving pattern for machines without ffmpeg: drifting diagonal bands and
// a moving square on changing chroma, so that inter frames carry real work.
void Generate(Sequence* s) {
  s->frames.assign(static_cast<size_t>(kFrames) * kFrameBytes, 0);
  for (unsigned f = 0; f < kFrames; ++f) {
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

const Sequence& Video() {
  static const Sequence seq = [] {
    Sequence s;
    char path[] = "/tmp/loopback_call_cpu_bench_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      close(fd);
      const std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=640x480:rate=30 -frames:v " +
                              std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path + " 2>/dev/null";
      if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() == static_cast<size_t>(kFrames) * kFrameBytes) {
          s.frames = std::move(bytes);
          s.from_ffmpeg = true;
        }
      }
      unlink(path);
    }
    if (!s.from_ffmpeg) Generate(&s);
    return s;
  }();
  return seq;
}

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
double ProcessCpuSeconds() { return CpuSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThreadCpuSeconds() { return CpuSeconds(CLOCK_THREAD_CPUTIME_ID); }

// One client's VP8 work: its encoder, and a decoder of the stream it gets.
class Vp8Pair {
 public:
  bool Open() {
    vpx_codec_enc_cfg_t cfg{};
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) return false;
    cfg.g_w = kW;
    cfg.g_h = kH;
    cfg.g_threads = 1;
    cfg.g_timebase = {1, 1000};
    cfg.g_pass = VPX_RC_ONE_PASS;
    cfg.g_lag_in_frames = 0;
    cfg.rc_end_usage = VPX_VBR;
    cfg.rc_target_bitrate = kVideoKbps;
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
    const vpx_codec_pts_t pts = static_cast<vpx_codec_pts_t>(frame_) * 1000 / kFps;
    ++frame_;
    if (vpx_codec_encode(&enc_, &img, pts, 1000 / kFps, 0, VPX_DL_REALTIME) != VPX_CODEC_OK) return false;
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

 private:
  vpx_codec_ctx_t enc_{};
  vpx_codec_ctx_t dec_{};
  bool enc_open_ = false, dec_open_ = false;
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

double JsonNumber(const std::string& text, const char* key) {
  const std::string k = std::string("\"") + key + "\"";
  size_t at = text.find(k);
  if (at == std::string::npos) return NAN;
  at = text.find(':', at + k.size());
  if (at == std::string::npos) return NAN;
  char* end = nullptr;
  const double v = strtod(text.c_str() + at + 1, &end);
  return end == text.c_str() + at + 1 ? NAN : v;
}

struct ClientCpu {
  std::string name;  // the client's folder in the run's folder (initiator, responder)
  double cpu_s_per_s;      // the whole process over the call
  double harness_s_per_s;  // the test program's share of it
  double switches_per_s;   // voluntary context switches
  double sdk_s_per_s() const { return cpu_s_per_s - harness_s_per_s; }
};

// Every rusage.json under the run's folder that names a positive media time.
std::vector<ClientCpu> ReadClients(const std::string& out, std::string* error) {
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
    std::ifstream in(e.path());
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const double user = JsonNumber(text, "utime_s"), sys = JsonNumber(text, "stime_s");
    const double harness = JsonNumber(text, "harness_cpu_s"), vcsw = JsonNumber(text, "vcsw");
    const double media = JsonNumber(text, "media_seconds");
    if (!(user >= 0) || !(sys >= 0) || !(harness >= 0) || !(vcsw >= 0) || !(media > 0)) {
      *error = "unreadable " + e.path().string();
      continue;
    }
    // Each client writes into <role>/home: named by the role's folder, as the
    // folder holding the file has the same name for both.
    const fs::path rel = fs::relative(e.path().parent_path(), out, ec);
    const std::string name = !ec && !rel.empty() ? rel.begin()->string() : e.path().parent_path().filename().string();
    clients.push_back({name, (user + sys) / media, harness / media, vcsw / media});
  }
  std::sort(clients.begin(), clients.end(), [](const ClientCpu& a, const ClientCpu& b) { return a.name < b.name; });
  if (clients.empty() && error->empty()) *error = "no rusage.json under " + out;
  return clients;
}

// Process CPU per voluntary context switch when two threads hand a token to
// each other with a 1 ms sleep between rounds (see the top of the file).
double SwitchCpuMicroseconds() {
  constexpr int kRounds = 300;
  std::mutex mu;
  std::condition_variable cv;
  int turn = 0;  // guarded by mu: 1 for the other thread to answer, 0 for this one
  rusage r0{}, r1{};
  getrusage(RUSAGE_SELF, &r0);
  const double t0 = ProcessCpuSeconds();
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return turn == 1; });
      turn = 0;
      cv.notify_one();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const timespec gap{0, 1000000};
    nanosleep(&gap, nullptr);
    std::unique_lock<std::mutex> lock(mu);
    turn = 1;
    cv.notify_one();
    cv.wait(lock, [&] { return turn == 0; });
  }
  other.join();
  const double cpu = ProcessCpuSeconds() - t0;
  getrusage(RUSAGE_SELF, &r1);
  const long switches = r1.ru_nvcsw - r0.ru_nvcsw;
  return switches > 0 ? cpu / static_cast<double>(switches) * 1e6 : NAN;
}

// The bare codecs' CPU over their seconds of media so far.
struct Bare {
  double vp8_cpu = 0, opus_cpu = 0;
  int seconds = 0;
  double per_s() const { return seconds ? (vp8_cpu + opus_cpu) / seconds : NAN; }
};

// One second of one client's media through the bare codecs; false with
// *error set on a codec failure.
bool BareSecond(const Sequence& video, Vp8Pair* vp8, OpusPair* opus, Bare* bare, const char** error) {
  const double t0 = ThreadCpuSeconds();
  for (unsigned i = 0; i < kFps; ++i) {
    const size_t f = static_cast<size_t>(vp8->frames() % kFrames);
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

// Runs a plain loopback call of `seconds` of media into a new folder under
// /tmp through the call's driver and programs of this build; the folder, or
// empty with *error set.
std::string RunPlainCall(int seconds, std::string* error) {
#if defined(LOOPBACK_CALL_PYTHON) && defined(LOOPBACK_CALL_DRIVER) && defined(LOOPBACK_CALL_BIN_DIR)
  char dir[] = "/tmp/loopback_call_cpu_XXXXXX";
  if (!mkdtemp(dir)) {
    *error = "cannot make a folder under /tmp";
    return std::string();
  }
  const std::string out = std::string(dir) + "/run";
  const std::string cmd = std::string("'") + LOOPBACK_CALL_PYTHON + "' -B '" + LOOPBACK_CALL_DRIVER +
                          "' --run plain --media-seconds " + std::to_string(seconds) + " --out '" + out +
                          "' --bin-dir '" + LOOPBACK_CALL_BIN_DIR + "' > '" + dir + "/driver.log' 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    *error = std::string("the plain call failed (") + dir + "/driver.log)";
    return std::string();
  }
  return out;
#else
  (void)seconds;
  *error = "this build has no loopback call programs";
  return std::string();
#endif
}

// The bare codecs, then (with LOOPBACK_CALL_RUN set) a plain call and the
// bare codecs again, or (with LOOPBACK_CALL_OUT) the clients of a call run
// before. One iteration is one second of one client's media.
void BM_LoopbackCallCpu(benchmark::State& state) {
  const Sequence& video = Video();
  Vp8Pair vp8;
  OpusPair opus;
  if (!vp8.Open() || !opus.Open()) {
    state.SkipWithError("cannot open the codecs");
    return;
  }
  Bare before;
  const char* codec_error = nullptr;
  for (auto _ : state) {
    if (!BareSecond(video, &vp8, &opus, &before, &codec_error)) {
      state.SkipWithError(codec_error);
      return;
    }
  }
  std::string run_out;
  const char* run = std::getenv("LOOPBACK_CALL_RUN");
  const char* given = std::getenv("LOOPBACK_CALL_OUT");
  std::string error;
  Bare after, during;
  if (run && *run) {
    const long media_seconds = std::strtol(run, nullptr, 10);
    // Meanwhile a second pair of codecs does the same work on a thread of
    // its own, second after second: the bare figure of the call's moment.
    Vp8Pair vp8_during;
    OpusPair opus_during;
    std::atomic<bool> call_over{false};
    const char* during_error = nullptr;
    std::thread beside;
    if (vp8_during.Open() && opus_during.Open()) {
      beside = std::thread([&] {
        while (!call_over.load() && BareSecond(video, &vp8_during, &opus_during, &during, &during_error)) {
        }
      });
    }
    run_out = RunPlainCall(media_seconds > 0 && media_seconds <= 600 ? static_cast<int>(media_seconds) : 20, &error);
    call_over.store(true);
    if (beside.joinable()) beside.join();
    if (during_error) during = Bare{};
    if (!run_out.empty()) {
      for (int i = 0; i < before.seconds; ++i) {
        if (!BareSecond(video, &vp8, &opus, &after, &codec_error)) {
          state.SkipWithError(codec_error);
          return;
        }
      }
    }
  } else if (given && *given) {
    run_out = given;
  }
  // Around a call run here, the mean of the two, so that a machine whose
  // speed drifts weighs alike on both sides.
  const double bare = after.seconds ? (before.per_s() + after.per_s()) / 2 : before.per_s();
  const double seconds = static_cast<double>(before.seconds + after.seconds);
  state.counters["vp8_cpu_s_per_s"] = (before.vp8_cpu + after.vp8_cpu) / seconds;
  state.counters["opus_cpu_s_per_s"] = (before.opus_cpu + after.opus_cpu) / seconds;
  state.counters["bare_cpu_s_per_s"] = bare;
  if (after.seconds) {
    state.counters["bare_before_cpu_s_per_s"] = before.per_s();
    state.counters["bare_after_cpu_s_per_s"] = after.per_s();
  }
  if (during.seconds) state.counters["bare_during_cpu_s_per_s"] = during.per_s();
  state.counters["vp8_kbps"] = static_cast<double>(vp8.bytes()) * 8.0 / 1000.0 / (static_cast<double>(vp8.frames()) / kFps);

  std::string label = video.from_ffmpeg ? "testsrc2 (ffmpeg)" : "generated pattern (no ffmpeg)";
  if (run_out.empty()) {
    state.SetLabel(label + "; bare codecs only: " +
                   (error.empty() ? std::string("neither LOOPBACK_CALL_RUN nor LOOPBACK_CALL_OUT set") : error));
    return;
  }
  const std::vector<ClientCpu> clients = ReadClients(run_out, &error);
  const ClientCpu* worst = nullptr;  // the costlier SDK share
  double whole = 0;                  // the costlier whole client
  for (const ClientCpu& c : clients) {
    state.counters[c.name + "_cpu_s_per_s"] = c.cpu_s_per_s;
    state.counters[c.name + "_harness_cpu_s_per_s"] = c.harness_s_per_s;
    state.counters[c.name + "_ratio"] = c.sdk_s_per_s() / bare;
    state.counters[c.name + "_switches_per_s"] = c.switches_per_s;
    if (!worst || c.sdk_s_per_s() > worst->sdk_s_per_s()) worst = &c;
    whole = std::max(whole, c.cpu_s_per_s);
  }
  if (!worst) {
    state.SetLabel(label + "; bare codecs only: " + error);
    return;
  }
  const double switch_us = SwitchCpuMicroseconds();
  const double floor = worst->switches_per_s * switch_us * 1e-6;
  state.counters["switch_cpu_us"] = switch_us;
  state.counters["switch_floor_cpu_s_per_s"] = floor;
  state.counters["ratio_beside_switches"] = (worst->sdk_s_per_s() - floor) / bare;
  state.counters["client_cpu_s_per_s"] = whole;
  state.counters["sdk_cpu_s_per_s"] = worst->sdk_s_per_s();
  state.counters["ratio"] = worst->sdk_s_per_s() / bare;
  if (during.seconds) state.counters["ratio_same_moment"] = worst->sdk_s_per_s() / during.per_s();
  const bool met = whole < 1.0 && worst->sdk_s_per_s() / bare <= 1.5;
  state.SetLabel(label + "; client from " + run_out + (error.empty() ? "" : " (" + error + ")") +
                 (met ? "; targets met" : "; targets missed"));
}
BENCHMARK(BM_LoopbackCallCpu)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
