// The public stream interface: how the call engine drives every media
// stream. Apart from the accessors of fields fixed at creation, each call
// packs its work into a task on the stream's own task queue: a caller that
// already runs on that queue runs the task at once, any other caller waits
// for it, and a stream created in asynchronous-call mode only posts it.
// Every call takes a reference ("dflt-user") on the stream for its run and
// fails with "Already released stream %p" when the stream is being released.
//
// Subscriptions: the stream takes no reference on a subscriber. A stream
// torn down with subscriptions still in place releases every such
// subscriber once, so a subscriber holds one reference of its own for each
// subscription and gives it back after unsubscribing.
//
// A started stream's one-second timer holds a reference on it until the
// stream is stopped: callers stop a stream before they let it go.
//
// Log tag "S.STREAM".
// The call paths through this file: docs/ARCHITECTURE.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_frame.h"
#include "media/core/cir_iface.h"
#include "media/core/cir_task.h"
#include "media/core/cir_module.h"
#include "media/core/cir_types.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_workqueue.h"

enum cir_stream_type_e : uint32_t {
  CIR_STREAM_TYPE_EMPTY = 0,
  CIR_STREAM_TYPE_NORMAL_AUDIO = 1,
  CIR_STREAM_TYPE_NORMAL_VIDEO = 2,
  CIR_STREAM_TYPE_RTP = 3,
  CIR_STREAM_TYPE_W2Q_AUDIO = 4,
  CIR_STREAM_TYPE_Q2W_AUDIO = 5,
  CIR_STREAM_TYPE_W2Q_VIDEO = 6,
  CIR_STREAM_TYPE_Q2W_VIDEO = 7,
  CIR_STREAM_TYPE_NORMAL_AUDIO_RX_MIX = 8,
  CIR_STREAM_TYPE_PRESENTATION_VIDEO = 9,
  CIR_STREAM_TYPE_UNKNOWN = 10,
};

enum cir_stream_status_e : uint32_t {
  CIR_STREAM_STATUS_IDLE = 0,     // created or closed
  CIR_STREAM_STATUS_STOPPED = 1,  // opened, not running
  CIR_STREAM_STATUS_STARTED = 2,
  CIR_STREAM_STATUS_PAUSED = 3,
};

// Control ids shared by the streams' maps.
enum : uint32_t {
  CIR_STREAM_CTRL_SET_PARAM = 0x1001,
  CIR_STREAM_CTRL_GET_PARAM = 0x1002,
  CIR_STREAM_CTRL_MODIFY_PARAM = 0x1003,
  CIR_STREAM_CTRL_APPLY = 0x1004,
  CIR_STREAM_CTRL_REPORT_STAT = 0x1007,
  CIR_STREAM_CTRL_HDREXT_ELEM = 0x1009,
  CIR_STREAM_CTRL_REMOTE_RESTARTED = 0x100A,
  CIR_STREAM_CTRL_OVERLOAD = 0x100B,
};

// Control modes of a map entry.
enum : uint32_t {
  CIR_STREAM_CTRL_MODE_DIRECT = 0,  // handler on the caller's thread
  CIR_STREAM_CTRL_MODE_SYNC = 1,    // on the stream's queue, the caller waits
  CIR_STREAM_CTRL_MODE_ASYNC = 2,   // posted to the stream's queue
};

// Place flags of a media-probe address.
enum : int32_t {
  CIR_STREAM_MPROBE_INPUT = 1,
  CIR_STREAM_MPROBE_OUTPUT = 2,
  CIR_STREAM_MPROBE_NODE = 4,
};

typedef int32_t (*cir_stream_ctrl_fn)(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);

typedef struct cir_stream_ctrl_entry {
  uint32_t id;
  cir_stream_ctrl_fn handler;
  uint32_t mode;
} cir_stream_ctrl_entry_t;

// The stream's identity block (type, the concrete stream's word, direction,
// target and source media attributes, in that order).
typedef struct cir_stream_attr {
  uint32_t type;
  uint32_t word;
  uint32_t direction;
  cir_media_attr_t tgt_attr;
  cir_media_attr_t src_attr;
} cir_stream_attr_t;

const char* cir_stream_type_name(uint32_t type);      // "undef-stream-type" for others
const char* cir_stream_status_name(uint32_t status);  // "undef-stream-status" for others

// ---- lifecycle -----------------------------------------------------------
// The completions of open, stop and attach receive 0 on success, else -100.

bool cir_stream_open(cir_stream_t* stream, const cir_media_attr_t* src_attr, const cir_media_attr_t* tgt_attr);
bool cir_stream_open_with_completion(cir_stream_t* stream, const cir_media_attr_t* src_attr,
                                     const cir_media_attr_t* tgt_attr, void* user_data,
                                     cir_task_completion_t completion);
bool cir_stream_start_with_completion(cir_stream_t* stream);
bool cir_stream_pause_with_completion(cir_stream_t* stream);
bool cir_stream_resume_with_completion(cir_stream_t* stream);
// Stops; with a statistics object, then fills it (getstat) and logs it
// (logstat, "StreamStopStatLog"), each when the stream has the operation.
// A completion gets the result pack "stop_result" holding the object.
bool cir_stream_stop(cir_stream_t* stream, cir_stat_t* stat);
bool cir_stream_stop_with_completion(cir_stream_t* stream, cir_stat_t* stat, void* user_data,
                                     cir_task_completion_t completion);
bool cir_stream_close_with_completion(cir_stream_t* stream);
// 0 attached, -1 not; in asynchronous-call mode 1 posted, 0 not.
int32_t cir_stream_attach_target(cir_stream_t* stream, cir_target_t* target);
int32_t cir_stream_attach_target_with_completion(cir_stream_t* stream, cir_target_t* target, void* user_data,
                                                 cir_task_completion_t completion);
void cir_stream_detach_target_with_completion(cir_stream_t* stream);

// ---- events ---------------------------------------------------------------
// Subscribing to STREAM_CLASS (256) registers every stream event but 261.

bool cir_stream_subscribe_event(cir_stream_t* stream, uint32_t id, void* subscriber, osm_evtq_handler_t handler,
                                osm_workqueue_t* delivery);
bool cir_stream_subscribe_event_with_completion(cir_stream_t* stream, uint32_t id, void* subscriber,
                                                osm_evtq_handler_t handler, osm_workqueue_t* delivery,
                                                void* user_data, cir_task_completion_t completion);
bool cir_stream_unsubscribe_event(cir_stream_t* stream, uint32_t id, void* subscriber, osm_evtq_handler_t handler);
bool cir_stream_unsubscribe_event_with_completion(cir_stream_t* stream, uint32_t id, void* subscriber,
                                                  osm_evtq_handler_t handler, void* user_data,
                                                  cir_task_completion_t completion);
void cir_stream_set_delegate_evtqueue_with_completion(cir_stream_t* stream, osm_evtq_t* evtq);

// ---- controls ----------------------------------------------------------------

// The result of the map entry's handler (mode 0 and 1), 2 when posted, -99
// when no entry matches, -98 for id 0 or a stream without a map, -97 for a
// released stream.
int32_t cir_stream_ctrl(cir_stream_t* stream, uint32_t id, osm_ova_t* pack);
int32_t cir_stream_ctrl_with_completion(cir_stream_t* stream, uint32_t id, osm_ova_t* pack, void* user_data,
                                        cir_task_completion_t completion);

// ---- media probes --------------------------------------------------------------

bool cir_stream_mprobe_add_target_with_key(cir_stream_t* stream, const char* address, const char* key,
                                           cir_iface_t* target);
bool cir_stream_mprobe_add_target_with_key_with_completion(cir_stream_t* stream, const char* address,
                                                           const char* key, cir_iface_t* target, void* user_data,
                                                           cir_task_completion_t completion);
bool cir_stream_mprobe_remove_target(cir_stream_t* stream, const char* address, cir_iface_t* target);
bool cir_stream_mprobe_remove_target_with_completion(cir_stream_t* stream, const char* address, cir_iface_t* target,
                                                     void* user_data, cir_task_completion_t completion);
// "%s %c" of the name and the place letter (I, O, N, X for another flag);
// returns buf, null for a null buffer.
char* cir_stream_mprobe_get_address_z(const char* name, int32_t place, char* buf, size_t size);
// On the stream's queue: placement and removal of a probe target.
bool cir_stream_mprobe_add_target_z(cir_stream_t* stream, const char* address, const char* key, cir_iface_t* target);
bool cir_stream_mprobe_remove_target_z(cir_stream_t* stream, const char* address, cir_iface_t* target);

// ---- round-trip time --------------------------------------------------------------

// Both post their task and return 2 (QUEUED_TASK); -100 when no pack can be made.
int32_t cir_stream_enable_rttrq(cir_stream_t* stream, uint8_t enable, int32_t tick);
int32_t cir_stream_update_ext_rtt(cir_stream_t* stream, uint32_t rtt_ms);

// ---- input ----------------------------------------------------------------------

// Received feedback: 2 posted, 3 stream gone, -97 stream idle.
int32_t cir_stream_put_scp(cir_stream_t* stream, const void* info, const uint8_t* pkt, uint32_t len);
int32_t cir_stream_put_frame(cir_stream_t* stream, cir_frame_t* frame);

// ---- accessors --------------------------------------------------------------------

uint32_t cir_stream_get_status(cir_stream_t* stream);  // 0 when the task cannot run
osm_evtq_t* cir_stream_get_internal_evtq(cir_stream_t* stream);
osm_taskqueue_t* cir_stream_get_taskqueue(cir_stream_t* stream);
cir_frame_zone_t* cir_stream_get_frame_zone(cir_stream_t* stream);
cir_mod_factory_t* cir_stream_get_mod_factory(cir_stream_t* stream);
osm_mempool_t* cir_stream_get_ova_pool(cir_stream_t* stream);
const cir_stream_attr_t* cir_stream_get_attr(cir_stream_t* stream);
bool cir_stream_retain(cir_stream_t* stream);
void cir_stream_release(cir_stream_t* stream);
