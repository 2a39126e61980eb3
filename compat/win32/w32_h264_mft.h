// The platform's H.264 transforms and their registration: an asynchronous
// hardware-class encoder over openh264 (w32_h264_enc_mft) and a synchronous
// decoder over libavcodec (w32_h264_dec_mft). Their friendly names are a
// setting whose defaults let the H.264 encoder be offered on this platform.
#pragma once

#include <string>

#include "compat/win32/w32_h264_dec_mft.h"
#include "compat/win32/w32_h264_enc_mft.h"
#include "compat/win32/w32_mf.h"

namespace w32 {

inline constexpr CLSID CLSID_H264EncoderMft = OwnGuid(kGuidGroupMisc, 100);
inline constexpr CLSID CLSID_H264DecoderMft = OwnGuid(kGuidGroupMisc, 101);

struct H264TransformSetting {
  std::wstring encoder_name;
  std::wstring decoder_name;
};
H264TransformSetting H264TransformDefaults();

// Adds both transforms to the registry (replacing earlier registrations of
// them): the encoder as MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT with
// inputs I420 and NV12 and output H.264, the decoder as
// MFT_ENUM_FLAG_SYNCMFT with input H.264 and outputs NV12 and I420 (the
// decoder writes either without converting twice).
void H264TransformsRegister(const H264TransformSetting& setting);

}  // namespace w32
