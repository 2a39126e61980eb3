// Event queues: a publish-subscribe hub. Modules subscribe handlers to event
// identifiers (integers, or byte strings); a publisher delivers an event
// synchronously (each handler runs on its queue while the publisher waits,
// one after another in registration order) or asynchronously (each delivery
// is a task on the subscriber's queue holding references to the event queue,
// the subscriber and the event's data).
//
// Handlers run on the subscriber's own work or task queue, else on the event
// queue's queue. Registration, unregistration and dispatch may come from any
// thread: they share the event queue's lock for its lists, and no handler
// runs while it is held. A dispatch delivers to the subscribers registered
// when it looked, skipping those unregistered before their turn; a delivery
// already queued still runs after its subscriber unregistered.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"

// Delivery kinds of an event queue, and queue kinds of a subscriber.
enum : int32_t {
  OSM_EVTQ_QUEUE_DEFAULT = 0,    // subscriber: the event queue's queue
  OSM_EVTQ_QUEUE_WORKQUEUE = 1,
  OSM_EVTQ_QUEUE_TASKQUEUE = 2,
};

// Identifier kinds.
enum : int32_t {
  OSM_EVTQ_ID_BIN = 1,
  OSM_EVTQ_ID_INT = 2,
};

typedef struct osm_evtq osm_evtq_t;

// What a handler receives; valid for the duration of the call.
typedef struct osm_evtq_event {
  osm_evtq_t* evtq;
  void* user_data;        // the subscriber's
  void* data;             // the data pointer (the data object for object events)
  osm_obj_t* data_obj;    // the data object, or null
  int32_t id_kind;        // OSM_EVTQ_ID_*
  uint32_t id;            // integer identifiers
  const void* id_bytes;   // the identifier's bytes (any kind)
  uint32_t id_len;
} osm_evtq_event_t;

typedef void (*osm_evtq_handler_t)(osm_evtq_event_t* event);

typedef struct osm_evtq_subscriber {
  osm_obj_t obj;                  // "subscriber"
  osm_obj_t* owner;               // retained with owner "evtq_listner", or null
  void* user_data;
  int32_t queue_kind;             // OSM_EVTQ_QUEUE_*
  union {
    osm_workqueue_t* wq;
    osm_taskqueue_t* tq;
  } queue;                        // its own queue (retained), or null
  osm_evtq_handler_t handler;
  osm_list_t link;                // in its identifier's list; self-linked once removed
  osm_evtq_t* evtq;               // not retained: the event queue holds the subscriber
  int32_t id_kind;
  uint32_t id;
  uint8_t* id_bytes;              // copy of the identifier's bytes, in the event queue's zone
  uint32_t id_len;
} osm_evtq_subscriber_t;

osm_evtq_t* osm_evtq_create(osm_zone_t* zone, const char* name);
// Delivers on wq, or on a new work queue of default priority named after the
// event queue; 2^max(exponent, 4) hash buckets. Null on failure.
osm_evtq_t* osm_evtq_create_with_options(osm_zone_t* zone, const char* name, int exponent, osm_workqueue_t* wq);
osm_evtq_t* osm_evtq_create_with_taskq(osm_zone_t* zone, const char* name, osm_taskqueue_t* tq);
osm_evtq_t* osm_evtq_create_with_wq(osm_zone_t* zone, osm_workqueue_t* wq);
bool osm_evtq_retain(osm_evtq_t* evtq);
void osm_evtq_release(osm_evtq_t* evtq);

// Adds a subscriber whose handler runs on wq (or tq), or on the event queue's
// queue when none is given. The same owner and handler twice give two subscribers.
void osm_evtq_regist_int(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler, void* user_data,
                         osm_workqueue_t* wq);
void osm_evtq_regist_int_with_taskq(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler,
                                    void* user_data, osm_taskqueue_t* tq);
// The byte-string form of osm_evtq_regist_int.
void osm_evtq_regist_bin(osm_evtq_t* evtq, void* owner, const void* id, size_t len, osm_evtq_handler_t handler,
                         void* user_data, osm_workqueue_t* wq);
// Appends the subscriber (retained by the list) to the identifier's list.
void osm_evtq_insert_subscriber(osm_evtq_t* evtq, osm_evtq_subscriber_t* sub, const void* id, size_t len);
// Remove the first subscriber with this owner and handler.
void osm_evtq_unregist_int(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler);
bool osm_evtq_unregist_bin(osm_evtq_t* evtq, void* owner, const void* id, size_t len, osm_evtq_handler_t handler);

// Returns after every handler ran.
void osm_evtq_dispatch_int_sync(osm_evtq_t* evtq, uint32_t id, void* data);
// Returns at once; each delivery holds a reference to the data object.
void osm_evtq_dispatch_int_async_with_obj(osm_evtq_t* evtq, uint32_t id, void* data_obj);
// The common body. Asynchronous deliveries retain the data object, or the
// data pointer as a runtime memory block (a pointer that is not one is refused).
void osm_evtq_dispatch(osm_evtq_t* evtq, const void* id, size_t len, void* data, void* data_obj, bool sync);
void osm_evtq_dispatch_to_listener(osm_evtq_t* evtq, osm_evtq_subscriber_t* sub, const osm_evtq_event_t* event,
                                   bool sync);
