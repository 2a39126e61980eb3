// Inside the thread objects: the record and the creation from an entry
// descriptor. Callers hold thread pointers only; the module (and its tests)
// include this header.
#pragma once

#include "runtime/osm_thread.h"

typedef struct osm_thread_entry {
  uint8_t kind;        // 0 = plain entry function
  osm_thread_fn entry;
} osm_thread_entry_t;

struct osm_thread {
  osm_obj_t obj;
  osm_thread_entry_t desc;
  void* arg;
  int32_t log_level;   // 1..7; any other value given becomes 4
  pthread_t handle;
  uint32_t tid;        // kernel thread id, set once the thread has started
};

osm_thread_t* _osm_thread_create(const char* label, const osm_thread_entry_t* desc, void* arg, int32_t log_level);
