// Volume utility: applies a gain in dB with mute and exponential fade-in and
// fade-out ramps to PCM samples in place. A fade covers the whole 90.309 dB
// span in its fade time by equal dB steps, one step per sample instant,
// identical on all channels. The record is embedded by its owner (no
// allocation of its own) and used from one thread; nothing locks. Log tag
// "vol_impl".
#pragma once

#include <cstdint>

typedef struct cir_audio_util_vol {
  uint32_t channels;
  uint32_t sample_rate;  // Hz; turns fade times into sample counts
  uint32_t sample_type;  // cir_audio_sample_type_e
  uint8_t interleaved;   // 1: frame after frame; other values: channel after channel
  uint8_t mute;          // 1 when muted
  float volume_db;       // requested volume, -90.309 .. +90.309
  float cur_gain;        // linear gain applied to the next sample instant
  float target_gain;     // linear gain the ramp moves towards
  uint32_t fadein_ms;    // 0 .. 10000
  float fadein_step;     // per-instant factor while the gain rises
  uint32_t fadeout_ms;   // 0 .. 10000
  float fadeout_step;    // per-instant divisor while the gain falls
} cir_audio_util_vol_t;

enum : uint32_t { CIR_AUDIO_UTIL_VOL_MAX_FADE_MS = 10000 };

// 0 dB, unmuted, unity gain, fade-in 200 ms, fade-out 500 ms; false for a null vol.
bool cir_audio_util_vol_init(cir_audio_util_vol_t* vol, uint32_t channels, uint32_t sample_rate,
                             uint32_t sample_type, uint8_t interleaved);
// In place over `count` sample instants. True when the samples were changed or
// silenced; false when the gain is unity (samples untouched) or on a fault.
bool cir_audio_util_vol_process(cir_audio_util_vol_t* vol, void* samples, uint32_t count);
// Saturates to -90.309 .. +90.309 dB; while muted the value takes effect on unmute.
bool cir_audio_util_vol_set_volume(cir_audio_util_vol_t* vol, float db);
float cir_audio_util_vol_get_volume(cir_audio_util_vol_t* vol);
bool cir_audio_util_vol_set_mute(cir_audio_util_vol_t* vol, uint8_t mute);
uint8_t cir_audio_util_vol_get_mute(cir_audio_util_vol_t* vol);
// False above 10000 ms; 0 makes a pending ramp in that direction jump.
bool cir_audio_util_vol_set_fadein_time_ms(cir_audio_util_vol_t* vol, uint32_t ms);
bool cir_audio_util_vol_set_fadeout_time_ms(cir_audio_util_vol_t* vol, uint32_t ms);
float cir_audio_util_vol_get_cur_gain(cir_audio_util_vol_t* vol);
