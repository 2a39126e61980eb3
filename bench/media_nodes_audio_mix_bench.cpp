// The resampler, mixer and volume nodes, each on its task queue, against the
// library or utility they stand on, called directly in the same run:
// - the resampler node on one 20 ms block from 16 to 48 kHz (mono FLOAT)
//   against speexdsp's interleaved float call on the same block, quality 3;
// - the mixer node with 16 active sub-tracks on one 20 ms block at 48 kHz
//   (16 sub-track frames buffered, one main frame mixed) against
//   cir_audio_util_mixer_process on the same tracks;
// - the volume node at -6 dB on one 20 ms block against
//   cir_audio_util_vol_process.
// Targets: each node at most 1.2 times its direct call.
#include <benchmark/benchmark.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_mod_defaults.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_task.h"
#include "media/nodes/cir_node_mixer.h"
#include "media/nodes/cir_node_vol.h"
#include "media/streams/cir_target.h"
#include "media/streams/cir_unit.h"
#include "media/util/cir_audio_util_mixer.h"
#include "media/util/cir_audio_util_vol.h"

namespace {

constexpr uint32_t kSpc48 = 960;
constexpr uint32_t kSpc16 = 320;
constexpr uint32_t kMain = 0x1000;
constexpr uint32_t kTracks = 16;

int32_t Drop(void*, const cir_origin_t*, cir_frame_t*) { return CIR_OK; }

std::vector<float> Tone(uint32_t rate, double hz, size_t count) {
  std::vector<float> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * hz * i / rate));
  return v;
}

struct Env {
  osm_taskqueue_t* q = nullptr;
  osm_evtq_t* evtq = nullptr;
  cir_frame_zone_t* zone = nullptr;
  cir_target_t* sink = nullptr;
  Env() {
    osm_init();
    cir_frame_ext_init();
    cir_mod_factory_init();
    static const bool registered =
        cir_node_resampler_register() && cir_node_mixer_register() && cir_node_vol_register();
    (void)registered;
    q = cir_taskqueue_create(nullptr, "bench_mix_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    evtq = osm_evtq_create(nullptr, "bench_mix_evtq");
    zone = cir_frame_zone_create(nullptr, "bench_mix", 3, 0, 32);
    sink = cir_target_create("drop", nullptr, Drop, nullptr);
  }
  ~Env() {
    cir_target_release(sink);
    osm_obj_release_default(zone);
    osm_evtq_release(evtq);
    osm_taskqueue_release(q);
  }
  // Runs fn on the queue.
  template <typename F>
  void On(F fn) {
    cir_taskqueue_sync(
        q, [](cir_task_ctx_t* ctx) { (*static_cast<F*>(ctx->data))(); }, nullptr, nullptr, &fn, nullptr, nullptr,
        nullptr, nullptr);
  }
  // A node of the type, opened for 48 kHz mono FLOAT, its output dropped.
  cir_module_t* Node(const char* name) {
    cir_module_t* m = cir_mod_factory_create_node(nullptr, name, "bmod", false, q, evtq, nullptr, nullptr);
    cir_unit_attach_target(&m->unit, sink);
    cir_media_attr_t a{};
    a.ssrc = kMain;
    a.media_type = CIR_MEDIA_TYPE_AUDIO;
    a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
    a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
    a.u.audio.channels = 1;
    On([&] { cir_module_open(m, &a); });
    return m;
  }
  void Free(cir_module_t* m) {
    On([&] {
      cir_module_close(m);
      cir_module_release(m);
    });
  }
  cir_frame_t* Frame(uint32_t rate, const std::vector<float>& s, uint32_t ssrc) {
    const auto spc = static_cast<uint32_t>(s.size());
    cir_frame_t* f =
        cir_audio_frame_create(zone, spc * 4, rate, 1, spc, CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", __LINE__);
    memcpy(cir_frame_get_payload(f), s.data(), spc * 4);
    cir_frame_set_payload_len(f, spc * 4);
    f->desc.ssrc = ssrc;
    return f;
  }
};

void BM_ResamplerNode(benchmark::State& state) {
  Env env;
  cir_module_t* n = env.Node("resampler");
  cir_frame_t* in = env.Frame(16000, Tone(16000, 1000, kSpc16), 0);
  env.On([&] {
    for (auto _ : state) benchmark::DoNotOptimize(n->def.ops.on_media(n, nullptr, in));
  });
  cir_frame_release(in, nullptr, "bench");
  env.Free(n);
}
BENCHMARK(BM_ResamplerNode)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ResamplerSpeexdsp(benchmark::State& state) {
  const std::vector<float> in = Tone(16000, 1000, kSpc16);
  std::vector<float> out(3 * kSpc16 + 1);
  int err = 0;
  SpeexResamplerState* st = speex_resampler_init(1, 16000, 48000, 3, &err);
  for (auto _ : state) {
    spx_uint32_t in_len = kSpc16, out_len = static_cast<spx_uint32_t>(out.size());
    benchmark::DoNotOptimize(speex_resampler_process_interleaved_float(st, in.data(), &in_len, out.data(), &out_len));
  }
  speex_resampler_destroy(st);
}
BENCHMARK(BM_ResamplerSpeexdsp)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 16 sub-track frames and the main frame, as one 20 ms mixing step.
struct MixFrames {
  std::vector<cir_frame_t*> subs;
  cir_frame_t* main = nullptr;
  explicit MixFrames(Env* env) {
    for (uint32_t i = 0; i < kTracks; ++i)
      subs.push_back(env->Frame(48000, Tone(48000, 200.0 + 50 * i, kSpc48), 100 + i));
    main = env->Frame(48000, Tone(48000, 440, kSpc48), kMain);
  }
  ~MixFrames() {
    for (cir_frame_t* f : subs) cir_frame_release(f, nullptr, "bench");
    cir_frame_release(main, nullptr, "bench");
  }
};

void BM_MixerNode16Tracks(benchmark::State& state) {
  Env env;
  cir_module_t* n = env.Node("mixer");
  MixFrames frames(&env);
  env.On([&] {
    for (uint32_t i = 0; i < kTracks; ++i) cir_module_ctrl(n, CIR_NODE_MIXER_CTRL_ADD_TRACK, 100 + i, 0u, 0u);
    for (auto _ : state) {
      for (cir_frame_t* f : frames.subs) n->def.ops.on_media(n, nullptr, f);
      benchmark::DoNotOptimize(n->def.ops.on_media(n, nullptr, frames.main));
    }
  });
  env.Free(n);
}
BENCHMARK(BM_MixerNode16Tracks)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_MixerUtility16Tracks(benchmark::State& state) {
  Env env;
  MixFrames frames(&env);
  cir_audio_util_mixer_t* mx = cir_audio_util_mixer_create(nullptr, nullptr, nullptr);
  const cir_audio_attr_t attr = {CIR_AUDIO_CODEC_TYPE_PCM, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1};
  cir_audio_util_mixer_init(mx, &attr, kMain);
  for (uint32_t i = 0; i < kTracks; ++i) cir_audio_util_mixer_plugin_sub_track(mx, 100 + i, 0, 0);
  for (auto _ : state) {
    for (cir_frame_t* f : frames.subs) cir_audio_util_mixer_process(mx, f);
    benchmark::DoNotOptimize(cir_audio_util_mixer_process(mx, frames.main));
  }
  cir_audio_util_mixer_release(mx);
}
BENCHMARK(BM_MixerUtility16Tracks)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Both volume runs copy the block in first (the gain works in place; a
// block scaled again and again would end in denormals).
void BM_VolNode(benchmark::State& state) {
  Env env;
  cir_module_t* n = env.Node("vol");
  const std::vector<float> s = Tone(48000, 440, kSpc48);
  cir_frame_t* f = env.Frame(48000, s, kMain);
  env.On([&] {
    cir_module_ctrl(n, CIR_MOD_CTRL_MODIFY, static_cast<int32_t>(CIR_NODE_VOL_KEY_VOLUME), -6.0);
    for (auto _ : state) {
      memcpy(cir_frame_get_payload(f), s.data(), kSpc48 * 4);
      benchmark::DoNotOptimize(n->def.ops.on_media(n, nullptr, f));
    }
  });
  cir_frame_release(f, nullptr, "bench");
  env.Free(n);
}
BENCHMARK(BM_VolNode)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_VolUtility(benchmark::State& state) {
  const std::vector<float> s = Tone(48000, 440, kSpc48);
  std::vector<float> block(kSpc48);
  cir_audio_util_vol_t vol;
  cir_audio_util_vol_init(&vol, 1, 48000, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1);
  cir_audio_util_vol_set_volume(&vol, -6.f);
  for (auto _ : state) {
    memcpy(block.data(), s.data(), kSpc48 * 4);
    benchmark::DoNotOptimize(cir_audio_util_vol_process(&vol, block.data(), kSpc48));
  }
}
BENCHMARK(BM_VolUtility)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
