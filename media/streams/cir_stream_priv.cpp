/*
 * Implements the base stream: a reference-counted object whose state changes, media handling and
 * feedback handling run on one task queue. Frames enter on any thread through an admission step
 * that checks status and overload, travel as a task holding a stream reference and a kept frame,
 * and reach the media line through the replaceable ops table. Open, start, pause, resume, stop and
 * close move the status that admission, output and pulls test. A one-second timer drives
 * observers, among them the round-trip request whose answers come back through the feedback path.
 * Results and requests leave as events on the delegate event queue, which must be set or they are
 * dropped.
 */
#include "media/streams/cir_stream_priv.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "media/core/cir_event.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_module.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_source.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "S.PRIV";
const char kUser[] = "dflt-user";
// One second, so the tick of an observer counts seconds while the stream is started.
const int64_t kTimerPeriodNs = 1000000000;
// Measured in media time of the frames, not in wall-clock time, so a stream without frames reports
// nothing.
const int64_t kBacklogReportMs = 2000;
// The cir_fci_make calls in this code are given no buffer size, so this capacity has to hold the
// largest message they write.
const uint32_t kScpCapacity = 1600;

// A timer observer of the stream.
typedef struct stream_observer {
  osm_list_t link;  // owner = the observer
  void* context;
  cir_stream_timer_cb callback;
  // Timer expiries per call: 3 calls on every third expiry, while 0 and 1 both call on every
  // expiry.
  int32_t tick;
  int32_t repeat;  // calls left; negative: unlimited
  // Expiries since the last call, or since the observer was added; set back to 0 after a call that
  // keeps the observer.
  int32_t counter;
} stream_observer_t;

bool is_bare_signal(const cir_frame_t* frame) { return frame && frame->desc.format == CIR_FRAME_FMT_SIGNAL; }

// The status changes on the stream's task queue; the sending and pulling
// threads read it. Stores release and off-queue loads acquire, so a thread
// that sees STARTED also sees what the start set up.
void set_status(cir_stream_t* s, uint32_t status) {
  OSM_ASSERT_ON_QUEUE(s->taskq);
  std::atomic_ref<uint32_t>(s->status).store(status, std::memory_order_release);
}

uint32_t status_of(const cir_stream_t* s) {
  // std::atomic_ref needs a non-const object here, hence the const_cast; the status is only
  // loaded, never written, through it.
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(s->status)).load(std::memory_order_acquire);
}

// STARTED, or PAUSED with a bare signal frame.
bool admits(const cir_stream_t* s, const cir_frame_t* frame) {
  const uint32_t status = status_of(s);
  return status == CIR_STREAM_STATUS_STARTED || (status == CIR_STREAM_STATUS_PAUSED && is_bare_signal(frame));
}

const char* name_of(const cir_stream_t* s) { return cir_unit_get_name(&s->unit); }

// Shared by close and the final teardown. The next link is read before the release because the
// link lives inside the memory being released.
void free_observers(cir_stream_t* s) {
  for (osm_list_t* p = s->observers.next; p != &s->observers;) {
    osm_list_t* next = p->next;
    osm_list_unlink(p);
    osm_mem_release(p->owner);
    p = next;
  }
}

// The SSRCs of the feedback the stream sends, by direction.
void scp_ssrcs(const cir_stream_t* s, uint32_t* sender, uint32_t* media) {
  switch (s->attr.direction) {
    case CIR_DIRECTION_TX:
      *sender = s->attr.tgt_attr.ssrc;
      *media = s->attr.tgt_attr.ssrc;
      break;
    case CIR_DIRECTION_RX:
      *sender = s->attr.tgt_attr.ssrc;
      *media = s->attr.src_attr.ssrc;
      break;
    default:
      *sender = 0;
      *media = 0;
      break;
  }
}

// Runs when the last reference goes, and also when creation fails half-way, so a release hook may
// meet a stream with some handles still null. The hook comes first because it still finds the
// stream's resources in place; the destructor comes after the uninit. A destroy_record function
// must only end the object's lifetime, since the storage is released here afterwards.
void stream_obj_release(void* arg) {
  auto* s = static_cast<cir_stream_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s:%p will be uninit", name_of(s), arg);
  if (s->release_hook) s->release_hook(s);
  cir_stream_super_uninit(s);
  if (s->destroy_record)
    s->destroy_record(s);
  else
    s->~cir_stream();
  osm_mem_release(s);
}

// The stream timer's expiry: every observer in order of addition.
void stream_on_timer(void* arg) {
  auto* s = static_cast<cir_stream_t*>(arg);
  const int64_t now = osm_time_get_mono_ns();
  for (osm_list_t* p = s->observers.next; p != &s->observers;) {
    osm_list_t* next = p->next;
    auto* o = static_cast<stream_observer_t*>(p->owner);
    if (++o->counter < o->tick) {
      p = next;
      continue;
    }
    if (o->repeat > 0) --o->repeat;
    // The callback may add observers behind this one; read the link again.
    const bool keep = o->callback(o->context, now);
    next = p->next;
    if (keep && o->repeat != 0) {
      o->counter = 0;
    } else {
      osm_list_unlink(p);
      osm_mem_release(o);
    }
    p = next;
  }
}

// The timer holds the stream: released when the timer ends.
void stream_timer_finalize(void* arg) { osm_obj_release(arg, "stream_timer", "--", __LINE__); }

// Can be called without a timer, which lets start call it first to replace a timer that is still
// running. Cancel ends the expiries, release gives back the stream's own handle on the timer.
void stop_timer(cir_stream_t* s) {
  if (!s->timer) return;
  osm_tasktimer_cancel(s->timer);
  osm_tasktimer_release(s->timer);
  s->timer = nullptr;
}

// Observer callback that sends one round-trip request per call. It returns true even when no
// buffer or message could be made, so a failed attempt costs one request and the next tick tries
// again.
bool stream_rttrq_on_timer(void* context, int64_t now_ns) {
  auto* s = static_cast<cir_stream_t*>(context);
  cir_stat_t* obj = cir_stat_create(nullptr, "rttrq", kScpCapacity);
  if (!obj) return true;
  // Milliseconds cut to 32 bits, wrapping after about 49.7 days. The answer brings this value
  // back, and cir_stream_super_on_scp subtracts it in the same 32-bit arithmetic, so a wrap
  // between request and answer does no harm.
  const auto t1 = static_cast<uint32_t>(now_ns / OSM_NS_PER_MS);
  uint32_t sender = 0;
  uint32_t media = 0;
  scp_ssrcs(s, &sender, &media);
  const int len = cir_fci_make_rttrq(static_cast<uint8_t*>(obj->data), sender, media, t1);
  if (len > 0) {
    obj->size = static_cast<uint32_t>(len);
    obj->rx_time = now_ns;
    OSM_LOG(OSM_LOG_INFO, kTag, "Make rttrq: ssrc=%u:%u, ti=%u ms", sender, media, t1);
    // Records t1 before the request goes out, because cir_stream_super_on_scp takes an answer only
    // if its t1 is found in this list.
    cir_rtt_pending_add(&s->rttrq_pending, t1, now_ns);
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, obj);
  }
  cir_stat_release(obj);
  return true;
}

// Starts the backlog figures afresh. Setting last_backlog_report to 0 makes the next media task
// take its frame's media time as the new reporting base.
void reset_backlog(cir_stream_t* s) {
  osm_math_stu32_reset(&s->bl_bytes_window);
  osm_math_stu32_reset(&s->bl_bytes_total);
  osm_math_stu32_reset(&s->bl_frames_window);
  osm_math_stu32_reset(&s->bl_frames_total);
  s->queued_bytes.store(0, std::memory_order_relaxed);
  s->queued_frames.store(0, std::memory_order_relaxed);
  s->last_backlog_report = 0;
  s->dropped_frames.store(0, std::memory_order_relaxed);
}

// Counts an admitted frame into the backlog; true when the stream is now
// overloaded (the frame is to be dropped).
bool stream_overload_input_frame(cir_stream_t* s, uint32_t len) {
  s->queued_bytes.fetch_add(len, std::memory_order_relaxed);
  // fetch_add returns the value before the addition; the 1 added here makes c include this frame.
  const uint32_t c = s->queued_frames.fetch_add(1, std::memory_order_relaxed) + 1;
  const uint8_t old_state = s->overloaded.load(std::memory_order_relaxed);
  uint8_t new_state = old_state;
  if (old_state)
    new_state = c > s->oc_off_threshold ? 1 : 0;
  else if (s->oc_on_threshold != 0 && c >= s->oc_on_threshold)
    new_state = 1;
  if (new_state != old_state) {
    s->overloaded.store(new_state, std::memory_order_relaxed);
    OSM_LOG(OSM_LOG_INFO, kTag, "Changed overload status(for force drop) %d -> %d (%u/%u/%u)", old_state, new_state, c,
            s->oc_on_threshold, s->oc_off_threshold);
  }
  return new_state != 0;
}

// The media task (on the stream's queue); the task owns the frame and the
// admission's stream reference.
void stream_task_on_media(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  OSM_ASSERT_ON_QUEUE(s->taskq);
  auto* frame = static_cast<cir_frame_t*>(ctx->data);
  if (s->oc_on.load(std::memory_order_acquire)) {
    const uint32_t len = cir_frame_get_pkt_len(frame);
    // A frame admitted before overload control was switched on was never
    // counted: taking it out would wrap the counters.
    uint32_t frames = s->queued_frames.load(std::memory_order_relaxed);
    // A failed exchange reloads frames, so the loop retries with the current value and gives up at
    // 0 instead of going below it. On success frames still holds the value from before the
    // decrement.
    while (frames > 0 && !s->queued_frames.compare_exchange_weak(frames, frames - 1, std::memory_order_relaxed)) {
    }
    uint32_t bytes = 0;
    if (frames > 0) {
      --frames;
      bytes = s->queued_bytes.load(std::memory_order_relaxed);
      // Subtracts but stops at 0: 500 queued bytes less a frame of 200 leave 300, while 100 less
      // 200 leave 0. The exchange leaves the old value in bytes, so the same subtraction is
      // repeated below to get the remainder for the statistics.
      while (!s->queued_bytes.compare_exchange_weak(bytes, bytes > len ? bytes - len : 0, std::memory_order_relaxed)) {
      }
      bytes = bytes > len ? bytes - len : 0;
    }
    // Samples are what remains after this frame was taken out. A frame that empties the queue
    // gives no sample, so the statistics describe times of actual backlog.
    if (frames > 0) {
      osm_math_stu32_update(&s->bl_bytes_window, bytes);
      osm_math_stu32_update(&s->bl_bytes_total, bytes);
      osm_math_stu32_update(&s->bl_frames_window, frames);
      osm_math_stu32_update(&s->bl_frames_total, frames);
    }
    const int64_t mt = frame->desc.media_time;
    // Zero means that no base has been set since the last reset; the first frame then just sets
    // the base and starts a window.
    if (s->last_backlog_report != 0) {
      // Media time is in nanoseconds. From a base of 5000000000, a frame at 7000000000 gives 2000
      // ms and is reported, one at 6999000000 gives 1999 ms and is not. After a report the window
      // figures restart while the totals run on.
      if ((mt - s->last_backlog_report) / OSM_NS_PER_MS >= kBacklogReportMs) {
        // Two buffers are needed because both texts are arguments of the same log call and must
        // exist together when it formats them.
        char w[128];
        char t[128];
        OSM_LOG(OSM_LOG_INFO, kTag, "[MON] Stat for Overload(Remain Bytes) in Queue[stream:%s] : %s/%s", name_of(s),
                osm_math_stu32_print(&s->bl_bytes_window, w, sizeof w),
                osm_math_stu32_print(&s->bl_bytes_total, t, sizeof t));
        OSM_LOG(OSM_LOG_INFO, kTag, "[MON] Stat for Overload(Remain Counts) in Queue[stream:%s] : %s/%s", name_of(s),
                osm_math_stu32_print(&s->bl_frames_window, w, sizeof w),
                osm_math_stu32_print(&s->bl_frames_total, t, sizeof t));
        OSM_LOG(OSM_LOG_INFO, kTag, "[MON] Stat for Overload(Drop Counts) in Queue[stream:%s] : %d", name_of(s),
                static_cast<int>(s->dropped_frames.load(std::memory_order_relaxed)));
        s->last_backlog_report = mt;
        osm_math_stu32_reset(&s->bl_bytes_window);
        osm_math_stu32_reset(&s->bl_frames_window);
      }
    } else {
      s->last_backlog_report = mt;
      osm_math_stu32_reset(&s->bl_bytes_window);
      osm_math_stu32_reset(&s->bl_frames_window);
    }
  }
  int32_t result;
  // Tested again although admission already did: the frame may have waited in the queue while the
  // stream was paused, stopped or closed.
  if (admits(s, frame)) {
    result = s->ops.on_media ? s->ops.on_media(s, nullptr, frame) : CIR_ERROR;
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(s), s->status);
    result = CIR_ERROR_INVALID_STATUS;
  }
  ctx->result = static_cast<uint32_t>(result);
  // The immediate run in cir_stream_impl_on_media_cond supplies a place for the result; the posted
  // task supplies none, so its result stays in ctx.
  if (ctx->out) *static_cast<int32_t*>(ctx->out) = result;
  cir_frame_release(frame, nullptr, kUser);
  // Last, because this may be the final reference; s must not be touched after it, and the frame
  // has to be released before.
  cir_stream_release(s);
}

// Admission common to both media entries; `keep` makes the kept frame.
// Returns 0 with *kept set, or the refusal.
int32_t admit(cir_stream_t* s, cir_frame_t* frame, bool dup_foreign, cir_frame_t** kept) {
  const uint32_t len = cir_frame_get_pkt_len(frame);
  // Counted before any test, so the input figures include frames that are refused or dropped
  // below.
  s->input_frames.fetch_add(1, std::memory_order_relaxed);
  s->input_bytes.fetch_add(len, std::memory_order_relaxed);
  if (!admits(s, frame)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(s), s->status);
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_t* k = nullptr;
  if (dup_foreign) {
    k = cir_iface_keep_frame(s->frame_zone, frame);
  } else if (cir_frame_retain(frame, nullptr, kUser)) {
    k = frame;
  }
  if (!k) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] failed to prepare frame type:%s/size:%d, has_own_buffer=%s", name_of(s),
            cir_media_type_to_str(frame->desc.media_type), static_cast<int>(len),
            cir_frame_has_pool_buffer(frame) ? "true" : "false");
    return CIR_ERROR;
  }
  // Counts the length of the kept frame, the same one whose length the media task subtracts later,
  // so that both sides agree.
  if (s->oc_on.load(std::memory_order_acquire) && stream_overload_input_frame(s, cir_frame_get_pkt_len(k))) {
    const uint32_t dropped = s->dropped_frames.fetch_add(1, std::memory_order_relaxed) + 1;
    // A dropped frame never reaches the media task, which would otherwise take it out of the
    // backlog, so its share is given back here.
    s->queued_bytes.fetch_sub(cir_frame_get_pkt_len(k), std::memory_order_relaxed);
    s->queued_frames.fetch_sub(1, std::memory_order_relaxed);
    OSM_LOG(OSM_LOG_MIN, kTag, "Drop frame[media_time=%lld] by overload control (dropped cnt = %d)",
            static_cast<long long>(k->desc.media_time), static_cast<int>(dropped));
    cir_frame_release(k, nullptr, kUser);
    return CIR_ERROR_DROP_BY_OVERLOAD;
  }
  *kept = k;
  return CIR_OK;
}

// Handles one queued feedback message. Only IDLE turns it away, so feedback is still processed
// while the stream is stopped or paused. The references taken by cir_stream_impl_on_scp_async are
// released on both paths.
void stream_task_on_scp(cir_task_ctx_t* ctx) {
  auto* s = static_cast<cir_stream_t*>(ctx->obj);
  auto* scp = static_cast<cir_stat_t*>(ctx->data);
  if (s->status == CIR_STREAM_STATUS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(s), s->status);
  } else {
    // The hook sees the message first. CIR_PASS, also assumed when there is no hook, sends it on
    // to the built-in handling; any other value means the hook has dealt with it, and round-trip
    // messages are then not answered or measured here.
    const int32_t r = s->ops.on_scp ? s->ops.on_scp(s, nullptr, scp) : CIR_PASS;
    if (r == CIR_PASS) cir_stream_super_on_scp(s, nullptr, scp);
  }
  cir_stat_release(scp);
  cir_stream_release(s);
}

void set_ch_info_task(cir_task_ctx_t* ctx) {
  osm_ova_t* pack = ctx->args;
  // The reads must keep the order in which cir_stream_impl_set_ch_info_async puts the values:
  // module, control id, flag, information. The pack is read by position, so a change on one side
  // needs the same change on the other.
  auto* module = osm_ova_next_as<cir_module_t*>(pack);
  const auto id = static_cast<uint32_t>(osm_ova_next(pack));
  const auto flag = static_cast<uint8_t>(osm_ova_next(pack));
  void* info = osm_ova_next_as<void*>(pack);
  ctx->result = static_cast<uint32_t>(cir_module_ctrl(module, id, flag != 0, info));
}

void release_task_noop(void* /*user*/, uint32_t /*result*/, osm_ova_t* /*pack*/) {}

}  // namespace

// ---- creation and teardown ------------------------------------------------

void cir_stream_init_with_taskqueue(const char* name, osm_zone_t* zone, cir_stream_release_fn release_hook,
                                    uint32_t type, uint32_t direction, uint32_t flags, cir_frame_zone_t* frame_zone,
                                    osm_taskqueue_t* taskq, cir_iface_media_fn on_media, cir_stream_scp_fn on_scp,
                                    cir_source_pull_fn get_frame, int32_t /*ignored*/, osm_ova_t* crte_pack,
                                    uint32_t size, cir_stream_t** out) {
  // Passes neither construct nor destroy: the record begins as a plain cir_stream_t and ends with
  // its destructor. A larger size still works for a derived record whose extra fields need no
  // constructor or destructor of their own.
  cir_stream_init_record(name, zone, release_hook, type, direction, flags, frame_zone, taskq, on_media, on_scp,
                         get_frame, crte_pack, size, nullptr, nullptr, out);
}

void cir_stream_init_record(const char* name, osm_zone_t* zone, cir_stream_release_fn release_hook, uint32_t type,
                            uint32_t direction, uint32_t flags, cir_frame_zone_t* frame_zone, osm_taskqueue_t* taskq,
                            cir_iface_media_fn on_media, cir_stream_scp_fn on_scp, cir_source_pull_fn get_frame,
                            osm_ova_t* crte_pack, uint32_t size, cir_stream_construct_fn construct,
                            cir_stream_destroy_fn destroy, cir_stream_t** out) {
  // On every failure the function returns with *out untouched, so callers need to set it to null
  // beforehand to be able to tell.
  if (!taskq || !osm_taskqueue_get_user_data(taskq)) {
    OSM_LOG_ASSERT("Invalid taskqueue [%p]", static_cast<void*>(taskq));
    return;
  }
  // The two negations compare presence: construct and destroy must be given together or not at
  // all, since a record built by one is ended by the other.
  if (!name || !out || !construct != !destroy) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  // Size is that of the derived record and is raised to at least the base, so 0 simply means a
  // plain stream.
  const size_t bytes = size < sizeof(cir_stream_t) ? sizeof(cir_stream_t) : size;
  void* mem = osm_mem_calloc(nullptr, 8, 1, bytes);
  if (!mem) {
    OSM_LOG_ASSERT("Failed to allocate stream[%s]", name);
    return;
  }
  // The whole record is a live object from here: the failure path below
  // ends it through the same release as a stream that ran.
  cir_stream_t* s = construct ? construct(mem) : new (mem) cir_stream_t();
  s->destroy_record = destroy;
  // From here the unit carries stream_obj_release as its release function, and a missing on_media
  // falls back to the asynchronous entry.
  cir_unit_super_init(&s->unit, "S", name, stream_obj_release, s, on_media ? on_media : cir_stream_impl_on_media_async,
                      nullptr);
  s->on_scp_entry = on_scp ? on_scp : cir_stream_impl_on_scp_async;
  s->release_hook = release_hook;
  uint32_t eacm = 0;
  if (crte_pack && osm_ova_get_keyed(crte_pack, CIR_STREAM_EACM_KEY, strlen(CIR_STREAM_EACM_KEY), &eacm, sizeof eacm))
    s->async_call = 1;
  // Adopt takes over a reference, so a zone lent by the caller is retained first. If none was
  // given, or the retain fails, the stream creates its own. The other zone below is treated alike.
  if (frame_zone && osm_obj_retain(frame_zone, kUser, "--", __LINE__))
    s->frame_zone.adopt(frame_zone);
  else
    s->frame_zone.adopt(cir_frame_zone_create(nullptr, name, (flags & CIR_STREAM_FLAG_LARGE_FRAMES) ? 7 : 3, 0, 3));
  if (zone && osm_obj_retain(zone, kUser, "--", __LINE__))
    s->zone.adopt(zone);
  else
    s->zone.adopt(osm_zone_create(name));
  s->ova_pool.adopt(osm_ova_pool_create(s->zone, name));
  s->mod_factory.adopt(cir_mod_factory_create(name, flags, s->frame_zone, s->ova_pool));
  cir_source_t* source =
      cir_source_create(s->zone, name, flags, s, get_frame ? get_frame : cir_stream_impl_getframe_z, s->frame_zone);
  // The unit is left holding the source. The local reference is given back at once, and after that
  // the pointer is merely tested for null at the end.
  if (source) {
    cir_source_set_origin(source, CIR_ORIGIN_STREAM, s);
    cir_unit_attach_source(&s->unit, source);
    cir_source_release(source);
  }
  s->attr.type = type;
  // A failed retain leaves the handle null, which the common check below reports like any other
  // missing part.
  s->taskq.adopt(osm_taskqueue_retain(taskq) ? taskq : nullptr);
  char evtq_name[64];
  snprintf(evtq_name, sizeof evtq_name, "evtq.%s", name);
  s->internal_evtq.adopt(osm_evtq_create_with_taskq(s->zone, evtq_name, taskq));
  s->attr.direction = direction;
  s->line.adopt(cir_media_line_create(name, taskq, s->frame_zone, s->ova_pool));
  // Both list heads must be initialised before the function can fail, because
  // cir_stream_super_uninit walks each list until it is back at its head. This is why the created
  // parts are checked together at the end and not one by one.
  osm_list_init(&s->subscriptions, nullptr);
  osm_list_init(&s->observers, nullptr);
  // Defaults that can be replaced after creation. The open entry takes two media attributes that
  // the base has no use for, so a small adapter drops them. ops.on_scp, ops.getstat and
  // ops.get_frame are not set here, and their callers test for null.
  s->ops.open = [](cir_stream_t* st, const cir_media_attr_t*, const cir_media_attr_t*) {
    return cir_stream_super_open(st);
  };
  s->ops.start = cir_stream_super_start;
  s->ops.pause = cir_stream_super_pause;
  s->ops.resume = cir_stream_super_resume;
  s->ops.stop = cir_stream_super_stop;
  s->ops.close = cir_stream_super_close;
  s->ops.on_media = cir_stream_super_on_media;
  cir_stream_stat_reset(&s->stat);
  if (!s->frame_zone || !s->zone || !s->ova_pool || !s->mod_factory || !source || !s->taskq || !s->internal_evtq ||
      !s->line) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to prepare stream[%s]", name);
    // Goes through stream_obj_release, including the release hook, although the caller never
    // received this stream.
    osm_obj_release_default(s);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Completed to prepare stream[%s:%p] tq=%s:%p:%s:%s dir=%s", name,
          static_cast<void*>(s), osm_taskqueue_get_label(taskq), static_cast<void*>(taskq),
          osm_taskqueue_type_to_str(osm_taskqueue_get_type(taskq)),
          osm_taskqueue_prio_to_str(osm_taskqueue_get_prio(taskq)), cir_direction_to_str(direction));
  *out = s;
}

void cir_stream_super_uninit(cir_stream_t* s) {
  if (!s) return;
  OSM_TRACF_BEGIN_FMT(" stream name: %s", name_of(s));
  cir_unit_super_uninit(&s->unit);
  // Each subscription carries two references to give back, the subscriber's and its own, and the
  // link is read ahead since the release may free it.
  for (osm_list_t* p = s->subscriptions.next; p != &s->subscriptions;) {
    osm_list_t* next = p->next;
    osm_list_unlink(p);
    auto* sub = static_cast<cir_stream_subscription_t*>(p->owner);
    // The subscriber's own reference for its subscription (see the header).
    if (sub->subscriber) osm_obj_release(sub->subscriber, kUser, "--", __LINE__);
    osm_obj_release(sub, kUser, "--", __LINE__);
    p = next;
  }
  free_observers(s);
  stop_timer(s);
  // In this order: the line and the factory before what they draw on, the
  // pool before its zone.
  s->line.release();
  s->mod_factory.release();
  s->ova_pool.release();
  s->frame_zone.release();
  s->internal_evtq.release();
  s->delegate_evtq.release();
  s->taskq.release();
  s->zone.release();
  OSM_TRACF_END();
}

// ---- super operations -------------------------------------------------------

bool cir_stream_super_open(cir_stream_t* s) {
  if (!s) return false;
  // Observers are freed by close; open starts from an empty list.
  osm_list_init(&s->observers, nullptr);
  uint32_t on = 1;
  // Open switches overload control off and clears its thresholds, so cir_stream_ctrl_enable_oc has
  // to be called after open to have an effect.
  s->oc_on.compare_exchange_strong(on, 0);
  s->oc_on_threshold = 0;
  s->oc_off_threshold = 0;
  set_status(s, CIR_STREAM_STATUS_STOPPED);
  cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_OPEN, nullptr);
  return true;
}

bool cir_stream_super_start(cir_stream_t* s) {
  if (!s) return false;
  s->start_time = osm_time_get_mono_ns();
  stop_timer(s);
  // The timer callback works on the stream, so the timer gets a reference of its own, which
  // stream_timer_finalize returns. A stream that is started therefore stays alive until its timer
  // has been stopped.
  if (osm_obj_retain(s, "stream_timer", "--", __LINE__)) {
    s->timer = osm_tasktimer_run(s->taskq, stream_on_timer, kTimerPeriodNs, kTimerPeriodNs, -1, nullptr,
                                 stream_timer_finalize, s);
    // Without a timer there is no finalizer to return the reference, so it is given back here; the
    // stream then starts without timer observers being called.
    if (!s->timer) osm_obj_release(s, "stream_timer", "--", __LINE__);
  }
  cir_media_line_start(s->line);
  // Before the status changes: once STARTED is visible, other threads admit and count frames, and
  // a later reset would wipe those counts while the frames are still queued.
  reset_backlog(s);
  set_status(s, CIR_STREAM_STATUS_STARTED);
  cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_START, nullptr);
  return true;
}

bool cir_stream_super_pause(cir_stream_t* s) {
  if (!s) return false;
  // Refusing a second pause keeps the first pause_time, from which resume computes the length of
  // the pause.
  if (s->status != CIR_STREAM_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to pause media processing, invalid status[%s]",
            cir_stream_status_name(s->status));
    return false;
  }
  s->pause_time = osm_time_get_mono_ns();
  set_status(s, CIR_STREAM_STATUS_PAUSED);
  return true;
}

bool cir_stream_super_resume(cir_stream_t* s) {
  if (!s) return false;
  if (s->status != CIR_STREAM_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to resume media processing, invalid status[%s]",
            cir_stream_status_name(s->status));
    return false;
  }
  // Pauses add up: one from 10 s to 12 s and one from 20 s to 25 s give 7000 ms.
  s->stat.paused_ms += static_cast<uint64_t>((osm_time_get_mono_ns() - s->pause_time) / OSM_NS_PER_MS);
  set_status(s, CIR_STREAM_STATUS_STARTED);
  return true;
}

bool cir_stream_super_stop(cir_stream_t* s) {
  if (!s) return false;
  // Wall time from start to stop with pauses included: started at 10 s, paused for 20 s in between
  // and stopped at 70 s gives 60000 ms here and 20000 ms in paused_ms.
  s->stat.duration_ms = static_cast<uint64_t>((osm_time_get_mono_ns() - s->start_time) / OSM_NS_PER_MS);
  stop_timer(s);
  cir_media_line_stop(s->line);
  set_status(s, CIR_STREAM_STATUS_STOPPED);
  cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_STOP, nullptr);
  return true;
}

bool cir_stream_super_close(cir_stream_t* s) {
  if (!s) return false;
  // Observers do not survive a close, so whoever needs one, the round-trip request included, has
  // to add it again after the next open.
  free_observers(s);
  cir_media_line_stop(s->line);
  set_status(s, CIR_STREAM_STATUS_IDLE);
  cir_stream_fire_event_with_void_param(s, CIR_EVENT_STREAM_CLOSE, nullptr);
  return true;
}

int32_t cir_stream_super_on_media(cir_stream_t* s, void* /*ignored*/, cir_frame_t* frame) {
  if (!s || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  // Tested here too because a replaced ops.on_media or another caller can reach this function
  // without passing the media task's check.
  if (!admits(s, frame)) return CIR_ERROR_INVALID_STATUS;
  return cir_media_line_run(s->line, frame);
}

// ---- events ---------------------------------------------------------------------

namespace {

// Returns true when the event has nowhere to go, and also for a null stream. The fire functions
// then answer true themselves: having no listener is not treated as a failure.
bool no_delegate(cir_stream_t* s, uint32_t id) {
  if (s && s->delegate_evtq) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "Can't fire event %s because the delegate evtq is null", cir_event_id_name(id));
  return true;
}

}  // namespace

// The callers in this code release their own reference to data right after this call, although the
// event is delivered later on the delegate's queue.
bool cir_stream_fire_event_with_data_param(cir_stream_t* s, uint32_t id, void* data) {
  if (no_delegate(s, id)) return true;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_data_param(s->delegate_evtq, id, s, &src, data);
}

bool cir_stream_fire_event_with_float_param(cir_stream_t* s, uint32_t id, float value) {
  if (no_delegate(s, id)) return true;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_float_param(s->delegate_evtq, id, s, &src, value);
}

bool cir_stream_fire_event_with_ova_param(cir_stream_t* s, uint32_t id, osm_ova_t* pack) {
  if (no_delegate(s, id)) return true;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_ova_param(s->delegate_evtq, id, s, &src, pack);
}

bool cir_stream_fire_event_with_uint32_param(cir_stream_t* s, uint32_t id, uint32_t value) {
  if (no_delegate(s, id)) return true;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_uint32_param(s->delegate_evtq, id, s, &src, value);
}

bool cir_stream_fire_event_with_void_param(cir_stream_t* s, uint32_t id, void* ptr) {
  if (no_delegate(s, id)) return true;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_void_param(s->delegate_evtq, id, s, &src, ptr);
}

void cir_stream_set_delegate_evtqueue_z(cir_stream_t* s, osm_evtq_t* evtq) {
  if (!s) {
    OSM_LOG_ASSERT("invalid null");
    return;
  }
  osm_evtq_t* old = s->delegate_evtq;  // for the line below only
  // The stream holds its own reference to the queue. Null, or a queue that can't be retained any
  // more, leaves the stream without a delegate, and its events are dropped from then on.
  s->delegate_evtq.adopt(evtq && osm_evtq_retain(evtq) ? evtq : nullptr);
  OSM_LOG(OSM_LOG_INFO, kTag, "set stream[%s] delegate eventqueue[%p->%p]", name_of(s), static_cast<void*>(old),
          static_cast<void*>(evtq));
}

// The pack holds a flag, a count and then that many event ids. A non-zero flag registers the
// handler for each id, zero removes it. Registered handlers are tied to the stream's task queue.
// Without a delegate queue nothing is registered and the answer is still CIR_OK.
int32_t cir_stream_super_ctrl_subscribe_events(cir_stream_t* s, osm_ova_t* pack, osm_evtq_handler_t handler) {
  if (!s || !pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR_INVALID_VALUE;
  }
  const uint64_t flag = osm_ova_next(pack);
  const uint64_t count = osm_ova_next(pack);
  // The second limit is the number of 8-byte slots in a pack, so a wildly large count can't keep
  // the loop running.
  for (uint64_t i = 0; i < count && i < OSM_OVA_AREA_SIZE / 8; ++i) {
    const auto id = static_cast<uint32_t>(osm_ova_next(pack));
    if (!s->delegate_evtq) continue;
    if (flag)
      osm_evtq_regist_int_with_taskq(s->delegate_evtq, s, id, handler, s, s->taskq);
    else
      osm_evtq_unregist_int(s->delegate_evtq, s, id, handler);
  }
  return CIR_OK;
}

// ---- statistics ---------------------------------------------------------------------

int32_t cir_stream_getstat_z(cir_stream_t* s, int32_t size) {
  if (!s || size <= 0) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR;
  }
  if (s->status == CIR_STREAM_STATUS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status[%s] to report stat", cir_stream_status_name(s->status));
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_stat_t* stat = cir_stat_create(nullptr, "stat", static_cast<uint32_t>(size));
  if (!stat) return CIR_ERROR;
  if (s->ops.getstat && s->ops.getstat(s, stat))
    cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REPORT_STAT, stat);
  cir_stat_release(stat);
  return CIR_OK;
}

// Gathers the running counters into s->stat, then copies the whole to the caller. The backlog
// figures and s->stat are plain fields that the media and feedback tasks update, so the call
// belongs on the stream's queue.
void cir_stream_fill_stat(cir_stream_t* s, cir_stream_stat_t* out) {
  if (!s || !out) return;
  s->stat.queued_bytes = s->bl_bytes_total;
  s->stat.queued_frames = s->bl_frames_total;
  s->stat.dropped_frames = s->dropped_frames.load(std::memory_order_relaxed);
  s->stat.input_frames = s->input_frames.load(std::memory_order_relaxed);
  s->stat.input_bytes = s->input_bytes.load(std::memory_order_relaxed);
  s->stat.output_frames = s->output_frames.load(std::memory_order_relaxed);
  s->stat.output_bytes = s->output_bytes.load(std::memory_order_relaxed);
  *out = s->stat;
}

void cir_stream_stat_print(const cir_stream_stat_t* st, const char* /*fmt*/, osm_ostr_t* out, int indent) {
  if (!st || !out) return;
  const int w = indent + 2;
  // Reused by several lines; each append has finished reading it before the next print overwrites
  // it.
  char buf[256];
  osm_ostr_set(out, "");
  osm_ostr_add_format(out, -1, "\n%*s%s: %lld", w, "", "Duration(ms, START~STOP)",
                      static_cast<long long>(st->duration_ms));
  osm_ostr_add_format(out, -1, "\n%*s%s: %lld", w, "", "Duration(ms) for paused", static_cast<long long>(st->paused_ms));
  osm_ostr_add_format(out, -1, "\n%*s%s: %u", w, "", "Total input bytes", st->input_bytes);
  osm_ostr_add_format(out, -1, "\n%*s%s: %u", w, "", "Input frame count", st->input_frames);
  osm_ostr_add_format(out, -1, "\n%*s%s: %u", w, "", "Total output bytes", st->output_bytes);
  osm_ostr_add_format(out, -1, "\n%*s%s: %u", w, "", "Output frame count", st->output_frames);
  osm_ostr_add_format(out, -1, "\n%*s%s: %s", w, "", "Round Trip Time (ms)",
                      osm_math_stu32_print(&st->rtt, buf, sizeof buf));
  osm_ostr_add_format(out, -1, "\n%*s%s: %s", w, "", "Stat for Remain Frame Bytes in TaskQueue",
                      osm_math_stu32_print(&st->queued_bytes, buf, sizeof buf));
  osm_ostr_add_format(out, -1, "\n%*s%s: %s", w, "", "Stat for Remain Frame Counts in TaskQueue",
                      osm_math_stu32_print(&st->queued_frames, buf, sizeof buf));
  osm_ostr_add_format(out, -1, "\n%*s%s: %u", w, "", "Drop frame count", st->dropped_frames);
}

void cir_stream_stat_reset(cir_stream_stat_t* st) {
  if (st) memset(st, 0, sizeof *st);
}

// ---- channel information, media probes, controls ----------------------------------------

bool cir_stream_impl_set_ch_info_async(cir_stream_t* s, cir_module_t* module, uint32_t ctrl_id, uint8_t flag,
                                       const void* info, int32_t info_len) {
  // Keeps the stream alive to the end of the function; a stream already on its way out gives no
  // hold and is refused.
  OSM_OBJ_HOLD(hold, s, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released(or null) stream (%p)", static_cast<void*>(s));
    return false;
  }
  if (s->status != CIR_STREAM_STATUS_STARTED && s->status != CIR_STREAM_STATUS_PAUSED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(s), s->status);
    return false;
  }
  osm_ova_t* pack = osm_ova_create(s->ova_pool, 1, "set_ch_info");
  if (!pack) return false;
  // Order and number of the values are fixed by set_ch_info_task, which reads them by position.
  // The information slot is filled even when there is none, so the task finds a null pointer
  // there.
  osm_ova_put_obj(pack, module);
  osm_ova_put<uint64_t>(pack, ctrl_id);
  osm_ova_put<uint64_t>(pack, flag);
  if (info && info_len > 0) {
    osm_ova_put_bytes(pack, info, info_len);
  } else {
    osm_ova_put<void*>(pack, nullptr);
  }
  const bool posted = cir_taskqueue_async(s->taskq, set_ch_info_task, s, pack, nullptr, s, nullptr, release_task_noop);
  // Drops this function's own reference whether or not the task was posted.
  osm_ova_release(pack);
  return posted;
}

int32_t cir_stream_ctrl_on_remote_restarted(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* /*pack*/) {
  OSM_OBJ_HOLD(hold, s, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already release stream[%p]", static_cast<void*>(s));
    return CIR_ERROR_INVALID_STATUS;
  }
  // The restart becomes a signal frame put into the stream as media. As a bare signal it could
  // also pass admission while the stream is paused, which ordinary media can't.
  cir_frame_t* frame = cir_frame_create_signal(s->frame_zone, CIR_SIGNAL_TYPE_REMOTE_RESTARTED, "--", __LINE__);
  if (!frame) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return CIR_ERROR;
  }
  cir_stream_put_frame(s, frame);
  // The creator's reference, released whatever the put did with the frame.
  cir_frame_release(frame, nullptr, kUser);
  return CIR_QUEUED_TASK;
}

namespace {

// The stream's name for matching an address: its label, or "S.<type>.<dir>"
// when that is the address's first component.
const char* mprobe_name(cir_stream_t* s, const char* address, char* buf, size_t size) {
  const char* label = name_of(s);
  if (cir_mediaprobe_match_name(address, label, CIR_MPROBE_MATCH_FIRST)) return label;
  snprintf(buf, size, "S.%s.%s", cir_stream_type_name(s->attr.type), cir_direction_to_str(s->attr.direction));
  if (cir_mediaprobe_match_name(address, buf, CIR_MPROBE_MATCH_FIRST)) return buf;
  return label;
}

// The path behind the stream's own component ("S.x:F.y:N.z" -> "F.y:N.z").
const char* path_behind(const char* address, const char* name) {
  const size_t n = strlen(name);
  // The colon test keeps a mere prefix from matching: with the name "S.a", the address "S.a:F.y"
  // gives "F.y", but "S.ab:F.y" has a 'b' in that position and is returned whole.
  if (strncmp(address, name, n) == 0 && address[n] == ':') return address + n + 1;
  return address;
}

}  // namespace

// An address that names exactly this stream puts the target on the stream's own input, output or
// node, as the place flags tell. A longer one is passed to the media line with the stream's
// component cut off. Probes are created when the first target needs them.
bool cir_stream_mprobe_add_target_z(cir_stream_t* s, const char* address, const char* key, cir_iface_t* target) {
  if (!s || !address) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  OSM_ASSERT_ON_QUEUE(s->taskq);
  const int32_t place = cir_mediaprobe_parse_flags(address);
  char buf[96];
  const char* name = mprobe_name(s, address, buf, sizeof buf);
  if (!cir_mediaprobe_match_name(address, name, CIR_MPROBE_MATCH_EXACT))
    return cir_media_line_mprobe_add_target_by_name_z(s->line, path_behind(address, name), place, target, address,
                                                      key);
  bool done = false;
  if (place & CIR_MPROBE_PLACE_INPUT) {
    if (!s->unit.iface.probe) {
      cir_mediaprobe_t* probe = cir_mediaprobe_create(address, CIR_MPROBE_PLACE_INPUT, name, nullptr);
      if (probe) {
        // The interface holds the probe after the attach, so the local reference goes. The field
        // is read again below because creation may have failed.
        cir_iface_attach_mediaprobe(&s->unit.iface, probe);
        cir_mediaprobe_release(probe);
      }
    }
    done = s->unit.iface.probe && cir_mediaprobe_add_target(s->unit.iface.probe, target, key);
  }
  if (place & CIR_MPROBE_PLACE_OUTPUT) {
    cir_source_t* source = cir_unit_get_source(&s->unit);
    if (source && !cir_source_get_mediaprobe(source)) {
      cir_mediaprobe_t* probe = cir_mediaprobe_create(address, CIR_MPROBE_PLACE_OUTPUT, name, nullptr);
      if (probe) {
        cir_source_attach_mediaprobe(source, probe);
        cir_mediaprobe_release(probe);
      }
    }
    cir_mediaprobe_t* probe = source ? cir_source_get_mediaprobe(source) : nullptr;
    done = probe && cir_mediaprobe_add_target(probe, target, key);
  }
  // Nodes are known to the derived stream alone; without the hook the answer is false.
  if (place & CIR_MPROBE_PLACE_NODE) done = s->ops.add_mprobe_target && s->ops.add_mprobe_target(s, address, key, target);
  return done;
}

bool cir_stream_mprobe_remove_target_z(cir_stream_t* s, const char* address, cir_iface_t* target) {
  if (!s || !address) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  const int32_t place = cir_mediaprobe_parse_flags(address);
  char buf[96];
  const char* name = mprobe_name(s, address, buf, sizeof buf);
  // Splits addresses the same way as the add function, so a target is looked for where the same
  // address put it.
  if (!cir_mediaprobe_match_name(address, name, CIR_MPROBE_MATCH_EXACT))
    return cir_media_line_mprobe_remove_target_by_name_z(s->line, path_behind(address, name), place, target, address);
  bool done = false;
  if (place & CIR_MPROBE_PLACE_INPUT) done = cir_mediaprobe_remove_target(s->unit.iface.probe, target);
  if (place & CIR_MPROBE_PLACE_OUTPUT)
    done = cir_mediaprobe_remove_target(cir_source_get_mediaprobe(cir_unit_get_source(&s->unit)), target);
  if (place & CIR_MPROBE_PLACE_NODE) done = s->ops.remove_mprobe_target && s->ops.remove_mprobe_target(s, address, target);
  return done;
}

// ---- stream timer and round-trip time ---------------------------------------------------

bool cir_stream_timer_add_observer(cir_stream_t* s, void* context, cir_stream_timer_cb callback, int32_t tick,
                                   int32_t repeat) {
  if (!s || !callback) {
    OSM_LOG_ASSERT("Invalid parameter");
    return false;
  }
  for (osm_list_t* p = s->observers.next; p != &s->observers; p = p->next) {
    auto* o = static_cast<stream_observer_t*>(p->owner);
    if (o->context == context && o->callback == callback) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Already exist observer");
      return false;
    }
  }
  auto* o = static_cast<stream_observer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(stream_observer_t)));
  if (!o) return false;
  osm_list_init(&o->link, o);
  o->context = context;
  o->callback = callback;
  o->tick = tick;
  o->repeat = repeat;
  o->counter = 0;
  // Inserting before the head appends at the tail, which gives the order of calls.
  osm_list_insert_before(&s->observers, &o->link);
  OSM_LOG(OSM_LOG_INFO, kTag, "Added observer tick(%d), repeat(%d)", tick, repeat);
  return true;
}

void cir_stream_timer_remove_observer(cir_stream_t* s, void* context, cir_stream_timer_cb callback) {
  if (!s) return;
  for (osm_list_t* p = s->observers.next; p != &s->observers; p = p->next) {
    auto* o = static_cast<stream_observer_t*>(p->owner);
    if (o->context == context && o->callback == callback) {
      osm_list_unlink(p);
      osm_mem_release(o);
      return;
    }
  }
}

int32_t cir_stream_enable_rttrq_z(cir_stream_t* s, uint8_t enable, int32_t tick) {
  if (!s) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR;
  }
  if (enable) {
    // Enabling twice fails, as the observer already exists. To change the tick, disable first and
    // enable again.
    if (!cir_stream_timer_add_observer(s, s, stream_rttrq_on_timer, tick, -1)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to add observer for rttrq");
      return CIR_ERROR;
    }
  } else {
    cir_stream_timer_remove_observer(s, s, stream_rttrq_on_timer);
  }
  return CIR_OK;
}

// Built-in feedback handling: a round-trip request is answered, and a round-trip answer becomes a
// measurement. Anything else, or a message that fails a check, is ignored with CIR_OK.
int32_t cir_stream_super_on_scp(cir_stream_t* s, void* /*ignored*/, cir_stat_t* scp) {
  if (!s || !scp || !scp->data) return CIR_OK;
  const auto* pkt = static_cast<const uint8_t*>(scp->data);
  cir_rtcp_fb_hdr_t hdr{};
  // Shorter than the feedback header: nothing to read.
  if (!cir_rtcp_fb_parse_hdr(pkt, scp->size, &hdr)) return CIR_OK;
  OSM_LOG(OSM_LOG_DBG, kTag, "Received scp fmt:%s", cir_fci_fmt_to_str(hdr.pt, hdr.fmt));
  if (hdr.pt != CIR_RTCP_PT_RTPFB) return CIR_OK;
  uint32_t sender = 0;
  uint32_t media = 0;
  if (hdr.fmt == CIR_RTPFB_FMT_RTTRQ) {
    uint32_t t1 = 0;
    if (!cir_fci_parse_rttrq(pkt, scp->size, &t1)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed parse RTTRQ");
      return CIR_OK;
    }
    cir_stat_t* rs = cir_stat_create(nullptr, "scp", kScpCapacity);
    if (!rs) return CIR_OK;
    rs->rx_time = osm_time_get_mono_ns();
    // The time the request spent on this side, from its receive stamp to now, including the wait
    // in the task queue. Received at 5000 ms and answered at 5012 ms gives 12, which the requester
    // subtracts from its total.
    const auto dslrq = static_cast<uint32_t>((rs->rx_time - scp->rx_time) / OSM_NS_PER_MS);
    OSM_LOG(OSM_LOG_INFO, kTag, "Requested RTT : T1: %u ms, dslrq: %u ms", t1, dslrq);
    scp_ssrcs(s, &sender, &media);
    const int len = cir_fci_make_rttrs(static_cast<uint8_t*>(rs->data), sender, media, t1, dslrq);
    if (len > 0) {
      rs->size = static_cast<uint32_t>(len);
      cir_stream_fire_event_with_data_param(s, CIR_EVENT_STREAM_REQUEST_SEND_SCP, rs);
    }
    cir_stat_release(rs);
  } else if (hdr.fmt == CIR_RTPFB_FMT_RTTRS) {
    uint32_t t1 = 0;
    uint32_t dslrq = 0;
    if (!cir_fci_parse_rttrs(pkt, scp->size, &t1, &dslrq)) return CIR_OK;
    const auto t2 = static_cast<uint32_t>(scp->rx_time / OSM_NS_PER_MS);
    // Unsigned subtraction gives the right distance across a wrap too: t1=4294967290 and t2=20
    // give 26.
    const uint32_t elapsed = t2 - t1;
    // A response that held the request longer than the whole round trip
    // (broken or forged), or one giving an implausible round trip, would
    // wrap into a huge value that stops every retransmission downstream.
    uint64_t held = 0;
    // With t1=1000, t2=1080 and dslrq=30 the elapsed time is 80 and the round trip 50; a dslrq of
    // 90 exceeds 80 and is ignored. The first test must stand first, since it keeps the
    // subtraction in the second from wrapping.
    if (dslrq > elapsed || elapsed - dslrq > CIR_FCI_RTT_MAX_MS) {
      if (osm_ratelog_due(&s->rtt_ignored_log, &held))
        OSM_LOG(OSM_LOG_MIN, kTag, "Ignored RTT response (t1:%u, t2: %u, dslrq: %u) (%llu more since the last line)", t1,
                t2, dslrq, static_cast<unsigned long long>(held));
      return CIR_OK;
    }
    // Feedback carries no authentication: only the first answer to a request
    // this stream sent, and has not given up on, is a measurement.
    if (!cir_rtt_pending_take(&s->rttrq_pending, t1, scp->rx_time)) {
      if (osm_ratelog_due(&s->rtt_ignored_log, &held))
        OSM_LOG(OSM_LOG_MIN, kTag,
                "Ignored RTT response to no open request (t1:%u, t2: %u, dslrq: %u) (%llu more since the last line)", t1,
                t2, dslrq, static_cast<unsigned long long>(held));
      return CIR_OK;
    }
    const uint32_t rtt = elapsed - dslrq;
    s->stat.rtt.last = rtt;
    osm_math_stu32_update(&s->stat.rtt, rtt);
    char buf[128];
    OSM_LOG(OSM_LOG_INFO, kTag, "Measured RTT : %d ms (t1:%d, t2: %d, dslrq: %d) stat:%s", static_cast<int>(rtt),
            static_cast<int>(t1), static_cast<int>(t2), static_cast<int>(dslrq),
            osm_math_stu32_print(&s->stat.rtt, buf, sizeof buf));
    cir_stream_update_rtt(s, rtt);
  }
  return CIR_OK;
}

// Uses the internal event queue, which runs on the stream's own task queue, so unlike the fire
// functions it works without a delegate.
bool cir_stream_update_rtt(cir_stream_t* s, uint32_t rtt_ms) {
  if (!s) return false;
  const cir_event_src_t src{CIR_EVENT_SRC_STREAM, s};
  return cir_event_dispatch_async_with_uint32_param(s->internal_evtq, CIR_EVENT_UPDATE_RTT, s, &src, rtt_ms);
}

int32_t cir_stream_run_on_line(void* stream, cir_module_t* module) {
  auto* s = static_cast<cir_stream_t*>(stream);
  if (!s) return CIR_ERROR_INVALID_VALUE;
  return cir_media_line_run_by_self(s->line, module, nullptr, nullptr);
}

// ---- admission, output, pulls, overload control -------------------------------------------

int32_t cir_stream_impl_on_media_async(void* stream, const cir_origin_t* /*ignored*/, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_t*>(stream);
  if (!s || !frame || !cir_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released(or null) stream (%p)", stream);
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_t* kept = nullptr;
  const int32_t r = admit(s, frame, true, &kept);
  if (r != CIR_OK) {
    cir_stream_release(s);
    return r;
  }
  // The task inherits the stream reference and the kept frame.
  if (!cir_taskqueue_async(s->taskq, stream_task_on_media, s, nullptr, kept, s, nullptr, nullptr)) {
    // The task that would take the frame out of the backlog will not run, so its share is given
    // back before the kept frame and the stream reference.
    if (s->oc_on.load(std::memory_order_acquire)) {
      s->queued_bytes.fetch_sub(cir_frame_get_pkt_len(kept), std::memory_order_relaxed);
      s->queued_frames.fetch_sub(1, std::memory_order_relaxed);
    }
    cir_frame_release(kept, nullptr, kUser);
    cir_stream_release(s);
    return CIR_ERROR;
  }
  return CIR_OK;
}

// On the stream's own queue the frame is handled before the call returns, and the result is that
// of ops.on_media. From any other thread it behaves like the asynchronous entry. An immediate run
// can overtake frames still waiting in the queue.
int32_t cir_stream_impl_on_media_cond(void* stream, const cir_origin_t* ignored, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_t*>(stream);
  if (!s || !osm_taskqueue_compare_current(s->taskq)) return cir_stream_impl_on_media_async(stream, ignored, frame);
  if (!frame || !cir_stream_retain(s)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already released(or null) stream (%p)", stream);
    return CIR_ERROR_INVALID_STATUS;
  }
  cir_frame_t* kept = nullptr;
  // The work is done within this call, so retaining the caller's frame is enough here, while the
  // asynchronous entry asks for a frame that can outlast the call.
  const int32_t r = admit(s, frame, false, &kept);
  if (r != CIR_OK) {
    cir_stream_release(s);
    return r;
  }
  // On the stream's own queue the task runs at once, on this thread.
  int32_t result = CIR_ERROR;
  if (!cir_taskqueue_run(s->taskq, stream_task_on_media, s, nullptr, kept, &result, s, nullptr, nullptr)) {
    cir_frame_release(kept, nullptr, kUser);
    cir_stream_release(s);
    return CIR_ERROR;
  }
  return result;
}

// CIR_PASS means there was no stream to take the message, and CIR_QUEUED_TASK means it was
// accepted. The handler's own outcome does not come back to the caller.
int32_t cir_stream_impl_on_scp_async(cir_stream_t* s, void* /*ignored*/, cir_stat_t* scp) {
  if (!s || !cir_stream_retain(s)) return CIR_PASS;
  if (const uint32_t status = status_of(s); status == CIR_STREAM_STATUS_IDLE) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] invalid stream status %d", name_of(s), status);
    cir_stream_release(s);
    return CIR_ERROR_INVALID_STATUS;
  }
  if (!scp || !cir_stat_retain(scp)) {
    cir_stream_release(s);
    return CIR_ERROR_INVALID_VALUE;
  }
  // A stamp already set by the sender of the message is kept. It is taken here and not in the
  // task, so the wait in the queue does not count as network time in the round-trip computation.
  if (scp->rx_time == 0) scp->rx_time = osm_time_get_mono_ns();
  s->input_frames.fetch_add(1, std::memory_order_relaxed);
  s->input_bytes.fetch_add(scp->size, std::memory_order_relaxed);
  // If posting fails, both references meant for the task are returned here.
  if (!cir_taskqueue_async(s->taskq, stream_task_on_scp, s, nullptr, scp, s, nullptr, nullptr)) {
    cir_stat_release(scp);
    cir_stream_release(s);
    return CIR_ERROR;
  }
  return CIR_QUEUED_TASK;
}

// Last step on the way out. Signals go on only to a target that accepts them, are otherwise
// answered with CIR_PASS, and stay out of the output figures, which count media alone.
int32_t cir_stream_super_on_completed_media(void* stream, const cir_origin_t* /*ignored*/, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_t*>(stream);
  if (!s || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR_INVALID_VALUE;
  }
  if (!admits(s, frame)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "[%s] stream is not started %d", name_of(s), status_of(s));
    return CIR_ERROR_INVALID_STATUS;
  }
  if (frame->desc.media_type == CIR_MEDIA_TYPE_SIGNAL) {
    cir_iface_t* target = cir_unit_get_target(&s->unit);
    if (!target || !target->accept_signal) return CIR_PASS;
  } else {
    s->output_frames.fetch_add(1, std::memory_order_relaxed);
    s->output_bytes.fetch_add(cir_frame_get_pkt_len(frame), std::memory_order_relaxed);
  }
  return cir_unit_send_frame(&s->unit, frame);
}

// Serves a pull from the stream's source. Pulls need STARTED, so a paused stream gives nothing.
// Creation leaves ops.get_frame unset, and a stream that is to be pulled from has to supply it.
int32_t cir_stream_impl_getframe_z(void* stream, uint32_t ssrc, cir_frame_t* frame) {
  auto* s = static_cast<cir_stream_t*>(stream);
  if (!s) return CIR_ERROR;
  if (status_of(s) != CIR_STREAM_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid status");
    return CIR_ERROR;
  }
  if (!s->ops.get_frame) return CIR_ERROR;
  const int32_t r = s->ops.get_frame(s, ssrc, frame, ssrc);
  s->output_frames.fetch_add(1, std::memory_order_relaxed);
  s->output_bytes.fetch_add(frame ? cir_frame_get_pkt_len(frame) : 0, std::memory_order_relaxed);
  return r;
}

// Reads the on and off thresholds, in that order, from the pack. Off must lie below on, or the
// state would have no gap in which to hold; 100 and 60 pass, 100 and 100 are refused. An on value
// of 0 skips this test and enables measuring without starting to drop.
int32_t cir_stream_ctrl_enable_oc(cir_stream_t* s, uint32_t /*id*/, osm_ova_t* pack) {
  OSM_OBJ_HOLD(hold, s, kUser);
  if (!hold) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already release stream[%p]", static_cast<void*>(s));
    return CIR_ERROR_INVALID_STATUS;
  }
  if (!pack) {
    OSM_LOG_ASSERT("Invalid parameter");
    return CIR_ERROR_INVALID_VALUE;
  }
  const auto on = static_cast<uint32_t>(osm_ova_next(pack));
  const auto off = static_cast<uint32_t>(osm_ova_next(pack));
  if (on != 0 && off >= on) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid configuration for drop control (on:%u/off:%u)", on, off);
    return CIR_ERROR_INVALID_VALUE;
  }
  s->oc_on_threshold = on;
  s->oc_off_threshold = off;
  reset_backlog(s);
  uint32_t expected = 0;
  // Switched on after the thresholds and counters are in place: a sending thread that loads 1 with
  // acquire then also sees these values.
  s->oc_on.compare_exchange_strong(expected, 1);
  OSM_LOG(OSM_LOG_INFO, kTag, "Enabled overload control (force_drop_threshold=%u/%u)", on, off);
  return CIR_OK;
}
