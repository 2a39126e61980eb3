/*
 * Work dispatch over pthreads: the subset of the libdispatch C interface that
 * the runtime uses, with the same names, types and behaviour, so that a real
 * libdispatch can take its place (CMake option KESTOV_SYSTEM_DISPATCH).
 *
 * Only the function forms (`_f`) exist; there are no block forms.
 *
 * Threads:
 * - Serial queues and the global queues run on worker pools, one pool per
 *   priority (background, low, default, high). A pool starts a thread when
 *   work arrives and no thread of it is idle (at most 64 per pool); a thread
 *   idle for 5 s ends.
 * - The main queue is a serial queue drained by one thread of its own,
 *   "kdispatch-main", started on first use. Nothing else runs on it;
 *   `dispatch_main` does not exist here.
 * - Timers (dispatch_after, timer sources) are kept by one thread,
 *   "kdispatch-timer", that hands due work to the queues.
 *
 * Where the behaviour differs from libdispatch, on purpose:
 * - `dispatch_sync_f` onto a queue that the calling thread is already running
 *   (also through a chain of synchronous calls) runs the function at once on
 *   the caller's stack instead of dead-locking.
 * - Global queues and the main queue accept `dispatch_queue_set_specific`.
 * - Timer handlers run as tasks of the source's target queue: the current
 *   queue inside a handler is that queue (label and specific values).
 *
 * Client errors that libdispatch treats as fatal (over-release, over-resume,
 * releasing a suspended object, unbalanced group leave, a missing queue or
 * function) print "BUG IN CLIENT OF KDISPATCH: ..." and abort, as there.
 */
#ifndef KESTOV_DISPATCH_DISPATCH_H
#define KESTOV_DISPATCH_DISPATCH_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#define KDISPATCH 1

/* ---- object types ------------------------------------------------------ */

#ifdef __cplusplus
/* Handles only: the objects are never built or copied by callers. Derived
 * handle types convert to dispatch_object_t implicitly. */
struct dispatch_object_s {
  dispatch_object_s() = delete;
  dispatch_object_s(const dispatch_object_s&) = delete;
  dispatch_object_s& operator=(const dispatch_object_s&) = delete;
};
struct dispatch_queue_s : dispatch_object_s {};
struct dispatch_queue_attr_s : dispatch_object_s {};
struct dispatch_source_s : dispatch_object_s {};
struct dispatch_group_s : dispatch_object_s {};
struct dispatch_semaphore_s : dispatch_object_s {};
typedef struct dispatch_object_s* dispatch_object_t;
#else
struct dispatch_object_s;
struct dispatch_queue_s;
struct dispatch_queue_attr_s;
struct dispatch_source_s;
struct dispatch_group_s;
struct dispatch_semaphore_s;
typedef union {
  struct dispatch_object_s* _do;
  struct dispatch_queue_s* _dq;
  struct dispatch_queue_attr_s* _dqa;
  struct dispatch_source_s* _ds;
  struct dispatch_group_s* _dg;
  struct dispatch_semaphore_s* _dsema;
} dispatch_object_t __attribute__((__transparent_union__));
#endif

typedef struct dispatch_queue_s* dispatch_queue_t;
typedef struct dispatch_queue_attr_s* dispatch_queue_attr_t;
typedef struct dispatch_source_s* dispatch_source_t;
typedef struct dispatch_group_s* dispatch_group_t;
typedef struct dispatch_semaphore_s* dispatch_semaphore_t;
typedef const struct dispatch_source_type_s* dispatch_source_type_t;

typedef void (*dispatch_function_t)(void*);
typedef intptr_t dispatch_once_t;
typedef uint64_t dispatch_time_t;

#ifdef __cplusplus
extern "C" {
#endif

/* ---- time -------------------------------------------------------------- */

/* Monotonic times are nanoseconds of the layer's clock (kdispatch_now_ns);
 * wall-clock times from dispatch_walltime have the top bit set. */
#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define USEC_PER_SEC 1000000ull
#define NSEC_PER_USEC 1000ull

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);
dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta);

/* ---- objects ----------------------------------------------------------- */

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);
void* dispatch_get_context(dispatch_object_t object);
void dispatch_set_context(dispatch_object_t object, void* context);
/* The finaliser runs once with the context, on the object's target queue,
 * after the last reference is gone (for a queue: after its last task); it
 * is not called while the context is NULL. */
void dispatch_set_finalizer_f(dispatch_object_t object, dispatch_function_t finalizer);
/* Queues and sources: a suspended queue starts no further task until resumed
 * as often as suspended. Global queues ignore both. */
void dispatch_suspend(dispatch_object_t object);
void dispatch_resume(dispatch_object_t object);

/* ---- queues ------------------------------------------------------------ */

typedef unsigned int dispatch_qos_class_t;
#ifndef QOS_CLASS_USER_INTERACTIVE
#define QOS_CLASS_USER_INTERACTIVE 0x21u
#define QOS_CLASS_USER_INITIATED 0x19u
#define QOS_CLASS_DEFAULT 0x15u
#define QOS_CLASS_UTILITY 0x11u
#define QOS_CLASS_BACKGROUND 0x09u
#define QOS_CLASS_UNSPECIFIED 0x00u
#define QOS_MIN_RELATIVE_PRIORITY (-15)
#endif

#define DISPATCH_QUEUE_PRIORITY_HIGH 2
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_LOW (-2)
#define DISPATCH_QUEUE_PRIORITY_BACKGROUND INT16_MIN

#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)0)
#define DISPATCH_CURRENT_QUEUE_LABEL ((dispatch_queue_t)0)

/* Serial queue attribute with a quality-of-service class (which picks the
 * worker pool) and a relative priority in [QOS_MIN_RELATIVE_PRIORITY, 0];
 * NULL for an unknown class or a priority out of range. */
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos_class,
                                                              int relative_priority);
/* A serial queue; the label is copied (NULL reads back as ""). */
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
/* identifier: a DISPATCH_QUEUE_PRIORITY_* or QOS_CLASS_* value; flags must
 * be 0. Labels "com.apple.root.<class>-qos". */
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);
/* Label "com.apple.main-thread". */
dispatch_queue_t dispatch_get_main_queue(void);
/* With DISPATCH_CURRENT_QUEUE_LABEL: the label of the queue running the
 * caller, or "com.apple.root.default-qos.overcommit" on a thread that runs
 * no queue. */
const char* dispatch_queue_get_label(dispatch_queue_t queue);
dispatch_qos_class_t dispatch_queue_get_qos_class(dispatch_queue_t queue, int* relative_priority);

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
/* Returns after work has run. On an idle serial queue it runs on the
 * caller's thread; on the main queue always on the main queue's thread. */
void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
/* when DISPATCH_TIME_FOREVER: the work never runs and is dropped. */
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context,
                      dispatch_function_t work);
void dispatch_once_f(dispatch_once_t* predicate, void* context, dispatch_function_t function);

/* Setting NULL removes the key. A replaced or removed value, and every value
 * when the queue goes, is passed to its destructor on the default global
 * queue. dispatch_get_specific looks at the current queue, then at the
 * global queue it runs on. */
void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor);
void* dispatch_queue_get_specific(dispatch_queue_t queue, const void* key);
void* dispatch_get_specific(const void* key);

/* ---- semaphores -------------------------------------------------------- */

/* NULL for a negative value. wait returns 0, or non-zero (-1, errno
 * ETIMEDOUT) when the timeout passed; signal returns non-zero when it woke a
 * waiter. */
dispatch_semaphore_t dispatch_semaphore_create(intptr_t value);
intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout);
intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema);

/* ---- groups ------------------------------------------------------------ */

dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void* context,
                            dispatch_function_t work);
/* Submits work to queue when the group is (or becomes) empty. */
void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void* context,
                             dispatch_function_t work);
intptr_t dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);

/* ---- timer sources ------------------------------------------------------ */

extern const struct dispatch_source_type_s kdispatch_source_type_timer;
#define DISPATCH_SOURCE_TYPE_TIMER (&kdispatch_source_type_timer)
#define DISPATCH_TIMER_STRICT 0x1ul

/* Created suspended: dispatch_resume starts it. Handlers run on queue (the
 * default global queue when NULL) with the source's context, one at a time.
 * handle must be 0 and mask 0 or DISPATCH_TIMER_STRICT, else NULL. */
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle,
                                         uintptr_t mask, dispatch_queue_t queue);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
void dispatch_source_set_cancel_handler_f(dispatch_source_t source, dispatch_function_t handler);
/* First fire at start, then every interval (0 or >= INT64_MAX: once). Fires
 * that pass while the handler is pending or the source suspended are merged
 * into one call; dispatch_source_get_data gives their count. Leeway is
 * accepted and not used. */
void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway);
/* Stops the timer; the cancel handler runs once, after a handler that is
 * running, once the source is not suspended. Releasing the last reference
 * without cancelling stops the timer without the cancel handler. */
void dispatch_source_cancel(dispatch_source_t source);
intptr_t dispatch_source_testcancel(dispatch_source_t source);
uintptr_t dispatch_source_get_data(dispatch_source_t source);

#ifdef __cplusplus
}
#endif

#endif /* KESTOV_DISPATCH_DISPATCH_H */
