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
// - <role>_switches_per_s: its voluntary context switches per second, and
//   <role>_sdk_switches_per_s those without the threads that pace as the
//   devices and the application would (audio clock, camera, app loop).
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
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/loopback_call_bench.h"

namespace {

using namespace loopback_bench;

constexpr unsigned kFrames = 150;

const Sequence& Video() {
  static const Sequence seq = LoadTestsrc2(kFrames);
  return seq;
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
    run_out = RunPlainCall(media_seconds > 0 && media_seconds <= 600 ? static_cast<int>(media_seconds) : 20,
                           "/tmp/loopback_call_cpu", &error);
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
  state.counters["vp8_kbps"] = vp8.kbps();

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
    state.counters[c.name + "_sdk_switches_per_s"] = c.sdk_switches_per_s();
    if (!worst || c.sdk_s_per_s() > worst->sdk_s_per_s()) worst = &c;
    whole = std::max(whole, c.cpu_s_per_s);
  }
  if (!worst) {
    state.SetLabel(label + "; bare codecs only: " + error);
    return;
  }
  const double switch_us = SwitchCpuMicroseconds();
  const double floor = worst->sdk_switches_per_s() * switch_us * 1e-6;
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
