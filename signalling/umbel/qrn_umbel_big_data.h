// Big-data messages (code U): one fragment of a content larger than one
// participant message, and the final answer to it (qrn_umbel_bd.h moves the
// fragments).
//
// BIG_DATA request: the big-data message id, the fragment's number, the
// fragment count, the sender's pacing interval (ms), the content type and the
// fragment's bytes. Response: OK, or NOK with release code and phrase.
// Content types are exchanged as the internal values (qrn_codes.h). The
// bodies' service ids are not read or written here. Objects follow the
// pattern of qrn_umbel_obj.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_big_data.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(big_data_req, CcBigDataReq);  // "big_data-req-msg", id 0x2155, member 27
QRN_UMBEL_BODY_TYPE(big_data_rsp, CcBigDataRsp);  // "big_data-rsp-msg", ids 0x2255 / 0x2355, member 28
extern const qrn_umbel_module_t qrn_umbel_big_data_req_module;
extern const qrn_umbel_module_t qrn_umbel_big_data_rsp_module;

qrn_umbel_big_data_req_t* qrn_umbel_big_data_req_create(void);
qrn_umbel_big_data_req_t* qrn_umbel_big_data_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_big_data_req_get_container(qrn_umbel_big_data_req_t* m);
bool qrn_umbel_big_data_req_retain(qrn_umbel_big_data_req_t* m);
void qrn_umbel_big_data_req_release(qrn_umbel_big_data_req_t* m);
// Getters: false, *out untouched, when the field is absent.
bool qrn_umbel_big_data_req_get_msg_id(qrn_umbel_big_data_req_t* m, uint32_t* out);
bool qrn_umbel_big_data_req_get_frg_no(qrn_umbel_big_data_req_t* m, uint32_t* out);
bool qrn_umbel_big_data_req_get_frg_cnt(qrn_umbel_big_data_req_t* m, uint32_t* out);
bool qrn_umbel_big_data_req_get_req_intv(qrn_umbel_big_data_req_t* m, uint32_t* out);
bool qrn_umbel_big_data_req_get_contents_type(qrn_umbel_big_data_req_t* m, uint32_t* out);
// A view into the message (valid while it lives); {null, 0} when absent.
qrn_bytes_view_t qrn_umbel_big_data_req_get_contents(qrn_umbel_big_data_req_t* m);
void qrn_umbel_big_data_req_set_msg_id(qrn_umbel_big_data_req_t* m, uint32_t value);
void qrn_umbel_big_data_req_set_frg_no(qrn_umbel_big_data_req_t* m, uint32_t value);
void qrn_umbel_big_data_req_set_frg_cnt(qrn_umbel_big_data_req_t* m, uint32_t value);
void qrn_umbel_big_data_req_set_req_intv(qrn_umbel_big_data_req_t* m, uint32_t value);
void qrn_umbel_big_data_req_set_contents_type(qrn_umbel_big_data_req_t* m, uint32_t type);
// A copy of the bytes; a null or empty view removes the field.
void qrn_umbel_big_data_req_set_contents(qrn_umbel_big_data_req_t* m, const qrn_bytes_view_t* view);

qrn_umbel_big_data_rsp_t* qrn_umbel_big_data_rsp_create(bool is_final);
qrn_umbel_big_data_rsp_t* qrn_umbel_big_data_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_big_data_rsp_get_container(qrn_umbel_big_data_rsp_t* m);
bool qrn_umbel_big_data_rsp_retain(qrn_umbel_big_data_rsp_t* m);
void qrn_umbel_big_data_rsp_release(qrn_umbel_big_data_rsp_t* m);
qrn_result_t* qrn_umbel_big_data_rsp_result(qrn_umbel_big_data_rsp_t* m);
void qrn_umbel_big_data_rsp_set_result(qrn_umbel_big_data_rsp_t* m, uint32_t code);
void qrn_umbel_big_data_rsp_set_result_t(qrn_umbel_big_data_rsp_t* m, qrn_result_t* result);
void qrn_umbel_big_data_rsp_set_rel_code(qrn_umbel_big_data_rsp_t* m, uint32_t code);
void qrn_umbel_big_data_rsp_set_rel_phrase(qrn_umbel_big_data_rsp_t* m, const char* phrase);
