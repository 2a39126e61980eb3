// Re-entrant mutexes: the holding thread may lock again and must unlock as often.
#pragma once

#include <pthread.h>

#include "runtime/osm_obj.h"

typedef struct osm_mutex {
  osm_obj_t obj;  // label = the given label or "_nolabel"
  pthread_mutex_t lock;
} osm_mutex_t;

// `attr` is accepted for the call form and not used.
osm_mutex_t* osm_mutex_create(const char* label, const void* attr);
osm_mutex_t* _osm_mutex_create_with_attr(const char* label, const void* attr, void* spare);

void osm_mutex_lock(osm_mutex_t* m);
void osm_mutex_unlock(osm_mutex_t* m);

bool osm_mutex_retain(osm_mutex_t* m);
void osm_mutex_release(osm_mutex_t* m);  // null is ignored

void osm_mutex_obj_release(void* m);
