// Verification messages (code B): the called party's first request (built
// and sent) and the server's answer with what the caller put in its set-up
// (read, and built only as a negative answer). Setters and getters behave as
// their set-up namesakes (qrn_umbel_setup.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_verify.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(verify_req, CcVerifyReq);  // "verify-req-msg", id 0x2142, member 3
QRN_UMBEL_BODY_TYPE(verify_rsp, CcVerifyRsp);  // "verify-rsp-msg", ids 0x2242 / 0x2342, member 4
extern const qrn_umbel_module_t qrn_umbel_verify_req_module;
extern const qrn_umbel_module_t qrn_umbel_verify_rsp_module;

qrn_umbel_verify_req_t* qrn_umbel_verify_req_create(void);
qrn_umbel_verify_req_t* qrn_umbel_verify_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_verify_req_get_container(qrn_umbel_verify_req_t* m);
bool qrn_umbel_verify_req_retain(qrn_umbel_verify_req_t* m);
void qrn_umbel_verify_req_release(qrn_umbel_verify_req_t* m);
void qrn_umbel_verify_req_set_initiator(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_responder(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_i_zone(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_r_zone(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_dev_id(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_svc_key(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_stid(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_svc_id(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_tgt_svc_id(qrn_umbel_verify_req_t* m, const char* value);
void qrn_umbel_verify_req_set_credential(qrn_umbel_verify_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_verify_req_set_crt(qrn_umbel_verify_req_t* m, uint32_t value);
void qrn_umbel_verify_req_set_path_check(qrn_umbel_verify_req_t* m, uint32_t value);
void qrn_umbel_verify_req_set_comm_type_flags(qrn_umbel_verify_req_t* m, uint32_t flags);
void qrn_umbel_verify_req_set_net_type(qrn_umbel_verify_req_t* m, uint32_t net_type);
void qrn_umbel_verify_req_set_capas(qrn_umbel_verify_req_t* m, const uint32_t* capas, size_t count);
void qrn_umbel_verify_req_set_ua(qrn_umbel_verify_req_t* m, qrn_user_agent_t* ua);

qrn_umbel_verify_rsp_t* qrn_umbel_verify_rsp_create(bool is_final);
qrn_umbel_verify_rsp_t* qrn_umbel_verify_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_verify_rsp_get_container(qrn_umbel_verify_rsp_t* m);
bool qrn_umbel_verify_rsp_retain(qrn_umbel_verify_rsp_t* m);
void qrn_umbel_verify_rsp_release(qrn_umbel_verify_rsp_t* m);
qrn_result_t* qrn_umbel_verify_rsp_result(qrn_umbel_verify_rsp_t* m);
void qrn_umbel_verify_rsp_set_result(qrn_umbel_verify_rsp_t* m, uint32_t code);
void qrn_umbel_verify_rsp_set_result_t(qrn_umbel_verify_rsp_t* m, qrn_result_t* result);
void qrn_umbel_verify_rsp_set_rel_code(qrn_umbel_verify_rsp_t* m, uint32_t code);
void qrn_umbel_verify_rsp_set_rel_phrase(qrn_umbel_verify_rsp_t* m, const char* phrase);
const char* qrn_umbel_verify_rsp_get_cfgs(qrn_umbel_verify_rsp_t* m);
const char* qrn_umbel_verify_rsp_get_releaser(qrn_umbel_verify_rsp_t* m);
qrn_bytes_view_t qrn_umbel_verify_rsp_get_comp_cfgs(qrn_umbel_verify_rsp_t* m);
qrn_bytes_view_t qrn_umbel_verify_rsp_get_offer(qrn_umbel_verify_rsp_t* m);
qrn_bytes_view_t qrn_umbel_verify_rsp_get_o_ue_data(qrn_umbel_verify_rsp_t* m);
// Wire 0 reads as none, any other value as ZLIB (1); false when absent.
bool qrn_umbel_verify_rsp_get_comp_cfgs_type(qrn_umbel_verify_rsp_t* m, uint32_t* out);
bool qrn_umbel_verify_rsp_get_o_ue_data_comp_type(qrn_umbel_verify_rsp_t* m, uint32_t* out);
// Fills min(stored, *cnt) slots with new objects the caller releases and
// writes that number back.
bool qrn_umbel_verify_rsp_get_o_features(qrn_umbel_verify_rsp_t* m, qrn_feat_register_t** out, size_t* cnt);
