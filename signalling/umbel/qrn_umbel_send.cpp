#include "signalling/umbel/qrn_umbel_send.h"

#include <memory>
#include <type_traits>
#include <vector>

#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_feat_register.h"
#include "signalling/qrn_result.h"
#include "signalling/qrn_ue_info.h"
#include "signalling/umbel/qrn_umbel_conn.h"
#include "signalling/umbel/qrn_umbel_int.h"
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
  out.reserve(static_cast<size_t>(osm_array_get_count(a)));
  osm_array_for_each(a, [&](osm_array_elem_t* e) {
    out.push_back(e->kind == OSM_ARRAY_ELEM_OBJ ? static_cast<T*>(e->u.obj) : nullptr);
  });
  return out;
}

// The 32-bit values of a runtime array of values; other elements are skipped.
std::vector<uint32_t> array_vals(osm_array_t* a) {
  std::vector<uint32_t> out;
  osm_array_for_each(a, [&](osm_array_elem_t* e) {
    if (e->kind == OSM_ARRAY_ELEM_VAL) out.push_back(static_cast<uint32_t>(e->u.val));
  });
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

// The texts a request operation logs. The assertion texts of operations
// that check their arguments themselves are null.
struct ReqTexts {
  const char* umbel_null;    // assertion: no instance
  const char* sess_null;     // assertion: no session
  const char* alloc_failed;  // assertion: the body could not be made
  const char* name;          // CRIT "cannot send <name> req. umbel=<label>" when the send fails
  bool name_err = false;     // that line names the error: "cannot send <name> req(<code>/<error>). umbel=<label>"
};

// The texts a response operation logs. The not-found line is
// "<not_found>. umbel=<label><gap>req=<id>"; operations differ in the gap.
struct RspTexts {
  const char* umbel_null;
  const char* not_found;
  const char* gap;
  const char* alloc_failed;
};

// A family module's body functions: create (requests take no argument,
// responses whether they are final), envelope, release.
template <class Obj, class... CreateArgs>
struct BodyFns {
  Obj* (*create)(CreateArgs...);
  qrn_umbel_msg_t* (*container)(Obj*);
  void (*release)(Obj*);
};

template <class Obj, class... CreateArgs>
BodyFns<Obj, CreateArgs...> body_fns(Obj* (*create)(CreateArgs...), qrn_umbel_msg_t* (*container)(Obj*),
                                     void (*release)(Obj*)) {
  return {create, container, release};
}

#define QRN_UMBEL_BODY(mod) \
  body_fns(qrn_umbel_##mod##_create, qrn_umbel_##mod##_get_container, qrn_umbel_##mod##_release)

// Runs an operation's fill on its body: 0, or the negative code with which
// the fill refused (it logged why). Fills that cannot refuse return nothing.
template <class Obj, class Fill>
int32_t run_fill(Fill& fill, Obj* b) {
  if constexpr (std::is_void_v<std::invoke_result_t<Fill&, Obj*>>) {
    fill(b);
    return 0;
  } else {
    return fill(b);
  }
}

// The request steps after the argument checks: make the body, give it the
// instance's header, fill it and hand it to the instance's request step. A
// refused fill sends nothing and its code is returned.
template <class Obj, class Fill>
int32_t send_req_body(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout, const ReqTexts& t,
                      const BodyFns<Obj>& fns, Fill&& fill) {
  auto m = own(fns.create(), fns.release);
  if (!m) {
    OSM_LOG_ASSERT("%s", t.alloc_failed);
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = fns.container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  int32_t refused = run_fill(fill, m.get());
  if (refused < 0) return refused;
  int32_t ret = _qrn_umbel_send_req(umbel, sess, timeout, env);
  if (ret < 0) {
    if (t.name_err) {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send %s req(%d/%s). umbel=%s", t.name, ret, qrn_err_get_name(ret),
              umbel->obj.label);
    } else {
      OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "cannot send %s req. umbel=%s", t.name, umbel->obj.label);
    }
  }
  return ret;
}

// Argument check shared by the requests: instance, then session.
bool req_args_ok(const qrn_umbel_t* umbel, const struct qrn_sess* sess, const ReqTexts& t) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("%s", t.umbel_null);
    return false;
  }
  if (sess == nullptr) {
    OSM_LOG_ASSERT("%s", t.sess_null);
    return false;
  }
  return true;
}

// A whole request operation: argument checks, then the body steps.
template <class Obj, class Fill>
int32_t send_req(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout, const ReqTexts& t,
                 const BodyFns<Obj>& fns, Fill&& fill) {
  if (!req_args_ok(umbel, sess, t)) return QRN_ERR_INVALID_PARAM;
  return send_req_body(umbel, sess, timeout, t, fns, fill);
}

// Subscribing and unsubscribing: one request kind, refused without a
// channel name (after the instance and session checks).
template <class Fill>
int32_t send_subscription(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout, const ReqTexts& t,
                          const char* no_chan_name, uint32_t subs_state, const char* chan_name, Fill&& fill) {
  if (!req_args_ok(umbel, sess, t)) return QRN_ERR_INVALID_PARAM;
  if (chan_name == nullptr) {
    OSM_LOG_ASSERT("%s", no_chan_name);
    return QRN_ERR_INVALID_PARAM;
  }
  return send_req_body(umbel, sess, timeout, t, QRN_UMBEL_BODY(subscribe_req), [&](qrn_umbel_subscribe_req_t* b) {
    qrn_umbel_subscribe_req_set_subs_state(b, subs_state);
    qrn_umbel_subscribe_req_set_chan_name(b, chan_name);
    fill(b);
  });
}

// The received request a response answers, or null after logging why with
// *err set to the code to return.
qrn_umbel_req_ctx_t* rsp_ctx(qrn_umbel_t* umbel, int32_t req_id, const RspTexts& t, int32_t* err) {
  if (umbel == nullptr) {
    OSM_LOG_ASSERT("%s", t.umbel_null);
    *err = QRN_ERR_INVALID_PARAM;
    return nullptr;
  }
  qrn_umbel_req_ctx_t* ctx = find_rx_ctx(umbel, req_id);
  if (ctx == nullptr) {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "%s. umbel=%s%sreq=%d", t.not_found, umbel->obj.label, t.gap, req_id);
    *err = QRN_ERR_RSC_NOT_FOUND;
  }
  return ctx;
}

// A whole OK response operation: find the request, make the body, give it
// the instance's header, fill it and hand it to the response step.
template <class Obj, class Fill>
int32_t send_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, const RspTexts& t, const BodyFns<Obj, bool>& fns,
                 Fill&& fill) {
  int32_t err = 0;
  qrn_umbel_req_ctx_t* ctx = rsp_ctx(umbel, req_id, t, &err);
  if (ctx == nullptr) return err;
  auto m = own(fns.create(is_final), fns.release);
  if (!m) {
    OSM_LOG_ASSERT("%s", t.alloc_failed);
    return QRN_ERR_MEM_FAIL;
  }
  qrn_umbel_msg_t* env = fns.container(m.get());
  _qrn_umbel_set_msg_hdr(umbel, env);
  fill(m.get());
  return _qrn_umbel_send_rsp(umbel, ctx, req_id, is_final, env);
}

// Sets a body's exchange data and its compression when data is given.
template <class Obj>
void set_ue_data(Obj* b, const qrn_umbel_ue_data_t* ue_data, void (*set_data)(Obj*, const qrn_bytes_view_t*),
                 void (*set_comp_type)(Obj*, uint32_t)) {
  if (!has_ue_data(ue_data)) return;
  qrn_bytes_view_t data{ue_data->data, ue_data->length};
  set_data(b, &data);
  set_comp_type(b, ue_data->comp_type);
}

// The instance's service texts (stid, svc_id, tgt_svc_id), each when set.
template <class Obj>
void set_svc_texts(Obj* b, const qrn_umbel_t* umbel, void (*set_stid)(Obj*, const char*),
                   void (*set_svc_id)(Obj*, const char*), void (*set_tgt_svc_id)(Obj*, const char*)) {
  if (has_text(umbel->stid)) set_stid(b, umbel->stid);
  if (has_text(umbel->svc_id)) set_svc_id(b, umbel->svc_id);
  if (has_text(umbel->tgt_svc_id)) set_tgt_svc_id(b, umbel->tgt_svc_id);
}

// The instance's credential.
template <class Obj>
void set_credential(Obj* b, const qrn_umbel_t* umbel, void (*set)(Obj*, const qrn_bytes_view_t*)) {
  qrn_bytes_view_t cred = credential_view(umbel);
  set(b, &cred);
}

// Fills a body's feature list from a runtime array when one is given.
template <class Obj>
void set_features(Obj* b, osm_array_t* features, void (*set)(Obj*, qrn_feat_register_t* const*, size_t)) {
  if (features == nullptr) return;
  std::vector<qrn_feat_register_t*> list = array_objs<qrn_feat_register_t>(features);
  set(b, list.data(), list.size());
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

// The kinds with a negative answer of their own, by request code letter.
struct NokKind {
  uint32_t code;
  int32_t (*send)(qrn_umbel_t*, qrn_umbel_req_ctx_t*, int32_t, qrn_result_t*);
};
constexpr NokKind kNokKinds[] = {
    {'A', QRN_UMBEL_NOK_AS(setup_rsp)},       {'B', QRN_UMBEL_NOK_AS(verify_rsp)}, {'D', QRN_UMBEL_NOK_AS(conn_rsp)},
    {'E', QRN_UMBEL_NOK_AS(rel_rsp)},         {'F', QRN_UMBEL_NOK_AS(upd_rsp)},    {'G', QRN_UMBEL_NOK_AS(info_rsp)},
    {'H', QRN_UMBEL_NOK_AS(so_rsp)},          {'I', QRN_UMBEL_NOK_AS(ho_rsp)},     {'J', QRN_UMBEL_NOK_AS(mcp_rsp)},
    {'N', QRN_UMBEL_NOK_AS(participate_rsp)}, {'P', QRN_UMBEL_NOK_AS(push_rsp)},   {'Q', QRN_UMBEL_NOK_AS(conrx_rsp)},
    {'T', QRN_UMBEL_NOK_AS(unavail_rsp)},
};

}  // namespace

int32_t qrn_umbel_send_conn(qrn_umbel_t* umbel, struct qrn_sess* sess, uint64_t m_chan_id,
                            const qrn_bytes_view_t* answer, uint32_t net_type, uint32_t unavail_to_sec,
                            const qrn_umbel_ue_data_t* ue_data, osm_array_t* features, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send conn requeust, umbel is null", "cannot send conn request, sess is null",
                                   "cannot send connection req, msg alloc failed", "conn"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(conn_req), [&](qrn_umbel_conn_req_t* b) {
    qrn_umbel_conn_req_set_m_chan_id(b, m_chan_id);
    qrn_umbel_conn_req_set_answer(b, answer);
    qrn_umbel_conn_req_set_net_type(b, net_type);
    qrn_umbel_conn_req_set_unavail_to_sec(b, unavail_to_sec);
    set_ue_data(b, ue_data, qrn_umbel_conn_req_set_ue_data, qrn_umbel_conn_req_set_ue_data_comp_type);
    set_features(b, features, qrn_umbel_conn_req_set_features);
  });
}

int32_t qrn_umbel_send_conn_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint64_t m_chan_id,
                                uint32_t net_type, uint32_t unavail_to_sec) {
  static constexpr RspTexts kTexts{"cannot send connection response, umbel is null",
                                   "cannot send conn response, original request is not found", "   ",
                                   "cannot send connection response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(conn_rsp), [&](qrn_umbel_conn_rsp_t* b) {
    qrn_umbel_conn_rsp_set_result(b, QRN_RESULT_OK);
    qrn_umbel_conn_rsp_set_m_chan_id(b, m_chan_id);
    qrn_umbel_conn_rsp_set_net_type(b, net_type);
    qrn_umbel_conn_rsp_set_unavail_to_sec(b, unavail_to_sec);
  });
}

int32_t qrn_umbel_send_ho(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t net_type, int64_t ts, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send ho requeust, umbel is null", "cannot send ho request, sess is null",
                                   "cannot send ho req, msg alloc failed", "ho"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(ho_req), [&](qrn_umbel_ho_req_t* b) {
    if (net_type != 0) qrn_umbel_ho_req_set_net_type(b, net_type);
    if (ts > 0) qrn_umbel_ho_req_set_ts(b, ts);
  });
}

int32_t qrn_umbel_send_ho_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t net_type) {
  static constexpr RspTexts kTexts{"cannot send ho response, umbel is null",
                                   "cannot send ho response, original request is not found", "   ",
                                   "cannot send ho response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(ho_rsp), [&](qrn_umbel_ho_rsp_t* b) {
    qrn_umbel_ho_rsp_set_result(b, QRN_RESULT_OK);
    qrn_umbel_ho_rsp_set_net_type(b, net_type);
  });
}

int32_t qrn_umbel_send_info(qrn_umbel_t* umbel, struct qrn_sess* sess, const qrn_bytes_view_t* body,
                            const char* body_type, osm_array_t* tgt_ue, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send info request, umbel is null", "cannot send info request, sess is null",
                                   "cannot send info req, msg alloc failed", "info"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(info_req), [&](qrn_umbel_info_req_t* b) {
    if (body != nullptr) qrn_umbel_info_req_set_body(b, body);
    if (body_type != nullptr) qrn_umbel_info_req_set_body_type(b, body_type);
    if (tgt_ue != nullptr) {
      std::vector<qrn_ue_info_t*> list = array_objs<qrn_ue_info_t>(tgt_ue);
      qrn_umbel_info_req_set_tgt_ue(b, list.data(), list.size());
    }
    if (umbel->ue_type == QRN_UMBEL_UE_INITIATOR || umbel->ue_type == QRN_UMBEL_UE_CONF) {
      qrn_umbel_info_req_set_source(b, umbel->str[1]);
    } else if (umbel->ue_type == QRN_UMBEL_UE_RESPONDER) {
      qrn_umbel_info_req_set_source(b, umbel->str[2]);
    }
    if (has_text(umbel->svc_id)) qrn_umbel_info_req_set_source_svc_id(b, umbel->svc_id);
  });
}

int32_t qrn_umbel_send_info_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, const qrn_bytes_view_t* body,
                                const char* body_type) {
  static constexpr RspTexts kTexts{"cannot send info response, umbel is null",
                                   "cannot send info response, original request is not found", "   ",
                                   "cannot send info response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(info_rsp), [&](qrn_umbel_info_rsp_t* b) {
    qrn_umbel_info_rsp_set_result(b, QRN_RESULT_OK);
    if (body != nullptr) qrn_umbel_info_rsp_set_body(b, body);
    if (body_type != nullptr) qrn_umbel_info_rsp_set_body_type(b, body_type);
  });
}

int32_t qrn_umbel_send_mcp(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send mcp requeust, umbel is null", "cannot send mcp request, sess is null",
                                   "cannot send mcp req, msg alloc failed", "mcp"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(mcp_req), [](qrn_umbel_mcp_req_t*) {});
}

extern "C" int32_t qrn_umbel_send_nok_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t rel_code,
                                          const char* rel_phrase) {
  static constexpr RspTexts kTexts{"cannot send nok response, umbel is null",
                                   "cannot send nok response, cannot find the original request", "  ",
                                   "cannot send nok response, result alloc failed"};
  int32_t err = 0;
  qrn_umbel_req_ctx_t* ctx = rsp_ctx(umbel, req_id, kTexts, &err);
  if (ctx == nullptr) return err;
  qrn_result_t* result = qrn_result_create_nok(static_cast<int32_t>(rel_code), rel_phrase);
  if (result == nullptr) {
    OSM_LOG_ASSERT("%s", kTexts.alloc_failed);
    return QRN_ERR_MEM_FAIL;
  }
  // Pull, big data, dtass, subscribe and subpush have no negative answer of
  // their own; neither have ids without a body module.
  const NokKind* kind = nullptr;
  for (const NokKind& k : kNokKinds)
    if (k.code == (ctx->msg_id & 0xff)) kind = &k;
  int32_t ret;
  if (kind != nullptr) {
    ret = kind->send(umbel, ctx, req_id, result);
  } else {
    OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "umbel[%s] cannot send nok rsp, unsupported msg(%s)", umbel->obj.label,
            qrn_msg_id_get_name(ctx->msg_id));
    ret = QRN_ERR_INVALID_MSG;
  }
  qrn_result_release(result);
  return ret;
}

int32_t qrn_umbel_send_participate(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                                   const qrn_bytes_view_t* offer, uint64_t m_chan_id, const char* svc_key,
                                   uint32_t net_type, osm_array_t* features, uint32_t recv_rtp, uint32_t max_chan_cnt,
                                   uint32_t unavail_to_sec, bool crt, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send participate request, umbel is null",
                                   "cannot send participate request, sess is null",
                                   "cannot send participate req, msg alloc failed", "participate"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(participate_req), [&](qrn_umbel_participate_req_t* b) {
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
    set_features(b, features, qrn_umbel_participate_req_set_features);
    qrn_umbel_participate_req_set_net_type(b, net_type);
    if (umbel->room_attr_cnt > 0) qrn_umbel_participate_req_set_room_attrs(b, umbel->room_attrs, umbel->room_attr_cnt);
    if (recv_rtp != 0) qrn_umbel_participate_req_set_recv_rtp(b, recv_rtp);
    if (max_chan_cnt != 0) qrn_umbel_participate_req_set_max_chan_cnt(b, max_chan_cnt);
    qrn_umbel_participate_req_set_unavail_to_sec(b, unavail_to_sec);
    qrn_umbel_participate_req_set_path_check(b, false);
    set_svc_texts(b, umbel, qrn_umbel_participate_req_set_stid, qrn_umbel_participate_req_set_svc_id,
                  qrn_umbel_participate_req_set_tgt_svc_id);
    set_credential(b, umbel, qrn_umbel_participate_req_set_credential);
  });
}

extern "C" int32_t qrn_umbel_send_pull(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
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
  // The arguments are checked above, with the pull request's own texts.
  static constexpr ReqTexts kTexts{nullptr, nullptr, "cannot send pull req, msg alloc failed", "pull"};
  return send_req_body(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(pull_req), [&](qrn_umbel_pull_req_t* b) {
    qrn_umbel_pull_req_set_contents(b, contents);
    qrn_umbel_pull_req_set_contents_type(b, content_type);
  });
}

int32_t qrn_umbel_send_pull_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t content_type,
                                const qrn_bytes_view_t* contents) {
  static constexpr RspTexts kTexts{"cannot send pull response, umbel is null",
                                   "cannot send pull response, original request is not found", "  ",
                                   "cannot send pull response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(pull_rsp), [&](qrn_umbel_pull_rsp_t* b) {
    qrn_umbel_pull_rsp_set_contents_type(b, content_type);
    if (contents != nullptr) qrn_umbel_pull_rsp_set_contents(b, contents);
    qrn_umbel_pull_rsp_set_result(b, QRN_RESULT_OK);
  });
}

int32_t qrn_umbel_send_push_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id) {
  static constexpr RspTexts kTexts{"cannot send push response, umbel is null",
                                   "cannot send push response, original request is not found", "  ",
                                   "cannot send push response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(push_rsp),
                  [](qrn_umbel_push_rsp_t* b) { qrn_umbel_push_rsp_set_result(b, QRN_RESULT_OK); });
}

extern "C" int32_t qrn_umbel_send_release(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t rel_code,
                                          const char* rel_phrase, const char* releaser, uint32_t comm_media_flags,
                                          osm_array_t* data_svcs, const char* user_rel_code, bool room_destroy,
                                          uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send release requeust, umbel is null",
                                   "cannot send release request, sess is null",
                                   "cannot send release req, msg alloc failed", "release"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(rel_req), [&](qrn_umbel_rel_req_t* b) {
    qrn_umbel_rel_req_set_rel_code(b, rel_code);
    if (rel_phrase != nullptr) qrn_umbel_rel_req_set_rel_phrase(b, rel_phrase);
    if (releaser != nullptr) qrn_umbel_rel_req_set_releaser(b, releaser);
    qrn_umbel_rel_req_set_comm_media_flags(b, comm_media_flags);
    if (user_rel_code != nullptr) qrn_umbel_rel_req_set_user_rel_code(b, user_rel_code);
    if (data_svcs != nullptr) {
      // An empty list is the field left out (the setter refuses no values).
      std::vector<uint32_t> values = array_vals(data_svcs);
      if (!values.empty()) qrn_umbel_rel_req_set_data_svcs(b, values.data(), values.size());
    }
    // Only a conference participation can ask for its room to go.
    if (umbel->ue_type == QRN_UMBEL_UE_CONF) qrn_umbel_rel_req_set_room_destroy(b, room_destroy);
  });
}

int32_t qrn_umbel_send_release_rsp(qrn_umbel_t* umbel, int32_t req_id) {
  static constexpr RspTexts kTexts{"cannot send release response, umbel is null",
                                   "cannot send release response, origianl request is not found", "   ",
                                   "cannot send release response, msg alloc failed"};
  return send_rsp(umbel, true, req_id, kTexts, QRN_UMBEL_BODY(rel_rsp),
                  [](qrn_umbel_rel_rsp_t* b) { qrn_umbel_rel_rsp_set_result(b, QRN_RESULT_OK); });
}

int32_t qrn_umbel_send_setup(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                             const qrn_bytes_view_t* offer, bool fake_call, const char* svc_key, uint32_t net_type,
                             bool crt, const char* ccp, const qrn_umbel_ue_data_t* ue_data, osm_array_t* features,
                             uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send setup request, umbel is null",
                                   "cannot send setup request, sess is null", "cannot send setup req, msg alloc failed",
                                   "setup"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(setup_req), [&](qrn_umbel_setup_req_t* b) {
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
    set_svc_texts(b, umbel, qrn_umbel_setup_req_set_stid, qrn_umbel_setup_req_set_svc_id,
                  qrn_umbel_setup_req_set_tgt_svc_id);
    set_ue_data(b, ue_data, qrn_umbel_setup_req_set_ue_data, qrn_umbel_setup_req_set_ue_data_comp_type);
    set_features(b, features, qrn_umbel_setup_req_set_features);
    set_credential(b, umbel, qrn_umbel_setup_req_set_credential);
  });
}

int32_t qrn_umbel_send_so(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* svc_key, uint32_t state,
                          uint64_t m_chan_id, uint32_t net_type, uint32_t unavail_to_sec, bool crt, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send so requeust, umbel is null", "cannot send so request, sess is null",
                                   "cannot send so req, msg alloc failed", "so"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(so_req), [&](qrn_umbel_so_req_t* b) {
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
    set_svc_texts(b, umbel, qrn_umbel_so_req_set_stid, qrn_umbel_so_req_set_svc_id, qrn_umbel_so_req_set_tgt_svc_id);
    set_credential(b, umbel, qrn_umbel_so_req_set_credential);
  });
}

int32_t qrn_umbel_send_subpush_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t chan_id) {
  static constexpr RspTexts kTexts{"cannot send subpush response, umbel is null",
                                   "cannot send subpush response, original request is not found", "  ",
                                   "cannot send subpush response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(subpush_rsp), [&](qrn_umbel_subpush_rsp_t* b) {
    qrn_umbel_subpush_rsp_set_result(b, QRN_RESULT_OK);
    qrn_umbel_subpush_rsp_set_chan_id(b, chan_id);
  });
}

int32_t qrn_umbel_send_subscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                     uint32_t recv_member_update, bool recv_media_update, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send subscribe request, umbel is null",
                                   "cannot send subscribe request, sess is null",
                                   "cannot send subscribe req, msg alloc failed", "subscribe"};
  return send_subscription(umbel, sess, timeout, kTexts, "cannot send subscribe request, channel name is null",
                           QRN_UMBEL_SUBSCRIBE, chan_name, [&](qrn_umbel_subscribe_req_t* b) {
                             qrn_umbel_subscribe_req_set_recv_member_update(b, recv_member_update);
                             qrn_umbel_subscribe_req_set_recv_media_update(b, recv_media_update);
                           });
}

int32_t qrn_umbel_send_unavail(qrn_umbel_t* umbel, struct qrn_sess* sess, int64_t ts, uint32_t will_release_after_sec,
                               uint32_t timeout) {
  if (umbel == nullptr || sess == nullptr) {
    OSM_LOG_ASSERT("cannot send unavail req, umbel=%p sess=%p", static_cast<void*>(umbel), static_cast<void*>(sess));
    return QRN_ERR_INVALID_PARAM;
  }
  // The arguments are checked above, with the unavail request's own text.
  static constexpr ReqTexts kTexts{nullptr, nullptr, "cannot send unavail req, msg alloc failed", "unavail", true};
  return send_req_body(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(unavail_req),
                       [&](qrn_umbel_unavail_req_t* b) -> int32_t {
                         switch (umbel->ue_type) {
                           case QRN_UMBEL_UE_INITIATOR:
                           case QRN_UMBEL_UE_CONF:
                             qrn_umbel_unavail_req_set_src(b, umbel->str[1]);
                             break;
                           case QRN_UMBEL_UE_RESPONDER:
                             qrn_umbel_unavail_req_set_src(b, umbel->str[2]);
                             break;
                           default:
                             OSM_LOG(OSM_LOG_CRIT, QRN_UMBEL_TAG, "invalid umbel ue type(%d), cannot send unavail req",
                                     static_cast<int>(umbel->ue_type));
                             return QRN_ERR_INVALID_STATE;
                         }
                         qrn_umbel_unavail_req_set_ts(b, ts);
                         qrn_umbel_unavail_req_set_will_release_after_sec(b, will_release_after_sec);
                         return 0;
                       });
}

int32_t qrn_umbel_send_unavail_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id) {
  static constexpr RspTexts kTexts{"cannot send unavail response, umbel is null",
                                   "cannot send unavail response, original request is not found", "  ",
                                   "cannot send unavail response, msg alloc failed"};
  return send_rsp(umbel, is_final, req_id, kTexts, QRN_UMBEL_BODY(unavail_rsp),
                  [](qrn_umbel_unavail_rsp_t* b) { qrn_umbel_unavail_rsp_set_result(b, QRN_RESULT_OK); });
}

int32_t qrn_umbel_send_unsubscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                       uint32_t chan_id, uint32_t timeout) {
  // Unsubscribing is a subscribe request: its alloc and send lines say so.
  static constexpr ReqTexts kTexts{"cannot send unsubscribe request, umbel is null",
                                   "cannot send unsubscribe request, sess is null",
                                   "cannot send subscribe req, msg alloc failed", "subscribe"};
  return send_subscription(umbel, sess, timeout, kTexts, "cannot send unsubscribe request, channel name is null",
                           QRN_UMBEL_UNSUBSCRIBE, chan_name,
                           [&](qrn_umbel_subscribe_req_t* b) { qrn_umbel_subscribe_req_set_chan_id(b, chan_id); });
}

int32_t qrn_umbel_send_verify(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags, const char* svc_key,
                              uint32_t net_type, bool crt, uint32_t timeout) {
  static constexpr ReqTexts kTexts{"cannot send verify request, umbel is null",
                                   "cannot send verify request, sess is null",
                                   "cannot send verify req, msg alloc failed", "verify"};
  return send_req(umbel, sess, timeout, kTexts, QRN_UMBEL_BODY(verify_req), [&](qrn_umbel_verify_req_t* b) {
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
    set_credential(b, umbel, qrn_umbel_verify_req_set_credential);
    set_svc_texts(b, umbel, qrn_umbel_verify_req_set_stid, qrn_umbel_verify_req_set_svc_id,
                  qrn_umbel_verify_req_set_tgt_svc_id);
  });
}
