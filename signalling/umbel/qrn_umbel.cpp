#include "signalling/umbel/qrn_umbel.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_random.h"
#include "signalling/qrn_codes.h"

namespace {

osm_once_t g_mgr_once;
qrn_umbel_mgr_t* g_mgr;

bool umbel_retain(qrn_umbel_t* umbel) { return osm_obj_retain(umbel, "dflt-user", "--", __LINE__); }

void mgr_init(void*) {
  osm_zone_t* zone = osm_zone_create("umbel-zone");
  if (!zone) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot create umbel-zone");
    return;
  }
  void* block = osm_mem_calloc(zone, 8, 1, sizeof(qrn_umbel_mgr_t));
  if (!block) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot allocate umbel mgr");
    return;
  }
  auto* mgr = new (block) qrn_umbel_mgr_t{};
  mgr->zone = zone;
  mgr->next_inst_id.store(osm_random_u32() / 4 + 1);
  mgr->queue = osm_workqueue_create(zone, "umbel-gq", 1);
  mgr->next_bd_msg_id.store(osm_random_u32() / 4 + 1);
  if (!mgr->queue) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot create umbel-gq");
    return;
  }
  g_mgr = mgr;
}

// Copies with truncation to size - 1 characters; none gives an empty text.
void copy_text(char* dst, size_t size, const char* src) {
  if (!src) {
    dst[0] = '\0';
    return;
  }
  snprintf(dst, size, "%s", src);
}

// ---- instance list, run on the manager's queue ----

struct list_op {
  qrn_umbel_mgr_t* mgr;
  qrn_umbel_t* umbel;
  uint64_t id;
  qrn_umbel_t* found;
};

void list_add_op(void* arg) {
  auto* op = static_cast<list_op*>(arg);
  auto* node = static_cast<qrn_umbel_node_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_node_t)));
  if (!node) {
    OSM_LOG_ASSERT("cannot allocate node for umbel");
    return;
  }
  node->umbel = op->umbel;
  node->prev = op->mgr->tail;
  if (op->mgr->tail)
    op->mgr->tail->next = node;
  else
    op->mgr->head = node;
  op->mgr->tail = node;
}

void list_remove_op(void* arg) {
  auto* op = static_cast<list_op*>(arg);
  for (qrn_umbel_node_t* n = op->mgr->head; n; n = n->next) {
    if (n->umbel != op->umbel) continue;
    if (n->prev)
      n->prev->next = n->next;
    else
      op->mgr->head = n->next;
    if (n->next)
      n->next->prev = n->prev;
    else
      op->mgr->tail = n->prev;
    osm_mem_release(n);
    return;
  }
}

// The instance is retained while the list still holds it: removal runs on
// this queue before the instance is freed, so a retain here never touches
// freed memory, and an instance whose count already reached 0 is skipped.
void list_find_op(void* arg) {
  auto* op = static_cast<list_op*>(arg);
  for (qrn_umbel_node_t* n = op->mgr->head; n; n = n->next) {
    if (n->umbel->id != op->id) continue;
    if (umbel_retain(n->umbel)) op->found = n->umbel;
    return;
  }
}

void release_rsc(void* arg) {
  auto* umbel = static_cast<qrn_umbel_t*>(arg);
  if (umbel->mgr) {
    list_op op{umbel->mgr, umbel, 0, nullptr};
    osm_workqueue_sync(umbel->mgr->queue, list_remove_op, &op);
  }
  osm_workqueue_release(umbel->queue);
  qrn_user_agent_release(umbel->ua);
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel[%s] is released", umbel->obj.label);
  // The credential is a secret; do not leave it in freed memory.
  memset(umbel->credential, 0, sizeof(umbel->credential));
  osm_mem_release(umbel);
}

// SHA-256 over slot1 "::" slot2 "::" ctoken "::" slot0.
bool make_credential(qrn_umbel_t* umbel, qrn_bytes_view_t ctoken) {
  osm_crypto_hash_t* hash = osm_crypto_hash_create(OSM_CRYPTO_HASH_SHA256);
  if (!hash) return false;
  static const char sep[] = "::";
  // The hash takes 32-bit lengths; longer input goes in pieces.
  auto add = [&](const void* data, size_t len) {
    auto* p = static_cast<const uint8_t*>(data);
    while (len > 0) {
      uint32_t n = len > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(len);
      if (!osm_crypto_hash_process(hash, p, n)) return false;
      p += n;
      len -= n;
    }
    return true;
  };
  bool ok = add(umbel->str[1], strlen(umbel->str[1])) && add(sep, 2) && add(umbel->str[2], strlen(umbel->str[2])) &&
            add(sep, 2) && (ctoken.length == 0 || (ctoken.data && add(ctoken.data, ctoken.length))) &&
            add(sep, 2) && add(umbel->str[0], strlen(umbel->str[0]));
  ssize_t n = ok ? osm_crypto_hash_done(hash, umbel->credential, sizeof(umbel->credential)) : -1;
  osm_crypto_hash_release(hash);
  if (n <= 0) return false;
  umbel->credential_len = static_cast<size_t>(n);
  return true;
}

qrn_umbel_t* create_umbel(qrn_umbel_mgr_t* mgr, const qrn_umbel_comm_param_t* comm,
                          const qrn_umbel_conf_param_t* conf, const qrn_umbel_ue_param_t* ue,
                          const qrn_umbel_handler_t* handler, osm_workqueue_t* queue) {
  if (!mgr) {
    OSM_LOG_ASSERT("cannot create umbel, mgr is null");
    return nullptr;
  }
  if (!comm && !conf) {
    OSM_LOG_ASSERT("cannot create umbel, comm/conf param is null");
    return nullptr;
  }
  if (!ue) {
    OSM_LOG_ASSERT("cannot create umbel, ue_param is null");
    return nullptr;
  }
  if (!handler) {
    OSM_LOG_ASSERT("cannot create umbel, handler is null");
    return nullptr;
  }
  if (!queue) {
    OSM_LOG_ASSERT("cannot create umbel, workqueue is null");
    return nullptr;
  }
  // The client token is read below; a length without bytes is a fault.
  qrn_bytes_view_t ctoken = comm ? comm->ctoken : conf->ctoken;
  if (ctoken.length > 0 && !ctoken.data) {
    OSM_LOG_ASSERT("cannot create umbel, ctoken has no data");
    return nullptr;
  }
  if (!osm_workqueue_retain(queue)) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot create umbel, workqueue(%p) retain failed", static_cast<void*>(queue));
    return nullptr;
  }
  auto* umbel = static_cast<qrn_umbel_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_t)));
  if (!umbel) {
    OSM_LOG_ASSERT("cannot create umbel, allocation faile");
    osm_workqueue_release(queue);
    return nullptr;
  }
  umbel->mgr = mgr;
  umbel->id = mgr->next_inst_id.fetch_add(1) + 1;
  umbel->chan_state = QRN_UMBEL_CHAN_NONE;
  umbel->peer_chan_id = 0;
  umbel->handlers = *handler;
  umbel->queue = queue;
  umbel->ue_type = ue->ue_type;

  const char* stid;
  const char* svc_id;
  const char* tgt_svc_id;
  if (comm) {
    const char* slots[] = {comm->cid, comm->initiator, comm->responder, comm->i_zone, comm->r_zone, ue->dev_id};
    for (size_t i = 0; i < 6; ++i) copy_text(umbel->str[i], QRN_UMBEL_STR_SIZE, slots[i]);
    stid = comm->stid;
    svc_id = comm->svc_id;
    tgt_svc_id = comm->tgt_svc_id;
  } else {
    const char* slots[] = {conf->cid,    conf->participant, conf->room_id, conf->p_zone,
                           conf->x_zone, conf->dorak_ip,    conf->mix_ip,  ue->dev_id};
    for (size_t i = 0; i < 8; ++i) copy_text(umbel->str[i], QRN_UMBEL_STR_SIZE, slots[i]);
    umbel->mix_port = conf->mix_port;
    umbel->room_attr_cnt = conf->room_attr_cnt < QRN_UMBEL_MAX_ATTRS ? conf->room_attr_cnt : QRN_UMBEL_MAX_ATTRS;
    memcpy(umbel->room_attrs, conf->room_attrs, umbel->room_attr_cnt * sizeof(uint32_t));
    stid = conf->stid;
    svc_id = conf->svc_id;
    tgt_svc_id = conf->tgt_svc_id;
  }
  copy_text(umbel->stid, sizeof(umbel->stid), stid);
  copy_text(umbel->svc_id, sizeof(umbel->svc_id), svc_id);
  copy_text(umbel->tgt_svc_id, sizeof(umbel->tgt_svc_id), tgt_svc_id);

  if (!make_credential(umbel, ctoken)) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot create umbel, credential hash failed");
    osm_workqueue_release(queue);
    osm_mem_release(umbel);
    return nullptr;
  }
  umbel->ua = qrn_user_agent_create(ue->os_name, ue->os_ver, ue->dev_name, ue->mcc_mnc, ue->app_ver,
                                    ue->engine_ver, ue->app_release_info, ue->manufacturer);
  umbel->capa_cnt = ue->capa_cnt < QRN_UMBEL_MAX_ATTRS ? ue->capa_cnt : QRN_UMBEL_MAX_ATTRS;
  memcpy(umbel->capas, ue->capas, umbel->capa_cnt * sizeof(uint32_t));

  char label[160];
  snprintf(label, sizeof(label), "(%llu)/%s", static_cast<unsigned long long>(umbel->id), umbel->str[0]);
  osm_obj_init(umbel, label, release_rsc, umbel);

  list_op op{mgr, umbel, 0, nullptr};
  osm_workqueue_sync(mgr->queue, list_add_op, &op);
  return umbel;
}

}  // namespace

qrn_umbel_mgr_t* qrn_umbel_mgr_get(void) {
  osm_once(&g_mgr_once, mgr_init, nullptr);
  return g_mgr;
}

qrn_umbel_t* qrn_umbel_mgr_create_for_comm(qrn_umbel_mgr_t* mgr, const qrn_umbel_comm_param_t* comm,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue) {
  if (mgr && !comm) {
    OSM_LOG_ASSERT("cannot create umbel, comm/conf param is null");
    return nullptr;
  }
  return create_umbel(mgr, comm, nullptr, ue, handler, queue);
}

qrn_umbel_t* qrn_umbel_mgr_create_for_conf(qrn_umbel_mgr_t* mgr, const qrn_umbel_conf_param_t* conf,
                                           const qrn_umbel_ue_param_t* ue, const qrn_umbel_handler_t* handler,
                                           osm_workqueue_t* queue) {
  if (mgr && !conf) {
    OSM_LOG_ASSERT("cannot create umbel, comm/conf param is null");
    return nullptr;
  }
  return create_umbel(mgr, nullptr, conf, ue, handler, queue);
}

void qrn_umbel_release(qrn_umbel_t* umbel) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot release umbel, umbel is null");
    return;
  }
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "releasing umbel[%s]  refcnt=%d", umbel->obj.label,
          __atomic_load_n(&umbel->obj.refcnt, __ATOMIC_RELAXED));
  osm_obj_release(umbel, "dflt-user", "--", __LINE__);
}

void qrn_umbel_unregister_events(qrn_umbel_t* umbel) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot unregister events, umbel is null");
    return;
  }
  umbel->handlers = qrn_umbel_handler_t{};
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "event handlers are unregistered for umbel[%s]", umbel->obj.label);
}

bool qrn_umbel_get_conf_param(qrn_umbel_t* umbel, qrn_umbel_conf_param_t* out) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot get conf param, umbel is null");
    return false;
  }
  if (umbel->ue_type != QRN_UMBEL_UE_CONF || !out) {
    OSM_LOG_ASSERT("cannot get conf param, not conf umbel");
    return false;
  }
  out->cid = umbel->str[0];
  out->participant = umbel->str[1];
  out->room_id = umbel->str[2];
  out->p_zone = umbel->str[3];
  out->x_zone = umbel->str[4];
  out->dorak_ip = umbel->str[5];
  out->mix_ip = umbel->str[6];
  out->stid = umbel->stid;
  out->svc_id = umbel->svc_id;
  out->tgt_svc_id = umbel->tgt_svc_id;
  out->mix_port = umbel->mix_port;
  return true;
}

qrn_user_agent_t* qrn_umbel_get_user_agent(qrn_umbel_t* umbel) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot get user-agent from umbel, umbel is null");
    return nullptr;
  }
  return umbel->ua;
}

void _qrn_umbel_set_msg_hdr(qrn_umbel_t* umbel, qrn_umbel_msg_t* msg) {
  if (!umbel || !msg) {
    OSM_LOG_ASSERT("cannot set umbel msg header, umbel or msg is null");
    return;
  }
  qrn_umbel_msg_set_cid(msg, umbel->str[0]);
  qrn_umbel_msg_set_src_chan_id(msg, umbel->id);
  if (umbel->peer_chan_id != 0) qrn_umbel_msg_set_dst_chan_id(msg, umbel->peer_chan_id);
}

int32_t _qrn_umbel_chan_admit_req(qrn_umbel_t* umbel, uint32_t msg_id) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot send umbel message, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (umbel->chan_state == QRN_UMBEL_CHAN_ESTABLISHING && msg_id != 0x2141 && msg_id != 0x2142 &&
      msg_id != 0x214E) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send umbel message, channel is not yet established");
    return QRN_ERR_INVALID_PARAM;
  }
  if (umbel->chan_state == QRN_UMBEL_CHAN_NONE) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel channel is being established. umbel=%s", umbel->obj.label);
    umbel->chan_state = QRN_UMBEL_CHAN_ESTABLISHING;
  }
  return 0;
}

bool _qrn_umbel_chan_learn_peer(qrn_umbel_t* umbel, uint64_t src_chan_id, bool by_request) {
  if (!umbel || umbel->chan_state != QRN_UMBEL_CHAN_ESTABLISHING || src_chan_id == 0) return false;
  umbel->peer_chan_id = src_chan_id;
  umbel->chan_state = QRN_UMBEL_CHAN_ESTABLISHED;
  if (by_request)
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel channel is established by new request [dst-chan-id=%llu]",
            static_cast<unsigned long long>(src_chan_id));
  else
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel channel is established [dst-chan-id=%llu]",
            static_cast<unsigned long long>(src_chan_id));
  return true;
}

qrn_umbel_t* _qrn_umbel_mgr_find(qrn_umbel_mgr_t* mgr, uint64_t id) {
  if (!mgr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot process new umbel request, mgr is null");
    return nullptr;
  }
  list_op op{mgr, nullptr, id, nullptr};
  osm_workqueue_sync(mgr->queue, list_find_op, &op);
  return op.found;
}
