// Information (code G), hand-over (I), media-candidate (J) and data-stream
// (V) messages, and the two value conversions their neighbours' printers use.
//
// INFO: both sides build and decode both bodies. HO: the client builds the
// request and builds and decodes the response. MCP: the client builds the
// empty request and reads the candidates of the response. DTASS: only
// servers send it; the client wraps requests and responses and prints them.
// Objects follow the pattern of qrn_umbel_obj.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_info.pb.h"
#include "signalling/qrn_ue_info.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(info_req, CcInfoReq);    // "info-req-msg", id 0x2147, member 17
QRN_UMBEL_BODY_TYPE(info_rsp, CcInfoRsp);    // "info-rsp-msg", ids 0x2247 / 0x2347, member 18
QRN_UMBEL_BODY_TYPE(ho_req, CcHoReq);        // "ho-req-msg", id 0x2149, member 9
QRN_UMBEL_BODY_TYPE(ho_rsp, CcHoRsp);        // "ho-rsp-msg", ids 0x2249 / 0x2349, member 10
QRN_UMBEL_BODY_TYPE(mcp_req, CcMcpReq);      // "mcp-req-msg", id 0x214A, member 13
QRN_UMBEL_BODY_TYPE(mcp_rsp, CcMcpRsp);      // "mcp-rsp-msg", ids 0x224A / 0x234A, member 14
QRN_UMBEL_BODY_TYPE(dtass_req, CcDtassReq);  // "dtass-req-msg", id 0x2156, member 63
QRN_UMBEL_BODY_TYPE(dtass_rsp, CcDtassRsp);  // "dtass-rsp-msg", ids 0x2256 / 0x2356, member 64
extern const qrn_umbel_module_t qrn_umbel_info_req_module;
extern const qrn_umbel_module_t qrn_umbel_info_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_ho_req_module;
extern const qrn_umbel_module_t qrn_umbel_ho_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_mcp_req_module;
extern const qrn_umbel_module_t qrn_umbel_mcp_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_dtass_req_module;
extern const qrn_umbel_module_t qrn_umbel_dtass_rsp_module;

// Requested state of a data stream, as the call engine sees it (the wire
// enumeration has the opposite numbers: STOP 0, START 1).
enum qrn_umbel_data_sess_req : uint32_t {
  QRN_UMBEL_DATA_SESS_REQ_START = 0,
  QRN_UMBEL_DATA_SESS_REQ_STOP = 1,
};

// Which member updates of a conference channel are pushed; same numbers as
// the subscription request's push type on the wire.
enum qrn_umbel_chan_noti_type : uint32_t {
  QRN_UMBEL_CHAN_NOTI_NONE = 0,
  QRN_UMBEL_CHAN_NOTI_PUBLIC = 1,
  QRN_UMBEL_CHAN_NOTI_PRIVATE = 2,
};

// Wire STOP 0 -> STOP 1, START 1 -> START 0; other values are logged (MAJ)
// and read as STOP.
uint32_t qrn_umbel_data_sess_req_convert(uint32_t wire);
// Wire push type 0..2 -> the notification type of the same number; other
// values are logged (MAJ) and read as NONE.
uint32_t qrn_umbel_chan_noti_type_convert(uint32_t wire);
// "CC_DATA_SESS_REQ_START", "CC_DATA_SESS_REQ_STOP", else "undefined-cc-data-sess-req".
const char* qrn_umbel_data_sess_req_get_name(uint32_t value);
// "NONE", "PUBLIC", "PRIVATE", else "undefined-chan-noti-type".
const char* qrn_umbel_chan_noti_type_get_name(uint32_t value);

qrn_umbel_info_req_t* qrn_umbel_info_req_create(void);
qrn_umbel_info_req_t* qrn_umbel_info_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_info_req_get_container(qrn_umbel_info_req_t* m);
bool qrn_umbel_info_req_retain(qrn_umbel_info_req_t* m);
void qrn_umbel_info_req_release(qrn_umbel_info_req_t* m);
qrn_bytes_view_t qrn_umbel_info_req_get_body(qrn_umbel_info_req_t* m);
const char* qrn_umbel_info_req_get_body_type(qrn_umbel_info_req_t* m);
const char* qrn_umbel_info_req_get_source(qrn_umbel_info_req_t* m);
const char* qrn_umbel_info_req_get_source_svc_id(qrn_umbel_info_req_t* m);
void qrn_umbel_info_req_set_body(qrn_umbel_info_req_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_info_req_set_body_type(qrn_umbel_info_req_t* m, const char* value);
void qrn_umbel_info_req_set_source(qrn_umbel_info_req_t* m, const char* value);
void qrn_umbel_info_req_set_source_svc_id(qrn_umbel_info_req_t* m, const char* value);
// Deep copies of the target user equipments; the caller keeps its objects.
// Count 0 leaves no entries.
void qrn_umbel_info_req_set_tgt_ue(qrn_umbel_info_req_t* m, qrn_ue_info_t* const* tgt_ue, size_t count);

qrn_umbel_info_rsp_t* qrn_umbel_info_rsp_create(bool is_final);
qrn_umbel_info_rsp_t* qrn_umbel_info_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_info_rsp_get_container(qrn_umbel_info_rsp_t* m);
bool qrn_umbel_info_rsp_retain(qrn_umbel_info_rsp_t* m);
void qrn_umbel_info_rsp_release(qrn_umbel_info_rsp_t* m);
qrn_result_t* qrn_umbel_info_rsp_result(qrn_umbel_info_rsp_t* m);
void qrn_umbel_info_rsp_set_result(qrn_umbel_info_rsp_t* m, uint32_t code);
void qrn_umbel_info_rsp_set_result_t(qrn_umbel_info_rsp_t* m, qrn_result_t* result);
void qrn_umbel_info_rsp_set_rel_code(qrn_umbel_info_rsp_t* m, uint32_t code);
void qrn_umbel_info_rsp_set_rel_phrase(qrn_umbel_info_rsp_t* m, const char* phrase);
qrn_bytes_view_t qrn_umbel_info_rsp_get_body(qrn_umbel_info_rsp_t* m);
const char* qrn_umbel_info_rsp_get_body_type(qrn_umbel_info_rsp_t* m);
void qrn_umbel_info_rsp_set_body(qrn_umbel_info_rsp_t* m, const qrn_bytes_view_t* view);
void qrn_umbel_info_rsp_set_body_type(qrn_umbel_info_rsp_t* m, const char* value);

qrn_umbel_ho_req_t* qrn_umbel_ho_req_create(void);
qrn_umbel_ho_req_t* qrn_umbel_ho_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_ho_req_get_container(qrn_umbel_ho_req_t* m);
bool qrn_umbel_ho_req_retain(qrn_umbel_ho_req_t* m);
void qrn_umbel_ho_req_release(qrn_umbel_ho_req_t* m);
// The call engine's network type, stored as its wire value.
void qrn_umbel_ho_req_set_net_type(qrn_umbel_ho_req_t* m, uint32_t net_type);
// Nanoseconds since 1970-01-01 UTC.
void qrn_umbel_ho_req_set_ts(qrn_umbel_ho_req_t* m, int64_t ts);

qrn_umbel_ho_rsp_t* qrn_umbel_ho_rsp_create(bool is_final);
qrn_umbel_ho_rsp_t* qrn_umbel_ho_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_ho_rsp_get_container(qrn_umbel_ho_rsp_t* m);
bool qrn_umbel_ho_rsp_retain(qrn_umbel_ho_rsp_t* m);
void qrn_umbel_ho_rsp_release(qrn_umbel_ho_rsp_t* m);
qrn_result_t* qrn_umbel_ho_rsp_result(qrn_umbel_ho_rsp_t* m);
void qrn_umbel_ho_rsp_set_result(qrn_umbel_ho_rsp_t* m, uint32_t code);
void qrn_umbel_ho_rsp_set_result_t(qrn_umbel_ho_rsp_t* m, qrn_result_t* result);
void qrn_umbel_ho_rsp_set_rel_code(qrn_umbel_ho_rsp_t* m, uint32_t code);
void qrn_umbel_ho_rsp_set_rel_phrase(qrn_umbel_ho_rsp_t* m, const char* phrase);
void qrn_umbel_ho_rsp_set_net_type(qrn_umbel_ho_rsp_t* m, uint32_t net_type);

qrn_umbel_mcp_req_t* qrn_umbel_mcp_req_create(void);
qrn_umbel_mcp_req_t* qrn_umbel_mcp_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_mcp_req_get_container(qrn_umbel_mcp_req_t* m);
bool qrn_umbel_mcp_req_retain(qrn_umbel_mcp_req_t* m);
void qrn_umbel_mcp_req_release(qrn_umbel_mcp_req_t* m);

qrn_umbel_mcp_rsp_t* qrn_umbel_mcp_rsp_create(bool is_final);
qrn_umbel_mcp_rsp_t* qrn_umbel_mcp_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_mcp_rsp_get_container(qrn_umbel_mcp_rsp_t* m);
bool qrn_umbel_mcp_rsp_retain(qrn_umbel_mcp_rsp_t* m);
void qrn_umbel_mcp_rsp_release(qrn_umbel_mcp_rsp_t* m);
qrn_result_t* qrn_umbel_mcp_rsp_result(qrn_umbel_mcp_rsp_t* m);
void qrn_umbel_mcp_rsp_set_result(qrn_umbel_mcp_rsp_t* m, uint32_t code);
void qrn_umbel_mcp_rsp_set_result_t(qrn_umbel_mcp_rsp_t* m, qrn_result_t* result);
void qrn_umbel_mcp_rsp_set_rel_code(qrn_umbel_mcp_rsp_t* m, uint32_t code);
void qrn_umbel_mcp_rsp_set_rel_phrase(qrn_umbel_mcp_rsp_t* m, const char* phrase);
// Opaque to this layer; goes to the media path channel.
qrn_bytes_view_t qrn_umbel_mcp_rsp_get_candidates(qrn_umbel_mcp_rsp_t* m);

qrn_umbel_dtass_req_t* qrn_umbel_dtass_req_create_from_cmsg(qrn_umbel_msg_t* msg);
bool qrn_umbel_dtass_req_retain(qrn_umbel_dtass_req_t* m);
void qrn_umbel_dtass_req_release(qrn_umbel_dtass_req_t* m);

qrn_umbel_dtass_rsp_t* qrn_umbel_dtass_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
bool qrn_umbel_dtass_rsp_retain(qrn_umbel_dtass_rsp_t* m);
void qrn_umbel_dtass_rsp_release(qrn_umbel_dtass_rsp_t* m);
qrn_result_t* qrn_umbel_dtass_rsp_result(qrn_umbel_dtass_rsp_t* m);
