// The stream base object: the record at the head of every concrete stream
// and the functions that concrete streams build on. Each stream has its own
// task queue, memory zone, argument-pack pool, frame zone, module factory,
// media line and event queues; a table of operations that the concrete
// stream overrides and whose base ("super") versions it calls; the common
// statistics record; stream events; media-probe placement; the one-second
// stream timer with its observers and the round-trip-time exchange; the
// admission of media frames and feedback packets from other threads onto
// the stream's queue, with the optional overload control; and teardown.
//
// Everything but the admission entries and the accessors runs on the
// stream's task queue. Log tag "S.PRIV".
//
// Subscriptions (cir_stream_subscribe_event): the stream takes no reference
// on a subscriber; when the stream is torn down with subscriptions still in
// place it releases every such subscriber once. A subscriber therefore holds
// one reference of its own for each subscription and gives it back after
// unsubscribing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

#include "media/core/cir_frame.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtt_pending.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_list.h"
#include "runtime/osm_math_st.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_ratelog.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_tasktimer.h"

// Creation flag: frame zone with the larger size classes (limit 7 instead of 3).
enum : uint32_t { CIR_STREAM_FLAG_LARGE_FRAMES = 2 };
// The key whose presence in the creation pack selects the asynchronous-call mode.
#define CIR_STREAM_EACM_KEY "eacm.crte.param"

// Operation table.
typedef struct cir_stream_ops {
  bool (*open)(cir_stream_t* stream, const cir_media_attr_t* src_attr, const cir_media_attr_t* tgt_attr);
  bool (*start)(cir_stream_t* stream);
  bool (*pause)(cir_stream_t* stream);
  bool (*resume)(cir_stream_t* stream);
  bool (*stop)(cir_stream_t* stream);
  bool (*close)(cir_stream_t* stream);
  bool (*getstat)(cir_stream_t* stream, cir_stat_t* stat);
  void (*logstat)(cir_stream_t* stream, cir_stat_t* stat, const char* title);
  int32_t (*on_scp)(cir_stream_t* stream, void* ignored, cir_stat_t* scp);
  int32_t (*on_media)(cir_stream_t* stream, void* ignored, cir_frame_t* frame);
  int32_t (*get_frame)(cir_stream_t* stream, uint32_t value, cir_frame_t* frame, uint32_t value2);
  bool (*add_mprobe_target)(cir_stream_t* stream, const char* address, const char* key, cir_iface_t* target);
  bool (*remove_mprobe_target)(cir_stream_t* stream, const char* address, cir_iface_t* target);
} cir_stream_ops_t;

// The common first block of every stream statistics record.
typedef struct cir_stream_stat {
  uint64_t duration_ms;  // START~STOP
  uint64_t paused_ms;
  uint32_t input_bytes;
  uint32_t input_frames;
  uint32_t output_bytes;
  uint32_t output_frames;
  osm_math_stu32_t rtt;            // ms
  osm_math_stu32_t queued_bytes;   // since start
  osm_math_stu32_t queued_frames;  // since start
  uint32_t dropped_frames;
} cir_stream_stat_t;

typedef void (*cir_stream_release_fn)(cir_stream_t* stream);
// Builds the whole concrete record over the zeroed block and gives its base;
// ends the whole record (its own members, then the base).
typedef cir_stream_t* (*cir_stream_construct_fn)(void* mem);
typedef void (*cir_stream_destroy_fn)(cir_stream_t* stream);

// Feedback entry of the stream's input: (stream, ignored, data object).
typedef int32_t (*cir_stream_scp_fn)(cir_stream_t* stream, void* ignored, cir_stat_t* scp);

// The zones a stream holds are released with the stream's owner label.
inline void cir_stream_zone_release(osm_zone_t* zone) { osm_obj_release(zone, "dflt-user", "--", __LINE__); }
inline void cir_stream_frame_zone_release(cir_frame_zone_t* zone) {
  osm_obj_release(zone, "dflt-user", "--", __LINE__);
}

struct cir_stream {
  cir_unit_t unit;  // object header (label = the stream's name), input interface, output source
  uint32_t status;  // cir_stream_status_e
  // Identity: type, the concrete stream's word (the base neither reads nor
  // writes it), direction, target attribute (first word: SSRC) and source
  // attribute; the attributes are written by the concrete open operation.
  cir_stream_attr_t attr;
  // The references below end in cir_stream_super_uninit, in the order it
  // gives (the line and the factory before the pool, frame zone and zone
  // they draw on).
  osm_obj_member<osm_evtq_t, osm_evtq_release> internal_evtq;  // between the stream and its nodes; on the task queue
  osm_obj_member<osm_evtq_t, osm_evtq_release> delegate_evtq;  // stream events and subscriptions; null until set
  osm_obj_member<osm_taskqueue_t, osm_taskqueue_release> taskq;
  osm_obj_member<osm_zone_t, cir_stream_zone_release> zone;
  osm_obj_member<osm_mempool_t, osm_mempool_release> ova_pool;
  osm_obj_member<cir_frame_zone_t, cir_stream_frame_zone_release> frame_zone;
  osm_obj_member<cir_mod_factory_t, cir_mod_factory_release> mod_factory;
  cir_stream_ops_t ops;
  const cir_stream_ctrl_entry_t* ctrl_map;
  uint32_t ctrl_count;
  osm_list_t subscriptions;
  osm_obj_member<cir_media_line_t, cir_media_line_release> line;
  int64_t start_time;  // monotonic ns
  int64_t pause_time;  // monotonic ns
  osm_tasktimer_t* timer;
  osm_list_t observers;
  cir_stream_stat_t stat;
  std::atomic<uint32_t> oc_on;
  uint32_t oc_on_threshold;
  uint32_t oc_off_threshold;
  osm_math_stu32_t bl_bytes_window;
  osm_math_stu32_t bl_bytes_total;
  osm_math_stu32_t bl_frames_window;
  osm_math_stu32_t bl_frames_total;
  std::atomic<uint32_t> queued_bytes;
  std::atomic<uint32_t> queued_frames;
  int64_t last_backlog_report;  // media time in ns; 0 before the first measured frame
  // Updated on sender threads by admission; relaxed atomics, the values
  // are counters and a flag.
  std::atomic<uint32_t> input_frames;
  std::atomic<uint32_t> input_bytes;
  // Updated by the sending and pulling threads; copied into `stat` by
  // cir_stream_fill_stat.
  std::atomic<uint32_t> output_frames;
  std::atomic<uint32_t> output_bytes;
  std::atomic<uint32_t> dropped_frames;
  std::atomic<uint8_t> overloaded;
  uint8_t async_call;  // asynchronous-call mode
  cir_stream_release_fn release_hook;
  // Ends the concrete record after release_hook and cir_stream_super_uninit;
  // null when only the base was constructed.
  cir_stream_destroy_fn destroy_record;
  cir_stream_scp_fn on_scp_entry;  // the input's feedback entry
  cir_rtt_pending_t rttrq_pending;  // RTT requests sent and not yet answered
  // Responses that measure nothing are anyone's to send (feedback is not
  // authenticated): said at most once a second.
  osm_ratelog_t rtt_ignored_log;
};

// A subscription record (one per successful subscription): the subscriber
// is not retained.
typedef struct cir_stream_subscription {
  osm_obj_t obj;    // "subscriber.streamevent"
  osm_list_t link;  // owner = the record
  void* subscriber;
  uint32_t id;
  osm_evtq_handler_t handler;
} cir_stream_subscription_t;

// Timer observer callback: (context, monotonic ns) -> false removes the observer.
typedef bool (*cir_stream_timer_cb)(void* context, int64_t now_ns);

// ---- creation and teardown ----------------------------------------------

// Allocates a zeroed record of `size` bytes (at least the base record),
// initialises it and stores it in *out (left untouched on failure). The task
// queue must be an engine task queue (cir_taskqueue_create). Null entries
// take the defaults cir_stream_impl_on_media_async, cir_stream_impl_on_scp_async
// and cir_stream_impl_getframe_z. `ignored` is not read. Only the base part
// of the block is constructed: the bytes behind it stay plain zeros.
void cir_stream_init_with_taskqueue(const char* name, osm_zone_t* zone, cir_stream_release_fn release_hook,
                                    uint32_t type, uint32_t direction, uint32_t flags, cir_frame_zone_t* frame_zone,
                                    osm_taskqueue_t* taskq, cir_iface_media_fn on_media, cir_stream_scp_fn on_scp,
                                    cir_source_pull_fn get_frame, int32_t ignored, osm_ova_t* crte_pack,
                                    uint32_t size, cir_stream_t** out);
// As cir_stream_init_with_taskqueue, with the concrete record built by
// `construct` over the zeroed block of `size` bytes (instead of the base
// alone) and ended by `destroy` when the stream goes, after release_hook and
// cir_stream_super_uninit. Both or neither.
void cir_stream_init_record(const char* name, osm_zone_t* zone, cir_stream_release_fn release_hook, uint32_t type,
                            uint32_t direction, uint32_t flags, cir_frame_zone_t* frame_zone, osm_taskqueue_t* taskq,
                            cir_iface_media_fn on_media, cir_stream_scp_fn on_scp, cir_source_pull_fn get_frame,
                            osm_ova_t* crte_pack, uint32_t size, cir_stream_construct_fn construct,
                            cir_stream_destroy_fn destroy, cir_stream_t** out);
// The concrete record T (whose first member is `cir_stream_t base`) built
// whole: value-initialised over the zeroed block, so its holders are real
// objects, and destroyed with std::destroy_at when the stream goes.
template <class T>
void cir_stream_init_as(const char* name, osm_zone_t* zone, cir_stream_release_fn release_hook, uint32_t type,
                        uint32_t direction, uint32_t flags, cir_frame_zone_t* frame_zone, osm_taskqueue_t* taskq,
                        cir_iface_media_fn on_media, cir_stream_scp_fn on_scp, cir_source_pull_fn get_frame,
                        osm_ova_t* crte_pack, cir_stream_t** out) {
  static_assert(std::is_standard_layout_v<T> && offsetof(T, base) == 0,
                "the base record is the concrete record's first member");
  static_assert(alignof(T) <= 8, "the stream block is 8-byte aligned");
  cir_stream_init_record(
      name, zone, release_hook, type, direction, flags, frame_zone, taskq, on_media, on_scp, get_frame, crte_pack,
      sizeof(T), [](void* mem) { return &(new (mem) T())->base; },
      [](cir_stream_t* s) { std::destroy_at(reinterpret_cast<T*>(s)); }, out);
}
// Empties the base: unit, remaining subscriptions (each subscriber released
// once), then media line, module factory, pack pool, frame zone, internal and
// delegate event queues, task queue and memory zone.
void cir_stream_super_uninit(cir_stream_t* stream);

// ---- super operations (on the stream's queue) -----------------------------

bool cir_stream_super_open(cir_stream_t* stream);
bool cir_stream_super_start(cir_stream_t* stream);
bool cir_stream_super_pause(cir_stream_t* stream);
bool cir_stream_super_resume(cir_stream_t* stream);
bool cir_stream_super_stop(cir_stream_t* stream);
bool cir_stream_super_close(cir_stream_t* stream);
int32_t cir_stream_super_on_media(cir_stream_t* stream, void* ignored, cir_frame_t* frame);

// ---- events ---------------------------------------------------------------
// Asynchronous dispatch on the delegate event queue with the stream as source
// (kind 4); true without a delegate queue (the event is lost).

bool cir_stream_fire_event_with_data_param(cir_stream_t* stream, uint32_t id, void* data);
bool cir_stream_fire_event_with_float_param(cir_stream_t* stream, uint32_t id, float value);
bool cir_stream_fire_event_with_ova_param(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);
bool cir_stream_fire_event_with_uint32_param(cir_stream_t* stream, uint32_t id, uint32_t value);
bool cir_stream_fire_event_with_void_param(cir_stream_t* stream, uint32_t id, void* ptr);
void cir_stream_set_delegate_evtqueue_z(cir_stream_t* stream, osm_evtq_t* evtq);
// Pack: flag, count, ids. Registers (flag set) or removes the handler for each
// id on the delegate queue with the stream as subscriber and user data,
// delivered on the stream's task queue. 0.
int32_t cir_stream_super_ctrl_subscribe_events(cir_stream_t* stream, osm_ova_t* pack, osm_evtq_handler_t handler);

// ---- statistics -------------------------------------------------------------

// A data object "stat" of `size` bytes filled by getstat and fired as
// STREAM_REPORT_STAT. 0; -97 for an IDLE stream; -100 for a bad argument.
int32_t cir_stream_getstat_z(cir_stream_t* stream, int32_t size);
void cir_stream_fill_stat(cir_stream_t* stream, cir_stream_stat_t* out);
void cir_stream_stat_print(const cir_stream_stat_t* st, const char* fmt, osm_ostr_t* out, int indent);
void cir_stream_stat_reset(cir_stream_stat_t* st);

// ---- channel information, media probes, controls ----------------------------

bool cir_stream_impl_set_ch_info_async(cir_stream_t* stream, cir_module_t* module, uint32_t ctrl_id, uint8_t flag,
                                       const void* info, int32_t info_len);
int32_t cir_stream_ctrl_on_remote_restarted(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);

// ---- stream timer and round-trip time (on the stream's queue) ----------------

bool cir_stream_timer_add_observer(cir_stream_t* stream, void* context, cir_stream_timer_cb callback, int32_t tick,
                                   int32_t repeat);
void cir_stream_timer_remove_observer(cir_stream_t* stream, void* context, cir_stream_timer_cb callback);
int32_t cir_stream_enable_rttrq_z(cir_stream_t* stream, uint8_t enable, int32_t tick);
int32_t cir_stream_super_on_scp(cir_stream_t* stream, void* ignored, cir_stat_t* scp);
bool cir_stream_update_rtt(cir_stream_t* stream, uint32_t rtt_ms);
// Runs the line on from the module's position (cir_media_line_run_by_self);
// installed with the stream as user data as a module's new-frame callback.
int32_t cir_stream_run_on_line(void* stream, cir_module_t* module);

// ---- admission, output, pulls, overload control ------------------------------

int32_t cir_stream_impl_on_media_async(void* stream, const cir_origin_t* ignored, cir_frame_t* frame);
int32_t cir_stream_impl_on_media_cond(void* stream, const cir_origin_t* ignored, cir_frame_t* frame);
// Feedback entry: 2 posted, 3 stream gone, -97 IDLE.
int32_t cir_stream_impl_on_scp_async(cir_stream_t* stream, void* ignored, cir_stat_t* scp);
int32_t cir_stream_super_on_completed_media(void* stream, const cir_origin_t* ignored, cir_frame_t* frame);
int32_t cir_stream_impl_getframe_z(void* stream, uint32_t ssrc, cir_frame_t* frame);
// Control 0x100B; pack: on threshold, off threshold.
int32_t cir_stream_ctrl_enable_oc(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);
