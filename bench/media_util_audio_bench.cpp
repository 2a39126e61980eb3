// The audio utilities on the media path, on stereo 48 kHz FLOAT blocks.
//
// - Mixer: 16 sub-tracks of 20 ms mixed into a 20 ms main frame (target
//   100 us or less). BM_MixerCycle buffers the 16 sub-track frames and mixes
//   one main frame per iteration; BM_MixerFeedOnly buffers and drains the
//   same data without mixing, so the mix itself is the difference. Argument
//   1 sets every track to -6 dB, so the volumes work on every sample.
// - Volume on a 10 ms block at -6 dB (target 5 us or less), and while ramping.
// - Payload conversion: FLOAT interleaved to FLOATS16 planar, 10 ms.
// - Band filter (FB, analysis then synthesis in place) against the audio
//   wrapper's own filter on the same block, measured in the same run (target:
//   at most 1.2 times the wrapper).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "media/util/cir_audio_util_mixer.h"
#include "media/util/cir_audio_util_vol.h"
#include "media/vqe/audio_wrapper/audio_wrapper.h"

namespace {

constexpr uint32_t k20ms = 960;
constexpr uint32_t k10ms = 480;
constexpr uint32_t kMainSsrc = 1;

std::vector<float> Tone(size_t n, float amp) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = amp * std::sin(static_cast<float>(i) * 0.13f);
  return v;
}

struct MixerRig {
  osm_zone_t* mz;
  cir_frame_zone_t* zone;
  cir_audio_util_mixer_t* mixer;
  std::vector<cir_frame_t*> subs;
  cir_frame_t* main;
  std::vector<float> main_src;

  explicit MixerRig(bool attenuate) {
    mz = osm_zone_create("bench_mixer");
    zone = cir_frame_zone_create(mz, "bench_mix", 7, 0, 8);
    mixer = cir_audio_util_mixer_create(nullptr, nullptr, nullptr);
    const cir_audio_attr_t attr = {0, 0, CIR_AUDIO_BW_TYPE_FB, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 2};
    cir_audio_util_mixer_init(mixer, &attr, kMainSsrc);
    const auto tone = Tone(2 * k20ms, 0.05f);
    for (uint32_t s = 0; s < 16; ++s) {
      cir_audio_util_mixer_plugin_sub_track(mixer, 100 + s, 0, 0);
      cir_frame_t* f = cir_audio_frame_create(zone, sizeof(float) * 2 * k20ms, 48000, 2, k20ms,
                                              CIR_AUDIO_SAMPLE_TYPE_FLOAT, "--", 0);
      f->desc.ssrc = 100 + s;
      memcpy(cir_frame_get_payload(f), tone.data(), tone.size() * sizeof(float));
      subs.push_back(f);
      if (attenuate) {
        cir_audio_util_mixer_set_fade(mixer, 100 + s, 0);
        cir_audio_util_mixer_set_volume(mixer, 100 + s, -6.f);
      }
    }
    if (attenuate) {
      cir_audio_util_mixer_set_fade(mixer, kMainSsrc, 0);
      cir_audio_util_mixer_set_volume(mixer, kMainSsrc, -6.f);
    }
    main = cir_audio_frame_create(zone, sizeof(float) * 2 * k20ms, 48000, 2, k20ms, CIR_AUDIO_SAMPLE_TYPE_FLOAT,
                                  "--", 0);
    main->desc.ssrc = kMainSsrc;
    main_src = Tone(2 * k20ms, 0.1f);
  }
  ~MixerRig() {
    for (cir_frame_t* f : subs) cir_frame_release(f, nullptr, "bench");
    cir_frame_release(main, nullptr, "bench");
    cir_audio_util_mixer_release(mixer);
    osm_obj_release_default(zone);
    osm_obj_release_default(mz);
  }
};

void BM_MixerCycle(benchmark::State& state) {
  MixerRig rig(state.range(0) != 0);
  float* out = reinterpret_cast<float*>(cir_frame_get_payload(rig.main));
  for (auto _ : state) {
    for (cir_frame_t* f : rig.subs) cir_audio_util_mixer_process(rig.mixer, f);
    memcpy(out, rig.main_src.data(), rig.main_src.size() * sizeof(float));
    benchmark::DoNotOptimize(cir_audio_util_mixer_process(rig.mixer, rig.main));
  }
}
BENCHMARK(BM_MixerCycle)->Arg(0)->Arg(1);

// The buffering half of a cycle: 16 writes and 16 reads of 20 ms.
void BM_MixerFeedOnly(benchmark::State& state) {
  std::vector<cir_audio_sample_buff_t*> bufs;
  for (int i = 0; i < 16; ++i)
    bufs.push_back(cir_audio_sample_buff_create(nullptr, nullptr, "bench", 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 48000,
                                                nullptr));
  const auto tone = Tone(2 * k20ms, 0.05f);
  std::vector<float> block(2880);
  for (auto _ : state) {
    for (auto* b : bufs) cir_audio_sample_buff_write(b, k20ms, tone.data());
    for (auto* b : bufs) benchmark::DoNotOptimize(cir_audio_sample_buff_read(b, k20ms, 11520, block.data()));
  }
  for (auto* b : bufs) cir_audio_sample_buff_release(b);
}
BENCHMARK(BM_MixerFeedOnly);

void BM_VolumeStereo10ms(benchmark::State& state) {
  cir_audio_util_vol_t vol;
  cir_audio_util_vol_init(&vol, 2, 48000, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1);
  cir_audio_util_vol_set_fadein_time_ms(&vol, 0);
  cir_audio_util_vol_set_fadeout_time_ms(&vol, 0);
  cir_audio_util_vol_set_volume(&vol, -6.f);
  const auto src = Tone(2 * k10ms, 0.5f);
  auto block = src;
  for (auto _ : state) {
    memcpy(block.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(cir_audio_util_vol_process(&vol, block.data(), k10ms));
  }
}
BENCHMARK(BM_VolumeStereo10ms);

// A fade that never ends: the gain moves on every sample instant.
void BM_VolumeStereo10msRamping(benchmark::State& state) {
  cir_audio_util_vol_t vol;
  cir_audio_util_vol_init(&vol, 2, 48000, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1);
  cir_audio_util_vol_set_fadeout_time_ms(&vol, 10000);
  const auto src = Tone(2 * k10ms, 0.5f);
  auto block = src;
  for (auto _ : state) {
    if (vol.cur_gain < 0.01f || vol.target_gain == 1.f) {
      cir_audio_util_vol_init(&vol, 2, 48000, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1);
      cir_audio_util_vol_set_fadeout_time_ms(&vol, 10000);
      cir_audio_util_vol_set_mute(&vol, 1);
    }
    memcpy(block.data(), src.data(), src.size() * sizeof(float));
    benchmark::DoNotOptimize(cir_audio_util_vol_process(&vol, block.data(), k10ms));
  }
}
BENCHMARK(BM_VolumeStereo10msRamping);

void BM_ConvertFloatToFloatS16Planar(benchmark::State& state) {
  const cir_audio_format_t src_desc = {48000, k10ms, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
  const cir_audio_format_t dst_desc = {48000, k10ms, 2, CIR_AUDIO_SAMPLE_TYPE_FLOATS16};
  const auto src = Tone(2 * k10ms, 0.5f);
  std::vector<float> dst(2 * k10ms);
  for (auto _ : state) {
    uint32_t size = static_cast<uint32_t>(dst.size() * sizeof(float));
    cir_audio_util_fmt_cnvt_pyld_to_pyld(&src_desc, src.data(), 0, &dst_desc, dst.data(), 1, &size);
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_ConvertFloatToFloatS16Planar);

void BM_BandFilterUtil(benchmark::State& state) {
  cir_audio_util_band_filter_t* f = cir_audio_util_band_filter_create(CIR_AUDIO_BW_TYPE_FB, 2, 10);
  const auto src = Tone(2 * k10ms, 8000.f);
  auto block = src;
  for (auto _ : state) {
    memcpy(block.data(), src.data(), src.size() * sizeof(float));
    cir_audio_util_band_filter_analysis(f, block.data(), block.data());
    cir_audio_util_band_filter_synthesis(f, block.data(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  cir_audio_util_band_filter_release(f);
}
BENCHMARK(BM_BandFilterUtil);

void BM_BandFilterWrapper(benchmark::State& state) {
  audio_wrapper_band_filter_t* f = audio_wrapper_band_filter_create(2, 3, k10ms);
  const auto src = Tone(2 * k10ms, 8000.f);
  auto block = src;
  for (auto _ : state) {
    memcpy(block.data(), src.data(), src.size() * sizeof(float));
    audio_wrapper_band_filter_analysis(f, block.data(), block.data());
    audio_wrapper_band_filter_synthesis(f, block.data(), block.data());
    benchmark::DoNotOptimize(block.data());
  }
  audio_wrapper_band_filter_release(f);
}
BENCHMARK(BM_BandFilterWrapper);

}  // namespace
