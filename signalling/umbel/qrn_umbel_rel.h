// Release messages (code E): the request that ends a call or participation,
// sent by either side (built here, and its code and texts read when one
// arrives), and its answer (OK, or NOK with code and phrase).
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_rel.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(rel_req, CcRelReq);  // "rel-req-msg", id 0x2145, member 7
QRN_UMBEL_BODY_TYPE(rel_rsp, CcRelRsp);  // "rel-rsp-msg", ids 0x2245 / 0x2345, member 8
extern const qrn_umbel_module_t qrn_umbel_rel_req_module;
extern const qrn_umbel_module_t qrn_umbel_rel_rsp_module;

qrn_umbel_rel_req_t* qrn_umbel_rel_req_create(void);
qrn_umbel_rel_req_t* qrn_umbel_rel_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_rel_req_get_container(qrn_umbel_rel_req_t* m);
bool qrn_umbel_rel_req_retain(qrn_umbel_rel_req_t* m);
void qrn_umbel_rel_req_release(qrn_umbel_rel_req_t* m);
bool qrn_umbel_rel_req_get_rel_code(qrn_umbel_rel_req_t* m, uint32_t* out);
const char* qrn_umbel_rel_req_get_rel_phrase(qrn_umbel_rel_req_t* m);
const char* qrn_umbel_rel_req_get_releaser(qrn_umbel_rel_req_t* m);
const char* qrn_umbel_rel_req_get_user_rel_code(qrn_umbel_rel_req_t* m);
// Keeps only AUDIO 1, VIDEO 2 and DATA 4 (several may be set).
void qrn_umbel_rel_req_set_comm_media_flags(qrn_umbel_rel_req_t* m, uint32_t flags);
// Count 0 leaves the field; each value other than 1 (presentation) goes as 0.
void qrn_umbel_rel_req_set_data_svcs(qrn_umbel_rel_req_t* m, const uint32_t* data_svcs, size_t count);
void qrn_umbel_rel_req_set_rel_code(qrn_umbel_rel_req_t* m, uint32_t code);
void qrn_umbel_rel_req_set_rel_phrase(qrn_umbel_rel_req_t* m, const char* value);
void qrn_umbel_rel_req_set_releaser(qrn_umbel_rel_req_t* m, const char* value);
void qrn_umbel_rel_req_set_room_destroy(qrn_umbel_rel_req_t* m, uint32_t value);
void qrn_umbel_rel_req_set_user_rel_code(qrn_umbel_rel_req_t* m, const char* value);

qrn_umbel_rel_rsp_t* qrn_umbel_rel_rsp_create(bool is_final);
qrn_umbel_rel_rsp_t* qrn_umbel_rel_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_rel_rsp_get_container(qrn_umbel_rel_rsp_t* m);
bool qrn_umbel_rel_rsp_retain(qrn_umbel_rel_rsp_t* m);
void qrn_umbel_rel_rsp_release(qrn_umbel_rel_rsp_t* m);
qrn_result_t* qrn_umbel_rel_rsp_result(qrn_umbel_rel_rsp_t* m);
void qrn_umbel_rel_rsp_set_result(qrn_umbel_rel_rsp_t* m, uint32_t code);
void qrn_umbel_rel_rsp_set_result_t(qrn_umbel_rel_rsp_t* m, qrn_result_t* result);
void qrn_umbel_rel_rsp_set_rel_code(qrn_umbel_rel_rsp_t* m, uint32_t code);
void qrn_umbel_rel_rsp_set_rel_phrase(qrn_umbel_rel_rsp_t* m, const char* phrase);
