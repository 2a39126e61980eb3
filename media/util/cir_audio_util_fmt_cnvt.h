// Audio format conversion and band filter, thin logic over the audio
// wrapper's sample kernels and band-splitting filter; and the filler of a
// frame descriptor's video part.
//
// An audio payload is described by the audio part of a frame descriptor
// (rate, samples per channel, channels, sample type); its layout is not part
// of the description: every converter takes a planar flag per side, 0 for
// interleaved samples and non-zero for planar ones (channel after channel).
// Every `size` argument enters as the destination's room in bytes and leaves
// as the bytes written; a refused conversion writes nothing, logs its line
// (level CRIT) and leaves the size alone (payload to payload: sets it to 0).
// Nothing allocates or locks. Log tag "ACONVT".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

// Size of the working blocks of payload to payload: 60 ms of stereo 48 kHz
// 4-byte samples; the largest source it takes.
enum : uint32_t { CIR_AUDIO_UTIL_FMT_CNVT_WORK_SIZE = 23040 };

// Converts layout, then sample type, then channel count (1 <-> 2); the rate
// is never converted. Source and destination may be the same payload.
void cir_audio_util_fmt_cnvt_pyld_to_pyld(const cir_audio_format_t* src_desc, const void* src, uint8_t src_planar,
                                          const cir_audio_format_t* dst_desc, void* dst, uint8_t dst_planar,
                                          uint32_t* size);
// Interleaves a planar block or makes an interleaved one planar (equal flags copy).
bool cir_audio_util_fmt_cnvt_channel_type(uint32_t sample_type, uint32_t samples_per_ch, uint32_t channels,
                                          uint8_t src_planar, const void* src, uint8_t dst_planar, void* dst,
                                          uint32_t* size);
// `count` samples (all channels) from one sample type to another.
bool cir_audio_util_fmt_cnvt_sample_type(uint32_t src_type, const void* src, uint32_t count, uint32_t dst_type,
                                         void* dst, uint32_t* size);
// Interleaved mono to stereo (each sample copied) or stereo to mono (the mean).
bool cir_audio_util_fmt_cnvt_channel(uint32_t sample_type, uint32_t samples_per_ch, uint32_t src_channels,
                                     const void* src, uint32_t dst_channels, void* dst, uint32_t* size);

// ---- band filter -------------------------------------------------------------
// Splits a planar full-band FLOATS16 block into 16 kHz-wide bands and merges
// it again: WB one band (a copy), SWB two, FB three. The band block holds,
// channel after channel, the channel's bands lowest first, each
// 16000 x frame_ms / 1000 samples; both blocks have the same size. Source and
// destination may be the same block. The filter keeps state across blocks.

typedef struct cir_audio_util_band_filter cir_audio_util_band_filter_t;

// Null (with an assertion) for an invalid bandwidth type or a failed splitter.
cir_audio_util_band_filter_t* cir_audio_util_band_filter_create(uint32_t bw_type, uint32_t channels,
                                                                uint32_t frame_ms);
void cir_audio_util_band_filter_analysis(cir_audio_util_band_filter_t* filter, const float* full_band,
                                         float* bands);
void cir_audio_util_band_filter_synthesis(cir_audio_util_band_filter_t* filter, const float* bands,
                                          float* full_band);
void cir_audio_util_band_filter_release(cir_audio_util_band_filter_t* filter);
// 1 (WB), 2 (SWB), 3 (FB); 0 with an assertion for any other type.
uint32_t _cir_audio_util_get_band_count(uint32_t bw_type);

// ---- video descriptor --------------------------------------------------------

// Marks the descriptor's video part valid (format flag 4, video flags exactly
// 2) and fills width, height, codec, rotation and the extra video word; user
// data of 1 to 64 bytes is copied, else the stored length is 0. 0 when the
// stored length equals `user_data_len`, else -98.
int32_t cir_frame_desc_set_video(cir_frame_desc_t* desc, int16_t width, int16_t height, uint32_t codec,
                                 uint32_t rotation, uint32_t extra, const void* user_data, int32_t user_data_len);
