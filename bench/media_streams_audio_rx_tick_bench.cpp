// Audio receive stream: one play-timer tick that finds a packet to play,
// with a pass-through decoder (a double registered under the decoder flow's
// name before the engine's own, so the stream's factory finds it first)
// that turns every frame into 20 ms of silence without decoding: the figure
// is the stream's own work (the received-frame list, the latency histogram
// and target, the discard rules, the play step) plus the chain after the
// decoder. The tick is timed on the stream's queue, where it runs. Target:
// p99 under 1 ms. Counters p50 and p99 in us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "media/core/cir_mod_factory.h"
#include "media/streams/tests/cir_stream_audio_rx_harness.h"
#include "runtime/osm_time.h"

namespace {

using rxtest::kFrameTs;

int32_t PassThrough(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_frame_t* out = cir_frame_create(m->zone, CIR_MEDIA_TYPE_AUDIO, kFrameTs * sizeof(float), "frame");
  if (!out) return CIR_ERROR_INVALID_STATUS;
  cir_frame_copy_desc(out, frame);
  memset(cir_frame_get_payload(out), 0, kFrameTs * sizeof(float));
  cir_frame_set_payload_len(out, kFrameTs * sizeof(float));
  cir_frame_desc_t* d = cir_frame_get_desc(out);
  d->u.audio.format = {rxtest::kRate, kFrameTs, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
  d->format |= CIR_FRAME_FMT_AUDIO;
  cir_unit_send_frame(&m->unit, out);
  cir_frame_release(out, nullptr, "frame");
  return CIR_OK;
}
bool Yes(cir_module_t*) { return true; }
bool YesArg(cir_module_t*, void*) { return true; }

void RegisterPassThroughDecoder() {
  static const cir_module_def_t kDef = {
      "audio_decoder", "bmod", 50, CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO, 0, 2,
      {nullptr, YesArg, Yes, Yes, Yes, nullptr, nullptr, nullptr, nullptr, nullptr, PassThrough},
      nullptr, 0,
  };
  osm_init();
  cir_mod_factory_init();
  cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, "audio_decoder", "bmod",
                                  static_cast<int32_t>(sizeof(cir_module_t)), &kDef);
  rxtest::Engine();
}

void BM_TickWithAPacketToPlay(benchmark::State& state) {
  RegisterPassThroughDecoder();
  rxtest::Rx rx;
  if (!rx.s_ || !rx.Open() || !rx.Start()) {
    state.SkipWithError("start");
    return;
  }
  cir_stream_audio_rx_t* r = rx.rec();
  rx.StopPlayTimer();  // the benchmark ticks
  const rxtest::Tone tone = rxtest::ToneTalk(1, 0, 32000);
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 20005; ++i) {
    rxtest::SrcFrame f = tone.src[0];
    f.ts = rxtest::kTs0 + static_cast<uint32_t>(i) * kFrameTs;
    f.seq = static_cast<uint16_t>(1000 + i);
    f.marker = i == 0;
    packets.push_back(rxtest::Packet(f, tone.opus[0], cir_stream_get_frame_zone(rx.s_)));
  }
  size_t used = static_cast<size_t>(rxtest::PrimeRun(rx, packets));
  std::vector<double> us;
  for (auto _ : state) {
    if (used >= packets.size()) {
      state.SkipWithError("out of packets");
      break;
    }
    rx.Put(packets[used++], static_cast<int64_t>(osm_time_get_mono_ns()));
    rx.Drain();
    double d = 0;
    rx.On([&] {
      const auto t0 = std::chrono::steady_clock::now();
      _rx_play_timer_on_schedule(r);
      d = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });
    state.SetIterationTime(d);
    us.push_back(d * 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
  }
  int64_t played = 0;
  rx.On([&] { played = r->st.played; });
  state.counters["played"] = static_cast<double>(played);
}
BENCHMARK(BM_TickWithAPacketToPlay)->UseManualTime()->Iterations(5000)->Unit(benchmark::kMicrosecond);

}  // namespace
