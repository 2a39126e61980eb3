/*
 * Delivers events to the handlers registered under an identifier, running them on a work queue or
 * a task queue. A hash map leads from the identifier's bytes to a reference-counted list of
 * subscribers; registration appends to that list, unregistration unlinks from it, and a dispatch
 * takes references to its members under the lock and serves them outside it. A subscriber without
 * a queue of its own runs on the event queue's. Synchronous deliveries live on the dispatcher's
 * stack, while asynchronous ones hold references to the event queue, the subscriber and the data
 * until evtq_run_async gives them back.
 */
#include "runtime/osm_evtq.h"

#include <cstring>
#include <mutex>
#include <new>

#include "runtime/osm_evtq_int.h"
#include "runtime/osm_log.h"

constexpr char kTag[] = "EVTQ";

namespace {

constexpr int kDefaultExponent = 10;
constexpr int kMinExponent = 4;
constexpr uint64_t kRecordsPerChunk = 32;
constexpr uint64_t kRecordSize = 64;
// Subscribers of one identifier are collected on the stack up to this many.
constexpr size_t kStackSubscribers = 32;

// The subscribers of one identifier, in registration order.
struct evtq_sublist {
  // Stays the first member: the list's own pointer is what osm_obj_init, osm_obj_release and the
  // hash map take as the object.
  osm_obj_t obj;     // label = the event queue's label
  osm_list_t subs;
};

// One asynchronous delivery: a block of the event queue's pool.
struct evtq_delivery {
  // Holds one reference, as do event.evtq and the event's data when there is any; evtq_run_async
  // drops them after the handler returns.
  osm_evtq_subscriber_t* sub;
  osm_evtq_event_t event;
};
static_assert(sizeof(evtq_delivery) <= kRecordSize, "delivery records are 64-byte pool blocks");

// Sits on the dispatching thread's stack and holds no references of its own, so it relies on the
// queue's sync call not returning before evtq_run_sync has finished.
struct evtq_sync_call {
  osm_evtq_subscriber_t* sub;
  osm_evtq_event_t* event;
};

}  // namespace

// True when p is the user pointer of a live runtime memory block: its hidden
// header points back at it, names the blocks' destroy function and is
// followed by the guard. Read without the address sanitizer's checks, since a
// pointer that is not a block may have anything (a redzone) in front of it.
__attribute__((no_sanitize("address"))) static bool evtq_is_mem_block(const void* p) {
  const uintptr_t addr = reinterpret_cast<uintptr_t>(p);
  // Turns away, before anything is read, a misaligned pointer and one so low that its header would
  // start below address 4096.
  if (addr % alignof(osm_mem_hdr_t) != 0 || addr < sizeof(osm_mem_hdr_t) + 4096) return false;
  const osm_mem_hdr_t* hdr = reinterpret_cast<const osm_mem_hdr_t*>(addr - sizeof(osm_mem_hdr_t));
  if (hdr->user != p || hdr->obj.destroy != osm_mem_obj_release || hdr->obj.destroy_arg != hdr) return false;
  // The size must be plausible (at most 2^40 bytes) before it is used to find the guard, or a
  // garbage value would send the guard read to an arbitrary address.
  if (osm_obj_get_refcnt(&hdr->obj) <= 0 || hdr->size > (uint64_t{1} << 40)) return false;
  const uint8_t* guard = static_cast<const uint8_t*>(p) + hdr->size;
  return guard[0] == 'O' && guard[1] == 'S' && guard[2] == 'M' && guard[3] == 'S';
}

// Under the event queue's lock.
static bool sub_removed(const osm_evtq_subscriber_t* sub) { return sub->link.next == &sub->link; }

// Runs when the last reference to a list goes, normally because the map lets go of it. It takes no
// lock; when osm_evtq_insert_subscriber drops a list that the map refused, it runs under the lock,
// but that list is still empty.
static void evtq_sublist_obj_release(void* p) {
  evtq_sublist* list = static_cast<evtq_sublist*>(p);
  while (list->subs.next != &list->subs) {
    osm_evtq_subscriber_t* sub = static_cast<osm_evtq_subscriber_t*>(list->subs.next->owner);
    osm_list_unlink(&sub->link);
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
  }
  osm_mem_release(list);
}

// Gives back what evtq_subscriber_create took. A subscriber registered without a queue has the
// kind OSM_EVTQ_QUEUE_DEFAULT, so neither queue branch applies to it.
static void evtq_subscriber_obj_release(void* p) {
  osm_evtq_subscriber_t* sub = static_cast<osm_evtq_subscriber_t*>(p);
  osm_obj_release(sub->owner, "evtq_listner", "--", __LINE__);
  if (sub->queue_kind == OSM_EVTQ_QUEUE_WORKQUEUE && sub->queue.wq) osm_workqueue_release(sub->queue.wq);
  if (sub->queue_kind == OSM_EVTQ_QUEUE_TASKQUEUE && sub->queue.tq) osm_taskqueue_release(sub->queue.tq);
  osm_mem_release(sub->id_bytes);
  osm_mem_release(sub);
}

// The result is borrowed from the map: callers use it while they hold the lock and do not release
// it.
static evtq_sublist* evtq_find_list(osm_evtq_t* evtq, const void* id, size_t len) OSM_REQUIRES(evtq->lock) {
  void* list = nullptr;
  if (!osm_hashmap_get_objpt(evtq->map, id, len, &list)) return nullptr;
  return static_cast<evtq_sublist*>(list);
}

// A subscriber holding its owner and its own queue; null (after the caller's
// log line) when one of them is already gone.
static osm_evtq_subscriber_t* evtq_subscriber_create(osm_evtq_t* evtq, void* owner, const void* id, size_t len,
                                                     osm_evtq_handler_t handler, void* user_data, int32_t queue_kind,
                                                     void* queue) {
  osm_evtq_subscriber_t* sub =
      static_cast<osm_evtq_subscriber_t*>(osm_mem_calloc(evtq->zone, 8, 1, sizeof(osm_evtq_subscriber_t)));
  if (!sub) return nullptr;
  sub->id_bytes = static_cast<uint8_t*>(osm_mem_malloc(evtq->zone, 8, len));
  if (!sub->id_bytes) {
    osm_mem_release(sub);
    return nullptr;
  }
  memcpy(sub->id_bytes, id, len);
  sub->id_len = static_cast<uint32_t>(len);
  // The owner stays alive as long as the subscriber does, so a handler can rely on it even in a
  // late asynchronous delivery. An owner is optional; one that can no longer be retained ends the
  // registration.
  if (owner && !osm_obj_retain(owner, "evtq_listner", "--", __LINE__)) {
    osm_mem_release(sub->id_bytes);
    osm_mem_release(sub);
    return nullptr;
  }
  bool queue_ok = true;
  if (queue && queue_kind == OSM_EVTQ_QUEUE_WORKQUEUE)
    queue_ok = osm_workqueue_retain(static_cast<osm_workqueue_t*>(queue));
  else if (queue && queue_kind == OSM_EVTQ_QUEUE_TASKQUEUE)
    queue_ok = osm_taskqueue_retain(static_cast<osm_taskqueue_t*>(queue));
  // The object is not initialised yet, so its release function cannot do the cleanup and each step
  // is undone by hand.
  if (!queue_ok) {
    osm_obj_release(owner, "evtq_listner", "--", __LINE__);
    osm_mem_release(sub->id_bytes);
    osm_mem_release(sub);
    return nullptr;
  }
  osm_obj_init(sub, "subscriber", evtq_subscriber_obj_release, sub);
  sub->owner = static_cast<osm_obj_t*>(owner);
  sub->user_data = user_data;
  // Without a queue the kind becomes OSM_EVTQ_QUEUE_DEFAULT whatever the caller asked for, which
  // makes osm_evtq_dispatch_to_listener pick the event queue's own queue.
  sub->queue_kind = queue ? queue_kind : OSM_EVTQ_QUEUE_DEFAULT;
  if (queue_kind == OSM_EVTQ_QUEUE_WORKQUEUE) sub->queue.wq = static_cast<osm_workqueue_t*>(queue);
  if (queue_kind == OSM_EVTQ_QUEUE_TASKQUEUE) sub->queue.tq = static_cast<osm_taskqueue_t*>(queue);
  sub->handler = handler;
  // The node carries the subscriber as its owner, which is how list walks get from a link back to
  // the subscriber. Until it is inserted it points to itself, the state that sub_removed tests
  // for.
  osm_list_init(&sub->link, sub);
  // A plain back pointer without a reference. Counting it would close a cycle from event queue to
  // map, list, subscriber and back, and the event queue would never be destroyed.
  sub->evtq = evtq;
  // Identifiers of four bytes are also kept as a number, others leave the zero from calloc. The
  // map sees bytes alone, so on a little-endian machine the integer 5 and the binary identifier 05
  // 00 00 00 share one list, and a dispatch to either reaches the subscribers of both.
  if (len == sizeof(uint32_t)) memcpy(&sub->id, id, sizeof(uint32_t));
  return sub;
}

static const char* evtq_sub_queue_label(const osm_evtq_subscriber_t* sub) {
  if (sub->queue_kind == OSM_EVTQ_QUEUE_WORKQUEUE) return osm_workqueue_get_label(sub->queue.wq);
  if (sub->queue_kind == OSM_EVTQ_QUEUE_TASKQUEUE) return osm_taskqueue_get_label(sub->queue.tq);
  return "none";
}

// The first subscriber of the identifier with this owner and handler, taken
// out of its list; the list's reference passes to the caller.
static osm_evtq_subscriber_t* evtq_unlink_subscriber(osm_evtq_t* evtq, void* owner, const void* id, size_t len,
                                                     osm_evtq_handler_t handler) {
  bool listed = true;
  osm_evtq_subscriber_t* found = nullptr;
  {
    osm::MutexLock g(evtq->lock);
    evtq_sublist* list = evtq_find_list(evtq, id, len);
    if (!list) {
      listed = false;
    } else {
      // Registering the same owner and handler twice makes two entries, and one call here removes
      // the older of them. The user data plays no part in the match.
      for (osm_list_t* n = list->subs.next; n != &list->subs; n = n->next) {
        osm_evtq_subscriber_t* sub = static_cast<osm_evtq_subscriber_t*>(n->owner);
        if (sub->owner == owner && sub->handler == handler) {
          // Unlinking makes the node point to itself, which tells a dispatch already under way to
          // skip this subscriber. The list stays in the map even when it becomes empty, ready for
          // the next registration.
          osm_list_unlink(&sub->link);
          found = sub;
          break;
        }
      }
    }
  }
  if (!listed)
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot find associated hash mapped data. Check id if registered or not before");
  return found;
}

static void evtq_run_sync(void* p) {
  evtq_sync_call* call = static_cast<evtq_sync_call*>(p);
  call->sub->handler(call->event);
}

// Calls the handler on the queue's thread, then undoes the references taken in
// osm_evtq_dispatch_to_listener. It does not look again whether the subscriber is still
// registered, so a delivery queued before an unregistration still reaches the handler.
static void evtq_run_async(void* p) {
  evtq_delivery* d = static_cast<evtq_delivery*>(p);
  osm_evtq_subscriber_t* sub = d->sub;
  // Read out now because the record is freed before the event queue is released.
  osm_evtq_t* evtq = d->event.evtq;
  sub->handler(&d->event);
  // With an object, data holds the same pointer as data_obj, so there is a single reference to
  // drop and the two branches must stay exclusive.
  if (d->event.data_obj)
    osm_obj_release(d->event.data_obj, "dflt-user", "--", __LINE__);
  else if (d->event.data)
    osm_mem_release(d->event.data);
  // The record goes back before the event queue is released: that release may be the last one and
  // would take the pool with it.
  osm_mempool_free(d);
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
  osm_evtq_release(evtq);
}

// Builds the event queue without its work or task queue; the caller sets kind and queue
// afterwards. The zone is retained here and given back at the very end of osm_evtq_obj_release.
static osm_evtq_t* evtq_alloc(osm_zone_t* zone, const char* name, int exponent) {
  if (zone && !osm_obj_retain(zone, "EVTQ", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  const char* label = name ? name : "";
  void* mem = osm_mem_calloc(zone, alignof(osm_evtq_t), 1, sizeof(osm_evtq_t));
  if (!mem) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create EvtQ(%s)", label);
    osm_obj_release(zone, "EVTQ", "--", __LINE__);
    return nullptr;
  }
  // Constructed in place because the structure contains a lock; osm_evtq_obj_release calls the
  // matching destructor before it frees the memory.
  osm_evtq_t* evtq = new (mem) osm_evtq_t();
  evtq->zone = zone;
  osm_obj_init(evtq, label, osm_evtq_obj_release, evtq);
  evtq->pool = _osm_mempool_pool_create("evtq", zone, kRecordsPerChunk, kRecordSize);
  // Small exponents are raised to the minimum: 2 or a negative value becomes 4, while 10 stays 10.
  osm_hashmap_t* map =
      osm_hashmap_create_with_zone(zone, evtq->obj.label, exponent > kMinExponent ? exponent : kMinExponent);
  {
    // No other thread can know this event queue yet; the lock is taken to keep the rule that map
    // is touched only under it.
    osm::MutexLock g(evtq->lock);
    evtq->map = map;
  }
  // Once osm_obj_init has run, failures are undone through osm_evtq_release, which also returns
  // the zone and whichever of the two parts was created.
  if (!evtq->pool || !map) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create EvtQ(%s)", label);
    osm_evtq_release(evtq);
    return nullptr;
  }
  return evtq;
}

// ---- public functions ------------------------------------------------------

osm_evtq_t* osm_evtq_create(osm_zone_t* zone, const char* name) {
  return osm_evtq_create_with_options(zone, name, kDefaultExponent, nullptr);
}

osm_evtq_t* osm_evtq_create_with_options(osm_zone_t* zone, const char* name, int exponent, osm_workqueue_t* wq) {
  if (wq && !osm_workqueue_retain(wq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "evtq cannot be created. workqueue-retain failure. workqueue=%p", static_cast<void*>(wq));
    return nullptr;
  }
  osm_evtq_t* evtq = evtq_alloc(zone, name, exponent);
  if (!evtq) {
    if (wq) osm_workqueue_release(wq);
    return nullptr;
  }
  // Either way the event queue ends up with one reference to its work queue: the one retained
  // above for a queue passed in, or the creation reference of a new one.
  if (!wq) wq = osm_workqueue_create(nullptr, evtq->obj.label, OSM_WQ_PRIO_DEFAULT);
  if (!wq) {
    OSM_LOG(OSM_LOG_MIN, kTag, "EvtQ creation failure, workqueue is null");
    osm_evtq_release(evtq);
    return nullptr;
  }
  evtq->kind = OSM_EVTQ_QUEUE_WORKQUEUE;
  evtq->queue.wq = wq;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) zone(%s)", evtq->obj.label, static_cast<void*>(evtq),
          osm_zone_get_label(zone));
  return evtq;
}

// Unlike the work queue variant this has no fallback: a null task queue is refused rather than
// replaced by a new one.
osm_evtq_t* osm_evtq_create_with_taskq(osm_zone_t* zone, const char* name, osm_taskqueue_t* tq) {
  if (!tq || !osm_taskqueue_retain(tq)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid taskqueue(%p) to create event queue", static_cast<void*>(tq));
    return nullptr;
  }
  osm_evtq_t* evtq = evtq_alloc(zone, name, kDefaultExponent);
  if (!evtq) {
    osm_taskqueue_release(tq);
    return nullptr;
  }
  evtq->kind = OSM_EVTQ_QUEUE_TASKQUEUE;
  evtq->queue.tq = tq;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) zone(%s) (taskqueue=%p/%s)", evtq->obj.label, static_cast<void*>(evtq),
          osm_zone_get_label(zone), static_cast<void*>(tq), osm_taskqueue_get_label(tq));
  return evtq;
}

osm_evtq_t* osm_evtq_create_with_wq(osm_zone_t* zone, osm_workqueue_t* wq) {
  if (!wq) {
    OSM_LOG(OSM_LOG_MIN, kTag, "EvtQ creation failure, workqueue is null");
    return nullptr;
  }
  return osm_evtq_create_with_options(zone, osm_workqueue_get_label(wq), kDefaultExponent, wq);
}

// Serves the subscribers in registration order. With sync set, one handler finishes before the
// next is started and the call returns after the last; otherwise deliveries are queued and the
// call returns without waiting. When both data and data_obj are given, data_obj wins.
void osm_evtq_dispatch(osm_evtq_t* evtq, const void* id, size_t len, void* data, void* data_obj, bool sync) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return;
  }
  if (!id || len == 0) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  // Handlers may register or unregister while the publisher waits, and
  // other threads may too, so the subscribers are collected (and held)
  // under the lock and served outside it.
  osm_evtq_subscriber_t* stack_subs[kStackSubscribers];
  osm_evtq_subscriber_t** subs = stack_subs;
  size_t held = 0;
  {
    osm::MutexLock g(evtq->lock);
    evtq_sublist* list = evtq_find_list(evtq, id, len);
    if (!list) return;
    size_t count = 0;
    for (osm_list_t* n = list->subs.next; n != &list->subs; n = n->next) ++count;
    if (count == 0) return;
    // Up to 32 subscribers fit on the stack; the 33rd moves the whole array to the heap. If that
    // allocation fails, subs is null, nothing has been retained, and the error is logged once the
    // lock is released.
    if (count > kStackSubscribers) {
      subs = static_cast<osm_evtq_subscriber_t**>(osm_mem_calloc(nullptr, 8, count, sizeof(*subs)));
    }
    if (subs) {
      for (osm_list_t* n = list->subs.next; n != &list->subs; n = n->next) {
        osm_evtq_subscriber_t* sub = static_cast<osm_evtq_subscriber_t*>(n->owner);
        // A subscriber that can no longer be retained is left out, so held may end up below count,
        // but never above it, as both walks happen under the same lock.
        if (osm_obj_retain(sub, "dflt-user", "--", __LINE__)) subs[held++] = sub;
      }
    }
  }
  if (!subs) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch event, subscriber list allocation failed");
    return;
  }
  for (size_t i = 0; i < held; ++i) {
    osm_evtq_subscriber_t* sub = subs[i];
    bool removed;
    {
      // Unregistered by an earlier handler of this very event, or meanwhile
      // on another thread.
      osm::MutexLock g(evtq->lock);
      removed = sub_removed(sub);
    }
    if (!removed) {
      osm_evtq_event_t event;
      event.evtq = evtq;
      event.user_data = sub->user_data;
      // Handlers can read data in both cases; data_obj tells the delivery code whether to count
      // references on an object or on a memory block.
      event.data = data_obj ? data_obj : data;
      event.data_obj = static_cast<osm_obj_t*>(data_obj);
      event.id_kind = sub->id_kind;
      event.id = sub->id;
      // Points into the subscriber rather than at the caller's bytes, so it stays valid for as
      // long as the delivery holds the subscriber.
      event.id_bytes = sub->id_bytes;
      event.id_len = sub->id_len;
      osm_evtq_dispatch_to_listener(evtq, sub, &event, sync);
    }
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
  }
  if (subs != stack_subs) osm_mem_release(subs);
}

void osm_evtq_dispatch_int_async_with_obj(osm_evtq_t* evtq, uint32_t id, void* data_obj) {
  osm_evtq_dispatch(evtq, &id, sizeof(id), nullptr, data_obj, false);
}

// The data is passed on without being retained, so it may be any pointer, even to a local
// variable, that stays valid until this call returns.
void osm_evtq_dispatch_int_sync(osm_evtq_t* evtq, uint32_t id, void* data) {
  osm_evtq_dispatch(evtq, &id, sizeof(id), data, nullptr, true);
}

// The event's evtq field must be the event queue passed here: the asynchronous path retains the
// argument, but evtq_run_async releases the one found in the event.
void osm_evtq_dispatch_to_listener(osm_evtq_t* evtq, osm_evtq_subscriber_t* sub, const osm_evtq_event_t* event,
                                   bool sync) {
  if (!evtq || !sub || !event) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  int32_t kind = sub->queue_kind;
  void* queue = kind == OSM_EVTQ_QUEUE_WORKQUEUE ? static_cast<void*>(sub->queue.wq)
                                                 : static_cast<void*>(sub->queue.tq);
  if (kind == OSM_EVTQ_QUEUE_DEFAULT) {
    kind = evtq->kind;
    queue = kind == OSM_EVTQ_QUEUE_WORKQUEUE ? static_cast<void*>(evtq->queue.wq)
                                             : static_cast<void*>(evtq->queue.tq);
  }
  if ((kind != OSM_EVTQ_QUEUE_WORKQUEUE && kind != OSM_EVTQ_QUEUE_TASKQUEUE) || !queue) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid listener(%p, queue_type:%d, queue:%p)", static_cast<void*>(sub), kind, queue);
    return;
  }

  if (sync) {
    if (!osm_obj_retain(sub, "dflt-user", "--", __LINE__)) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch to listner(%p) listener is already released", static_cast<void*>(sub));
      return;
    }
    // The handler gets a copy, so whatever it writes into the event does not reach the caller's
    // const record.
    osm_evtq_event_t ev = *event;
    evtq_sync_call call{sub, &ev};
    if (kind == OSM_EVTQ_QUEUE_WORKQUEUE)
      osm_workqueue_sync(static_cast<osm_workqueue_t*>(queue), evtq_run_sync, &call);
    else
      osm_taskqueue_sync(static_cast<osm_taskqueue_t*>(queue), evtq_run_sync, &call);
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
    return;
  }

  // References are taken in the order event queue, subscriber, data, and then the record is
  // allocated. Each failure below gives back exactly what was obtained before it, the event queue
  // last.
  if (!osm_evtq_retain(evtq)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch to listener, evtq(%p) is already released", static_cast<void*>(evtq));
    return;
  }
  if (!osm_obj_retain(sub, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch to listener, listener(%p) is already released", static_cast<void*>(sub));
    osm_evtq_release(evtq);
    return;
  }
  void* data = event->data_obj ? static_cast<void*>(event->data_obj) : event->data;
  bool data_ok = true;
  if (event->data_obj) {
    data_ok = osm_obj_retain(event->data_obj, "dflt-user", "--", __LINE__);
  } else if (event->data) {
    // The delivery keeps a bare data pointer alive as a memory block, so it
    // must be one: anything else would be written to as if it had a header.
    data_ok = evtq_is_mem_block(event->data) && osm_mem_retain(event->data);
  }
  if (!data_ok) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch to listener, dispatch data(%p) is already released", data);
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
    osm_evtq_release(evtq);
    return;
  }
  evtq_delivery* d = static_cast<evtq_delivery*>(_osm_mempool_malloc(evtq->pool));
  if (!d) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot dispatch to listener, delivery record allocation failed");
    if (event->data_obj)
      osm_obj_release(event->data_obj, "dflt-user", "--", __LINE__);
    else if (event->data)
      osm_mem_release(event->data);
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
    osm_evtq_release(evtq);
    return;
  }
  d->sub = sub;
  d->event = *event;
  // Covers a direct caller that filled in data_obj but not data, so the handler finds the pointer
  // in data either way.
  d->event.data = data;
  if (kind == OSM_EVTQ_QUEUE_WORKQUEUE) {
    // From here on the record belongs to evtq_run_async, which may already have run and freed it,
    // so d must not be touched after the call.
    osm_workqueue_async(static_cast<osm_workqueue_t*>(queue), evtq_run_async, d);
  } else if (!osm_taskqueue_async(static_cast<osm_taskqueue_t*>(queue), evtq_run_async, d)) {
    // Not posted: the delivery is still ours to undo.
    if (d->event.data_obj)
      osm_obj_release(d->event.data_obj, "dflt-user", "--", __LINE__);
    else if (d->event.data)
      osm_mem_release(d->event.data);
    osm_mempool_free(d);
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
    osm_evtq_release(evtq);
  }
}

void osm_evtq_insert_subscriber(osm_evtq_t* evtq, osm_evtq_subscriber_t* sub, const void* id, size_t len) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return;
  }
  if (!sub || !id || len == 0) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  // This reference is the list's own; the caller keeps the one it came with and still has to
  // release it.
  if (!osm_obj_retain(sub, "dflt-user", "--", __LINE__)) return;
  bool listed = false;
  {
    osm::MutexLock g(evtq->lock);
    evtq_sublist* list = evtq_find_list(evtq, id, len);
    if (!list) {
      list = static_cast<evtq_sublist*>(osm_mem_calloc(evtq->zone, 8, 1, sizeof(evtq_sublist)));
      if (list) {
        osm_obj_init(list, evtq->obj.label, evtq_sublist_obj_release, list);
        osm_list_init(&list->subs, nullptr);
        osm_hashmap_set_objpt(evtq->map, id, len, list);
        // The map holds the list now (or refused it, and it goes).
        evtq_sublist* stored = evtq_find_list(evtq, id, len);
        // Drops the creation reference. If the map refused the list this destroys it, so the
        // pointer may only be compared afterwards, and clearing it below keeps the subscriber from
        // being linked into freed memory.
        osm_obj_release(list, "dflt-user", "--", __LINE__);
        if (stored != list) list = nullptr;
      }
    }
    if (list) {
      // Inserting before the head of the circular list appends at its end, which gives the
      // registration order that dispatch follows.
      osm_list_insert_before(&list->subs, &sub->link);
      listed = true;
    }
  }
  if (!listed) {
    OSM_LOG_ASSERT("cannot create hdata");
    osm_obj_release(sub, "dflt-user", "--", __LINE__);
  }
}

// Runs when the last reference is gone. Queued deliveries each hold a reference, and
// evtq_run_async frees its record before dropping it, so no delivery is using the pool at this
// point.
void osm_evtq_obj_release(void* p) {
  osm_evtq_t* evtq = static_cast<osm_evtq_t*>(p);
  osm_zone_t* zone = evtq->zone;
  osm_mempool_release(evtq->pool);
  if (evtq->kind == OSM_EVTQ_QUEUE_WORKQUEUE && evtq->queue.wq) osm_workqueue_release(evtq->queue.wq);
  if (evtq->kind == OSM_EVTQ_QUEUE_TASKQUEUE && evtq->queue.tq) osm_taskqueue_release(evtq->queue.tq);
  osm_hashmap_t* map;
  {
    osm::MutexLock g(evtq->lock);
    map = evtq->map;
  }
  // Released outside the lock, since letting go of the map can cascade through lists and
  // subscribers to their owners, whose release functions are free to do anything.
  osm_hashmap_release(map);
  evtq->~osm_evtq();
  osm_mem_release(evtq);
  // Comes last because the event queue's own memory was allocated from this zone.
  osm_obj_release(zone, "EVTQ", "--", __LINE__);
}

void osm_evtq_regist_bin(osm_evtq_t* evtq, void* owner, const void* id, size_t len, osm_evtq_handler_t handler,
                         void* user_data, osm_workqueue_t* wq) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return;
  }
  // The upper limit on len exists because the subscriber stores it in 32 bits.
  if (!id || len == 0 || len > UINT32_MAX || !handler) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_evtq_subscriber_t* sub =
      evtq_subscriber_create(evtq, owner, id, len, handler, user_data, OSM_EVTQ_QUEUE_WORKQUEUE, wq);
  if (!sub) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Subscriber initialization fail. Ignore registration(bin). Some obj(queue(%p) or subscriber(%p)) is "
            "already released. ",
            static_cast<void*>(wq), owner);
    return;
  }
  // Set before the insertion, because from then on another thread may dispatch to this subscriber
  // and copy the field into an event.
  sub->id_kind = OSM_EVTQ_ID_BIN;
  osm_evtq_insert_subscriber(evtq, sub, id, len);
  OSM_LOG(OSM_LOG_DBG, kTag, "Registered %zu bytes id. handler=%p subdata=%p q=%s", len, reinterpret_cast<void*>(handler),
          user_data, evtq_sub_queue_label(sub));
  // Drops the creation reference, leaving the list's. It follows the log line, which still reads
  // the subscriber's queue; if the insertion failed, this destroys the subscriber.
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
}

void osm_evtq_regist_int(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler, void* user_data,
                         osm_workqueue_t* wq) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return;
  }
  if (!handler) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_evtq_subscriber_t* sub =
      evtq_subscriber_create(evtq, owner, &id, sizeof(id), handler, user_data, OSM_EVTQ_QUEUE_WORKQUEUE, wq);
  if (!sub) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Subscriber initialization fail. Ignore registration(int). Some obj(queue(%p) or subscriber(%p)) is "
            "already released. ",
            static_cast<void*>(wq), owner);
    return;
  }
  sub->id_kind = OSM_EVTQ_ID_INT;
  osm_evtq_insert_subscriber(evtq, sub, &id, sizeof(id));
  OSM_LOG(OSM_LOG_DBG, kTag, "Registered %u int id. handler=%p subdata=%p q=%s", id, reinterpret_cast<void*>(handler),
          user_data, evtq_sub_queue_label(sub));
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
}

// A null task queue is accepted: the subscriber then runs on the event queue's own queue, which
// may be a work queue.
void osm_evtq_regist_int_with_taskq(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler,
                                    void* user_data, osm_taskqueue_t* tq) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return;
  }
  if (!handler) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  osm_evtq_subscriber_t* sub =
      evtq_subscriber_create(evtq, owner, &id, sizeof(id), handler, user_data, OSM_EVTQ_QUEUE_TASKQUEUE, tq);
  if (!sub) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Subscriber initialization fail(%s:%p). Ignore registration(%u)", osm_taskqueue_get_label(tq),
            static_cast<void*>(tq), id);
    return;
  }
  sub->id_kind = OSM_EVTQ_ID_INT;
  osm_evtq_insert_subscriber(evtq, sub, &id, sizeof(id));
  OSM_LOG(OSM_LOG_DBG, kTag, "Registered %u int id. handler=%p subdata=%p q=%s", id, reinterpret_cast<void*>(handler),
          user_data, evtq_sub_queue_label(sub));
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
}

void osm_evtq_release(osm_evtq_t* evtq) { osm_obj_release(evtq, "dflt-user", "--", __LINE__); }

bool osm_evtq_retain(osm_evtq_t* evtq) { return osm_obj_retain(evtq, "dflt-user", "--", __LINE__); }

// Returns true when a subscriber was removed, false for bad arguments or no match. The removed
// subscriber lives on while a dispatch or queued delivery still holds it.
bool osm_evtq_unregist_bin(osm_evtq_t* evtq, void* owner, const void* id, size_t len, osm_evtq_handler_t handler) {
  if (!evtq) {
    OSM_LOG_ASSERT("evtq pointer is null");
    return false;
  }
  if (!id || len == 0) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  osm_evtq_subscriber_t* sub = evtq_unlink_subscriber(evtq, owner, id, len, handler);
  if (!sub) return false;
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
  return true;
}

void osm_evtq_unregist_int(osm_evtq_t* evtq, void* owner, uint32_t id, osm_evtq_handler_t handler) {
  if (!evtq) {
    // The owner is read as an object header for its label, so it must be a runtime object here,
    // just as it must be for registration.
    OSM_LOG(OSM_LOG_MIN, kTag, "evtq was null. int-id=%u ignore this(subscriber=%s)", id,
            owner ? static_cast<osm_obj_t*>(owner)->label : "null");
    return;
  }
  osm_evtq_subscriber_t* sub = evtq_unlink_subscriber(evtq, owner, &id, sizeof(id), handler);
  if (!sub) return;
  osm_obj_release(sub, "dflt-user", "--", __LINE__);
  OSM_LOG(OSM_LOG_DBG, kTag, "Unregister :%s removed id(%u) handler(%p) ", evtq->obj.label, id,
          reinterpret_cast<void*>(handler));
}
