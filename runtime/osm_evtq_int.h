// Inside the event queues: the queue record. Callers hold queue pointers
// only; the module (and its tests) include this header.
#pragma once

#include "runtime/osm_evtq.h"
#include "runtime/osm_thread_annotations.h"

struct osm_evtq {
  osm_obj_t obj;                  // label = the given name
  int32_t kind;                   // OSM_EVTQ_QUEUE_WORKQUEUE or _TASKQUEUE
  union {
    osm_workqueue_t* wq;
    osm_taskqueue_t* tq;
  } queue;                        // the default delivery queue (retained)
  osm_mempool_t* pool;            // "evtq": delivery records, 32 x 64 bytes per chunk
  osm_hashmap_t* map OSM_GUARDED_BY(lock);  // identifier bytes -> subscriber list
  osm_zone_t* zone;               // retained with owner "EVTQ", may be null
  // Guards the map and every subscriber list in it (their links): a
  // subscriber may be unregistered on any thread, for instance by its
  // owner's last release on a timer, while another thread dispatches.
  // Held only to look up, link, unlink and collect, never across a handler.
  // The map pointer is fixed from create to the last release, but taking it
  // needs the lock too, so that no lookup can skip the lock.
  osm::Mutex lock;
};

// Destroy function of the record; not called directly.
void osm_evtq_obj_release(void* evtq);
