// The frame-rate regulator's record, for the streams and the tests.
#pragma once

#include <cstdint>

#include "callengine/stream/mrl_fps_regulator.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

enum : uint32_t {
  MRL_FPS_REG_INIT = 0,
  MRL_FPS_REG_MEASURING = 1,
  MRL_FPS_REG_STABLE = 2,
};

// Every field but the header is touched only on `wq` (reset included).
struct mrl_fps_regulator {
  osm_obj_t obj;
  char label[128];
  osm_zone_t* zone;
  osm_workqueue_t* wq;
  // Records of the posted record and drop tasks: the capture thread takes
  // them without touching the heap.
  osm_mempool_t* task_pool;
  int64_t clock_rate;
  int64_t tick_per_frm;  // 1 or more
  int64_t last_tick;     // 0 = nothing sent since the last reset
  int64_t carried;       // ticks beyond whole frame periods
  int64_t cur_fps;       // 1 or more
  int64_t min_fps;
  int64_t max_drop_fps;
  int32_t measure_start_cnt;
  int64_t first_tick;    // first sent tick in INIT, 0 = none
  int32_t init_drop_cnt;
  osm_list_t drops;      // drop records, newest first
  int32_t mon_intv_sec;
  int64_t mon_window;
  int64_t stable_window;
  int32_t drop_cnt;
  int64_t measure_start;
  uint32_t state;
};
