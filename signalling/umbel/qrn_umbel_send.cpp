#include "signalling/umbel/qrn_umbel_send.h"

#include <memory>
#include <vector>

#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_ue_info.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_info.h"
#include "signalling/umbel/qrn_umbel_participate.h"
#include "signalling/umbel/qrn_umbel_pull_push.h"
#include "signalling/umbel/qrn_umbel_rel.h"
#include "signalling/umbel/qrn_umbel_setup.h"
#include "signalling/umbel/qrn_umbel_so.h"
#include "signalling/umbel/qrn_umbel_subscribe.h"
#include "signalling/umbel/qrn_umbel_unavail.h"
#include "signalling/umbel/qrn_umbel_verify.h"

namespace {

// A body object owned by the operation; released on every return. The
// envelope it wraps lives on while a request context holds it.
template <class Obj>
using BodyPtr = std::unique_ptr<Obj, void (*)(Obj*)>;

template <class Obj>
BodyPtr<Obj> own(Obj* m, void (*release)(Obj*)) {
  return BodyPtr<Obj>(m, release);
}

// Identity slot texts and service texts count as set when not empty.
bool has_text(const char* s) { return s != nullptr && s[0] != '\0'; }

qrn_bytes_view_t credential_view(const qrn_umbel_t* umbel) { return {umbel->credential, umbel->credential_len}; }

bool has_ue_data(const qrn_umbel_ue_data_t* ue_data) {
  return ue_data != nullptr && ue_data->data != nullptr && ue_data->length > 0;
}

// The object pointers of a runtime array, in order. An element that is not
// an object gives a null entry; the module setters end the list there.
template <class T>
std::vector<T*> array_objs(osm_array_t* a) {
  std::vector<T*> out;
  osm_list_t* head = osm_array_head(a);
  if (head == nullptr) return out;
  out.reserve(static_cast<size_t>(osm_array_get_count(a)));
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* e = static_cast<osm_array_elem_t*>(n->owner);
    out.push_back(e->kind == OSM_ARRAY_ELEM_OBJ ? static_cast<T*>(e->u.obj) : nullptr);
  }
  return out;
}

// The 32-bit values of a runtime array of values; other elements are skipped.
std::vector<uint32_t> array_vals(osm_array_t* a) {
  std::vector<uint32_t> out;
  osm_list_t* head = osm_array_head(a);
  if (head == nullptr) return out;
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* e = static_cast<osm_array_elem_t*>(n->owner);
    if (e->kind == OSM_ARRAY_ELEM_VAL) out.push_back(static_cast<uint32_t>(e->u.val));
  }
  return out;
}

// The context of a request this instance received. A request it sent has
// no server transaction to answer, so its context counts as not found.
qrn_umbel_req_ctx_t* find_rx_ctx(qrn_umbel_t* umbel, int32_t req_id) {
  qrn_umbel_req_ctx_t* ctx = _qrn_umbel_find_req_ctx(umbel, req_id);
  return ctx != nullptr && ctx->rx ? ctx : nullptr;
}

// The wire user role of the switch-over request.
uint32_t so_user_type(uint32_t ue_type) {
  if (ue_type == QRN_UMBEL_UE_INITIATOR) return 1;  // INITIATOR
  if (ue_type == QRN_UMBEL_UE_RESPONDER) return 2;  // RESPONDER
  return 3;                                         // SVC_PARTICIPANT
}

// Builds the final NOK response of one kind around `result` and sends it.
// -9 when the response cannot be made (its module logged why).
template <class Obj, Obj* (*Create)(bool), void (*SetResult)(Obj*, qrn_result_t*), qrn_umbel_msg_t* (*Container)(Obj*),
          void (*Release)(Obj*)>
int32_t send_nok_as(qrn_umbel_t* umbel, qrn_umbel_req_ctx_t* ctx, int32_t req_id, qrn_result_t* result) {
  auto m = own(Create(true), Release);
  if (!m) return QRN_ERR_INVALID_MSG;
  qrn_umbel_msg_t* env = Container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  SetResult(m.get(), result);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, true, env);
}

#define QRN_UMBEL_NOK_AS(mod)                                                                \
  send_nok_as<qrn_umbel_##mod##_t, qrn_umbel_##mod##_create, qrn_umbel_##mod##_set_result_t, \
              qrn_umbel_##mod##_get_container, qrn_umbel_##mod##_release>

}  // namespace

int32_t qrn_umbel_send_conn(qrn_umbel_t* umbel, struct qrn_sess* sess, uint64_t m_chan_id,
                            const qrn_bytes_view_t* answer, uint32_t net_type, uint32_t unavail_to_sec,
                            const qrn_umbel_ue_data_t* ue_data, osm_array_t* features, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send conn requeust, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send conn request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_conn_req_create(), qrn_umbel_conn_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send connection req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_conn_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_conn_req_set_m_chan_id(m.get(), m_chan_id);
  qrn_umbel_conn_req_set_answer(m.get(), answer);
  qrn_umbel_conn_req_set_net_type(m.get(), net_type);
  qrn_umbel_conn_req_set_unavail_to_sec(m.get(), unavail_to_sec);
  if (has_ue_data(ue_data)) {
    qrn_bytes_view_t data{ue_data->data, ue_data->length};
    qrn_umbel_conn_req_set_ue_data(m.get(), &data);
    qrn_umbel_conn_req_set_ue_data_comp_type(m.get(), ue_data->comp_type);
  }
  if (features != nullptr) {
    std::vector<qrn_feat_register_t*> list = array_objs<qrn_feat_register_t>(features);
    qrn_umbel_conn_req_set_features(m.get(), list.data(), list.size());
  }
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send conn req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_conn_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint64_t m_chan_id,
                                uint32_t net_type, uint32_t unavail_to_sec) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send connection response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send conn response, original request is not found. umbel=%s   req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_conn_rsp_create(is_final), qrn_umbel_conn_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send connection response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_conn_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_conn_rsp_set_result(m.get(), QRN_RESULT_OK);
  qrn_umbel_conn_rsp_set_m_chan_id(m.get(), m_chan_id);
  qrn_umbel_conn_rsp_set_net_type(m.get(), net_type);
  qrn_umbel_conn_rsp_set_unavail_to_sec(m.get(), unavail_to_sec);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_ho(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t net_type, int64_t ts, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send ho requeust, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send ho request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_ho_req_create(), qrn_umbel_ho_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send ho req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_ho_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  if (net_type != 0) qrn_umbel_ho_req_set_net_type(m.get(), net_type);
  if (ts > 0) qrn_umbel_ho_req_set_ts(m.get(), ts);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send ho req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_ho_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t net_type) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send ho response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send ho response, original request is not found. umbel=%s   req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_ho_rsp_create(is_final), qrn_umbel_ho_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send ho response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_ho_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_ho_rsp_set_result(m.get(), QRN_RESULT_OK);
  qrn_umbel_ho_rsp_set_net_type(m.get(), net_type);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_info(qrn_umbel_t* umbel, struct qrn_sess* sess, const qrn_bytes_view_t* body,
                            const char* body_type, osm_array_t* tgt_ue, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send info request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send info request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_info_req_create(), qrn_umbel_info_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send info req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_info_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  if (body != nullptr) qrn_umbel_info_req_set_body(m.get(), body);
  if (body_type != nullptr) qrn_umbel_info_req_set_body_type(m.get(), body_type);
  if (tgt_ue != nullptr) {
    std::vector<qrn_ue_info_t*> list = array_objs<qrn_ue_info_t>(tgt_ue);
    qrn_umbel_info_req_set_tgt_ue(m.get(), list.data(), list.size());
  }
  if (umbel->ue_type == QRN_UMBEL_UE_INITIATOR || umbel->ue_type == QRN_UMBEL_UE_CONF) {
    qrn_umbel_info_req_set_source(m.get(), umbel->str[1]);
  } else if (umbel->ue_type == QRN_UMBEL_UE_RESPONDER) {
    qrn_umbel_info_req_set_source(m.get(), umbel->str[2]);
  }
  if (has_text(umbel->svc_id)) qrn_umbel_info_req_set_source_svc_id(m.get(), umbel->svc_id);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send info req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_info_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, const qrn_bytes_view_t* body,
                                const char* body_type) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send info response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send info response, original request is not found. umbel=%s   req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_info_rsp_create(is_final), qrn_umbel_info_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send info response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_info_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_info_rsp_set_result(m.get(), QRN_RESULT_OK);
  if (body != nullptr) qrn_umbel_info_rsp_set_body(m.get(), body);
  if (body_type != nullptr) qrn_umbel_info_rsp_set_body_type(m.get(), body_type);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_mcp(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send mcp requeust, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send mcp request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_mcp_req_create(), qrn_umbel_mcp_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send mcp req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_mcp_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send mcp req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_nok_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t rel_code, const char* rel_phrase) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send nok response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send nok response, cannot find the original request. umbel=%s  req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  qrn_result_t* result = qrn_result_create_nok(static_cast<int32_t>(rel_code), rel_phrase);
  if (result == nullptr) {
    OSM_LOG_ASSERT("cannot send nok response, result alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  int32_t ret;
  switch (ctx->msg_id & 0xff) {
    case 'A':
      ret = QRN_UMBEL_NOK_AS(setup_rsp)(umbel, ctx, req_id, result);
      break;
    case 'B':
      ret = QRN_UMBEL_NOK_AS(verify_rsp)(umbel, ctx, req_id, result);
      break;
    case 'D':
      ret = QRN_UMBEL_NOK_AS(conn_rsp)(umbel, ctx, req_id, result);
      break;
    case 'E':
      ret = QRN_UMBEL_NOK_AS(rel_rsp)(umbel, ctx, req_id, result);
      break;
    case 'F':
      ret = QRN_UMBEL_NOK_AS(upd_rsp)(umbel, ctx, req_id, result);
      break;
    case 'G':
      ret = QRN_UMBEL_NOK_AS(info_rsp)(umbel, ctx, req_id, result);
      break;
    case 'H':
      ret = QRN_UMBEL_NOK_AS(so_rsp)(umbel, ctx, req_id, result);
      break;
    case 'I':
      ret = QRN_UMBEL_NOK_AS(ho_rsp)(umbel, ctx, req_id, result);
      break;
    case 'J':
      ret = QRN_UMBEL_NOK_AS(mcp_rsp)(umbel, ctx, req_id, result);
      break;
    case 'N':
      ret = QRN_UMBEL_NOK_AS(participate_rsp)(umbel, ctx, req_id, result);
      break;
    case 'P':
      ret = QRN_UMBEL_NOK_AS(push_rsp)(umbel, ctx, req_id, result);
      break;
    case 'Q':
      ret = QRN_UMBEL_NOK_AS(conrx_rsp)(umbel, ctx, req_id, result);
      break;
    case 'T':
      ret = QRN_UMBEL_NOK_AS(unavail_rsp)(umbel, ctx, req_id, result);
      break;
    default:
      // Pull, big data, dtass, subscribe and subpush have no negative answer
      // of their own; neither have ids without a body module.
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "umbel[%s] cannot send nok rsp, unsupported msg(%s)", umbel->obj.label,
              qrn_msg_id_get_name(ctx->msg_id));
      ret = QRN_ERR_INVALID_MSG;
      break;
  }
  qrn_result_release(result);
  return ret;
}

int32_t qrn_umbel_send_participate(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                                   const qrn_bytes_view_t* offer, uint64_t m_chan_id, const char* svc_key,
                                   uint32_t net_type, osm_array_t* features, uint32_t recv_rtp, uint32_t max_chan_cnt,
                                   uint32_t unavail_to_sec, bool crt, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send participate request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send participate request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_participate_req_create(), qrn_umbel_participate_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send participate req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_participate_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_participate_req_t* b = m.get();
  qrn_umbel_participate_req_set_comm_type_flags(b, comm_type_flags);
  qrn_umbel_participate_req_set_offer(b, offer);
  qrn_umbel_participate_req_set_m_chan_id(b, m_chan_id);
  if (svc_key != nullptr) qrn_umbel_participate_req_set_svc_key(b, svc_key);
  if (crt) qrn_umbel_participate_req_set_crt(b, true);
  qrn_umbel_participate_req_set_participant(b, umbel->str[1]);
  qrn_umbel_participate_req_set_room_id(b, umbel->str[2]);
  qrn_umbel_participate_req_set_p_zone(b, umbel->str[3]);
  qrn_umbel_participate_req_set_x_zone(b, umbel->str[4]);
  qrn_umbel_participate_req_set_mix_ip(b, umbel->str[6]);
  qrn_umbel_participate_req_set_mix_port(b, umbel->mix_port);
  qrn_umbel_participate_req_set_dorak_ip(b, umbel->str[5]);
  qrn_umbel_participate_req_set_dev_id(b, umbel->str[7]);
  qrn_umbel_participate_req_set_ua(b, umbel->ua);
  qrn_umbel_participate_req_set_capas(b, umbel->capas, umbel->capa_cnt);
  if (features != nullptr) {
    std::vector<qrn_feat_register_t*> list = array_objs<qrn_feat_register_t>(features);
    qrn_umbel_participate_req_set_features(b, list.data(), list.size());
  }
  qrn_umbel_participate_req_set_net_type(b, net_type);
  if (umbel->room_attr_cnt > 0) qrn_umbel_participate_req_set_room_attrs(b, umbel->room_attrs, umbel->room_attr_cnt);
  if (recv_rtp != 0) qrn_umbel_participate_req_set_recv_rtp(b, recv_rtp);
  if (max_chan_cnt != 0) qrn_umbel_participate_req_set_max_chan_cnt(b, max_chan_cnt);
  qrn_umbel_participate_req_set_unavail_to_sec(b, unavail_to_sec);
  qrn_umbel_participate_req_set_path_check(b, false);
  if (has_text(umbel->stid)) qrn_umbel_participate_req_set_stid(b, umbel->stid);
  if (has_text(umbel->svc_id)) qrn_umbel_participate_req_set_svc_id(b, umbel->svc_id);
  if (has_text(umbel->tgt_svc_id)) qrn_umbel_participate_req_set_tgt_svc_id(b, umbel->tgt_svc_id);
  qrn_bytes_view_t cred = credential_view(umbel);
  qrn_umbel_participate_req_set_credential(b, &cred);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send participate req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_pull(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
                            const qrn_bytes_view_t* contents, uint32_t timeout) {
  if (umbel == nullptr || sess == nullptr || contents == nullptr) {
    OSM_LOG_ASSERT("cannot send pull request. umbel=%p sess=%p contents=%p", static_cast<void*>(umbel),
                   static_cast<void*>(sess), static_cast<const void*>(contents));
    return QRN_ERR_INVALID_PARAM;
  }
  if (contents->data == nullptr || contents->length == 0 || content_type == 0) {
    OSM_LOG_ASSERT("cannot send pull request. contents=%p/%zu type=%s", static_cast<const void*>(contents->data),
                   contents->length, qrn_content_type_get_name(content_type));
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_pull_req_create(), qrn_umbel_pull_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send pull req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_pull_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_pull_req_set_contents(m.get(), contents);
  qrn_umbel_pull_req_set_contents_type(m.get(), content_type);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send pull req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_pull_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t content_type,
                                const qrn_bytes_view_t* contents) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send pull response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send pull response, original request is not found. umbel=%s  req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_pull_rsp_create(is_final), qrn_umbel_pull_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send pull response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_pull_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_pull_rsp_set_contents_type(m.get(), content_type);
  if (contents != nullptr) qrn_umbel_pull_rsp_set_contents(m.get(), contents);
  qrn_umbel_pull_rsp_set_result(m.get(), QRN_RESULT_OK);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_push_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send push response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send push response, original request is not found. umbel=%s  req=%d",
            umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_push_rsp_create(is_final), qrn_umbel_push_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send push response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_push_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_push_rsp_set_result(m.get(), QRN_RESULT_OK);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_release(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t rel_code, const char* rel_phrase,
                               const char* releaser, uint32_t comm_media_flags, osm_array_t* data_svcs,
                               const char* user_rel_code, bool room_destroy, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send release requeust, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send release request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_rel_req_create(), qrn_umbel_rel_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send release req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_rel_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_rel_req_set_rel_code(m.get(), rel_code);
  if (rel_phrase != nullptr) qrn_umbel_rel_req_set_rel_phrase(m.get(), rel_phrase);
  if (releaser != nullptr) qrn_umbel_rel_req_set_releaser(m.get(), releaser);
  qrn_umbel_rel_req_set_comm_media_flags(m.get(), comm_media_flags);
  if (user_rel_code != nullptr) qrn_umbel_rel_req_set_user_rel_code(m.get(), user_rel_code);
  if (data_svcs != nullptr) {
    std::vector<uint32_t> values = array_vals(data_svcs);
    qrn_umbel_rel_req_set_data_svcs(m.get(), values.data(), values.size());
  }
  // Only a conference participation can ask for its room to go.
  if (umbel->ue_type == QRN_UMBEL_UE_CONF) qrn_umbel_rel_req_set_room_destroy(m.get(), room_destroy);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send release req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_release_rsp(qrn_umbel_t* umbel, int32_t req_id) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send release response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG,
            "cannot send release response, origianl request is not found. umbel=%s   req=%d", umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_rel_rsp_create(true), qrn_umbel_rel_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send release response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_rel_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_rel_rsp_set_result(m.get(), QRN_RESULT_OK);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, true, env);
}

int32_t qrn_umbel_send_setup(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                             const qrn_bytes_view_t* offer, bool fake_call, const char* svc_key, uint32_t net_type,
                             bool crt, const char* ccp, const qrn_umbel_ue_data_t* ue_data, osm_array_t* features,
                             uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send setup request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send setup request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_setup_req_create(), qrn_umbel_setup_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send setup req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_setup_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_setup_req_t* b = m.get();
  qrn_umbel_setup_req_set_comm_type_flags(b, comm_type_flags);
  qrn_umbel_setup_req_set_offer(b, offer);
  qrn_umbel_setup_req_set_fake_call(b, fake_call);
  if (svc_key != nullptr) qrn_umbel_setup_req_set_svc_key(b, svc_key);
  if (crt) qrn_umbel_setup_req_set_crt(b, true);
  if (ccp != nullptr) qrn_umbel_setup_req_set_ccp(b, ccp);
  qrn_umbel_setup_req_set_initiator(b, umbel->str[1]);
  qrn_umbel_setup_req_set_responder(b, umbel->str[2]);
  qrn_umbel_setup_req_set_i_zone(b, umbel->str[3]);
  qrn_umbel_setup_req_set_r_zone(b, umbel->str[4]);
  qrn_umbel_setup_req_set_ua(b, umbel->ua);
  qrn_umbel_setup_req_set_dev_id(b, umbel->str[5]);
  qrn_umbel_setup_req_set_net_type(b, net_type);
  qrn_umbel_setup_req_set_capas(b, umbel->capas, umbel->capa_cnt);
  qrn_umbel_setup_req_set_path_check(b, false);
  if (has_text(umbel->stid)) qrn_umbel_setup_req_set_stid(b, umbel->stid);
  if (has_text(umbel->svc_id)) qrn_umbel_setup_req_set_svc_id(b, umbel->svc_id);
  if (has_text(umbel->tgt_svc_id)) qrn_umbel_setup_req_set_tgt_svc_id(b, umbel->tgt_svc_id);
  if (has_ue_data(ue_data)) {
    qrn_bytes_view_t data{ue_data->data, ue_data->length};
    qrn_umbel_setup_req_set_ue_data(b, &data);
    qrn_umbel_setup_req_set_ue_data_comp_type(b, ue_data->comp_type);
  }
  if (features != nullptr) {
    std::vector<qrn_feat_register_t*> list = array_objs<qrn_feat_register_t>(features);
    qrn_umbel_setup_req_set_features(b, list.data(), list.size());
  }
  qrn_bytes_view_t cred = credential_view(umbel);
  qrn_umbel_setup_req_set_credential(b, &cred);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send setup req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_so(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* svc_key, uint32_t state,
                          uint64_t m_chan_id, uint32_t net_type, uint32_t unavail_to_sec, bool crt, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send so requeust, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send so request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_so_req_create(), qrn_umbel_so_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send so req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_so_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_so_req_t* b = m.get();
  if (svc_key != nullptr) qrn_umbel_so_req_set_svc_key(b, svc_key);
  if (crt) qrn_umbel_so_req_set_crt(b, true);
  uint32_t user_type = so_user_type(umbel->ue_type);
  if (user_type == 3) {
    qrn_umbel_so_req_set_participant(b, umbel->str[1]);
    qrn_umbel_so_req_set_p_zone(b, umbel->str[3]);
    qrn_umbel_so_req_set_room_id(b, umbel->str[2]);
    qrn_umbel_so_req_set_x_zone(b, umbel->str[4]);
    qrn_umbel_so_req_set_dev_id(b, umbel->str[7]);
  } else {
    qrn_umbel_so_req_set_initiator(b, umbel->str[1]);
    qrn_umbel_so_req_set_responder(b, umbel->str[2]);
    qrn_umbel_so_req_set_i_zone(b, umbel->str[3]);
    qrn_umbel_so_req_set_r_zone(b, umbel->str[4]);
    qrn_umbel_so_req_set_dev_id(b, umbel->str[5]);
  }
  qrn_umbel_so_req_set_ua(b, umbel->ua);
  qrn_umbel_so_req_set_m_chan_id(b, m_chan_id);
  qrn_umbel_so_req_set_user_type(b, user_type);
  qrn_umbel_so_req_set_state(b, state);
  qrn_umbel_so_req_set_net_type(b, net_type);
  qrn_umbel_so_req_set_unavail_to_sec(b, unavail_to_sec);
  if (has_text(umbel->stid)) qrn_umbel_so_req_set_stid(b, umbel->stid);
  if (has_text(umbel->svc_id)) qrn_umbel_so_req_set_svc_id(b, umbel->svc_id);
  if (has_text(umbel->tgt_svc_id)) qrn_umbel_so_req_set_tgt_svc_id(b, umbel->tgt_svc_id);
  qrn_bytes_view_t cred = credential_view(umbel);
  qrn_umbel_so_req_set_credential(b, &cred);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send so req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_subpush_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t chan_id) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send subpush response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG,
            "cannot send subpush response, original request is not found. umbel=%s  req=%d", umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_subpush_rsp_create(is_final), qrn_umbel_subpush_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send subpush response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_subpush_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_subpush_rsp_set_result(m.get(), QRN_RESULT_OK);
  qrn_umbel_subpush_rsp_set_chan_id(m.get(), chan_id);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_subscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                     uint32_t recv_member_update, bool recv_media_update, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send subscribe request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send subscribe request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (chan_name == nullptr) {
    OSM_LOG_ASSERT("cannot send subscribe request, channel name is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_subscribe_req_create(), qrn_umbel_subscribe_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send subscribe req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_subscribe_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_subscribe_req_set_subs_state(m.get(), QRN_UMBEL_SUBSCRIBE);
  qrn_umbel_subscribe_req_set_chan_name(m.get(), chan_name);
  qrn_umbel_subscribe_req_set_recv_member_update(m.get(), recv_member_update);
  qrn_umbel_subscribe_req_set_recv_media_update(m.get(), recv_media_update);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send subscribe req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_unavail(qrn_umbel_t* umbel, struct qrn_sess* sess, int64_t ts, uint32_t will_release_after_sec,
                               uint32_t timeout) {
  if (umbel == nullptr || sess == nullptr) {
    OSM_LOG_ASSERT("cannot send unavail req, umbel=%p sess=%p", static_cast<void*>(umbel), static_cast<void*>(sess));
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_unavail_req_create(), qrn_umbel_unavail_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send unavail req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_unavail_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  switch (umbel->ue_type) {
    case QRN_UMBEL_UE_INITIATOR:
    case QRN_UMBEL_UE_CONF:
      qrn_umbel_unavail_req_set_src(m.get(), umbel->str[1]);
      break;
    case QRN_UMBEL_UE_RESPONDER:
      qrn_umbel_unavail_req_set_src(m.get(), umbel->str[2]);
      break;
    default:
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "invalid umbel ue type(%d), cannot send unavail req",
              static_cast<int>(umbel->ue_type));
      return QRN_ERR_INVALID_STATE;
  }
  qrn_umbel_unavail_req_set_ts(m.get(), ts);
  qrn_umbel_unavail_req_set_will_release_after_sec(m.get(), will_release_after_sec);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send unavail req(%d/%s). umbel=%s", ret, qrn_err_get_name(ret),
            umbel->obj.label);
  }
  return ret;
}

int32_t qrn_umbel_send_unavail_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send unavail response, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG,
            "cannot send unavail response, original request is not found. umbel=%s  req=%d", umbel->obj.label, req_id);
    return QRN_ERR_RSC_NOT_FOUND;
  }
  auto m = own(qrn_umbel_unavail_rsp_create(is_final), qrn_umbel_unavail_rsp_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send unavail response, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_unavail_rsp_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_unavail_rsp_set_result(m.get(), QRN_RESULT_OK);
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

int32_t qrn_umbel_send_unsubscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                       uint32_t chan_id, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send unsubscribe request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send unsubscribe request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (chan_name == nullptr) {
    OSM_LOG_ASSERT("cannot send unsubscribe request, channel name is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_subscribe_req_create(), qrn_umbel_subscribe_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send subscribe req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_subscribe_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_subscribe_req_set_subs_state(m.get(), QRN_UMBEL_UNSUBSCRIBE);
  qrn_umbel_subscribe_req_set_chan_name(m.get(), chan_name);
  qrn_umbel_subscribe_req_set_chan_id(m.get(), chan_id);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send subscribe req. umbel=%s", umbel->obj.label);
  return ret;
}

int32_t qrn_umbel_send_verify(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags, const char* svc_key,
                              uint32_t net_type, bool crt, uint32_t timeout) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("cannot send verify request, umbel is null");
    return QRN_ERR_INVALID_PARAM;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("cannot send verify request, sess is null");
    return QRN_ERR_INVALID_PARAM;
  }
  auto m = own(qrn_umbel_verify_req_create(), qrn_umbel_verify_req_release);
  if (!m) {
    OSM_LOG_ASSERT("cannot send verify req, msg alloc failed");
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = qrn_umbel_verify_req_get_container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  qrn_umbel_verify_req_t* b = m.get();
  qrn_umbel_verify_req_set_comm_type_flags(b, comm_type_flags);
  if (svc_key != nullptr) qrn_umbel_verify_req_set_svc_key(b, svc_key);
  if (crt) qrn_umbel_verify_req_set_crt(b, true);
  qrn_umbel_verify_req_set_initiator(b, umbel->str[1]);
  qrn_umbel_verify_req_set_responder(b, umbel->str[2]);
  qrn_umbel_verify_req_set_i_zone(b, umbel->str[3]);
  qrn_umbel_verify_req_set_r_zone(b, umbel->str[4]);
  qrn_umbel_verify_req_set_ua(b, umbel->ua);
  qrn_umbel_verify_req_set_dev_id(b, umbel->str[5]);
  qrn_umbel_verify_req_set_capas(b, umbel->capas, umbel->capa_cnt);
  qrn_umbel_verify_req_set_path_check(b, false);
  qrn_umbel_verify_req_set_net_type(b, net_type);
  qrn_bytes_view_t cred = credential_view(umbel);
  qrn_umbel_verify_req_set_credential(b, &cred);
  if (has_text(umbel->stid)) qrn_umbel_verify_req_set_stid(b, umbel->stid);
  if (has_text(umbel->svc_id)) qrn_umbel_verify_req_set_svc_id(b, umbel->svc_id);
  if (has_text(umbel->tgt_svc_id)) qrn_umbel_verify_req_set_tgt_svc_id(b, umbel->tgt_svc_id);
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send verify req. umbel=%s", umbel->obj.label);
  return ret;
}
