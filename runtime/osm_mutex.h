// Re-entrant mutexes: the holding thread may lock again and must unlock as often.
#pragma once

#include <pthread.h>

#include "runtime/osm_obj.h"

typedef struct osm_mutex osm_mutex_t;

// `attr` is accepted for the call form and not used.
osm_mutex_t* osm_mutex_create(const char* label, const void* attr);

void osm_mutex_lock(osm_mutex_t* m);
void osm_mutex_unlock(osm_mutex_t* m);

bool osm_mutex_retain(osm_mutex_t* m);
void osm_mutex_release(osm_mutex_t* m);  // null is ignored
