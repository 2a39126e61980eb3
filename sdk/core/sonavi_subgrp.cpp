// Sub-groups: the model objects, the conference's subscriptions and stream
// operations, and the channel updates that keep the model current. The
// entries check, pack and queue on the application's thread; completions,
// channel updates and the stream operations' processing run on the engine
// callback queue, which alone changes the model. Readers on other threads
// (the Windows interface) hold references; an info's peer table has its
// own lock so that listing it never races a change.
#include "sdk/core/sonavi_subgrp.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_enum.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_thread_annotations.h"
#include "sdk/core/sonavi_conference_int.h"
#include "sdk/core/sonavi_env.h"
#include "sdk/core/sonavi_event.h"
#include "sdk/core/sonavi_mctrl_int.h"
#include "sdk/core/sonavi_peer_info.h"
#include "signalling/proto/sonavi_util.h"

struct sonavi_subgrp_info_s {
  osm_obj_t obj;  // label: the name's first 15 characters, or "main-room"
  osm_ostr_t* name;  // null for the main sub-group
  sonavi_subgrp_options_t options;  // fixed at creation
  std::atomic<uint8_t> auto_vol_focused{0};
  std::atomic<uint8_t> silenced{0};
  // Guards `peers`: the engine callback queue changes it, readers on other
  // threads list it. The pointer is fixed from create to destroy, but taking
  // it needs the lock too, so that no lookup can skip the lock.
  osm::Mutex peers_mu;
  osm_hashmap_t* peers OSM_GUARDED_BY(peers_mu);  // "%s@%s" of user id and service id -> entry
};

struct sonavi_subgrp_peer_s {
  osm_obj_t obj;
  char label[128];  // "%s/%s@%s" of sub-group name, user id, service id
  osm_ostr_t* subgrp_name;  // retained, null for the main sub-group
  sonavi_peer_info_t* peer;  // retained
  std::atomic<uint8_t> sending_video{0};
  std::atomic<uint32_t> volume{100};
};

struct sonavi_peers_array_s {
  osm_obj_t obj;  // "peers-array"
  osm_array_t* array;  // of retained entries
};

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kOwner = "dflt-user";
constexpr const char* kMainName = "main-room";
constexpr int kPeerMapExponent = 4;
constexpr size_t kPeerKeySize = 512;
constexpr uint32_t kVideoBit = 2;

const char* or_null(const char* s) { return s ? s : "(null)"; }
const char* or_empty(const char* s) { return s ? s : ""; }
const char* ostr(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

const char* name_of(sonavi_subgrp_info_t* info) { return info->name ? osm_ostr_get_str(info->name) : kMainName; }

const char* peer_update_type_str(int32_t type) {
  switch (type) {
    case SONAVI_SUBGRP_PEER_UPDATE_NONE: return "NONE";
    case SONAVI_SUBGRP_PEER_UPDATE_PUBLIC: return "PUBLIC";
    case SONAVI_SUBGRP_PEER_UPDATE_PRIVATE: return "PRIVATE";
    default: return "UNKNOWN";
  }
}

size_t peer_key(char* out, sonavi_peer_info_t* peer) {
  const int n = snprintf(out, kPeerKeySize, "%s@%s", or_empty(sonavi_peer_info_get_user_id(peer)),
                         or_empty(sonavi_peer_info_get_service_id(peer)));
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), kPeerKeySize - 1);
}

void info_destroy(void* arg) {
  auto* info = static_cast<sonavi_subgrp_info_t*>(arg);
  osm_ostr_release(info->name);
  osm_hashmap_t* peers;
  {
    osm::MutexLock g(info->peers_mu);
    peers = info->peers;
  }
  osm_hashmap_release(peers);
  delete info;
}

void entry_destroy(void* arg) {
  auto* e = static_cast<sonavi_subgrp_peer_t*>(arg);
  osm_ostr_release(e->subgrp_name);
  sonavi_peer_info_release(e->peer);
  delete e;
}

void array_destroy(void* arg) {
  auto* a = static_cast<sonavi_peers_array_t*>(arg);
  osm_array_release(a->array);
  delete a;
}

sonavi_subgrp_peer_t* _create_subgrp_peer(sonavi_peer_info_t* peer, osm_ostr_t* subgrp_name) {
  if (subgrp_name && !osm_ostr_retain(subgrp_name)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create subgroup peer, subgroup name retain failed");
    return nullptr;
  }
  if (!sonavi_peer_info_retain(peer)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create subgroup peer, peer info retain failed");
    osm_ostr_release(subgrp_name);
    return nullptr;
  }
  auto* e = new (std::nothrow) sonavi_subgrp_peer_t;
  if (!e) {
    osm_ostr_release(subgrp_name);
    sonavi_peer_info_release(peer);
    return nullptr;
  }
  e->subgrp_name = subgrp_name;
  e->peer = peer;
  snprintf(e->label, sizeof(e->label), "%s/%s@%s", subgrp_name ? osm_ostr_get_str(subgrp_name) : kMainName,
           or_empty(sonavi_peer_info_get_user_id(peer)), or_empty(sonavi_peer_info_get_service_id(peer)));
  osm_obj_init(e, e->label, entry_destroy, e);
  return e;
}

// ---- events -----------------------------------------------------------------------

// A list of entries an event names, each with a reference while it is built.
class entry_list {
 public:
  entry_list() = default;
  entry_list(const entry_list&) = delete;
  entry_list& operator=(const entry_list&) = delete;
  ~entry_list() {
    for (sonavi_subgrp_peer_t* e : v_) sonavi_subgrp_peer_release(e);
  }
  void add(sonavi_subgrp_peer_t* e) {
    if (e && sonavi_subgrp_peer_retain(e)) v_.push_back(e);
  }
  bool empty() const { return v_.empty(); }
  size_t size() const { return v_.size(); }
  // The part of the list that event `i` carries, and its length.
  sonavi_subgrp_peer_t** part(size_t i, uint32_t* cnt) {
    const size_t from = i * SONAVI_SUBGRP_EVENT_MAX;
    *cnt = from < v_.size() ? static_cast<uint32_t>(std::min<size_t>(SONAVI_SUBGRP_EVENT_MAX, v_.size() - from)) : 0;
    return *cnt ? v_.data() + from : nullptr;
  }

 private:
  std::vector<sonavi_subgrp_peer_t*> v_;
};

size_t parts_of(const entry_list& a, const entry_list& b) {
  const size_t n = std::max(a.size(), b.size());
  return (n + SONAVI_SUBGRP_EVENT_MAX - 1) / SONAVI_SUBGRP_EVENT_MAX;
}

// A change of more entries than one event carries goes out in several
// events of at most 100 entries per list, none left out.
void fire_peer_updated(sonavi_conference_t* conf, sonavi_subgrp_info_t* info, entry_list& subscribed,
                       entry_list& unsubscribed) {
  const size_t parts = parts_of(subscribed, unsubscribed);
  for (size_t i = 0; i < parts; ++i) {
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED;
    evt.subgrp_peer_updated.subgrp = info;
    evt.subgrp_peer_updated.subscribed = subscribed.part(i, &evt.subgrp_peer_updated.subscribed_cnt);
    evt.subgrp_peer_updated.unsubscribed = unsubscribed.part(i, &evt.subgrp_peer_updated.unsubscribed_cnt);
    sonavi_comm_dispatch_evt(&conf->comm, &evt);
  }
}

void fire_video_updated(sonavi_conference_t* conf, sonavi_subgrp_info_t* info, entry_list& has_video,
                        entry_list& lost_video) {
  const size_t parts = parts_of(has_video, lost_video);
  for (size_t i = 0; i < parts; ++i) {
    sonavi_event_t evt{};
    evt.type = SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED;
    evt.subgrp_video_updated.subgrp = info;
    evt.subgrp_video_updated.video_activated = has_video.part(i, &evt.subgrp_video_updated.video_activated_cnt);
    evt.subgrp_video_updated.video_inactivated = lost_video.part(i, &evt.subgrp_video_updated.video_inactivated_cnt);
    sonavi_comm_dispatch_evt(&conf->comm, &evt);
  }
}

// ---- checks and packs --------------------------------------------------------------

void put_obj_or_null(osm_ova_t* pack, void* obj) {
  if (obj) {
    osm_ova_put_obj(pack, obj);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
}

const char* next_text(osm_ova_t* pack) { return ostr(osm_ova_next_as<osm_ostr_t*>(pack)); }

bool joined(sonavi_conference_t* conf) {
  if (conf && conf->comm.in_use) return true;
  OSM_LOG(OSM_LOG_CRIT, kTag, "conf instance is empty");
  return false;
}

bool subgroup_room(sonavi_conference_t* conf, const char* api) {
  if (conf->room_type == SONAVI_CONF_ROOM_SUBGROUP) return true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "subgroup api(%s) is not supported, room type is not subgroup", api);
  return false;
}

bool checked(sonavi_conference_t* conf, const char* api) { return joined(conf) && subgroup_room(conf, api); }

int32_t _convert_subgrp_peer_update_type(int32_t type) {
  if (type >= SONAVI_SUBGRP_PEER_UPDATE_NONE && type <= SONAVI_SUBGRP_PEER_UPDATE_PRIVATE) return type;
  OSM_LOG(OSM_LOG_MIN, kTag, "unknown subgroup peer update type (%d)", type);
  return SONAVI_SUBGRP_PEER_UPDATE_NONE;
}

int32_t unmatched_reason(int32_t rel_code) {
  OSM_LOG(OSM_LOG_INFO, kTag, "cannot match subscribe fail reason (%s/%d)",
          quarn_rel_code_to_str(static_cast<uint32_t>(rel_code)), rel_code);
  return 1000;
}

int32_t _convert_subscribe_fail_reason(int32_t rel_code) {
  switch (rel_code) {
    case QUARN_REL_CODE_NORMAL: return 0;
    case QUARN_REL_CODE_REQ_TIMEOUT: return 1;
    case QUARN_REL_CODE_ROOM_CHAN_ATTRS_ERROR: return 2;
    case QUARN_REL_CODE_ROOM_CHAN_CREATE_FAIL: return 3;
    default: return unmatched_reason(rel_code);
  }
}

int32_t _convert_unsubscribe_fail_reason(int32_t rel_code) {
  switch (rel_code) {
    case QUARN_REL_CODE_NORMAL: return 0;
    case QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_AUDIO: return 1;
    case QUARN_REL_CODE_CHAN_UNSUBS_FAIL_ACTIVE_VIDEO: return 2;
    case QUARN_REL_CODE_CHAN_UNSUBS_FAIL_NOT_IN_CHAN: return 3;
    default: return unmatched_reason(rel_code);
  }
}

// ---- subscriptions --------------------------------------------------------------

void _cb_subgrp_subscribe_completion(mrl_call_t*, int32_t result, int32_t rel_code, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  const char* name = next_text(pack);
  auto* info = osm_ova_next_as<sonavi_subgrp_info_t*>(pack);
  auto cb = osm_ova_next_as<sonavi_subgrp_result_cb>(pack);
  auto* user = osm_ova_next_as<void*>(pack);
  const bool ok = result == MRL_RESULT_OK;
  int32_t fail = ok ? 0 : _convert_subscribe_fail_reason(rel_code);
  OSM_LOG(OSM_LOG_INFO, kTag, "subscribe completed [subgrp=%s  result=%s  reason=%s]", or_null(name),
          ok ? "OK" : "NOK", quarn_rel_code_to_str(static_cast<uint32_t>(rel_code)));
  sonavi_subgrp_info_t* handed = nullptr;
  if (!ok) {
    if (rel_code == QUARN_REL_CODE_USR_INTERNAL_ERR && name && name[0] && _get_subgrp_info(conf, name)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "subgroup [%s] is aleady subscribed", name);
      fail = 4;
    }
  } else if (conf->subgrp_map && name) {
    osm_hashmap_set_objpt(conf->subgrp_map, name, strlen(name), info);
    handed = info;
  }
  if (cb) cb(user, handed, name, ok, fail);
  osm_ova_release(pack);
}

void _cb_subgrp_unsubscribe_completion(mrl_call_t*, int32_t result, int32_t rel_code, void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* conf = osm_ova_next_as<sonavi_conference_t*>(pack);
  const char* name = next_text(pack);
  auto cb = osm_ova_next_as<sonavi_subgrp_result_cb>(pack);
  auto* user = osm_ova_next_as<void*>(pack);
  const bool ok = result == MRL_RESULT_OK;
  // The completion sees the info it names; a successful unsubscription
  // lets go of it only afterwards.
  sonavi_subgrp_info_t* info = name && name[0] ? _get_subgrp_info(conf, name) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "unsubscribe completed [subgrp=%s result=%s reason=%s]", or_null(name),
          ok ? "OK" : "NOK", quarn_rel_code_to_str(static_cast<uint32_t>(rel_code)));
  const int32_t fail = ok ? 0 : _convert_unsubscribe_fail_reason(rel_code);
  if (cb) cb(user, info, name, ok, fail);
  if (ok && info) {
    OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] is removed", name);
    osm_hashmap_remove(conf->subgrp_map, name, strlen(name));
  }
  osm_ova_release(pack);
}

// ---- channel updates ------------------------------------------------------------------

sonavi_peer_info_t* peer_of(sonavi_conference_t* conf, const char* userid, const char* svc_id) {
  return sonavi_comm_get_peer(&conf->comm, userid, svc_id);
}

void _cb_subgrp_peer_update(mrl_call_t*, const mrl_call_chan_participants_t* update, void* arg) {
  auto* conf = static_cast<sonavi_conference_t*>(arg);
  if (!conf || !update) return;
  const char* chan = or_empty(update->chan);
  sonavi_subgrp_info_t* info = chan[0] ? _get_subgrp_info(conf, chan) : nullptr;
  if (!info) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire subgroup peer-update event. subgroup[%s] is not found", chan);
    return;
  }
  entry_list subscribed;
  entry_list unsubscribed;
  for (uint32_t i = 0; i < update->subscribed_cnt && i < MRL_CALL_CHAN_MAX_PEERS; ++i) {
    const mrl_call_chan_peer_t& p = update->subscribed[i];
    sonavi_peer_info_t* peer = peer_of(conf, p.userid, p.svc_id);
    if (!peer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "peer info (%s@%s) is not found. cannot add subscriber for %s", or_null(p.userid),
              or_null(p.svc_id), chan);
      continue;
    }
    subscribed.add(sonavi_subgrp_info_add_peer(info, peer));
    OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] peer[%s@%s] subscribed", chan, p.userid, or_null(p.svc_id));
  }
  for (uint32_t i = 0; i < update->unsubscribed_cnt && i < MRL_CALL_CHAN_MAX_PEERS; ++i) {
    const mrl_call_chan_peer_t& p = update->unsubscribed[i];
    sonavi_peer_info_t* peer = peer_of(conf, p.userid, p.svc_id);
    if (!peer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "peer info (%s@%s) is not found. cannot remove subscriber for %s",
              or_null(p.userid), or_null(p.svc_id), chan);
      continue;
    }
    sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(info, peer);
    if (!e) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "soubgroup[%s] peer[%s@%s] is not found, cannot notify unsubscribe", chan,
              p.userid, or_null(p.svc_id));
      continue;
    }
    unsubscribed.add(e);  // the list's reference keeps it over the removal
    OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] peer[%s@%s] unsubscribed", chan, p.userid, or_null(p.svc_id));
    sonavi_subgrp_info_remove_peer(info, peer);
  }
  if (info->options.peer_update_type != SONAVI_SUBGRP_PEER_UPDATE_NONE) {
    fire_peer_updated(conf, info, subscribed, unsubscribed);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "soubgroup[%s] skip peer update event - peer update type is none", chan);
  }
}

void _cb_subgrp_peer_media_update(mrl_call_t*, const mrl_call_chan_media_update_t* update, void* arg) {
  auto* conf = static_cast<sonavi_conference_t*>(arg);
  if (!conf || !update) return;
  const char* chan = or_empty(update->chan);
  sonavi_subgrp_info_t* info = chan[0] ? _get_subgrp_info(conf, chan) : nullptr;
  if (!info) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire subgroup video update event, subgroup[%s] is not found", chan);
    return;
  }
  entry_list has_video;
  entry_list lost_video;
  for (uint32_t i = 0; i < update->count && i < MRL_CALL_CHAN_MAX_PEERS; ++i) {
    const mrl_call_chan_media_upd_t& u = update->updates[i];
    sonavi_peer_info_t* peer = peer_of(conf, u.userid, u.svc_id);
    if (!peer) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "peer info (%s@%s) is not found. cannot update peer media for %s",
              or_null(u.userid), or_null(u.svc_id), chan);
      continue;
    }
    sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(info, peer);
    if (!e) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "peer (%s@%s) is not found in the subgroup (%s). cannot update peer media",
              u.userid, or_null(u.svc_id), chan);
      continue;
    }
    const bool before = (u.prev_media & kVideoBit) != 0;
    const bool now = (u.media & kVideoBit) != 0;
    if (!before && now) {
      sonavi_subgrp_peer_set_sending_video(e, 1);
      has_video.add(e);
      OSM_LOG(OSM_LOG_INFO, kTag, "%s  %s@%s now has video", chan, u.userid, or_null(u.svc_id));
    } else if (before && !now) {
      sonavi_subgrp_peer_set_sending_video(e, 0);
      lost_video.add(e);
      OSM_LOG(OSM_LOG_INFO, kTag, "%s  %s@%s now lost video", chan, u.userid, or_null(u.svc_id));
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag,
              "received peer media update but not supported case. subgroup=%s  peer=%s@%s  prev_media=%s  "
              "curr_media=%s",
              chan, u.userid, or_null(u.svc_id), mrl_media_type_str(static_cast<int32_t>(u.prev_media)),
              mrl_media_type_str(static_cast<int32_t>(u.media)));
    }
  }
  if (info->options.video_update) {
    fire_video_updated(conf, info, has_video, lost_video);
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "soubgroup[%s] skip video update event - video update is false", chan);
  }
}

// ---- stream operations ------------------------------------------------------------------

// Creates the request and runs it on its pended map.
bool submit(sonavi_conference_t* conf, const char* name, osm_ova_t* args, sonavi_mctrl_run_fn run,
            sonavi_mctrl_is_ready_fn ready, osm_hashmap_t* pended, void* user, sonavi_result_cb cb,
            const char* failed_line) {
  sonavi_mctrl_t* m =
      args ? sonavi_mctrl_create(name, conf, &conf->comm, args, run, ready, user, cb, 0, nullptr, nullptr) : nullptr;
  osm_ova_release(args);
  if (!m) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "%s", failed_line);
    return false;
  }
  const bool ok = sonavi_mctrl_run(m, pended);
  sonavi_mctrl_release(m);
  return ok;
}

// The request names, which outlive the requests: a result context keeps
// its description for the completion, after its request is gone.
constexpr const char* kRequestNames[] = {"atx-ch-subgrp",      "atx-ch-tag-subgrp", "vtx-ch-subgrp",
                                         "arx-silence-subgrp", "auto-vol-ctrl",     "set-peer-volume"};

const char* lasting_name(const char* name) {
  for (const char* n : kRequestNames) {
    if (strcmp(n, name) == 0) return n;
  }
  return "subgrp-stream-op";
}

sonavi_result_ctx_t* create_result_ctx(sonavi_mctrl_t* m) {
  return sonavi_result_ctx_create_with_desc(lasting_name(m->name), m->owner, m->result_handler, m->result_user);
}

// The result context of a request, or (after the failure line naming what
// it was for) a failed result.
sonavi_result_ctx_t* result_ctx(sonavi_mctrl_t* m, const char* what) {
  sonavi_result_ctx_t* ctx = create_result_ctx(m);
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to create result context. failted to %s [%s]", m->name, what);
    sonavi_mctrl_fire_result(m, 0);
  }
  return ctx;
}

// The engine refused: the request fails.
void refused(sonavi_mctrl_t* m, sonavi_result_ctx_t* ctx) {
  sonavi_result_ctx_release(ctx);
  sonavi_mctrl_fire_result(m, 0);
}

mrl_stream_t* stream_of(sonavi_mctrl_t* m, int32_t which) { return m->comm->mstrm[which]; }

sonavi_conference_t* conf_of(sonavi_mctrl_t* m) { return static_cast<sonavi_conference_t*>(m->owner); }

void change_sending(sonavi_mctrl_t* m, int32_t which, bool tag) {
  const char* name = next_text(m->args);
  sonavi_result_ctx_t* ctx = result_ctx(m, or_null(name));
  if (!ctx) return;
  mrl_stream_t* s = stream_of(m, which);
  const bool ok = tag ? mrl_stream_tag_curr_chan_in_main_room(s, name, _cb_stream_completion, ctx)
                      : mrl_stream_change_sending_chan(s, name, _cb_stream_completion, ctx);
  if (!ok) refused(m, ctx);
}

void _proc_atx_ch_subgrp(sonavi_mctrl_t* m) { change_sending(m, SONAVI_COMM_STRM_AUD_TX, false); }
void _proc_atx_ch_tag_subgrp(sonavi_mctrl_t* m) { change_sending(m, SONAVI_COMM_STRM_AUD_TX, true); }
void _proc_vtx_ch_subgrp(sonavi_mctrl_t* m) { change_sending(m, SONAVI_COMM_STRM_VID_TX, false); }

void _proc_arx_silence_subgrp(sonavi_mctrl_t* m) {
  const char* name = next_text(m->args);
  const auto silence = osm_ova_next_as<uint8_t>(m->args);
  sonavi_result_ctx_t* ctx = result_ctx(m, or_null(name));
  if (!ctx) return;
  if (!mrl_stream_audio_mute_chan(stream_of(m, SONAVI_COMM_STRM_AUD_RX), name, silence != 0, _cb_stream_completion,
                                  ctx)) {
    refused(m, ctx);
    return;
  }
  if (sonavi_subgrp_info_t* info = _get_subgrp_info(conf_of(m), name)) {
    sonavi_subgrp_info_set_silenced(info, silence);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot find subgroup context [%s]", or_null(name));
  }
}

void clear_focus(void* ctx, const void*, size_t, void* obj) {
  (void)ctx;
  sonavi_subgrp_info_set_auto_volume_focused(static_cast<sonavi_subgrp_info_t*>(obj), 0);
}

void _update_auto_vol_subgroup_info(sonavi_conference_t* conf, osm_array_t* focus) {
  sonavi_subgrp_info_set_auto_volume_focused(conf->main_subgrp, 0);
  osm_hashmap_foreach_obj(conf->subgrp_map, clear_focus, nullptr);
  const uint64_t n = focus ? osm_array_get_count(focus) : 0;
  for (uint64_t i = 0; i < n; ++i) {
    const char* name = ostr(static_cast<osm_ostr_t*>(osm_array_obj_get(focus, static_cast<int32_t>(i))));
    if (sonavi_subgrp_info_t* info = _get_subgrp_info(conf, name)) {
      sonavi_subgrp_info_set_auto_volume_focused(info, 1);
      OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] is focused on auto-volume control", name_of(info));
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set auto volume focused to subgroup[%s] not found", or_null(name));
    }
  }
}

void _proc_arx_auto_vol_ctrl(sonavi_mctrl_t* m) {
  auto* focus = osm_ova_next_as<osm_array_t*>(m->args);
  sonavi_result_ctx_t* ctx = result_ctx(m, focus ? "enable" : "disable");
  if (!ctx) return;
  mrl_stream_t* s = stream_of(m, SONAVI_COMM_STRM_AUD_RX);
  const bool ok = focus ? mrl_stream_audio_enable_chan_auto_volume_ctrl(s, focus, _cb_stream_completion, ctx)
                        : mrl_stream_audio_disable_chan_auto_volume_ctrl(s, _cb_stream_completion, ctx);
  if (!ok) {
    refused(m, ctx);
    return;
  }
  _update_auto_vol_subgroup_info(conf_of(m), focus);
}

struct volume_note {
  sonavi_peer_info_t* peer;
  uint32_t volume;
};

void note_volume(void* arg, const void*, size_t, void* obj) {
  auto* n = static_cast<volume_note*>(arg);
  sonavi_subgrp_info_set_peer_volume_setting(static_cast<sonavi_subgrp_info_t*>(obj), n->peer, n->volume);
}

void _notify_peer_volume_setting(sonavi_conference_t* conf, sonavi_peer_info_t* peer, bool all, const char* subgrp,
                                 uint32_t volume) {
  if (all) {
    volume_note n{peer, volume};
    sonavi_subgrp_info_set_peer_volume_setting(conf->main_subgrp, peer, volume);
    osm_hashmap_foreach_obj(conf->subgrp_map, note_volume, &n);
    return;
  }
  if (sonavi_subgrp_info_t* info = _get_subgrp_info(conf, subgrp)) {
    sonavi_subgrp_info_set_peer_volume_setting(info, peer, volume);
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot notify peer[%s@%s] volume setting(%u). subgroup[%s] is not found",
            or_null(sonavi_peer_info_get_user_id(peer)), or_null(sonavi_peer_info_get_service_id(peer)), volume,
            or_null(subgrp));
  }
}

void _proc_arx_set_peer_volume(sonavi_mctrl_t* m) {
  const char* userid = next_text(m->args);
  const char* svc_id = next_text(m->args);
  const auto all = osm_ova_next_as<uint8_t>(m->args);
  const char* subgrp = next_text(m->args);
  const auto volume = osm_ova_next_as<uint32_t>(m->args);
  sonavi_result_ctx_t* ctx = create_result_ctx(m);
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to create result context. failted to %s [%s@%s/%u]", m->name, or_null(userid),
            or_null(svc_id), volume);
    sonavi_mctrl_fire_result(m, 0);
    return;
  }
  const float db = sonavi_volume_to_gain_db(static_cast<int8_t>(volume));
  if (!mrl_stream_audio_set_talker_level(stream_of(m, SONAVI_COMM_STRM_AUD_RX), userid, svc_id, all != 0, subgrp, db,
                                         _cb_stream_completion, ctx)) {
    refused(m, ctx);
    return;
  }
  if (sonavi_peer_info_t* peer = sonavi_comm_get_peer(m->comm, userid, svc_id)) {
    _notify_peer_volume_setting(conf_of(m), peer, all != 0, subgrp, volume);
  }
}

// ---- removal from every sub-group ----------------------------------------------------

struct leaving {
  sonavi_conference_t* conf;
  sonavi_peer_info_t* peer;
};

void leave_subgrp(void* arg, const void*, size_t, void* obj) {
  auto* l = static_cast<leaving*>(arg);
  auto* info = static_cast<sonavi_subgrp_info_t*>(obj);
  sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(info, l->peer);
  if (!e) return;
  entry_list one;
  entry_list none;
  one.add(e);
  const char* uid = or_null(sonavi_peer_info_get_user_id(l->peer));
  const char* sid = or_null(sonavi_peer_info_get_service_id(l->peer));
  if (info->options.peer_update_type != SONAVI_SUBGRP_PEER_UPDATE_NONE) {
    OSM_LOG(OSM_LOG_INFO, kTag, "removing peer from subgroup[%s] for leaving the room [%s@%s]", name_of(info), uid,
            sid);
    fire_peer_updated(l->conf, info, none, one);
  } else if (info->options.video_update) {
    OSM_LOG(OSM_LOG_INFO, kTag, "notifying peer video stop from subgroup[%s] for leaving the room [%s@%s]",
            name_of(info), uid, sid);
    fire_video_updated(l->conf, info, none, one);
  }
  sonavi_subgrp_info_remove_peer(info, l->peer);
}

}  // namespace

// ---- the model ------------------------------------------------------------------------

sonavi_subgrp_info_t* sonavi_subgrp_info_create(const char* name, const sonavi_subgrp_options_t* options) {
  auto* info = new (std::nothrow) sonavi_subgrp_info_t;
  if (!info) return nullptr;
  info->name = name ? osm_ostr_create_with_str(nullptr, name) : nullptr;
  info->options = options ? *options : sonavi_subgrp_options_t{SONAVI_SUBGRP_PEER_UPDATE_PUBLIC, 1};
  osm_hashmap_t* peers = osm_hashmap_create("subgroup-peers", kPeerMapExponent);
  {
    osm::MutexLock g(info->peers_mu);
    info->peers = peers;
  }
  osm_obj_init(info, name ? name : kMainName, info_destroy, info);
  if ((name && !info->name) || !peers) {
    osm_obj_release(info, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  return info;
}

bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t* subgrp) {
  return subgrp && osm_obj_retain(subgrp, kOwner, __FILE__, __LINE__);
}

void sonavi_subgrp_info_release(sonavi_subgrp_info_t* subgrp) {
  if (subgrp) osm_obj_release(subgrp, kOwner, __FILE__, __LINE__);
}

const char* sonavi_subgrp_info_get_name(sonavi_subgrp_info_t* subgrp) { return subgrp ? ostr(subgrp->name) : nullptr; }

osm_ostr_t* sonavi_subgrp_info_get_name_ostr(sonavi_subgrp_info_t* subgrp) { return subgrp ? subgrp->name : nullptr; }

const sonavi_subgrp_options_t* sonavi_subgrp_info_get_options(sonavi_subgrp_info_t* subgrp) {
  return subgrp ? &subgrp->options : nullptr;
}

uint8_t sonavi_subgrp_info_is_silenced(sonavi_subgrp_info_t* subgrp) { return subgrp ? subgrp->silenced.load() : 0; }

uint8_t sonavi_subgrp_info_is_auto_volume_focused(sonavi_subgrp_info_t* subgrp) {
  return subgrp ? subgrp->auto_vol_focused.load() : 0;
}

void sonavi_subgrp_info_set_auto_volume_focused(sonavi_subgrp_info_t* subgrp, uint8_t focused) {
  if (!subgrp) return;
  subgrp->auto_vol_focused = focused;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] auto volume control focus status (%d)", name_of(subgrp), focused);
}

void sonavi_subgrp_info_set_silenced(sonavi_subgrp_info_t* subgrp, uint8_t silenced) {
  if (!subgrp) return;
  subgrp->silenced = silenced;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] silenced (%d)", name_of(subgrp), silenced);
}

sonavi_subgrp_peer_t* sonavi_subgrp_info_find_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer) {
  if (!subgrp || !peer) return nullptr;
  char key[kPeerKeySize];
  const size_t n = peer_key(key, peer);
  void* found = nullptr;
  osm::MutexLock g(subgrp->peers_mu);
  return osm_hashmap_get_objpt(subgrp->peers, key, n, &found) ? static_cast<sonavi_subgrp_peer_t*>(found) : nullptr;
}

sonavi_subgrp_peer_t* sonavi_subgrp_info_add_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer) {
  if (!subgrp || !peer) return nullptr;
  if (sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(subgrp, peer)) return e;
  sonavi_subgrp_peer_t* e = _create_subgrp_peer(peer, subgrp->name);
  if (!e) return nullptr;
  char key[kPeerKeySize];
  const size_t n = peer_key(key, peer);
  {
    osm::MutexLock g(subgrp->peers_mu);
    osm_hashmap_set_objpt(subgrp->peers, key, n, e);
  }
  sonavi_subgrp_peer_release(e);  // the table holds it
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] peer[%s@%s] is added", name_of(subgrp),
          or_null(sonavi_peer_info_get_user_id(peer)), or_null(sonavi_peer_info_get_service_id(peer)));
  return sonavi_subgrp_info_find_peer(subgrp, peer);
}

void sonavi_subgrp_info_remove_peer(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer) {
  sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(subgrp, peer);
  if (!e) return;
  e->sending_video = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup[%s] peer[%s] is removed", name_of(subgrp), e->label);
  char key[kPeerKeySize];
  const size_t n = peer_key(key, peer);
  osm::MutexLock g(subgrp->peers_mu);
  osm_hashmap_remove(subgrp->peers, key, n);
}

void sonavi_subgrp_info_set_peer_volume_setting(sonavi_subgrp_info_t* subgrp, sonavi_peer_info_t* peer,
                                               uint32_t volume) {
  sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(subgrp, peer);
  if (!e) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "set-peer-volume-storing failed. cannot find peer[%s@%s] in subgroup[%s]",
            or_null(sonavi_peer_info_get_user_id(peer)), or_null(sonavi_peer_info_get_service_id(peer)),
            subgrp ? name_of(subgrp) : "(null)");
    return;
  }
  e->volume = volume;
}

namespace {
void add_to_array(void* arg, const void*, size_t, void* obj) { osm_array_obj_add(static_cast<osm_array_t*>(arg), obj); }
}  // namespace

sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t* subgrp) {
  if (!subgrp || subgrp->options.peer_update_type == SONAVI_SUBGRP_PEER_UPDATE_NONE) return nullptr;
  sonavi_peers_array_t* a = sonavi_peers_array_create();
  if (!a) return nullptr;
  osm::MutexLock g(subgrp->peers_mu);
  osm_hashmap_foreach_obj(subgrp->peers, add_to_array, a->array);
  return a;
}

bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t* peer) {
  return peer && osm_obj_retain(peer, kOwner, __FILE__, __LINE__);
}

void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t* peer) {
  if (peer) osm_obj_release(peer, kOwner, __FILE__, __LINE__);
}

sonavi_peer_info_t* sonavi_subgrp_peer_get_peer_info(sonavi_subgrp_peer_t* peer) { return peer ? peer->peer : nullptr; }

uint8_t sonavi_subgrp_peer_is_sending_video(sonavi_subgrp_peer_t* peer) {
  return peer ? peer->sending_video.load() : 0;
}

void sonavi_subgrp_peer_set_sending_video(sonavi_subgrp_peer_t* peer, uint8_t sending) {
  if (peer) peer->sending_video = sending;
}

uint32_t sonavi_subgrp_peer_get_volume_setting(sonavi_subgrp_peer_t* peer) { return peer ? peer->volume.load() : 0; }

sonavi_peers_array_t* sonavi_peers_array_create(void) {
  auto* a = new (std::nothrow) sonavi_peers_array_t;
  if (!a) return nullptr;
  a->array = osm_array_create(nullptr);
  osm_obj_init(a, "peers-array", array_destroy, a);
  if (!a->array) {
    osm_obj_release(a, kOwner, __FILE__, __LINE__);
    return nullptr;
  }
  return a;
}

void sonavi_peers_array_release(sonavi_peers_array_t* array) {
  if (array) osm_obj_release(array, kOwner, __FILE__, __LINE__);
}

int32_t sonavi_peers_array_get_count(sonavi_peers_array_t* array) {
  return array ? static_cast<int32_t>(osm_array_get_count(array->array)) : 0;
}

sonavi_subgrp_peer_t* sonavi_peers_array_get(sonavi_peers_array_t* array, int32_t index) {
  if (!array || index < 0 || index >= sonavi_peers_array_get_count(array)) return nullptr;
  return static_cast<sonavi_subgrp_peer_t*>(osm_array_obj_get(array->array, index));
}

// ---- the conference's sub-groups -------------------------------------------------------

sonavi_subgrp_info_t* _get_subgrp_info(sonavi_conference_t* conf, const char* name) {
  if (!conf) return nullptr;
  if (!name || !name[0]) return conf->main_subgrp;
  void* found = nullptr;
  if (!conf->subgrp_map || !osm_hashmap_get_objpt(conf->subgrp_map, name, strlen(name), &found)) return nullptr;
  return static_cast<sonavi_subgrp_info_t*>(found);
}

sonavi_subgrp_info_t* sonavi_conference_subgrp_get_main(sonavi_conference_t* conference) {
  return conference ? conference->main_subgrp : nullptr;
}

void _cb_stream_completion(int32_t result, void* arg) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(arg);
  OSM_LOG(OSM_LOG_INFO, kTag, "%s  result=%s", or_null(sonavi_result_ctx_get_desc(ctx)),
          result == MRL_RESULT_OK ? "OK" : "NOK");
  sonavi_result_ctx_complete(ctx, result);
}

bool sonavi_conference_subscribe_subgrp(sonavi_conference_t* conference, const char* name, int32_t peer_update_type,
                                        bool video_update, void* ctx, sonavi_subgrp_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  if (!name || !name[0]) {
    // The engine would refuse an unnamed channel anyway.
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot subscribe subgroup without a name");
    return false;
  }
  if (strlen(name) > SONAVI_SUBGRP_NAME_MAX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot subscribe subgroup(%s)  subgroup name is too long", name);
    return false;
  }
  mrl_call_chan_subs_param_t p{};
  snprintf(p.chan_name, sizeof(p.chan_name), "%s", name);
  p.noti_type = _convert_subgrp_peer_update_type(peer_update_type);
  p.rx_media_update = video_update ? 1 : 0;
  p.on_participants_update = _cb_subgrp_peer_update;
  p.on_media_update = _cb_subgrp_peer_media_update;
  p.user_data = conference;
  const sonavi_subgrp_options_t options{peer_update_type, video_update ? 1 : 0};
  sonavi_subgrp_info_t* info = sonavi_subgrp_info_create(name, &options);
  if (!info) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "trying to subscribe [%s  peer-update:%s  video-update:%d]", name,
          peer_update_type_str(p.noti_type), video_update ? 1 : 0);
  osm_ova_t* pack = sonavi_env_new_pack("subscribe");
  bool ok = false;
  if (pack) {
    osm_ova_put_obj(pack, conference);
    put_obj_or_null(pack, info->name);
    osm_ova_put_obj(pack, info);
    osm_ova_put(pack, cb);
    osm_ova_put(pack, ctx);
    mrl_call_t* call = sonavi_comm_retain_call(&conference->comm);
    ok = call && mrl_call_subscribe_channel(call, &p, _cb_subgrp_subscribe_completion, pack);
    sonavi_comm_release_call(call);
    if (!ok) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "failed to subscribe subgroup [%s]", name);
      osm_ova_release(pack);
    }
  }
  sonavi_subgrp_info_release(info);
  return ok;
}

bool sonavi_conference_unsubscribe_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                          sonavi_subgrp_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "trying to unsubscribe [%s]", or_null(name));
  osm_ova_t* pack = sonavi_env_new_pack("unsubscribe");
  if (!pack) return false;
  osm_ova_put_obj(pack, conference);
  sonavi_env_pack_put_text(pack, name);
  osm_ova_put(pack, cb);
  osm_ova_put(pack, ctx);
  mrl_call_t* call = sonavi_comm_retain_call(&conference->comm);
  const bool ok = call && mrl_call_unsubscribe_channel(call, name, _cb_subgrp_unsubscribe_completion, pack);
  sonavi_comm_release_call(call);
  if (!ok) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "failed to unsubscribe subgroup [%s]", or_null(name));
    osm_ova_release(pack);
  }
  return ok;
}

bool sonavi_conference_subgrp_audio_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio send - change subgroup [dst=%s]", or_null(name));
  osm_ova_t* args = sonavi_env_new_pack("atx-ch-subgrp");
  if (args) sonavi_env_pack_put_text(args, name);
  char line[64];
  snprintf(line, sizeof(line), "cannot change audio send subgroup[%s]", or_null(name));
  return submit(conference, "atx-ch-subgrp", args, _proc_atx_ch_subgrp, sonavi_comm_is_atx_ready,
                conference->comm.pended_atctrl, ctx, cb, line);
}

bool sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(sonavi_conference_t* conference, const char* name,
                                                                 void* ctx, sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio send - tag subgroup in main room [tagged-subgrp=%s]", or_null(name));
  osm_ova_t* args = sonavi_env_new_pack("atx-ch-tag-subgrp");
  if (args) sonavi_env_pack_put_text(args, name);
  char line[80];
  snprintf(line, sizeof(line), "cannot tag audio send subgroup in main room [%s]", or_null(name));
  return submit(conference, "atx-ch-tag-subgrp", args, _proc_atx_ch_tag_subgrp, sonavi_comm_is_atx_ready,
                conference->comm.pended_atctrl, ctx, cb, line);
}

bool sonavi_conference_subgrp_video_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  if ((conference->comm.media_type & SONAVI_PEER_MEDIA_VIDEO) == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "conference does not have video. cannot change send subgroup");
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup video send - change subgroup [dst=%s]", or_null(name));
  osm_ova_t* args = sonavi_env_new_pack("vtx-ch-subgrp");
  if (args) sonavi_env_pack_put_text(args, name);
  char line[64];
  snprintf(line, sizeof(line), "cannot change video send subgroup[%s]", or_null(name));
  return submit(conference, "vtx-ch-subgrp", args, _proc_vtx_ch_subgrp, sonavi_comm_is_vtx_ready,
                conference->comm.pended_vctrl, ctx, cb, line);
}

bool sonavi_conference_subgrp_audio_recv_silence_subgrp(sonavi_conference_t* conference, const char* name,
                                                        bool silence, void* ctx, sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio recv - silence subgroup [subgrp=%s  silecne=%d]", or_null(name),
          silence ? 1 : 0);
  osm_ova_t* args = sonavi_env_new_pack("arx-silence-subgrp");
  if (args) {
    sonavi_env_pack_put_text(args, name);
    osm_ova_put<uint8_t>(args, silence ? 1 : 0);
  }
  char line[80];
  snprintf(line, sizeof(line), "cannot silence subgroup [%s, silence=%d]", or_null(name), silence ? 1 : 0);
  return submit(conference, "arx-silence-subgrp", args, _proc_arx_silence_subgrp, sonavi_comm_is_arx_ready,
                conference->comm.pended_arctrl, ctx, cb, line);
}

bool sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(sonavi_conference_t* conference,
                                                                 const char** names, uint32_t count, void* ctx,
                                                                 sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  if (count < 1 || count > SONAVI_SUBGRP_FOCUS_MAX || !names) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot enable auto volume control. subgroup count invalid [%u]", count);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio recv - enable auto volume control [focus-cnt=%u]", count);
  osm_ova_t* args = sonavi_env_new_pack("auto-vol-ctrl");
  if (args) {
    osm_array_t* focus = osm_array_create(nullptr);
    for (uint32_t i = 0; focus && i < count; ++i) {
      osm_ostr_t* s = osm_ostr_create_with_str(nullptr, or_empty(names[i]));
      if (!s) continue;
      osm_array_obj_add(focus, s);
      osm_ostr_release(s);
    }
    put_obj_or_null(args, focus);
    osm_array_release(focus);
  }
  return submit(conference, "auto-vol-ctrl", args, _proc_arx_auto_vol_ctrl, sonavi_comm_is_arx_ready,
                conference->comm.pended_arctrl, ctx, cb, "cannot enable auto volume control");
}

bool sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(sonavi_conference_t* conference, void* ctx,
                                                                  sonavi_result_cb cb) {
  if (!checked(conference, __func__)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "subgroup audio recv - disable auto volume control");
  osm_ova_t* args = sonavi_env_new_pack("auto-vol-ctrl");
  if (args) osm_ova_put(args, static_cast<void*>(nullptr));
  return submit(conference, "auto-vol-ctrl", args, _proc_arx_auto_vol_ctrl, sonavi_comm_is_arx_ready,
                conference->comm.pended_arctrl, ctx, cb, "cannot enable auto volume control");
}

bool sonavi_conference_audio_recv_set_peer_volume(sonavi_conference_t* conference, const char* user_id,
                                                  const char* service_id, bool apply_to_all_subgrps,
                                                  const char* subgrp_name, uint32_t volume, void* ctx,
                                                  sonavi_result_cb cb) {
  if (!joined(conference)) return false;
  // Without a sub-group name the volume is the main room's, which every
  // room has.
  if (subgrp_name && subgrp_name[0] && !subgroup_room(conference, __func__)) return false;
  if (volume > SONAVI_SUBGRP_VOLUME_MAX) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set peer volume greater than 110");
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "audio recv - set peer volume (%s@%s  apply-all:%d  subgrp-name:%s  volume:%u",
          or_null(user_id), or_null(service_id), apply_to_all_subgrps ? 1 : 0,
          apply_to_all_subgrps ? "(all)" : or_null(subgrp_name), volume);
  osm_ova_t* args = sonavi_env_new_pack("set-peer-volume");
  if (args) {
    sonavi_env_pack_put_text(args, user_id);
    sonavi_env_pack_put_text(args, service_id);
    osm_ova_put<uint8_t>(args, apply_to_all_subgrps ? 1 : 0);
    sonavi_env_pack_put_text(args, subgrp_name);
    osm_ova_put<uint32_t>(args, volume);
  }
  char line[600];
  snprintf(line, sizeof(line), "cannot set peer(%s@%s) volume", or_null(user_id), or_null(service_id));
  return submit(conference, "set-peer-volume", args, _proc_arx_set_peer_volume, sonavi_comm_is_arx_ready,
                conference->comm.pended_arctrl, ctx, cb, line);
}

// ---- the main sub-group ------------------------------------------------------------------

void _remove_peer_from_all_subgroups(sonavi_conference_t* conf, sonavi_peer_info_t* peer) {
  if (!conf || !peer) return;
  sonavi_subgrp_info_remove_peer(conf->main_subgrp, peer);
  leaving l{conf, peer};
  osm_hashmap_foreach_obj(conf->subgrp_map, leave_subgrp, &l);
}

void _proc_subgroup_update(sonavi_conference_t* conf, const sonavi_subgrp_member_t* connected, size_t connected_cnt,
                           const sonavi_subgrp_member_t* disconnected, size_t disconnected_cnt) {
  sonavi_subgrp_info_t* main = conf ? conf->main_subgrp : nullptr;
  if (!main) return;
  entry_list added;
  entry_list removed;
  entry_list has_video;
  entry_list lost_video;
  for (size_t i = 0; i < connected_cnt; ++i) {
    const sonavi_subgrp_member_t& m = connected[i];
    sonavi_peer_info_t* peer = peer_of(conf, m.userid, m.svc_id);
    if (!peer) continue;
    const uint8_t video = (m.media_flags & kVideoBit) ? 1 : 0;
    sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(main, peer);
    if (!e) {
      e = sonavi_subgrp_info_add_peer(main, peer);
      if (!e) continue;
      added.add(e);
      OSM_LOG(OSM_LOG_INFO, kTag, "main subgroup added peer[%s@%s]", m.userid, or_null(m.svc_id));
      if (video) {
        sonavi_subgrp_peer_set_sending_video(e, 1);
        has_video.add(e);
        OSM_LOG(OSM_LOG_INFO, kTag, "main subgroup peer [%s@%s] has video", m.userid, or_null(m.svc_id));
      }
    } else if (sonavi_subgrp_peer_is_sending_video(e) != video) {
      sonavi_subgrp_peer_set_sending_video(e, video);
      (video ? has_video : lost_video).add(e);
    }
  }
  for (size_t i = 0; i < disconnected_cnt; ++i) {
    const sonavi_subgrp_member_t& m = disconnected[i];
    sonavi_peer_info_t* peer = peer_of(conf, m.userid, m.svc_id);
    if (!peer) continue;
    if (sonavi_subgrp_peer_t* e = sonavi_subgrp_info_find_peer(main, peer)) {
      removed.add(e);
      OSM_LOG(OSM_LOG_INFO, kTag, "main subgroup removed peer[%s@%s]", m.userid, or_null(m.svc_id));
    }
    _remove_peer_from_all_subgroups(conf, peer);
  }
  if (!added.empty() || !removed.empty()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "main subgroup has change of peers");
    fire_peer_updated(conf, main, added, removed);
  }
  if (!has_video.empty() || !lost_video.empty()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "main subgroup has changes of peer video status");
    fire_video_updated(conf, main, has_video, lost_video);
  }
}
