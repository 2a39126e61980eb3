// Thread objects. A thread is never joined: it holds its own reference while
// it runs and the last reference frees the record. Start and end are logged
// under "THREAD" at the thread's log level.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "runtime/osm_obj.h"

typedef int32_t (*osm_thread_fn)(void* arg);

typedef struct osm_thread_entry {
  uint8_t kind;        // 0 = plain entry function
  osm_thread_fn entry;
} osm_thread_entry_t;

typedef struct osm_thread {
  osm_obj_t obj;
  osm_thread_entry_t desc;
  void* arg;
  int32_t log_level;   // 1..7; any other value given becomes 4
  pthread_t handle;
  uint32_t tid;        // kernel thread id, set once the thread has started
} osm_thread_t;

osm_thread_t* _osm_thread_create(const char* label, const osm_thread_entry_t* desc, void* arg, int32_t log_level);
osm_thread_t* osm_thread_create(const char* label, osm_thread_fn entry, void* arg, int32_t log_level);

bool osm_thread_retain(osm_thread_t* t);   // null gives false
void osm_thread_release(osm_thread_t* t);  // null is ignored

bool osm_thread_set_max_priority(osm_thread_t* t);
bool osm_thread_set_min_priority(osm_thread_t* t);

uint32_t osm_thread_get_id(osm_thread_t* t);
uint32_t osm_thread_get_current_id(void);
