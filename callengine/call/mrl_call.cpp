#include "callengine/call/mrl_call.h"

#include <cstring>
#include <memory>
#include <new>

#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_app_data.h"
#include "callengine/call/mrl_call_state.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_msg.h"
#include "signalling/umbel/qrn_umbel.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrl-call";

// Internal events of "call-evtq".
enum : uint32_t { kEvtCallReleased = 105, kEvtParticipantsUpdate = 108 };

void trace_fail(const char* func, const char* reason) {
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_CRIT)
    osm_log_print(OSM_LOG_CRIT, "TRACF", "--", func, __LINE__, "%*s- Fail and return %s:%s",
                  osm_workqueue_tracer_get_depth() + 1, "", func, reason);
}

mrl_call_t* refuse(osm_error_t* err, const char* reason) {
  if (err) osm_error_set(err, 500, 1, "%s", reason);
  trace_fail("_mrl_call_create", reason);
  return nullptr;
}

void copy_ostr(char* dst, size_t size, osm_ostr_t* s) {
  snprintf(dst, size, "%s", s ? osm_ostr_get_str(s) : "");
}

void set_ostr(mrc_ostr_ref* slot, const char* text) {
  slot->adopt(text ? osm_ostr_create_with_str(nullptr, text) : nullptr);
}

void cancel_timer(osm_wqtimer_t** timer) {
  if (!*timer) return;
  osm_wqtimer_cancel(*timer);
  osm_wqtimer_release(*timer);
  *timer = nullptr;
}

// Exchange data and feature ids of an o-param into a record's block.
void copy_oparam(const mrl_call_oparam_t* o, uint8_t** data, uint64_t* len, uint32_t* ids, uint32_t* cnt) {
  if (o->xchg_data && o->xchg_data_len > 0 && o->xchg_data_len <= MRL_CALL_XCHG_DATA_MAX) {
    *data = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, o->xchg_data_len));
    if (*data) {
      memcpy(*data, o->xchg_data, o->xchg_data_len);
      *len = o->xchg_data_len;
    }
  }
  const uint32_t n = o->feat_cnt < MRL_CALL_CST_MAX_FEATS ? o->feat_cnt : MRL_CALL_CST_MAX_FEATS;
  memcpy(ids, o->feat_ids, n * sizeof(uint32_t));
  *cnt = n;
}

// ---- delivery tasks on the callback queue -------------------------------

void mrc_priv_release_state_change_event_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* cst = osm_ova_next_as<mrl_call_cst_t*>(ova);
  const auto line = osm_ova_next_as<int32_t>(ova);
  mrl_call_t* call = cst->call;
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-CST State Change to %s ln:%d ----", mrl_call_state_str(cst->state), line);
  if (call->param.cb.cst) call->param.cb.cst(cst);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-CST ---------------------------");
  if (cst->state == MRL_CALL_STATE_COMM) osm_mem_release(cst->u.comm.xchg_data);
  if (cst->state == MRL_CALL_STATE_R_NEW_COMM) osm_mem_release(cst->u.r_new_comm.xchg_data);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
  osm_mem_release(cst);
  osm_ova_release(ova);
}

void mrc_priv_release_event_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* evt = osm_ova_next_as<mrl_call_evt_data_t*>(ova);
  auto free_fn = osm_ova_next_as<mrl_call_free_fn>(ova);
  const auto line = osm_ova_next_as<int32_t>(ova);
  mrl_call_t* call = evt->call;
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT Mrl Event (%s ln:%d) ----", mrl_call_evt_str(evt->evt), line);
  if (call->param.cb.evt) call->param.cb.evt(evt);
  // The finaliser runs on the record's copy: the caller's data may be long
  // gone (a record on the firing function's stack); what the copy refers to
  // (a text object, say) is what it releases.
  if (free_fn && evt->data) free_fn(evt->data);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT ---------------------------");
  osm_mem_release(evt->data);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
  osm_mem_release(evt);
  osm_ova_release(ova);
}

void mrc_priv_release_event_with_obj_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* evt = osm_ova_next_as<mrl_call_evt_data_t*>(ova);
  auto* obj = osm_ova_next_as<void*>(ova);
  const auto line = osm_ova_next_as<int32_t>(ova);
  mrl_call_t* call = evt->call;
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT Mrl Event (%s ln:%d) ----", mrl_call_evt_str(evt->evt), line);
  if (call->param.cb.evt) call->param.cb.evt(evt);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT ---------------------------");
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
  osm_obj_release(obj, kOwner, __FILE__, __LINE__);
  osm_mem_release(evt);
  osm_ova_release(ova);
}

void mrc_priv_task_release_chan_participants_update(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  auto* chan = osm_ova_next_as<osm_ostr_t*>(ova);
  auto* subscribed = osm_ova_next_as<osm_array_t*>(ova);
  auto* unsubscribed = osm_ova_next_as<osm_array_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_chan_participants_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  auto* rec = static_cast<mrl_call_chan_participants_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_chan_participants_t)));
  if (rec) {
    rec->chan = chan ? osm_ostr_get_str(chan) : "";
    auto fill = [](osm_array_t* peers, mrl_call_chan_peer_t* out, uint32_t* cnt) {
      const uint64_t n = osm_array_get_count(peers);
      for (uint64_t i = 0; i < n && *cnt < MRL_CALL_CHAN_MAX_PEERS; ++i) {
        auto* p = static_cast<mrl_peer_id_t*>(osm_array_obj_get(peers, static_cast<int32_t>(i)));
        if (!p) continue;
        out[*cnt].userid = osm_ostr_get_str(p->userid);
        out[*cnt].svc_id = p->svc_id ? osm_ostr_get_str(p->svc_id) : nullptr;
        ++*cnt;
      }
    };
    fill(subscribed, rec->subscribed, &rec->subscribed_cnt);
    fill(unsubscribed, rec->unsubscribed, &rec->unsubscribed_cnt);
    OSM_LOG(OSM_LOG_INFO, kTag,
            "- CB-CHAN-PARTICIPANTS-UPDATE (Call:%s  user_data:%p  chan:%s  subscribed:%u  unsubscribed:%u ----",
            call->name, user_data, rec->chan, rec->subscribed_cnt, rec->unsubscribed_cnt);
    cb(call, rec, user_data);
    OSM_LOG(OSM_LOG_INFO, kTag, "- CB-CHAN-PARTICIPANTS-UPDATE ---------------------------");
    osm_mem_release(rec);
  }
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void mrc_priv_task_release_subscribe_completion(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  const auto result = osm_ova_next_as<int32_t>(ova);
  const auto reason = osm_ova_next_as<int32_t>(ova);
  auto cb = osm_ova_next_as<mrl_call_subscribe_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-SUBSCRIBE-COMPLETION (Call:%s  user_data:%p  result:%s  nok_reason:%s) ----",
          call->name, user_data, mrl_result_str(result), quarn_rel_code_to_str(static_cast<uint32_t>(reason)));
  cb(call, result, reason, user_data);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-SUBSCRIBE-COMPLETION ---------------------------");
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}


void mrc_priv_task_release_chan_media_update(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  auto* chan = osm_ova_next_as<osm_ostr_t*>(ova);
  auto* updates = osm_ova_next_as<osm_array_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_chan_media_update_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  auto* rec =
      static_cast<mrl_call_chan_media_update_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_chan_media_update_t)));
  if (rec) {
    rec->chan = chan ? osm_ostr_get_str(chan) : "";
    const uint64_t n = osm_array_get_count(updates);
    for (uint64_t i = 0; i < n && rec->count < MRL_CALL_CHAN_MAX_PEERS; ++i) {
      auto* m = static_cast<mrl_conf_member_media_t*>(osm_array_obj_get(updates, static_cast<int32_t>(i)));
      // The member of an update is the member's identity.
      auto* peer = m ? reinterpret_cast<mrl_peer_id_t*>(m->member) : nullptr;
      if (!peer) continue;
      mrl_call_chan_media_upd_t& u = rec->updates[rec->count++];
      u.userid = osm_ostr_get_str(peer->userid);
      u.svc_id = peer->svc_id ? osm_ostr_get_str(peer->svc_id) : nullptr;
      u.prev_media = m->media_type;
      u.media = m->value;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "- CB-CHAN-MEDIA-UPDATE (Call:%s  user_data:%p  chan:%s  updates-count:%u) ----",
            call->name, user_data, rec->chan, rec->count);
    cb(call, rec, user_data);
    OSM_LOG(OSM_LOG_INFO, kTag, "- CB-CHAN-MEDIA-UPDATE ---------------------------");
    osm_mem_release(rec);
  }
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void mrc_task_release_participants_streams_request_result(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  const auto result = osm_ova_next_as<int32_t>(ova);
  auto* desc = osm_ova_next_as<osm_ostr_t*>(ova);
  auto* items = osm_ova_next_as<osm_array_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_strm_req_result_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  const char* text = desc ? osm_ostr_get_str(desc) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-STREAM-REQ_RESULT (Call:%s  user_data:%p  result:%s  desc:%s) ----", call->name,
          user_data, mrl_result_str(result), text ? text : "(null)");
  cb(call, result, items, text, user_data);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-STREAM_REQ_RESULT ---------------------------");
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void mrc_task_release_request_single_vid_stream_result(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  const auto result = osm_ova_next_as<int32_t>(ova);
  const auto recved_res = osm_ova_next_as<uint32_t>(ova);
  const auto requested_res = osm_ova_next_as<uint32_t>(ova);
  auto* desc = osm_ova_next_as<osm_ostr_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_single_vid_req_result_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  const char* text = desc ? osm_ostr_get_str(desc) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "- CB-SINGLE-VID-REQ-RESULT (Call:%s  user_data:%p  result:%s  desc:%s recved_res:%s requested_res:%s) ----",
          call->name, user_data, mrl_result_str(result), text ? text : "(null)",
          mrl_video_res_str(static_cast<int32_t>(recved_res)), mrl_video_res_str(static_cast<int32_t>(requested_res)));
  cb(call, result, recved_res, requested_res, text, user_data);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-SINGLE-VID-REQ-RESULT ---------------------------");
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void mrc_task_fire_media_ctrl_result(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  auto* res = osm_ova_next_as<mrc_media_ctrl_result_t*>(ova);
  const auto result = osm_ova_next_as<int32_t>(ova);
  if (res->cb) res->cb(call, result, res->user_data);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void media_ctrl_result_destroy(void* arg) { osm_mem_release(arg); }

// A packed text object, or an empty slot for no text; false on exhaustion.
bool put_text(osm_ova_t* ova, const char* text) {
  if (!text) {
    osm_ova_put<osm_ostr_t*>(ova, nullptr);
    return true;
  }
  osm_ostr_t* s = osm_ostr_create_with_str(nullptr, text);
  if (!s) return false;
  osm_ova_put_obj(ova, s);
  osm_ostr_release(s);  // the pack holds it
  return true;
}

void put_obj_or_null(osm_ova_t* ova, void* obj) {
  if (obj)
    osm_ova_put_obj(ova, obj);
  else
    osm_ova_put<void*>(ova, nullptr);
}

}  // namespace

// ---- creation and release -------------------------------------------------

extern "C" mrl_call_t* _mrl_call_create(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err) {
  if (!cb_q) return refuse(err, "cb_q need");
  if (!zone) return refuse(err, "zone need");
  if (!inst) return refuse(err, "cirra instance need");
  if (!osm_obj_retain(zone, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mrl-call, zone retain failed");
    return nullptr;
  }
  if (!osm_workqueue_retain(cb_q)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create mrl-call, cb_q retain failed");
    osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  void* block = osm_mem_calloc(zone, 8, 1, sizeof(mrl_call_t));
  if (!block) {
    osm_workqueue_release(cb_q);
    osm_obj_release(zone, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  // Built in place: the reference holders are members with a destructor,
  // run by the finaliser before the block goes back.
  auto* call = new (block) mrl_call_t();
  call->zone = zone;
  call->cb_q.adopt(cb_q);
  snprintf(call->name, sizeof(call->name), "#mrc%p", static_cast<void*>(call));
  call->inst = inst;
  osm_list_init(&call->app_data_reqs, nullptr);
  osm_list_init(&call->app_data_cbs, nullptr);
  // The header goes in first so that a failure below runs the one release path.
  osm_obj_init(call, call->name, mrl_call_obj_release, call);
  const char* fail = nullptr;
  call->wq.adopt(osm_workqueue_create(nullptr, "mrc-wq", 1));
  if (!call->wq) {
    fail = "wq creation failure";
  } else {
    // The queue outlives the call while its streams close on it; the
    // manager counts it until its end.
    mrl_man_call_queue_started();
    osm_workqueue_set_finalizer(call->wq, mrl_man_call_queue_ended);
  }
  // Internal events are dispatched from the call's own work queue.
  if (!fail) call->evtq.adopt(osm_evtq_create_with_options(zone, "call-evtq", 4, call->wq));
  if (!fail && !call->evtq) fail = "evtq null";
  if (!fail && !call->halden.adopt(mrl_halden_create(zone, call->name))) fail = "halden null";
  if (!fail && !call->media_arr.adopt(osm_array_create(zone))) fail = "media null";
  if (!fail && !call->mchan.adopt(mrl_call_mchan_create(zone, "mrl-mchan", call->wq))) fail = "mmchan null";
  if (fail) {
    OSM_LOG_ASSERT("%s", fail);
    call->rel_noti.fn = nullptr;
    // Not listed yet: the destroy function's removal finds nothing.
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  if (osm_db_t* db = mrl_man_get_db()) {
    call->config_db.adopt(mrl_config_db_create(zone, db));
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "DB is disabled in marlo. not creating config DB");
  }
  call->req_ids.adopt(osm_array_create(zone));
  call->svr_pub_key.adopt(osm_ostr_create(zone));
  call->tcp_delay_ms = call->udp_delay_ms = call->backup_svr_try_wait_ms = -1;
  call->stat.adopt(mrl_stat_create());
  call->mctrl_results.adopt(osm_hashmap_create_with_zone(zone, "mctrl-result", 4));
  if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "Create Completed [call name:%s]", call->name);
    osm_log_msg_add(&msg, "mwq:%s", osm_workqueue_get_label(call->wq));
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  // The first calls after the engine's start-up carry how long it took.
  if (mrl_man_get_init_stat_flag()) mrl_stat_set_timestamp(call->stat, MRL_STAT_CALL_EVT_DID_MAN_INIT);
  return call;
}

void mrl_call_obj_release(void* arg) {
  auto* call = static_cast<mrl_call_t*>(arg);
  _mrl_man_remove_call_node(call);
  while (!osm_list_is_empty(&call->app_data_cbs)) {
    auto* e = static_cast<mrc_app_data_cb_t*>(call->app_data_cbs.next->owner);
    osm_list_unlink(&e->link);
    osm_mem_release(e->name);
    osm_mem_release(e);
  }
  while (!osm_list_is_empty(&call->app_data_reqs)) {
    auto* e = static_cast<mrc_app_data_req_t*>(call->app_data_reqs.next->owner);
    osm_list_unlink(&e->link);
    osm_mem_release(e);
  }
  mrl_user_release(call->param.user);
  osm_array_release(call->param.fs_register);
  // The parts that act when they end, in this order; the record's destructor
  // releases the rest (texts, lists, configuration, statistics), whose order
  // changes nothing.
  if (call->media_arr) {
    // Late media-set events must reach nobody once the call is gone.
    mrl_media_arr_clear_on_release(call->media_arr);
    osm_array_clear(call->media_arr);
    call->media_arr.release();
  }
  call->mxtp_trans.release();
  call->rctrl.release();
  call->mchan.release();
  if (call->umbel) {
    qrn_umbel_unregister_events(call->umbel);
    call->umbel.release();
  }
  call->conf.release();
  call->evtq.release();
  call->wq.release();
  if (call->psess) {
    mrl_psess_stop(call->psess);
    call->psess.release();
  }
  cancel_timer(&call->no_answer_timer);
  cancel_timer(&call->acc_unavail_timer);
  cancel_timer(&call->dbg_mon_timer);
  // The owner hears of the end while the record still stands (its getters
  // answer for a call being released); the plain data goes after.
  if (call->rel_noti.fn) call->rel_noti.fn(call, call->rel_noti.user_data);
  osm_zone_t* zone = call->zone;
  std::destroy_at(call);
  osm_mem_release(call);
  osm_obj_release(zone, kOwner, __FILE__, __LINE__);
}

void mrl_call_set_evt_cb(mrl_call_t* call, mrl_call_release_fn fn, void* user_data) {
  if (!call) return;
  call->rel_noti.fn = fn;
  call->rel_noti.user_data = user_data;
}

// ---- getters --------------------------------------------------------------

const char* mrl_call_get_name(mrl_call_t* call) { return call ? call->name : "null-call"; }
int32_t mrl_call_get_role(mrl_call_t* call) { return call ? call->role : 0; }
int32_t mrl_call_get_comm_type(mrl_call_t* call) { return call ? call->comm_type : 0; }
int32_t _mrl_call_get_state(mrl_call_t* call) { return call ? call->state.load(std::memory_order_acquire) : 0; }
mrl_call_param_t* _mrl_call_get_call_param(mrl_call_t* call) { return call ? &call->param : nullptr; }
osm_workqueue_t* _mrl_call_get_cbq(mrl_call_t* call) { return call ? call->cb_q.get() : nullptr; }
osm_workqueue_t* _mrl_call_get_wq(mrl_call_t* call) { return call ? call->wq.get() : nullptr; }
osm_evtq_t* _mrl_call_get_evtq(mrl_call_t* call) { return call ? call->evtq.get() : nullptr; }
cir_inst_t* _mrl_call_get_cir_inst(mrl_call_t* call) { return call ? call->inst : nullptr; }
mrl_call_mchan_t* _mrl_call_get_mchan(mrl_call_t* call) { return call ? call->mchan.get() : nullptr; }
osm_array_t* _mrl_call_get_media_arr(mrl_call_t* call) { return call ? call->media_arr.get() : nullptr; }
extern "C" mrl_psess_t* _mrl_call_get_sess(mrl_call_t* call) { return call ? call->psess.get() : nullptr; }
mrl_config_t* mrl_call_get_config(mrl_call_t* call) { return call ? call->config.get() : nullptr; }
const char* mrl_call_get_comm_id(mrl_call_t* call) { return call ? call->comm_id : nullptr; }
mrl_conf_t* _mrl_call_get_conf(mrl_call_t* call) { return call ? call->conf.get() : nullptr; }
mrl_stat_t* _mrl_call_get_stat(mrl_call_t* call) { return call ? call->stat.get() : nullptr; }

osm_array_t* _mrl_call_get_conf_members(mrl_call_t* call) {
  return call && call->conf ? mrl_conf_get_members(call->conf) : nullptr;
}

uint32_t _mrl_call_get_negoed_rx_srcid(mrl_call_t* call, int32_t media_type) {
  if (!call || !call->halden) return 0;
  return mrl_halden_get_negoed_rx_srcid(call->halden, media_type);
}

void mrl_call_get_dbg_mon_info(mrl_call_t* call, mrl_call_dbg_mon_info_t* out) {
  if (!call || !out) return;
  osm_spin_guard g(&call->dbg_mon_lock);
  memcpy(out, &call->dbg_mon, sizeof(*out));
}

bool mrl_call_is_dbg_mon_enabled(mrl_call_t* call) {
  if (!call || !call->config) return false;
  int64_t intv = 0;
  return mrl_config_get_int_config(call->config, MRL_CFG_DBG_MON_INTV_MS, &intv) && intv > 0;
}

const char* _mrl_call_get_my_userid(mrl_call_t* call) {
  if (!call || call->state == MRL_CALL_STATE_IDLE) return nullptr;
  return mrl_user_get_userid(call->param.user);
}

const char* _mrl_call_get_my_svc_id(mrl_call_t* call) {
  if (!call || call->state == MRL_CALL_STATE_IDLE) return nullptr;
  return mrl_user_get_svc_id(call->param.user);
}

const char* _mrl_call_get_peer_userid(mrl_call_t* call) {
  if (!call || call->state == MRL_CALL_STATE_IDLE || !call->peer_userid[0]) return nullptr;
  return call->peer_userid;
}

const char* _mrl_call_get_peer_svc_id(mrl_call_t* call) {
  if (!call || call->state == MRL_CALL_STATE_IDLE || !call->peer_svc_id[0]) return nullptr;
  return call->peer_svc_id;
}

int64_t mrl_call_get_comm_duration(mrl_call_t* call) {
  if (!call) return 0;
  if (call->state == MRL_CALL_STATE_COMM && call->comm_start_ns > 0)
    return (osm_time_get_mono_ns() - call->comm_start_ns) / 1000000;
  return call->comm_duration_ms;
}

// ---- role, type, communication id -----------------------------------------

bool mrl_call_set_role(mrl_call_t* call, int32_t role) {
  if (!call) return false;
  if (call->role != MRL_CALL_ROLE_UNDEF) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "CallRole should be idle value(%d)", call->role);
    return false;
  }
  call->role = role;
  OSM_LOG(OSM_LOG_INFO, kTag, "Set role :%s", mrl_call_role_str(role));
  return true;
}

bool mrl_call_set_comm_type(mrl_call_t* call, int32_t type) {
  if (!call) return false;
  if (call->comm_type != MRL_CALL_COMM_TYPE_UNDEF) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "comm has already type(%s)", mrl_call_comm_type_str(call->comm_type));
    return false;
  }
  call->comm_type = type;
  OSM_LOG(OSM_LOG_INFO, kTag, "Set comm type : %s", mrl_call_comm_type_str(type));
  return true;
}

bool mrl_call_gen_commid(mrl_call_t* call) {
  if (!call) return false;
  uint8_t uuid[16];
  qrn_uuid_generate(uuid);
  char text[37];
  if (qrn_tsx_id_print(text, sizeof(text), uuid, sizeof(uuid)) != 36) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "uuid un-parse error!");
    return false;
  }
  memcpy(call->comm_id, text, sizeof(text));
  return true;
}

void _mrl_call_set_rel_info(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                            const char* user_rel_code) {
  if (!call) return;
  call->rel_code = rel_code;
  set_ostr(&call->releaser, releaser);
  set_ostr(&call->rel_phrase, phrase);
  set_ostr(&call->user_rel_code, user_rel_code);
}

// ---- state machine ----------------------------------------------------------

namespace {

// Every media start or stop still waiting for its media command's answer
// completes with NOK; the map is left empty.
void fail_pending_media_ctrl(mrl_call_t* call) {
  if (!call->mctrl_results) return;
  osm_array_t* waiting = osm_array_create(nullptr);
  // Taken out first: the map must not change while it is walked.
  if (waiting)
    osm_hashmap_foreach_obj(
        call->mctrl_results,
        [](void* ctx, const void*, size_t, void* obj) {
          if (obj) osm_array_obj_add(static_cast<osm_array_t*>(ctx), obj);
        },
        waiting);
  osm_hashmap_clear(call->mctrl_results);
  const int32_t n = waiting ? static_cast<int32_t>(osm_array_get_count(waiting)) : 0;
  for (int32_t i = 0; i < n; ++i)
    mrc_priv_fire_media_ctrl_result(call, static_cast<mrc_media_ctrl_result_t*>(osm_array_obj_get(waiting, i)),
                                    MRL_RESULT_NOK);
  osm_array_release(waiting);
}

}  // namespace

void mrl_call_event_state_change(mrl_call_t* call, int32_t state, const mrl_call_oparam_t* oparam, int32_t line) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  if (call->state == state) return;
  // A change the transition table lacks is a fault of its caller: refused,
  // so the application never sees a state its call cannot be in.
  if (!mrl_call_state_check_change(call->name, call->state, state, line)) return;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire call state change event, call retain failed");
    return;
  }
  OSM_ASSERT_ON_QUEUE(call->wq);  // a live call's state; a dying one was turned away above
  auto* cst = static_cast<mrl_call_cst_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_cst_t)));
  osm_ova_t* ova = cst ? osm_ova_create(nullptr, 1, "call-cst") : nullptr;
  if (!ova) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire call state change event, alloc failed");
    osm_mem_release(cst);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "- Call State Change %s -> %s ln:%d ----", mrl_call_state_str(call->state),
          mrl_call_state_str(state), line);
  // Stored atomically: the media threads' RTP events read the state.
  call->state.store(state, std::memory_order_release);
  cst->call = call;
  cst->state = state;
  cst->user_data = call->param.cb.user_data;
  if (state == MRL_CALL_STATE_RELEASED) {
    auto& r = cst->u.released;
    r.rel_code = call->rel_code;
    OSM_LOG(OSM_LOG_INFO, kTag, "mCall Release: %s by %s", quarn_rel_code_to_str(static_cast<uint32_t>(call->rel_code)),
            call->releaser ? osm_ostr_get_str(call->releaser) : "null");
    if (!call->releaser) OSM_LOG(OSM_LOG_MIN, kTag, "mCall state will be released but there is no releaser");
    copy_ostr(r.releaser, sizeof(r.releaser), call->releaser);
    copy_ostr(r.rel_phrase, sizeof(r.rel_phrase), call->rel_phrase);
    copy_ostr(r.user_rel_code, sizeof(r.user_rel_code), call->user_rel_code);
    set_ostr(&call->releaser, nullptr);
    set_ostr(&call->rel_phrase, nullptr);
    set_ostr(&call->user_rel_code, nullptr);
    cancel_timer(&call->no_answer_timer);
    cancel_timer(&call->acc_unavail_timer);
    call->paused_streams.release();
    mrl_stat_set_rel_info(call->stat, call->rel_code, cst->u.released.releaser[0] ? cst->u.released.releaser : nullptr);
    // The counters are counted on the transports' threads too.
    int64_t c[7];
    for (int i = 0; i < 7; ++i) c[i] = call->pkt_cnt[i].load(std::memory_order_relaxed);
    const mrl_stat_call_stat_t counters{c[0], c[1], c[2], c[3], c[4], c[5], c[6]};
    mrl_stat_set_call_stat(call->stat, &counters);
    if (call->comm_start_ns > 0) call->comm_duration_ms = (osm_time_get_mono_ns() - call->comm_start_ns) / 1000000;
    call->conf.release();
    call->mchan.release();
    // Every completion the call accepted is called once: what still waits
    // for an answer gets NOK now, since no answer will reach a released call.
    mrc_priv_clear_app_data_reqs(call);
    fail_pending_media_ctrl(call);
    if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
      static const char* const kCounters[] = {
          "Total Received Media Packets: %lld",           "Total Received SCP Packets: %lld",
          "Total Discarded by Call-State Media Packets: %lld", "Total Discarded by Parsing-Fail Media Packets: %lld",
          "Total Send Failure(Session) Packets: %lld",    "Total Send Failure(Call-State) Packets: %lld",
          "Total Send Failure(Unknown) Packets: %lld"};
      OSM_LOG(OSM_LOG_INFO, kTag, "Marlo Call-Stat");
      for (int i = 0; i < 7; ++i)
        osm_log_print(OSM_LOG_INFO, kTag, "--", __func__, __LINE__, kCounters[i],
                      static_cast<long long>(call->pkt_cnt[i].load(std::memory_order_relaxed)));
    }
    // Internal subscribers learn the cause.
    if (mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("call-release")) {
      osm_ova_put<int32_t>(ea->ova, call->rel_code);
      osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtCallReleased, ea);
      mrl_call_evt_arg_release(ea);
    }
  } else if (state == MRL_CALL_STATE_COMM) {
    cst->u.comm.e2ee_negoed = mrl_halden_is_e2ee_enabled(call->halden);
    cst->u.comm.avc_negoed = mrl_halden_is_avc_negotiated(call->halden);
    call->comm_start_ns = osm_time_get_mono_ns();
    if (call->role == MRL_CALL_ROLE_INITIATOR && oparam)
      copy_oparam(oparam, &cst->u.comm.xchg_data, &cst->u.comm.xchg_data_len, cst->u.comm.feat_ids,
                  &cst->u.comm.feat_cnt);
  } else if (state == MRL_CALL_STATE_R_NEW_COMM && oparam) {
    copy_oparam(oparam, &cst->u.r_new_comm.xchg_data, &cst->u.r_new_comm.xchg_data_len, cst->u.r_new_comm.feat_ids,
                &cst->u.r_new_comm.feat_cnt);
  }
  osm_ova_put(ova, cst);
  osm_ova_put<int32_t>(ova, line);
  osm_workqueue_async(call->cb_q, mrc_priv_release_state_change_event_task, ova);
  OSM_LOG(OSM_LOG_INFO, kTag, "enquing call state event async: line=%d", line);
}

// ---- events -------------------------------------------------------------------

void _mrl_call_event_release_event(mrl_call_t* call, int32_t evt, const void* data, size_t len,
                                   mrl_call_free_fn free_fn, int32_t line) {
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire marlo event, call retain failed");
    return;
  }
  auto* rec = static_cast<mrl_call_evt_data_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_evt_data_t)));
  osm_ova_t* ova = rec ? osm_ova_create(nullptr, 1, "call-evt") : nullptr;
  void* copy = ova && data && len ? osm_mem_malloc(nullptr, 8, len) : nullptr;
  if (!ova || (data && len && !copy)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire marlo event, alloc failed");
    osm_ova_release(ova);
    osm_mem_release(rec);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  if (copy) memcpy(copy, data, len);
  rec->call = call;
  rec->evt = evt;
  rec->data = copy;
  rec->user_data = call->param.cb.user_data;
  osm_ova_put(ova, rec);
  osm_ova_put(ova, free_fn);
  osm_ova_put<int32_t>(ova, line);
  OSM_LOG(OSM_LOG_INFO, kTag, "enquing call event async: line=%d", line);
  osm_workqueue_async(call->cb_q, mrc_priv_release_event_task, ova);
}

void _mrl_call_event_release_event_with_obj(mrl_call_t* call, int32_t evt, void* obj, void* data, int32_t line) {
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire marlo event, call retain failed");
    return;
  }
  if (!osm_obj_retain(obj, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire call event, evt_data retain failed");
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  auto* rec = static_cast<mrl_call_evt_data_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_call_evt_data_t)));
  osm_ova_t* ova = rec ? osm_ova_create(nullptr, 1, "call-evt-obj") : nullptr;
  if (!ova) {
    osm_mem_release(rec);
    osm_obj_release(obj, kOwner, __FILE__, __LINE__);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  rec->call = call;
  rec->evt = evt;
  rec->data = data;
  rec->user_data = call->param.cb.user_data;
  osm_ova_put(ova, rec);
  osm_ova_put(ova, obj);
  osm_ova_put<int32_t>(ova, line);
  OSM_LOG(OSM_LOG_INFO, kTag, "enquing call event async: line=%d", line);
  osm_workqueue_async(call->cb_q, mrc_priv_release_event_with_obj_task, ova);
}

void _mrl_call_event_release_chan_participants_update(mrl_call_t* call, const char* chan, osm_array_t* subscribed,
                                                      osm_array_t* unsubscribed, mrl_call_chan_participants_fn cb,
                                                      void* user_data) {
  if (!cb || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-parti-update");
  osm_ostr_t* text = osm_ostr_create_with_str(nullptr, chan ? chan : "");
  if (!ova || !text) {
    osm_ostr_release(text);
    osm_ova_release(ova);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, call);
  osm_ova_put_obj(ova, text);
  for (osm_array_t* peers : {subscribed, unsubscribed}) {
    if (peers)
      osm_ova_put_obj(ova, peers);
    else
      osm_ova_put<osm_array_t*>(ova, nullptr);
  }
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  osm_ostr_release(text);  // the pack holds it
  osm_workqueue_async(call->cb_q, mrc_priv_task_release_chan_participants_update, ova);
}

void _mrl_call_event_release_subscribe_completion(mrl_call_t* call, int32_t result, int32_t reason,
                                                  mrl_call_subscribe_fn cb, void* user_data) {
  if (!cb || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "subs-compltion");
  if (!ova) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, call);
  osm_ova_put<int32_t>(ova, result);
  osm_ova_put<int32_t>(ova, reason);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  osm_workqueue_async(call->cb_q, mrc_priv_task_release_subscribe_completion, ova);
}

void _mrl_call_notify_participants_update(mrl_call_t* call, osm_array_t* participants) {
  if (!call) return;
  mrl_call_evt_arg_t* ea = mrl_call_evt_arg_create("participants-update");
  if (!ea) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot notify participants update, alloc failed", call->name);
    return;
  }
  if (participants)
    osm_ova_put_obj(ea->ova, participants);
  else
    osm_ova_put<osm_array_t*>(ea->ova, nullptr);
  osm_evtq_dispatch_int_async_with_obj(call->evtq, kEvtParticipantsUpdate, ea);
  mrl_call_evt_arg_release(ea);
}

void _mrl_call_event_release_chan_media_update(mrl_call_t* call, const char* chan, osm_array_t* updates,
                                               mrl_call_chan_media_update_fn cb, void* user_data) {
  if (!cb || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) return;
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "chan-media-update");
  if (!ova) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, call);
  if (!put_text(ova, chan ? chan : "")) {
    osm_ova_release(ova);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  put_obj_or_null(ova, updates);
  osm_ova_put(ova, cb);
  osm_ova_put(ova, user_data);
  osm_workqueue_async(call->cb_q, mrc_priv_task_release_chan_media_update, ova);
}

void _mrl_call_release_request_participants_streams_result(mrl_call_t* call, int32_t result, const char* desc,
                                                           osm_array_t* items, mrl_call_strm_req_result_fn cb,
                                                           void* user_data) {
  if (!cb || !call) return;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot release stream-request result, call is releasing");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "strm-req-result");
  if (ova) {
    osm_ova_put(ova, call);
    osm_ova_put<int32_t>(ova, result);
    if (put_text(ova, desc)) {
      put_obj_or_null(ova, items);
      osm_ova_put(ova, cb);
      osm_ova_put(ova, user_data);
      osm_workqueue_async(call->cb_q, mrc_task_release_participants_streams_request_result, ova);
      return;
    }
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot release stream-request result, alloc failed", call->name);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void _mrl_call_release_request_single_vid_stream_result(mrl_call_t* call, int32_t result, uint32_t recved_res,
                                                        uint32_t requested_res, const char* desc,
                                                        mrl_call_single_vid_req_result_fn cb, void* user_data) {
  if (!cb || !call) return;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot release sigle-video-request result, call is releasing");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "single-vid-result");
  if (ova) {
    osm_ova_put(ova, call);
    osm_ova_put<int32_t>(ova, result);
    osm_ova_put<uint32_t>(ova, recved_res);
    osm_ova_put<uint32_t>(ova, requested_res);
    if (put_text(ova, desc)) {
      osm_ova_put(ova, cb);
      osm_ova_put(ova, user_data);
      osm_workqueue_async(call->cb_q, mrc_task_release_request_single_vid_stream_result, ova);
      return;
    }
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot release sigle-video-request result, alloc failed", call->name);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// ---- data-session events ----------------------------------------------------

void mrc_priv_release_data_sess_event(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  const auto kind = osm_ova_next_as<int32_t>(ova);
  const auto line = osm_ova_next_as<int32_t>(ova);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  if (call) OSM_ASSERT_ON_QUEUE(call->cb_q);
  auto* sess = osm_ova_next_as<mrl_data_sess_t*>(ova);
  mrl_call_data_evt_t rec{};
  rec.evt = kind;
  switch (kind) {
    case MRL_DATA_SESS_EVT_INCOMING: {
      auto* svc_id = osm_ova_next_as<osm_ostr_t*>(ova);
      rec.u.incoming.svc_id = svc_id ? osm_ostr_get_str(svc_id) : nullptr;
      rec.u.incoming.stream_id = osm_ova_next_as<uint32_t>(ova);
      rec.u.incoming.type = osm_ova_next_as<int32_t>(ova);
      break;
    }
    case MRL_DATA_SESS_EVT_STATUS_CHANGED:
      rec.u.status_changed.sess = sess;
      rec.u.status_changed.status = osm_ova_next_as<int32_t>(ova);
      if (rec.u.status_changed.status == MRL_DATA_SESS_STATUS_CLOSING)
        rec.u.status_changed.reason = osm_ova_next_as<int32_t>(ova);
      break;
    case MRL_DATA_SESS_EVT_EXCEPTION:
      rec.u.exception.sess = sess;
      rec.u.exception.exception = osm_ova_next_as<int32_t>(ova);
      rec.u.exception.on = osm_ova_next_as<uint8_t>(ova) != 0;
      break;
    default:
      break;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT Mrl Data Async Event (%s ln:%d) ----", mrl_data_sess_evt_str(kind), line);
  if (call->param.data.cb_event) call->param.data.cb_event(call, &rec, call->param.data.cb_user_data);
  OSM_LOG(OSM_LOG_INFO, kTag, "- CB-EVT ---------------------------");
  if (sess) mrl_data_sess_release(sess);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
  osm_ova_release(ova);
}

// ---- conference channel subscription (on the call's work queue) ----------

namespace {

// The conference object, its participant-protocol client and an active
// proxy session are all needed to reach the server.
bool chan_ready(mrl_call_t* call, const char* chan, const char* what) {
  if (call->conf && call->umbel && call->psess && mrl_psess_get_active(call->psess)) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s:%p] cannot %s to the channel (%s)  invalid state. conf=%p ca=%p psess=%p",
          call->name, static_cast<void*>(call), what, chan, static_cast<void*>(call->conf),
          static_cast<void*>(call->umbel), static_cast<void*>(call->psess));
  return false;
}

}  // namespace

void mrc_priv_task_subscribe_channel(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  if (call) OSM_ASSERT_ON_QUEUE(call->wq);
  auto* param = osm_ova_next_as<mrl_call_chan_subs_param_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_subscribe_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  char chan[sizeof(param->chan_name)] = "";
  if (param) snprintf(chan, sizeof(chan), "%.*s", static_cast<int>(sizeof(chan) - 1), param->chan_name);
  bool taken = false;
  if (!call->chan_supported) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s:%p] not channel supported call", call->name, static_cast<void*>(call));
  } else if (param && chan_ready(call, chan, "subscribe")) {
    taken = mrl_conf_subscribe_chann(call->conf, param, cb, user_data);
    if (!taken)
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s:%p] has failed to subscribe to the channel (%s)", call->name,
              static_cast<void*>(call), chan);
  }
  if (!taken) _mrl_call_event_release_subscribe_completion(call, MRL_RESULT_NOK, QUARN_REL_CODE_USR_INTERNAL_ERR, cb,
                                                            user_data);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

void mrc_priv_task_unsubscribe_channel(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* call = osm_ova_next_as<mrl_call_t*>(ova);
  auto* name = osm_ova_next_as<osm_ostr_t*>(ova);
  auto cb = osm_ova_next_as<mrl_call_subscribe_fn>(ova);
  auto* user_data = osm_ova_next_as<void*>(ova);
  const char* chan = name ? osm_ostr_get_str(name) : "";
  int32_t reason = 1;
  if (!call->chan_supported) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s:%p] not channel supported call", call->name, static_cast<void*>(call));
    reason = QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN;
  } else if (!chan_ready(call, chan, "unsubscribe")) {
    reason = QUARN_REL_CODE_USR_INTERNAL_ERR;
  } else {
    reason = mrl_conf_unsubscribe_chann(call->conf, chan, cb, user_data);
    if (reason != 1)
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s:%p] has failed to unsubscribe to the channel (%s)", call->name,
              static_cast<void*>(call), chan);
  }
  if (reason != 1) _mrl_call_event_release_subscribe_completion(call, MRL_RESULT_NOK, reason, cb, user_data);
  osm_ova_release(ova);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// ---- media start/stop results -------------------------------------------------

mrc_media_ctrl_result_t* mrc_priv_create_media_ctrl_result(mrl_call_media_ctrl_fn cb, void* user_data) {
  auto* res = static_cast<mrc_media_ctrl_result_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrc_media_ctrl_result_t)));
  if (!res) return nullptr;
  osm_obj_init(res, "media-ctrl-result", media_ctrl_result_destroy, res);
  res->req_code = -1;
  res->cb = cb;
  res->user_data = user_data;
  return res;
}

void mrc_priv_fire_media_ctrl_result(mrl_call_t* call, mrc_media_ctrl_result_t* res, int32_t result) {
  if (!call || !res) return;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire media-ctrl result, call is releasing");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "media-ctrl-result");
  if (!ova) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot fire media-ctrl result, alloc failed", call->name);
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  osm_ova_put(ova, call);
  osm_ova_put_obj(ova, res);
  osm_ova_put<int32_t>(ova, result);
  osm_workqueue_async(call->cb_q, mrc_task_fire_media_ctrl_result, ova);
}
