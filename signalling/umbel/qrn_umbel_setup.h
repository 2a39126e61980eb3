// Set-up messages (code A): the caller's request that opens a 1:1 call
// (built and sent; a received one is only wrapped) and the server's answer
// (read, and built only as a negative answer).
//
// Objects follow the pattern of qrn_umbel_obj.h: string setters refuse null
// (assertion) and empty texts (logged, field unchanged); bytes setters copy
// the view, and a null or empty view removes the field; boolean setters take
// the low byte; getters point into the message and stay valid while it lives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_setup.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(setup_req, CcSetupReq);  // "setup-req-msg", id 0x2141, member 1
QRN_UMBEL_BODY_TYPE(setup_rsp, CcSetupRsp);  // "setup-rsp-msg", ids 0x2241 / 0x2341, member 2
extern const qrn_umbel_module_t qrn_umbel_setup_req_module;
extern const qrn_umbel_module_t qrn_umbel_setup_rsp_module;

qrn_umbel_setup_req_t* qrn_umbel_setup_req_create(void);
qrn_umbel_setup_req_t* qrn_umbel_setup_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_setup_req_get_container(qrn_umbel_setup_req_t* m);
bool qrn_umbel_setup_req_retain(qrn_umbel_setup_req_t* m);
void qrn_umbel_setup_req_release(qrn_umbel_setup_req_t* m);
void qrn_umbel_setup_req_set_initiator(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_responder(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_i_zone(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_r_zone(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_dev_id(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_svc_key(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_stid(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_ccp(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_svc_id(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_tgt_svc_id(qrn_umbel_setup_req_t* m, const char* value);
void qrn_umbel_setup_req_set_offer(qrn_umbel_setup_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_setup_req_set_credential(qrn_umbel_setup_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_setup_req_set_ue_data(qrn_umbel_setup_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_setup_req_set_fake_call(qrn_umbel_setup_req_t* m, uint32_t value);
void qrn_umbel_setup_req_set_crt(qrn_umbel_setup_req_t* m, uint32_t value);
void qrn_umbel_setup_req_set_path_check(qrn_umbel_setup_req_t* m, uint32_t value);
// Keeps only AUDIO 1, VIDEO 2 and DATA 4.
void qrn_umbel_setup_req_set_comm_type_flags(qrn_umbel_setup_req_t* m, uint32_t flags);
// The call engine's network type, stored as its wire value.
void qrn_umbel_setup_req_set_net_type(qrn_umbel_setup_req_t* m, uint32_t net_type);
// 1 (ZLIB) kept, anything else none.
void qrn_umbel_setup_req_set_ue_data_comp_type(qrn_umbel_setup_req_t* m, uint32_t comp_type);
// Count 0 leaves the field; values above 3 go on the wire as 0.
void qrn_umbel_setup_req_set_capas(qrn_umbel_setup_req_t* m, const uint32_t* capas, size_t count);
// Deep copies; the caller keeps its objects.
void qrn_umbel_setup_req_set_ua(qrn_umbel_setup_req_t* m, qrn_user_agent_t* ua);
void qrn_umbel_setup_req_set_features(qrn_umbel_setup_req_t* m, qrn_feat_register_t* const* features, size_t count);

qrn_umbel_setup_rsp_t* qrn_umbel_setup_rsp_create(bool is_final);
qrn_umbel_setup_rsp_t* qrn_umbel_setup_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_setup_rsp_get_container(qrn_umbel_setup_rsp_t* m);
bool qrn_umbel_setup_rsp_retain(qrn_umbel_setup_rsp_t* m);
void qrn_umbel_setup_rsp_release(qrn_umbel_setup_rsp_t* m);
// The cached result (not retained): made on decode, or on first use from the fields.
qrn_result_t* qrn_umbel_setup_rsp_result(qrn_umbel_setup_rsp_t* m);
void qrn_umbel_setup_rsp_set_result(qrn_umbel_setup_rsp_t* m, uint32_t code);
void qrn_umbel_setup_rsp_set_result_t(qrn_umbel_setup_rsp_t* m, qrn_result_t* result);
void qrn_umbel_setup_rsp_set_rel_code(qrn_umbel_setup_rsp_t* m, uint32_t code);
void qrn_umbel_setup_rsp_set_rel_phrase(qrn_umbel_setup_rsp_t* m, const char* phrase);
const char* qrn_umbel_setup_rsp_get_cfgs(qrn_umbel_setup_rsp_t* m);
const char* qrn_umbel_setup_rsp_get_releaser(qrn_umbel_setup_rsp_t* m);
qrn_bytes_view_t qrn_umbel_setup_rsp_get_comp_cfgs(qrn_umbel_setup_rsp_t* m);
// Wire 0 reads as none, any other value as ZLIB (1); false when absent.
bool qrn_umbel_setup_rsp_get_comp_cfgs_type(qrn_umbel_setup_rsp_t* m, uint32_t* out);
