// Receive delivery of the video and presentation receive streams. The media
// engine's thread checks the stream, takes a pooled delivery record and
// either delivers at once or posts the delivery to the delivery work queue;
// the pending count keeps at most two deliveries waiting there so that a slow
// application drops frames instead of holding the media engine's frames. A
// dropped frame is reported by a task on the stream's work queue.
#include "callengine/stream/mrl_stream_vrecv.h"

#include "callengine/stream/mrl_stream_int.h"
#include "runtime/osm_log.h"

namespace {

const char kFrameOwner[] = "vrecv";
constexpr int32_t kNotTaken = -100;
constexpr uint64_t kRecordsPerChunk = 3;

// One delivery: holds a stream reference and a frame reference until it
// has run.
struct delivery {
  mrl_stream_t* s;
  cir_frame_t* frame;
  mrl_stream_vrecv_t* r;
};

// `posted`: the delivery ran from the delivery work queue and gives its
// waiting place back.
void deliver(delivery* d, bool posted) {
  mrl_stream_t* s = d->s;
  mrl_stream_vrecv_t* r = d->r;
  cir_frame_t* frame = d->frame;
  if (mrl_stream_recv_frame_cb cb = r->cb.load(std::memory_order_acquire)) r->fill(s, frame, cb);
  cir_frame_release(frame, r, kFrameOwner);
  osm_mempool_free(d);
  if (posted) r->pending.fetch_sub(1, std::memory_order_acq_rel);
  mrl_stream_release(s);  // last: the record and its pool live as long as the stream
}

void task_deliver(void* arg) { deliver(static_cast<delivery*>(arg), true); }

void task_fire_drop(void* arg) {
  auto* s = static_cast<mrl_stream_t*>(arg);
  mrl_stream_evt_t evt{};
  evt.evt = MRL_STREAM_EVT_VIDEO_RECV_DROP;
  _mrl_stream_fire_evt(s, &evt);
  mrl_stream_release(s);
}

// Reserves one of the waiting places; false (with the count seen) when both
// are taken.
bool reserve_pending(mrl_stream_vrecv_t* r, int32_t* seen) {
  int32_t n = r->pending.load(std::memory_order_acquire);
  while (n < kMrlStreamVrecvMaxPending) {
    if (r->pending.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  *seen = n;
  return false;
}

}  // namespace

bool _mrl_stream_vrecv_init(mrl_stream_vrecv_t* r, mrl_stream_t* s, const char* pool_name,
                            mrl_stream_recv_frame_cb cb, osm_workqueue_t* dlv_wq,
                            const mrl_stream_vrecv_texts_t* texts, mrl_stream_vrecv_fill_fn fill,
                            mrl_stream_vrecv_hook_fn hook) {
  if (!r || !s || !pool_name || !texts || !fill) {
    OSM_LOG_ASSERT("cannot init recv delivery. rcv=%p stream=%p", static_cast<void*>(r), static_cast<void*>(s));
    return false;
  }
  r->pool = _osm_mempool_pool_create(pool_name, s->zone, kRecordsPerChunk, sizeof(delivery));
  if (!r->pool) return false;
  r->dlv_wq = dlv_wq && osm_workqueue_retain(dlv_wq) ? dlv_wq : nullptr;
  r->cb.store(cb, std::memory_order_release);
  r->pending.store(0, std::memory_order_relaxed);
  r->texts = texts;
  r->fill = fill;
  r->hook = hook;
  return true;
}

void _mrl_stream_vrecv_reset(mrl_stream_vrecv_t* r) { r->pending.store(0, std::memory_order_relaxed); }

void _mrl_stream_vrecv_clear_cb(mrl_stream_vrecv_t* r) { r->cb.store(nullptr, std::memory_order_release); }

void _mrl_stream_vrecv_release(mrl_stream_vrecv_t* r) {
  if (r->pool) osm_mempool_release(r->pool);
  r->pool = nullptr;
  if (r->dlv_wq) osm_workqueue_release(r->dlv_wq);
  r->dlv_wq = nullptr;
}

int32_t _mrl_stream_vrecv_on_media(mrl_stream_t* s, mrl_stream_vrecv_t* r, cir_frame_t* frame) {
  if (!s || !r || !frame) return kNotTaken;
  if (!mrl_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MAJ, r->texts->tag, "%s", r->texts->released);
    return kNotTaken;
  }
  if (_mrl_stream_state_relaxed(s) != MRL_STREAM_STATE_STARTED) {
    mrl_stream_release(s);
    return kNotTaken;
  }
  if (s->paused.load(std::memory_order_relaxed)) {
    mrl_stream_release(s);
    return 0;
  }
  auto* d = static_cast<delivery*>(_osm_mempool_malloc(r->pool));
  if (!d) {
    OSM_LOG_ASSERT("%s", r->texts->alloc_failed);
    mrl_stream_release(s);
    return kNotTaken;
  }
  if (r->hook) r->hook(s, frame);
  if (!r->cb.load(std::memory_order_acquire)) {
    osm_mempool_free(d);
    mrl_stream_release(s);
    return 0;
  }
  cir_frame_retain(frame, r, kFrameOwner);
  *d = {s, frame, r};
  if (!r->dlv_wq) {
    deliver(d, false);
    return 0;
  }
  int32_t seen = 0;
  if (reserve_pending(r, &seen)) {
    osm_workqueue_async(r->dlv_wq, task_deliver, d);
    return 0;
  }
  OSM_LOG(OSM_LOG_MAJ, r->texts->tag, r->texts->too_many, s->label, seen);
  cir_frame_release(frame, r, kFrameOwner);
  osm_mempool_free(d);
  // The drop task takes over the reference this call held.
  osm_workqueue_async(s->wq, task_fire_drop, s);
  return 0;
}
