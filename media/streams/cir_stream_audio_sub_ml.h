// Sub-media-lines of an audio stream (log tag "S.A.ST"): a set of up to 16
// media lines through which local audio sources (a file player, say) are
// mixed into the stream's output. Each line holds a resampler that brings the
// source's frames to the stream's format and feeds the stream's mixer node; a
// source is plugged into a free line (one whose SSRC is 0), announced to the
// mixer as a sub-track and holds a reference on the stream until it is
// plugged out. A source with SSRC 0 is refused: 0 marks a free line.
//
// Every function runs on the stream's task queue; the sources send from any
// thread (their frames run through the lines on that queue).
#pragma once

#include <cstdint>

#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_stream.h"

typedef struct cir_stream_audio_sub_ml cir_stream_audio_sub_ml_t;

enum : int32_t { CIR_STREAM_AUDIO_SUB_ML_MAX = 16 };

// A set of `count` lines (at most 16) feeding `mixer` (retained), each with a
// resampler from the stream's module factory opened with `attr`; null on any
// failure (nothing is left behind). The mixer keeps the output it had: the
// lines end in it.
cir_stream_audio_sub_ml_t* cir_stream_audio_sub_ml_create(cir_stream_t* stream, const cir_media_attr_t* attr,
                                                          int32_t count, cir_module_t* mixer);
void cir_stream_audio_sub_ml_release(cir_stream_audio_sub_ml_t* set);
// Start (stop) every line and its resampler.
void cir_stream_audio_sub_ml_start(cir_stream_audio_sub_ml_t* set);
void cir_stream_audio_sub_ml_stop(cir_stream_audio_sub_ml_t* set);
// 0, or -100 when the source cannot be plugged in (nothing changes).
int32_t cir_stream_audio_sub_ml_plugin_source(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set,
                                              cir_source_t* source, uint8_t mute, uint8_t solo);
// Detaches the source, tells the mixer how the track ends (mode of the
// mixer's delete control: 1 when its samples run out, 2 after its fade-out,
// else at once), frees the line and drops the stream reference; 0, or -100.
int32_t cir_stream_audio_sub_ml_plugout_source(cir_stream_t* stream, cir_stream_audio_sub_ml_t* set,
                                               cir_source_t* source, uint32_t mode);
int32_t cir_stream_audio_sub_ml_get_used_count(cir_stream_audio_sub_ml_t* set);
// The first free line's index, or -1.
int32_t cir_stream_audio_sub_ml_find_empty(cir_stream_audio_sub_ml_t* set);
// The index of the line bound to `ssrc`, or -1.
int32_t cir_stream_audio_sub_ml_find_by_ssrc(cir_stream_audio_sub_ml_t* set, uint32_t ssrc);
