// Inside the audio file player: the object record.
#pragma once

#include <atomic>

#include "media/format/cir_audio_file_player.h"
#include "media/format/cir_fmt_wav.h"
#include "runtime/osm_tasktimer.h"

struct cir_audio_file_player {
  osm_obj_t obj;   // label: the first 15 characters of name
  char name[96];   // "aud_fply.%s.%p", for log lines
  cir_wav_t* wav;
  cir_frame_zone_t* frame_zone;  // retained
  uint32_t sample_rate;
  uint32_t channels;
  uint32_t sample_type;
  uint32_t ssrc;
  int32_t period_ms;
  uint32_t samples_per_tick;
  osm_taskqueue_t* task_queue;  // retained while playing
  std::atomic<osm_tasktimer_t*> timer;  // taken by the last tick or a stop, whichever comes first
  std::atomic<bool> ended_early;        // the last tick ran before start stored the timer
  cir_iface_t* target;          // retained while playing
  int32_t repeat_count;
  int32_t curr_repeat;
  cir_audio_file_player_end_fn on_end;
  void* on_end_data;
};

// Destroy function of the record; not called directly.
void cir_audio_file_player_obj_release(void* player);
