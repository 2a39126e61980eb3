#include "signalling/umbel/qrn_umbel.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_random.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_bd_int.h"
#include "signalling/umbel/qrn_umbel_int.h"

namespace {

osm_once_t g_mgr_once;
qrn_umbel_mgr_t* g_mgr;

bool umbel_retain(qrn_umbel_t* umbel) { return osm_obj_retain(umbel, "dflt-user", "--", __LINE__); }
// A reference for the rest of the calling function; empty when the instance
// is being destroyed.
osm_obj_ref<qrn_umbel_t> umbel_hold(qrn_umbel_t* umbel) {
  return osm_obj_ref<qrn_umbel_t>::take(umbel, "dflt-user", "--", __LINE__);
}
// Takes over a reference the caller already owns.
osm_obj_ref<qrn_umbel_t> umbel_adopt(qrn_umbel_t* umbel) {
  return osm_obj_ref<qrn_umbel_t>::adopt(umbel, "dflt-user", "--", __LINE__);
}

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

void free_req_ctx(qrn_umbel_req_ctx_t* ctx, bool cancel);

void release_rsc(void* arg) {
  auto* umbel = static_cast<qrn_umbel_t*>(arg);
  if (umbel->mgr) {
    list_op op{umbel->mgr, umbel, 0, nullptr};
    osm_workqueue_sync(umbel->mgr->queue, list_remove_op, &op);
  }
  osm_workqueue_release(umbel->queue);
  qrn_user_agent_release(umbel->ua);
  // Contexts left here hold no instance reference any more (the count is
  // zero): their transactions are cleaned up at the session.
  while (qrn_umbel_req_ctx_t* ctx = umbel->req_head) {
    umbel->req_head = ctx->next;
    free_req_ctx(ctx, true);
  }
  umbel->req_tail = nullptr;
  osm_array_release(umbel->bd_rx);
  osm_array_release(umbel->bd_tx);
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
  umbel->bd_tx = osm_array_create(nullptr);
  umbel->bd_rx = osm_array_create(nullptr);
  if (!umbel->bd_tx || !umbel->bd_rx) {
    OSM_LOG_ASSERT("cannot create umbel, allocation faile");
    osm_array_release(umbel->bd_tx);
    osm_array_release(umbel->bd_rx);
    osm_workqueue_release(queue);
    osm_mem_release(umbel);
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
    osm_array_release(umbel->bd_tx);
    osm_array_release(umbel->bd_rx);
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
          osm_obj_get_refcnt(umbel));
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

// ---- request contexts, sending, response matching, reception ----

namespace {

constexpr size_t kPrintSize = 4096;

void umbel_release(qrn_umbel_t* umbel) { osm_obj_release(umbel, "dflt-user", "--", __LINE__); }

bool info_on() { return osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO; }

// Logs a message's text at INFO under `what`; printing is skipped when the
// line would not be written.
void log_msg(const char* what, qrn_umbel_msg_t* msg) {
  if (!info_on()) return;
  char* text = static_cast<char*>(osm_mem_malloc(nullptr, 8, kPrintSize));
  if (!text) return;
  qrn_umbel_msg_print(msg, text, kPrintSize);
  OSM_LOG_LINES(OSM_LOG_INFO, QRN_UMBEL_TAG, text, "%s.. \n", what);
  osm_mem_release(text);
}

bool add_req_ctx(qrn_umbel_t* umbel, int32_t req_id, uint32_t msg_id, qrn_umbel_msg_t* msg, qrn_sess_t* sess,
                 bool rx) {
  if (!qrn_umbel_msg_retain(msg)) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot add req ctx, msg retain failed");
    return false;
  }
  if (!_qrn_sess_retain(sess, "_add_req_ctx")) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot add req ctx, sess(%p) retain failed", static_cast<void*>(sess));
    qrn_umbel_msg_release(msg);
    return false;
  }
  auto* ctx = static_cast<qrn_umbel_req_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_req_ctx_t)));
  if (!ctx || !umbel_retain(umbel)) {
    OSM_LOG_ASSERT("cannot allocate request ctx, allocation failed");
    osm_mem_release(ctx);
    _qrn_sess_release(sess, "_release_req_ctx");
    qrn_umbel_msg_release(msg);
    return false;
  }
  ctx->req_id = req_id;
  ctx->msg = msg;
  ctx->msg_id = msg_id;
  ctx->sess = sess;
  ctx->rx = rx;
  ctx->prev = umbel->req_tail;
  if (umbel->req_tail)
    umbel->req_tail->next = ctx;
  else
    umbel->req_head = ctx;
  umbel->req_tail = ctx;
  return true;
}

// Ends the session's side of the request (cleaned up when cancelled, else
// only unhooked) and frees the context with its references.
void free_req_ctx(qrn_umbel_req_ctx_t* ctx, bool cancel) {
  if (cancel)
    qrn_sess_cleanup_req(ctx->sess, ctx->req_id);
  else
    qrn_sess_unregister_req_handler(ctx->sess, ctx->req_id);
  qrn_umbel_msg_release(ctx->msg);
  _qrn_sess_release(ctx->sess, "_release_req_ctx");
  osm_mem_release(ctx);
}

// Unlinks and frees the context of `req_id`, dropping its instance
// reference. Request ids are unique, so a context freed meanwhile (by a
// handler that cancelled its request) is never mistaken for another one.
bool remove_req_ctx(qrn_umbel_t* umbel, int32_t req_id, bool cancel) {
  qrn_umbel_req_ctx_t* ctx = _qrn_umbel_find_req_ctx(umbel, req_id);
  if (!ctx) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "could not remove req ctx, ctx is not found. req_id=%d  umbel=%s", req_id,
            umbel->obj.label);
    return false;
  }
  if (ctx->prev)
    ctx->prev->next = ctx->next;
  else
    umbel->req_head = ctx->next;
  if (ctx->next)
    ctx->next->prev = ctx->prev;
  else
    umbel->req_tail = ctx->prev;
  free_req_ctx(ctx, cancel);
  umbel_release(umbel);
  return true;
}

// Hands a state report of the request of `ctx` to its receiver - the
// big-data sender for BIG_DATA fragments (which reads only a response's own
// result), else the owner - and ends the context with the request. The
// owner's handler may cancel or answer from inside the call; the request
// stays alive for it, and a request it cancelled has already dropped its
// reference.
void deliver_req_state(qrn_umbel_t* umbel, qrn_sess_t* sess, int32_t req_id, qrn_umbel_req_ctx_t* ctx,
                       uint32_t state, qrn_result_t* result, qrn_umbel_msg_t* rsp) {
  bool ends = state == REQ_COMPLETED || state == REQ_TIMEOUT;
  if ((ctx->msg_id & 0xff) == 'U') {
    if (ends) _qrn_umbel_bd_proc_rsp(umbel, req_id, state, rsp ? result : nullptr);
  } else if (umbel->handlers.on_req_state) {
    qrn_umbel_msg_t* req = ctx->msg;
    qrn_umbel_msg_retain(req);
    umbel->handlers.on_req_state(umbel, sess, req_id, state, result, req, rsp, umbel->handlers.user_data);
    qrn_umbel_msg_release(req);
  }
  if (ends && remove_req_ctx(umbel, req_id, false)) umbel_release(umbel);
}

// The request ended with a final response that is empty or does not decode.
// Its transaction is over, so the context goes; the owner learns the end as a
// completion with an invalid-message NOK and no response, so a request is
// never left waiting forever.
void end_unreadable(qrn_umbel_t* umbel, qrn_sess_t* sess, int32_t req_id) {
  qrn_umbel_req_ctx_t* ctx = _qrn_umbel_find_req_ctx(umbel, req_id);
  if (!ctx) return;
  qrn_result_t* nok = qrn_result_create_nok(QUARN_REL_CODE_INVALID_MSG, "umbel-invalid-rsp");
  deliver_req_state(umbel, sess, req_id, ctx, REQ_COMPLETED, nok, nullptr);
  if (nok) qrn_result_release(nok);
}

// State reports of a request this instance sent.
void on_req_state_changed(qrn_sess_t* sess, int32_t req_id, uint32_t state, qrn_bytes_view_t body, void* user) {
  auto* umbel = static_cast<qrn_umbel_t*>(user);
  auto hold = umbel_hold(umbel);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "umbel[%s] is being destroyed. cannot handle req state change",
            umbel->obj.label);
    return;
  }
  bool traced = osm_workqueue_tracer_get_depth() >= 0;
  if (traced) osm_workqueue_tracer_enter("_on_req_state_changed(req_id=%d state=%u)", req_id, state);
  bool has_rsp_state = state == REQ_PROCEEDING || state == REQ_COMPLETED;
  qrn_umbel_req_ctx_t* ctx = nullptr;
  qrn_umbel_msg_t* rsp = nullptr;
  if (has_rsp_state && (!body.data || body.length == 0)) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel[%s] cannot handle tsx state(%s). body is empty", umbel->obj.label,
            qrn_req_state_get_name(static_cast<int32_t>(state)));
    if (state == REQ_COMPLETED) end_unreadable(umbel, sess, req_id);
    goto done;
  }
  ctx = _qrn_umbel_find_req_ctx(umbel, req_id);
  if (!ctx) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "umbel[%s] cannot process req state. no matching context. req_id[%d]",
            umbel->obj.label, req_id);
    goto done;
  }
  if (ctx->sess != sess) {
    char a[1024], b[1024];
    qrn_sess_describe(sess, a, sizeof(a));
    qrn_sess_describe(ctx->sess, b, sizeof(b));
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "state session[%s] does not match with the stored session[%s]", a, b);
  }
  if (has_rsp_state) {
    uint32_t kind = state == REQ_PROCEEDING ? QRN_MSG_TYPE_PRSP : QRN_MSG_TYPE_FRSP;
    rsp = qrn_umbel_msg_create_from_packed(qrn_umbel_msg_id(kind, ctx->msg_id & 0xff), body.data, body.length);
    if (!rsp) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot parse umbel body for the msg. umbel[%s]/state[%s]",
              umbel->obj.label, qrn_req_state_get_name(static_cast<int32_t>(state)));
      if (state == REQ_COMPLETED) end_unreadable(umbel, sess, req_id);
      goto done;
    }
    if (state == REQ_COMPLETED) _qrn_umbel_chan_learn_peer(umbel, qrn_umbel_msg_get_src_chan_id(rsp), false);
    log_msg("RX Umbel Response Message", rsp);
  }
  deliver_req_state(umbel, sess, req_id, ctx, state, rsp ? qrn_umbel_msg_get_result(rsp) : nullptr, rsp);
  if (rsp) qrn_umbel_msg_release(rsp);
done:
  if (traced) osm_workqueue_tracer_leave();
}

// End of a request this instance received.
void on_rx_req_state_changed(qrn_sess_t*, int32_t req_id, uint32_t state, qrn_bytes_view_t, void* user) {
  auto* umbel = static_cast<qrn_umbel_t*>(user);
  auto hold = umbel_hold(umbel);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot process rx-req-state changed. umbel is released");
    return;
  }
  if (state == REQ_COMPLETED || state == REQ_TIMEOUT) {
    remove_req_ctx(umbel, req_id, false);
    // The reference the request held since it was received.
    umbel_release(umbel);
  }
}

struct new_req_evt {
  qrn_umbel_t* umbel;
  qrn_sess_t* sess;
  int32_t req_id;
  uint32_t msg_id;
  uint32_t tsx_seq;
  qrn_umbel_msg_t* msg;
};

// Delivery of a received request on the instance's queue.
void new_req_recv_evt_op(void* arg) {
  auto* evt = static_cast<new_req_evt*>(arg);
  qrn_umbel_t* umbel = evt->umbel;
  if (!umbel_retain(umbel)) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "umbel is already released. cannot process new-req-recv");
  } else {
    OSM_ASSERT_ON_QUEUE(umbel->queue);
    if (add_req_ctx(umbel, evt->req_id, evt->msg_id, evt->msg, evt->sess, true)) {
      qrn_sess_set_req_state_handler(evt->sess, evt->req_id, on_rx_req_state_changed, umbel);
    } else {
      // Without a context nothing could answer the request or end it: the
      // reference it held since reception goes now.
      umbel_release(umbel);
    }
    if (evt->msg_id == qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, 'U'))
      _qrn_umbel_bd_proc_req(umbel, evt->sess, evt->req_id, evt->tsx_seq, evt->msg);
    else if (umbel->handlers.on_rx_req)
      umbel->handlers.on_rx_req(umbel, evt->req_id, evt->tsx_seq, evt->sess, evt->msg, umbel->handlers.user_data);
    umbel_release(umbel);
  }
  _qrn_sess_release(evt->sess, "_new_req_recv_evt_op");
  qrn_umbel_msg_release(evt->msg);
  osm_mem_release(evt);
}

// New participant requests of every registered session.
void on_recv_new_req(qrn_sess_t* sess, int32_t req_id, uint32_t msg_id, uint32_t tsx_seq, qrn_bytes_view_t body,
                     void* user) {
  auto* mgr = static_cast<qrn_umbel_mgr_t*>(user);
  if (!mgr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot process new umbel request, mgr is null");
    return;
  }
  if (!body.data || body.length == 0) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot process new umbel request, body has no data?");
    return;
  }
  qrn_umbel_msg_t* msg = qrn_umbel_msg_create_from_packed(msg_id, body.data, body.length);
  if (!msg) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot process new umbel request, body cannot be parsed");
    return;
  }
  log_msg("RX Umbel Request Message", msg);
  uint64_t dst = qrn_umbel_msg_get_dst_chan_id(msg);
  qrn_umbel_t* umbel = nullptr;
  if (dst == 0) {
    // No request opens a channel on this side.
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot process new umbel, no new-chan handler");
    qrn_umbel_msg_release(msg);
    return;
  }
  // Found instances come retained: that reference belongs to the request
  // until its server transaction ends.
  umbel = _qrn_umbel_mgr_find(mgr, dst);
  if (!umbel) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "cannot process new umbel request, no matching dst chan.");
    qrn_umbel_msg_release(msg);
    return;
  }
  auto found = umbel_adopt(umbel);
  if (!_qrn_sess_retain(sess, "_on_recv_new_req")) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "umbel[%s] sess[%p] is released, cannot handle rx req", umbel->obj.label,
            static_cast<void*>(sess));
    qrn_umbel_msg_release(msg);
    return;
  }
  _qrn_umbel_chan_learn_peer(umbel, qrn_umbel_msg_get_src_chan_id(msg), true);
  auto* evt = static_cast<new_req_evt*>(osm_mem_calloc(nullptr, 8, 1, sizeof(new_req_evt)));
  if (!evt) {
    OSM_LOG_ASSERT("cannot send new req recv evt, param alloc failed");
    _qrn_sess_release(sess, "_on_recv_new_req");
    qrn_umbel_msg_release(msg);
    return;
  }
  // The event takes over the instance reference and the decoding reference
  // of the envelope.
  *evt = new_req_evt{found.detach(), sess, req_id, msg_id, tsx_seq, msg};
  osm_workqueue_async(umbel->queue, new_req_recv_evt_op, evt);
}

}  // namespace

void qrn_umbel_mgr_register_sess(qrn_umbel_mgr_t* mgr, qrn_sess_t* sess) {
  if (!mgr) {
    OSM_LOG_ASSERT("cannot register sess to umbel, mgr is null");
    return;
  }
  if (!sess) {
    OSM_LOG_ASSERT("cannot register sess to umbel, sess is null");
    return;
  }
  qrn_sess_add_new_req_recv_handler(sess, QRN_MSG_CLS_CC, on_recv_new_req, mgr);
}

qrn_umbel_req_ctx_t* _qrn_umbel_find_req_ctx(qrn_umbel_t* umbel, int32_t req_id) {
  if (!umbel) return nullptr;
  for (qrn_umbel_req_ctx_t* c = umbel->req_head; c; c = c->next)
    if (c->req_id == req_id) return c;
  return nullptr;
}

int32_t _qrn_umbel_send_req(qrn_umbel_t* umbel, qrn_sess_t* sess, uint32_t timeout_ms, qrn_umbel_msg_t* msg) {
  if (!umbel || !sess || !msg) {
    OSM_LOG_ASSERT("cannot send umbel request, umbel, sess or msg is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto hold = umbel_hold(umbel);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot retain umbel, request send failed");
    return QRN_ERR_INVALID_PARAM;
  }
  uint32_t msg_id = qrn_umbel_msg_get_msg_id(msg);
  if (_qrn_umbel_chan_admit_req(umbel, msg_id) < 0) return QRN_ERR_INVALID_PARAM;
  uint8_t packed[QRN_UMBEL_MAX_PACKED];
  size_t n = qrn_umbel_msg_pack(msg, packed, sizeof(packed));
  if (n == 0) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "packing the request failed. umbel=%s", umbel->obj.label);
    return QRN_ERR_INVALID_PARAM;
  }
  log_msg("TX Umbel Request Message", msg);
  int32_t req_id = qrn_sess_send_req(sess, msg_id, packed, n, timeout_ms, on_req_state_changed, umbel);
  if (req_id < 0) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send req. umbel=%s  err=%s", umbel->obj.label,
            qrn_err_get_name(req_id));
    return req_id;
  }
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "TX Umbel Request Message Success. req_id=%d", req_id);
  if (!add_req_ctx(umbel, req_id, msg_id, msg, sess, false)) {
    // Without a context no response could be matched: the request is
    // withdrawn rather than reported as sent.
    qrn_sess_cleanup_req(sess, req_id);
    return QRN_ERR_MEM_FAIL;
  }
  // The reference taken above now belongs to the outstanding request.
  hold.detach();
  return req_id;
}

int32_t _qrn_umbel_send_rsp(qrn_umbel_t* umbel, qrn_umbel_req_ctx_t* ctx, int32_t req_id, bool is_final,
                            qrn_umbel_msg_t* msg) {
  if (!umbel || !ctx || !msg) {
    OSM_LOG_ASSERT("cannot send umbel response, umbel, ctx or msg is null");
    return QRN_ERR_INVALID_PARAM;
  }
  uint8_t packed[QRN_UMBEL_MAX_PACKED];
  size_t n = qrn_umbel_msg_pack(msg, packed, sizeof(packed));
  if (n == 0) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "packing the response failed. umbel=%s", umbel->obj.label);
    return QRN_ERR_INVALID_MSG;
  }
  log_msg("TX Umbel Response Message", msg);
  int32_t err = qrn_sess_send_rsp(ctx->sess, req_id, is_final ? QRN_MSG_TYPE_FRSP : QRN_MSG_TYPE_PRSP, packed, n);
  if (err != QRN_ERR_OK)
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "TX Umbel Message Failed. umbel=%s, err=%s", umbel->obj.label,
            qrn_err_get_name(err));
  return err;
}

void qrn_umbel_cancel_req(qrn_umbel_t* umbel, int32_t req_id) {
  if (!umbel) {
    OSM_LOG_ASSERT("cannot cancel request, umbel is null");
    return;
  }
  // Only requests this instance sent can be cancelled; a received one ends
  // with its server transaction.
  qrn_umbel_req_ctx_t* ctx = _qrn_umbel_find_req_ctx(umbel, req_id);
  if (!ctx || ctx->rx) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "cannot cancel request, umbel=%s, req_id=%d", umbel->obj.label, req_id);
    return;
  }
  // Logged before the last references may go with the request.
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel[%s] req[%d] is cancelled", umbel->obj.label, req_id);
  if (remove_req_ctx(umbel, req_id, true)) umbel_release(umbel);
}
