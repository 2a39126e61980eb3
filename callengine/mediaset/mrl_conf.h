// The conference state of a call in a group conference (tag "mCONF"): the
// room's member document with its participants updates, the subscribed
// channels, the stream requests to the media relay with the receiving
// streams they create, and the answers to the call's streams' questions
// about the room.
//
// Threads: every operation, event handler, timer and posted task runs on
// the call's work queue. The stream queries (user id by source id, source id
// by user, channel name by id, channel id by name) and the data transport's
// user-id query may run on media threads; they read the room and the
// channel map under their locks and hand work to the call's work queue under
// a reference to the conference.
//
// Lifetime: the creator holds the first reference (mrl_conf_release drops
// it). The two call-event subscriptions hold one more until the call's
// release event (105) has been handled.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"

typedef struct mrl_conf mrl_conf_t;
struct mrl_call;
struct mrl_call_chan_subs_param;
struct qrn_umbel_subpush_req;
struct qrn_umbel_subscribe_rsp;
struct qrn_lumo_msg;
struct qrn_lumo_strm_info;

// Payload of the call event CONF_PARTICIPANTS_UPDATE: the connected members
// (mrl_call_conf_parti_info_t), the members that left
// (mrl_call_conf_parti_disconn_param_t) and the room's member count; the
// event's release function releases both lists.
typedef struct mrl_conf_participants_update {
  osm_array_t* connected;
  osm_array_t* disconnected;
  uint32_t total;
} mrl_conf_participants_update_t;
static_assert(sizeof(mrl_conf_participants_update_t) == 24, "the event's 24-byte payload");

// None when the call cannot be retained ("call is null") or on exhaustion.
mrl_conf_t* mrl_conf_create(osm_zone_t* zone, struct mrl_call* call, const char* room_userid, const char* room_svc_id);
bool mrl_conf_retain(mrl_conf_t* conf);
void mrl_conf_release(mrl_conf_t* conf);
// The default streams: audio send and receive, video send, and the
// presentation data stream when the call has that data service.
void mrl_conf_prepare_streams(mrl_conf_t* conf);
// Registers the user-id query on the call's data transport.
void mrl_conf_prepare_mxtp_trans(mrl_conf_t* conf);

enum : size_t { MRL_CONF_INFO_MAX_DECOMPRESSED = 4096 };
// Room contents (qrn_content_type) of a response or request, compressed
// when comp_type is QRN_COMP_TYPE_ZLIB; false when they do not decompress
// into MRL_CONF_INFO_MAX_DECOMPRESSED bytes (nothing changes then).
bool mrl_conf_set_conf_info(mrl_conf_t* conf, uint32_t content_type, const uint8_t* contents, size_t len,
                            uint32_t comp_type);
void mrl_conf_set_pull_rsp(mrl_conf_t* conf, int32_t req_id, uint32_t content_type, const uint8_t* contents,
                           size_t len);
void mrl_conf_set_subpush_msg(mrl_conf_t* conf, struct qrn_umbel_subpush_req* req);

// The participant-info list of the last participants update (may be empty).
osm_array_t* mrl_conf_get_members(mrl_conf_t* conf);
// The source id of a member's medium (1 audio, 2 video, 4 data), or 0.
uint32_t mrl_conf_get_media_srcid(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t kind);
// Marks a data service (0 UNDEF, 1 PRESENTATION) as started by the member.
void mrl_conf_add_data_svc(mrl_conf_t* conf, const char* userid, const char* svc_id, uint32_t data_svc);
// Voice-activity reporting on every sending stream of the first audio set.
void mrl_conf_enable_vsd(mrl_conf_t* conf);

// ---- channels ---------------------------------------------------------------

// Completion of a channel subscription or unsubscription: (call, result
// mrl_result, release code, user data); the call's subscribe completion type.
typedef void (*mrl_conf_subs_fn)(struct mrl_call* call, int32_t result, int32_t reason, void* user_data);
// True when the SUBSCRIBE request went out (the conference then completes it).
bool mrl_conf_subscribe_chann(mrl_conf_t* conf, const struct mrl_call_chan_subs_param* param, mrl_conf_subs_fn cb,
                              void* user_data);
// 1 when the UNSUBSCRIBE request went out, else the QUARN_REL_CODE reason.
int32_t mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data);
// A SUBSCRIBE or UNSUBSCRIBE response, or none when the request timed out.
void mrl_conf_set_subscribe_rsp(mrl_conf_t* conf, int32_t req_id, struct qrn_umbel_subscribe_rsp* rsp);

// ---- stream requests ----------------------------------------------------------

// Result of a stream request: (call, result mrl_result, failed items, description or null, user data).
typedef void (*mrl_conf_strm_req_fn)(struct mrl_call* call, int32_t result, osm_array_t* items, const char* desc,
                                     void* user_data);
// Asks the relay for the streams of `items` (mrl_call_vid_strm_req_t). True
// when a request went out or the result was reported at once; false when
// the request could not be sent (the streams it created are gone again).
bool mrl_conf_request_streams(mrl_conf_t* conf, osm_array_t* items, mrl_conf_strm_req_fn cb, void* user_data);
// The media channel's request completion (response none on time-out) and
// its stream-state notices, for a conference call.
void mrl_conf_on_mchan_req_completed(uint32_t req_id, struct qrn_lumo_msg* req, struct qrn_lumo_msg* rsp,
                                     struct mrl_call* call);
void mrl_conf_on_mchan_notify_strm(const struct qrn_lumo_strm_info* infos, uint32_t count, struct mrl_call* call);
