// Audio mixer: adds up to 16 sub-tracks of interleaved FLOAT PCM into a main
// track. Each main-track frame is mixed in place with one block from every
// active sub-track (clamped to -1.0 .. 1.0) and leaves as the mixed frame;
// sub-track frames are only buffered, one audio sample buffer per track,
// until the next main frame takes them. Every track has a volume utility for
// volume, mute, solo and fades. A sub-track may be told to leave once its
// data runs out or it has faded out; the mixer then unplugs it and calls the
// disconnect callback. Tracks are named by SSRC (0 is no sub-track SSRC).
// No lock: the owner calls every operation from one task queue. Log tag
// "mixer_impl".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "runtime/osm_mempool.h"

typedef struct cir_audio_util_mixer cir_audio_util_mixer_t;

// Called after a sub-track left by its disconnect condition.
typedef void (*cir_audio_util_mixer_disconn_cb)(void* user_data, uint32_t ssrc);

enum : uint32_t {
  CIR_AUDIO_UTIL_MIXER_SUB_TRACKS = 16,
  // Samples (all channels) of one mixing block: 11520 bytes of FLOAT.
  CIR_AUDIO_UTIL_MIXER_BLOCK_SAMPLES = 2880,
};

enum cir_audio_util_mixer_disconn_e : uint32_t {
  CIR_AUDIO_UTIL_MIXER_DISCONN_NONE = 0,
  CIR_AUDIO_UTIL_MIXER_DISCONN_ON_EMPTY = 1,    // leave when the data runs out
  CIR_AUDIO_UTIL_MIXER_DISCONN_ON_FADEOUT = 2,  // ... or once the gain is 0.001 or below
};

// A zeroed mixer; the pool (may be null) is retained and handed to the track
// buffers. Null when out of memory.
cir_audio_util_mixer_t* cir_audio_util_mixer_create(osm_mempool_t* pool, cir_audio_util_mixer_disconn_cb on_disconnect,
                                                    void* user_data);
// Takes the format (bandwidth type, sample type, channels) and plugs in the
// main track; frees every sub-track. May be repeated.
bool cir_audio_util_mixer_init(cir_audio_util_mixer_t* mixer, const cir_audio_attr_t* attr, uint32_t main_ssrc);
bool cir_audio_util_mixer_plugin_sub_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t mute, uint8_t solo);
bool cir_audio_util_mixer_plugout_sub_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc);
// CIR_OK: the frame (a main-track frame) holds the mix; CIR_OK_NO_OUTPUT: a
// sub-track frame was buffered; CIR_ERROR: refused.
int32_t cir_audio_util_mixer_process(cir_audio_util_mixer_t* mixer, cir_frame_t* frame);
// Any plugged-in track, the main track included.
bool cir_audio_util_mixer_set_volume(cir_audio_util_mixer_t* mixer, uint32_t ssrc, float db);
bool cir_audio_util_mixer_set_mute(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t mute);
bool cir_audio_util_mixer_set_solo(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t solo);
bool cir_audio_util_mixer_set_fade(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint8_t fade);
// Sub-tracks only; a track with a condition takes no more data.
bool audio_util_mixer_set_disconn_condition(cir_audio_util_mixer_t* mixer, uint32_t ssrc, uint32_t condition);
bool cir_audio_util_mixer_set_disconn_on_empty(cir_audio_util_mixer_t* mixer, uint32_t ssrc);
bool cir_audio_util_mixer_set_disconn_on_fadeout(cir_audio_util_mixer_t* mixer, uint32_t ssrc);
void cir_audio_util_mixer_release(cir_audio_util_mixer_t* mixer);
