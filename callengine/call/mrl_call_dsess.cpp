// The call's data sessions (see mrl_call_dsess.h).
#include "callengine/call/mrl_call_dsess.h"
#include "callengine/call/mrl_call_app_data.h"

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

// Opens and refuses data sessions on a call's data transport and passes their events on. Each
// public function checks its arguments, retains the call and fills a task argument on its own
// stack; run_sync then runs the matching task on the call's work queue, and the result comes back
// in that argument. Sessions get the call as user_data. Their status and exception events are
// packed with the call and the session and posted to cb_q, while statistics go straight into the
// call's stat.
const char kTag[] = "mCALL";
const char kOwner[] = "mrl-call";

bool retain_call(mrl_call_t* call) { return osm_obj_retain(call, kOwner, __FILE__, __LINE__); }
void release_call(mrl_call_t* call) { osm_obj_release(call, kOwner, __FILE__, __LINE__); }

// Has to pass before the tracer lines, which print the call's name and svc_id. Both limits belong
// to the range: with 100 and 1000, the ids 100 and 1000 pass while 99 and 1001 are refused.
bool check_args(mrl_call_t* call, const char* svc_id, uint32_t stream_id) {
  if (!call) {
    OSM_LOG_ASSERT("Invalid param (call is null)");
    return false;
  }
  if (!svc_id) {
    OSM_LOG_ASSERT("Invalid param (service_id is null)");
    return false;
  }
  if (stream_id < MRL_DATA_SESS_STREAM_ID_MIN || stream_id > MRL_DATA_SESS_STREAM_ID_MAX) {
    OSM_LOG_ASSERT("Invalid param (stream id: %u)", stream_id);
    return false;
  }
  return true;
}

// Runs a data-session task on the call's work queue and waits for it. This
// is the one place where a caller that must not wait on this call's queue
// (one the queue itself waits for) would be turned away.
// Runs the task on the call's queue and waits for it; the task's outcome
// stays at its zero value (no session, refused) when it cannot run. A
// received request's handler that the call's queue is waiting for must not
// wait on that queue in turn: both queues would stop for good.
void run_sync(mrl_call_t* call, osm_workqueue_fn task, mrc_data_sess_task_arg_t* arg) {
  if (mrc_priv_waits_on_caller(call)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] data session refused: called from the call's app data handler",
            call->name);
    return;
  }
  // The wait is what allows the argument to live on the caller's stack: the task writes its result
  // there and the caller reads it next. Posted without waiting, the task would use a dead stack
  // frame.
  osm_workqueue_sync(call->wq, task, arg);
}

// Clears the record first, so a hook that a task does not set stays null, such as rx_cb for a
// sending session. svc_id is the caller's own pointer, not a copy.
void fill_param(mrl_call_t* call, const mrc_data_sess_task_arg_t* a, mrl_data_sess_param_t* p) {
  *p = mrl_data_sess_param_t{};
  p->wq = call->wq;
  p->cb_wq = call->cb_q;
  p->evtq = call->evtq;
  p->svc_id = a->svc_id;
  p->stream_id = a->stream_id;
  p->on_status = mrc_data_sess_on_status_changed;
  p->on_stat = mrc_data_sess_on_stat;
  p->on_exception = mrc_data_sess_on_exception;
  p->user_data = call;
}

// Starts the pack that status and exception events share. Readers depend on the order: kind, line,
// call, session, then what the handler appends. On success a reference to the call goes along with
// the pack; on failure the result is null and no reference is kept.
osm_ova_t* event_pack(mrl_call_t* call, int32_t kind, int32_t line, mrl_data_sess_t* sess, const char* label) {
  if (!retain_call(call)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot release event: failed to retain");
    return nullptr;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, label);
  if (!ova) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot release event: failed to retain");
    release_call(call);
    return nullptr;
  }
  // A session that cannot be retained is packed as null and the event still goes out, so its
  // reader has to expect a null session.
  if (!mrl_data_sess_retain(sess)) sess = nullptr;
  osm_ova_put<int32_t>(ova, kind);
  osm_ova_put<int32_t>(ova, line);
  osm_ova_put(ova, call);
  osm_ova_put(ova, sess);
  return ova;
}

}  // namespace

// ---- public --------------------------------------------------------------------------

mrl_data_sess_t* mrl_call_data_sess_rx_create(mrl_call_t* call, const char* svc_id, uint32_t stream_id,
                                              mrl_data_sess_rx_fn rx_cb, void* user_data) {
  if (!check_args(call, svc_id, stream_id)) return nullptr;
  osm_workqueue_tracer_enter("%s() [call:%s] service_id:%s, stream_id:%u", __func__, call->name, svc_id, stream_id);
  if (!retain_call(call)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot data sess rx create. call retain failed");
    osm_workqueue_tracer_leave();
    return nullptr;
  }
  mrc_data_sess_task_arg_t arg{};
  arg.call = call;
  arg.svc_id = svc_id;
  arg.stream_id = stream_id;
  arg.rx_cb = rx_cb;
  arg.rx_user_data = user_data;
  run_sync(call, mrc_task_data_sess_rx_create, &arg);
  // This reference kept the call alive during the wait. If run_sync turned the caller away,
  // arg.sess is still null and the caller gets no session.
  release_call(call);
  osm_workqueue_tracer_leave();
  return arg.sess;
}

bool mrl_call_data_sess_rx_reject(mrl_call_t* call, const char* svc_id, uint32_t stream_id, int32_t close_reason) {
  if (!check_args(call, svc_id, stream_id)) return false;
  if (close_reason <= 0) {
    OSM_LOG_ASSERT("Invalid param (close_reason is undefined)");
    return false;
  }
  osm_workqueue_tracer_enter("%s() [call:%s] service_id:%s, stream_id:%u", __func__, call->name, svc_id, stream_id);
  if (!retain_call(call)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot data sess rx reject. call retain failed");
    osm_workqueue_tracer_leave();
    return false;
  }
  // Zeroed, so ok starts as false and a refusal that never ran on the queue is reported as failed.
  mrc_data_sess_task_arg_t arg{};
  arg.call = call;
  arg.svc_id = svc_id;
  arg.stream_id = stream_id;
  arg.close_reason = close_reason;
  run_sync(call, mrc_task_data_sess_rx_reject, &arg);  // the task drops the reference
  osm_workqueue_tracer_leave();
  return arg.ok;
}

mrl_data_sess_t* mrl_call_data_sess_tx_create(mrl_call_t* call, const char* svc_id, uint32_t stream_id, int32_t type) {
  if (!check_args(call, svc_id, stream_id)) return nullptr;
  osm_workqueue_tracer_enter("%s() [call:%s] service_id:%s, stream_id:%u, type:%s", __func__, call->name, svc_id,
                             stream_id, mrl_data_sess_type_str(type));
  if (!retain_call(call)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot data sess tx open. call retain failed");
    osm_workqueue_tracer_leave();
    return nullptr;
  }
  mrc_data_sess_task_arg_t arg{};
  arg.call = call;
  arg.svc_id = svc_id;
  arg.stream_id = stream_id;
  arg.type = type;
  run_sync(call, mrc_task_data_sess_tx_create, &arg);
  release_call(call);
  osm_workqueue_tracer_leave();
  return arg.sess;
}

// ---- tasks ---------------------------------------------------------------------------

void mrc_task_data_sess_rx_create(void* arg) {
  auto* a = static_cast<mrc_data_sess_task_arg_t*>(arg);
  mrl_call_t* call = a->call;
  mrl_data_sess_param_t p;
  fill_param(call, a, &p);
  p.rx_cb = a->rx_cb;
  p.rx_user_data = a->rx_user_data;
  a->sess = _mrl_data_sess_rx_create(mrl_mxtp_trans_get_cir_mxtp_trans(call->mxtp_trans), &p);
}

void mrc_task_data_sess_rx_reject(void* arg) {
  auto* a = static_cast<mrc_data_sess_task_arg_t*>(arg);
  mrl_call_t* call = a->call;
  const mrl_data_sess_reject_t r{a->svc_id, a->stream_id, a->close_reason};
  a->ok = _mrl_data_sess_rx_reject(mrl_mxtp_trans_get_cir_mxtp_trans(call->mxtp_trans), &r);
  release_call(call);
}

void mrc_task_data_sess_tx_create(void* arg) {
  auto* a = static_cast<mrc_data_sess_task_arg_t*>(arg);
  mrl_call_t* call = a->call;
  mrl_data_sess_param_t p;
  fill_param(call, a, &p);
  p.type = a->type;
  // Only conference calls get the lookup from user id to source id; for other calls the hook stays
  // null.
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF) p.on_query_dest = mrc_data_sess_on_query_srcid;
  a->sess = _mrl_data_sess_tx_create(mrl_mxtp_trans_get_cir_mxtp_trans(call->mxtp_trans), &p);
  // Sending sessions are attached to the transport once they exist. A failed creation skips this
  // and hands null back to the caller.
  if (a->sess) mrl_mxtp_trans_attach_sess(call->mxtp_trans, a->sess);
}

// ---- handlers ------------------------------------------------------------------------

void mrc_data_sess_on_status_changed(const mrl_data_sess_status_evt_t* evt, void* user_data) {
  auto* call = static_cast<mrl_call_t*>(user_data);
  if (!call || !evt) return;
  // Done before the event is packed, so cur_media is up to date even when the event cannot be
  // made. The other statuses leave the bit as it is.
  if (evt->status == MRL_DATA_SESS_STATUS_OPENED) call->cur_media |= MRL_MEDIA_DATA;
  osm_ova_t* ova = event_pack(call, MRL_DATA_SESS_EVT_STATUS_CHANGED, __LINE__, evt->sess, "data-evt-stch");
  if (!ova) return;
  osm_ova_put<int32_t>(ova, evt->status);
  // The reason is appended for CLOSING alone, giving six values instead of five. A reader must
  // look at the status first to know whether one more value follows.
  if (evt->status == MRL_DATA_SESS_STATUS_CLOSING) osm_ova_put<int32_t>(ova, evt->close_reason);
  osm_workqueue_async(call->cb_q, mrc_priv_release_data_sess_event, ova);
}

void mrc_data_sess_on_exception(const mrl_data_sess_exception_evt_t* evt, void* user_data) {
  auto* call = static_cast<mrl_call_t*>(user_data);
  if (!call || !evt) return;
  osm_ova_t* ova = event_pack(call, MRL_DATA_SESS_EVT_EXCEPTION, __LINE__, evt->sess, "data-evt-ex");
  if (!ova) return;
  osm_ova_put<int32_t>(ova, evt->exception);
  // Stored as uint8_t, so the reader has to take it out with the same width.
  osm_ova_put<uint8_t>(ova, evt->on ? 1 : 0);
  osm_workqueue_async(call->cb_q, mrc_priv_release_data_sess_event, ova);
}

void mrc_data_sess_on_stat(const mrl_data_sess_stat_evt_t* evt, void* user_data) {
  auto* call = static_cast<mrl_call_t*>(user_data);
  // The session is required here because its service id, stream id and direction tell the
  // statistics where the sample belongs.
  if (!call || !evt || !evt->sess) return;
  mrl_stat_add_data_mxtp_sess(call->stat, mrl_data_sess_get_service_id(evt->sess),
                              mrl_data_sess_get_stream_id(evt->sess), mrl_data_sess_get_direction(evt->sess),
                              evt->stat);
}

uint32_t mrc_data_sess_on_query_srcid(const char* userid, const char* svc_id, void* user_data) {
  auto* call = static_cast<mrl_call_t*>(user_data);
  // The hook is installed by call type, but conf is read anew at each query, so a call without a
  // conference answers 0.
  if (!call || !call->conf) return 0;
  return mrl_conf_get_media_srcid(call->conf, userid, svc_id, MRL_MEDIA_DATA);
}
