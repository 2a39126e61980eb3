// Audio receive stream over its real chain (48 kHz Opus in TQA2 RTP).
//
// BM_StreamCpuAgainstLibopus: one stream plays 10 s of a talker's packets on
// the dispatch layer's test clock: every 10 ms the clock moves on (the
// stream's queue runs the play tick), the packets due arrive and the
// benchmark thread pulls 10 ms as the device would. The process CPU time of
// that run is set against libopus alone decoding the same packets
// (opus_decode_float, 20 ms at 48 kHz mono) in the same repetition, in
// turns whose order alternates. Target: the stream at most 3 times libopus.
// Counters: the median stream and libopus CPU per 10 s (ms) and the median,
// minimum and maximum of the per-repetition ratios.
//
// BM_PullWithOneOnDemandStep: a device pull of 10 ms on an empty sample
// buffer while a frame waits in the buffer: the pull runs one playout step
// on the stream's queue (decode, voice quality, mixer, volumes, resampler)
// before it reads. Target: p99 under 2 ms. Counters p50 and p99 in us.
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "media/streams/tests/cir_stream_audio_rx_harness.h"
#include "runtime/osm_time.h"

namespace {

using rxtest::kFrameTs;
using rxtest::kMs;

double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The tone's packets, with the tone.
struct Talk : rxtest::Tone {
  std::vector<std::vector<uint8_t>> packets;
};

Talk MakeTalk(int frames, int64_t start, cir_frame_zone_t* zone) {
  Talk t;
  static_cast<rxtest::Tone&>(t) = rxtest::ToneTalk(frames, start + 3 * kMs, 32000);
  for (size_t i = 0; i < t.src.size(); ++i) t.packets.push_back(rxtest::Packet(t.src[i], t.opus[i], zone));
  return t;
}

// One pull frame of 10 ms, 48 kHz mono FLOAT, reused.
struct PullFrame {
  explicit PullFrame(cir_frame_zone_t* zone) {
    f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 480 * sizeof(float), "pull");
    f->desc.format |= CIR_FRAME_FMT_AUDIO;
    f->desc.u.audio.format = {rxtest::kRate, 480, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
  }
  ~PullFrame() { cir_frame_release(f, nullptr, "pull"); }
  cir_frame_t* f;
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The stream's 10 s: CPU ms of the process.
double StreamRun(const Talk& talk, int64_t start, rxtest::Rx& rx) {
  PullFrame pull(cir_stream_get_frame_zone(rx.s_));
  const int steps = static_cast<int>(talk.src.size()) * 2;
  size_t next = 0;
  const double t0 = CpuMs();
  for (int k = 1; k <= steps; ++k) {
    const int64_t at = start + k * 10 * kMs;
    kdispatch_testclock_advance(static_cast<uint64_t>(at - static_cast<int64_t>(kdispatch_now_ns())));
    for (; next < talk.src.size() && talk.src[next].send_ns + 50 * kMs <= at; ++next)
      rx.Put(talk.packets[next], talk.src[next].send_ns + 50 * kMs);
    rx.Sync();
    cir_unit_pull_frame(&rx.s_->unit, pull.f);
  }
  return CpuMs() - t0;
}

double OpusRun(const Talk& talk) {
  int err = 0;
  OpusDecoder* dec = opus_decoder_create(rxtest::kRate, 1, &err);
  std::vector<float> pcm(kFrameTs);
  const double t0 = CpuMs();
  for (const auto& p : talk.opus)
    benchmark::DoNotOptimize(
        opus_decode_float(dec, p.data(), static_cast<opus_int32>(p.size()), pcm.data(), static_cast<int>(kFrameTs), 0));
  const double ms = CpuMs() - t0;
  opus_decoder_destroy(dec);
  return ms;
}

void BM_StreamCpuAgainstLibopus(benchmark::State& state) {
  rxtest::Engine();
  if (kdispatch_testclock_enable() != 0) {
    state.SkipWithError("test clock");
    return;
  }
  std::vector<double> stream_ms, opus_ms, ratios;
  bool stream_first = true;
  for (auto _ : state) {
    rxtest::Rx rx;
    if (!rx.s_ || !rx.Open()) {
      state.SkipWithError("open");
      break;
    }
    const auto start = static_cast<int64_t>(kdispatch_now_ns());
    rx.Start();
    const Talk talk = MakeTalk(500, start, cir_stream_get_frame_zone(rx.s_));
    double s = 0, o = 0;
    if (stream_first) {
      s = StreamRun(talk, start, rx);
      o = OpusRun(talk);
    } else {
      o = OpusRun(talk);
      s = StreamRun(talk, start, rx);
    }
    stream_first = !stream_first;
    stream_ms.push_back(s);
    opus_ms.push_back(o);
    ratios.push_back(s / o);
  }
  kdispatch_testclock_disable();
  state.counters["stream_cpu_ms"] = Median(stream_ms);
  state.counters["libopus_cpu_ms"] = Median(opus_ms);
  state.counters["ratio_median"] = Median(ratios);
  state.counters["ratio_min"] = ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end());
  state.counters["ratio_max"] = ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end());
}
BENCHMARK(BM_StreamCpuAgainstLibopus)->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_PullWithOneOnDemandStep(benchmark::State& state) {
  rxtest::Rx rx;
  if (!rx.s_ || !rx.Open() || !rx.Start()) {
    state.SkipWithError("start");
    return;
  }
  cir_stream_audio_rx_t* r = rx.rec();
  rx.StopPlayTimer();  // the benchmark plays
  const int kFrames = 20000;
  const Talk talk = MakeTalk(kFrames, 0, cir_stream_get_frame_zone(rx.s_));
  int next = rxtest::PrimeRun(rx, talk.packets);
  PullFrame pull(cir_stream_get_frame_zone(rx.s_));
  std::vector<double> us;
  for (auto _ : state) {
    if (next >= kFrames) {
      state.SkipWithError("out of frames");
      break;
    }
    rx.Put(talk.packets[static_cast<size_t>(next++)], static_cast<int64_t>(osm_time_get_mono_ns()));
    rx.Drain();
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t res = cir_unit_pull_frame(&rx.s_->unit, pull.f);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(res);
    const double d = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(d);
    us.push_back(d * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  int64_t steps = 0;
  rx.On([&] { steps = r->st.ondemand; });
  state.counters["on_demand_steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_PullWithOneOnDemandStep)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
