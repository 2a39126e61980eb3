// Inside the condition variables: the record. Callers hold pointers only;
// the module (and its tests) include this header.
#pragma once

#include "runtime/osm_condition_variable.h"

struct osm_condition_variable {
  osm_obj_t obj;
  pthread_cond_t cond;  // waits measured on the monotonic clock
  osm_mutex_t* mutex;   // one reference owned
};

// Destroy function of the record; not called directly.
void osm_condition_variable_obj_release(void* cv);
