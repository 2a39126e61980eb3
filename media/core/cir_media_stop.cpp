/*
 * Each stop is a FIFO of frames on the line's task queue. A frame comes in through the unit's
 * interface callback or cir_media_stop_add_frame, gets a reference owned by the stop, and is
 * pushed onto a growable ring by a task on that queue. cir_media_stop_run_z later pops one frame,
 * sends it through the unit's source to the bound target or hands it to the next stop, then drops
 * the reference. Ring, counters and bypass flag have no lock, so they rely on that queue for
 * order.
 */
#include "media/core/cir_media_stop.h"

#include <cstring>

#include "media/core/cir_media_stop_int.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_source.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "MSTOP";
// The ring is allocated at the first push, not at creation; it then grows 8, 16, 32 and so on.
const uint32_t kFirstCapacity = 8;

// Room for one more frame at the back; the ring doubles when full, so a
// stop that stays busy stops allocating once it has its size.
bool ring_reserve(cir_media_stop_t* stop) {
  if (stop->count < stop->cap) return true;
  const uint32_t cap = stop->cap ? stop->cap * 2 : kFirstCapacity;
  auto** ring = static_cast<cir_frame_t**>(osm_mem_malloc(nullptr, 8, sizeof(cir_frame_t*) * cap));
  // On failure the old ring, head and count are untouched, so frames already queued stay in order.
  if (!ring) return false;
  // Unrolls the ring so the oldest frame lands in slot 0. With cap 8, head 5 and count 8, i = 0
  // reads slot 5 and i = 3 reads slot (5 + 3) % 8 = 0. The modulo needs the old capacity, so
  // stop->cap may change only after this loop.
  for (uint32_t i = 0; i < stop->count; ++i) ring[i] = stop->ring[(stop->head + i) % stop->cap];
  osm_mem_release(stop->ring);
  stop->ring = ring;
  stop->cap = cap;
  stop->head = 0;
  return true;
}

// The stop's reference passes to the caller, who must release it. The empty check also keeps the
// modulo below from dividing by zero while no ring exists yet.
cir_frame_t* ring_pop(cir_media_stop_t* stop) {
  if (stop->count == 0) return nullptr;
  cir_frame_t* frame = stop->ring[stop->head];
  stop->ring[stop->head] = nullptr;
  stop->head = (stop->head + 1) % stop->cap;
  --stop->count;
  return frame;
}

// The push, on the stop's queue: the frame already carries the stop's
// reference; the queue length goes to the caller through `out`.
void _media_stop_add_frame_task(cir_task_ctx_t* ctx) {
  auto* stop = static_cast<cir_media_stop_t*>(ctx->obj);
  OSM_ASSERT_ON_QUEUE(stop->taskq);
  auto* frame = static_cast<cir_frame_t*>(ctx->data);
  auto* len = static_cast<int32_t*>(ctx->out);
  if (!ring_reserve(stop)) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    // Once this task runs it owns the reference, on failure too, so cir_media_stop_add_frame must
    // not release the frame again.
    cir_frame_release(frame, stop, "stop");
    *len = -1;
    return;
  }
  // With cap 8, head 6 and count 3, slots 6, 7 and 0 are taken and the frame goes to (6 + 3) % 8 =
  // 1.
  stop->ring[(stop->head + stop->count) % stop->cap] = frame;
  ++stop->count;
  stop->rx_bytes += cir_frame_get_pkt_len(frame);
  ++stop->rx_pkts;
  *len = static_cast<int32_t>(stop->count);
}

// The interface's media callback.
int32_t stop_on_media(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  cir_media_stop_add_frame(static_cast<cir_media_stop_t*>(user), frame);
  return CIR_OK;
}

void clear_queue(cir_media_stop_t* stop) {
  while (cir_frame_t* frame = ring_pop(stop)) cir_frame_release(frame, stop, "stop");
}

// Owner release step (last release): statistics line, queue, pool.
void _media_stop_uninit(cir_unit_t* unit) {
  // The cast holds only while the unit is the first member of the stop.
  auto* stop = reinterpret_cast<cir_media_stop_t*>(unit);
  cir_iface_t* target = cir_unit_get_target(&stop->unit);
  OSM_LOG(OSM_LOG_INFO, kTag, "Stop[%s] Stat (targetname[%s]) stat rx[bytes:%d,pkts:%d], tx[bytes:%d,pkts:%d]",
          cir_media_stop_get_name(stop), target ? cir_iface_get_name(target) : "nil", static_cast<int>(stop->rx_bytes),
          static_cast<int>(stop->rx_pkts), static_cast<int>(stop->tx_bytes), static_cast<int>(stop->tx_pkts));
  // Frames go first: ring_pop still reads the ring, which is freed next.
  clear_queue(stop);
  osm_mem_release(stop->ring);
  stop->ring = nullptr;
  stop->cap = 0;
  osm_mempool_t* pool = stop->pack_pool;
  stop->pack_pool = nullptr;
  if (pool) osm_mempool_release(pool);
  osm_taskqueue_t* taskq = stop->taskq;
  stop->taskq = nullptr;
  if (taskq) osm_taskqueue_release(taskq);
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] released object %p", cir_media_stop_get_name(stop), static_cast<void*>(stop));
}

}  // namespace

int32_t cir_media_stop_add_frame(cir_media_stop_t* stop, cir_frame_t* frame) {
  if (!stop || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  // The reference is taken before the task is handed over, so the frame stays alive until the push
  // has run.
  if (!cir_frame_retain(frame, stop, "stop")) return -1;
  // The task writes to this stack variable, so the call below has to wait for it.
  int32_t len = -1;
  if (!_cir_taskqueue_run(stop->taskq, _media_stop_add_frame_task, stop, nullptr, frame, &len, nullptr, nullptr,
                          nullptr, "--", __func__, __LINE__)) {
    cir_frame_release(frame, stop, "stop");
    return -1;
  }
  return len;
}

bool cir_media_stop_attach_callback(cir_media_stop_t* stop, void* user, cir_iface_media_fn callback,
                                    bool accept_signal) {
  if (!stop) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  char name[32];
  osm_snprintf(name, sizeof(name), "IF.%s", cir_media_stop_get_name(stop));
  cir_target_t* target = cir_target_create(name, user, callback, nullptr);
  if (!target) return false;
  // Set before attaching, because cir_media_stop_run_z reads this flag on the target to decide
  // whether SIGNAL frames go to it.
  target->accept_signal = accept_signal ? 1 : 0;
  const bool ok = cir_unit_attach_target(&stop->unit, target);
  cir_target_release(target);
  return ok;
}

bool cir_media_stop_attach_target(cir_media_stop_t* stop, cir_iface_t* target) {
  if (!stop) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  return cir_unit_attach_target(&stop->unit, target);
}

// The counters keep their values, so after a clear rx minus tx no longer matches the queue length.
void cir_media_stop_clear_z(cir_media_stop_t* stop) {
  if (!stop) return;
  OSM_LOG(OSM_LOG_DBG, kTag, "[%s] will clear frame queue[size = %zu]", cir_media_stop_get_name(stop),
          static_cast<size_t>(stop->count));
  clear_queue(stop);
  OSM_LOG(OSM_LOG_DBG, kTag, "[%s] cleared frame queue", cir_media_stop_get_name(stop));
}

cir_media_stop_t* cir_media_stop_create(const char* name, osm_taskqueue_t* taskq, cir_frame_zone_t* zone,
                                        osm_mempool_t* pack_pool, cir_module_t* module, cir_media_stop_t* next) {
  auto* stop = static_cast<cir_media_stop_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_media_stop_t)));
  if (!stop) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  const char* base = name ? name : "";
  const char* dot = strchr(base, '.');
  char label[32];
  // "LN.audio" and "audio" both give "T.audio"; "a.b.c" gives "T.b.c"; a null name gives "T.".
  osm_snprintf(label, sizeof(label), "T.%s", dot ? dot + 1 : base);
  // The field is set only if the retain succeeded, so _media_stop_uninit releases just what was
  // taken.
  stop->taskq = taskq && osm_taskqueue_retain(taskq) ? taskq : nullptr;
  stop->pack_pool = pack_pool && osm_mempool_retain(pack_pool) ? pack_pool : nullptr;
  stop->module = module;
  // Not retained: the neighbour must be relinked with cir_media_stop_set_next before the stop it
  // points to goes away.
  stop->next = next;
  osm_list_init(&stop->link, stop);
  // Must come before the source is created, since the failure path below releases the stop through
  // its unit.
  cir_unit_init(&stop->unit, nullptr, label, _media_stop_uninit, stop, stop_on_media, nullptr);
  // The input takes SIGNAL frames even when the module does not, so they can travel down the
  // chain; cir_media_stop_run_z filters them per target.
  stop->unit.iface.accept_signal = 1;
  cir_source_t* source = cir_source_create(nullptr, label, CIR_MEDIA_TYPE_ALL, stop, nullptr, zone);
  if (!source) {
    cir_media_stop_release(stop);
    return nullptr;
  }
  cir_source_set_origin(source, CIR_ORIGIN_STOP, stop);
  cir_unit_attach_source(&stop->unit, source);
  cir_source_release(source);
  return stop;
}

bool cir_media_stop_get_bypass(const cir_media_stop_t* stop) { return stop && stop->bypass; }

osm_list_t* cir_media_stop_get_link(cir_media_stop_t* stop) { return stop ? &stop->link : nullptr; }

cir_module_t* cir_media_stop_get_module(const cir_media_stop_t* stop) { return stop ? stop->module : nullptr; }

const char* cir_media_stop_get_name(const cir_media_stop_t* stop) {
  return stop ? cir_iface_get_name(&stop->unit.iface) : "nil";
}

cir_media_stop_t* cir_media_stop_get_next(const cir_media_stop_t* stop) { return stop ? stop->next : nullptr; }

int32_t cir_media_stop_get_queue_len(const cir_media_stop_t* stop) {
  return stop ? static_cast<int32_t>(stop->count) : 0;
}

void cir_media_stop_get_rx_stat(const cir_media_stop_t* stop, uint32_t* pkts, uint32_t* bytes) {
  if (pkts) *pkts = stop ? stop->rx_pkts : 0;
  if (bytes) *bytes = stop ? stop->rx_bytes : 0;
}

void cir_media_stop_get_tx_stat(const cir_media_stop_t* stop, uint32_t* pkts, uint32_t* bytes) {
  if (pkts) *pkts = stop ? stop->tx_pkts : 0;
  if (bytes) *bytes = stop ? stop->tx_bytes : 0;
}

void* cir_media_stop_get_user(const cir_media_stop_t* stop) { return stop ? stop->module : nullptr; }

void cir_media_stop_release(cir_media_stop_t* stop) {
  if (stop) osm_obj_release(stop, "dflt-user", "--", __LINE__);
}

int32_t cir_media_stop_run_z(cir_media_stop_t* stop) {
  if (!stop) return -1;
  // Popped before sending, so a frame queued here during the send joins the back and may even
  // regrow the ring without disturbing this one.
  cir_frame_t* frame = ring_pop(stop);
  OSM_LOG(OSM_LOG_DBG, kTag, "RUN-STOP [%s] frame is %s", cir_media_stop_get_name(stop), frame ? "not null" : "null");
  if (!frame) return -1;
  cir_source_t* source = stop->unit.source;
  if (source) {
    const cir_origin_t* origin = cir_source_get_origin(source);
    if (!stop->bypass) {
      cir_iface_t* target = cir_source_get_target(source);
      // A missing target counts as one that refuses SIGNAL frames. On a stop without a next one,
      // such a frame ends here and is only released.
      if (frame->desc.media_type == CIR_MEDIA_TYPE_SIGNAL && (!target || !target->accept_signal)) {
        // The module does not take SIGNAL frames: they skip it, uncounted.
        if (stop->next) cir_iface_on_media(&stop->next->unit.iface, origin, frame);
      } else {
        // Read before the send, so the count does not depend on what the receiver does to the
        // frame.
        const uint32_t len = cir_frame_get_pkt_len(frame);
        const int32_t r = cir_unit_send_frame(&stop->unit, frame);
        // Counted whatever the result; a negative one is only logged and the frame is not queued
        // again.
        ++stop->tx_pkts;
        stop->tx_bytes += len;
        if (r < 0)
          OSM_LOG(OSM_LOG_DBG, kTag, "STOP[%s] Target(%s:%p) returned not-ok(%s)", cir_media_stop_get_name(stop),
                  cir_iface_get_name(target), static_cast<void*>(target), cir_result_name(r));
      }
    } else if (stop->next) {
      const uint32_t len = cir_frame_get_pkt_len(frame);
      // The next stop takes its own reference when it queues the frame, so the release below drops
      // only this stop's.
      cir_iface_on_media(&stop->next->unit.iface, origin, frame);
      ++stop->tx_pkts;
      stop->tx_bytes += len;
    }
  }
  cir_frame_release(frame, stop, "stop");
  // With three frames queued and none added during the send this returns 2; 0 means a frame was
  // handled and the queue is now empty, unlike -1.
  return static_cast<int32_t>(stop->count);
}

bool cir_media_stop_set_bypass(cir_media_stop_t* stop, bool bypass) {
  if (!stop) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  // The flag is read when a frame is handed on, not when it is queued, so frames already waiting
  // follow the new setting too.
  stop->bypass = bypass ? 1 : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s set bypass_flag to %s", cir_media_stop_get_name(stop), bypass ? "TRUE" : "FALSE");
  return true;
}

void cir_media_stop_set_next(cir_media_stop_t* stop, cir_media_stop_t* next) {
  // A null next makes this stop the end of the chain: frames that bypass or skip its module are
  // then released without going further.
  if (stop) stop->next = next;
}
