// Task queues: the runtime's unit of execution for engines that need their
// own thread and timers.
//
// A THREAD queue owns a thread that runs a loop: it fires due timer tasks,
// then runs posted tasks in posting order, and sleeps at most 5 ms at a time
// (less, to the nanosecond, when a timer falls due sooner; not at all when a
// poster asks to be served at once). Posted tasks go onto a lock-free list
// that the loop takes whole; after a pass that ran tasks the loop watches for
// more for a few microseconds before it sleeps, and posters wake it only when
// it sleeps.
// A WORKQUEUE queue forwards to a work queue and runs scheduled tasks on work
// queue timers. Tasks of one queue never run concurrently.
//
// The queue never retains or releases a task's argument. For async, after
// and sync the one call of the function is the argument's last use; when
// they return false nothing was posted and the argument is still the poster's.
// Scheduled tasks hand their argument to the function, the cancel callback
// and, last, the finaliser. The caller of _osm_taskqueue_add_sched_task owns
// one reference on the node and gives it back with
// osm_taskqueue_release_sched_task. The finalisers run once, on the queue's
// thread (THREAD) or a dispatch thread (WORKQUEUE).
#pragma once

#include <cstdint>

#include "runtime/osm_condition_variable.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_semaphore.h"
#include "runtime/osm_thread.h"
#include "runtime/osm_workqueue.h"

enum : int32_t {
  OSM_TASKQUEUE_TYPE_THREAD = 0,
  OSM_TASKQUEUE_TYPE_WORKQUEUE = 1,
};

enum : int32_t {
  OSM_TASKQUEUE_PRIO_LOW = 0,
  OSM_TASKQUEUE_PRIO_DEFAULT = 1,
  OSM_TASKQUEUE_PRIO_HIGH = 2,
  OSM_TASKQUEUE_PRIO_COUNT = 3,
};

typedef void (*osm_taskqueue_fn)(void* arg);

typedef struct osm_taskqueue osm_taskqueue_t;

typedef struct osm_tasknode {
  osm_obj_t obj;                 // label = the task's name; destroy _tasknode_obj_release
  osm_taskqueue_t* queue;
  void* arg;
  osm_taskqueue_fn func;
  uint8_t scheduled;             // 1 timer task, 0 plain task
  int32_t remaining;             // runs left; negative = without end
  int32_t cancel_req;            // 1 asks the loop to remove the task
  int64_t interval;              // ns
  int64_t due;                   // monotonic ns of the next run
  osm_wqtimer_t* timer;          // WORKQUEUE queues
  osm_taskqueue_fn cancel_cb;
  osm_taskqueue_fn finalizer;    // scheduled tasks, and nodes the caller embeds, when the node is destroyed
  osm_semaphore_t* sem;          // signalled once a synchronous task has run
  osm_list_t link;               // owner = the node
  void* pool_block;              // the node itself when it came from a pool
  osm_mempool_t* pool;           // that pool when the node retains it (nodes a caller may keep), else null
} osm_tasknode_t;

osm_taskqueue_t* osm_taskqueue_create(osm_zone_t* zone, const char* name, int32_t type, int32_t prio);

bool osm_taskqueue_async(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg);
// The same with a node that the caller keeps inside a record of its own, so
// that posting takes nothing from the queue's pool. The queue fills the node
// and owns it until it has run func(arg); then it calls done(arg), after which
// the node is not touched again (done may free the record holding it). On a
// queue of another type than THREAD or WORKQUEUE nothing runs and done(arg)
// comes at once. On false nothing was posted and done is not called.
bool osm_taskqueue_async_node(osm_taskqueue_t* q, osm_tasknode_t* node, osm_taskqueue_fn func, void* arg,
                              osm_taskqueue_fn done);
bool osm_taskqueue_after(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg, int64_t delay_ns);
// Returns once func(arg) has run on the queue; from the queue's own thread it runs at once.
bool osm_taskqueue_sync(osm_taskqueue_t* q, osm_taskqueue_fn func, void* arg);

// A repeating task: first run after start_delay_ns, then every interval_ns,
// `runs` times (negative: until cancelled). The caller owns one reference.
osm_tasknode_t* _osm_taskqueue_add_sched_task(osm_taskqueue_t* q, const char* name, osm_taskqueue_fn func,
                                              int64_t interval_ns, int64_t start_delay_ns, int32_t runs,
                                              osm_taskqueue_fn cancel_cb, osm_taskqueue_fn finalizer, void* arg);
// Asks for the task's removal; its cancel callback then runs once on the queue.
void _osm_taskqueue_cancel_sched_task(osm_taskqueue_t* q, osm_tasknode_t* node);
void osm_taskqueue_release_sched_task(osm_taskqueue_t* q, osm_tasknode_t* node);

bool osm_taskqueue_compare_current(osm_taskqueue_t* q);
const char* osm_taskqueue_get_label(osm_taskqueue_t* q);  // "null" for none
osm_mempool_t* osm_taskqueue_get_ova_pool(osm_taskqueue_t* q);
osm_mempool_t* osm_taskqueue_get_task_pool(osm_taskqueue_t* q);
int32_t osm_taskqueue_get_type(osm_taskqueue_t* q);
int32_t osm_taskqueue_get_prio(osm_taskqueue_t* q);
void osm_taskqueue_set_context(osm_taskqueue_t* q, void* context);
void osm_taskqueue_set_finalizer(osm_taskqueue_t* q, osm_taskqueue_fn finalizer);
// Only the first call stores anything.
bool osm_taskqueue_set_user_data(osm_taskqueue_t* q, void* data, osm_taskqueue_fn finalizer);
void* osm_taskqueue_get_user_data(osm_taskqueue_t* q);
const char* osm_taskqueue_prio_to_str(int32_t prio);
const char* osm_taskqueue_type_to_str(int32_t type);

bool osm_taskqueue_retain(osm_taskqueue_t* q);
void osm_taskqueue_release(osm_taskqueue_t* q);

// Task nodes.
osm_tasknode_t* osm_tasknode_create(osm_mempool_t* pool, const char* name, osm_taskqueue_fn func, void* arg,
                                    osm_taskqueue_t* q);
void osm_tasknode_run(osm_tasknode_t* node);
// Unlinks the node, drops the list's reference, then wakes a synchronous caller.
void osm_tasknode_finish(osm_tasknode_t* node);
