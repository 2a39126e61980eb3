// What the audio receive stream and the receive mixer stream share: the
// sample buffer handed to the pulling thread under its lock, the check of a
// module just made, and the steps of the output completion that feed the
// sample buffer. The log lines name the caller's tag.
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_module.h"
#include "media/streams/cir_stream_priv.h"
#include "media/util/cir_audio_sample_buff.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_tasktimer.h"

// The buffer in `*slot` with a reference for the caller, or null.
cir_audio_sample_buff_t* cir_audio_rx_asb_take(int32_t* lock, cir_audio_sample_buff_t* const* slot);

// Puts `asb` into `*slot` under `lock`; the old buffer is released outside it.
void cir_audio_rx_asb_swap(int32_t* lock, cir_audio_sample_buff_t** slot, cir_audio_sample_buff_t* asb);

// Empties the buffer, keeping its channel count, sample type and rate; null does nothing.
void cir_audio_rx_asb_reset(cir_audio_sample_buff_t* asb);

// Cancels and gives back the play timer in `*timer`, if any.
void cir_audio_rx_play_timer_stop(osm_tasktimer_t** timer);

// Replaces the play timer in `*timer` by one running `cb(b)` every
// `period_ns` on b's queue; the timer holds a reference on `b` until it ends.
// Leaves `*timer` null when the timer cannot run.
void cir_audio_rx_play_timer_start(cir_stream_t* b, osm_tasktimer_t** timer, osm_taskqueue_fn cb, int64_t period_ns);

// `m` when it was made and its init passed; otherwise releases it and gives null.
cir_module_t* cir_audio_rx_made(cir_module_t* m);

// The first steps of the output completion of stream `b`: a signal frame goes
// to the media probe's targets (CIR_OK_NO_OUTPUT); without a sample buffer,
// "[<name>] audio buffer is null" (level 3) under `tag` and
// CIR_ERROR_INVALID_STATUS; otherwise CIR_OK and the caller writes the samples.
int32_t cir_audio_rx_completed_enter(cir_stream_t* b, const cir_audio_sample_buff_t* asb, cir_frame_t* frame,
                                     const char* tag, const char* name);

// Sets the buffer's last audio level from the power of the frame's samples.
void cir_audio_rx_completed_level(cir_audio_sample_buff_t* asb, cir_frame_t* frame);
