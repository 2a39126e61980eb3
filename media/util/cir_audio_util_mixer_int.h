// Inside the audio mixer: the mixer and track records and the internal steps.
// Callers hold mixer pointers and use the functions of cir_audio_util_mixer.h;
// the module (and its tests) include this header.
#pragma once

#include "media/util/cir_audio_sample_buff.h"
#include "media/util/cir_audio_util_mixer.h"
#include "media/util/cir_audio_util_vol.h"

typedef struct cir_audio_util_mixer_track {
  uint32_t ssrc;          // 0 when free
  uint8_t in_use;         // 1 while plugged in
  uint32_t disconn_cond;  // cir_audio_util_mixer_disconn_e
  uint8_t solo;
  uint8_t mute;
  uint8_t fade;           // 1: fade-in 1000 ms, fade-out 500 ms; 0: no fades
  cir_audio_util_vol_t vol;      // interleaved layout
  cir_audio_sample_buff_t* asb;  // sub-tracks only: "mixer_impl", no lock, no queue
} cir_audio_util_mixer_track_t;

enum : uint32_t { CIR_AUDIO_UTIL_MIXER_TRACKS = CIR_AUDIO_UTIL_MIXER_SUB_TRACKS + 1 };

struct cir_audio_util_mixer {
  cir_audio_attr_t attr;  // the owner's audio attributes; bandwidth, sample type, channels used
  cir_audio_util_mixer_disconn_cb on_disconnect;  // may be null
  void* user_data;
  osm_mempool_t* ova_pool;  // retained; handed to the track buffers
  cir_audio_util_mixer_track_t tracks[CIR_AUDIO_UTIL_MIXER_TRACKS];  // 0 main, 1..16 sub-tracks
  cir_audio_util_mixer_track_t* main;  // &tracks[0]
  cir_audio_util_mixer_track_t* subs;  // &tracks[1]
};

// The first plugged-in track (main first) with the SSRC, or null.
cir_audio_util_mixer_track_t* _cir_audio_util_mixer_get_track(cir_audio_util_mixer_t* mixer, uint32_t ssrc);
// Logs the state table at level INFO.
void _cir_audio_util_mixer_print_state(cir_audio_util_mixer_t* mixer);
