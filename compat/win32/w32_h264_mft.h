// The platform's H.264 transforms and their registration: an asynchronous
// hardware-class encoder over openh264 (w32_h264_enc_mft) and a synchronous
// decoder over libavcodec (w32_h264_dec_mft).
//
// This platform has no hardware video codec, so by default the transform
// registry holds neither: MFTEnumEx finds no H.264 encoder or decoder, the
// codecs' availability probes answer false and calls code VP8-based video.
// The environment variable KESTOV_W32_H264_HARDWARE set to "1" when
// "mfplat.dll" is first loaded registers both, the encoder as a hardware
// encoder, so that the H.264 codecs can be opened and a call offers
// hardware H.264 video. Any other value, or none, leaves them out.
// The transforms can always be created directly by their create functions.
#pragma once

#include <string>

#include "compat/win32/w32_h264_dec_mft.h"
#include "compat/win32/w32_h264_enc_mft.h"
#include "compat/win32/w32_mf.h"

namespace w32 {

inline constexpr CLSID CLSID_H264EncoderMft = OwnGuid(kGuidGroupMisc, 100);
inline constexpr CLSID CLSID_H264DecoderMft = OwnGuid(kGuidGroupMisc, 101);

inline constexpr char kH264HardwareVariable[] = "KESTOV_W32_H264_HARDWARE";

struct H264TransformSetting {
  bool hardware;  // registered as hardware codecs; false: not registered
  std::wstring encoder_name;
  std::wstring decoder_name;
};
// The friendly names that let the encoder be taken, and `hardware` from
// KESTOV_W32_H264_HARDWARE as it is at the time of the call.
H264TransformSetting H264TransformDefaults();

// With `hardware`, adds both transforms to the registry (replacing earlier
// registrations of them): the encoder as MFT_ENUM_FLAG_HARDWARE |
// MFT_ENUM_FLAG_ASYNCMFT with inputs I420 and NV12 and output H.264, the
// decoder as MFT_ENUM_FLAG_SYNCMFT with input H.264 and outputs NV12 and
// I420 (the decoder writes either without converting twice). Without it,
// removes both registrations.
void H264TransformsRegister(const H264TransformSetting& setting);

}  // namespace w32
