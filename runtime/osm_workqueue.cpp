// Work queues over the dispatch layer, the runtime's start-up and run-once
// guard, repeating timers and the per-queue call tracer.
#include "runtime/osm_workqueue.h"

#include <atomic>
#include <cstdarg>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_str.h"

constexpr char kTag[] = "workqueue";

namespace {

// Every work queue stores itself on its dispatch queue under this key, so
// code running on the queue finds its record.
const char kCurrentQueueKey[] = "current-queue-specific";

// The process-wide list of work queues made by _osm_workqueue_create.
osm_once_t g_list_once;
osm_mutex_t* g_list_mutex;  // "wq_list mutex": guards g_list and its links
osm_list_t g_list;
std::atomic<int32_t> g_live_count{0};

osm_once_t g_global_once;
osm_workqueue_t g_globals[4];

// Tracer limits, set once before the first queue exists; 0 = tracing off.
std::atomic<int32_t> g_tracer_count{0};
std::atomic<int32_t> g_tracer_size{0};

void list_setup_once(void*) {
  g_list_mutex = osm_mutex_create("wq_list mutex", nullptr);
  osm_list_init(&g_list, nullptr);
}

void osm_workqueue_list_setup() { osm_once(&g_list_once, list_setup_once, nullptr); }

void setup_global_once(void*) {
  static const char* const kLabels[4] = {"gq.con.low", "gq.con.dflt", "gq.con.hi", "gq.main"};
  static const intptr_t kPriorities[3] = {DISPATCH_QUEUE_PRIORITY_LOW, DISPATCH_QUEUE_PRIORITY_DEFAULT,
                                          DISPATCH_QUEUE_PRIORITY_HIGH};
  for (int i = 0; i < 4; ++i) {
    osm_workqueue_t* g = &g_globals[i];
    osm_obj_init(g, kLabels[i], nullptr, nullptr);
    g->dq = i < 3 ? dispatch_get_global_queue(kPriorities[i], 0) : dispatch_get_main_queue();
    g->tracer_depth = -1;
    g->tracer_idx = -1;
    osm_list_init(&g->node, g);
    dispatch_queue_set_specific(g->dq, kCurrentQueueKey, g, nullptr);
  }
}

void _osm_workqueue_setup_global() { osm_once(&g_global_once, setup_global_once, nullptr); }

dispatch_qos_class_t qos_for_priority(int32_t priority) {
  switch (priority) {
    case OSM_WQ_PRIO_LOW:
      return QOS_CLASS_BACKGROUND;
    case OSM_WQ_PRIO_HIGH:
      return QOS_CLASS_USER_INTERACTIVE;
    default:
      return QOS_CLASS_DEFAULT;
  }
}

const char* qos_name(dispatch_qos_class_t qos) {
  switch (qos) {
    case QOS_CLASS_BACKGROUND:
    case QOS_CLASS_UTILITY:
      return "Low";
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_USER_INTERACTIVE:
      return "High";
    default:
      return "Default";
  }
}

// The work queue whose tracer the caller may touch: the current queue when
// tracing is on. The three concurrent global queues run tasks in parallel,
// so their shared record cannot keep one call chain; they trace nothing.
osm_workqueue_t* tracer_queue() {
  if (g_tracer_count.load(std::memory_order_relaxed) <= 0) return nullptr;
  osm_workqueue_t* q = osm_workqueue_get_current();
  if (!q || (q >= &g_globals[0] && q < &g_globals[3])) return nullptr;
  return q;
}

}  // namespace

void osm_init(void) {
  // The dispatch layer needs no start-up of its own; set up the process-wide
  // queue list and global records before any queue is used.
  osm_workqueue_list_setup();
  _osm_workqueue_setup_global();
}

void osm_once(osm_once_t* guard, void (*init)(void* context), void* context) {
  if (!guard || !init) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  dispatch_once_f(guard, context, init);
}

osm_workqueue_t* _osm_workqueue_create(osm_zone_t* zone, const char* name, int32_t priority, const char* file,
                                       int line) {
  if (zone && !osm_obj_retain_default(zone)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  // Negative values have no class either; they are refused like values above 2.
  if (priority > OSM_WQ_PRIO_HIGH || priority < OSM_WQ_PRIO_LOW) {
    OSM_LOG_ASSERT("Invalid priority(%d)", priority);
    osm_obj_release_default(zone);
    return nullptr;
  }
  if (!name) name = "";
  osm_workqueue_list_setup();

  auto* q = static_cast<osm_workqueue_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_workqueue_t)));
  if (!q) {
    OSM_LOG_ASSERT_EMPTY();
    osm_obj_release_default(zone);
    return nullptr;
  }
  q->zone = zone;
  // The pool comes before the dispatch queue: once the dispatch queue holds
  // its finaliser, giving it back disposes of the whole record.
  q->argpool = _osm_mempool_pool_create("qargpool", zone, 64, 32);
  if (!q->argpool) {
    OSM_LOG_ASSERT("Argpool is NULL");
    osm_mem_release(q);
    osm_obj_release_default(zone);
    return nullptr;
  }
  dispatch_queue_attr_t attr =
      dispatch_queue_attr_make_with_qos_class(DISPATCH_QUEUE_SERIAL, qos_for_priority(priority), 0);
  if (!attr) {
    OSM_LOG_ASSERT("dispatch queue attr make fail");
    osm_mempool_release(q->argpool);
    osm_mem_release(q);
    osm_obj_release_default(zone);
    return nullptr;
  }
  q->dq = dispatch_queue_create(name, attr);
  if (!q->dq) {
    OSM_LOG_ASSERT("dispatch queue create fail");
    osm_mempool_release(q->argpool);
    osm_mem_release(q);
    osm_obj_release_default(zone);
    return nullptr;
  }
  q->tracer_depth = -1;
  q->tracer_idx = -1;
  osm_list_init(&q->node, q);
  osm_obj_init(q, name, osm_workqueue_dq_release, q);
  osm_mutex_lock(g_list_mutex);
  osm_list_insert_after(&g_list, &q->node);
  osm_mutex_unlock(g_list_mutex);
  dispatch_set_context(q->dq, q);
  dispatch_set_finalizer_f(q->dq, osm_workqueue_finalize);
  dispatch_queue_set_specific(q->dq, kCurrentQueueKey, q, nullptr);
  const int32_t live = g_live_count.fetch_add(1, std::memory_order_relaxed) + 1;

  if (osm_log_level.load(std::memory_order_relaxed) > 3) {
    int relpri = 0;
    dispatch_qos_class_t qos = dispatch_queue_get_qos_class(q->dq, &relpri);
    osm_log_mmsg_t mm{};
    osm_log_msg_begin(&mm, 4, "OWQ");
    osm_log_msg_add(&mm, "Create Completed :");
    osm_log_msg_add(&mm, "%s:%p", name, static_cast<void*>(q));
    osm_log_msg_add(&mm, "Priority :%s:%d", qos_name(qos), relpri);
    osm_log_msg_add(&mm, "Creator: %s:%d", file ? file : "", line);
    osm_log_msg_add(&mm, "Created OWQ Count = %d", live);
    osm_log_msg_add(&mm, "Zone = %s", osm_zone_get_label(zone));
    osm_log_msg_end(&mm, "--", __func__, __LINE__);
  }
  return q;
}

bool _osm_workqueue_retain(osm_workqueue_t* queue, const char* /*file*/, int /*line*/) {
  return osm_obj_retain_default(queue);
}

void _osm_workqueue_release(osm_workqueue_t* queue, const char* /*file*/, int /*line*/) {
  osm_obj_release_default(queue);
}

void osm_workqueue_after(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg, int64_t delay_ns) {
  if (!queue) {
    OSM_LOG_ASSERT("queue pointer was NULL");
    return;
  }
  if (!func) {
    OSM_LOG_ASSERT("func was NULL");
    return;
  }
  dispatch_after_f(dispatch_time(DISPATCH_TIME_NOW, delay_ns), queue->dq, arg, func);
}

void osm_workqueue_async(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg) {
  if (!queue) {
    OSM_LOG_ASSERT("queue pointer was NULL");
    return;
  }
  if (!func) {
    OSM_LOG_ASSERT("func was NULL");
    return;
  }
  dispatch_async_f(queue->dq, arg, func);
}

void osm_workqueue_dq_release(void* queue) {
  // The dispatch layer runs what is still queued, then osm_workqueue_finalize.
  auto* q = static_cast<osm_workqueue_t*>(queue);
  dispatch_release(q->dq);
}

void osm_workqueue_finalize(void* queue) {
  auto* q = static_cast<osm_workqueue_t*>(queue);
  if (q->finalizer) q->finalizer(q->context);
  osm_mutex_lock(g_list_mutex);
  osm_list_unlink(&q->node);
  osm_mutex_unlock(g_list_mutex);
  osm_mempool_release(q->argpool);
  osm_mem_release(q->tracer_ends);
  osm_mem_release(q->tracer_text);
  osm_zone_t* zone = q->zone;
  osm_mem_release(q);
  osm_obj_release_default(zone);
  g_live_count.fetch_sub(1, std::memory_order_relaxed);
}

osm_workqueue_t* osm_workqueue_get_current(void) {
  return static_cast<osm_workqueue_t*>(dispatch_get_specific(kCurrentQueueKey));
}

dispatch_queue_t osm_workqueue_get_dq(osm_workqueue_t* queue) {
  if (!queue) {
    OSM_LOG_ASSERT("queue pointer was NULL");
    return nullptr;
  }
  return queue->dq;
}

osm_workqueue_t* osm_workqueue_get_global(int32_t index) {
  if (index < 0 || index > 3) {
    OSM_LOG_ASSERT("Invalid index(%d)", index);
    return nullptr;
  }
  _osm_workqueue_setup_global();
  return &g_globals[index];
}

const char* osm_workqueue_get_label(osm_workqueue_t* queue) {
  if (queue) return queue->obj.label;
  osm_workqueue_t* cur = osm_workqueue_get_current();
  if (cur) return cur->obj.label;
  return dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL);
}

const char* osm_workqueue_prio_to_str(int32_t priority) {
  switch (priority) {
    case OSM_WQ_PRIO_LOW:
      return "Low";
    case OSM_WQ_PRIO_DEFAULT:
      return "Default";
    case OSM_WQ_PRIO_HIGH:
      return "High";
    default:
      return "Undef";
  }
}

void osm_workqueue_set_context(osm_workqueue_t* queue, void* context) {
  if (queue) queue->context = context;
}

void osm_workqueue_set_finalizer(osm_workqueue_t* queue, osm_workqueue_fn finalizer) {
  if (queue) queue->finalizer = finalizer;
}

void osm_workqueue_sync(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg) {
  if (!queue) {
    OSM_LOG_ASSERT("queue pointer was NULL");
    return;
  }
  if (!func) {
    OSM_LOG_ASSERT("func was NULL");
    return;
  }
  if (osm_workqueue_get_current() == queue) {
    // Waiting for the queue that runs this very task would never end.
    OSM_LOG(OSM_LOG_CRIT, kTag, "This causes in-ordered tasks. Should be removed");
    func(arg);
    return;
  }
  dispatch_sync_f(queue->dq, arg, func);
}

// ---- call tracer -------------------------------------------------------

void osm_workqueue_tracer_enter(const char* fmt, ...) {
  osm_workqueue_t* q = tracer_queue();
  if (!q) return;
  const int32_t count = g_tracer_count.load(std::memory_order_relaxed);
  const int32_t size = g_tracer_size.load(std::memory_order_relaxed);
  if (q->tracer_depth == q->tracer_idx) {
    if (!q->tracer_ends)
      q->tracer_ends = static_cast<int32_t*>(osm_mem_calloc(q->zone, 8, static_cast<size_t>(count), sizeof(int32_t)));
    if (!q->tracer_text) q->tracer_text = static_cast<char*>(osm_mem_calloc(q->zone, 8, 1, static_cast<size_t>(size)));
    if (q->tracer_ends && q->tracer_text && q->tracer_idx < count - 1) {
      const int32_t start = q->tracer_idx < 0 ? 0 : q->tracer_ends[q->tracer_idx];
      if (start < size) {
        va_list ap;
        va_start(ap, fmt);
        const int n = osm_vsnprintf(q->tracer_text + start, static_cast<size_t>(size - start), fmt, ap);
        va_end(ap);
        ++q->tracer_idx;
        // A cut entry still ends inside the buffer: the next one finds no room.
        q->tracer_ends[q->tracer_idx] = (n < 0 || start + n + 1 > size) ? size : start + n + 1;
      }
    }
  }
  ++q->tracer_depth;
}

int osm_workqueue_tracer_get_depth(void) {
  osm_workqueue_t* q = tracer_queue();
  return q ? q->tracer_depth + 1 : -1;
}

bool osm_workqueue_tracer_initialize(int32_t count, int32_t size) {
  if (count < 0) {
    OSM_LOG_ASSERT("Negative count");
    return false;
  }
  if (size < count) {
    OSM_LOG_ASSERT("size was smaller than count");
    return false;
  }
  osm_workqueue_list_setup();
  osm_mutex_lock(g_list_mutex);
  const bool empty = osm_list_is_empty(&g_list);
  if (empty) {
    g_tracer_count.store(count, std::memory_order_relaxed);
    g_tracer_size.store(size, std::memory_order_relaxed);
  }
  osm_mutex_unlock(g_list_mutex);
  return empty;
}

void osm_workqueue_tracer_leave(void) {
  osm_workqueue_t* q = tracer_queue();
  if (!q) return;
  if (q->tracer_depth >= 0) --q->tracer_depth;
  if (q->tracer_idx > q->tracer_depth) q->tracer_idx = q->tracer_depth;
}

// ---- timers ------------------------------------------------------------

void osm_wqtimer_cancel(osm_wqtimer_t* timer) {
  if (timer) dispatch_source_cancel(timer);
}

void osm_wqtimer_release(osm_wqtimer_t* timer) {
  if (timer) dispatch_release(timer);
}

osm_wqtimer_t* osm_wqtimer_run(osm_workqueue_t* queue, osm_workqueue_fn handler, uint64_t interval_ns,
                               uint64_t start_delay_ns, osm_workqueue_fn cancel_handler, osm_workqueue_fn finalizer,
                               uint64_t leeway_ns, void* context) {
  if (!queue || !handler) return nullptr;
  dispatch_source_t ds = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue->dq);
  if (!ds) return nullptr;
  dispatch_set_context(ds, context);
  if (cancel_handler) dispatch_source_set_cancel_handler_f(ds, cancel_handler);
  if (finalizer) dispatch_set_finalizer_f(ds, finalizer);
  dispatch_source_set_event_handler_f(ds, handler);
  dispatch_source_set_timer(ds, dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(start_delay_ns)), interval_ns,
                            leeway_ns);
  dispatch_resume(ds);
  return ds;
}
