// Connection messages: CONN (code D), the responder's acceptance carrying
// its answer, media channel, network and feature registrations, built and
// read on both sides; CONRX (code Q), a server request that is decoded and
// answered only negatively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_conn.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(conn_req, CcConnReq);    // "conn-req-msg", id 0x2144, member 5
QRN_UMBEL_BODY_TYPE(conn_rsp, CcConnRsp);    // "conn-rsp-msg", ids 0x2244 / 0x2344, member 6
QRN_UMBEL_BODY_TYPE(conrx_req, CcConrxReq);  // "conrx-req-msg", id 0x2151, member 57
QRN_UMBEL_BODY_TYPE(conrx_rsp, CcConrxRsp);  // "conrx-rsp-msg", ids 0x2251 / 0x2351, member 58
extern const qrn_umbel_module_t qrn_umbel_conn_req_module;
extern const qrn_umbel_module_t qrn_umbel_conn_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_conrx_req_module;
extern const qrn_umbel_module_t qrn_umbel_conrx_rsp_module;

qrn_umbel_conn_req_t* qrn_umbel_conn_req_create(void);
qrn_umbel_conn_req_t* qrn_umbel_conn_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_conn_req_get_container(qrn_umbel_conn_req_t* m);
bool qrn_umbel_conn_req_retain(qrn_umbel_conn_req_t* m);
void qrn_umbel_conn_req_release(qrn_umbel_conn_req_t* m);
qrn_bytes_view_t qrn_umbel_conn_req_get_answer(qrn_umbel_conn_req_t* m);
bool qrn_umbel_conn_req_get_m_chan_id(qrn_umbel_conn_req_t* m, uint64_t* out);
qrn_bytes_view_t qrn_umbel_conn_req_get_ue_data(qrn_umbel_conn_req_t* m);
// Wire 0 reads as none, any other value as ZLIB (1); false when absent.
bool qrn_umbel_conn_req_get_ue_data_comp_type(qrn_umbel_conn_req_t* m, uint32_t* out);
// Fills min(stored, *cnt) slots with new objects the caller releases and
// writes that number back.
bool qrn_umbel_conn_req_get_features(qrn_umbel_conn_req_t* m, qrn_feat_register_t** out, size_t* cnt);
void qrn_umbel_conn_req_set_answer(qrn_umbel_conn_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_conn_req_set_m_chan_id(qrn_umbel_conn_req_t* m, uint64_t id);
void qrn_umbel_conn_req_set_net_type(qrn_umbel_conn_req_t* m, uint32_t net_type);
void qrn_umbel_conn_req_set_unavail_to_sec(qrn_umbel_conn_req_t* m, uint32_t seconds);
void qrn_umbel_conn_req_set_ue_data(qrn_umbel_conn_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_conn_req_set_ue_data_comp_type(qrn_umbel_conn_req_t* m, uint32_t comp_type);
void qrn_umbel_conn_req_set_features(qrn_umbel_conn_req_t* m, qrn_feat_register_t* const* features, size_t count);

qrn_umbel_conn_rsp_t* qrn_umbel_conn_rsp_create(bool is_final);
qrn_umbel_conn_rsp_t* qrn_umbel_conn_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_conn_rsp_get_container(qrn_umbel_conn_rsp_t* m);
bool qrn_umbel_conn_rsp_retain(qrn_umbel_conn_rsp_t* m);
void qrn_umbel_conn_rsp_release(qrn_umbel_conn_rsp_t* m);
qrn_result_t* qrn_umbel_conn_rsp_result(qrn_umbel_conn_rsp_t* m);
void qrn_umbel_conn_rsp_set_result(qrn_umbel_conn_rsp_t* m, uint32_t code);
void qrn_umbel_conn_rsp_set_result_t(qrn_umbel_conn_rsp_t* m, qrn_result_t* result);
void qrn_umbel_conn_rsp_set_rel_code(qrn_umbel_conn_rsp_t* m, uint32_t code);
void qrn_umbel_conn_rsp_set_rel_phrase(qrn_umbel_conn_rsp_t* m, const char* phrase);
bool qrn_umbel_conn_rsp_get_m_chan_id(qrn_umbel_conn_rsp_t* m, uint64_t* out);
void qrn_umbel_conn_rsp_set_m_chan_id(qrn_umbel_conn_rsp_t* m, uint64_t id);
void qrn_umbel_conn_rsp_set_net_type(qrn_umbel_conn_rsp_t* m, uint32_t net_type);
void qrn_umbel_conn_rsp_set_unavail_to_sec(qrn_umbel_conn_rsp_t* m, uint32_t seconds);

qrn_umbel_conrx_req_t* qrn_umbel_conrx_req_create_from_cmsg(qrn_umbel_msg_t* msg);
bool qrn_umbel_conrx_req_retain(qrn_umbel_conrx_req_t* m);
void qrn_umbel_conrx_req_release(qrn_umbel_conrx_req_t* m);

qrn_umbel_conrx_rsp_t* qrn_umbel_conrx_rsp_create(bool is_final);
qrn_umbel_conrx_rsp_t* qrn_umbel_conrx_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_conrx_rsp_get_container(qrn_umbel_conrx_rsp_t* m);
bool qrn_umbel_conrx_rsp_retain(qrn_umbel_conrx_rsp_t* m);
void qrn_umbel_conrx_rsp_release(qrn_umbel_conrx_rsp_t* m);
qrn_result_t* qrn_umbel_conrx_rsp_result(qrn_umbel_conrx_rsp_t* m);
void qrn_umbel_conrx_rsp_set_result(qrn_umbel_conrx_rsp_t* m, uint32_t code);
void qrn_umbel_conrx_rsp_set_result_t(qrn_umbel_conrx_rsp_t* m, qrn_result_t* result);
void qrn_umbel_conrx_rsp_set_rel_code(qrn_umbel_conrx_rsp_t* m, uint32_t code);
void qrn_umbel_conrx_rsp_set_rel_phrase(qrn_umbel_conrx_rsp_t* m, const char* phrase);
