// The conference state (see mrl_conf.h): creation and destruction, the
// default streams, room documents and participants updates, the streams'
// queries with the batched member-information queries, and stream removal.
//
// Everything runs on the call's work queue except the stream and transport
// queries, which media threads call: they read the room through its locked
// query functions and the channel map under `chan_lock`, and post whatever
// they need done (queueing an unknown source id) to the work queue with a
// reference to the conference.
#include "callengine/mediaset/mrl_conf.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "conference_info.pb.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "signalling/qrn_codes.h"
#include "signalling/umbel/qrn_umbel_send.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"

const char kMrlConfTag[] = "mCONF";

namespace {

const char* const kTag = kMrlConfTag;
const char kOwner[] = "mrl-conf";
constexpr int kMapExp = 4;

const char* text_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }
const char* or_null(const char* s) { return s ? s : "(null)"; }
bool same_svc(const char* a, const char* b) { return strcmp(a ? a : "", b ? b : "") == 0; }

uint32_t media_bit_of(const char* name) {
  if (!name) return 0;
  if (strcmp(name, "A") == 0) return MRL_MEDIA_AUDIO;
  if (strcmp(name, "V") == 0) return MRL_MEDIA_VIDEO;
  if (strcmp(name, "D") == 0) return MRL_MEDIA_DATA;
  return 0;
}

void remove_from(osm_array_t* a, void* obj) {
  if (osm_array_elem_t* e = osm_array_find_obj(a, obj)) osm_array_elem_remove(a, e);
}

// ---- room callbacks -------------------------------------------------------------

void on_strm_deleted(mrl_conf_room_info_t*, uint32_t srcid, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] stream(%u) is removed by room-info", conf->label, srcid);
  _mrl_conf_remove_stream(conf, srcid, 0);
}

void on_data_svc_deleted(mrl_conf_room_info_t*, mrl_conf_member_t* member, uint32_t data_svc, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] member(%s)'s data svc(%s) is removed by room-info", conf->label,
          member->id->display, mrl_data_svc_type_str(data_svc));
  mrl_media_t* media = mrl_media_arr_find(_mrl_call_get_media_arr(conf->call), MRL_MEDIA_KIND_DATA, data_svc);
  mrl_stream_t* s = media ? mrl_media_find_stream(media, osm_ostr_get_str(member->id->userid),
                                                  text_of(member->id->svc_id), _mrl_call_get_my_userid(conf->call),
                                                  _mrl_call_get_my_svc_id(conf->call), 0)
                          : nullptr;
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find stream for data svc(%s)", conf->label,
            mrl_data_svc_type_str(data_svc));
    return;
  }
  _mrl_conf_remove_stream(conf, mrl_stream_get_srcid(s), mrl_stream_get_chan_id(s));
}

// ---- member-information queries -----------------------------------------------------

void send_userid_query(mrl_conf_t* conf) {
  mrl_call_t* call = conf->call;
  qrn_umbel_t* umbel = _mrl_call_get_umbel(call);
  mrl_psess_t* psess = _mrl_call_get_sess(call);
  qrn_sess_t* active = psess ? mrl_psess_get_active(psess) : nullptr;
  const uint64_t queued = osm_array_get_count(conf->srcid_queries);
  if (_mrl_call_get_state(call) != MRL_CALL_STATE_COMM || !umbel || !active || queued == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failed to send PULL_REQ. umbel=%p, psess=%p, psess->active=%p, arr_cnt=%zu",
            conf->label, static_cast<void*>(umbel), static_cast<void*>(psess), static_cast<void*>(active),
            static_cast<size_t>(queued));
    osm_array_clear(conf->srcid_queries);
    return;
  }
  std::vector<uint32_t> ids;
  for (uint64_t i = 0; i < queued; ++i) {
    const uint32_t id = static_cast<uint32_t>(osm_array_val_get(conf->srcid_queries, static_cast<int32_t>(i)));
    if (!mrl_conf_room_info_knows_srcid(conf->room, id)) ids.push_back(id);
  }
  osm_array_clear(conf->srcid_queries);
  if (ids.empty()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] do not need to send pull request", conf->label);
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failed to pack member-info-req contents", conf->label);
    return;
  }
  ConfmmInfoReq req;
  confmm_info_req__init(&req);
  req.n_srcid_list = ids.size();
  req.srcid_list = ids.data();
  const size_t size = confmm_info_req__get_packed_size(&req);
  if (size > MRL_CONF_PULL_MAX_PACKED) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot pack member-info-req. pack size too big", conf->label);
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failed to pack member-info-req contents", conf->label);
    return;
  }
  uint8_t buf[MRL_CONF_PULL_MAX_PACKED];
  const qrn_bytes_view_t view{buf, confmm_info_req__pack(&req, buf)};
  const int32_t req_id = qrn_umbel_send_pull(umbel, active, QRN_CONTENT_TYPE_MEMBER_INFO_REQ, &view, 0);
  if (req_id > 0) {
    osm_hashmap_set_value(conf->pull_req_map, &req_id, sizeof(req_id), QRN_CONTENT_TYPE_MEMBER_INFO_REQ);
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] successfully sent member-info-req PULL_REQ. req_id=%d", conf->label, req_id);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failed to send member-info-req PULL_REQ. err=%s(%d)", conf->label,
            qrn_err_get_name(req_id), req_id);
  }
}

void query_timer_fired(void* arg) {
  auto* conf = static_cast<mrl_conf_t*>(arg);
  // One firing: the timer ends itself, and its cancel handler drops its reference.
  if (conf->query_timer) {
    osm_wqtimer_t* t = conf->query_timer;
    conf->query_timer = nullptr;
    osm_wqtimer_cancel(t);
    osm_wqtimer_release(t);
  }
  send_userid_query(conf);
}

void query_timer_cancelled(void* arg) { _mrl_conf_release(static_cast<mrl_conf_t*>(arg), "srcid-query-timer"); }

void stop_query_timer(mrl_conf_t* conf) {
  if (!conf->query_timer) return;
  osm_wqtimer_t* t = conf->query_timer;
  conf->query_timer = nullptr;
  osm_wqtimer_cancel(t);
  osm_wqtimer_release(t);
}

void task_add_srcid_query(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<mrl_conf_t*>(ova);
  const auto srcid = osm_ova_next_as<uint32_t>(ova);
  bool queued = false;
  for (uint64_t i = 0; i < osm_array_get_count(conf->srcid_queries) && !queued; ++i)
    queued = static_cast<uint32_t>(osm_array_val_get(conf->srcid_queries, static_cast<int32_t>(i))) == srcid;
  if (!queued) {
    osm_array_val_add(conf->srcid_queries, srcid);
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] queueing srcid(%u) for later query", conf->label, srcid);
    if (osm_array_get_count(conf->srcid_queries) >= MRL_CONF_SRCID_QUERY_BATCH) {
      stop_query_timer(conf);
      send_userid_query(conf);
    } else if (!conf->query_timer && _mrl_conf_retain(conf, "srcid-query-timer")) {
      conf->query_timer = osm_wqtimer_run(_mrl_call_get_wq(conf->call), query_timer_fired, kMrlConfSrcidQueryIntvNs,
                                          kMrlConfSrcidQueryIntvNs, query_timer_cancelled, nullptr, 0, conf);
      if (!conf->query_timer) _mrl_conf_release(conf, "srcid-query-timer");
    }
  }
  osm_ova_release(ova);
  _mrl_conf_release(conf, "srcid-query");
}

void add_srcid_query(mrl_conf_t* conf, uint32_t srcid) {
  if (!_mrl_conf_retain(conf, "srcid-query")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add srcid query, conf is released");
    return;
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "srcid-query");
  if (!ova) {
    _mrl_conf_release(conf, "srcid-query");
    return;
  }
  osm_ova_put(ova, conf);
  osm_ova_put<uint32_t>(ova, srcid);
  osm_workqueue_async(_mrl_call_get_wq(conf->call), task_add_srcid_query, ova);
}

// ---- stream and transport queries (any thread) --------------------------------------

mrl_peer_id_t* query_userid(mrl_conf_t* conf, uint32_t srcid) {
  if (!_mrl_conf_retain(conf, "userid-query")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot query userid, conf is releasing");
    return nullptr;
  }
  mrl_peer_id_t* peer = mrl_conf_room_info_copy_peer_by_srcid(conf->room, srcid);
  if (!peer) add_srcid_query(conf, srcid);
  _mrl_conf_release(conf, "userid-query");
  return peer;
}

bool on_call_userid_query(mrl_stream_t*, void* out, void* ctx) {
  auto* q = static_cast<mrl_stream_userid_query_t*>(out);
  if (!q) return false;
  q->peer = query_userid(static_cast<mrl_conf_t*>(ctx), q->srcid);
  return q->peer != nullptr;
}

mrl_peer_id_t* on_trans_userid_query(void*, uint32_t srcid, void* ctx) {
  return query_userid(static_cast<mrl_conf_t*>(ctx), srcid);
}

bool on_call_srcid_query(mrl_stream_t*, void* out, void* ctx) {
  auto* q = static_cast<mrl_stream_srcid_query_t*>(out);
  if (!q || !q->userid) return false;
  q->srcid = _mrl_conf_search_member_srcid(static_cast<mrl_conf_t*>(ctx), osm_ostr_get_str(q->userid),
                                           text_of(q->svc_id), q->kind);
  return q->srcid != 0;
}

bool on_call_chan_name_query(mrl_stream_t*, void* out, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  auto* q = static_cast<mrl_stream_chan_name_query_t*>(out);
  if (!q) return false;
  osm::MutexLock g(*conf->chan_lock);
  mrl_conf_chan_info_t* chan = _mrl_conf_find_chan_by_id(conf, q->chan_id);
  q->name = chan ? osm_ostr_create_with_str(nullptr, mrl_conf_chan_info_get_name(chan)) : nullptr;
  return q->name != nullptr;
}

bool on_call_chan_id_query(mrl_stream_t*, const char* chan_name, uint32_t* chan_id, void* ctx) {
  auto* conf = static_cast<mrl_conf_t*>(ctx);
  if (!chan_name || !chan_id) return false;
  osm::MutexLock g(*conf->chan_lock);
  mrl_conf_chan_info_t* chan = _mrl_conf_find_chan(conf, chan_name);
  const int64_t id = mrl_conf_chan_info_get_chan_id(chan);
  if (!chan || id < 1) return false;
  *chan_id = static_cast<uint32_t>(id);
  return true;
}

void unregister_stream_queries(mrl_conf_t* conf, mrl_stream_t* s) {
  if (osm_array_find_obj(conf->userid_q_streams, s)) {
    mrl_stream_register_userid_query_cb(s, nullptr, nullptr);
    remove_from(conf->userid_q_streams, s);
  }
  if (osm_array_find_obj(conf->srcid_q_streams, s)) {
    mrl_stream_register_srcid_query_cb(s, nullptr, nullptr);
    remove_from(conf->srcid_q_streams, s);
  }
  if (osm_array_find_obj(conf->chan_name_q_streams, s)) {
    mrl_stream_register_chann_name_query_cb(s, nullptr, nullptr);
    remove_from(conf->chan_name_q_streams, s);
  }
  if (osm_array_find_obj(conf->chan_id_q_streams, s)) {
    mrl_stream_register_chan_id_query_cb(s, nullptr, nullptr);
    remove_from(conf->chan_id_q_streams, s);
  }
}

void register_chan_id_query(mrl_conf_t* conf, mrl_stream_t* s) {
  mrl_stream_register_chan_id_query_cb(s, on_call_chan_id_query, conf);
  osm_array_obj_add(conf->chan_id_q_streams, s);
}

// ---- events of the call -------------------------------------------------------------

void unsubscribe_events(mrl_conf_t* conf);

void task_on_call_released(void* arg) {
  auto* conf = static_cast<mrl_conf_t*>(arg);
  unsubscribe_events(conf);
  stop_query_timer(conf);
  _mrl_conf_release(conf, "conf-call-released");
}

void on_call_released(osm_evtq_event_t* event) {
  auto* conf = static_cast<mrl_conf_t*>(event->user_data);
  if (!_mrl_conf_retain(conf, "conf-call-released")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process call release, conf is already released");
    return;
  }
  osm_workqueue_async(_mrl_call_get_wq(conf->call), task_on_call_released, conf);
}

void on_sess_activated(osm_evtq_event_t* event) {
  _mrl_conf_on_sess_activated(static_cast<mrl_conf_t*>(event->user_data));
}

void unsubscribe_events(mrl_conf_t* conf) {
  if (!conf->evt_subscribed) return;
  conf->evt_subscribed = 0;
  osm_evtq_t* evtq = _mrl_call_get_evtq(conf->call);
  osm_evtq_unregist_int(evtq, conf, MRL_CONF_EVT_CALL_RELEASED, on_call_released);
  osm_evtq_unregist_int(evtq, conf, MRL_CONF_EVT_SESS_ACTIVATED, on_sess_activated);
}

// ---- participants update -------------------------------------------------------------

void release_participants_payload(void* data) {
  auto* p = static_cast<mrl_conf_participants_update_t*>(data);
  osm_array_release(p->connected);
  osm_array_release(p->disconnected);
}

mrl_call_conf_parti_info_t* make_parti_info(mrl_conf_t* conf, mrl_conf_member_t* m) {
  mrl_call_conf_parti_info_t* p = _mrl_call_conf_parti_info_create(nullptr, m->id->userid, m->id->svc_id);
  if (!p) return nullptr;
  for (uint32_t i = 0; i < m->media_cnt; ++i) {
    const char* name = text_of(m->media[i].name);
    const uint32_t bit = media_bit_of(name);
    if (bit) {
      p->avail_media |= bit;
    } else {
      p->unsupported_media = 1;
      OSM_LOG(OSM_LOG_INFO, kTag, "member[%s] has unsupported media (%s)", m->id->display, or_null(name));
    }
  }
  p->video = (p->avail_media & MRL_MEDIA_VIDEO) ? 5 : 0;
  for (uint32_t i = 0; i < m->fid_cnt && p->feat_cnt < MRL_CALL_CONF_PARTI_MAX_FEATS; ++i)
    p->feat_ids[p->feat_cnt++] = m->fids[i];
  p->reconnected = m->reconnected;
  mrl_conf_each_obj(m->chan_names, [&](void* o) {
    const char* chan = osm_ostr_get_str(static_cast<osm_ostr_t*>(o));
    if (p->chan_cnt >= MRL_CALL_CONF_PARTI_MAX_CHANS || strlen(chan) >= sizeof(p->chan_names[0])) return;
    snprintf(p->chan_names[p->chan_cnt++], sizeof(p->chan_names[0]), "%s", chan);
  });
  (void)conf;
  return p;
}

// Removes the receiving streams of media the member no longer offers.
void drop_unoffered_streams(mrl_conf_t* conf, mrl_conf_member_t* m, uint32_t avail) {
  osm_array_t* arr = _mrl_call_get_media_arr(conf->call);
  std::vector<uint32_t> srcids;
  mrl_conf_each_obj(arr, [&](void* o) {
    auto* media = static_cast<mrl_media_t*>(o);
    const uint32_t type = mrl_media_get_type(media);
    if (type & avail) return;
    mrl_stream_t* s =
        mrl_media_find_stream(media, osm_ostr_get_str(m->id->userid), text_of(m->id->svc_id),
                              _mrl_call_get_my_userid(conf->call), _mrl_call_get_my_svc_id(conf->call), 0);
    if (!s || mrl_stream_get_dir(s) != 2) return;
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] member[%s] is not streaming media[%s,%u]", conf->label, m->id->display,
            mrl_media_type_str(type), mrl_stream_get_srcid(s));
    srcids.push_back(mrl_stream_get_srcid(s));
  });
  for (uint32_t id : srcids) _mrl_conf_remove_stream(conf, id, 0);
}

}  // namespace

// ---- shared internals -------------------------------------------------------------

const char* _mrl_conf_media_name(uint32_t kind) {
  switch (kind) {
    case MRL_MEDIA_AUDIO:
      return "A";
    case MRL_MEDIA_VIDEO:
      return "V";
    case MRL_MEDIA_DATA:
      return "D";
    default:
      return nullptr;
  }
}

void _mrl_conf_fire_participants_update(mrl_conf_t* conf) {
  osm_array_clear(conf->participants);
  osm_array_t* connected = osm_array_create(nullptr);
  osm_array_t* disconnected = osm_array_create(nullptr);
  if (!connected || !disconnected) {
    osm_array_release(connected);
    osm_array_release(disconnected);
    return;
  }
  std::vector<std::pair<mrl_conf_member_t*, uint32_t>> streaming;
  mrl_conf_each_obj(mrl_conf_room_info_get_members(conf->room), [&](void* o) {
    auto* m = static_cast<mrl_conf_member_t*>(o);
    if (m->connected) {
      if (mrl_call_conf_parti_info_t* p = make_parti_info(conf, m)) {
        osm_array_obj_add(conf->participants, p);
        streaming.emplace_back(m, p->avail_media);
        _mrl_call_conf_parti_info_release(p);
      }
    } else if (mrl_call_conf_parti_disconn_param_t* d =
                   _mrl_call_conf_parti_disconn_param_create(nullptr, m->id->userid, m->id->svc_id, m->dis_phrase)) {
      osm_array_obj_add(disconnected, d);
      _mrl_call_conf_parti_disconn_param_release(d);
    }
    m->reconnected = 0;
  });
  // Stream removal may reach the room; done after the walk, with each
  // member held.
  for (auto& [m, avail] : streaming) {
    OSM_OBJ_HOLD(hold, m, kOwner);
    drop_unoffered_streams(conf, m, avail);
  }
  mrl_conf_each_obj(conf->participants, [&](void* o) { osm_array_obj_add(connected, o); });
  _mrl_call_notify_participants_update(conf->call, disconnected);
  const mrl_conf_participants_update_t payload{connected, disconnected, mrl_conf_room_info_get_total(conf->room)};
  _mrl_call_event_release_event(conf->call, MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE, &payload, sizeof(payload),
                                release_participants_payload, __LINE__);
  mrl_conf_room_info_remove_disconnected(conf->room);
  osm_array_t* chans = _mrl_conf_copy_chans(conf);
  mrl_conf_each_obj(chans, [&](void* o) {
    mrl_conf_chan_info_notify_room_member_update(static_cast<mrl_conf_chan_info_t*>(o));
  });
  osm_array_release(chans);
}

uint32_t _mrl_conf_search_member_srcid(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t kind) {
  const char* name = _mrl_conf_media_name(kind);
  if (!name) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find srcid for user(%s). unsupported kind(%d)", conf->label,
            or_null(userid), static_cast<int32_t>(kind));
    return 0;
  }
  bool found = false;
  const uint32_t srcid = mrl_conf_room_info_get_member_srcid(conf->room, userid, svc_id, name, &found);
  if (found) {
    if (!srcid)
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find srcid for user(%s@%s) kind(%s)", conf->label, or_null(userid),
              or_null(svc_id), mrl_media_type_str(kind));
    return srcid;
  }
  // The room's own identity sends the mixed stream.
  if (userid && strcmp(userid, osm_ostr_get_str(conf->room_userid)) == 0 && same_svc(svc_id, text_of(conf->room_svc_id)))
    return _mrl_call_get_negoed_rx_srcid(conf->call, static_cast<int32_t>(kind));
  OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot search member with user(%s@%s)", conf->label, or_null(userid),
          or_null(svc_id));
  return 0;
}

void _mrl_conf_register_stream_queries(mrl_conf_t* conf, mrl_stream_t* s) {
  mrl_stream_register_userid_query_cb(s, on_call_userid_query, conf);
  osm_array_obj_add(conf->userid_q_streams, s);
  mrl_stream_register_srcid_query_cb(s, on_call_srcid_query, conf);
  osm_array_obj_add(conf->srcid_q_streams, s);
  mrl_stream_register_chann_name_query_cb(s, on_call_chan_name_query, conf);
  osm_array_obj_add(conf->chan_name_q_streams, s);
  register_chan_id_query(conf, s);
}

void _mrl_conf_remove_stream(mrl_conf_t* conf, uint32_t srcid, uint32_t chan_id) {
  osm_array_t* arr = _mrl_call_get_media_arr(conf->call);
  mrl_stream_t* s = mrl_media_arr_find_stream_by_chan(arr, srcid, chan_id);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find stream for srcid(%u)", conf->label, srcid);
    return;
  }
  unregister_stream_queries(conf, s);
  mrl_media_t* media = mrl_media_arr_find(arr, mrl_stream_get_kind(s), mrl_stream_get_data_svc_type(s));
  if (media) {
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] removing stream (%s)", conf->label, mrl_stream_get_label(s));
    mrl_media_remove_stream(media, s);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot remvoe stream from media(%s) media not found", conf->label,
            mrl_media_type_str(mrl_stream_get_kind(s)));
  }
  mrl_stream_release(s);
}

mrl_conf_chan_info_t* _mrl_conf_find_chan(mrl_conf_t* conf, const char* name) {
  void* chan = nullptr;
  if (!name || !osm_hashmap_get_objpt(conf->channels, name, strlen(name), &chan)) return nullptr;
  return static_cast<mrl_conf_chan_info_t*>(chan);
}

mrl_conf_chan_info_t* _mrl_conf_find_chan_by_id(mrl_conf_t* conf, int64_t chan_id) {
  struct Find {
    int64_t id;
    mrl_conf_chan_info_t* found;
  } f{chan_id, nullptr};
  osm_hashmap_foreach_obj(
      conf->channels,
      [](void* ctx, const void*, size_t, void* obj) {
        auto* f = static_cast<Find*>(ctx);
        auto* chan = static_cast<mrl_conf_chan_info_t*>(obj);
        if (!f->found && mrl_conf_chan_info_get_chan_id(chan) == f->id) f->found = chan;
      },
      &f);
  return f.found;
}

osm_array_t* _mrl_conf_copy_chans(mrl_conf_t* conf) {
  osm_array_t* a = osm_array_create(nullptr);
  if (!a) return nullptr;
  osm_hashmap_foreach_obj(
      conf->channels, [](void* ctx, const void*, size_t, void* obj) { osm_array_obj_add(static_cast<osm_array_t*>(ctx), obj); },
      a);
  return a;
}

void _mrl_conf_put_chan(mrl_conf_t* conf, mrl_conf_chan_info_t* chan) {
  const char* name = mrl_conf_chan_info_get_name(chan);
  osm::MutexLock g(*conf->chan_lock);
  osm_hashmap_set_objpt(conf->channels, name, strlen(name), chan);
}

void _mrl_conf_remove_chan(mrl_conf_t* conf, mrl_conf_chan_info_t* chan) {
  const char* name = mrl_conf_chan_info_get_name(chan);
  OSM_OBJ_HOLD(hold, chan, kOwner);
  osm::MutexLock g(*conf->chan_lock);
  void* cur = nullptr;
  if (osm_hashmap_get_objpt(conf->channels, name, strlen(name), &cur) && cur == chan)
    osm_hashmap_remove(conf->channels, name, strlen(name));
}

// ---- destroy and public operations ---------------------------------------------------

namespace {

void unregister_all(mrl_conf_t* conf) {
  mrl_conf_each_obj(conf->userid_q_streams,
                    [](void* s) { mrl_stream_register_userid_query_cb(static_cast<mrl_stream_t*>(s), nullptr, nullptr); });
  mrl_conf_each_obj(conf->srcid_q_streams,
                    [](void* s) { mrl_stream_register_srcid_query_cb(static_cast<mrl_stream_t*>(s), nullptr, nullptr); });
  mrl_conf_each_obj(conf->chan_name_q_streams, [](void* s) {
    mrl_stream_register_chann_name_query_cb(static_cast<mrl_stream_t*>(s), nullptr, nullptr);
  });
  mrl_conf_each_obj(conf->chan_id_q_streams,
                    [](void* s) { mrl_stream_register_chan_id_query_cb(static_cast<mrl_stream_t*>(s), nullptr, nullptr); });
  mrl_conf_each_obj(conf->transports, [](void* t) {
    mrl_mxtp_trans_register_userid_query_cb(static_cast<mrl_mxtp_trans_t*>(t), nullptr, nullptr);
  });
}

void conf_destroy(void* p) {
  auto* conf = static_cast<mrl_conf_t*>(p);
  unregister_all(conf);
  osm_array_release(conf->userid_q_streams);
  osm_array_release(conf->chan_id_q_streams);
  osm_array_release(conf->srcid_q_streams);
  osm_array_release(conf->chan_name_q_streams);
  osm_array_release(conf->transports);
  if (conf->strm_req_map) _mrl_conf_fail_open_strm_reqs(conf);
  osm_hashmap_release(conf->strm_req_map);
  // Channel notices of the room may still wait on the work queue.
  mrl_conf_room_info_clear_callbacks(conf->room);
  mrl_conf_room_info_release(conf->room);
  osm_obj_release(conf->call, kOwner, __FILE__, __LINE__);
  // The record's destructor releases the plain data, the channels (which
  // hold the call too) among it.
  osm::Mutex* chan_lock = conf->chan_lock;
  std::destroy_at(conf);
  delete chan_lock;
  osm_mem_release(conf);
}

// A stream of the call from `src` to `dst` on the set of `kind`, with one
// reference for the caller, or none.
mrl_stream_t* add_default_stream(mrl_conf_t* conf, uint32_t kind, uint32_t data_svc, const char* src_uid,
                                 const char* src_svc, const char* dst_uid, const char* dst_svc) {
  return _mrl_call_add_stream(conf->call, kind, data_svc, src_uid, src_svc, dst_uid, dst_svc, nullptr, 0, 0, 0, false);
}

}  // namespace

void mrl_conf_add_data_svc(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t data_svc) {
  if (!conf || data_svc >= MRL_CONF_DATA_SVC_COUNT) return;
  mrl_conf_member_t* m = mrl_conf_room_info_find_member(conf->room, userid, svc_id);
  if (!m || m->data_svc[data_svc]) return;
  m->data_svc[data_svc] = 1;
  OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] user(%s) start %s (added data svc stream)", conf->label, m->id->display,
          mrl_data_svc_type_str(data_svc));
}

mrl_conf_t* mrl_conf_create(osm_zone_t* zone, mrl_call_t* call, const char* room_userid, const char* room_svc_id) {
  if (!call || !room_userid || !osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG_ASSERT("call is null");
    return nullptr;
  }
  void* block = osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_t));
  // Built in place: the reference holders are members with a destructor.
  auto* conf = block ? new (block) mrl_conf_t() : nullptr;
  if (!conf) {
    OSM_LOG_ASSERT("alloc failed");
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  osm_obj_init(conf, "mrl-conf", conf_destroy, conf);
  conf->call = call;
  snprintf(conf->label, sizeof(conf->label), "conf[%s]%p", room_userid, static_cast<void*>(conf));
  conf->room_userid.adopt(osm_ostr_create_with_str(nullptr, room_userid));
  if (room_svc_id && room_svc_id[0]) conf->room_svc_id.adopt(osm_ostr_create_with_str(nullptr, room_svc_id));
  conf->chan_lock = new (std::nothrow) osm::Mutex;
  conf->room = mrl_conf_room_info_create(zone, room_userid, _mrl_call_get_wq(call), on_strm_deleted,
                                         on_data_svc_deleted, _mrl_conf_on_channel_update, conf);
  conf->strm_req_map = osm_hashmap_create("strm-req-map", kMapExp);
  conf->pull_req_map.adopt(osm_hashmap_create("pull-req-map", kMapExp));
  conf->channels.adopt(osm_hashmap_create("channels-by-name", kMapExp));
  conf->participants.adopt(osm_array_create(nullptr));
  conf->srcid_queries.adopt(osm_array_create(nullptr));
  conf->userid_q_streams = osm_array_create(nullptr);
  conf->chan_id_q_streams = osm_array_create(nullptr);
  conf->srcid_q_streams = osm_array_create(nullptr);
  conf->chan_name_q_streams = osm_array_create(nullptr);
  conf->transports = osm_array_create(nullptr);
  if (!conf->room_userid || !conf->chan_lock || !conf->room || !conf->strm_req_map || !conf->pull_req_map ||
      !conf->channels || !conf->participants || !conf->srcid_queries || !conf->userid_q_streams ||
      !conf->chan_id_q_streams || !conf->srcid_q_streams || !conf->chan_name_q_streams || !conf->transports ||
      (room_svc_id && room_svc_id[0] && !conf->room_svc_id)) {
    OSM_LOG_ASSERT("alloc failed");
    mrl_conf_release(conf);
    return nullptr;
  }
  conf->subscribe = _mrl_conf_subscribe_chann;
  conf->unsubscribe = _mrl_conf_unsubscribe_chann;
  osm_evtq_t* evtq = _mrl_call_get_evtq(call);
  osm_workqueue_t* wq = _mrl_call_get_wq(call);
  osm_evtq_regist_int(evtq, conf, MRL_CONF_EVT_CALL_RELEASED, on_call_released, conf, wq);
  osm_evtq_regist_int(evtq, conf, MRL_CONF_EVT_SESS_ACTIVATED, on_sess_activated, conf, wq);
  conf->evt_subscribed = 1;
  return conf;
}

void mrl_conf_enable_vsd(mrl_conf_t* conf) {
  if (!conf) return;
  mrl_media_t* media = mrl_media_arr_find(_mrl_call_get_media_arr(conf->call), MRL_MEDIA_KIND_AUDIO, 0);
  mrl_conf_each_obj(mrl_media_get_streams(media), [](void* o) {
    auto* s = static_cast<mrl_stream_t*>(o);
    if (mrl_stream_get_dir(s) == 1) mrl_stream_audio_enable_vsd(s, true);
  });
}

uint32_t mrl_conf_get_media_srcid(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t kind) {
  if (!conf) return 0;
  const char* name = _mrl_conf_media_name(kind);
  if (!name) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find srcid for user(%s). unsupported kind(%d)", conf->label,
            or_null(userid), static_cast<int32_t>(kind));
    return 0;
  }
  mrl_conf_member_t* m = mrl_conf_room_info_find_member(conf->room, userid, svc_id);
  if (!m) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find member for user(%s@%s) kind(%s)", conf->label, or_null(userid),
            or_null(svc_id), mrl_media_type_str(kind));
    return 0;
  }
  const uint32_t srcid = mrl_conf_member_get_srcid(m, name);
  if (!srcid)
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot find srcid for user(%s@%s) kind(%s)", conf->label, or_null(userid),
            or_null(svc_id), mrl_media_type_str(kind));
  return srcid;
}

void mrl_conf_prepare_mxtp_trans(mrl_conf_t* conf) {
  if (!conf || !conf->call->mxtp_trans) return;
  mrl_mxtp_trans_register_userid_query_cb(conf->call->mxtp_trans, on_trans_userid_query, conf);
  osm_array_obj_add(conf->transports, conf->call->mxtp_trans);
}

void mrl_conf_prepare_streams(mrl_conf_t* conf) {
  if (!conf) return;
  mrl_call_param_t* param = _mrl_call_get_call_param(conf->call);
  const char* me = _mrl_call_get_my_userid(conf->call);
  const char* my_svc = _mrl_call_get_my_svc_id(conf->call);
  const char* room = osm_ostr_get_str(conf->room_userid);
  const char* room_svc = text_of(conf->room_svc_id);
  auto dir_of = [&](uint32_t bit) {
    return ((param->media_capa_tx & bit) ? 1u : 0u) | ((param->media_capa_rx & bit) ? 2u : 0u);
  };
  const uint32_t audio = dir_of(MRL_MEDIA_AUDIO), video = dir_of(MRL_MEDIA_VIDEO);
  if (audio & 1) {
    if (mrl_stream_t* s = add_default_stream(conf, MRL_MEDIA_AUDIO, 0, me, my_svc, room, room_svc)) {
      register_chan_id_query(conf, s);
      mrl_stream_release(s);
    }
  }
  if (audio & 2) {
    if (mrl_stream_t* s = add_default_stream(conf, MRL_MEDIA_AUDIO, 0, room, room_svc, me, my_svc)) {
      _mrl_conf_register_stream_queries(conf, s);
      mrl_stream_release(s);
    }
  }
  if (video & 1) {
    if (mrl_stream_t* s = add_default_stream(conf, MRL_MEDIA_VIDEO, 0, me, my_svc, room, room_svc)) {
      register_chan_id_query(conf, s);
      mrl_stream_release(s);
    }
    mrl_config_t* config = mrl_call_get_config(conf->call);
    int64_t max_ms = 0, min_ms = 0;
    if (!mrl_config_get_net_int_config(config, MRL_NCFG_VID_CNF_MAX_KFRAME_INTV_MS, &max_ms)) max_ms = 0;
    if (!mrl_config_get_net_int_config(config, MRL_NCFG_VID_CNF_MIN_KFRAME_INTV_MS, &min_ms)) min_ms = 0;
    mrl_media_video_set_encoding_option(mrl_media_arr_find(_mrl_call_get_media_arr(conf->call), MRL_MEDIA_KIND_VIDEO, 0),
                                        static_cast<uint32_t>(max_ms), static_cast<uint32_t>(min_ms));
  }
  if (param->data.data_svc & MRL_DATA_SVC_PRESENTATION_BIT) {
    if (mrl_stream_t* s =
            add_default_stream(conf, MRL_MEDIA_DATA, MRL_MEDIA_DATA_SVC_PRESENTATION, me, my_svc, room, room_svc))
      mrl_stream_release(s);
  }
}

bool mrl_conf_set_conf_info(mrl_conf_t* conf, uint32_t content_type, const uint8_t* contents, size_t len,
                            uint32_t comp_type) {
  if (!conf) return false;
  uint8_t* plain = nullptr;
  if (comp_type == QRN_COMP_TYPE_ZLIB && contents) {
    plain = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, MRL_CONF_INFO_MAX_DECOMPRESSED));
    const int n = plain ? osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, contents, len, plain,
                                                  MRL_CONF_INFO_MAX_DECOMPRESSED)
                        : -1;
    if (n < 1) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "conf[%s] cannot decompress conf_info contents (%zd)", conf->label,
              static_cast<ssize_t>(n));
      osm_mem_release(plain);
      return false;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] decompressed conf_info contents (%zu -> %zu)", conf->label, len,
            static_cast<size_t>(n));
    contents = plain;
    len = static_cast<size_t>(n);
  }
  if (mrl_conf_room_info_update(conf->room, content_type, contents, len)) _mrl_conf_fire_participants_update(conf);
  osm_mem_release(plain);
  return true;
}

void mrl_conf_set_pull_rsp(mrl_conf_t* conf, int32_t req_id, uint32_t content_type, const uint8_t* contents,
                           size_t len) {
  if (!conf) return;
  if (content_type == QRN_CONTENT_TYPE_MEMBER_INFO) {
    if (mrl_conf_room_info_update(conf->room, content_type, contents, len)) _mrl_conf_fire_participants_update(conf);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] received unknown PULL_RSP content type(%s/%d) size=%zu", conf->label,
            qrn_content_type_get_name(content_type), static_cast<int32_t>(content_type), len);
  }
  osm_hashmap_remove(conf->pull_req_map, &req_id, sizeof(req_id));
}

void mrl_conf_set_subpush_msg(mrl_conf_t* conf, qrn_umbel_subpush_req_t* req) {
  if (!conf) return;
  uint32_t chan_id = 0;
  if (!req || !qrn_umbel_subpush_req_get_chan_id(req, &chan_id)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot process subpush, chan-id get failed", conf->label);
    return;
  }
  mrl_conf_chan_info_t* chan = _mrl_conf_find_chan_by_id(conf, chan_id);
  if (!chan) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot process subpush. channel not found for id(%u)", conf->label, chan_id);
    return;
  }
  uint32_t ctype = 0, comp = 0;
  if (!qrn_umbel_subpush_req_get_contents_type(req, &ctype)) ctype = 0;
  if (!qrn_umbel_subpush_req_get_comp_contents_type(req, &comp)) comp = 0;
  const qrn_bytes_view_t body = qrn_umbel_subpush_req_get_contents(req);
  mrl_conf_chan_info_set_contents(chan, ctype, comp, body.data, body.length);
}
