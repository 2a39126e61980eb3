#include "media/vqe/audio_wrapper/audio_wrapper.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/vqe/audio_wrapper/three_band_filter.h"
#include "media/vqe/audio_wrapper/webrtc_legacy_cores.h"
#include "runtime/osm_log.h"

namespace {

// A running block mean: `length` values make one block.
struct BlockMean {
  int length = 1;
  int count = 0;
  float sum = 0.f;
  float mean = 0.f;

  void Add(float value) {
    sum += value;
    if (++count == length) {
      mean = sum / static_cast<float>(length);
      count = 0;
      sum = 0.f;
    }
  }
  bool EndOfBlock() const { return count == 0; }
  void Reset() {
    count = 0;
    sum = 0.f;
    mean = 0.f;
  }
};

template <typename T>
void Interleave(const T* source, size_t n, size_t m, T* destination) {
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) destination[j * m + i] = source[i * n + j];
}

template <typename T>
void Deinterleave(const T* source, size_t n, size_t m, T* destination) {
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < n; ++j) destination[i * n + j] = source[j * m + i];
}

template <typename T>
void Upmix(const T* source, size_t n, size_t m, T* destination) {
  // Backwards, so that a destination that starts at the source still works.
  for (size_t j = n; j-- > 0;) {
    const T v = source[j];
    for (size_t i = 0; i < m; ++i) destination[j * m + i] = v;
  }
}

inline float S16ToFloat(int16_t v) { return v > 0 ? v / 32767.f : v / 32768.f; }
inline float FloatToFloatS16(float v) { return v > 0 ? v * 32767.f : v * 32768.f; }

// Half away from zero, then the 16-bit range: 32766.5 and above give 32767,
// -32767.5 and below -32768, exactly as comparing first would. Written as
// selects without branches, so that a run of conversions vectorises (audio
// changes sign every few samples: a branch on the sign mispredicted often
// enough to cost more than the rest of the conversion).
inline int16_t FloatS16ToS16(float v) {
  float x = v + std::copysign(0.5f, v);
  x = x < -32768.f ? -32768.f : x;
  x = x > 32767.f ? 32767.f : x;
  // NaN has no 16-bit value: silence, never undefined behaviour.
  return v != v ? 0 : static_cast<int16_t>(static_cast<int32_t>(x));
}

}  // namespace

struct audio_wrapper_power_level {
  BlockMean frame;
  BlockMean average;
};

// Per-channel state of the QMF pair: analysis and synthesis, two 6-word states each.
struct QmfState {
  int32_t analysis1[6] = {};
  int32_t analysis2[6] = {};
  int32_t synthesis1[6] = {};
  int32_t synthesis2[6] = {};
};

struct audio_wrapper_band_filter {
  size_t channels = 0;
  size_t bands = 0;
  size_t samples = 0;  // per channel, full band
  std::vector<QmfState> qmf;                                     // two bands
  std::vector<std::unique_ptr<cir_vqe::ThreeBandFilter>> three;  // three bands
  std::vector<float> full_band;                                  // channels x samples
  std::vector<float> band;                                       // channels x bands x samples / bands
  std::vector<int16_t> scratch;                                  // SHORT work area of the two-band path
};

void audio_wrapper_deinterleave_s16(const int16_t* source, size_t n, size_t m, int16_t* destination) {
  Deinterleave(source, n, m, destination);
}

void audio_wrapper_deinterleave_s32(const int32_t* source, size_t n, size_t m, int32_t* destination) {
  Deinterleave(source, n, m, destination);
}

void audio_wrapper_downmix_float(const float* source, size_t n, size_t m, float* destination) {
  if (m == 0) return;
  for (size_t j = 0; j < n; ++j) {
    float sum = 0.f;
    for (size_t i = 0; i < m; ++i) sum += source[j * m + i];
    destination[j] = sum / static_cast<float>(m);
  }
}

void audio_wrapper_downmix_s16(const int16_t* source, size_t n, size_t m, int16_t* destination) {
  if (m == 0) return;
  for (size_t j = 0; j < n; ++j) {
    int32_t sum = 0;
    for (size_t i = 0; i < m; ++i) sum += source[j * m + i];
    destination[j] = static_cast<int16_t>(sum / static_cast<int32_t>(m));
  }
}

void audio_wrapper_float_s16_to_float(const float* source, size_t count, float* destination) {
  for (size_t k = 0; k < count; ++k) {
    const float v = source[k];
    destination[k] = v > 0 ? v / 32767.f : v / 32768.f;
  }
}

void audio_wrapper_float_s16_to_s16(const float* source, size_t count, int16_t* destination) {
  // Chunks through a local array, which the compiler vectorises (the arrays
  // may overlap, so it would not on the arrays themselves). In place the
  // 16-bit results overwrite the front of the float array: a chunk's results
  // land only on floats of this chunk or of earlier ones, all read by then.
  constexpr size_t kChunk = 16;
  size_t k = 0;
  for (; k + kChunk <= count; k += kChunk) {
    int16_t chunk[kChunk];
    for (size_t j = 0; j < kChunk; ++j) chunk[j] = FloatS16ToS16(source[k + j]);
    std::memcpy(destination + k, chunk, sizeof(chunk));
  }
  for (; k < count; ++k) destination[k] = FloatS16ToS16(source[k]);
}

void audio_wrapper_float_to_float_s16(const float* source, size_t count, float* destination) {
  for (size_t k = 0; k < count; ++k) destination[k] = FloatToFloatS16(source[k]);
}

void audio_wrapper_float_to_s16(const float* source, size_t count, int16_t* destination) {
  for (size_t k = 0; k < count; ++k) {
    const float v = source[k];
    if (v != v)
      destination[k] = 0;  // NaN has no 16-bit value: silence, never undefined behaviour
    else if (v > 0)
      destination[k] = v >= 1.f ? 32767 : static_cast<int16_t>(v * 32767.f + 0.5f);
    else
      destination[k] = v <= -1.f ? -32768 : static_cast<int16_t>(v * 32768.f - 0.5f);
  }
}

void audio_wrapper_interleave_s16(const int16_t* source, size_t n, size_t m, int16_t* destination) {
  Interleave(source, n, m, destination);
}

void audio_wrapper_interleave_s32(const int32_t* source, size_t n, size_t m, int32_t* destination) {
  Interleave(source, n, m, destination);
}

void audio_wrapper_s16_to_float(const int16_t* source, size_t count, float* destination) {
  // The floats are wider than the shorts: go backwards so that an in-place
  // conversion reads every short before its place is overwritten.
  for (size_t k = count; k-- > 0;) destination[k] = S16ToFloat(source[k]);
}

void audio_wrapper_s16_to_float_s16(const int16_t* source, size_t count, float* destination) {
  for (size_t k = count; k-- > 0;) destination[k] = FloatToFloatS16(S16ToFloat(source[k]));
}

void audio_wrapper_upmix_s16(const int16_t* source, size_t n, size_t m, int16_t* destination) {
  Upmix(source, n, m, destination);
}

void audio_wrapper_upmix_s32(const int32_t* source, size_t n, size_t m, int32_t* destination) {
  Upmix(source, n, m, destination);
}

// ---- power meter ----------------------------------------------------------

audio_wrapper_power_level_t* audio_wrapper_power_level_create(int average_length) {
  if (average_length < 1) {
    OSM_LOG_ASSERT("average length %d must be at least 1", average_length);
    return nullptr;
  }
  auto* meter = new (std::nothrow) audio_wrapper_power_level_t;
  if (meter == nullptr) return nullptr;
  meter->frame.length = 1;
  meter->average.length = average_length;
  return meter;
}

int audio_wrapper_power_level_end_of_block(const audio_wrapper_power_level_t* meter) {
  if (meter == nullptr) return 0;
  return meter->average.EndOfBlock() ? 1 : 0;
}

int audio_wrapper_power_level_get_average(const audio_wrapper_power_level_t* meter, float* average) {
  if (meter == nullptr || average == nullptr || !meter->average.EndOfBlock()) return 0;
  *average = meter->average.mean;
  return 1;
}

void audio_wrapper_power_level_release(audio_wrapper_power_level_t* meter) { delete meter; }

int audio_wrapper_power_level_reset(audio_wrapper_power_level_t* meter) {
  if (meter == nullptr) return 0;
  meter->frame.Reset();
  meter->average.Reset();
  return 1;
}

int audio_wrapper_power_level_update(audio_wrapper_power_level_t* meter, float power) {
  if (meter == nullptr) return 0;
  meter->frame.Add(power);
  // The frame block is one value long, so every update completes it.
  if (meter->frame.EndOfBlock()) meter->average.Add(meter->frame.mean);
  return 1;
}

// ---- band filter ----------------------------------------------------------

int audio_wrapper_band_filter_analysis(audio_wrapper_band_filter_t* filter, const float* full_band, float* bands) {
  if (filter == nullptr || full_band == nullptr || bands == nullptr) {
    OSM_LOG_ASSERT("filter=%p in=%p out=%p", static_cast<void*>(filter), static_cast<const void*>(full_band),
                   static_cast<void*>(bands));
    return -1;
  }
  const size_t n = filter->samples;
  const size_t split = n / filter->bands;
  std::memcpy(filter->full_band.data(), full_band, filter->channels * n * sizeof(float));
  for (size_t c = 0; c < filter->channels; ++c) {
    const float* in = filter->full_band.data() + c * n;
    float* out = filter->band.data() + c * n;
    if (filter->bands == 2) {
      int16_t* s16 = filter->scratch.data();
      int16_t* low = s16 + n;
      int16_t* high = low + split;
      audio_wrapper_float_s16_to_s16(in, n, s16);
      QmfState& st = filter->qmf[c];
      WebRtcSpl_AnalysisQMF(s16, n, low, high, st.analysis1, st.analysis2);
      for (size_t k = 0; k < split; ++k) {
        out[k] = low[k];
        out[split + k] = high[k];
      }
    } else {
      float* split_out[3] = {out, out + split, out + 2 * split};
      filter->three[c]->Analysis(in, split_out);
    }
  }
  std::memcpy(bands, filter->band.data(), filter->channels * n * sizeof(float));
  return 0;
}

audio_wrapper_band_filter_t* audio_wrapper_band_filter_create(size_t channels, size_t bands,
                                                              size_t samples_per_channel) {
  if (channels < 1 || (bands != 2 && bands != 3) || samples_per_channel == 0 ||
      samples_per_channel % bands != 0) {
    OSM_LOG_ASSERT("channels=%zu bands=%zu samples=%zu not supported", channels, bands, samples_per_channel);
    return nullptr;
  }
  std::unique_ptr<audio_wrapper_band_filter_t> filter(new (std::nothrow) audio_wrapper_band_filter_t);
  if (!filter) return nullptr;
  try {
    filter->channels = channels;
    filter->bands = bands;
    filter->samples = samples_per_channel;
    filter->full_band.assign(channels * samples_per_channel, 0.f);
    filter->band.assign(channels * samples_per_channel, 0.f);
    if (bands == 2) {
      filter->qmf.resize(channels);
      filter->scratch.assign(2 * samples_per_channel, 0);
    } else {
      for (size_t c = 0; c < channels; ++c)
        filter->three.push_back(std::make_unique<cir_vqe::ThreeBandFilter>(samples_per_channel));
    }
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return filter.release();
}

void audio_wrapper_band_filter_release(audio_wrapper_band_filter_t* filter) { delete filter; }

int audio_wrapper_band_filter_synthesis(audio_wrapper_band_filter_t* filter, const float* bands, float* full_band) {
  if (filter == nullptr || bands == nullptr || full_band == nullptr) {
    OSM_LOG_ASSERT("filter=%p in=%p out=%p", static_cast<void*>(filter), static_cast<const void*>(bands),
                   static_cast<void*>(full_band));
    return -1;
  }
  const size_t n = filter->samples;
  const size_t split = n / filter->bands;
  std::memcpy(filter->band.data(), bands, filter->channels * n * sizeof(float));
  for (size_t c = 0; c < filter->channels; ++c) {
    const float* in = filter->band.data() + c * n;
    float* out = filter->full_band.data() + c * n;
    if (filter->bands == 2) {
      int16_t* low = filter->scratch.data();
      int16_t* high = low + split;
      int16_t* s16 = high + split;
      audio_wrapper_float_s16_to_s16(in, split, low);
      audio_wrapper_float_s16_to_s16(in + split, split, high);
      QmfState& st = filter->qmf[c];
      WebRtcSpl_SynthesisQMF(low, high, split, s16, st.synthesis1, st.synthesis2);
      for (size_t k = 0; k < n; ++k) out[k] = s16[k];
    } else {
      const float* split_in[3] = {in, in + split, in + 2 * split};
      filter->three[c]->Synthesis(split_in, out);
    }
  }
  std::memcpy(full_band, filter->full_band.data(), filter->channels * n * sizeof(float));
  return 0;
}
