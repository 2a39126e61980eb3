// Frame-rate regulator. The send path asks for timing synchronously on the
// regulator's work queue; records of sent frames and the media engine's drop
// reports are posted there, each task holding a regulator reference. Reset
// runs on the caller's thread, which is the owner's work queue.
#include "callengine/stream/mrl_fps_regulator.h"

#include <cinttypes>
#include <cstdio>

#include "callengine/stream/mrl_fps_regulator_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"

namespace {

const char kTag[] = "mFPS_REGULATOR";
const char kOwner[] = "fps-regulator";

// One reported drop while MEASURING. The node's owner points back to the record, which is how
// clear_drops and trim_drop_list get from a list node to the memory they free.
struct drop_rec {
  osm_list_t node;
  int64_t tick;
};

// Carries one request to the work queue. Posted updates take it from the pool; get_timing keeps it
// on its stack, since it waits for the answer.
struct reg_task {
  mrl_fps_regulator_t* reg;
  int64_t tick;
  bool answer;
};

// The rate never goes below 1 fps and a clock slower than the frame rate
// still paces by one tick, so the remainder step never divides by 0.
int64_t tick_per_frame(int64_t clock_rate, int64_t fps) {
  // The division truncates: 90000 ticks at 7 fps give 12857, and a clock of 10 at 30 fps would
  // give 0, which becomes 1.
  if (clock_rate <= 0 || fps <= 0) return 1;
  int64_t t = clock_rate / fps;
  return t < 1 ? 1 : t;
}

void clear_drops(mrl_fps_regulator_t* r) {
  while (!osm_list_is_empty(&r->drops)) {
    osm_list_t* n = r->drops.next;
    osm_list_unlink(n);
    osm_mem_release(n->owner);
  }
  r->drop_cnt = 0;
}

// Drops whose age is still within mon_window stay. New records go in right behind the list head,
// so the head's prev is the oldest and the walk can stop at the first one young enough.
void trim_drop_list(mrl_fps_regulator_t* r, int64_t tick) {
  while (!osm_list_is_empty(&r->drops)) {
    osm_list_t* oldest = r->drops.prev;
    auto* d = static_cast<drop_rec*>(oldest->owner);
    if (tick - d->tick <= r->mon_window) break;
    osm_list_unlink(oldest);
    osm_mem_release(d);
    r->drop_cnt--;
  }
}

// Lowers the rate by the average number of drops per second, once more than mon_window ticks have
// passed since measure_start. A step of 0 leaves the measurement running with its drops.
void update_tick_per_frm(mrl_fps_regulator_t* r, int64_t tick) {
  if (tick - r->measure_start <= r->mon_window || r->drop_cnt <= 0) return;
  int64_t step = r->drop_cnt / r->mon_intv_sec;
  // Rounds by the first decimal digit: 7 drops in 2 s give 3, and 70 / 2 = 35 ends in 5, so the
  // step becomes 4. With 2 drops in 5 s, 20 / 5 = 4 and the step stays 0.
  if ((static_cast<int64_t>(r->drop_cnt) * 10 / r->mon_intv_sec) % 10 >= 5) step++;
  if (r->max_drop_fps > 0 && step > r->max_drop_fps) step = r->max_drop_fps;
  if (step <= 0) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "[fps regulator:%s, dropped_frames=%d] fps drop curr:%lldfps  next:%lldfps", r->label,
          r->drop_cnt, static_cast<long long>(r->cur_fps), static_cast<long long>(r->cur_fps - step));
  int64_t next = r->cur_fps - step;
  if (r->min_fps > 0 && next < r->min_fps) next = r->min_fps;
  if (next < 1) next = 1;
  r->cur_fps = next;
  r->tick_per_frm = tick_per_frame(r->clock_rate, next);
  // The frame period has changed, so pacing starts over: with last_tick 0 the next timing question
  // is answered yes, and the record after it begins with nothing carried.
  r->last_tick = 0;
  r->carried = 0;
  clear_drops(r);
  r->measure_start = tick;
}

// No transition in this file leads out of STABLE: later drops are ignored and the rate keeps its
// last value.
void to_stable(mrl_fps_regulator_t* r) {
  r->state = MRL_FPS_REG_STABLE;
  clear_drops(r);
}

// Carries over the ticks by which a frame came late, so the average rate holds. With 3000 ticks
// per frame, ticks 9000 and then 12500 leave 500, and the next frame is due from 15000 instead of
// 15500.
void record_tx_op(mrl_fps_regulator_t* r, int64_t t) {
  int64_t carried = r->last_tick > 0 ? r->carried + t - r->last_tick : 0;
  r->last_tick = t;
  r->carried = carried % r->tick_per_frm;
  switch (r->state) {
    case MRL_FPS_REG_INIT:
      if (r->first_tick == 0) {
        r->first_tick = t;
      } else if (r->init_drop_cnt < r->measure_start_cnt && t - r->first_tick >= r->stable_window) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[fps regulator:%s] state transition from INIT to STABLE", r->label);
        to_stable(r);
      }
      break;
    case MRL_FPS_REG_MEASURING:
      // Few drops for long enough end the measurement. With a measure_start_cnt below 1 this
      // cannot happen, since drop_cnt is not negative; the min_fps test below is then the way to
      // STABLE.
      if (r->drop_cnt < r->measure_start_cnt && t - r->measure_start >= r->stable_window) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[fps regulator:%s] state transition from MEASURING to STABLE (fd=%d)", r->label,
                r->drop_cnt);
        to_stable(r);
      }
      trim_drop_list(r, t);
      update_tick_per_frm(r, t);
      if (r->min_fps > 0 && r->cur_fps <= r->min_fps) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[fps regulator:%s] state transition from MEASURING to STABLE for min_fps(%lld)",
                r->label, static_cast<long long>(r->min_fps));
        to_stable(r);
      }
      break;
    default:
      break;
  }
}

void notify_drop(mrl_fps_regulator_t* r, int64_t t) {
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] frame is dropped. tick=%lld", r->label, static_cast<long long>(t));
  switch (r->state) {
    case MRL_FPS_REG_INIT:
      r->init_drop_cnt++;
      // The drop that reaches the threshold starts the measurement but is not put in the list, so
      // the rate is worked out from later drops.
      if (r->init_drop_cnt >= r->measure_start_cnt) {
        OSM_LOG(OSM_LOG_INFO, kTag, "[fps regulator:%s] state transition to MEASURING", r->label);
        r->state = MRL_FPS_REG_MEASURING;
        r->measure_start = t;
      }
      break;
    case MRL_FPS_REG_MEASURING: {
      auto* d = static_cast<drop_rec*>(osm_mem_calloc(r->zone, 8, 1, sizeof(drop_rec)));
      if (!d) return;
      d->tick = t;
      osm_list_init(&d->node, d);
      osm_list_insert_after(&r->drops, &d->node);
      r->drop_cnt++;
      break;
    }
    default:
      break;
  }
}

void run_record(void* arg) {
  auto* task = static_cast<reg_task*>(arg);
  mrl_fps_regulator_t* r = task->reg;
  record_tx_op(r, task->tick);
  // The record goes back before the reference does: the release may be the last one, and
  // obj_release gives up the pool the record came from.
  osm_mempool_free(task);
  osm_obj_release(r, kOwner, __FILE__, __LINE__);
}

void run_drop(void* arg) {
  auto* task = static_cast<reg_task*>(arg);
  mrl_fps_regulator_t* r = task->reg;
  notify_drop(r, task->tick);
  osm_mempool_free(task);
  osm_obj_release(r, kOwner, __FILE__, __LINE__);
}

void run_get_timing(void* arg) {
  auto* task = static_cast<reg_task*>(arg);
  const mrl_fps_regulator_t* r = task->reg;
  task->answer = true;
  // With nothing sent since the last reset or rate change the frame may go at once. Otherwise the
  // gap and the carried ticks must fill a frame period: with 3000 per frame and 500 carried, a gap
  // of 2500 passes and 2400 does not.
  if (r->last_tick != 0) {
    int64_t gap = task->tick - r->last_tick;
    task->answer = gap > 0 && gap + r->carried >= r->tick_per_frm;
  }
}

// Takes a reference and a task record for a posted update; nothing is posted
// when either cannot be had.
void post(mrl_fps_regulator_t* r, int64_t tick, osm_workqueue_fn fn) {
  // The pool is used before the reference is taken, so the caller must hold a reference of its own
  // during the call.
  if (!r) return;
  auto* task = static_cast<reg_task*>(_osm_mempool_malloc(r->task_pool));
  if (!task) return;
  if (!osm_obj_retain(r, kOwner, __FILE__, __LINE__)) {
    osm_mempool_free(task);
    return;
  }
  task->answer = false;
  task->reg = r;
  task->tick = tick;
  osm_workqueue_async(r->wq, fn, task);
}

void obj_release(void* arg) {
  auto* r = static_cast<mrl_fps_regulator_t*>(arg);
  clear_drops(r);
  // Every task held a reference: none of the pool's records is out.
  osm_mempool_release(r->task_pool);
  osm_workqueue_release(r->wq);
  // The zone, the header's parent, is released after this.
  osm_mem_release(r);
}

}  // namespace

mrl_fps_regulator_t* mrl_fps_regulator_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq,
                                              const mrl_fps_regulator_param_t* param) {
  if (!param) {
    OSM_LOG_ASSERT("cannot create fps regulator, no create param");
    return nullptr;
  }
  if (param->clock_rate < 1 || param->fps < 1 || param->mon_intv_sec < 1 || param->stable_sec < 1) {
    OSM_LOG_ASSERT("cannot create fps regulator, invalid initial parmeters. clock=%lld  fps=%lld  mon_intv=%lld  "
                   "trans_sec=%lld",
                   static_cast<long long>(param->clock_rate), static_cast<long long>(param->fps),
                   static_cast<long long>(param->mon_intv_sec), static_cast<long long>(param->stable_sec));
    return nullptr;
  }
  // The interval is kept in 32 bits and the windows are products with the
  // clock rate: larger values are argument faults, not overflows.
  if (param->mon_intv_sec > INT32_MAX || param->clock_rate > INT64_MAX / param->mon_intv_sec ||
      param->clock_rate > INT64_MAX / param->stable_sec) {
    OSM_LOG_ASSERT("cannot create fps regulator, invalid initial parmeters. clock=%lld  fps=%lld  mon_intv=%lld  "
                   "trans_sec=%lld",
                   static_cast<long long>(param->clock_rate), static_cast<long long>(param->fps),
                   static_cast<long long>(param->mon_intv_sec), static_cast<long long>(param->stable_sec));
    return nullptr;
  }
  if (!wq || !osm_workqueue_retain(wq)) {
    OSM_LOG_ASSERT("workqueue is not available");
    return nullptr;
  }
  auto* r = static_cast<mrl_fps_regulator_t*>(osm_mem_calloc(zone, 8, 1, sizeof(mrl_fps_regulator_t)));
  osm_mempool_t* pool = r ? _osm_mempool_pool_create("mrl-fps-reg-task", zone, 8, sizeof(reg_task)) : nullptr;
  if (!pool) {
    osm_mem_release(r);
    osm_workqueue_release(wq);
    OSM_LOG_ASSERT("cannot allocate fps regulator");
    return nullptr;
  }
  if (zone) {
    if (!osm_obj_init_with_zone(r, zone, kOwner, obj_release, r)) {
      osm_mempool_release(pool);
      osm_mem_release(r);
      osm_workqueue_release(wq);
      OSM_LOG_ASSERT("cannot allocate fps regulator");
      return nullptr;
    }
  } else {
    osm_obj_init(r, kOwner, obj_release, r);
  }
  r->zone = zone;
  r->wq = wq;
  r->task_pool = pool;
  r->clock_rate = param->clock_rate;
  r->tick_per_frm = tick_per_frame(param->clock_rate, param->fps);
  r->cur_fps = param->fps;
  r->min_fps = param->min_fps;
  r->max_drop_fps = param->max_drop_fps;
  r->measure_start_cnt = param->measure_start_cnt;
  r->mon_intv_sec = static_cast<int32_t>(param->mon_intv_sec);
  // Both windows are in ticks: a 90000 clock and 5 s give 450000. The checks above keep the
  // products within 64 bits.
  r->mon_window = param->clock_rate * param->mon_intv_sec;
  r->stable_window = param->clock_rate * param->stable_sec;
  osm_list_init(&r->drops, nullptr);
  r->state = param->measure_start_cnt < 1 ? MRL_FPS_REG_MEASURING : MRL_FPS_REG_INIT;
  snprintf(r->label, sizeof(r->label), "%s-%lldfps/cr=%lld", name ? name : "()", static_cast<long long>(param->fps),
           static_cast<long long>(param->clock_rate));
  OSM_LOG(OSM_LOG_INFO, kTag, "Created fps regulator(%s) (min fps:%lld, max drop fps :%lld)", r->label,
          static_cast<long long>(r->min_fps), static_cast<long long>(r->max_drop_fps));
  return r;
}

bool mrl_fps_regulator_get_timing(mrl_fps_regulator_t* reg, int64_t tick) {
  if (!reg) return false;
  // The hold keeps the regulator alive while the caller waits. False thus means either that it is
  // too early or that the regulator is going away.
  OSM_OBJ_HOLD(hold, reg, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "[%s] cannot retain, get timing failed", reg->label);
    return false;
  }
  reg_task task{reg, tick, false};
  osm_workqueue_sync(reg->wq, run_get_timing, &task);
  return task.answer;
}

void mrl_fps_regulator_notify_encoder_frame_drop(mrl_fps_regulator_t* reg, int64_t tick) { post(reg, tick, run_drop); }

void mrl_fps_regulator_record_tx_op(mrl_fps_regulator_t* reg, int64_t tick) { post(reg, tick, run_record); }

void mrl_fps_regulator_release(mrl_fps_regulator_t* reg) {
  if (reg) osm_obj_release(reg, kOwner, __FILE__, __LINE__);
}

void mrl_fps_regulator_reset(mrl_fps_regulator_t* reg) {
  if (!reg) return;
  OSM_ASSERT_ON_QUEUE(reg->wq);
  // The frame period and cur_fps are left alone: a rate lowered before the reset stays lowered.
  reg->last_tick = 0;
  reg->carried = 0;
  reg->init_drop_cnt = 0;
  reg->first_tick = 0;
  reg->measure_start = 0;
  clear_drops(reg);
}
