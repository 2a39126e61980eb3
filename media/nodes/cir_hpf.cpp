#include "media/nodes/cir_hpf.h"

#include "media/nodes/cir_hpf_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

constexpr float kAntiDenormal = 1e-30f;

}  // namespace

cir_hpf_t* cir_hpf_create(void) {
  return static_cast<cir_hpf_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_hpf_t)));
}

bool cir_hpf_init(cir_hpf_t* hpf, int32_t channels, int32_t sample_rate, int32_t cutoff) {
  if (!hpf) {
    OSM_LOG_ASSERT("hpf is NULL");
    return false;
  }
  if (sample_rate != 8000 && sample_rate != 16000 && sample_rate != 32000 && sample_rate != 48000) return false;
  if (channels < 1 || channels > CIR_HPF_MAX_CHANNELS) return false;
  for (auto& s : hpf->state) s[0] = s[1] = 0.f;
  hpf->channels = channels;
  hpf->sample_rate = sample_rate;
  hpf->coef = static_cast<float>(cutoff * 4.0 / sample_rate);
  hpf->enabled = 1;
  return true;
}

void cir_hpf_process(cir_hpf_t* hpf, float* samples) {
  if (!hpf || !hpf->enabled || !samples) return;
  cir_hpf_run(hpf, samples, hpf->sample_rate / 1000 * 10);
}

void cir_hpf_run(cir_hpf_t* hpf, float* samples, int32_t samples_per_channel) {
  if (!hpf || !samples || samples_per_channel <= 0) return;
  const float a = hpf->coef;
  for (int32_t c = 0; c < hpf->channels && c < CIR_HPF_MAX_CHANNELS; ++c) {
    float s1 = hpf->state[c][0];
    float s2 = hpf->state[c][1];
    float* x = samples + static_cast<size_t>(c) * static_cast<size_t>(samples_per_channel);
    for (int32_t i = 0; i < samples_per_channel; ++i) {
      const float d = x[i] - s1;
      s1 = d * a + s1 + kAntiDenormal;
      const float y = d - s2;
      s2 = y * a + s2 + kAntiDenormal;
      x[i] = y;
    }
    hpf->state[c][0] = s1;
    hpf->state[c][1] = s2;
  }
}
