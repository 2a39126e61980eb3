// Audio file player: plays a WAV file as a stream of audio frames. On a
// periodic task timer it reads one period of samples, wraps them in an audio
// frame and delivers the frame to a target interface; at each end of the
// file it delivers an EVENT signal frame carrying SOURCE_EOF (the file starts
// again) or, after the last repetition, SOURCE_END_OF_PLAYING (the timer
// stops and the end callback runs). The signal pack of an event frame holds
// the event id as its one 64-bit value. Ticks run on the player's task queue;
// the timer holds a reference to the player. Log tag "VAFPLY".
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "runtime/osm_taskqueue.h"

typedef struct cir_audio_file_player cir_audio_file_player_t;

typedef void (*cir_audio_file_player_end_fn)(void* data);

// Opens the WAV file for reading; the zone (retained) gives the frames. Null
// on failure.
cir_audio_file_player_t* cir_audio_file_player_create(const char* path, cir_frame_zone_t* zone);
// Starts the timer: every period_ms one frame of period_ms of samples goes to
// the target, first at once. Without a queue the player makes a queue
// "afp-sched". repeat_count N >= 1 plays the file N times, 0 or less until
// stopped. False while it runs already.
bool cir_audio_file_player_start_on_sched_with_target(cir_audio_file_player_t* player, int32_t period_ms,
                                                      cir_iface_t* target, osm_taskqueue_t* queue,
                                                      int32_t repeat_count, cir_audio_file_player_end_fn on_end,
                                                      void* on_end_data);
// Cancels the timer and lets go of the target and the queue.
void cir_audio_file_player_stop(cir_audio_file_player_t* player);
void cir_audio_file_player_set_ssrc(cir_audio_file_player_t* player, uint32_t ssrc);
// Reads as many samples per channel as the frame's audio part asks for into
// the frame; false on a read error. *eof (when given) tells a short read.
bool cir_audio_file_player_read(cir_audio_file_player_t* player, cir_frame_t* frame, bool* eof);
// Moves to a time (ns) from the start of the data.
void cir_audio_file_player_seek(cir_audio_file_player_t* player, int64_t time_ns);
// The WAV format of the file.
const cir_audio_format_t* cir_audio_file_player_get_format(cir_audio_file_player_t* player);
bool cir_audio_file_player_retain(cir_audio_file_player_t* player);
// The last release closes the file and releases the zone; null is ignored.
void cir_audio_file_player_release(cir_audio_file_player_t* player);
