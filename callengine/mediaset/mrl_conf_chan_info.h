// One subscribed conference channel (tag "mCONF_CHAN_INFO"): its
// subscription state machine (IDLE, SUBSCRIBING, SUBSCRIBED, UNSUBSCRIBING),
// its channel id, and its members with each member's media in the channel,
// kept from CHANNEL_INFO contents of SUBSCRIBE responses and SUBPUSH
// requests and from the room's member changes. Changes reach the
// application as the call's channel participants and media updates.
//
// Threads: the call's work queue only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call.h"
#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_array.h"

typedef struct mrl_conf_chan_info mrl_conf_chan_info_t;
typedef struct mrl_conf_chan_member mrl_conf_chan_member_t;
struct qrn_umbel_subscribe_rsp;

enum mrl_conf_chan_state : int32_t {
  MRL_CONF_CHAN_STATE_IDLE = 0,
  MRL_CONF_CHAN_STATE_SUBSCRIBING = 1,
  MRL_CONF_CHAN_STATE_SUBSCRIBED = 2,
  MRL_CONF_CHAN_STATE_UNSUBSCRIBING = 3,
};

// A channel member's stream left the channel: (channel, identity, source id, context).
typedef void (*mrl_conf_chan_media_removed_fn)(mrl_conf_chan_info_t* chan, mrl_peer_id_t* id, uint32_t srcid,
                                               void* ctx);
// Whether the room knows the member: the room member (borrowed) or none.
typedef void* (*mrl_conf_chan_room_lookup_fn)(mrl_conf_chan_info_t* chan, mrl_peer_id_t* id, void* ctx);

// None when the call cannot be retained ("cannot create channel, call
// retain failed") or on exhaustion. The two update callbacks and their
// context belong to the application's subscription.
mrl_conf_chan_info_t* mrl_conf_chan_info_create(mrl_call_t* call, const char* name,
                                                mrl_call_chan_participants_fn participants_cb,
                                                mrl_call_chan_media_update_fn media_cb, void* user_data,
                                                mrl_conf_chan_media_removed_fn media_removed_cb,
                                                mrl_conf_chan_room_lookup_fn room_lookup_cb, void* ctx);
bool mrl_conf_chan_info_retain(mrl_conf_chan_info_t* chan);
void mrl_conf_chan_info_release(mrl_conf_chan_info_t* chan);

void mrl_conf_chan_info_set_subscribing(mrl_conf_chan_info_t* chan, int32_t req_id, mrl_call_subscribe_fn cb,
                                        void* user_data);
void mrl_conf_chan_info_set_unsubscribing(mrl_conf_chan_info_t* chan, int32_t req_id, mrl_call_subscribe_fn cb,
                                          void* user_data);
// Keeps the completion of the request it replaces.
void mrl_conf_chan_info_set_auto_unsubscribing(mrl_conf_chan_info_t* chan, int32_t req_id);
// Completes the pending request as succeeded; IDLE.
void mrl_conf_chan_info_cancel_req(mrl_conf_chan_info_t* chan);
// Offers a SUBSCRIBE or UNSUBSCRIBE response (none: time-out); true when
// the request was this channel's, with *failed and *timed_out as the
// conference must follow up.
bool mrl_conf_chan_info_complete_req(mrl_conf_chan_info_t* chan, int32_t req_id, struct qrn_umbel_subscribe_rsp* rsp,
                                     bool* failed, bool* timed_out);
// CHANNEL_INFO contents (qrn_content_type), plain or compressed
// (qrn_comp_type).
void mrl_conf_chan_info_set_contents(mrl_conf_chan_info_t* chan, uint32_t content_type, uint32_t comp_type,
                                     const uint8_t* contents, size_t len);
// Room-driven membership: mrl_peer_id_t lists (either may be null).
void mrl_conf_chan_info_update_members(mrl_conf_chan_info_t* chan, osm_array_t* joined, osm_array_t* left);
void mrl_conf_chan_info_notify_room_member_update(mrl_conf_chan_info_t* chan);
void mrl_conf_chan_info_remove_stream(mrl_conf_chan_info_t* chan, uint32_t srcid);

// Borrowed, or none.
mrl_conf_chan_member_t* mrl_conf_chan_info_find_member(mrl_conf_chan_info_t* chan, const char* userid,
                                                       const char* svc_id);
// The member's source id for a media bit (1, 2, 4), or 0.
uint32_t mrl_conf_chan_member_get_srcid(mrl_conf_chan_member_t* member, uint32_t media_bit);
uint32_t mrl_conf_chan_member_get_media(mrl_conf_chan_member_t* member);
// The channel's members (mrl_conf_chan_member_t, borrowed) and those
// waiting for their room entry.
osm_array_t* mrl_conf_chan_info_get_members(mrl_conf_chan_info_t* chan);
osm_array_t* mrl_conf_chan_info_get_pending(mrl_conf_chan_info_t* chan);
mrl_peer_id_t* mrl_conf_chan_member_get_id(mrl_conf_chan_member_t* member);

const char* mrl_conf_chan_info_get_name(mrl_conf_chan_info_t* chan);
int32_t mrl_conf_chan_info_get_state(mrl_conf_chan_info_t* chan);
int64_t mrl_conf_chan_info_get_chan_id(mrl_conf_chan_info_t* chan);
int32_t mrl_conf_chan_info_get_req_id(mrl_conf_chan_info_t* chan);
bool mrl_conf_chan_info_has_completion(mrl_conf_chan_info_t* chan);
// "IDLE", "SUBSCRIBING", "SUBSCRIBED", "UNSUBSCRIBING", else "unknown-chan-state".
const char* mrl_conf_chan_info_state_str(int32_t state);
