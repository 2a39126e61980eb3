// Pull (code O) and push (code P) messages: a typed block of contents moved
// between the client and the call servers.
//
// PULL: the client builds requests and answers (OK only) and reads both.
// PUSH: the server pushes contents, possibly compressed; the client only
// decodes push requests and answers them OK or NOK.
// Content types are exchanged as the internal values: 0..7 equal the wire,
// 8 is USER_DATA (wire 11), 9 is CHANNEL_INFO (wire 21); any other wire
// value reads as 0. Objects follow the pattern of qrn_umbel_obj.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_pull_push.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(pull_req, CcPullReq);  // "pull-req-msg", id 0x214F, member 53
QRN_UMBEL_BODY_TYPE(pull_rsp, CcPullRsp);  // "pull-rsp-msg", ids 0x224F / 0x234F, member 54
QRN_UMBEL_BODY_TYPE(push_req, CcPushReq);  // "push-req-msg", id 0x2150, member 55
QRN_UMBEL_BODY_TYPE(push_rsp, CcPushRsp);  // "push-rsp-msg", ids 0x2250 / 0x2350, member 56
extern const qrn_umbel_module_t qrn_umbel_pull_req_module;
extern const qrn_umbel_module_t qrn_umbel_pull_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_push_req_module;
extern const qrn_umbel_module_t qrn_umbel_push_rsp_module;

qrn_umbel_pull_req_t* qrn_umbel_pull_req_create(void);
qrn_umbel_pull_req_t* qrn_umbel_pull_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_pull_req_get_container(qrn_umbel_pull_req_t* m);
bool qrn_umbel_pull_req_retain(qrn_umbel_pull_req_t* m);
void qrn_umbel_pull_req_release(qrn_umbel_pull_req_t* m);
qrn_bytes_view_t qrn_umbel_pull_req_get_contents(qrn_umbel_pull_req_t* m);
bool qrn_umbel_pull_req_get_contents_type(qrn_umbel_pull_req_t* m, uint32_t* out);
void qrn_umbel_pull_req_set_contents(qrn_umbel_pull_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_pull_req_set_contents_type(qrn_umbel_pull_req_t* m, uint32_t type);

// No rel_code / rel_phrase setters: a pull response is built OK only.
qrn_umbel_pull_rsp_t* qrn_umbel_pull_rsp_create(bool is_final);
qrn_umbel_pull_rsp_t* qrn_umbel_pull_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_pull_rsp_get_container(qrn_umbel_pull_rsp_t* m);
bool qrn_umbel_pull_rsp_retain(qrn_umbel_pull_rsp_t* m);
void qrn_umbel_pull_rsp_release(qrn_umbel_pull_rsp_t* m);
qrn_result_t* qrn_umbel_pull_rsp_result(qrn_umbel_pull_rsp_t* m);
void qrn_umbel_pull_rsp_set_result(qrn_umbel_pull_rsp_t* m, uint32_t code);
qrn_bytes_view_t qrn_umbel_pull_rsp_get_contents(qrn_umbel_pull_rsp_t* m);
bool qrn_umbel_pull_rsp_get_contents_type(qrn_umbel_pull_rsp_t* m, uint32_t* out);
void qrn_umbel_pull_rsp_set_contents(qrn_umbel_pull_rsp_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_pull_rsp_set_contents_type(qrn_umbel_pull_rsp_t* m, uint32_t type);

qrn_umbel_push_req_t* qrn_umbel_push_req_create_from_cmsg(qrn_umbel_msg_t* msg);
bool qrn_umbel_push_req_retain(qrn_umbel_push_req_t* m);
void qrn_umbel_push_req_release(qrn_umbel_push_req_t* m);
qrn_bytes_view_t qrn_umbel_push_req_get_contents(qrn_umbel_push_req_t* m);
bool qrn_umbel_push_req_get_contents_type(qrn_umbel_push_req_t* m, uint32_t* out);
// Wire 0 reads as none, any other value as ZLIB (1); false when absent.
bool qrn_umbel_push_req_get_comp_contents_type(qrn_umbel_push_req_t* m, uint32_t* out);

qrn_umbel_push_rsp_t* qrn_umbel_push_rsp_create(bool is_final);
qrn_umbel_push_rsp_t* qrn_umbel_push_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_push_rsp_get_container(qrn_umbel_push_rsp_t* m);
bool qrn_umbel_push_rsp_retain(qrn_umbel_push_rsp_t* m);
void qrn_umbel_push_rsp_release(qrn_umbel_push_rsp_t* m);
qrn_result_t* qrn_umbel_push_rsp_result(qrn_umbel_push_rsp_t* m);
void qrn_umbel_push_rsp_set_result(qrn_umbel_push_rsp_t* m, uint32_t code);
void qrn_umbel_push_rsp_set_result_t(qrn_umbel_push_rsp_t* m, qrn_result_t* result);
void qrn_umbel_push_rsp_set_rel_code(qrn_umbel_push_rsp_t* m, uint32_t code);
void qrn_umbel_push_rsp_set_rel_phrase(qrn_umbel_push_rsp_t* m, const char* phrase);
