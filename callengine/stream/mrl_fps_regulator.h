// Frame-rate regulator of the video and presentation send streams: paces the
// frames handed to the media engine and lowers the frame rate when the media
// engine reports dropped frames. Every update runs on the regulator's work
// queue; the send path asks synchronously, records and drops are posted.
#pragma once

#include <cstdint>

#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

typedef struct mrl_fps_regulator_param {
  int64_t clock_rate;       // ticks per second, 1 or more
  int64_t fps;              // initial and maximum frame rate
  int64_t min_fps;          // 0 = none
  int64_t max_drop_fps;     // largest step, 0 = no cap
  int64_t mon_intv_sec;     // monitoring interval
  int64_t stable_sec;       // quiet time that makes the regulator stable
  int32_t measure_start_cnt;  // drops that start a measurement
} mrl_fps_regulator_param_t;

typedef struct mrl_fps_regulator mrl_fps_regulator_t;

// Null on an argument fault or allocation failure (each with its assertion
// line). The regulator retains the zone and the work queue.
mrl_fps_regulator_t* mrl_fps_regulator_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq,
                                              const mrl_fps_regulator_param_t* param);
// True when a frame with this tick may be sent now; runs on the work queue
// (inline when called there).
bool mrl_fps_regulator_get_timing(mrl_fps_regulator_t* reg, int64_t tick);
// A frame with this tick was sent; posted to the work queue.
void mrl_fps_regulator_record_tx_op(mrl_fps_regulator_t* reg, int64_t tick);
// The media engine dropped a frame with this tick; posted to the work queue.
void mrl_fps_regulator_notify_encoder_frame_drop(mrl_fps_regulator_t* reg, int64_t tick);
// Forgets the pacing and the measurement; state and frame rate stay. Runs on
// the caller's thread, which must be the work queue's.
void mrl_fps_regulator_reset(mrl_fps_regulator_t* reg);
void mrl_fps_regulator_release(mrl_fps_regulator_t* reg);  // null is ignored
