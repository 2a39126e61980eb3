// The participant send operations: one function per request and response the
// client sends. Each builds the body with its family module, fills what the
// instance knows (identity texts by role, user agent, capabilities, service
// ids, credential) with what the caller passes, gives it the instance's
// header and hands it to the instance's request or response step.
//
// Every operation must run on the instance's serial context (its owner queue,
// shared with the sessions' delivery). Requests return the session's request
// id (> 0) or a negative QRN_ERR_* code; responses 0 or a negative code.
// `timeout` is the client transaction time-out in ms (0: the session's own).
// Arrays are runtime arrays (runtime/osm_array.h): `features` holds
// qrn_feat_register_t objects, `tgt_ue` qrn_ue_info_t objects, `data_svcs`
// plain values; none of them is changed or kept.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "signalling/qrn_msg.h"
#include "signalling/umbel/qrn_umbel.h"

struct qrn_sess;

// Exchange data for the peer. Sent only when both data and length are set.
typedef struct qrn_umbel_ue_data {
  const uint8_t* data;
  size_t length;
  uint32_t comp_type;  // qrn_comp_type: QRN_COMP_TYPE_NONE or QRN_COMP_TYPE_ZLIB
} qrn_umbel_ue_data_t;

// ---- requests ----

int32_t qrn_umbel_send_setup(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                             const qrn_bytes_view_t* offer, bool fake_call, const char* svc_key, uint32_t net_type,
                             bool crt, const char* ccp, const qrn_umbel_ue_data_t* ue_data, osm_array_t* features,
                             uint32_t timeout);
int32_t qrn_umbel_send_verify(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags, const char* svc_key,
                              uint32_t net_type, bool crt, uint32_t timeout);
int32_t qrn_umbel_send_conn(qrn_umbel_t* umbel, struct qrn_sess* sess, uint64_t m_chan_id,
                            const qrn_bytes_view_t* answer, uint32_t net_type, uint32_t unavail_to_sec,
                            const qrn_umbel_ue_data_t* ue_data, osm_array_t* features, uint32_t timeout);
int32_t qrn_umbel_send_participate(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t comm_type_flags,
                                   const qrn_bytes_view_t* offer, uint64_t m_chan_id, const char* svc_key,
                                   uint32_t net_type, osm_array_t* features, uint32_t recv_rtp, uint32_t max_chan_cnt,
                                   uint32_t unavail_to_sec, bool crt, uint32_t timeout);
// `state` is a qrn_comm_state.
int32_t qrn_umbel_send_so(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* svc_key, uint32_t state,
                          uint64_t m_chan_id, uint32_t net_type, uint32_t unavail_to_sec, bool crt, uint32_t timeout);
int32_t qrn_umbel_send_ho(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t net_type, int64_t ts, uint32_t timeout);
int32_t qrn_umbel_send_info(qrn_umbel_t* umbel, struct qrn_sess* sess, const qrn_bytes_view_t* body,
                            const char* body_type, osm_array_t* tgt_ue, uint32_t timeout);
int32_t qrn_umbel_send_mcp(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t timeout);
// Refused (-1) without contents or content type.
extern "C" int32_t qrn_umbel_send_pull(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t content_type,
                                       const qrn_bytes_view_t* contents, uint32_t timeout);
// room_destroy is carried by conference instances only.
extern "C" int32_t qrn_umbel_send_release(qrn_umbel_t* umbel, struct qrn_sess* sess, uint32_t rel_code,
                                          const char* rel_phrase, const char* releaser, uint32_t comm_media_flags,
                                          osm_array_t* data_svcs, const char* user_rel_code, bool room_destroy,
                                          uint32_t timeout);
int32_t qrn_umbel_send_subscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                     uint32_t recv_member_update, bool recv_media_update, uint32_t timeout);
int32_t qrn_umbel_send_unsubscribe_req(qrn_umbel_t* umbel, struct qrn_sess* sess, const char* chan_name,
                                       uint32_t chan_id, uint32_t timeout);
// -3 for an instance whose role is not initiator, responder or conference.
int32_t qrn_umbel_send_unavail(qrn_umbel_t* umbel, struct qrn_sess* sess, int64_t ts, uint32_t will_release_after_sec,
                               uint32_t timeout);

// ---- responses to a received request (req_id as on_rx_req gave it) ----
// -2 when the instance holds no context for req_id (unknown, or its server
// transaction has ended). A provisional response leaves room for the final one.

int32_t qrn_umbel_send_conn_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint64_t m_chan_id,
                                uint32_t net_type, uint32_t unavail_to_sec);
int32_t qrn_umbel_send_ho_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t net_type);
int32_t qrn_umbel_send_info_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, const qrn_bytes_view_t* body,
                                const char* body_type);
int32_t qrn_umbel_send_pull_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t content_type,
                                const qrn_bytes_view_t* contents);
int32_t qrn_umbel_send_push_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id);
int32_t qrn_umbel_send_subpush_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id, uint32_t chan_id);
int32_t qrn_umbel_send_unavail_rsp(qrn_umbel_t* umbel, bool is_final, int32_t req_id);
// Always final.
int32_t qrn_umbel_send_release_rsp(qrn_umbel_t* umbel, int32_t req_id);
// A final NOK response of the request's own kind with rel_code and rel_phrase.
// Kinds without a NOK form (pull, big data, dtass, subscribe, subpush and ids
// without a body module) are refused with -9 and nothing is sent.
extern "C" int32_t qrn_umbel_send_nok_rsp(qrn_umbel_t* umbel, int32_t req_id, uint32_t rel_code,
                                          const char* rel_phrase);
