#include "media/nodes/cir_vqe_cng.h"

#include <array>
#include <cmath>
#include <vector>

#include "media/core/cir_types.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"

namespace {

constexpr char kTag[] = "cng_impl";
// The table's level is about -21 dBFS: this much gain brings it to the
// configured level.
constexpr float kTableOffsetDb = 21.f;
constexpr uint32_t kRate = 16000;
constexpr uint32_t kFadeInMs = 1000;

// The table: a fixed first-order low-pass (AR(1), pole 0.77) of
// near-Gaussian white noise (twelve uniform values per sample from a
// xorshift generator with a fixed seed), past a 512-sample lead-in, scaled
// to an RMS of 2953.6 and rounded. Computed once, the same on every run.
using Table = std::array<int16_t, CIR_VQE_CNG_TABLE_SIZE>;

Table make_table() {
  constexpr int kLeadIn = 512;
  constexpr double kPole = 0.77;
  constexpr double kRms = 2953.6;
  std::vector<double> y(CIR_VQE_CNG_TABLE_SIZE);
  uint32_t x = 0x2953A6u;
  double p = 0.0;
  for (int n = -kLeadIn; n < CIR_VQE_CNG_TABLE_SIZE; ++n) {
    double s = 0.0;
    for (int k = 0; k < 12; ++k) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      s += static_cast<double>(x >> 8) * (1.0 / 16777216.0);
    }
    p = kPole * p + (s - 6.0);
    if (n >= 0) y[static_cast<size_t>(n)] = p;
  }
  double energy = 0.0;
  for (double v : y) energy += v * v;
  const double scale = kRms / std::sqrt(energy / static_cast<double>(CIR_VQE_CNG_TABLE_SIZE));
  Table t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<int16_t>(std::lrint(y[i] * scale));
  return t;
}

// Adds the next block of scaled noise to `channels` runs of `stride` samples.
void add_noise(cir_vqe_cng_t* cng, float* samples, int32_t channels, uint32_t stride) {
  if (!cng || !cng->initialized || !samples) return;
  const int16_t* table = cir_vqe_cng_table();
  float noise[CIR_VQE_CNG_BLOCK];
  int32_t pos = cng->pos;
  for (int i = 0; i < CIR_VQE_CNG_BLOCK; ++i) {
    noise[i] = table[pos];
    if (++pos == CIR_VQE_CNG_TABLE_SIZE) pos = 0;
  }
  // Scaled as 16-bit-scale floats: the level's fraction of a unit stays (at
  // -100 dB the noise is a third of one 16-bit step).
  cir_audio_util_vol_process(&cng->vol, noise, CIR_VQE_CNG_BLOCK);
  cng->pos = pos;
  for (int32_t c = 0; c < channels; ++c) {
    float* run = samples + static_cast<size_t>(c) * stride;
    for (int i = 0; i < CIR_VQE_CNG_BLOCK; ++i) {
      const float v = run[i] + noise[i];
      run[i] = v > 32767.f ? 32767.f : (v < -32768.f ? -32768.f : v);
    }
  }
}

}  // namespace

const int16_t* cir_vqe_cng_table(void) {
  static const Table table = make_table();
  return table.data();
}

int32_t cir_vqe_cng_init(cir_vqe_cng_t* cng, int32_t channels, int32_t level_db, int32_t fade_in) {
  if (!cng) {
    OSM_LOG_ASSERT("cng is NULL");
    return CIR_ERROR_NOT_SUPPORTED;
  }
  if (channels < 1 || channels > 2) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to init cng, Invalid channel number(%d), valid range(%d ~ %d)", channels, 1,
            2);
    return CIR_ERROR_NOT_SUPPORTED;
  }
  if (level_db < CIR_VQE_CNG_LEVEL_MIN || level_db > CIR_VQE_CNG_LEVEL_MAX) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to init cng, Invalid noise level(%d), valid range(%d ~ %d)", level_db,
            CIR_VQE_CNG_LEVEL_MIN, CIR_VQE_CNG_LEVEL_MAX);
    return CIR_ERROR_NOT_SUPPORTED;
  }
  cir_audio_util_vol_init(&cng->vol, 1, kRate, CIR_AUDIO_SAMPLE_TYPE_FLOATS16, 0);
  cir_audio_util_vol_set_fadein_time_ms(&cng->vol, 0);
  cir_audio_util_vol_set_fadeout_time_ms(&cng->vol, 0);
  cir_audio_util_vol_set_volume(&cng->vol, static_cast<float>(level_db) + kTableOffsetDb);
  if (fade_in == 1) {
    cir_audio_util_vol_set_mute(&cng->vol, 1);
    cir_audio_util_vol_set_fadein_time_ms(&cng->vol, kFadeInMs);
    cir_audio_util_vol_set_mute(&cng->vol, 0);
  }
  cng->channels = channels;
  cng->initialized = 1;
  return CIR_OK;
}

void cir_vqe_cng_process(cir_vqe_cng_t* cng, float* samples, uint32_t samples_per_channel) {
  if (!cng) return;
  add_noise(cng, samples, cng->channels, samples_per_channel);
}

void cir_vqe_cng_process_mono(cir_vqe_cng_t* cng, float* samples) { add_noise(cng, samples, 1, CIR_VQE_CNG_BLOCK); }

bool cir_vqe_cng_set_level(cir_vqe_cng_t* cng, int32_t level_db) {
  if (!cng) {
    OSM_LOG_ASSERT("cng is NULL");
    return false;
  }
  if (level_db < CIR_VQE_CNG_LEVEL_MIN || level_db > CIR_VQE_CNG_LEVEL_MAX) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set cng level, Invalid value(%d), valid range(%d ~ %d)", level_db,
            CIR_VQE_CNG_LEVEL_MIN, CIR_VQE_CNG_LEVEL_MAX);
    return false;
  }
  return cir_audio_util_vol_set_volume(&cng->vol, static_cast<float>(level_db) + kTableOffsetDb);
}
