#include "runtime/osm_taskqueue.h"

#include <atomic>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_taskqueue_int.h"
#include "runtime/osm_time.h"

constexpr char kTag[] = "TASK_QUEUE";
constexpr char kNodeTag[] = "TASKNODE";

namespace {

constexpr int64_t kMaxWaitNs = 5000000;          // the loop never sleeps longer
constexpr int64_t kEarlyRunNs = 499000;          // timer tasks due this soon run now
constexpr int64_t kLongIterationNs = 20000000;
constexpr int64_t kMonWindowMs = 10000;
constexpr uint64_t kNodesPerChunk = 20;

std::atomic_ref<int32_t> atomic_of(int32_t& v) { return std::atomic_ref<int32_t>(v); }
std::atomic_ref<uint8_t> atomic_of(uint8_t& v) { return std::atomic_ref<uint8_t>(v); }

bool cas(int32_t& v, int32_t from, int32_t to) {
  return atomic_of(v).compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

std::atomic_ref<osm_list_t*> inbox_of(osm_taskqueue_t* q) { return std::atomic_ref<osm_list_t*>(q->inbox); }

// What the loop keeps across iterations for monitoring.
struct loop_monitor {
  int64_t sec_start = 0;   // S: start of the current second, 0 before the first iteration
  int64_t next_sec = 0;    // N
  int64_t win_start = 0;   // T
  int32_t sec_count = 0;   // c
  int32_t win_max_iter = 0;
  int64_t win_max_iter_at = 0;
  int32_t win_max_sec = 0;
  int64_t win_max_sec_at = 0;
};

}  // namespace

static bool queue_hold(osm_taskqueue_t* q) {
  if (osm_obj_retain(q, "dflt-user", "--", __LINE__)) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "TaskQueue(%p) is already released", static_cast<void*>(q));
  return false;
}

static void queue_drop(osm_taskqueue_t* q) { osm_obj_release(q, "dflt-user", "--", __LINE__); }

// The check of the asynchronous posts, which run for every task: their
// caller holds the queue for the length of the call (a THREAD queue's loop
// outlives any task it runs), so a live count is all they look at, and a
// queue whose count has reached 0 refuses them as a failed retain would.
static bool queue_alive(osm_taskqueue_t* q) {
  if (osm_obj_get_refcnt(q) > 0) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "TaskQueue(%p) is already released", static_cast<void*>(q));
  return false;
}

// Wakes the loop when it sleeps. A poster first publishes its work (the
// inbox or the wake flag) and then reads `sleeping`; the loop sets `sleeping`
// and then looks for work, under the condition variable's mutex, before it
// sleeps. Both sides use sequentially consistent accesses, so at least one
// sees the other: either the loop finds the work, or the poster finds the
// loop asleep and signals it. The poster takes the mutex only to be sure the
// loop is inside its wait, and signals after unlocking, so the woken loop
// does not block again on the mutex.
static void queue_wake_if_sleeping(osm_taskqueue_t* q) {
  if (atomic_of(q->sleeping).load(std::memory_order_seq_cst) == 0) return;
  osm_condition_variable_lock(q->cv);
  osm_condition_variable_unlock(q->cv);
  osm_condition_variable_signal(q->cv);
}

// Asks the loop to run its next iteration at once (timer tasks due soon).
static void queue_wake(osm_taskqueue_t* q) {
  atomic_of(q->wake).store(1, std::memory_order_seq_cst);
  queue_wake_if_sleeping(q);
}

// Links a node (whose reference the list adopts) into the timer list.
static void queue_append_timer(osm_taskqueue_t* q, osm_tasknode_t* node) {
  atomic_of(q->pending).fetch_add(1, std::memory_order_acq_rel);
  osm_spin_lock(&q->lock);
  osm_list_insert_before(&q->timer_tasks, &node->link);
  osm_spin_unlock(&q->lock);
}

// Pushes a posted node (whose reference the inbox adopts) and wakes the loop
// when the inbox was empty: a poster that found it non-empty follows one
// that already did.
static void queue_post(osm_taskqueue_t* q, osm_tasknode_t* node) {
  atomic_of(q->pending).fetch_add(1, std::memory_order_acq_rel);
  std::atomic_ref<osm_list_t*> inbox = inbox_of(q);
  osm_list_t* top = inbox.load(std::memory_order_relaxed);
  do {
    node->link.next = top;
  } while (!inbox.compare_exchange_weak(top, &node->link, std::memory_order_seq_cst, std::memory_order_relaxed));
  if (!top) queue_wake_if_sleeping(q);
}

// Takes every posted node, in posting order, into `batch` (an empty head):
// first what was linked into the posted list by hand, then the inbox. The
// nodes leave the pending count here, once per batch, so that the loop does
// not write the posters' cache line once per task.
static void queue_take_posted(osm_taskqueue_t* q, osm_list_t* batch) {
  osm_spin_lock(&q->lock);
  osm_list_move_all(&q->posted_tasks, batch);
  osm_spin_unlock(&q->lock);
  int32_t taken = 0;
  for (osm_list_t* n = batch->next; n != batch; n = n->next) {
    if (n->owner) ++taken;
  }
  osm_list_t* n = inbox_of(q).exchange(nullptr, std::memory_order_acquire);
  // The inbox is newest first: each older node goes in right behind the
  // hand-linked ones, in front of the newer ones already placed.
  osm_list_t* anchor = batch->prev;
  while (n) {
    osm_list_t* older = n->next;
    osm_list_insert_after(anchor, n);
    ++taken;
    n = older;
  }
  if (taken) atomic_of(q->pending).fetch_sub(taken, std::memory_order_acq_rel);
}

// Fills a plain node: count 1, destroy _tasknode_obj_release, no pool.
static void tasknode_fill(osm_tasknode_t* node, const char* name, osm_taskqueue_fn func, void* arg,
                          osm_taskqueue_t* q) {
  osm_obj_init(node, name ? name : "", _tasknode_obj_release, node);
  node->queue = q;
  node->arg = arg;
  node->func = func;
  node->scheduled = 0;
  node->remaining = 0;
  node->cancel_req = 0;
  node->interval = 0;
  node->due = 0;
  node->timer = nullptr;
  node->cancel_cb = nullptr;
  node->finalizer = nullptr;
  node->sem = nullptr;
  osm_list_init(&node->link, node);
  node->pool_block = nullptr;
  node->pool = nullptr;
}

// A plain node from the pool. Nodes that only the queue holds do not retain
// the pool (the queue holds it for as long as it holds them); nodes a caller
// may keep past the queue do.
static osm_tasknode_t* tasknode_make(osm_mempool_t* pool, const char* name, osm_taskqueue_fn func, void* arg,
                                     osm_taskqueue_t* q, bool hold_pool) {
  if (!pool) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (hold_pool && !osm_mempool_retain(pool)) return nullptr;
  osm_tasknode_t* node = static_cast<osm_tasknode_t*>(_osm_mempool_malloc(pool));
  if (!node) {
    if (hold_pool) osm_mempool_release(pool);
    return nullptr;
  }
  tasknode_fill(node, name, func, arg, q);
  node->pool_block = node;
  node->pool = hold_pool ? pool : nullptr;
  return node;
}

// Runs an embedded node that a work queue carries, then hands it back.
static void tasknode_run_embedded(void* p) {
  auto* node = static_cast<osm_tasknode_t*>(p);
  osm_taskqueue_fn func = node->func;
  osm_taskqueue_fn done = node->finalizer;
  void* arg = node->arg;
  func(arg);
  if (done) done(arg);
}

static void node_make_scheduled(osm_tasknode_t* node, int64_t interval, int64_t start_delay, int32_t runs,
                                osm_taskqueue_fn cancel_cb, osm_taskqueue_fn finalizer) {
  node->scheduled = 1;
  node->interval = interval;
  node->due = osm_time_get_mono_ns() + start_delay;
  node->remaining = runs;
  node->cancel_req = 0;
  node->cancel_cb = cancel_cb;
  node->finalizer = finalizer;
}

static osm_tasknode_t* node_of(osm_list_t* link) { return static_cast<osm_tasknode_t*>(link->owner); }

// Runs a batch of posted tasks. A node that is not a plain task is reported
// and skipped; the rest of the batch still runs and nobody waits forever.
static int32_t _taskqueue_run_loop_custom_task(osm_list_t* batch) {
  int32_t ran = 0;
  for (osm_list_t *n = batch->next, *next; n != batch; n = next) {
    next = n->next;
    osm_tasknode_t* node = node_of(n);
    if (!node || node->scheduled) {
      OSM_LOG_ASSERT("Invalid Custom Task");
      if (node)
        osm_tasknode_finish(node);
      else
        osm_list_unlink(n);
      continue;
    }
    osm_tasknode_run(node);
    ++ran;
    osm_tasknode_finish(node);
  }
  return ran;
}

static void _taskqueue_finalize(osm_taskqueue_t* q) {
  OSM_TRACF_BEGIN();
  if (q->user_finalizer) {
    void* data = q->user_data;
    osm_taskqueue_fn fin = q->user_finalizer;
    q->user_data = nullptr;
    q->user_finalizer = nullptr;
    fin(data);
  }
  if (q->finalizer) q->finalizer(q->context);
  OSM_TRACF_END();
}

static void _taskqueue_release_resource(osm_taskqueue_t* q) {
  OSM_TRACF_BEGIN_FMT("(NAME:%s)", q->obj.label);
  osm_zone_t* zone = q->zone;
  osm_mempool_release(q->task_pool);
  osm_mempool_release(q->ova_pool);
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    osm_thread_release(q->runner.thread);
    osm_condition_variable_release(q->cv);
  }
  osm_mem_release(q);
  osm_obj_release(zone, "TASK_QUEUE", "--", __LINE__);
  OSM_TRACF_END();
}

static void taskqueue_monitor(osm_taskqueue_t* q, loop_monitor* m, int64_t now, int32_t ran) {
  if (m->sec_start == 0) {
    m->sec_start = m->win_start = now;
    m->next_sec = now + OSM_NS_PER_S;
    m->sec_count = 0;
  }
  if (ran > m->win_max_iter) {
    m->win_max_iter = ran;
    m->win_max_iter_at = now;
  }
  if (now >= m->next_sec) {
    if (m->sec_count > m->win_max_sec) {
      m->win_max_sec = m->sec_count;
      m->win_max_sec_at = m->sec_start;
    }
    m->sec_start = m->next_sec;
    m->next_sec += OSM_NS_PER_S;
    if ((now - m->win_start) / OSM_NS_PER_MS >= kMonWindowMs) {
      q->mon_win_start = m->win_start;
      q->mon_win_end = now;
      q->mon_win_max_per_iter = m->win_max_iter;
      q->mon_win_max_per_iter_at = m->win_max_iter_at;
      q->mon_win_max_per_sec = m->win_max_sec;
      q->mon_win_max_per_sec_at = m->win_max_sec_at;
      if (m->win_max_iter > q->mon_max_per_iter) {
        q->mon_max_per_iter = m->win_max_iter;
        q->mon_max_per_iter_at = m->win_max_iter_at;
      }
      if (m->win_max_sec > q->mon_max_per_sec) {
        q->mon_max_per_sec = m->win_max_sec;
        q->mon_max_per_sec_at = m->win_max_sec_at;
      }
      q->mon_last_report = now;
      if (osm_log_level.load(std::memory_order_relaxed) > 3) {
        OSM_LOG(OSM_LOG_INFO, kTag, "Mon period %d,%lld,%dtps,%lld", m->win_max_iter,
                static_cast<long long>(m->win_max_iter_at), m->win_max_sec, static_cast<long long>(m->win_max_sec_at));
        OSM_LOG(OSM_LOG_INFO, kTag, "Mon entire %d,%lld,%dtps,%lld", q->mon_max_per_iter,
                static_cast<long long>(q->mon_max_per_iter_at), q->mon_max_per_sec,
                static_cast<long long>(q->mon_max_per_sec_at));
      }
      m->win_max_iter = 0;
      m->win_max_iter_at = 0;
      m->win_max_sec = 0;
      m->win_max_sec_at = 0;
      m->win_start = m->sec_start;
    }
    m->sec_count = 0;
  }
  m->sec_count += ran;
}

// One pass over the timer tasks taken out of the queue (list A). Returns the
// wait budget; what stays in A is still scheduled.
static int64_t taskqueue_run_timers(osm_taskqueue_t* q, osm_list_t* timers, int64_t now, int32_t* ran) {
  int64_t budget = kMaxWaitNs;
  for (osm_list_t *n = timers->next, *next; n != timers; n = next) {
    next = n->next;
    osm_tasknode_t* node = node_of(n);
    if (!node || !node->scheduled) {
      // Reported and taken out; the loop and the other timers go on.
      OSM_LOG_ASSERT("Invalid Timer Task");
      if (node) {
        osm_tasknode_finish(node);
        atomic_of(q->pending).fetch_sub(1, std::memory_order_acq_rel);
      } else {
        osm_list_unlink(n);
      }
      continue;
    }
    if (cas(node->cancel_req, 1, 0)) {
      if (node->cancel_cb) node->cancel_cb(node->arg);
      osm_tasknode_finish(node);
      atomic_of(q->pending).fetch_sub(1, std::memory_order_acq_rel);
      continue;
    }
    if (node->due < now + kEarlyRunNs) {
      osm_tasknode_run(node);
      ++*ran;
    }
    if (node->remaining != 0) {
      int64_t left = node->due - now;
      if (left <= 0) left = 0;
      if (left < budget) budget = left;
    } else {
      osm_tasknode_finish(node);
      atomic_of(q->pending).fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  return budget;
}

// At stop, timer tasks that never ran to their end are released, so their
// cancel callbacks and finalisers still see their arguments once.
static void taskqueue_drop_timers(osm_taskqueue_t* q) {
  osm_list_t timers;
  osm_spin_lock(&q->lock);
  osm_list_move_all(&q->timer_tasks, &timers);
  osm_spin_unlock(&q->lock);
  while (timers.next != &timers) {
    osm_tasknode_t* node = node_of(timers.next);
    if (!node) {
      osm_list_unlink(timers.next);
      continue;
    }
    if (node->scheduled && node->remaining != 0 && node->cancel_cb) node->cancel_cb(node->arg);
    osm_tasknode_finish(node);
    atomic_of(q->pending).fetch_sub(1, std::memory_order_acq_rel);
  }
}

// Something for the loop to do now: posted tasks, a wake request, or the stop.
static bool taskqueue_has_work(osm_taskqueue_t* q) {
  return inbox_of(q).load(std::memory_order_seq_cst) != nullptr ||
         atomic_of(q->wake).load(std::memory_order_seq_cst) != 0 ||
         atomic_of(q->running).load(std::memory_order_seq_cst) != 1;
}

static int32_t _taskqueue_loop(void* arg) {
  osm_taskqueue_t* q = static_cast<osm_taskqueue_t*>(arg);
  if (!q) {
    OSM_LOG_ASSERT("cannot run thread, arg is null");
    return -1;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "TaskQueue thread start(label=%s)", q->obj.label);
  loop_monitor mon;
  while (atomic_of(q->running).load(std::memory_order_acquire) == 1) {
    osm_list_t timers, posted;
    osm_spin_lock(&q->lock);
    osm_list_move_all(&q->timer_tasks, &timers);
    osm_spin_unlock(&q->lock);

    const int64_t now = osm_time_get_mono_ns();
    int32_t ran = 0;
    int64_t budget = taskqueue_run_timers(q, &timers, now, &ran);

    // Timers still scheduled go behind the ones added meanwhile.
    if (timers.next != &timers) {
      osm_spin_lock(&q->lock);
      while (timers.next != &timers) {
        osm_list_t* n = timers.next;
        osm_list_unlink(n);
        osm_list_insert_before(&q->timer_tasks, n);
      }
      osm_spin_unlock(&q->lock);
    }
    queue_take_posted(q, &posted);

    ran += _taskqueue_run_loop_custom_task(&posted);

    if (cas(q->wake, 1, 0)) budget = 0;

    const int64_t elapsed = osm_time_get_mono_ns() - now;
    int64_t wait = budget - elapsed;
    if (wait < 0) wait = 0;
    if (wait > kMaxWaitNs) wait = kMaxWaitNs;
    if (elapsed > kLongIterationNs && osm_log_level.load(std::memory_order_relaxed) > 2) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Too long iteration, wait : %lld ms, elapsed this iteration: %lld ms",
              static_cast<long long>(wait / OSM_NS_PER_MS), static_cast<long long>(elapsed / OSM_NS_PER_MS));
    }

    taskqueue_monitor(q, &mon, now, ran);

    // Sleep as soon as nothing is left to run: most of these loops are woken
    // by their timers and by posts far apart, where watching for work first
    // would find none and cost its length on top of the sleep.
    if (wait > 0) {
      osm_condition_variable_lock(q->cv);
      atomic_of(q->sleeping).store(1, std::memory_order_seq_cst);
      // Work published before `sleeping` was seen is served now; work after
      // it signals (see queue_wake_if_sleeping).
      if (!taskqueue_has_work(q) && osm_condition_variable_timewait_ns(q->cv, wait) == OSM_COND_WAIT_ERROR &&
          osm_log_level.load(std::memory_order_relaxed) > 2) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Failed to wait (%lld ms)", static_cast<long long>(wait / OSM_NS_PER_MS));
      }
      atomic_of(q->sleeping).store(0, std::memory_order_relaxed);
      osm_condition_variable_unlock(q->cv);
    }
    cas(q->wake, 1, 0);
  }

  OSM_LOG(OSM_LOG_INFO, kTag, "TaskQueue[%s] will be destroyed, run all tasks that remain (num=%d)", q->obj.label,
          atomic_of(q->pending).load(std::memory_order_acquire));
  osm_list_t posted;
  queue_take_posted(q, &posted);
  int32_t ran = _taskqueue_run_loop_custom_task(&posted);
  OSM_LOG(OSM_LOG_INFO, kTag, "TaskQueue thread stop (label=%s), had run all tasks that remain(num=%d)", q->obj.label,
          ran);
  taskqueue_drop_timers(q);
  _taskqueue_finalize(q);
  _taskqueue_release_resource(q);
  return 0;
}

static bool _taskqueue_init_thread_scheduler(osm_taskqueue_t* q) {
  // The loop takes this lock first, so it waits here until the condition
  // variable and the thread's identifier are in place. The variable is made
  // first: a thread that has started must find it.
  osm_spin_lock(&q->lock);
  q->cv = osm_condition_variable_create(q->obj.label, nullptr);
  q->runner.thread = q->cv ? osm_thread_create(q->obj.label, _taskqueue_loop, q, 4) : nullptr;
  q->tid = osm_thread_get_id(q->runner.thread);
  osm_spin_unlock(&q->lock);
  if (!q->runner.thread) {
    osm_condition_variable_release(q->cv);
    q->cv = nullptr;
    return false;
  }
  if (q->prio == OSM_TASKQUEUE_PRIO_HIGH) {
    if (osm_thread_set_max_priority(q->runner.thread))
      OSM_LOG(OSM_LOG_INFO, kTag, "Set max priority for task queue %s", q->obj.label);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set max priority for task queue %s", q->obj.label);
  } else if (q->prio == OSM_TASKQUEUE_PRIO_LOW) {
    if (osm_thread_set_min_priority(q->runner.thread))
      OSM_LOG(OSM_LOG_INFO, kTag, "Set min priority for task queue %s", q->obj.label);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set min priority for task queue %s", q->obj.label);
  }
  return true;
}

// ---- public functions ------------------------------------------------------

void _osm_taskqueue_cancel_sched_task(osm_taskqueue_t* q, osm_tasknode_t* node) {
  if (!q || !node) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return;
  }
  // Decided by the node, not the queue: a caller may still hold the node
  // after a THREAD queue has gone (the node keeps its pool).
  if (node->timer)
    osm_wqtimer_cancel(node->timer);
  else
    cas(node->cancel_req, 0, 1);
}

osm_tasknode_t* _osm_taskqueue_add_sched_task(osm_taskqueue_t* q, const char* name, osm_taskqueue_fn func,
                                              int64_t interval_ns, int64_t start_delay_ns, int32_t runs,
                                              osm_taskqueue_fn cancel_cb, osm_taskqueue_fn finalizer, void* arg) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return nullptr;
  }
  if (!func) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return nullptr;
  }
  if (!queue_hold(q)) return nullptr;
  osm_tasknode_t* node = osm_tasknode_create(q->task_pool, name, func, arg, q);
  if (!node) {
    queue_drop(q);
    return nullptr;
  }
  node_make_scheduled(node, interval_ns, start_delay_ns, runs, cancel_cb, finalizer);
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    // The caller keeps the node's first reference; the list takes its own.
    osm_obj_retain(node, "dflt-user", "--", __LINE__);
    queue_append_timer(q, node);
    if (start_delay_ns < kMaxWaitNs) queue_wake(q);
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    // The timer owns the node's first reference and gives it back from its
    // finaliser; the caller's hold is the timer itself.
    node->timer = osm_wqtimer_run(q->runner.wq, osm_taskqueue_timer_fire,
                                  static_cast<uint64_t>(interval_ns < 0 ? 0 : interval_ns),
                                  static_cast<uint64_t>(start_delay_ns < 0 ? 0 : start_delay_ns),
                                  osm_taskqueue_timer_cancel, osm_taskqueue_timer_finalize, 0, node);
    if (!node->timer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create timer for task(%s)", node->obj.label);
      // Not a running task: its finaliser is not called.
      node->finalizer = nullptr;
      osm_obj_release(node, "dflt-user", "--", __LINE__);
      queue_drop(q);
      return nullptr;
    }
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Can not reach this line(Invalid TaskQueue Type:%s)", osm_taskqueue_type_to_str(q->type));
    node->finalizer = nullptr;
    osm_obj_release(node, "dflt-user", "--", __LINE__);
    queue_drop(q);
    return nullptr;
  }
  if (osm_log_level.load(std::memory_order_relaxed) > 3) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Add schedule task(%s:%s) interval_time : %lld ms, start_after_time : %lld ms, repeat_num = %d",
            node->obj.label, osm_taskqueue_type_to_str(q->type), static_cast<long long>(interval_ns / OSM_NS_PER_MS),
            static_cast<long long>(start_delay_ns / OSM_NS_PER_MS), runs);
  }
  queue_drop(q);
  return node;
}

void _osm_tasknode_append_node(osm_tasknode_t* node, osm_list_t* head) {
  if (!node || !head) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (!osm_obj_retain(node, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kNodeTag, "Append failure by retain-failure. tasknode=%p", static_cast<void*>(node));
    return;
  }
  osm_list_insert_before(head, &node->link);
}

void _tasknode_obj_release(void* p) {
  osm_tasknode_t* node = static_cast<osm_tasknode_t*>(p);
  if (node->scheduled) {
    if (node->finalizer) node->finalizer(node->arg);
    if (osm_log_level.load(std::memory_order_relaxed) > 4) {
      OSM_LOG(OSM_LOG_DBG, kNodeTag, "Schedule task [%s] will be released (remain_count=%d)", node->obj.label,
              node->remaining);
    }
  } else if (node->finalizer) {
    // A node the caller embeds: its record may go with this call, so the
    // node is not touched after it.
    node->finalizer(node->arg);
    return;
  }
  if (node->pool_block) {
    osm_mempool_t* pool = node->pool;
    osm_mempool_free(node->pool_block);
    if (pool) osm_mempool_release(pool);
  }
}

bool osm_taskqueue_after(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg, int64_t delay_ns) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (!func) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return false;
  }
  if (!queue_hold(q)) return false;
  bool ok = true;
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    // The list adopts the node's only reference; it leaves the list before
    // the queue (and its pool) goes.
    osm_tasknode_t* node = tasknode_make(q->task_pool, "run_after", func, arg, q, false);
    if (node) {
      node_make_scheduled(node, delay_ns, delay_ns, 1, nullptr, nullptr);
      queue_append_timer(q, node);
      if (delay_ns < kMaxWaitNs) queue_wake(q);
    } else {
      ok = false;
    }
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    osm_workqueue_after(q->runner.wq, func, arg, delay_ns);
  }
  queue_drop(q);
  return ok;
}

bool osm_taskqueue_async(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (!func) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return false;
  }
  if (!queue_alive(q)) return false;
  bool ok = true;
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    // The inbox adopts the node's only reference; it is run and finished
    // before the queue (and its pool) goes.
    osm_tasknode_t* node = tasknode_make(q->task_pool, "async_task", func, arg, q, false);
    if (node)
      queue_post(q, node);
    else
      ok = false;
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    osm_workqueue_async(q->runner.wq, func, arg);
  }
  return ok;
}

bool osm_taskqueue_async_node(osm_taskqueue_t* q, osm_tasknode_t* node, osm_taskqueue_fn func, void* arg,
                              osm_taskqueue_fn done) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (!func || !node) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return false;
  }
  if (!queue_alive(q)) return false;
  tasknode_fill(node, "async_task", func, arg, q);
  node->finalizer = done;
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    queue_post(q, node);
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    // No list to link into: the node itself travels as the work's argument.
    osm_workqueue_async(q->runner.wq, tasknode_run_embedded, node);
  } else if (done) {
    // Such a queue runs nothing (as osm_taskqueue_async posts nothing).
    done(arg);
  }
  return true;
}

bool osm_taskqueue_compare_current(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) return osm_workqueue_get_current() == q->runner.wq;
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) return osm_thread_get_current_id() == q->tid;
  return true;
}

osm_taskqueue_t* osm_taskqueue_create(osm_zone_t* zone, const char* name, int32_t type, int32_t prio) {
  if (zone && !osm_obj_retain(zone, "TASK_QUEUE", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  osm_taskqueue_t* q = static_cast<osm_taskqueue_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_taskqueue_t)));
  if (!q) {
    OSM_LOG_ASSERT("task_queue malloc fail");
    osm_obj_release(zone, "TASK_QUEUE", "--", __LINE__);
    return nullptr;
  }
  const char* label = name ? name : "";
  osm_obj_init(q, label, osm_taskqueue_obj_release, q);
  q->zone = zone;
  q->task_pool = _osm_mempool_pool_create(label, zone, kNodesPerChunk, sizeof(osm_tasknode_t));
  q->ova_pool = osm_ova_pool_create(zone, label);
  if (!q->task_pool || !q->ova_pool) {
    OSM_LOG_ASSERT("Failed to create pool");
    osm_mempool_release(q->task_pool);
    osm_mempool_release(q->ova_pool);
    osm_mem_release(q);
    osm_obj_release(zone, "TASK_QUEUE", "--", __LINE__);
    return nullptr;
  }
  q->type = type;
  q->prio = prio;
  q->pending = 0;
  q->wake = 0;
  q->user_data_set = 0;
  osm_list_init(&q->timer_tasks, nullptr);
  osm_list_init(&q->posted_tasks, nullptr);
  q->inbox = nullptr;
  q->sleeping = 0;
  q->running = 1;
  bool started = true;
  if (type == OSM_TASKQUEUE_TYPE_THREAD) {
    started = _taskqueue_init_thread_scheduler(q);
  } else if (type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    q->runner.wq = osm_workqueue_create(nullptr, q->obj.label, OSM_WQ_PRIO_DEFAULT);
    if (q->runner.wq) {
      osm_workqueue_set_context(q->runner.wq, q);
      osm_workqueue_set_finalizer(q->runner.wq, osm_taskqueue_wq_finalize);
    }
    started = q->runner.wq != nullptr;
  }
  if (!started) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to start task queue(%s)", q->obj.label);
    osm_mempool_release(q->task_pool);
    osm_mempool_release(q->ova_pool);
    osm_mem_release(q);
    osm_obj_release(zone, "TASK_QUEUE", "--", __LINE__);
    return nullptr;
  }
  if (osm_log_level.load(std::memory_order_relaxed) > 3) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) taskqueue_type(%s) prio(%s) zone(%s)", label,
            static_cast<void*>(q), osm_taskqueue_type_to_str(type), osm_taskqueue_prio_to_str(prio),
            osm_zone_get_label(zone));
  }
  return q;
}

const char* osm_taskqueue_get_label(osm_taskqueue_t* q) { return q ? q->obj.label : "null"; }

osm_mempool_t* osm_taskqueue_get_ova_pool(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return nullptr;
  }
  return q->ova_pool;
}

int32_t osm_taskqueue_get_prio(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return -1;
  }
  return q->prio;
}

osm_mempool_t* osm_taskqueue_get_task_pool(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return nullptr;
  }
  return q->task_pool;
}

int32_t osm_taskqueue_get_type(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return -1;
  }
  return q->type;
}

void* osm_taskqueue_get_user_data(osm_taskqueue_t* q) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return nullptr;
  }
  return q->user_data;
}

void osm_taskqueue_obj_release(void* p) {
  osm_taskqueue_t* q = static_cast<osm_taskqueue_t*>(p);
  OSM_TRACF_BEGIN();
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    osm_thread_t* thread = q->runner.thread;
    if (osm_thread_retain(thread)) {
      // The loop may free the queue as soon as it sees the flag cleared, so
      // the condition variable is taken and held first; the queue is not
      // touched after the store. The wake makes the loop stop now rather
      // than at the end of its sleep.
      osm_condition_variable_t* cv = q->cv;
      osm_obj_retain(cv, "dflt-user", "--", __LINE__);
      atomic_of(q->running).store(0, std::memory_order_release);
      osm_condition_variable_lock(cv);
      osm_condition_variable_signal(cv);
      osm_condition_variable_unlock(cv);
      osm_condition_variable_release(cv);
      osm_thread_release(thread);
    }
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    atomic_of(q->running).store(0, std::memory_order_release);
    osm_workqueue_release(q->runner.wq);
  } else {
    // Nothing runs such a queue: it finalises and goes at once rather than never.
    atomic_of(q->running).store(0, std::memory_order_release);
    _taskqueue_finalize(q);
    _taskqueue_release_resource(q);
  }
  OSM_TRACF_END();
}

const char* osm_taskqueue_prio_to_str(int32_t prio) {
  switch (prio) {
    case OSM_TASKQUEUE_PRIO_LOW:
      return "LOW";
    case OSM_TASKQUEUE_PRIO_DEFAULT:
      return "DEFAULT";
    case OSM_TASKQUEUE_PRIO_HIGH:
      return "HIGH";
    case OSM_TASKQUEUE_PRIO_COUNT:
      return "COUNT";
    default:
      return "undef-queue-prio";
  }
}

void osm_taskqueue_release(osm_taskqueue_t* q) { osm_obj_release(q, "dflt-user", "--", __LINE__); }

void osm_taskqueue_release_sched_task(osm_taskqueue_t* q, osm_tasknode_t* node) {
  if (!q || !node) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return;
  }
  // Only WORKQUEUE nodes carry a timer; the queue itself may be gone.
  if (node->timer)
    osm_wqtimer_release(node->timer);
  else
    osm_obj_release(node, "dflt-user", "--", __LINE__);
}

bool osm_taskqueue_retain(osm_taskqueue_t* q) { return osm_obj_retain(q, "dflt-user", "--", __LINE__); }

void osm_taskqueue_set_context(osm_taskqueue_t* q, void* context) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return;
  }
  q->context = context;
}

void osm_taskqueue_set_finalizer(osm_taskqueue_t* q, osm_taskqueue_fn finalizer) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return;
  }
  q->finalizer = finalizer;
}

bool osm_taskqueue_set_user_data(osm_taskqueue_t* q, void* data, osm_taskqueue_fn finalizer) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (cas(q->user_data_set, 0, 1)) {
    q->user_data = data;
    q->user_finalizer = finalizer;
    OSM_LOG(OSM_LOG_INFO, kTag, "User data(%p) set on TaskQueue[%s]", data, q->obj.label);
    return true;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Already user data set on TaskQueue[%s]", q->obj.label);
  return false;
}

bool osm_taskqueue_sync(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg) {
  if (!q) {
    OSM_LOG_ASSERT("TaskQueue is NULL");
    return false;
  }
  if (!func) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return false;
  }
  if (!queue_hold(q)) return false;
  bool ok = true;
  if (q->type == OSM_TASKQUEUE_TYPE_THREAD) {
    osm_tasknode_t node;
    memset(&node, 0, sizeof(node));
    osm_obj_init(&node, "sync_task", _tasknode_obj_release, &node);
    node.queue = q;
    node.func = func;
    node.arg = arg;
    osm_list_init(&node.link, &node);
    if (osm_thread_get_current_id() == q->tid) {
      // Waiting for the thread that runs this call would never end.
      func(arg);
    } else {
      node.sem = osm_semaphore_create("sync_task", 0);
      osm_semaphore_t* sem = node.sem;
      if (!sem) {
        ok = false;
      } else {
        // The inbox holds a reference of its own; the loop gives it back
        // before it signals.
        osm_obj_retain(&node, "dflt-user", "--", __LINE__);
        queue_post(q, &node);
        osm_semaphore_wait(sem);
        osm_semaphore_destroy(sem);
      }
    }
    osm_obj_release(&node, "dflt-user", "--", __LINE__);
  } else if (q->type == OSM_TASKQUEUE_TYPE_WORKQUEUE) {
    // As on a THREAD queue, a caller that already runs on the queue runs the
    // function at once: it is the queue's current task, so nothing posted
    // before it is overtaken.
    if (osm_workqueue_get_current() == q->runner.wq)
      func(arg);
    else
      osm_workqueue_sync(q->runner.wq, func, arg);
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid queue_type = %d", q->type);
    ok = false;
  }
  queue_drop(q);
  return ok;
}

void osm_taskqueue_timer_cancel(void* p) {
  osm_tasknode_t* node = static_cast<osm_tasknode_t*>(p);
  if (node->cancel_cb) node->cancel_cb(node->arg);
}

void osm_taskqueue_timer_finalize(void* p) { osm_obj_release(p, "dflt-user", "--", __LINE__); }

void osm_taskqueue_timer_fire(void* p) { osm_tasknode_run(static_cast<osm_tasknode_t*>(p)); }

const char* osm_taskqueue_type_to_str(int32_t type) {
  switch (type) {
    case OSM_TASKQUEUE_TYPE_THREAD:
      return "THREAD";
    case OSM_TASKQUEUE_TYPE_WORKQUEUE:
      return "WORKQUEUE";
    default:
      return "undef-queue-type";
  }
}

void osm_taskqueue_wq_finalize(void* p) {
  osm_taskqueue_t* q = static_cast<osm_taskqueue_t*>(p);
  _taskqueue_finalize(q);
  _taskqueue_release_resource(q);
}

osm_tasknode_t* osm_tasknode_create(osm_mempool_t* pool, const char* name, osm_taskqueue_fn func, void* arg,
                                    osm_taskqueue_t* q) {
  // Each node keeps the pool: a caller may hold a scheduled node past the queue.
  return tasknode_make(pool, name, func, arg, q, true);
}

void osm_tasknode_finish(osm_tasknode_t* node) {
  osm_list_unlink(&node->link);
  osm_semaphore_t* sem = node->sem;
  node->sem = nullptr;
  std::atomic_ref<int32_t> cnt(node->obj.refcnt);
  if (cnt.load(std::memory_order_acquire) == 1) {
    // The list's reference is the only one (a plain posted task): nobody
    // else may touch the node, so it goes without an atomic round trip.
    cnt.store(0, std::memory_order_relaxed);
    _tasknode_obj_release(node);
  } else {
    osm_obj_release(node, "dflt-user", "--", __LINE__);
  }
  // Last: a synchronous caller frees its node as soon as it wakes.
  if (sem) osm_semaphore_signal(sem);
}

void osm_tasknode_run(osm_tasknode_t* node) {
  if (!node->scheduled) {
    node->func(node->arg);
    return;
  }
  if (node->remaining == 0) return;
  node->func(node->arg);
  node->due += node->interval;
  if (node->remaining > 0) node->remaining--;
}
