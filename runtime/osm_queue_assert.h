// Queue assertions: a function whose contract says which queue runs it
// states that at its entry with OSM_ASSERT_ON_QUEUE(q), q being the task
// queue or work queue it names. Off the queue the check writes the engine's
// assertion line ("ASSERT", with the caller's function and line) and counts
// the fault; it never aborts, so the caller goes on as before and a test that
// counts assertion lines or violations sees the fault.
//
// The check is on in debug builds (no NDEBUG) and in sanitizer builds of any
// type; elsewhere the macro is empty and its argument is not evaluated.
// OSM_QUEUE_ASSERTS=0 or 1, defined by the build, overrides the choice.
#pragma once

#include <cstdint>

typedef struct osm_taskqueue osm_taskqueue_t;
typedef struct osm_workqueue osm_workqueue_t;

#ifndef OSM_QUEUE_ASSERTS
#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSM_QUEUE_ASSERTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(undefined_behavior_sanitizer)
#define OSM_QUEUE_ASSERTS 1
#endif
#endif
#endif
#ifndef OSM_QUEUE_ASSERTS
#define OSM_QUEUE_ASSERTS 0
#endif

// True when the calling thread runs a task of q (for a task queue: its loop
// thread, or the work queue it forwards to). Otherwise, and for a null q,
// writes the assertion line for func and line, counts it and returns false.
// Present in every build; the macro below is what the build switches off.
bool osm_queue_assert_on_taskqueue(osm_taskqueue_t* q, const char* func, int32_t line);
bool osm_queue_assert_on_workqueue(osm_workqueue_t* q, const char* func, int32_t line);

// Faults found since the process started (all threads).
uint64_t osm_queue_assert_violations(void);

inline bool osm_queue_assert_on(osm_taskqueue_t* q, const char* func, int32_t line) {
  return osm_queue_assert_on_taskqueue(q, func, line);
}
inline bool osm_queue_assert_on(osm_workqueue_t* q, const char* func, int32_t line) {
  return osm_queue_assert_on_workqueue(q, func, line);
}

#if OSM_QUEUE_ASSERTS
#define OSM_ASSERT_ON_QUEUE(q) ((void)osm_queue_assert_on((q), __func__, __LINE__))
#else
#define OSM_ASSERT_ON_QUEUE(q) ((void)0)
#endif
