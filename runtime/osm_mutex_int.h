// Inside the runtime mutexes: the record around the platform mutex. Callers
// hold mutex pointers only; the mutex module and the condition variables
// (which wait on the platform mutex) include this header.
#pragma once

#include "runtime/osm_mutex.h"

struct osm_mutex {
  osm_obj_t obj;  // label = the given label or "_nolabel"
  pthread_mutex_t lock;
};

osm_mutex_t* _osm_mutex_create_with_attr(const char* label, const void* attr, void* spare);

// Destroy function of the record; not called directly.
void osm_mutex_obj_release(void* m);
