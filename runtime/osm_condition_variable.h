// Condition variables over a runtime mutex, with a timed wait in nanoseconds.
// Waits are made holding the variable's mutex; a signal wakes one waiter.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/osm_mutex.h"
#include "runtime/osm_obj.h"

enum : int {
  OSM_COND_WAIT_WOKEN = 0,
  OSM_COND_WAIT_TIMEOUT = 1,
  OSM_COND_WAIT_ERROR = 2,
};

typedef struct osm_condition_variable osm_condition_variable_t;

// With a mutex, the variable retains it; without, it creates its own.
osm_condition_variable_t* osm_condition_variable_create(const char* label, osm_mutex_t* mutex);
void osm_condition_variable_lock(osm_condition_variable_t* cv);
void osm_condition_variable_unlock(osm_condition_variable_t* cv);
bool osm_condition_variable_signal(osm_condition_variable_t* cv);
// The caller holds the mutex. Waits whole milliseconds (timeouts below 1 ms
// do not wait): OSM_COND_WAIT_WOKEN, _TIMEOUT or _ERROR.
int osm_condition_variable_timewait(osm_condition_variable_t* cv, int64_t timeout_ns);
// The same wait to the nanosecond, for loops that must not wake early and
// then spin up to a deadline (a timeout of 0 or less returns at once).
int osm_condition_variable_timewait_ns(osm_condition_variable_t* cv, int64_t timeout_ns);
void osm_condition_variable_release(osm_condition_variable_t* cv);  // null is ignored
