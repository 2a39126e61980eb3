// Conversion between the 32-bit float mono samples the audio devices hand
// to their delegates and the interleaved samples of an endpoint's stream
// format (16-bit integers or 32-bit floats, one or more channels). The
// chooser looks at the format once when a device starts; the converter it
// returns runs on the stream thread for every buffer: no allocation, no
// lock, no log, one pass.
#pragma once

#include <cstdint>

#include "compat/win32/coreaudio/w32_coreaudio.h"

namespace Sonavi {

// (src, frameCount, srcChannels, dst, dstChannels) -> bytes written to dst.
// dstChannels 1 down-mixes any srcChannels; otherwise srcChannels must be 1
// (up-mix), else nothing is written and 0 is returned.
using BitConverterFunc = uint32_t (*)(const void* src, uint32_t frameCount, int32_t srcChannels, void* dst,
                                      int32_t dstChannels);

class AudioFrameBitConverter {
 public:
  // From the stream format to float mono; null (logged) for a format
  // without a converter.
  static BitConverterFunc GetBitConverterTo32BitFloatMono(const w32::WAVEFORMATEX* pFormat);
  // From float mono to the stream format; null (logged) likewise.
  static BitConverterFunc GetBitConverterFrom32BitFloatMono(const w32::WAVEFORMATEX* pFormat);

  static uint32_t ConvertPcm16ToFloat32(const void* src, uint32_t frameCount, int32_t srcChannels, void* dst,
                                        int32_t dstChannels);
  static uint32_t ConvertFloat32ToPcm16(const void* src, uint32_t frameCount, int32_t srcChannels, void* dst,
                                        int32_t dstChannels);
  static uint32_t ConvertFloat32ToFloat32(const void* src, uint32_t frameCount, int32_t srcChannels, void* dst,
                                          int32_t dstChannels);
};

}  // namespace Sonavi
