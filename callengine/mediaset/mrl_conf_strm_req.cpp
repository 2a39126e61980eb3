// The conference's stream requests to the media relay: START and STOP
// entries built from the caller's items, the receiving streams they create
// and remove, their completion with the retries of timed-out STOP entries,
// and the relay's per-stream state notices. Runs on the call's work queue;
// the notices arrive from the media channel and are posted there.
#include <cstdio>
#include <cstring>
#include <vector>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_mchan.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_conf_int.h"
#include "callengine/mediaset/mrl_conf_util.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_video.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"

namespace {

const char* const kTag = kMrlConfTag;
const char kOwner[] = "mrl-conf-strm";

enum : uint32_t {
  kStrmReqStart = 0,
  kStrmReqStop = 1,
  kStartUpdateResolution = 0,
  kStartNewStrm = 1,
  kCodecVp8 = 0,
  kCodecAvc = 2,
  kStrmStop = 0,
  kStrmPause = 1,
  kStrmResume = 2,
};

const char* text_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }
const char* or_null(const char* s) { return s ? s : "(null)"; }
const char* req_type_name(uint32_t t) { return t == kStrmReqStart ? "REQ_START" : "REQ_STOP"; }

// ---- contexts ----------------------------------------------------------------

void req_ctx_destroy(void* p) {
  auto* ctx = static_cast<mrl_conf_strm_req_ctx_t*>(p);
  osm_array_release(ctx->sent);
  osm_array_release(ctx->failed);
  osm_mem_release(ctx);
}

mrl_conf_strm_req_ctx_t* req_ctx_create(mrl_conf_strm_req_fn cb, void* user_data) {
  auto* ctx = static_cast<mrl_conf_strm_req_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_strm_req_ctx_t)));
  if (!ctx) return nullptr;
  osm_obj_init(ctx, "strm-req-ctx", req_ctx_destroy, ctx);
  ctx->req_id = -1;
  ctx->sent = osm_array_create(nullptr);
  ctx->failed = osm_array_create(nullptr);
  ctx->cb = cb;
  ctx->user_data = user_data;
  if (!ctx->sent || !ctx->failed) {
    osm_obj_release(ctx, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  return ctx;
}

void add_ctx_destroy(void* p) {
  auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(p);
  osm_ostr_release(a->userid);
  osm_ostr_release(a->svc_id);
  osm_mem_release(a);
}

bool add_record(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx, mrl_call_vid_strm_req_t* item, uint32_t srcid,
                uint32_t chan_id, uint32_t media, uint32_t type) {
  auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_conf_strm_add_ctx_t)));
  if (!a) return false;
  osm_obj_init(a, "strm-add-ctx", add_ctx_destroy, a);
  if (!osm_ostr_retain(item->userid) || (item->svc_id && !osm_ostr_retain(item->svc_id))) {
    OSM_LOG_ASSERT("cannot retain userid for strm add ctx");
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] failed to add strm-req (%s@%s %u,ch=%u, kind=%s, type=%s)", conf->label,
            or_null(text_of(item->userid)), or_null(text_of(item->svc_id)), srcid, chan_id,
            mrl_media_type_str(static_cast<int32_t>(media)), req_type_name(type));
    osm_mem_release(a);
    return false;
  }
  a->userid = item->userid;
  a->svc_id = item->svc_id;
  a->srcid = srcid;
  a->chan_id = chan_id;
  a->media_type = media;
  a->req_type = type;
  osm_array_obj_add(ctx->sent, a);
  osm_obj_release(a, kOwner, __FILE__, __LINE__);
  return true;
}

// ---- entries --------------------------------------------------------------------

// The source id and channel of (item, medium), room level or in the item's
// channel; false when there is none.
bool resolve_source(mrl_conf_t* conf, mrl_call_vid_strm_req_t* item, uint32_t media, uint32_t* srcid,
                    uint32_t* chan_id, const char* fail_text) {
  const char* uid = text_of(item->userid);
  const char* svc = text_of(item->svc_id);
  *srcid = 0;
  *chan_id = 0;
  if (const char* chan_name = text_of(item->sub_grp)) {
    mrl_conf_chan_info_t* chan = _mrl_conf_find_chan(conf, chan_name);
    const int64_t id = mrl_conf_chan_info_get_chan_id(chan);
    if (!chan || id < 1) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] channel(%s) is not subscribed yet for %s/%s", conf->label, chan_name,
              or_null(uid), or_null(svc));
      return false;
    }
    mrl_conf_chan_member_t* m = mrl_conf_chan_info_find_member(chan, uid, svc);
    if (!m) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] member(%s) is not subscribed in channel(%s/%u)", conf->label, or_null(uid),
              chan_name, static_cast<uint32_t>(id));
      return false;
    }
    *srcid = mrl_conf_chan_member_get_srcid(m, media);
    if (!*srcid) {
      OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] member(%s) in chan(%s) does not have srcid for media(%s). using global srcid",
              conf->label, or_null(uid), chan_name, mrl_media_type_str(static_cast<int32_t>(media)));
      *srcid = _mrl_conf_search_member_srcid(conf, uid, svc, media);
    }
    *chan_id = static_cast<uint32_t>(id);
  } else {
    *srcid = _mrl_conf_search_member_srcid(conf, uid, svc, media);
  }
  if (*srcid == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, fail_text, conf->label, or_null(uid), or_null(svc));
    return false;
  }
  return true;
}

uint32_t wire_resolution(uint32_t res) { return res >= 1 && res <= 5 ? res : 0; }

bool add_strm_start_req(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx, mrl_call_vid_strm_req_t* item,
                        uint32_t media, qrn_lumo_strm_req_t* e) {
  uint32_t srcid = 0, chan_id = 0;
  if (!resolve_source(conf, item, media, &srcid, &chan_id, "conf[%s] cannot find srcid for %s/%s")) return false;
  *e = {};
  e->type = kStrmReqStart;
  e->srcid = srcid;
  e->chan_id = chan_id;
  e->video_encode = 0;
  osm_array_t* arr = _mrl_call_get_media_arr(conf->call);
  const char* uid = text_of(item->userid);
  const char* svc = text_of(item->svc_id);
  if (media == MRL_MEDIA_VIDEO) {
    const uint32_t res = wire_resolution(item->res);
    uint32_t codec = mrl_media_video_get_prefer_codec(mrl_media_arr_find(arr, MRL_MEDIA_KIND_VIDEO, 0),
                                                      static_cast<int32_t>(res));
    if (codec == 1) {
      codec = kCodecVp8;
    } else if (codec == 2) {
      codec = kCodecAvc;
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Invalid video codec type: %d", static_cast<int32_t>(codec));
      codec = kCodecVp8;
    }
    e->layers[0] = {res, codec};
    e->layer_count = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] adding stream req %s %s (%s ch=%s srcid=%u) layerid=%u", conf->label,
            req_type_name(kStrmReqStart), mrl_media_type_str(static_cast<int32_t>(media)), or_null(uid),
            or_null(text_of(item->sub_grp)), srcid, res);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] adding stream req %s %s (%s ch=%s srcid=%u)", conf->label,
            req_type_name(kStrmReqStart), mrl_media_type_str(static_cast<int32_t>(media)), or_null(uid),
            or_null(text_of(item->sub_grp)), srcid);
  }
  if (mrl_stream_t* s = mrl_media_arr_find_stream_by_chan(arr, srcid, chan_id)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] already has stream[%s/%u]. request layerid change (%u)", conf->label,
            mrl_stream_get_label(s), srcid, wire_resolution(item->res));
    if (media == MRL_MEDIA_VIDEO) mrl_stream_video_update_capa_res(s, static_cast<int32_t>(wire_resolution(item->res)));
    mrl_stream_release(s);
    e->start_type = kStartUpdateResolution;
    return true;  // an existing stream has no record: a failure leaves it in place
  }
  mrl_stream_t* s = _mrl_call_add_stream(conf->call, media, 0, uid, svc, _mrl_call_get_my_userid(conf->call),
                                         _mrl_call_get_my_svc_id(conf->call), item->sub_grp, chan_id, srcid, 0, true);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "[%s] failed to add stream for strm-req[%s srcid=%u kind=%s]", conf->label, or_null(uid),
            srcid, mrl_media_type_str(static_cast<int32_t>(media)));
    return false;
  }
  if (media == MRL_MEDIA_VIDEO) mrl_stream_video_update_capa_res(s, static_cast<int32_t>(wire_resolution(item->res)));
  if (media == MRL_MEDIA_AUDIO) _mrl_conf_register_stream_queries(conf, s);
  mrl_stream_release(s);
  e->start_type = kStartNewStrm;
  if (!add_record(conf, ctx, item, srcid, chan_id, media, kStrmReqStart)) {
    _mrl_conf_remove_stream(conf, srcid, chan_id);
    return false;
  }
  return true;
}

bool add_strm_stop_req(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx, mrl_call_vid_strm_req_t* item, uint32_t media,
                       qrn_lumo_strm_req_t* e) {
  uint32_t srcid = 0, chan_id = 0;
  if (!resolve_source(conf, item, media, &srcid, &chan_id, "conf[%s] cannot find stream for %s/%s, remove failed"))
    return false;
  *e = {};
  e->type = kStrmReqStop;
  e->srcid = srcid;
  e->chan_id = chan_id;
  OSM_LOG(OSM_LOG_INFO, kTag, "[%s] removing %s stream (%s srcid=%u ch=%s/%u)", conf->label,
          mrl_media_type_str(static_cast<int32_t>(media)), or_null(text_of(item->userid)), srcid,
          or_null(text_of(item->sub_grp)), chan_id);
  _mrl_conf_remove_stream(conf, srcid, chan_id);
  return add_record(conf, ctx, item, srcid, chan_id, media, kStrmReqStop);
}

// The receiving streams that a failed request had started.
void remove_streams_in_failed_req(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx) {
  mrl_conf_each_obj(ctx->sent, [&](void* o) {
    auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(o);
    if (a->req_type != kStrmReqStart) return;
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] removing stream for req-fail %s(%s srcid=%u chid=%u)", conf->label,
            mrl_media_type_str(static_cast<int32_t>(a->media_type)), or_null(text_of(a->userid)), a->srcid,
            a->chan_id);
    _mrl_conf_remove_stream(conf, a->srcid, a->chan_id);
  });
}

int32_t send_req(mrl_conf_t* conf, std::vector<qrn_lumo_strm_req_t>& entries) {
  qrn_lumo_strm_req_list_t list{entries.data(), static_cast<uint32_t>(entries.size()), 0};
  return mrl_call_mchan_send_stream_req(_mrl_call_get_mchan(conf->call), &list);
}

// Drops, in every open request, the pending STOP records of source ids that
// `ctx` STARTs, so that a late failure of an older stop leaves the new
// stream alone.
void drop_stale_stops(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx) {
  std::vector<uint32_t> started;
  mrl_conf_each_obj(ctx->sent, [&](void* o) {
    auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(o);
    if (a->req_type == kStrmReqStart) started.push_back(a->srcid);
  });
  if (started.empty()) return;
  struct Walk {
    mrl_conf_t* conf;
    std::vector<uint32_t>* started;
  } w{conf, &started};
  osm_hashmap_foreach_obj(
      conf->strm_req_map,
      [](void* arg, const void*, size_t, void* obj) {
        auto* w = static_cast<Walk*>(arg);
        auto* other = static_cast<mrl_conf_strm_req_ctx_t*>(obj);
        for (int32_t i = static_cast<int32_t>(osm_array_get_count(other->sent)) - 1; i >= 0; --i) {
          auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(osm_array_obj_get(other->sent, i));
          if (!a || a->req_type != kStrmReqStop) continue;
          bool hit = false;
          for (uint32_t id : *w->started) hit = hit || id == a->srcid;
          if (!hit) continue;
          OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] remove old req since new req is made (%s srcid=%u %s)", w->conf->label,
                  or_null(text_of(a->userid)), a->srcid, mrl_media_type_str(static_cast<int32_t>(a->media_type)));
          osm_array_obj_del(other->sent, i);
        }
      },
      &w);
}

void retry_strm_stop_req(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* old) {
  mrl_conf_strm_req_ctx_t* ctx = req_ctx_create(nullptr, nullptr);
  if (!ctx) return;
  std::vector<qrn_lumo_strm_req_t> entries;
  mrl_conf_each_obj(old->sent, [&](void* o) {
    auto* a = static_cast<mrl_conf_strm_add_ctx_t*>(o);
    if (a->req_type != kStrmReqStop || a->srcid == 0) return;
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] re-building request stop for (%s/%u)", conf->label,
            or_null(text_of(a->userid)), a->srcid);
    qrn_lumo_strm_req_t e{};
    e.type = kStrmReqStop;
    e.srcid = a->srcid;
    e.chan_id = a->chan_id;
    entries.push_back(e);
    osm_array_obj_add(ctx->sent, a);
  });
  if (entries.empty()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] has no stream to retry stop", conf->label);
  } else {
    const int32_t req_id = send_req(conf, entries);
    if (req_id > 0) {
      ctx->req_id = req_id;
      osm_hashmap_set_objpt(conf->strm_req_map, &req_id, sizeof(req_id), ctx);
      OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] stream stop request retried", conf->label);
    }
  }
  osm_obj_release(ctx, kOwner, __FILE__, __LINE__);
}

void report(mrl_conf_t* conf, mrl_conf_strm_req_ctx_t* ctx, int32_t result, const char* desc) {
  _mrl_call_release_request_participants_streams_result(conf->call, result, desc, ctx->failed, ctx->cb,
                                                        ctx->user_data);
}

// ---- stream-state notices ---------------------------------------------------------

struct strm_info {
  osm_obj_t obj;  // label "strm-info"
  qrn_lumo_strm_info_t info;
};

void strm_info_destroy(void* p) { osm_mem_release(p); }

void fire_mevt(mrl_conf_t* conf, mrl_stream_t* s, uint32_t kind, uint32_t reason) {
  if (!_mrl_call_get_call_param(conf->call)->cb.mevt) return;
  mrl_call_mevt_data_t* mevt = mrl_call_mevt_data_create(conf->call, mrl_stream_get_kind(s), kind);
  if (!mevt) return;
  mrl_call_mevt_data_set_stream(mevt, s);
  mrl_call_mevt_data_set_stream_state(mevt, mrl_stream_get_state(s));
  mrl_call_mevt_data_set_pause_resume_reason(mevt, reason);
  _mrl_call_event_release_mevent(conf->call, mevt, __LINE__);
  mrl_call_mevt_data_release(mevt);
}

// True when a room-level stream stopped (a participants update follows).
bool process_strm_state_info(mrl_conf_t* conf, const qrn_lumo_strm_info_t* in) {
  osm_array_t* arr = _mrl_call_get_media_arr(conf->call);
  mrl_stream_t* s = mrl_media_arr_find_stream_by_chan(arr, in->srcid, in->chan_id);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "conf[%s] cannot process strm state info[srcid=%u]. strm[%s/%p] src_userid[strm:%s,info:%s]/dst_userid[strm:%s,info:%s] mismatch",
            conf->label, in->srcid, "(null)", static_cast<void*>(nullptr), "(null)", "(null)", "(null)", "(null)");
    return false;
  }
  bool room_stop = false;
  switch (in->state) {
    case kStrmStop:
      if (in->chan_id) {
        if (mrl_conf_chan_info_t* chan = _mrl_conf_find_chan_by_id(conf, in->chan_id)) {
          OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] removing channel stream(%u in %s)", conf->label, in->srcid,
                  mrl_conf_chan_info_get_name(chan));
          mrl_conf_chan_info_remove_stream(chan, in->srcid);
          _mrl_conf_remove_stream(conf, in->srcid, in->chan_id);
        } else {
          OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] does not have channel with id(%u) cannot process stream stop with srcid(%u)",
                  conf->label, in->chan_id, in->srcid);
        }
      } else {
        mrl_conf_member_t* m = mrl_conf_room_info_find_member_by_srcid(conf->room, in->srcid);
        OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] member[%s] srcid[%u] stream[%s] stopped by remote. reason[%u]", conf->label,
                m ? m->id->display : "(null)", in->srcid, mrl_stream_get_label(s), in->reason);
        mrl_conf_room_info_remove_srcid(conf->room, in->srcid);
        mrl_stream_stop(s, in->reason, false);
        _mrl_conf_remove_stream(conf, in->srcid, 0);
        room_stop = true;
      }
      break;
    case kStrmPause:
      if (!mrl_stream_get_paused(s)) {
        mrl_stream_pause(s, in->reason, false);
        OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] [%s] pause by remote. reason[%u]", conf->label, mrl_stream_get_label(s),
                in->reason);
        fire_mevt(conf, s, MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, in->reason);
      }
      break;
    case kStrmResume:
      if (mrl_stream_get_paused(s)) {
        mrl_stream_resume(s, in->reason);
        OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] [%s] resume by remote. reason[%u]", conf->label, mrl_stream_get_label(s),
                in->reason);
        fire_mevt(conf, s, MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE, in->reason);
      }
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot process unsupported info state[%d]", conf->label,
              static_cast<int32_t>(in->state));
      break;
  }
  mrl_stream_release(s);
  return room_stop;
}

void task_process_strm_info(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<mrl_conf_t*>(ova);
  auto* infos = osm_ova_next_as<osm_array_t*>(ova);
  bool room_stop = false;
  mrl_conf_each_obj(infos, [&](void* o) {
    if (process_strm_state_info(conf, &static_cast<strm_info*>(o)->info)) room_stop = true;
  });
  if (room_stop) _mrl_conf_fire_participants_update(conf);
  osm_ova_release(ova);
  _mrl_conf_release(conf, "strm-info");
}

}  // namespace

void _mrl_conf_fail_open_strm_reqs(mrl_conf_t* conf) {
  osm_hashmap_foreach_obj(
      conf->strm_req_map,
      [](void* arg, const void*, size_t, void* obj) {
        report(static_cast<mrl_conf_t*>(arg), static_cast<mrl_conf_strm_req_ctx_t*>(obj), MRL_RESULT_NOK,
               "fail-due-to-cleanup");
      },
      conf);
  osm_hashmap_clear(conf->strm_req_map);
}

bool mrl_conf_request_streams(mrl_conf_t* conf, osm_array_t* items, mrl_conf_strm_req_fn cb, void* user_data) {
  if (!conf || !items) return false;
  mrl_conf_strm_req_ctx_t* ctx = req_ctx_create(cb, user_data);
  if (!ctx) {
    OSM_LOG_ASSERT("cannot create strm-req ctx");
    return false;
  }
  std::vector<qrn_lumo_strm_req_t> entries;
  entries.reserve(2 * osm_array_get_count(items));
  mrl_conf_each_obj(items, [&](void* o) {
    auto* item = static_cast<mrl_call_vid_strm_req_t*>(o);
    if (item->type != REQ_START && item->type != REQ_STOP) return;
    const uint32_t kinds[] = {MRL_MEDIA_AUDIO, MRL_MEDIA_VIDEO};
    for (uint32_t media : kinds) {
      if (!(static_cast<uint32_t>(item->media) & media)) continue;
      qrn_lumo_strm_req_t e{};
      const bool ok = item->type == REQ_START ? add_strm_start_req(conf, ctx, item, media, &e)
                                              : add_strm_stop_req(conf, ctx, item, media, &e);
      if (ok) {
        entries.push_back(e);
        continue;
      }
      OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] cannot add %s request for %s@%s kind=%s", conf->label,
              mrl_call_conf_strm_req_type_str(item->type), or_null(text_of(item->userid)),
              or_null(text_of(item->svc_id)), mrl_media_type_str(static_cast<int32_t>(media)));
      if (!osm_array_find_obj(ctx->failed, item)) osm_array_obj_add(ctx->failed, item);
    }
  });
  if (entries.empty()) {
    report(conf, ctx, MRL_RESULT_NOK, "no-req");
    osm_obj_release(ctx, kOwner, __FILE__, __LINE__);
    return true;
  }
  const int32_t req_id = send_req(conf, entries);
  if (req_id > 0) {
    ctx->req_id = req_id;
    osm_hashmap_set_objpt(conf->strm_req_map, &req_id, sizeof(req_id), ctx);
    OSM_LOG(OSM_LOG_INFO, kTag, "[%s] stream request is sent. req_id=%d", conf->label, req_id);
    drop_stale_stops(conf, ctx);
  } else {
    // Nothing reached the relay: the streams started for this request would
    // never get media, and a later request would only update them.
    remove_streams_in_failed_req(conf, ctx);
  }
  osm_obj_release(ctx, kOwner, __FILE__, __LINE__);
  return req_id > 0;
}

void mrl_conf_on_mchan_req_completed(uint32_t req_id, qrn_lumo_msg_t* req, qrn_lumo_msg_t* rsp, mrl_call_t* call) {
  mrl_conf_t* conf = _mrl_call_get_conf(call);
  if (!conf || !_mrl_conf_retain(conf, "mchan-req")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot process mchan-req-complete: conf is already released. call:[%p/%s] st:[%s]",
            static_cast<void*>(call), mrl_call_get_name(call), mrl_call_state_str(_mrl_call_get_state(call)));
    return;
  }
  const uint16_t msg_id = req ? qrn_lumo_msg_get_msg_id(req) : 0;
  const int32_t id = static_cast<int32_t>(req_id);
  if (msg_id == QRN_LUMO_MSGID_STRM_REQ) {
    void* found = nullptr;
    if (osm_hashmap_get_objpt(conf->strm_req_map, &id, sizeof(id), &found) && found) {
      auto* ctx = static_cast<mrl_conf_strm_req_ctx_t*>(found);
      OSM_OBJ_HOLD(hold, ctx, kOwner);
      const auto* body = rsp ? static_cast<const qrn_lumo_strm_rsp_t*>(qrn_lumo_msg_get_body(rsp)) : nullptr;
      if (body && body->nok == 0) {
        report(conf, ctx, MRL_RESULT_OK, nullptr);
      } else {
        const char* desc = "strm-req error rsp";
        if (!rsp) {
          retry_strm_stop_req(conf, ctx);
          desc = "strm-req timeout";
        }
        remove_streams_in_failed_req(conf, ctx);
        report(conf, ctx, MRL_RESULT_NOK, desc);
      }
      osm_hashmap_remove(conf->strm_req_map, &id, sizeof(id));
    }
  } else if (msg_id == QRN_LUMO_MSGID_CH_CHG_REQ) {
    const auto* body = rsp ? static_cast<const qrn_lumo_result_t*>(qrn_lumo_msg_get_body(rsp)) : nullptr;
    const int32_t result = body && body->nok == 0 ? MRL_RESULT_OK : MRL_RESULT_NOK;
    OSM_LOG(OSM_LOG_INFO, kTag, "conf[%s] received channel change response (%s)", conf->label, mrl_result_str(result));
    mrl_media_t* video = mrl_media_arr_find(_mrl_call_get_media_arr(call), MRL_MEDIA_KIND_VIDEO, 0);
    mrl_conf_each_obj(mrl_media_get_streams(video), [&](void* o) {
      auto* s = static_cast<mrl_stream_t*>(o);
      if (mrl_stream_get_dir(s) == 1) mrl_stream_notify_chann_chg_result(s, req_id, result);
    });
  } else {
    char name[16];
    snprintf(name, sizeof(name), "0x%04x", static_cast<unsigned>(msg_id));
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf[%s] received lumo response for unknown msg(%s / req_id=%d)", conf->label, name, id);
  }
  _mrl_conf_release(conf, "mchan-req");
}

void mrl_conf_on_mchan_notify_strm(const qrn_lumo_strm_info_t* infos, uint32_t count, mrl_call_t* call) {
  mrl_conf_t* conf = _mrl_call_get_conf(call);
  if (!conf || !infos || !count) return;
  if (!_mrl_conf_retain(conf, "strm-info")) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conf cannot be retained");
    return;
  }
  osm_array_t* arr = osm_array_create(nullptr);
  osm_ova_t* ova = arr ? osm_ova_create(nullptr, 1, "strm-info") : nullptr;
  if (!ova) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "retain strm info array failed");
    osm_array_release(arr);
    _mrl_conf_release(conf, "strm-info");
    return;
  }
  for (uint32_t i = 0; i < count; ++i) {
    auto* r = static_cast<strm_info*>(osm_mem_calloc(nullptr, 8, 1, sizeof(strm_info)));
    if (!r) {
      OSM_LOG_ASSERT("strm_info alloc failed");
      continue;
    }
    osm_obj_init(r, "strm-info", strm_info_destroy, r);
    r->info = infos[i];
    osm_array_obj_add(arr, r);
    osm_obj_release(r, kOwner, __FILE__, __LINE__);
  }
  osm_ova_put(ova, conf);
  osm_ova_put_obj(ova, arr);
  osm_array_release(arr);
  osm_workqueue_async(_mrl_call_get_wq(call), task_process_strm_info, ova);
}
