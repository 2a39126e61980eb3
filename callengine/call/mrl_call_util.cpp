#include "callengine/call/mrl_call_util.h"

#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "mArgPool";
const char kInternalTag[] = "mrlInternal";

osm_once_t g_pool_once;
osm_mempool_t* g_pool;

void create_pool(void*) { g_pool = _osm_mempool_pool_create("mArgPool", nullptr, 16, sizeof(mrl_call_arg_t)); }

// Runtime object of `size` zero bytes in `zone` (or none) with `label`.
template <typename T>
T* new_obj(osm_zone_t* zone, const char* label, osm_obj_destroy_fn destroy) {
  auto* obj = static_cast<T*>(osm_mem_calloc(zone, 8, 1, sizeof(T)));
  if (!obj) return nullptr;
  osm_obj_init(obj, label, destroy, obj);
  return obj;
}

// A text object of `text` in `zone`, or null for a null or empty text.
osm_ostr_t* text_or_none(osm_zone_t* zone, const char* text) {
  return text && text[0] ? osm_ostr_create_with_str(zone, text) : nullptr;
}

// Takes a reference to each present text; on a failure drops those taken.
bool retain_all(osm_ostr_t* const* texts, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (texts[i] && !osm_ostr_retain(texts[i])) {
      while (i-- > 0) osm_ostr_release(texts[i]);
      return false;
    }
  }
  return true;
}

const char* str_or(osm_ostr_t* s, const char* none) { return s ? osm_ostr_get_str(s) : none; }

bool same_text(osm_ostr_t* a, const char* b) {
  const bool a_none = !a || osm_ostr_get_len(a) == 0;
  const bool b_none = !b || !b[0];
  if (a_none || b_none) return a_none == b_none;
  return strcmp(osm_ostr_get_str(a), b) == 0;
}

void peer_id_destroy(void* arg) {
  auto* p = static_cast<mrl_peer_id_t*>(arg);
  osm_ostr_release(p->userid);
  osm_ostr_release(p->svc_id);
  osm_mem_release(p);
}

void vid_strm_req_destroy(void* arg) {
  auto* r = static_cast<mrl_call_vid_strm_req_t*>(arg);
  osm_ostr_release(r->userid);
  osm_ostr_release(r->svc_id);
  osm_ostr_release(r->sub_grp);
  osm_mem_release(r);
}

void member_media_destroy(void* arg) {
  auto* m = static_cast<mrl_conf_member_media_t*>(arg);
  osm_obj_release(m->member, "mbr-media", __FILE__, __LINE__);
  osm_mem_release(m);
}

void disconn_param_destroy(void* arg) {
  auto* d = static_cast<mrl_call_conf_parti_disconn_param_t*>(arg);
  osm_ostr_release(d->userid);
  osm_ostr_release(d->svc_id);
  osm_ostr_release(d->reason);
  osm_mem_release(d);
}

void parti_info_destroy(void* arg) {
  auto* p = static_cast<mrl_call_conf_parti_info_t*>(arg);
  osm_ostr_release(p->userid);
  osm_ostr_release(p->svc_id);
  osm_mem_release(p);
}

void app_data_tgt_destroy(void* arg) {
  auto* t = static_cast<mrl_call_app_data_tgt_t*>(arg);
  osm_ostr_release(t->userid);
  osm_ostr_release(t->svc_id);
  osm_mem_release(t);
}

void evt_arg_destroy(void* arg) {
  auto* e = static_cast<mrl_call_evt_arg_t*>(arg);
  osm_ova_release(e->ova);
  osm_mem_release(e);
}

void feat_set_destroy(void* arg) {
  auto* c = static_cast<mrl_feat_set_msg_container_t*>(arg);
  if (c->msg) feature_set__free_unpacked(c->msg, mrl_pb_allocator());
  osm_mem_release(c);
}

}  // namespace

// ---- argument pool ------------------------------------------------------

mrl_call_arg_t* mrl_call_arg_alloc(mrl_call_t* call) {
  osm_once(&g_pool_once, create_pool, nullptr);
  if (!osm_obj_retain(call, "call-arg", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot alloc call arg, call is releasing");
    return nullptr;
  }
  auto* arg = g_pool ? static_cast<mrl_call_arg_t*>(_osm_mempool_calloc(g_pool)) : nullptr;
  if (!arg) {
    osm_obj_release(call, "call-arg", __FILE__, __LINE__);
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot alloc call arg, pool exhausted");
    return nullptr;
  }
  arg->call = call;
  return arg;
}

void mrl_call_arg_free(mrl_call_arg_t* arg) {
  if (!arg) return;
  osm_obj_release(arg->call, "call-arg", __FILE__, __LINE__);
  osm_mempool_free(arg);
}

// ---- peer id -------------------------------------------------------------

mrl_peer_id_t* mrl_peer_id_create(osm_ostr_t* userid, osm_ostr_t* svc_id) {
  if (!userid) return nullptr;
  osm_ostr_t* const texts[] = {userid, svc_id};
  if (!retain_all(texts, 2)) return nullptr;
  char display[128];
  if (svc_id && osm_ostr_get_len(svc_id) > 0)
    snprintf(display, sizeof(display), "%s@%s", osm_ostr_get_str(userid), osm_ostr_get_str(svc_id));
  else
    snprintf(display, sizeof(display), "%s", osm_ostr_get_str(userid));
  auto* p = new_obj<mrl_peer_id_t>(nullptr, display, peer_id_destroy);
  if (!p) {
    osm_ostr_release(userid);
    osm_ostr_release(svc_id);
    return nullptr;
  }
  p->userid = userid;
  p->svc_id = svc_id;
  memcpy(p->display, display, sizeof(display));
  return p;
}

mrl_peer_id_t* mrl_peer_id_create_with_str(const char* userid, const char* svc_id) {
  if (!userid) return nullptr;
  osm_ostr_t* u = osm_ostr_create_with_str(nullptr, userid);
  osm_ostr_t* s = text_or_none(nullptr, svc_id);
  mrl_peer_id_t* p = u && (s || !svc_id || !svc_id[0]) ? mrl_peer_id_create(u, s) : nullptr;
  osm_ostr_release(u);
  osm_ostr_release(s);
  return p;
}

bool mrl_peer_id_is_same(const mrl_peer_id_t* a, const mrl_peer_id_t* b) {
  if (!a || !b) return false;
  return mrl_peer_id_match(a, osm_ostr_get_str(b->userid), b->svc_id ? osm_ostr_get_str(b->svc_id) : nullptr);
}

bool mrl_peer_id_match(const mrl_peer_id_t* peer, const char* userid, const char* svc_id) {
  if (!peer || !userid) return false;
  return strcmp(osm_ostr_get_str(peer->userid), userid) == 0 && same_text(peer->svc_id, svc_id);
}

void mrl_peer_id_release(mrl_peer_id_t* peer) { osm_obj_release(peer, "peer-id", __FILE__, __LINE__); }

// ---- conference stream requests ------------------------------------------

mrl_call_vid_strm_req_t* mrl_call_vid_strm_req_create(osm_zone_t* zone, const char* userid, const char* svc_id,
                                                      const char* sub_grp, uint32_t res) {
  if (!userid || !userid[0]) {
    OSM_LOG_ASSERT("userid is null");
    return nullptr;
  }
  auto* r = new_obj<mrl_call_vid_strm_req_t>(zone, userid, vid_strm_req_destroy);
  if (!r) return nullptr;
  r->userid = osm_ostr_create_with_str(zone, userid);
  r->svc_id = text_or_none(zone, svc_id);
  r->sub_grp = text_or_none(zone, sub_grp);
  r->res = res;
  r->type = REQ_START;
  r->media = MRL_MEDIA_VIDEO;
  if (!r->userid || (svc_id && svc_id[0] && !r->svc_id) || (sub_grp && sub_grp[0] && !r->sub_grp)) {
    osm_obj_release(r, "vstrm-req", __FILE__, __LINE__);
    return nullptr;
  }
  return r;
}

void mrl_call_vid_strm_req_set_type(mrl_call_vid_strm_req_t* req, int32_t type) {
  if (req) req->type = type;
}

void mrl_call_vid_strm_req_set_media(mrl_call_vid_strm_req_t* req, int32_t media) {
  if (req) req->media = media;
}

int32_t mrl_call_vid_strm_req_array_add(osm_array_t* array, mrl_call_vid_strm_req_t* req) {
  if (!array || !req) {
    OSM_LOG_ASSERT("array or req is null");
    return -1;
  }
  osm_array_obj_add(array, req);
  return static_cast<int32_t>(osm_array_get_count(array));
}

void mrl_call_vid_strm_req_release(mrl_call_vid_strm_req_t* req) {
  osm_obj_release(req, "vstrm-req", __FILE__, __LINE__);
}

void mrc_priv_print_conf_strm_reqs(osm_ostr_t* out, osm_array_t* reqs) {
  if (!out) return;
  const auto count = static_cast<int32_t>(osm_array_get_count(reqs));
  osm_ostr_add_format(out, -1, "req-cnt:%d\n", count);
  for (int32_t i = 0; i < count; ++i) {
    auto* r = static_cast<mrl_call_vid_strm_req_t*>(osm_array_obj_get(reqs, i));
    if (!r) continue;
    const bool video_start = r->type == REQ_START && r->media == MRL_MEDIA_VIDEO;
    osm_ostr_add_format(out, -1, "[[req-type:%s],[userid:%s@%s],[ch:%s],[media:%s],[resolution:%s]]\n",
                        mrl_call_conf_strm_req_type_str(r->type), str_or(r->userid, ""), str_or(r->svc_id, ""),
                        str_or(r->sub_grp, ""), mrl_media_type_str(r->media),
                        video_start ? mrl_video_res_str(static_cast<int32_t>(r->res)) : "na");
  }
}

// ---- conference member media ---------------------------------------------

mrl_conf_member_media_t* mrl_conf_member_media_create(void* member, uint32_t media_type, uint32_t value) {
  if (!osm_obj_retain(member, "mbr-media", __FILE__, __LINE__)) return nullptr;
  auto* m = new_obj<mrl_conf_member_media_t>(nullptr, static_cast<osm_obj_t*>(member)->label, member_media_destroy);
  if (!m) {
    osm_obj_release(member, "mbr-media", __FILE__, __LINE__);
    return nullptr;
  }
  m->member = static_cast<osm_obj_t*>(member);
  m->media_type = media_type;
  m->value = value;
  return m;
}

void mrl_conf_member_media_release(mrl_conf_member_media_t* media) {
  osm_obj_release(media, "mbr-media", __FILE__, __LINE__);
}

// ---- conference participants -------------------------------------------

mrl_call_conf_parti_disconn_param_t* _mrl_call_conf_parti_disconn_param_create(osm_zone_t* zone, osm_ostr_t* userid,
                                                                               osm_ostr_t* svc_id, osm_ostr_t* reason) {
  if (!userid) {
    OSM_LOG_ASSERT("cannot create disconn param, userid must be set");
    return nullptr;
  }
  // Without a reason the member left normally.
  osm_ostr_t* normal = reason ? nullptr : osm_ostr_create_with_str(zone, "normal");
  osm_ostr_t* const texts[] = {userid, svc_id, reason ? reason : normal};
  if (!texts[2] || !retain_all(texts, 3)) {
    osm_ostr_release(normal);
    return nullptr;
  }
  osm_ostr_release(normal);  // the retain above holds it
  auto* d = new_obj<mrl_call_conf_parti_disconn_param_t>(zone, osm_ostr_get_str(userid), disconn_param_destroy);
  if (!d) {
    for (osm_ostr_t* t : texts) osm_ostr_release(t);
    return nullptr;
  }
  d->userid = texts[0];
  d->svc_id = texts[1];
  d->reason = texts[2];
  return d;
}

void _mrl_call_conf_parti_disconn_param_release(mrl_call_conf_parti_disconn_param_t* param) {
  osm_obj_release(param, "disconn-param", __FILE__, __LINE__);
}

mrl_call_conf_parti_info_t* _mrl_call_conf_parti_info_create(osm_zone_t* zone, osm_ostr_t* userid, osm_ostr_t* svc_id) {
  if (!userid) return nullptr;
  osm_ostr_t* const texts[] = {userid, svc_id};
  if (!retain_all(texts, 2)) return nullptr;
  auto* p = new_obj<mrl_call_conf_parti_info_t>(zone, osm_ostr_get_str(userid), parti_info_destroy);
  if (!p) {
    osm_ostr_release(userid);
    osm_ostr_release(svc_id);
    return nullptr;
  }
  p->userid = userid;
  p->svc_id = svc_id;
  return p;
}

void _mrl_call_conf_parti_info_release(mrl_call_conf_parti_info_t* info) {
  osm_obj_release(info, "parti-info", __FILE__, __LINE__);
}

// ---- application data, event arguments, feature sets -------------------

mrl_call_app_data_tgt_t* mrl_call_app_data_tgt_create(const char* userid, const char* svc_id) {
  if (!userid || !userid[0]) return nullptr;
  auto* t = new_obj<mrl_call_app_data_tgt_t>(nullptr, "ad-tgt", app_data_tgt_destroy);
  if (!t) return nullptr;
  t->userid = osm_ostr_create_with_str(nullptr, userid);
  t->svc_id = text_or_none(nullptr, svc_id);
  if (!t->userid || (svc_id && svc_id[0] && !t->svc_id)) {
    osm_obj_release(t, "ad-tgt", __FILE__, __LINE__);
    return nullptr;
  }
  return t;
}

void mrl_call_app_data_tgt_release(mrl_call_app_data_tgt_t* tgt) { osm_obj_release(tgt, "ad-tgt", __FILE__, __LINE__); }

mrl_call_evt_arg_t* mrl_call_evt_arg_create(const char* name) {
  const char* label = name ? name : "";
  osm_ova_t* ova = osm_ova_create(nullptr, 1, label);
  if (!ova) return nullptr;
  auto* e = new_obj<mrl_call_evt_arg_t>(nullptr, label, evt_arg_destroy);
  if (!e) {
    osm_ova_release(ova);
    return nullptr;
  }
  e->ova = ova;
  return e;
}

void mrl_call_evt_arg_release(mrl_call_evt_arg_t* arg) { osm_obj_release(arg, "evt-arg", __FILE__, __LINE__); }

mrl_feat_set_msg_container_t* mrl_feat_set_msg_container_create(const uint8_t* data, size_t len) {
  FeatureSet* msg = data ? feature_set__unpack(mrl_pb_allocator(), len, data) : nullptr;
  if (!msg) {
    OSM_LOG(OSM_LOG_CRIT, kInternalTag, "cannot unpack feat-set msg");
    return nullptr;
  }
  auto* c = new_obj<mrl_feat_set_msg_container_t>(nullptr, "feat-set-con", feat_set_destroy);
  if (!c) {
    feature_set__free_unpacked(msg, mrl_pb_allocator());
    return nullptr;
  }
  c->msg = msg;
  return c;
}

void mrl_feat_set_msg_container_release(mrl_feat_set_msg_container_t* con) {
  osm_obj_release(con, "feat-set-con", __FILE__, __LINE__);
}

// ---- protobuf allocator, texts, addresses -------------------------------

ProtobufCAllocator* mrl_pb_allocator(void) { return &qrn_pb_allocator; }

void mrl_util_str_view(mrl_str_view_t* view, const char* text) {
  if (!view) return;
  view->data = reinterpret_cast<const uint8_t*>(text);
  view->len = text ? strlen(text) : 0;
}

bool mrl_util_is_proxy_addr(const mrl_user_proxy_t* proxy, qrn_addr_t* remote) {
  if (!proxy || !remote || !proxy->address[0]) return false;
  // The proxy's text may carry IPv6 brackets; the address object's does not.
  const char* text = proxy->address;
  size_t len = strlen(text);
  if (text[0] == '[' && len >= 2 && text[len - 1] == ']') {
    ++text;
    len -= 2;
  }
  const char* ip = qrn_addr_get_address(remote);
  const bool proxy_v4 = memchr(text, '.', len) != nullptr && !memchr(text, ':', len);
  if (proxy_v4 && qrn_addr_is_nat64(remote)) ip = qrn_addr_get_orig_ipv4(remote);
  return ip && strlen(ip) == len && memcmp(ip, text, len) == 0;
}
