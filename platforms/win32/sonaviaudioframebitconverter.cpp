#include "sonaviaudioframebitconverter.h"

#include <cmath>
#include <cstring>

#include "sonavidefine.h"

namespace Sonavi {

namespace {

constexpr float kPcm16Scale = 1.0f / 32768.0f;

enum class Kind { kNone, kPcm16, kFloat32 };

Kind KindOf(const w32::WAVEFORMATEX* pFormat) {
  if (pFormat == nullptr) return Kind::kNone;
  if (pFormat->wFormatTag == w32::WAVE_FORMAT_PCM && pFormat->wBitsPerSample == 16) return Kind::kPcm16;
  if (pFormat->wFormatTag == w32::WAVE_FORMAT_IEEE_FLOAT && pFormat->wBitsPerSample == 32) return Kind::kFloat32;
  if (pFormat->wFormatTag == w32::WAVE_FORMAT_EXTENSIBLE && pFormat->cbSize >= w32::kWaveFormatExtensibleTail) {
    const auto* pExt = reinterpret_cast<const w32::WAVEFORMATEXTENSIBLE*>(pFormat);
    if (pExt->Samples.wValidBitsPerSample == 32 && pExt->SubFormat == w32::KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
      return Kind::kFloat32;
    }
  }
  return Kind::kNone;
}

// Scaled, truncated toward zero and clamped to the 16-bit range. Values
// beyond the range of a 32-bit integer and NaN are clamped (NaN to 0)
// before the conversion, which would otherwise be undefined.
inline int16_t ToPcm16(float value) {
  const float scaled = value * 32768.0f;
  if (!(scaled == scaled)) return 0;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  return static_cast<int16_t>(static_cast<int32_t>(scaled));
}

inline bool Shapes(uint32_t frameCount, int32_t srcChannels, int32_t dstChannels) {
  if (frameCount == 0 || srcChannels < 1 || dstChannels < 1) return false;
  return dstChannels == 1 || srcChannels == 1;
}

}  // namespace

uint32_t AudioFrameBitConverter::ConvertPcm16ToFloat32(const void* src, uint32_t frameCount, int32_t srcChannels,
                                                       void* dst, int32_t dstChannels) {
  if (!Shapes(frameCount, srcChannels, dstChannels)) return 0;
  const int16_t* in = static_cast<const int16_t*>(src);
  float* out = static_cast<float*>(dst);
  if (dstChannels == 1) {
    for (uint32_t f = 0; f < frameCount; ++f) {
      int32_t sum = 0;
      for (int32_t c = 0; c < srcChannels; ++c) sum += in[c];
      in += srcChannels;
      out[f] = static_cast<float>(sum / srcChannels) * kPcm16Scale;
    }
    return frameCount * 4;
  }
  for (uint32_t f = 0; f < frameCount; ++f) {
    const float value = static_cast<float>(in[f]) * kPcm16Scale;
    for (int32_t c = 0; c < dstChannels; ++c) *out++ = value;
  }
  return frameCount * static_cast<uint32_t>(dstChannels) * 4;
}

uint32_t AudioFrameBitConverter::ConvertFloat32ToPcm16(const void* src, uint32_t frameCount, int32_t srcChannels,
                                                       void* dst, int32_t dstChannels) {
  if (!Shapes(frameCount, srcChannels, dstChannels)) return 0;
  const float* in = static_cast<const float*>(src);
  int16_t* out = static_cast<int16_t*>(dst);
  if (dstChannels == 1) {
    const float divisor = static_cast<float>(srcChannels);
    for (uint32_t f = 0; f < frameCount; ++f) {
      float sum = 0.0f;
      for (int32_t c = 0; c < srcChannels; ++c) sum += in[c];
      in += srcChannels;
      out[f] = ToPcm16(sum / divisor);
    }
    return frameCount * 2;
  }
  for (uint32_t f = 0; f < frameCount; ++f) {
    const int16_t value = ToPcm16(in[f]);
    for (int32_t c = 0; c < dstChannels; ++c) *out++ = value;
  }
  return frameCount * static_cast<uint32_t>(dstChannels) * 2;
}

uint32_t AudioFrameBitConverter::ConvertFloat32ToFloat32(const void* src, uint32_t frameCount, int32_t srcChannels,
                                                         void* dst, int32_t dstChannels) {
  if (!Shapes(frameCount, srcChannels, dstChannels)) return 0;
  const float* in = static_cast<const float*>(src);
  float* out = static_cast<float*>(dst);
  if (dstChannels == 1) {
    if (srcChannels == 1) {
      std::memcpy(out, in, frameCount * sizeof(float));
      return frameCount * 4;
    }
    if (srcChannels == 2) {
      // The common stereo endpoint: a loop the compiler vectorises.
      for (uint32_t f = 0; f < frameCount; ++f) out[f] = (0.0f + in[2 * f] + in[2 * f + 1]) / 2.0f;
      return frameCount * 4;
    }
    const float divisor = static_cast<float>(srcChannels);
    for (uint32_t f = 0; f < frameCount; ++f) {
      float sum = 0.0f;
      for (int32_t c = 0; c < srcChannels; ++c) sum += in[c];
      in += srcChannels;
      out[f] = sum / divisor;
    }
    return frameCount * 4;
  }
  if (dstChannels == 2) {
    for (uint32_t f = 0; f < frameCount; ++f) out[2 * f] = out[2 * f + 1] = in[f];
    return frameCount * 8;
  }
  for (uint32_t f = 0; f < frameCount; ++f) {
    for (int32_t c = 0; c < dstChannels; ++c) *out++ = in[f];
  }
  return frameCount * static_cast<uint32_t>(dstChannels) * 4;
}

BitConverterFunc AudioFrameBitConverter::GetBitConverterTo32BitFloatMono(const w32::WAVEFORMATEX* pFormat) {
  switch (KindOf(pFormat)) {
    case Kind::kPcm16: return &ConvertPcm16ToFloat32;
    case Kind::kFloat32: return &ConvertFloat32ToFloat32;
    case Kind::kNone: break;
  }
  SNV_LOG_ERROR("Sonavi::AudioFrameBitConverter::GetBitConverterTo32BitFloatMono",
                "No matching audio frame bit converter found");
  return nullptr;
}

BitConverterFunc AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono(const w32::WAVEFORMATEX* pFormat) {
  switch (KindOf(pFormat)) {
    case Kind::kPcm16: return &ConvertFloat32ToPcm16;
    case Kind::kFloat32: return &ConvertFloat32ToFloat32;
    case Kind::kNone: break;
  }
  SNV_LOG_ERROR("Sonavi::AudioFrameBitConverter::GetBitConverterFrom32BitFloatMono",
                "No matching audio frame bit converter found");
  return nullptr;
}

}  // namespace Sonavi
