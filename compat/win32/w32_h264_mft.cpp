/*
 * Keeps the registry's H.264 entries in line with a setting: the hardware flag, taken from the
 * environment by default, picks between adding and removing the encoder, while the decoder is
 * added on either path.
 */
#include "compat/win32/w32_h264_mft.h"

#include <cstdlib>
#include <cstring>

namespace w32 {

H264TransformSetting H264TransformDefaults() {
  const char* value = std::getenv(kH264HardwareVariable);
  // Only the exact text counts: "1" gives true, while "0", "10", an empty value or an unset
  // variable gives false.
  return {value != nullptr && std::strcmp(value, "1") == 0, L"Intel-compatible H.264 Encoder MFT (openh264)",
          L"H.264 Video Decoder MFT (libavcodec)"};
}

void H264TransformsRegister(const H264TransformSetting& setting) {
  if (setting.hardware) {
    MftRegistryAdd({CLSID_H264EncoderMft,
                    MFT_CATEGORY_VIDEO_ENCODER,
                    MFT_ENUM_FLAG_HARDWARE | MFT_ENUM_FLAG_ASYNCMFT,
                    setting.encoder_name,
                    {{MFMediaType_Video, MFVideoFormat_I420}, {MFMediaType_Video, MFVideoFormat_NV12}},
                    {{MFMediaType_Video, MFVideoFormat_H264}},
                    &CreateH264EncoderTransform});
  } else {
    // Needed when an earlier call added the encoder: a later call with the flag off must take that
    // entry out again.
    MftRegistryRemove(CLSID_H264EncoderMft);
  }
  MftRegistryAdd({CLSID_H264DecoderMft,
                  MFT_CATEGORY_VIDEO_DECODER,
                  MFT_ENUM_FLAG_SYNCMFT,
                  setting.decoder_name,
                  {{MFMediaType_Video, MFVideoFormat_H264}},
                  {{MFMediaType_Video, MFVideoFormat_NV12}, {MFMediaType_Video, MFVideoFormat_I420}},
                  &CreateH264DecoderTransform});
}

}  // namespace w32
