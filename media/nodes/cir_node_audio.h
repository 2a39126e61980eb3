// Checks the audio nodes share: the media attributes they open with and the
// format of the frames the volume and mixer nodes take. Each refusal is the
// engine's assertion line naming the calling operation. Nothing here keeps
// state; callers run on their own task queue.
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"

// The open check, in this order: "med_attr is null", "Invalid media
// type(%d)" (anything but AUDIO), with `check_bw` "Invalid bw type(%d)", and
// with a `sample_type` other than UNKNOWN "Sample_type(%s) is not supported"
// for any other sample type. On success the audio part is copied into `out`
// (when given).
bool cir_node_audio_check_open(const cir_media_attr_t* attr, bool check_bw, uint32_t sample_type,
                               cir_audio_attr_t* out, const char* func);
// True when the frame is of the opened format (sample type, the bandwidth's
// rate, channel count) and its payload holds its samples; otherwise the
// first mismatch: "sample_type(%s) is differ with configured
// sample_type(%s)", "samplerate(%d) is not match with configured bw(%s)",
// "channel(%d) is differ with configured channel(%d)", "Invalid payload
// size(%u), needed(%llu)".
bool cir_node_audio_check_frame(const cir_audio_attr_t* media, cir_frame_t* frame, const char* func);
