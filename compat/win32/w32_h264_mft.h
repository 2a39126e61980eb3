// The platform's H.264 transforms and their registration: an asynchronous
// hardware-class encoder over openh264 (w32_h264_enc_mft) and a synchronous
// decoder over libavcodec (w32_h264_dec_mft).
//
// The decoder is a software transform, as every platform has one: it is
// always registered. This platform has no hardware video encoder, so by
// default the registry holds no H.264 encoder: MFTEnumEx finds none, the
// encoder's availability probe answers false and calls code VP8-based video.
// The environment variable KESTOV_W32_H264_HARDWARE set to "1" when
// "mfplat.dll" is first loaded registers the openh264 encoder as a hardware
// encoder, so that the H.264 encoder can be opened and a call offers
// hardware H.264 video. Any other value, or none, leaves it out.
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
  bool hardware;  // the encoder is registered as a hardware encoder; false: not registered
  std::wstring encoder_name;
  std::wstring decoder_name;
};
// The friendly names that let the encoder be taken, and `hardware` from
// KESTOV_W32_H264_HARDWARE as it is at the time of the call.
H264TransformSetting H264TransformDefaults();

// Adds the decoder to the registry as MFT_ENUM_FLAG_SYNCMFT with input H.264
// and outputs NV12 and I420 (it writes either without converting twice), and
// with `hardware` the encoder as MFT_ENUM_FLAG_HARDWARE |
// MFT_ENUM_FLAG_ASYNCMFT with inputs I420 and NV12 and output H.264; both
// replace earlier registrations of them. Without `hardware`, removes the
// encoder's registration.
void H264TransformsRegister(const H264TransformSetting& setting);

}  // namespace w32
