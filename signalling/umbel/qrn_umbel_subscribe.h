// Subscription (code W) and subscription-push (code X) messages: a device
// subscribes to and unsubscribes from named conference channels, and the
// server pushes each change of a channel's contents.
//
// The device builds subscribe requests and subpush responses and reads
// subscribe responses and subpush requests; the objects offer what that
// needs (pattern of qrn_umbel_obj.h). A subpush request that cannot be
// taken is answered with a final subpush response carrying NOK, release
// code and phrase (set through _set_result_t), so the server does not wait
// for its time-out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cc_subscribe.pb.h"
#include "signalling/umbel/qrn_umbel_obj.h"

QRN_UMBEL_BODY_TYPE(subscribe_req, CcSubscribeReq);  // "subscribe-req-m", id 0x2157, member 65
QRN_UMBEL_BODY_TYPE(subscribe_rsp, CcSubscribeRsp);  // "subscribe-rsp-m", ids 0x2257 / 0x2357, member 66
QRN_UMBEL_BODY_TYPE(subpush_req, CcSubpushReq);      // "subpush-req-msg", id 0x2158, member 67
QRN_UMBEL_BODY_TYPE(subpush_rsp, CcSubpushRsp);      // "subpush-rsp-msg", ids 0x2258 / 0x2358, member 68
extern const qrn_umbel_module_t qrn_umbel_subscribe_req_module;
extern const qrn_umbel_module_t qrn_umbel_subscribe_rsp_module;
extern const qrn_umbel_module_t qrn_umbel_subpush_req_module;
extern const qrn_umbel_module_t qrn_umbel_subpush_rsp_module;

// Subscription state as the call engine sees it; same numbers as the wire.
enum qrn_umbel_subs_state : uint32_t {
  QRN_UMBEL_UNSUBSCRIBE = 0,
  QRN_UMBEL_SUBSCRIBE = 1,
};

// Wire 0 -> 0, 1 -> 1; other values are logged (MAJ) and read as 0.
uint32_t qrn_umbel_subscribe_type_convert(uint32_t wire);
// "UNSUBSCRIBE", "SUBSCRIBE", else "undefined-subscribe-type".
const char* qrn_umbel_subs_state_get_name(uint32_t value);

qrn_umbel_subscribe_req_t* qrn_umbel_subscribe_req_create(void);
qrn_umbel_subscribe_req_t* qrn_umbel_subscribe_req_create_from_cmsg(qrn_umbel_msg_t* msg);
qrn_umbel_msg_t* qrn_umbel_subscribe_req_get_container(qrn_umbel_subscribe_req_t* m);
bool qrn_umbel_subscribe_req_retain(qrn_umbel_subscribe_req_t* m);
void qrn_umbel_subscribe_req_release(qrn_umbel_subscribe_req_t* m);
// 0 and 1 sent unchanged, anything else as UNSUBS.
void qrn_umbel_subscribe_req_set_subs_state(qrn_umbel_subscribe_req_t* m, uint32_t state);
void qrn_umbel_subscribe_req_set_chan_name(qrn_umbel_subscribe_req_t* m, const char* value);
void qrn_umbel_subscribe_req_set_chan_id(qrn_umbel_subscribe_req_t* m, uint32_t chan_id);
// Notification type 0..2 sent unchanged, anything else as NONE.
void qrn_umbel_subscribe_req_set_recv_member_update(qrn_umbel_subscribe_req_t* m, uint32_t type);
void qrn_umbel_subscribe_req_set_recv_media_update(qrn_umbel_subscribe_req_t* m, uint32_t value);

qrn_umbel_subscribe_rsp_t* qrn_umbel_subscribe_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
bool qrn_umbel_subscribe_rsp_retain(qrn_umbel_subscribe_rsp_t* m);
void qrn_umbel_subscribe_rsp_release(qrn_umbel_subscribe_rsp_t* m);
qrn_result_t* qrn_umbel_subscribe_rsp_result(qrn_umbel_subscribe_rsp_t* m);
// Wire 0 reads as OK (0), any other value as NOK (1).
bool qrn_umbel_subscribe_rsp_get_result(qrn_umbel_subscribe_rsp_t* m, uint32_t* out);
bool qrn_umbel_subscribe_rsp_get_rel_code(qrn_umbel_subscribe_rsp_t* m, uint32_t* out);
const char* qrn_umbel_subscribe_rsp_get_rel_phrase(qrn_umbel_subscribe_rsp_t* m);
bool qrn_umbel_subscribe_rsp_get_chan_id(qrn_umbel_subscribe_rsp_t* m, uint32_t* out);
// The internal content type (wire 1..7 kept, 11 -> 8, 21 -> 9, else 0).
bool qrn_umbel_subscribe_rsp_get_contents_type(qrn_umbel_subscribe_rsp_t* m, uint32_t* out);
// Wire 0 reads as none, any other value as ZLIB (1).
bool qrn_umbel_subscribe_rsp_get_comp_contents_type(qrn_umbel_subscribe_rsp_t* m, uint32_t* out);
qrn_bytes_view_t qrn_umbel_subscribe_rsp_get_contents(qrn_umbel_subscribe_rsp_t* m);

qrn_umbel_subpush_req_t* qrn_umbel_subpush_req_create_from_cmsg(qrn_umbel_msg_t* msg);
bool qrn_umbel_subpush_req_retain(qrn_umbel_subpush_req_t* m);
void qrn_umbel_subpush_req_release(qrn_umbel_subpush_req_t* m);
bool qrn_umbel_subpush_req_get_chan_id(qrn_umbel_subpush_req_t* m, uint32_t* out);
bool qrn_umbel_subpush_req_get_contents_type(qrn_umbel_subpush_req_t* m, uint32_t* out);
bool qrn_umbel_subpush_req_get_comp_contents_type(qrn_umbel_subpush_req_t* m, uint32_t* out);
qrn_bytes_view_t qrn_umbel_subpush_req_get_contents(qrn_umbel_subpush_req_t* m);

qrn_umbel_subpush_rsp_t* qrn_umbel_subpush_rsp_create(bool is_final);
qrn_umbel_subpush_rsp_t* qrn_umbel_subpush_rsp_create_from_cmsg(qrn_umbel_msg_t* msg, bool is_final);
qrn_umbel_msg_t* qrn_umbel_subpush_rsp_get_container(qrn_umbel_subpush_rsp_t* m);
bool qrn_umbel_subpush_rsp_retain(qrn_umbel_subpush_rsp_t* m);
void qrn_umbel_subpush_rsp_release(qrn_umbel_subpush_rsp_t* m);
qrn_result_t* qrn_umbel_subpush_rsp_result(qrn_umbel_subpush_rsp_t* m);
// 0 sent as OK, anything else as NOK.
void qrn_umbel_subpush_rsp_set_result(qrn_umbel_subpush_rsp_t* m, uint32_t code);
// The negative answer: NOK with the result's release code and phrase.
void qrn_umbel_subpush_rsp_set_result_t(qrn_umbel_subpush_rsp_t* m, qrn_result_t* result);
void qrn_umbel_subpush_rsp_set_rel_code(qrn_umbel_subpush_rsp_t* m, uint32_t code);
void qrn_umbel_subpush_rsp_set_rel_phrase(qrn_umbel_subpush_rsp_t* m, const char* phrase);
void qrn_umbel_subpush_rsp_set_chan_id(qrn_umbel_subpush_rsp_t* m, uint32_t chan_id);
