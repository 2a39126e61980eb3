// Four services the Opus nodes need beyond the published libopus requests,
// built over the public API only:
//
// - The class of a coded packet (what a codec-internal "class of the last
//   frame" request would report), read from the packet itself: a packet of
//   one byte or less, or whose first frame is empty, is SILENCE; a CELT-only
//   packet (TOC configuration 16..31) is VOICED_CELT; a SILK-only or hybrid
//   packet takes the signal type of its first SILK frame from the SILK
//   header (VAD flags and LBRR flag of each channel, the stereo prediction
//   weights and mid-only flag of a stereo packet, then the frame-type
//   symbol), mono or stereo, decoded with the Opus range decoder
//   (media/transport/cir_opus_rdec.h): INACTIVE, UNVOICED or VOICED_SILK.
//   When the packet carries LBRR (in-band FEC) data, those frames precede the
//   regular one and are not walked: an active first frame (VAD flag set)
//   then counts as VOICED_SILK, an inactive one as INACTIVE. A packet that is
//   not a valid Opus packet is INVALID. Never reads past `len`.
// - A coding-layer preference (speech layer 6000, transform layer 6001).
//   libopus publishes no request that prefers or forces a layer; the nearest
//   public control is the signal hint (OPUS_SET_SIGNAL). The preference is
//   applied as that hint only while the hint is still OPUS_AUTO, so it never
//   overrides a signal type the caller set (the Opus encoder node sets one
//   at open, so there the preference leaves the encoder as it is).
// - A float decode that takes the receiver's silence state. An empty payload
//   yields one block of the public decoder's packet-loss concealment whether
//   or not the sender is silent; the state is accepted so callers state it,
//   and does not change the output.
// - Headroom for float output. libopus leaves it to float callers: a frame
//   decoded after a lost one, or its concealment, can overshoot the coded
//   signal by several dB and pass full scale, where the mixer's clamp would
//   cut the waveform (an audible click). libopus bends its own 16-bit output
//   with opus_pcm_soft_clip; the decoder node does the same to its float
//   frames, against a ceiling two 16-bit steps below full scale so that a
//   bent peak stays off the rail of a 16-bit device whichever scale (32767
//   or 32768) converts it. A frame inside the ceiling, with no bend carried
//   over from the frame before, is left untouched.
#pragma once

#include <opus/opus.h>

#include <cstddef>
#include <cstdint>

// Frame classes, in the numbering of the class request the nodes map.
enum cir_opus_frame_class_e : int32_t {
  CIR_OPUS_FRAME_CLASS_SILENCE = 6100,      // DTX or empty frame
  CIR_OPUS_FRAME_CLASS_INACTIVE = 6101,     // SILK frame without voice activity
  CIR_OPUS_FRAME_CLASS_UNVOICED = 6102,     // SILK unvoiced
  CIR_OPUS_FRAME_CLASS_VOICED_SILK = 6103,  // SILK voiced
  CIR_OPUS_FRAME_CLASS_VOICED_CELT = 6104,  // CELT-only frame
  CIR_OPUS_FRAME_CLASS_INVALID = 6105,      // not a valid Opus packet
};

// Coding-layer preferences.
enum cir_opus_mode_pref_e : int32_t {
  CIR_OPUS_MODE_PREF_SPEECH = 6000,
  CIR_OPUS_MODE_PREF_TRANSFORM = 6001,
};

int32_t cir_opus_ext_classify_packet(const uint8_t* pkt, size_t len);
// OPUS_OK, or the libopus error of the signal request; OPUS_BAD_ARG for an
// unknown preference or a null encoder.
int cir_opus_ext_set_mode_preference(OpusEncoder* enc, int32_t pref);
// opus_decode_float without in-band FEC; an empty or null payload conceals
// one block of `frame_size` samples per channel.
int cir_opus_ext_decode_float(OpusDecoder* dec, const uint8_t* data, int32_t len, float* pcm, int frame_size,
                              bool silence);

// The ceiling of soft-clipped output: 1 - 2^-14.
inline constexpr float kCirOpusExtClipCeiling = 1.0f - 1.0f / 16384.0f;
// One bend carried per channel between frames; zero it when the decoder
// starts over.
inline constexpr int kCirOpusExtClipChannels = 2;
// Soft-clips `frames` interleaved frames of `channels` (1 or 2) into
// [-kCirOpusExtClipCeiling, kCirOpusExtClipCeiling]; `mem` holds one float
// per channel, carried from the previous frame. Nothing for bad arguments.
void cir_opus_ext_soft_clip(float* pcm, int frames, int channels, float* mem);
