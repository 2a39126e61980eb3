#include "media/nodes/cir_opus_ext.h"

#include <algorithm>
#include <cmath>

#include "media/nodes/cir_opus_ext_int.h"

namespace {

// Inverse cumulative tables (total 256) of the SILK header symbols.
// Stereo prediction weights, stage 1 (25 joint indices), then the two
// uniform refinements.
constexpr uint8_t kStereoStage1Icdf[25] = {249, 247, 246, 245, 244, 234, 210, 202, 201, 200, 197, 174, 82,
                                           59,  56,  55,  54,  46,  22,  12,  11,  10,  9,   7,   0};
constexpr uint8_t kUniform3Icdf[3] = {171, 85, 0};
constexpr uint8_t kUniform5Icdf[5] = {205, 154, 102, 51, 0};
// Mid-only flag (probabilities 192/256 and 64/256).
constexpr uint8_t kMidOnlyIcdf[2] = {64, 0};
// Frame type of an inactive frame (types 0 and 1) and of an active frame
// (types 2..5).
constexpr uint8_t kTypeInactiveIcdf[2] = {230, 0};
constexpr uint8_t kTypeActiveIcdf[4] = {232, 158, 10, 0};

constexpr int kMaxSilkFrames = 3;

// The SILK frames per channel of a SILK-only or hybrid TOC configuration.
int silk_frames_of(int config) {
  if (config >= 12) return 1;  // hybrid: 10 or 20 ms
  switch (config & 3) {
    case 2:
      return 2;  // 40 ms
    case 3:
      return 3;  // 60 ms
    default:
      return 1;  // 10 or 20 ms
  }
}

}  // namespace

int32_t _cir_opus_ext_silk_class(const uint8_t* frame, size_t len, int silk_frames, bool stereo) {
  cir_opus_rdec_t d;
  cir_opus_rdec_init(&d, frame, len);
  const int channels = stereo ? 2 : 1;
  int vad[2][kMaxSilkFrames] = {};
  bool lbrr = false;
  for (int c = 0; c < channels; ++c) {
    for (int i = 0; i < silk_frames; ++i) vad[c][i] = cir_opus_rdec_bit_logp(&d, 1);
    lbrr |= cir_opus_rdec_bit_logp(&d, 1) != 0;
  }
  // LBRR frames come before the regular ones; only their presence is used.
  if (lbrr) return vad[0][0] ? CIR_OPUS_FRAME_CLASS_VOICED_SILK : CIR_OPUS_FRAME_CLASS_INACTIVE;
  if (stereo) {
    cir_opus_rdec_icdf(&d, kStereoStage1Icdf, 8);
    for (int w = 0; w < 2; ++w) {
      cir_opus_rdec_icdf(&d, kUniform3Icdf, 8);
      cir_opus_rdec_icdf(&d, kUniform5Icdf, 8);
    }
    if (!vad[1][0]) cir_opus_rdec_icdf(&d, kMidOnlyIcdf, 8);
  }
  if (!vad[0][0]) {
    cir_opus_rdec_icdf(&d, kTypeInactiveIcdf, 8);
    return CIR_OPUS_FRAME_CLASS_INACTIVE;
  }
  const int type = 2 + cir_opus_rdec_icdf(&d, kTypeActiveIcdf, 8);
  return (type >> 1) == 2 ? CIR_OPUS_FRAME_CLASS_VOICED_SILK : CIR_OPUS_FRAME_CLASS_UNVOICED;
}

int32_t cir_opus_ext_classify_packet(const uint8_t* pkt, size_t len) {
  if (!pkt || len <= 1) return CIR_OPUS_FRAME_CLASS_SILENCE;
  const int config = pkt[0] >> 3;
  const uint8_t* frames[48];
  opus_int16 sizes[48];
  unsigned char toc = 0;
  const opus_int32 plen = len > 0x7fffffff ? 0x7fffffff : static_cast<opus_int32>(len);
  const int n = opus_packet_parse(pkt, plen, &toc, frames, sizes, nullptr);
  if (n <= 0) return CIR_OPUS_FRAME_CLASS_INVALID;
  if (sizes[0] == 0) return CIR_OPUS_FRAME_CLASS_SILENCE;
  if (config >= 16) return CIR_OPUS_FRAME_CLASS_VOICED_CELT;
  return _cir_opus_ext_silk_class(frames[0], static_cast<size_t>(sizes[0]), silk_frames_of(config),
                                  (pkt[0] & 0x4) != 0);
}

int cir_opus_ext_set_mode_preference(OpusEncoder* enc, int32_t pref) {
  if (!enc) return OPUS_BAD_ARG;
  opus_int32 signal = 0;
  if (pref != CIR_OPUS_MODE_PREF_SPEECH && pref != CIR_OPUS_MODE_PREF_TRANSFORM) return OPUS_BAD_ARG;
  const int r = opus_encoder_ctl(enc, OPUS_GET_SIGNAL(&signal));
  if (r != OPUS_OK) return r;
  if (signal != OPUS_AUTO) return OPUS_OK;
  return opus_encoder_ctl(enc, OPUS_SET_SIGNAL(pref == CIR_OPUS_MODE_PREF_SPEECH ? OPUS_SIGNAL_VOICE
                                                                                 : OPUS_SIGNAL_MUSIC));
}

int cir_opus_ext_decode_float(OpusDecoder* dec, const uint8_t* data, int32_t len, float* pcm, int frame_size,
                              bool silence) {
  // Concealment is the same while the sender is silent (see the header).
  (void)silence;
  if (!data || len <= 0) return opus_decode_float(dec, nullptr, 0, pcm, frame_size, 0);
  return opus_decode_float(dec, data, len, pcm, frame_size, 0);
}

void cir_opus_ext_soft_clip(float* pcm, int frames, int channels, float* mem) {
  if (!pcm || !mem || frames <= 0 || channels < 1 || channels > kCirOpusExtClipChannels) return;
  const size_t n = static_cast<size_t>(frames) * static_cast<size_t>(channels);
  bool bend = false;
  for (int c = 0; c < channels; ++c) bend = bend || mem[c] != 0.f;
  for (size_t i = 0; i < n && !bend; ++i) bend = std::fabs(pcm[i]) > kCirOpusExtClipCeiling;
  if (!bend) return;
  // opus_pcm_soft_clip bends into [-1, 1]; scaled to and from the ceiling.
  for (size_t i = 0; i < n; ++i) pcm[i] /= kCirOpusExtClipCeiling;
  opus_pcm_soft_clip(pcm, frames, channels, mem);
  for (size_t i = 0; i < n; ++i) pcm[i] = std::clamp(pcm[i] * kCirOpusExtClipCeiling, -kCirOpusExtClipCeiling,
                                                     kCirOpusExtClipCeiling);
}
