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
  rx.On([&] {
    osm_tasktimer_cancel(r->play_timer);
    osm_tasktimer_release(r->play_timer);
    r->play_timer = nullptr;
  });
  cir_frame_zone_t* zone = cir_stream_get_frame_zone(rx.s_);
  const std::vector<uint8_t>& opus = rxtest::Pool().Frame(0);
  auto packet = [&](int i) {
    rxtest::SrcFrame f{};
    f.ts = rxtest::kTs0 + static_cast<uint32_t>(i) * kFrameTs;
    f.seq = static_cast<uint16_t>(1000 + i);
    f.sent = f.talk = true;
    f.marker = i == 0;
    f.sig = CIR_AUDIO_SIGNAL_TYPE_VOICED;
    f.chunk = 1;
    return rxtest::Packet(f, opus, zone);
  };
  auto drain = [&] {
    rx.On([&] {
      cir_audio_sample_buff_t* a = r->asb;
      cir_audio_sample_buff_reset(a, cir_audio_sample_buff_get_channel_count(a), cir_audio_sample_buff_get_sample_type(a),
                                  cir_audio_sample_buff_get_sample_rate(a));
    });
  };
  int next = 0;
  for (; next < 5; ++next) rx.Put(packet(next), static_cast<int64_t>(osm_time_get_mono_ns()));
  for (int k = 0; k < 3; ++k) {
    drain();
    rx.On([&] { _rx_play_timer_on_schedule(r); });
  }
  std::vector<std::vector<uint8_t>> packets;
  for (int i = 0; i < 20000; ++i) packets.push_back(packet(next + i));
  size_t used = 0;
  std::vector<double> us;
  for (auto _ : state) {
    if (used >= packets.size()) {
      state.SkipWithError("out of packets");
      break;
    }
    rx.Put(packets[used++], static_cast<int64_t>(osm_time_get_mono_ns()));
    drain();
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
