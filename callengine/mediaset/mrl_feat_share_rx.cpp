// Feature sharing, receiving half: the feature_set messages the server
// relays (other parties' sets, unsets and query answers) are checked for
// their share, order and source, kept as the latest value of each source,
// held back in a conference until their source is a member, dropped when a
// member reconnects or leaves, and handed to the share's receive callback.
// Queries of the other parties are answered with the own stored value.
// Everything here runs on the call's work queue.
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/mediaset/mrl_feat_share.h"
#include "callengine/mediaset/mrl_feat_share_int.h"
#include "feature_share.pb.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"
#include "signalling/proto/pb_msg.h"
#include "signalling/proto/sonavi_util.h"

namespace {

const char* const kTag = kMrlFeatShareTag;
constexpr int kMapExp = 10;
constexpr size_t kKeyMax = 2200;  // user id and service id of any length the call keeps

struct peer_fs_info {
  osm_obj_t obj;  // "peer-fs-inf"
  uint64_t last_seqno;
  int32_t last_type;
};

struct pended_rx_data {
  osm_obj_t obj;  // "fs-pended-rx-data"
  mrl_feat_share_data_t* data;  // retained
  int32_t type;
  int64_t pended_ns;
};

bool is_multi(const mrl_feat_share_t* fs) { return fs->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_MULTI_SETTER; }
bool is_conf(mrl_feat_share_t* fs) { return mrl_call_get_comm_type(fs->call) == MRL_CALL_COMM_TYPE_CONF; }

// The map key of a source; returns its length.
size_t src_key(char* out, size_t size, const char* userid, const char* svc_id) {
  _mrl_fs_src_key(out, size, userid, svc_id);
  return strlen(out);
}

const char* str_of(osm_ostr_t* s) { return s ? osm_ostr_get_str(s) : nullptr; }

// Equal ids: equal user ids, and both service ids absent (or empty) or equal.
bool same_id(const char* a_uid, const char* a_svc, const char* b_uid, const char* b_svc) {
  if (!a_uid || !b_uid || strcmp(a_uid, b_uid) != 0) return false;
  const bool a_has = a_svc && a_svc[0], b_has = b_svc && b_svc[0];
  if (a_has != b_has) return false;
  return !a_has || strcmp(a_svc, b_svc) == 0;
}

void peer_info_destroy(void* p) { osm_mem_release(p); }

void pended_destroy(void* p) {
  auto* pr = static_cast<pended_rx_data*>(p);
  mrl_feat_share_data_release(pr->data);
  osm_mem_release(pr);
}

void data_destroy(void* p) {
  auto* d = static_cast<mrl_feat_share_data_t*>(p);
  if (d->con) mrl_feat_set_msg_container_release(d->con);
  osm_ostr_release(d->src_userid);
  osm_ostr_release(d->src_svc_id);
  if (d->owned) osm_mem_release(const_cast<uint8_t*>(d->data));
  osm_mempool_t* pool = d->pool;
  osm_mempool_free(d);
  osm_mempool_release(pool);
}

// A received value with one reference; takes over `owned_bytes` (freed on failure).
mrl_feat_share_data_t* create_data(mrl_feat_share_t* fs, mrl_feat_set_msg_container_t* con, const char* userid,
                                   const char* svc_id, const uint8_t* bytes, size_t len, uint32_t age_ms,
                                   bool owned) {
  auto* d = static_cast<mrl_feat_share_data_t*>(_osm_mempool_calloc(fs->data_pool));
  if (!d) {
    if (owned) osm_mem_release(const_cast<uint8_t*>(bytes));
    return nullptr;
  }
  osm_obj_init(d, "feat-set-data", data_destroy, d);
  osm_mempool_retain(fs->data_pool);
  d->pool = fs->data_pool;
  d->fid = fs->fid;
  d->data = bytes;
  d->len = len;
  d->age_ms = age_ms;
  d->owned = owned ? 1 : 0;
  if (con && osm_obj_retain(con, "feat-set-data", __FILE__, __LINE__)) d->con = con;
  d->src_userid = osm_ostr_create_with_str(nullptr, userid ? userid : "");
  d->src_svc_id = svc_id && svc_id[0] ? osm_ostr_create_with_str(nullptr, svc_id) : nullptr;
  if (!d->src_userid || (svc_id && svc_id[0] && !d->src_svc_id)) {
    mrl_feat_share_data_release(d);
    return nullptr;
  }
  return d;
}

// Stores `d` as the source's latest value (retained by the map).
void set_rx_data(mrl_feat_share_t* fs, const char* key, size_t klen, mrl_feat_share_data_t* d) {
  osm_hashmap_set_objpt(fs->rx_data_map, key, klen, d);
}

bool unset_rx_data(mrl_feat_share_t* fs, const char* key, size_t klen) {
  return osm_hashmap_remove(fs->rx_data_map, key, klen);
}

void fire_recv_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* fs = osm_ova_next_as<mrl_feat_share_t*>(ova);
  const int32_t type = osm_ova_next_as<int32_t>(ova);
  auto* d = osm_ova_next_as<mrl_feat_share_data_t*>(ova);
  if (fs->recv_cb)
    fs->recv_cb(type, d, fs->recv_user_data);
  else
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot fire feature recv event. fid(%d)", static_cast<int>(fs->fid));
  osm_ova_release(ova);  // drops the references on the share and the value
}

void fire(mrl_feat_share_t* fs, int32_t type, mrl_feat_share_data_t* d) {
  OSM_LOG(OSM_LOG_INFO, kTag, "notify RX feature set. fid(%d) op(%s) source(%s@%s) elapsed_ms(%u)",
          static_cast<int>(fs->fid), mrl_feat_share_recv_type_str(type), str_of(d->src_userid),
          d->src_svc_id ? str_of(d->src_svc_id) : "(null)", d->age_ms);
  if (is_multi(fs)) {
    const int32_t queued = fs->queued_cnt.load(std::memory_order_seq_cst);
    if (queued > 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] set multi-own tx discard flag (in-q-cnt:%d  sync-ver:%lld)", fs->name,
              queued, static_cast<long long>(fs->sync_ver));
      fs->discard_cnt = queued;
    } else {
      fs->discard_cnt = 0;
    }
  }
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "rx-feat-set");
  if (!ova) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot fire rx feature-set, fs retain failed");
    return;
  }
  osm_ova_put_obj(ova, fs);
  osm_ova_put(ova, type);
  osm_ova_put_obj(ova, d);
  if (ova->obj_count != 2) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot fire rx feature-set, data retain failed");
    osm_ova_release(ova);
    return;
  }
  osm_workqueue_async(fs->cbq, fire_recv_task, ova);
}

void pend_rx_data(mrl_feat_share_t* fs, const char* key, size_t klen, int32_t type, mrl_feat_share_data_t* d) {
  OSM_LOG(OSM_LOG_INFO, kTag,
          "RX feature[fid(%d) op(%s) source(%s@%s) elapsed_ms(%u)] source is not found, pending rx notification",
          static_cast<int>(fs->fid), mrl_feat_share_recv_type_str(type), str_of(d->src_userid),
          d->src_svc_id ? str_of(d->src_svc_id) : "(null)", d->age_ms);
  auto* pr = static_cast<pended_rx_data*>(osm_mem_calloc(nullptr, 8, 1, sizeof(pended_rx_data)));
  if (!pr || !mrl_feat_share_data_retain(d)) {
    osm_mem_release(pr);
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot hold back the value of %s", fs->name, key);
    return;
  }
  osm_obj_init(pr, "fs-pended-rx-da", pended_destroy, pr);
  pr->data = d;
  pr->type = type;
  pr->pended_ns = osm_time_get_mono_ns();
  osm_hashmap_set_objpt(fs->pended_rx_map, key, klen, pr);
  osm_obj_release(pr, "fs-pended", __FILE__, __LINE__);
}

// Whether the value of this source may be delivered now.
bool check_rx_data_source(mrl_feat_share_t* fs, const char* userid, const char* svc_id) {
  if (!is_conf(fs)) return true;
  if (same_id(userid, svc_id, _mrl_call_get_my_userid(fs->call), _mrl_call_get_my_svc_id(fs->call))) return true;
  osm_array_t* members = _mrl_call_get_conf_members(fs->call);
  const int32_t n = members ? static_cast<int32_t>(osm_array_get_count(members)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* m = static_cast<mrl_call_conf_parti_info_t*>(osm_array_obj_get(members, i));
    if (m && same_id(userid, svc_id, str_of(m->userid), str_of(m->svc_id))) return true;
  }
  return false;
}

peer_fs_info* find_peer_info(mrl_feat_share_t* fs, const char* key, size_t klen) {
  void* p = nullptr;
  return osm_hashmap_get_objpt(fs->peer_info_map, key, klen, &p) ? static_cast<peer_fs_info*>(p) : nullptr;
}

// Fires an unset for a source whose value went (no value object behind it).
void fire_unset_for(mrl_feat_share_t* fs, const char* userid, const char* svc_id) {
  mrl_feat_share_data_t* d = create_data(fs, nullptr, userid, svc_id, nullptr, 0, 0, false);
  if (!d) return;
  fire(fs, MRL_FEAT_SHARE_RECV_UNSET, d);
  mrl_feat_share_data_release(d);
}

// The result of one entry: 0 taken or dropped, else the refusal's release code.
uint32_t handle_entry(mrl_feat_share_t* fs, mrl_feat_set_msg_container_t* con, FeatureSet* msg,
                      FeatureInfo* info, uint8_t** scratch) {
  if (!info || !info->source || !info->source[0]) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] received invalid feature-set. src_userid=%p", fs->name,
            info ? static_cast<void*>(info->source) : nullptr);
    return QUARN_REL_CODE_INVALID_FEATURE_SET;
  }
  const char* svc = info->source_svc_id && info->source_svc_id[0] ? info->source_svc_id : nullptr;
  char key[kKeyMax];
  const size_t klen = src_key(key, sizeof(key), info->source, svc);
  if (!is_multi(fs)) {
    peer_fs_info* pi = find_peer_info(fs, key, klen);
    if (pi && msg->seqno <= pi->last_seqno) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] received feature set for user(%.*s) is too old (rx-seq:%llu  stored-seq:%llu)",
              fs->name, 256, info->source, static_cast<unsigned long long>(msg->seqno),
              static_cast<unsigned long long>(pi->last_seqno));
      return 0;
    }
    if (!pi) {
      pi = static_cast<peer_fs_info*>(osm_mem_calloc(nullptr, 8, 1, sizeof(peer_fs_info)));
      if (!pi) return 0;
      osm_obj_init(pi, "peer-fs-inf", peer_info_destroy, pi);
      pi->last_type = -1;
      osm_hashmap_set_objpt(fs->peer_info_map, key, klen, pi);
      osm_obj_release(pi, "peer-fs-inf", __FILE__, __LINE__);
    }
    pi->last_seqno = msg->seqno;
  }
  int32_t type;
  if (!info->has_op) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] strange, RX feature set does not contiain op.", fs->name);
    return QUARN_REL_CODE_INVALID_FEATURE_SET;
  }
  const uint32_t op = qrn_pb_enum_value(info->op);
  if (op == FEATURE_INFO__OP_TYPE__SET) {
    type = MRL_FEAT_SHARE_RECV_SET;
  } else if (op == FEATURE_INFO__OP_TYPE__UNSET) {
    type = MRL_FEAT_SHARE_RECV_UNSET;
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] unsupported feature op(%d)", fs->name, static_cast<int>(op));
    return QUARN_REL_CODE_INVALID_FEATURE_SET;
  }
  const uint8_t* bytes = info->has_data ? info->data.data : nullptr;
  size_t len = info->has_data ? info->data.len : 0;
  bool owned = false;
  const uint32_t comp = info->has_comp_type ? qrn_pb_enum_value(info->comp_type) : 0;
  if (info->has_data && comp != 0) {
    if (comp != QUARN_COMP_TYPE__ZLIB) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] not supported compress type(%d) for source(%s)", fs->name,
              static_cast<int>(comp), info->source);
      return QUARN_REL_CODE_INVALID_FEATURE_SET;
    }
    // One 1 MiB buffer serves every entry of the message; each value then
    // moves into a block of its own size.
    if (!*scratch) *scratch = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, MRL_FEAT_SHARE_MAX_DATA));
    const int n = *scratch ? osm_compress_decompress(OSM_COMPRESS_KIND_ZLIB, info->data.data, info->data.len,
                                                     *scratch, MRL_FEAT_SHARE_MAX_DATA)
                           : -1;
    uint8_t* own = n > 0 ? static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, static_cast<size_t>(n))) : nullptr;
    if (n < 0 || (n > 0 && !own)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot decompress(zlib) data for source(%s)", fs->name, info->source);
      return QUARN_REL_CODE_INVALID_FEATURE_SET;
    }
    if (own) memcpy(own, *scratch, static_cast<size_t>(n));
    bytes = own;
    len = static_cast<size_t>(n);
    owned = own != nullptr;
  }
  const uint64_t elapse = info->has_elapse ? info->elapse : 0;
  const uint32_t age = elapse > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(elapse);
  mrl_feat_share_data_t* d = create_data(fs, con, info->source, svc, bytes, len, age, owned);
  if (!d) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot keep the value of %s", fs->name, key);
    return 0;
  }
  if (is_multi(fs) && (!bytes || len == 0)) type = MRL_FEAT_SHARE_RECV_UNSET;
  if (type == MRL_FEAT_SHARE_RECV_UNSET)
    unset_rx_data(fs, key, klen);
  else
    set_rx_data(fs, key, klen, d);
  if (is_multi(fs)) {
    fs->own.stored = type == MRL_FEAT_SHARE_RECV_SET ? 1 : 0;
    fire(fs, type, d);
  } else if (check_rx_data_source(fs, info->source, svc)) {
    fire(fs, type, d);
  } else {
    pend_rx_data(fs, key, klen, type, d);
  }
  if (is_multi(fs)) {
    if (msg->has_ver) {
      OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] updating multi-own sync version %lld -> %u", fs->name,
              static_cast<long long>(fs->sync_ver), msg->ver);
      fs->sync_ver = msg->ver;
      const int32_t last = fs->last_sent_ver.load(std::memory_order_seq_cst);
      if (static_cast<int64_t>(last) < static_cast<int64_t>(msg->ver)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] updating multi-own last-sent-ver %lld -> %lld", fs->name,
                static_cast<long long>(last), static_cast<long long>(msg->ver));
        fs->last_sent_ver.store(static_cast<int32_t>(msg->ver), std::memory_order_seq_cst);
      }
      _mrl_fs_clear_retry_reqs(fs);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] received multi-own data without ver", fs->name);
    }
  } else if (peer_fs_info* pi = find_peer_info(fs, key, klen)) {
    pi->last_type = type;
  }
  mrl_feat_share_data_release(d);
  return 0;
}

// One reading copy of the event's pack, or none.
osm_ova_t* event_pack(osm_evtq_event_t* event) {
  auto* ea = static_cast<mrl_call_evt_arg_t*>(event->data);
  return ea && ea->ova ? osm_ova_dup(nullptr, ea->ova) : nullptr;
}

}  // namespace

bool _mrl_fs_rx_init(mrl_feat_share_t* fs) {
  fs->data_pool = _osm_mempool_pool_create("fs-rx-data", nullptr, 16, sizeof(mrl_feat_share_data_t));
  fs->peer_info_map = osm_hashmap_create("peer-info-map", kMapExp);
  fs->pended_rx_map = osm_hashmap_create("pended-rx-data-map", kMapExp);
  fs->rx_data_map = osm_hashmap_create("rx-data-map", kMapExp);
  return fs->data_pool && fs->peer_info_map && fs->pended_rx_map && fs->rx_data_map;
}

void _mrl_fs_rx_fini(mrl_feat_share_t* fs) {
  osm_hashmap_release(fs->peer_info_map);
  osm_hashmap_release(fs->pended_rx_map);
  osm_hashmap_release(fs->rx_data_map);
  osm_mempool_release(fs->data_pool);
}

int32_t _mrl_fs_peer_last_recv_type(mrl_feat_share_t* fs, const char* userid, const char* svc_id) {
  if (fs) OSM_ASSERT_ON_QUEUE(fs->wq);
  if (!userid) return -1;
  char key[kKeyMax];
  const size_t klen = src_key(key, sizeof(key), userid, svc_id);
  peer_fs_info* pi = find_peer_info(fs, key, klen);
  return pi ? pi->last_type : -1;
}

void _mrl_fs_on_rx_feat_set(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  osm_ova_t* ova = event_pack(event);
  if (!ova) return;
  const uint32_t msg_id = osm_ova_next_as<uint32_t>(ova);
  auto* con = osm_ova_next_as<mrl_feat_set_msg_container_t*>(ova);
  auto* result = osm_ova_next_as<int32_t*>(ova);
  auto* rel_code = osm_ova_next_as<int32_t*>(ova);
  osm_ova_release(ova);
  FeatureSet* msg = con ? con->msg : nullptr;
  if (!msg || !msg->has_fid || msg->fid != fs->fid) {
    OSM_LOG(OSM_LOG_DBG, kTag, "received rx feat is not for this (%d)", msg ? static_cast<int>(msg->fid) : -1);
    return;
  }
  if (!msg->has_seqno) {
    OSM_LOG_ASSERT("fs[%s] received feature-set without seqno", fs->name);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] received feature set. msg_id(%u) seqno(%llu)", fs->name, msg_id,
          static_cast<unsigned long long>(msg->seqno));
  auto refuse = [&](uint32_t code) {
    if (result) *result = MRL_RESULT_NOK;
    if (rel_code) *rel_code = static_cast<int32_t>(code);
  };
  if (fs->mode == MRL_FEAT_SHARE_MODE_SHARED_BY_SINGLE_SETTER &&
      mrl_call_get_comm_type(fs->call) == MRL_CALL_COMM_TYPE_CALL && fs->own.is_set) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] already set the data. decline received feature-set", fs->name);
    refuse(QUARN_REL_CODE_INVALID_STATE);
    return;
  }
  if (is_multi(fs) && msg->has_ver && static_cast<int64_t>(msg->ver) < fs->sync_ver) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] received multi-own data with ver(%u). my last sync ver is %lld. discarding..",
            fs->name, msg->ver, static_cast<long long>(fs->sync_ver));
    return;
  }
  if (msg->n_feat_data == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "fs[%s] RX feature set does not contain any data", fs->name);
    return;
  }
  uint8_t* scratch = nullptr;
  for (size_t i = 0; i < msg->n_feat_data; ++i) {
    const uint32_t code = handle_entry(fs, con, msg, msg->feat_data[i], &scratch);
    if (code) refuse(code);
  }
  osm_mem_release(scratch);
}

void _mrl_fs_on_feat_query_recv(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  osm_ova_t* ova = event_pack(event);
  if (!ova) return;
  const uint32_t fid = osm_ova_next_as<uint32_t>(ova);
  const uint8_t request_age = osm_ova_next_as<uint8_t>(ova);
  osm_ova_release(ova);
  if (fid != fs->fid) {
    OSM_LOG(OSM_LOG_DBG, kTag, "fs[%s] is not for this FEAT_QUERY(%d)", fs->name, static_cast<int>(fid));
    return;
  }
  if (!fs->own.stored || !fs->own.buf || fs->own.len == 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] does not have stored data. cannot give query-response", fs->name);
    return;
  }
  const int64_t d = request_age ? osm_time_get_mono_ns() - fs->own.stored_ns : 0;
  const uint64_t age = d > 0 ? static_cast<uint64_t>(d) / 1000000 : 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] giving fs-data as response of query. data-age:%llumsec", fs->name,
          static_cast<unsigned long long>(age));
  // A snapshot: an own set queued before the answer may rewrite the buffer.
  auto* snap = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, fs->own.len));
  if (!snap) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fs[%s] cannot copy the stored value for the answer", fs->name);
    return;
  }
  memcpy(snap, fs->own.buf, fs->own.len);
  _mrl_fs_send_fs_data_with_comp_type(fs, age > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(age),
                                      fs->own.compressed, snap, fs->own.len, nullptr, nullptr, 1);
  osm_mem_release(snap);
}

void _mrl_fs_on_participants_updated(osm_evtq_event_t* event) {
  auto* fs = static_cast<mrl_feat_share_t*>(event->user_data);
  if (!is_conf(fs)) return;
  osm_ova_t* ova = event_pack(event);
  osm_array_t* left = ova ? osm_ova_next_as<osm_array_t*>(ova) : nullptr;
  OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] received participants updated event", fs->name);
  char key[kKeyMax];
  osm_array_t* members = _mrl_call_get_conf_members(fs->call);
  const int32_t n = members ? static_cast<int32_t>(osm_array_get_count(members)) : 0;
  for (int32_t i = 0; i < n; ++i) {
    auto* m = static_cast<mrl_call_conf_parti_info_t*>(osm_array_obj_get(members, i));
    if (!m || !m->userid) continue;
    const char* uid = str_of(m->userid);
    const char* svc = str_of(m->svc_id);
    const size_t klen = src_key(key, sizeof(key), uid, svc);
    void* p = nullptr;
    const bool has_pended = osm_hashmap_get_objpt(fs->pended_rx_map, key, klen, &p);
    if (m->reconnected) {
      if (is_multi(fs)) continue;
      OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] detected reconnected participant(%s@%s).", fs->name, uid,
              svc ? svc : "(null)");
      // Its new share counts its messages from 0 again.
      osm_hashmap_remove(fs->peer_info_map, key, klen);
      if (unset_rx_data(fs, key, klen)) {
        OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] giving unset event for reconnection (%s@%s)", fs->name, uid,
                svc ? svc : "(null)");
        fire_unset_for(fs, uid, svc);
      }
      if (has_pended) {
        OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] removed pended data for reconnected participant", fs->name);
        osm_hashmap_remove(fs->pended_rx_map, key, klen);
      }
    } else if (has_pended) {
      auto* pr = static_cast<pended_rx_data*>(p);
      OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] has pended rx data for %s@%s", fs->name, uid, svc ? svc : "(null)");
      if (pr->data->age_ms != 0) {
        const int64_t w = (osm_time_get_mono_ns() - pr->pended_ns) / 1000000;
        if (w > 0) pr->data->age_ms += static_cast<uint32_t>(w);
      }
      fire(fs, pr->type, pr->data);
      osm_hashmap_remove(fs->pended_rx_map, key, klen);
    }
  }
  const int32_t nl = left && !is_multi(fs) ? static_cast<int32_t>(osm_array_get_count(left)) : 0;
  for (int32_t i = 0; i < nl; ++i) {
    auto* dp = static_cast<mrl_call_conf_parti_disconn_param_t*>(osm_array_obj_get(left, i));
    if (!dp || !dp->userid) continue;
    const char* uid = str_of(dp->userid);
    const char* svc = str_of(dp->svc_id);
    const size_t klen = src_key(key, sizeof(key), uid, svc);
    osm_hashmap_remove(fs->peer_info_map, key, klen);
    osm_hashmap_remove(fs->pended_rx_map, key, klen);
    if (unset_rx_data(fs, key, klen)) {
      fire_unset_for(fs, uid, svc);
      OSM_LOG(OSM_LOG_INFO, kTag, "fs[%s] removed feature data from disconnected participat %s@%s", fs->name, uid,
              svc ? svc : "(null)");
    }
  }
  osm_ova_release(ova);
}

// ---- received-value accessors ----------------------------------------------------

uint32_t mrl_feat_share_data_get_fid(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return MRL_FEAT_SHARE_MAX_FID;
  }
  return data->fid;
}

const uint8_t* mrl_feat_share_data_get_ptr(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return nullptr;
  }
  return data->data;
}

size_t mrl_feat_share_data_get_len(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return 0;
  }
  return data->len;
}

const char* mrl_feat_share_data_get_src_userid(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return nullptr;
  }
  return str_of(data->src_userid);
}

const char* mrl_feat_share_data_get_src_svc_id(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return nullptr;
  }
  return str_of(data->src_svc_id);
}

uint32_t mrl_feat_share_data_get_age_msec(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return 0;
  }
  return data->age_ms;
}

bool mrl_feat_share_data_retain(mrl_feat_share_data_t* data) {
  return osm_obj_retain(data, "feat-set-data", __FILE__, __LINE__);
}

void mrl_feat_share_data_release(mrl_feat_share_data_t* data) {
  if (!data) {
    OSM_LOG_ASSERT("data is null");
    return;
  }
  osm_obj_release(data, "feat-set-data", __FILE__, __LINE__);
}
