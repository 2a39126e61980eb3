// Thread objects. A thread is never joined: it holds its own reference while
// it runs and the last reference frees the record. Start and end are logged
// under "THREAD" at the thread's log level.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/osm_obj.h"

typedef int32_t (*osm_thread_fn)(void* arg);

typedef struct osm_thread osm_thread_t;

osm_thread_t* osm_thread_create(const char* label, osm_thread_fn entry, void* arg, int32_t log_level);

bool osm_thread_retain(osm_thread_t* t);   // null gives false
void osm_thread_release(osm_thread_t* t);  // null is ignored

bool osm_thread_set_max_priority(osm_thread_t* t);
bool osm_thread_set_min_priority(osm_thread_t* t);

uint32_t osm_thread_get_id(osm_thread_t* t);
uint32_t osm_thread_get_current_id(void);
