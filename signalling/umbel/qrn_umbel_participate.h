// Participation messages (code N): the request with which a client joins a
// conference room (built and sent; a received one is only wrapped) and the
// server's answer (read, and built only as a negative answer).
//
// Objects follow the pattern of qrn_umbel_obj.h: string setters refuse null
// (assertion) and empty texts (logged, field unchanged); bytes setters copy
// the view, and a null or empty view removes the field; boolean setters take
// the low byte; getters point into the message and stay valid while it lives.
// credential and svc_key are secrets: printed by length only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_participate.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(participate_req, CcParticipateReq);  // "participate-req", id 0x214E, member 51
QRN_UMBEL_BODY_TYPE(participate_rsp, CcParticipateRsp);  // "participate-rsp", ids 0x224E / 0x234E, member 52
extern const qrn_umbel_module_t qrn_umbel_participate_req_module;
extern const qrn_umbel_module_t qrn_umbel_participate_rsp_module;

// The largest client configuration a participation response may carry
// compressed, once inflated.
constexpr size_t QRN_UMBEL_PARTICIPATE_CFGS_MAX = 4096;

qrn_umbel_participate_req_t* qrn_umbel_participate_req_create(void);
qrn_umbel_participate_req_t* qrn_umbel_participate_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_participate_req_get_container(qrn_umbel_participate_req_t* m);
bool qrn_umbel_participate_req_retain(qrn_umbel_participate_req_t* m);
void qrn_umbel_participate_req_release(qrn_umbel_participate_req_t* m);
void qrn_umbel_participate_req_set_participant(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_room_id(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_p_zone(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_x_zone(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_dorak_ip(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_mix_ip(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_dev_id(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_svc_key(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_stid(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_svc_id(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_tgt_svc_id(qrn_umbel_participate_req_t* m, const char* value);
void qrn_umbel_participate_req_set_offer(qrn_umbel_participate_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_participate_req_set_credential(qrn_umbel_participate_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_participate_req_set_m_chan_id(qrn_umbel_participate_req_t* m, uint64_t id);
void qrn_umbel_participate_req_set_mix_port(qrn_umbel_participate_req_t* m, uint32_t port);
void qrn_umbel_participate_req_set_max_chan_cnt(qrn_umbel_participate_req_t* m, uint32_t count);
void qrn_umbel_participate_req_set_unavail_to_sec(qrn_umbel_participate_req_t* m, uint32_t seconds);
void qrn_umbel_participate_req_set_crt(qrn_umbel_participate_req_t* m, uint32_t value);
void qrn_umbel_participate_req_set_path_check(qrn_umbel_participate_req_t* m, uint32_t value);
// Keeps only AUDIO 1, VIDEO 2 and DATA 4.
void qrn_umbel_participate_req_set_comm_type_flags(qrn_umbel_participate_req_t* m, uint32_t flags);
// The call engine's network type, stored as its wire value.
void qrn_umbel_participate_req_set_net_type(qrn_umbel_participate_req_t* m, uint32_t net_type);
// Receive mode 0, 1, 2 stored as the wire value of the same number; others 0.
void qrn_umbel_participate_req_set_recv_rtp(qrn_umbel_participate_req_t* m, uint32_t mode);
// Count 0 leaves the field; values above 3 go on the wire as 0.
void qrn_umbel_participate_req_set_capas(qrn_umbel_participate_req_t* m, const uint32_t* capas, size_t count);
// Count 0 leaves the field; 0 and 1 (ONLY_VS) kept, anything else as 0.
void qrn_umbel_participate_req_set_room_attrs(qrn_umbel_participate_req_t* m, const uint32_t* attrs, size_t count);
// Deep copies; the caller keeps its objects.
void qrn_umbel_participate_req_set_ua(qrn_umbel_participate_req_t* m, qrn_user_agent_t* ua);
void qrn_umbel_participate_req_set_features(qrn_umbel_participate_req_t* m, qrn_feat_register_t* const* features,
                                            size_t count);

qrn_umbel_participate_rsp_t* qrn_umbel_participate_rsp_create(bool is_final);
qrn_umbel_participate_rsp_t* qrn_umbel_participate_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_participate_rsp_get_container(qrn_umbel_participate_rsp_t* m);
bool qrn_umbel_participate_rsp_retain(qrn_umbel_participate_rsp_t* m);
void qrn_umbel_participate_rsp_release(qrn_umbel_participate_rsp_t* m);
// The cached result (not retained): made on decode, or on first use from the fields.
qrn_result_t* qrn_umbel_participate_rsp_result(qrn_umbel_participate_rsp_t* m);
void qrn_umbel_participate_rsp_set_result(qrn_umbel_participate_rsp_t* m, uint32_t code);
void qrn_umbel_participate_rsp_set_result_t(qrn_umbel_participate_rsp_t* m, qrn_result_t* result);
void qrn_umbel_participate_rsp_set_rel_code(qrn_umbel_participate_rsp_t* m, uint32_t code);
void qrn_umbel_participate_rsp_set_rel_phrase(qrn_umbel_participate_rsp_t* m, const char* phrase);
const char* qrn_umbel_participate_rsp_get_releaser(qrn_umbel_participate_rsp_t* m);
const char* qrn_umbel_participate_rsp_get_cfgs(qrn_umbel_participate_rsp_t* m);
qrn_bytes_view_t qrn_umbel_participate_rsp_get_answer(qrn_umbel_participate_rsp_t* m);
qrn_bytes_view_t qrn_umbel_participate_rsp_get_contents(qrn_umbel_participate_rsp_t* m);
qrn_bytes_view_t qrn_umbel_participate_rsp_get_comp_cfgs(qrn_umbel_participate_rsp_t* m);
bool qrn_umbel_participate_rsp_get_m_chan_id(qrn_umbel_participate_rsp_t* m, uint64_t* out);
// The internal content type (wire 1..7 kept, 11 -> 8, 21 -> 9, else 0).
bool qrn_umbel_participate_rsp_get_contents_type(qrn_umbel_participate_rsp_t* m, uint32_t* out);
// Wire 0 reads as none, any other value as ZLIB (1); false when absent.
bool qrn_umbel_participate_rsp_get_comp_cfgs_type(qrn_umbel_participate_rsp_t* m, uint32_t* out);
bool qrn_umbel_participate_rsp_get_comp_contents_type(qrn_umbel_participate_rsp_t* m, uint32_t* out);

// The client configuration an accepted participation carries: comp_cfgs
// inflated into `buffer` when comp_cfgs_type is present and not 0, else
// cfgs (the view points into the message), else an empty view.
// `buffer` must hold QRN_UMBEL_PARTICIPATE_CFGS_MAX bytes. A compressed
// configuration that is missing, corrupt or inflates to more than that is
// refused with QRN_ERR_INVALID_MSG (logged) and an empty view, never cut.
int32_t qrn_umbel_participate_rsp_read_cfgs(qrn_umbel_participate_rsp_t* m, uint8_t* buffer, size_t size,
                                            qrn_bytes_view_t* cfgs);
