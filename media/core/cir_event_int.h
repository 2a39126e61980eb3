// Inside the engine events: the holder that carries an asynchronous event
// through the event queue. Only the event module (and its tests) include
// this header.
#pragma once

#include "media/core/cir_event.h"

// The holder of an asynchronous event: the record, a runtime object header
// ("event_safety") that the event queue holds, then the retained owner.
typedef struct cir_event_safety {
  cir_event_t event;
  osm_obj_t obj;
  void* owner;
} cir_event_safety_t;

cir_event_safety_t* cir_event_safety_create(void* owner, osm_obj_destroy_fn release);
