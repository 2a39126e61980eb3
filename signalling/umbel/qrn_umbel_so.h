// Switch-over messages (code H): the first request a call sends on a new
// signalling session, re-identifying its party (1:1 identity or group
// identity by role) and naming its media channel; the server's answer with
// the media channel to go on with (read, and built only as a negative
// answer). Setters behave as their set-up namesakes (qrn_umbel_setup.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_so.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(so_req, CcSoReq);  // "so-req-msg", id 0x2148, member 11
QRN_UMBEL_BODY_TYPE(so_rsp, CcSoRsp);  // "so-rsp-msg", ids 0x2248 / 0x2348, member 12
extern const qrn_umbel_module_t qrn_umbel_so_req_module;
extern const qrn_umbel_module_t qrn_umbel_so_rsp_module;

qrn_umbel_so_req_t* qrn_umbel_so_req_create(void);
qrn_umbel_so_req_t* qrn_umbel_so_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_so_req_get_container(qrn_umbel_so_req_t* m);
bool qrn_umbel_so_req_retain(qrn_umbel_so_req_t* m);
void qrn_umbel_so_req_release(qrn_umbel_so_req_t* m);
void qrn_umbel_so_req_set_initiator(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_responder(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_i_zone(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_r_zone(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_dev_id(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_svc_key(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_stid(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_participant(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_room_id(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_p_zone(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_x_zone(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_svc_id(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_tgt_svc_id(qrn_umbel_so_req_t* m, const char* value);
void qrn_umbel_so_req_set_credential(qrn_umbel_so_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_so_req_set_crt(qrn_umbel_so_req_t* m, uint32_t value);
void qrn_umbel_so_req_set_m_chan_id(qrn_umbel_so_req_t* m, uint64_t id);
void qrn_umbel_so_req_set_unavail_to_sec(qrn_umbel_so_req_t* m, uint32_t seconds);
void qrn_umbel_so_req_set_net_type(qrn_umbel_so_req_t* m, uint32_t net_type);
// 1 initiator, 2 responder, 3 participant; anything else goes as 0.
void qrn_umbel_so_req_set_user_type(qrn_umbel_so_req_t* m, uint32_t user_type);
// 1 early, 2 connected; anything else goes as 0.
void qrn_umbel_so_req_set_state(qrn_umbel_so_req_t* m, uint32_t state);
void qrn_umbel_so_req_set_ua(qrn_umbel_so_req_t* m, qrn_user_agent_t* ua);

qrn_umbel_so_rsp_t* qrn_umbel_so_rsp_create(bool is_final);
qrn_umbel_so_rsp_t* qrn_umbel_so_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_so_rsp_get_container(qrn_umbel_so_rsp_t* m);
bool qrn_umbel_so_rsp_retain(qrn_umbel_so_rsp_t* m);
void qrn_umbel_so_rsp_release(qrn_umbel_so_rsp_t* m);
qrn_result_t* qrn_umbel_so_rsp_result(qrn_umbel_so_rsp_t* m);
void qrn_umbel_so_rsp_set_result(qrn_umbel_so_rsp_t* m, uint32_t code);
void qrn_umbel_so_rsp_set_result_t(qrn_umbel_so_rsp_t* m, qrn_result_t* result);
void qrn_umbel_so_rsp_set_rel_code(qrn_umbel_so_rsp_t* m, uint32_t code);
void qrn_umbel_so_rsp_set_rel_phrase(qrn_umbel_so_rsp_t* m, const char* phrase);
bool qrn_umbel_so_rsp_get_m_chan_id(qrn_umbel_so_rsp_t* m, uint64_t* out);
const char* qrn_umbel_so_rsp_get_releaser(qrn_umbel_so_rsp_t* m);
