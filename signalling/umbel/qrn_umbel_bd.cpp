#include "signalling/umbel/qrn_umbel_bd.h"

#include <algorithm>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel_bd_int.h"
#include "signalling/umbel/qrn_umbel_big_data.h"

namespace {


// What storing one received fragment gave.
enum class rx_store { fail, partial, complete };

const char* umbel_name(qrn_umbel_t* umbel) { return umbel->obj.label; }

void obj_retain(void* obj, const char* owner) { osm_obj_retain(obj, owner, "--", __LINE__); }
void obj_release(void* obj, const char* owner) { osm_obj_release(obj, owner, "--", __LINE__); }

uint32_t clamp_intv(uint32_t ms) { return std::clamp(ms, QRN_UMBEL_BD_MIN_INTV_MS, QRN_UMBEL_BD_MAX_INTV_MS); }

template <class T>
T* obj_of(osm_array_elem_t* e) {
  return e != nullptr ? static_cast<T*>(e->u.obj) : nullptr;
}

// Removes `obj` from `a` when it is there; true when it was.
bool remove_obj(osm_array_t* a, const void* obj) {
  osm_array_elem_t* e = osm_array_find_obj(a, obj);
  if (e == nullptr) return false;
  osm_array_elem_remove(a, e);
  return true;
}

void stop_timer(osm_wqtimer_t** timer) {
  if (*timer == nullptr) return;
  osm_wqtimer_cancel(*timer);
  osm_wqtimer_release(*timer);
  *timer = nullptr;
}

// ---- sending -------------------------------------------------------------

void _on_release_big_data_tx_ctx(void* arg) {
  auto* ctx = static_cast<qrn_umbel_bd_tx_ctx_t*>(arg);
  stop_timer(&ctx->timer);
  obj_release(ctx->umbel, "_on_release_big_data_tx_ctx");
  _qrn_sess_release(ctx->sess, "_on_release_big_data_tx_ctx");
  osm_array_release(ctx->tx_waiting);
  osm_array_release(ctx->rsp_waiting);
  osm_mem_release(ctx);
}

void _on_release_big_data_tx_frg(void* arg) { osm_mem_release(arg); }

// The pacing timer's last reference is gone: it gives up the send context's
// creation reference it held.
void _on_big_data_tx_timer_done(void* arg) { obj_release(arg, "_on_big_data_tx_timer_done"); }

// Ends a message with `result`, once: only while the context is still in its
// instance's bd_tx. Answers still due for its other fragments later find no
// fragment and are only logged.
void _proc_big_data_tx_fail(qrn_umbel_bd_tx_ctx_t* ctx, qrn_result_t* result) {
  qrn_umbel_t* umbel = ctx->umbel;
  if (osm_array_find_obj(umbel->bd_tx, ctx) == nullptr) return;
  obj_retain(ctx, "_proc_big_data_tx_fail");
  stop_timer(&ctx->timer);
  remove_obj(umbel->bd_tx, ctx);
  if (umbel->handlers.on_big_data_result != nullptr)
    umbel->handlers.on_big_data_result(umbel, ctx->msg_id, ctx->content_type, result, umbel->handlers.user_data);
  obj_release(ctx, "_proc_big_data_tx_fail");
}

void fail_with(qrn_umbel_bd_tx_ctx_t* ctx, int32_t rel_code, const char* phrase) {
  qrn_result_t* r = qrn_result_create_nok(rel_code, phrase);
  _proc_big_data_tx_fail(ctx, r);
  qrn_result_release(r);
}

// Sends the next fragment; runs on the instance's queue every req_intv ms.
void _on_send_big_data_req(void* arg) {
  auto* ctx = static_cast<qrn_umbel_bd_tx_ctx_t*>(arg);
  qrn_umbel_t* umbel = ctx->umbel;
  if (umbel) OSM_ASSERT_ON_QUEUE(umbel->queue);
  auto* frg = static_cast<qrn_umbel_bd_tx_frg_t*>(osm_array_obj_get(ctx->tx_waiting, 0));
  if (frg == nullptr) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "no big-data request to send. wait list empty");
    stop_timer(&ctx->timer);
    return;
  }
  // The owner's handler may drop every other reference while this runs.
  obj_retain(ctx, "_on_send_big_data_req");
  qrn_umbel_big_data_req_t* req = qrn_umbel_big_data_req_create();
  if (req == nullptr) {
    fail_with(ctx, QUARN_REL_CODE_NO_RESOURCE, "bd-send-fail");
    obj_release(ctx, "_on_send_big_data_req");
    return;
  }
  qrn_umbel_big_data_req_set_msg_id(req, ctx->msg_id);
  qrn_umbel_big_data_req_set_frg_cnt(req, ctx->frg_cnt);
  qrn_umbel_big_data_req_set_contents_type(req, ctx->content_type);
  qrn_umbel_big_data_req_set_frg_no(req, ctx->next_frg_no);
  qrn_umbel_big_data_req_set_req_intv(req, ctx->req_intv);
  qrn_bytes_view_t view{frg->data, frg->size};
  qrn_umbel_big_data_req_set_contents(req, &view);
  frg->frg_no = ctx->next_frg_no++;
  qrn_umbel_msg_t* msg = qrn_umbel_big_data_req_get_container(req);
  _qrn_umbel_set_msg_hdr(umbel, msg);

  int32_t rc = _qrn_umbel_send_req(umbel, ctx->sess, 0, msg);
  if (rc < 0) {
    qrn_result_t* r = qrn_result_create_nok(QUARN_REL_CODE_NO_RESOURCE, "bd-send-fail");
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send big-data req(%d/%s)  umbel=%s", rc, qrn_err_get_name(rc),
            umbel_name(umbel));
    _proc_big_data_tx_fail(ctx, r);
    qrn_result_release(r);
  } else {
    frg->req_id = rc;
    osm_array_obj_add(ctx->rsp_waiting, frg);
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "big-data req is sent. [%u/%u]  req-id:%d  umbel=%s", frg->frg_no,
            ctx->frg_cnt, rc, umbel_name(umbel));
    remove_obj(ctx->tx_waiting, frg);
    if (osm_array_get_count(ctx->tx_waiting) == 0) {
      OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "all big-data is sent. msg_id=%u content=%d/%s umbel=%s", ctx->msg_id,
              static_cast<int>(ctx->content_type), qrn_content_type_get_name(ctx->content_type), umbel_name(umbel));
      stop_timer(&ctx->timer);
    }
  }
  qrn_umbel_big_data_req_release(req);
  obj_release(ctx, "_on_send_big_data_req");
}

// ---- receiving -----------------------------------------------------------

void _on_release_big_data_rx_ctx(void* arg) {
  auto* ctx = static_cast<qrn_umbel_bd_rx_ctx_t*>(arg);
  osm_mem_release(ctx->slots);
  stop_timer(&ctx->timer);
  osm_mem_release(ctx);
}

void _on_big_data_rx_timer_done(void* arg) { osm_ova_release(static_cast<osm_ova_t*>(arg)); }

void _remove_big_data_rx_ctx(qrn_umbel_t* umbel, qrn_umbel_bd_rx_ctx_t* ctx) {
  stop_timer(&ctx->timer);
  remove_obj(umbel->bd_rx, ctx);
}

// The message was not complete in time: it is dropped without an answer or a
// handler call; later fragments of it start a new context.
void _on_big_data_rx_timeout(void* arg) {
  auto* pack = static_cast<osm_ova_t*>(arg);
  auto* umbel = osm_ova_next_as<qrn_umbel_t*>(pack);
  auto* ctx = osm_ova_next_as<qrn_umbel_bd_rx_ctx_t*>(pack);
  if (umbel == nullptr || ctx == nullptr) return;
  OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "RX big-data[msgid:%u,ct=%d(%s),total_frg=%u,assembled=%u] assemble failed. timeout",
          ctx->msg_id, static_cast<int>(ctx->content_type), qrn_content_type_get_name(ctx->content_type),
          ctx->frg_cnt, ctx->assembled);
  _remove_big_data_rx_ctx(umbel, ctx);
}

// Stores one fragment in `ctx`. A fragment that fails leaves the context as
// it was.
rx_store _set_rx_big_data(qrn_umbel_bd_rx_ctx_t* ctx, qrn_umbel_big_data_req_t* body, uint32_t tsx_seq) {
  uint32_t frg_no = 0;
  if (!qrn_umbel_big_data_req_get_frg_no(body, &frg_no)) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot get frg_no field in big-data");
    return rx_store::fail;
  }
  if (frg_no >= ctx->frg_cnt) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "strange big data req. frg-no invalid. no=%u cnt=%u", frg_no, ctx->frg_cnt);
    return rx_store::fail;
  }
  qrn_bytes_view_t data = qrn_umbel_big_data_req_get_contents(body);
  if (data.data == nullptr || data.length == 0 || data.length > QRN_UMBEL_BD_FRG_MAX) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot get data in big-data req. data-sz:%zu frg-no:%u msgid:%u",
            data.length, frg_no, ctx->msg_id);
    return rx_store::fail;
  }
  qrn_umbel_bd_rx_slot_t* slot = &ctx->slots[frg_no];
  if (!slot->filled) {
    slot->filled = 1;
    ++ctx->assembled;
  } else {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "overwriting frg");
  }
  if (ctx->earliest_seq == 0 || tsx_seq < ctx->earliest_seq) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG,
            "RX big-data update earliest seqno [msgid:%u,curr-earliest:%u,updated-earliest:%u]", ctx->msg_id,
            ctx->earliest_seq, tsx_seq);
    ctx->earliest_seq = tsx_seq;
  }
  memcpy(slot->data, data.data, data.length);
  slot->size = static_cast<uint32_t>(data.length);
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG,
          "RX big-data assembling [msgid:%u,ct=%d(%s),seqno=%u,total_frg=%u,assembled=%u,curr_frg=%u]", ctx->msg_id,
          static_cast<int>(ctx->content_type), qrn_content_type_get_name(ctx->content_type), tsx_seq, ctx->frg_cnt,
          ctx->assembled, frg_no);
  return ctx->assembled == ctx->frg_cnt ? rx_store::complete : rx_store::partial;
}

// Hands the joined content to the owner. The owner may refuse it through
// *failed / *rel_code; a buffer that cannot be made refuses it with MEM_FAIL,
// since the content was not delivered.
void _notify_rx_big_data(qrn_umbel_t* umbel, qrn_umbel_bd_rx_ctx_t* ctx, int* failed, int* rel_code) {
  qrn_umbel_on_rx_big_data_fn fn = umbel->handlers.on_rx_big_data;
  const char* ct_name = qrn_content_type_get_name(ctx->content_type);
  if (fn == nullptr) {
    OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "RX big-data[msgid:%u,ct=%d(%s)] cannot be notified, no callback", ctx->msg_id,
            static_cast<int>(ctx->content_type), ct_name);
    return;
  }
  size_t total = 0;
  for (uint32_t i = 0; i < ctx->frg_cnt; ++i) total += ctx->slots[i].size;
  auto* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, total));
  if (buf == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "RX big-data[msgid:%u] cannot be notified, allocation of %zu bytes failed",
            ctx->msg_id, total);
    *failed = 1;
    *rel_code = QUARN_REL_CODE_MEM_FAIL;
    return;
  }
  size_t at = 0;
  for (uint32_t i = 0; i < ctx->frg_cnt; ++i) {
    memcpy(buf + at, ctx->slots[i].data, ctx->slots[i].size);
    at += ctx->slots[i].size;
  }
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "RX big-data[msgid:%u,seqno:%u,ct=%d(%s),size=%zu] is notified", ctx->msg_id,
          ctx->earliest_seq, static_cast<int>(ctx->content_type), ct_name, total);
  qrn_bytes_view_t view{buf, total};
  fn(umbel, ctx->msg_id, ctx->content_type, &view, failed, rel_code, umbel->handlers.user_data);
  osm_mem_release(buf);
}

// Answers a fragment with a final response: OK when `nok` is none.
void _send_big_data_rsp(qrn_umbel_t* umbel, int32_t req_id, qrn_result_t* nok) {
  qrn_umbel_req_ctx_t* req = _qrn_umbel_find_req_ctx(umbel, req_id);
  if (req == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG,
            "cannot send big-data response, original request is not found. umbel=%s  req=%d", umbel_name(umbel),
            req_id);
    return;
  }
  qrn_umbel_big_data_rsp_t* rsp = qrn_umbel_big_data_rsp_create(true);
  if (rsp == nullptr) {
    OSM_LOG_ASSERT("cannot send push response, msg alloc failed");
    return;
  }
  qrn_umbel_msg_t* msg = qrn_umbel_big_data_rsp_get_container(rsp);
  _qrn_umbel_set_msg_hdr(umbel, msg);
  if (nok != nullptr)
    qrn_umbel_big_data_rsp_set_result_t(rsp, nok);
  else
    qrn_umbel_big_data_rsp_set_result(rsp, QRN_RESULT_OK);
  _qrn_umbel_send_rsp(umbel, req, req_id, true, msg);
  qrn_umbel_big_data_rsp_release(rsp);
}

void answer_nok(qrn_umbel_t* umbel, int32_t req_id, int32_t rel_code, const char* phrase) {
  qrn_result_t* r = qrn_result_create_nok(rel_code, phrase);
  _send_big_data_rsp(umbel, req_id, r);
  qrn_result_release(r);
}

void answer_invalid(qrn_umbel_t* umbel, int32_t req_id) {
  answer_nok(umbel, req_id, QUARN_REL_CODE_INVALID_MSG, "big-data-req-invalid");
}

void answer_mem_fail(qrn_umbel_t* umbel, int32_t req_id) {
  answer_nok(umbel, req_id, QUARN_REL_CODE_MEM_FAIL, "big-data-req-no-memory");
}

qrn_umbel_bd_rx_ctx_t* find_rx_ctx(qrn_umbel_t* umbel, uint32_t msg_id) {
  return obj_of<qrn_umbel_bd_rx_ctx_t>(osm_array_find_if(
      umbel->bd_rx, [msg_id](osm_array_elem_t* e) { return obj_of<qrn_umbel_bd_rx_ctx_t>(e)->msg_id == msg_id; }));
}

// Starts the reassembly time-out of `ctx`; false when it cannot be made.
bool start_rx_timer(qrn_umbel_t* umbel, qrn_umbel_bd_rx_ctx_t* ctx, uint64_t timeout_ms) {
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "bd-rx-assm-fail");
  if (pack == nullptr) return false;
  osm_ova_put_obj(pack, umbel);
  osm_ova_put_obj(pack, ctx);
  if (pack->obj_count != 2) {
    osm_ova_release(pack);
    return false;
  }
  uint64_t ns = timeout_ms * static_cast<uint64_t>(OSM_NS_PER_MS);
  ctx->timer = osm_wqtimer_run(umbel->queue, _on_big_data_rx_timeout, ns, ns, nullptr, _on_big_data_rx_timer_done,
                               0, pack);
  if (ctx->timer == nullptr) {
    osm_ova_release(pack);
    return false;
  }
  return true;
}

}  // namespace

uint64_t _qrn_umbel_bd_rx_timeout_ms(uint32_t frg_cnt, bool has_intv, uint32_t req_intv_ms) {
  qrn_tsx_timeout_t tsx{};
  qrn_get_default_tsx_timeout(&tsx);
  uint64_t intv = has_intv ? clamp_intv(req_intv_ms) : 0;
  return static_cast<uint64_t>(frg_cnt) * intv + tsx.timer[3];
}

int32_t qrn_umbel_send_big_data(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
                                const qrn_bytes_view_t* data, uint32_t req_intv_ms) {
  if (umbel == nullptr || sess == nullptr || data == nullptr || data->data == nullptr || data->length == 0) {
    OSM_LOG_ASSERT("cannot send big-data. invalid param. umbel=%p sess=%p data=%p (ptr=%p,sz=%zu)",
                   static_cast<void*>(umbel), static_cast<void*>(sess), static_cast<const void*>(data),
                   data != nullptr ? static_cast<const void*>(data->data) : nullptr,
                   data != nullptr ? data->length : static_cast<size_t>(0));
    return QRN_ERR_INVALID_PARAM;
  }
  OSM_ASSERT_ON_QUEUE(umbel->queue);
  const size_t size = data->length;
  const size_t frg_cnt = (size + QRN_UMBEL_BD_FRG_MAX - 1) / QRN_UMBEL_BD_FRG_MAX;
  if (frg_cnt > QRN_UMBEL_BD_MAX_FRG_CNT) {
    OSM_LOG_ASSERT("too big data size. sz=%zu frg_cnt=%u", size, static_cast<unsigned>(std::min<size_t>(frg_cnt, UINT32_MAX)));
    return QRN_ERR_BUFF_TOO_SHORT;
  }
  if (!osm_obj_retain(umbel, "qrn_umbel_send_big_data", "--", __LINE__)) {
    OSM_LOG_ASSERT("umbel retain failed");
    return QRN_ERR_INVALID_STATE;
  }
  if (!_qrn_sess_retain(sess, "qrn_umbel_send_big_data")) {
    OSM_LOG_ASSERT("sess retain failed");
    obj_release(umbel, "qrn_umbel_send_big_data");
    return QRN_ERR_INVALID_STATE;
  }
  const size_t frg_sz = std::min(size / frg_cnt + 1, QRN_UMBEL_BD_FRG_MAX);

  auto* ctx = static_cast<qrn_umbel_bd_tx_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_bd_tx_ctx_t)));
  osm_array_t* tx_waiting = ctx != nullptr ? osm_array_create(nullptr) : nullptr;
  osm_array_t* rsp_waiting = tx_waiting != nullptr ? osm_array_create(nullptr) : nullptr;
  if (rsp_waiting == nullptr) {
    OSM_LOG_ASSERT("cannot allocate big-data context");
    osm_array_release(tx_waiting);
    osm_mem_release(ctx);
    _qrn_sess_release(sess, "qrn_umbel_send_big_data");
    obj_release(umbel, "qrn_umbel_send_big_data");
    return QRN_ERR_MEM_FAIL;
  }
  // From here the context owns both references; its release gives them back.
  osm_obj_init(ctx, "big-data-tx", _on_release_big_data_tx_ctx, ctx);
  ctx->umbel = umbel;
  ctx->sess = sess;
  ctx->msg_id = umbel->mgr->next_bd_msg_id.fetch_add(1) + 1;
  ctx->req_intv = clamp_intv(req_intv_ms);
  ctx->content_type = content_type;
  ctx->tx_waiting = tx_waiting;
  ctx->rsp_waiting = rsp_waiting;

  for (size_t off = 0; off < size; off += frg_sz) {
    auto* frg = static_cast<qrn_umbel_bd_tx_frg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_bd_tx_frg_t)));
    if (frg == nullptr) {
      OSM_LOG_ASSERT("cannot allocate big-data context");
      obj_release(ctx, "qrn_umbel_send_big_data");
      return QRN_ERR_MEM_FAIL;
    }
    osm_obj_init(frg, "big-data-tx-frg", _on_release_big_data_tx_frg, frg);
    frg->frg_no = ctx->frg_cnt++;
    frg->size = static_cast<uint32_t>(std::min(frg_sz, size - off));
    memcpy(frg->data, data->data + off, frg->size);
    osm_array_obj_add(tx_waiting, frg);
    obj_release(frg, "qrn_umbel_send_big_data");  // the list holds it now
  }
  if (osm_array_get_count(tx_waiting) != ctx->frg_cnt) {
    OSM_LOG_ASSERT("cannot allocate big-data context");
    obj_release(ctx, "qrn_umbel_send_big_data");
    return QRN_ERR_MEM_FAIL;
  }
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "umbel[%s] sending big data (sz=%zu frg_cnt=%u frg_sz=%u)", umbel_name(umbel),
          size, ctx->frg_cnt, static_cast<unsigned>(frg_sz));

  // The creation reference passes to the timer; its finaliser drops it.
  const uint64_t intv_ns = ctx->req_intv * static_cast<uint64_t>(OSM_NS_PER_MS);
  ctx->timer =
      osm_wqtimer_run(umbel->queue, _on_send_big_data_req, intv_ns, 0, nullptr, _on_big_data_tx_timer_done, 0, ctx);
  if (ctx->timer == nullptr) {
    OSM_LOG_ASSERT("cannot allocate big-data context");
    obj_release(ctx, "qrn_umbel_send_big_data");
    return QRN_ERR_MEM_FAIL;
  }
  osm_array_obj_add(umbel->bd_tx, ctx);
  return static_cast<int32_t>(ctx->msg_id);
}

void _qrn_umbel_bd_proc_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t state, qrn_result_t* result) {
  if (umbel == nullptr || (state != REQ_COMPLETED && state != REQ_TIMEOUT)) return;
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "processing big-data rsp [req-id:%d]", req_id);
  // The message, in order, whose sent fragments hold this request.
  qrn_umbel_bd_tx_frg_t* frg = nullptr;
  auto* ctx = obj_of<qrn_umbel_bd_tx_ctx_t>(osm_array_find_if(umbel->bd_tx, [&](osm_array_elem_t* e) {
    frg = obj_of<qrn_umbel_bd_tx_frg_t>(osm_array_find_if(obj_of<qrn_umbel_bd_tx_ctx_t>(e)->rsp_waiting,
        [req_id](osm_array_elem_t* f) { return obj_of<qrn_umbel_bd_tx_frg_t>(f)->req_id == req_id; }));
    return frg != nullptr;
  }));
  if (frg == nullptr) {
    OSM_LOG(OSM_LOG_MAJ, QRN_UMBEL_TAG, "big data request context for [%d] is not found", req_id);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG,
          "big-data req is responded [msgid=%u ct=%s frg_no=%u frg_cnt=%u rsp-waiting=%zu tx-waiting=%zu]",
          ctx->msg_id, qrn_content_type_get_name(ctx->content_type), frg->frg_no, ctx->frg_cnt,
          static_cast<size_t>(osm_array_get_count(ctx->rsp_waiting)),
          static_cast<size_t>(osm_array_get_count(ctx->tx_waiting)));
  remove_obj(ctx->rsp_waiting, frg);

  if (state == REQ_TIMEOUT) {
    fail_with(ctx, QUARN_REL_CODE_REQ_TIMEOUT, "bd-request-timeout");
    return;
  }
  if (result == nullptr) {
    // A final answer without a readable result is no proof of delivery.
    fail_with(ctx, QUARN_REL_CODE_INVALID_MSG, "bd-invalid-rsp");
    return;
  }
  if (qrn_result_get_result(result) == QRN_RESULT_NOK) {
    _proc_big_data_tx_fail(ctx, result);
    return;
  }
  if (osm_array_get_count(ctx->tx_waiting) != 0 || osm_array_get_count(ctx->rsp_waiting) != 0) return;
  OSM_LOG(OSM_LOG_INFO, QRN_UMBEL_TAG, "big-data req is completely responded [msgid=%u ct=%s frg_cnt=%u]",
          ctx->msg_id, qrn_content_type_get_name(ctx->content_type), ctx->frg_cnt);
  obj_retain(ctx, "_proc_big_data_rsp");
  remove_obj(umbel->bd_tx, ctx);
  if (umbel->handlers.on_big_data_result != nullptr) {
    qrn_result_t* ok = qrn_result_create_ok();
    umbel->handlers.on_big_data_result(umbel, ctx->msg_id, ctx->content_type, ok, umbel->handlers.user_data);
    qrn_result_release(ok);
  }
  obj_release(ctx, "_proc_big_data_rsp");
}

void _qrn_umbel_bd_proc_req(qrn_umbel_t* umbel, struct qrn_sess* sess, int32_t req_id, uint32_t tsx_seq,
                            qrn_umbel_msg_t* msg) {
  (void)sess;  // the answer goes on the session of the request's context
  if (umbel == nullptr) return;
  OSM_ASSERT_ON_QUEUE(umbel->queue);
  auto* body = qrn_umbel_msg_get_msg_id(msg) == qrn_umbel_msg_id(QRN_MSG_TYPE_REQ, 'U')
                   ? static_cast<qrn_umbel_big_data_req_t*>(qrn_umbel_msg_get_submsg(msg))
                   : nullptr;
  uint32_t msg_id = 0;
  if (body == nullptr || !qrn_umbel_big_data_req_get_msg_id(body, &msg_id)) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "umbel[%s] cannot process rx big-data-req, msg-id is not vaild",
            umbel_name(umbel));
    answer_invalid(umbel, req_id);
    return;
  }

  qrn_umbel_bd_rx_ctx_t* ctx = find_rx_ctx(umbel, msg_id);
  rx_store stored = rx_store::fail;
  if (ctx != nullptr) {
    obj_retain(ctx, "_proc_big_data_req");
    stored = _set_rx_big_data(ctx, body, tsx_seq);
  } else {
    if (osm_array_get_count(umbel->bd_rx) >= QRN_UMBEL_BD_MAX_RX) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "umbel[%s] processing too many RX big-data contexts (%zu)",
              umbel_name(umbel), static_cast<size_t>(osm_array_get_count(umbel->bd_rx)));
      answer_invalid(umbel, req_id);
      return;
    }
    uint32_t frg_cnt = 0, content_type = 0, req_intv = 0;
    if (!qrn_umbel_big_data_req_get_frg_cnt(body, &frg_cnt)) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot get %s field in big-data req", "frg_cnt");
      answer_invalid(umbel, req_id);
      return;
    }
    if (!qrn_umbel_big_data_req_get_contents_type(body, &content_type)) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot get %s field in big-data req", "contents_type");
      answer_invalid(umbel, req_id);
      return;
    }
    const bool has_intv = qrn_umbel_big_data_req_get_req_intv(body, &req_intv);
    if (frg_cnt > QRN_UMBEL_BD_MAX_FRG_CNT) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot support big-data frg cnt more than %u (msg=%u)",
              QRN_UMBEL_BD_MAX_FRG_CNT, frg_cnt);
      answer_invalid(umbel, req_id);
      return;
    }
    ctx = static_cast<qrn_umbel_bd_rx_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(qrn_umbel_bd_rx_ctx_t)));
    // frg_cnt 0 gets one slot so that the fragment is refused by its number.
    qrn_umbel_bd_rx_slot_t* slots =
        ctx != nullptr ? static_cast<qrn_umbel_bd_rx_slot_t*>(osm_mem_calloc(
                             nullptr, 8, std::max<uint32_t>(frg_cnt, 1), sizeof(qrn_umbel_bd_rx_slot_t)))
                       : nullptr;
    if (slots == nullptr) {
      OSM_LOG_ASSERT("allocating big-data rx ctx failed");
      osm_mem_release(ctx);
      answer_mem_fail(umbel, req_id);
      return;
    }
    osm_obj_init(ctx, "rx-bd-ctx", _on_release_big_data_rx_ctx, ctx);
    ctx->msg_id = msg_id;
    ctx->frg_cnt = frg_cnt;
    ctx->content_type = content_type;
    ctx->slots = slots;
    stored = _set_rx_big_data(ctx, body, tsx_seq);
    if (stored == rx_store::fail) {
      obj_release(ctx, "_proc_big_data_req");
      answer_invalid(umbel, req_id);
      return;
    }
    if (stored == rx_store::partial &&
        !start_rx_timer(umbel, ctx, _qrn_umbel_bd_rx_timeout_ms(frg_cnt, has_intv, req_intv))) {
      // Without its time-out an incomplete message would stay for ever.
      OSM_LOG_ASSERT("allocating big-data rx ctx failed");
      obj_release(ctx, "_proc_big_data_req");
      answer_mem_fail(umbel, req_id);
      return;
    }
    osm_array_obj_add(umbel->bd_rx, ctx);
  }

  // `ctx` carries one local reference here.
  if (stored == rx_store::fail) {
    answer_invalid(umbel, req_id);
  } else if (stored == rx_store::partial) {
    _send_big_data_rsp(umbel, req_id, nullptr);
  } else {
    int failed = 0;
    int rel_code = 0;
    _notify_rx_big_data(umbel, ctx, &failed, &rel_code);
    _remove_big_data_rx_ctx(umbel, ctx);
    if (failed != 0)
      answer_nok(umbel, req_id, rel_code, "big-data-req-failed");
    else
      _send_big_data_rsp(umbel, req_id, nullptr);
  }
  obj_release(ctx, "_proc_big_data_req");
}
