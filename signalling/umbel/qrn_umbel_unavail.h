// Unavailability (code T) and update (code F) messages.
//
// UNAVAIL: a device whose access network became unavailable tells the other
// side who it is, when it sent the notice and after how many seconds it will
// release the call; the receiver answers OK, or NOK. Both bodies are built
// and decoded. UPD: a new media offer that this system never accepts; a
// received request is only wrapped and answered with a NOK response.
// Objects follow the pattern of qrn_umbel_obj.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_unavail.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(unavail_req, CcUnavailReq);  // "unavail-req-msg", id 0x2154, member 25
QRN_UMBEL_BODY_TYPE(unavail_rsp, CcUnavailRsp);  // "unavail-rsp-msg", ids 0x2254 / 0x2354, member 26
QRN_UMBEL_BODY_TYPE(upd_req, CcUpdReq);          // "upd-req-msg", id 0x2146, member 15
QRN_UMBEL_BODY_TYPE(upd_rsp, CcUpdRsp);          // "upd-rsp-msg", ids 0x2246 / 0x2346, member 16
extern const qrn_umbel_module_t qrn_umbel_unavail_req_module;
extern const qrn_umbel_module_t qrn_umbel_unavail_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_upd_req_module;
extern const qrn_umbel_module_t qrn_umbel_upd_rsp_module;

qrn_umbel_unavail_req_t* qrn_umbel_unavail_req_create(void);
qrn_umbel_unavail_req_t* qrn_umbel_unavail_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_unavail_req_get_container(qrn_umbel_unavail_req_t* m);
bool qrn_umbel_unavail_req_retain(qrn_umbel_unavail_req_t* m);
void qrn_umbel_unavail_req_release(qrn_umbel_unavail_req_t* m);
void qrn_umbel_unavail_req_set_src(qrn_umbel_unavail_req_t* m, const char* value);
// Wall-clock nanoseconds since 1970-01-01 UTC; stored unchanged (negative too).
void qrn_umbel_unavail_req_set_ts(qrn_umbel_unavail_req_t* m, int64_t ts);
void qrn_umbel_unavail_req_set_will_release_after_sec(qrn_umbel_unavail_req_t* m, uint32_t seconds);
const char* qrn_umbel_unavail_req_get_src(qrn_umbel_unavail_req_t* m);
bool qrn_umbel_unavail_req_get_will_release_after_sec(qrn_umbel_unavail_req_t* m, uint32_t* out);

qrn_umbel_unavail_rsp_t* qrn_umbel_unavail_rsp_create(bool is_final);
qrn_umbel_unavail_rsp_t* qrn_umbel_unavail_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_unavail_rsp_get_container(qrn_umbel_unavail_rsp_t* m);
bool qrn_umbel_unavail_rsp_retain(qrn_umbel_unavail_rsp_t* m);
void qrn_umbel_unavail_rsp_release(qrn_umbel_unavail_rsp_t* m);
qrn_result_t* qrn_umbel_unavail_rsp_result(qrn_umbel_unavail_rsp_t* m);
void qrn_umbel_unavail_rsp_set_result(qrn_umbel_unavail_rsp_t* m, uint32_t code);
void qrn_umbel_unavail_rsp_set_result_t(qrn_umbel_unavail_rsp_t* m, qrn_result_t* result);
void qrn_umbel_unavail_rsp_set_rel_code(qrn_umbel_unavail_rsp_t* m, uint32_t code);
void qrn_umbel_unavail_rsp_set_rel_phrase(qrn_umbel_unavail_rsp_t* m, const char* phrase);

qrn_umbel_upd_req_t* qrn_umbel_upd_req_create_from_cmsg(qrn_umbel_msg_t* msg);
bool qrn_umbel_upd_req_retain(qrn_umbel_upd_req_t* m);
void qrn_umbel_upd_req_release(qrn_umbel_upd_req_t* m);

qrn_umbel_upd_rsp_t* qrn_umbel_upd_rsp_create(bool is_final);
qrn_umbel_upd_rsp_t* qrn_umbel_upd_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_upd_rsp_get_container(qrn_umbel_upd_rsp_t* m);
bool qrn_umbel_upd_rsp_retain(qrn_umbel_upd_rsp_t* m);
void qrn_umbel_upd_rsp_release(qrn_umbel_upd_rsp_t* m);
qrn_result_t* qrn_umbel_upd_rsp_result(qrn_umbel_upd_rsp_t* m);
void qrn_umbel_upd_rsp_set_result(qrn_umbel_upd_rsp_t* m, uint32_t code);
void qrn_umbel_upd_rsp_set_result_t(qrn_umbel_upd_rsp_t* m, qrn_result_t* result);
void qrn_umbel_upd_rsp_set_rel_code(qrn_umbel_upd_rsp_t* m, uint32_t code);
void qrn_umbel_upd_rsp_set_rel_phrase(qrn_umbel_upd_rsp_t* m, const char* phrase);
