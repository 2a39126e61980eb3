// Work queues: the runtime's serial queues over the dispatch layer.
//
// A work queue runs the functions posted to it one at a time, in posting
// order, on the dispatch layer's threads; different queues run in parallel.
// Each queue has a name, a priority, a user context and finaliser, a small
// argument pool ("qargpool") and an optional per-queue call tracer. Four
// process-wide records wrap the dispatch layer's global and main queues.
//
// Ownership: a queue is created with count 1 and lives while its count is
// above 0 and while tasks are still queued on it; the finaliser (when set)
// then runs once with the context, after the last task, on a dispatch thread.
// Argument faults are assertion lines (level 1, "ASSERT"); nothing aborts.
#pragma once

#include <cstdint>

#include <dispatch/dispatch.h>

#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"

// Priorities of work queues.
enum : int32_t {
  OSM_WQ_PRIO_LOW = 0,      // quality-of-service class 9 (background)
  OSM_WQ_PRIO_DEFAULT = 1,  // 21 (default)
  OSM_WQ_PRIO_HIGH = 2,     // 33 (user-interactive)
};

// Indexes of the process-wide queue records (osm_workqueue_get_global).
enum : int32_t {
  OSM_WQ_GLOBAL_LOW = 0,      // "gq.con.low", global queue of priority -2
  OSM_WQ_GLOBAL_DEFAULT = 1,  // "gq.con.dflt", priority 0
  OSM_WQ_GLOBAL_HIGH = 2,     // "gq.con.hi", priority 2
  OSM_WQ_GLOBAL_MAIN = 3,     // "gq.main", the main queue
};

typedef void (*osm_workqueue_fn)(void* arg);

typedef struct osm_workqueue {
  osm_obj_t obj;             // label = the name (15 characters); destroy osm_workqueue_dq_release
  osm_zone_t* zone;          // the creator's zone (retained), or null
  dispatch_queue_t dq;       // the serial dispatch queue, labelled with the full name
  osm_mempool_t* argpool;    // "qargpool": 64 blocks of 32 bytes per chunk
  void* context;             // handed to the finaliser
  osm_workqueue_fn finalizer;
  osm_list_t node;           // link in the process-wide list of work queues
  // Call tracer; touched only by code running on this queue.
  int32_t tracer_depth;      // -1 while no traced function runs
  int32_t tracer_idx;        // index of the last recorded entry, -1 when none
  int32_t* tracer_ends;      // entry i's text ends (terminator included) here
  char* tracer_text;         // the recorded entries one after another
} osm_workqueue_t;

// A repeating timer on a work queue: a dispatch timer source.
typedef struct dispatch_source_s osm_wqtimer_t;

// Run-once guard for osm_once; zero-initialise it.
typedef dispatch_once_t osm_once_t;

// Runtime start-up, called once by the embedding layer before any queue is
// used. Further calls do nothing.
void osm_init(void);

// Runs init(context) once per process for this guard; concurrent callers wait
// until it has run.
void osm_once(osm_once_t* guard, void (*init)(void* context), void* context);

// Creates a serial work queue named `name` (the dispatch queue keeps the full
// name, the object label its first 15 characters). zone may be null. Null on
// an argument fault (dead zone, priority above 2) or a creation failure.
osm_workqueue_t* _osm_workqueue_create(osm_zone_t* zone, const char* name, int32_t priority, const char* file,
                                       int line);
#define osm_workqueue_create(zone, name, priority) _osm_workqueue_create((zone), (name), (priority), "--", __LINE__)

// Object retain and release with owner "dflt-user"; file and line are not used.
bool _osm_workqueue_retain(osm_workqueue_t* queue, const char* file, int line);
void _osm_workqueue_release(osm_workqueue_t* queue, const char* file, int line);
#define osm_workqueue_retain(queue) _osm_workqueue_retain((queue), "--", __LINE__)
#define osm_workqueue_release(queue) _osm_workqueue_release((queue), "--", __LINE__)

// Posting. A missing queue or function is an assertion and posts nothing.
void osm_workqueue_async(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg);
// Runs func(arg) on the queue after delay_ns nanoseconds of the dispatch clock.
void osm_workqueue_after(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg, int64_t delay_ns);
// Returns after func(arg) has run on the queue. Called from a task of the same
// queue it runs func at once on the caller's stack (and logs a level-1
// warning under "workqueue"), as waiting would dead-lock.
void osm_workqueue_sync(osm_workqueue_t* queue, osm_workqueue_fn func, void* arg);

// The work queue that runs the caller, or null.
osm_workqueue_t* osm_workqueue_get_current(void);
// One of the four process-wide records (OSM_WQ_GLOBAL_*); null for another index.
osm_workqueue_t* osm_workqueue_get_global(int32_t index);
// The queue's label; with null the current work queue's label, or on no work
// queue the label the dispatch layer gives for the calling context.
const char* osm_workqueue_get_label(osm_workqueue_t* queue);
dispatch_queue_t osm_workqueue_get_dq(osm_workqueue_t* queue);

// Null queues are ignored.
void osm_workqueue_set_context(osm_workqueue_t* queue, void* context);
void osm_workqueue_set_finalizer(osm_workqueue_t* queue, osm_workqueue_fn finalizer);

// "Low", "Default", "High", else "Undef".
const char* osm_workqueue_prio_to_str(int32_t priority);

// The object destroy function (releases the dispatch queue) and the dispatch
// finaliser that closes the queue's life; not called directly.
void osm_workqueue_dq_release(void* queue);
void osm_workqueue_finalize(void* queue);

// Call tracer. Sets the per-queue limits (entries, text bytes); only succeeds
// while no work queue exists yet. Off (both 0) until then.
bool osm_workqueue_tracer_initialize(int32_t count, int32_t size);
// Records one traced call on the current queue; no-op when tracing is off or
// the caller runs on no work queue.
void osm_workqueue_tracer_enter(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void osm_workqueue_tracer_leave(void);
// Current queue's depth + 1 (0 when no traced function runs); -1 when tracing
// is off or the caller runs on no work queue.
int osm_workqueue_tracer_get_depth(void);

// Timers: handler(context) runs on the queue every interval_ns, first after
// start_delay_ns, until osm_wqtimer_cancel; cancelling runs cancel_handler
// (when given) once on the queue; the last osm_wqtimer_release runs finalizer
// (when given and the context is not null). Null for a missing queue or handler.
osm_wqtimer_t* osm_wqtimer_run(osm_workqueue_t* queue, osm_workqueue_fn handler, uint64_t interval_ns,
                               uint64_t start_delay_ns, osm_workqueue_fn cancel_handler, osm_workqueue_fn finalizer,
                               uint64_t leeway_ns, void* context);
void osm_wqtimer_cancel(osm_wqtimer_t* timer);   // null is ignored
void osm_wqtimer_release(osm_wqtimer_t* timer);  // null is ignored
