// The talk-spurt record of a receive-mix track: a run-length text of what the
// track played in each 20 ms slot, one letter and a frame count per run:
// 'T' talk, 'S' silence, 'L' concealed loss, 'W' waiting for the buffer to
// refill, 'K' a wait that was a delay spike inside a talk spurt, 'U' time the
// track was inactive. '*' is the type while no run is in progress. The
// stream reads the text frame by frame and resets it after copying it.
// Runs on the stream's task queue only. Log tag "TRK.RTST".
#pragma once

#include <cstdint>

#include "runtime/osm_ostr.h"

typedef struct cir_track_rtst {
  int32_t type;       // letter of the run in progress, '*' for none
  int64_t count;      // frames in the run in progress
  osm_ostr_t* text;   // finished runs, "%c%lld" each
  int32_t total;      // frames written into the text so far
} cir_track_rtst_t;

// Type '*', count 0, total 0 and a new empty text with room for 1024
// characters; false with the assertion "ostr creation fail" when the text
// cannot be made.
bool _track_rtst_init(cir_track_rtst_t* r);
// Releases the text.
void _track_rtst_uninit(cir_track_rtst_t* r);

// One frame of a type other than 'W'; ignored while a wait is in progress.
void _track_rtst_add_with_type(cir_track_rtst_t* r, int32_t next);
// One more frame in the run in progress, whatever its type (a frame played
// while the track buffers).
void _track_rtst_extend(cir_track_rtst_t* r);
// A stretch of inactivity, written as 'U' at once; only while no run is in
// progress.
void _track_rtst_add_unknown(cir_track_rtst_t* r, int64_t frames);
void _track_rtst_wait_begin(cir_track_rtst_t* r);
void _track_rtst_wait_end_with_silence(cir_track_rtst_t* r);
void _track_rtst_wait_end_with_spike(cir_track_rtst_t* r);
// Writes the run in progress (a wait as silence, an inactive run dropped)
// and clears it.
void _track_rtst_finish(cir_track_rtst_t* r);
// Empties the text and clears the run; with `keep_covered` the text restarts
// as 'U' and the frames it covered before, so that it stays aligned with the
// stream's frame count.
void _track_rtst_restart(cir_track_rtst_t* r, bool keep_covered);

// The text ("" when there is none).
const char* _track_rtst_text(const cir_track_rtst_t* r);
