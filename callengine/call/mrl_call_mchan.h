// The call's media channel (tag "mCALL_MCHAN"): created with the call as
// "mrl-mchan" on the call's work queue. It wraps the call's media paths: the
// primary MULTIPLEX channel through the media server that the signalling
// session leads to, the current channel that media and data use (the
// primary one, or a relay or peer-to-peer path the path selector moved to),
// and the path selector. It carries the call's media-channel requests (data
// requests and responses, stream requests, channel-change requests) and
// turns channel and selector events into calls of the callbacks the call
// registered.
//
// Threads: no lock. Every function, event and timer runs on the call's work
// queue; call the functions there.
//
// Lifetime: the creator holds the first reference. The primary channel and
// the selector each hold a reference to the media channel until their
// finalizers run, so the media channel is destroyed only after close (or
// when no primary channel was ever made).
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_stat.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/qrn_sess.h"
#include "signalling/qrn_user_agent.h"

typedef struct mrl_call_mchan mrl_call_mchan_t;

// Kind of a data-message callback.
enum mrl_call_mchan_data_kind : uint32_t {
  MRL_CALL_MCHAN_DATA_REQ_RECEIVED = 1,  // a data request of the far side, to answer with send_data_rsp
  MRL_CALL_MCHAN_DATA_REQ_FINISHED = 2,  // an own data request finished (response or none)
};

// The callbacks the call registers; any entry may be null. Every one gets
// the user data given to init last.
typedef struct mrl_call_mchan_cb {
  // The candidate request is due (once, after MPD_PATH_REQ_MCP_SEC seconds).
  void (*on_mcp_req)(void* user_data);
  // Installed as the media-receive handler of the session of every channel
  // that becomes current through path selection.
  qrn_sess_media_fn on_media_recv;
  // A received data request (kind 1, response null) or an own finished one
  // (kind 2, the response body or null).
  void (*on_data_msg)(qrn_lumo_channel_t* channel, uint32_t kind, uint32_t req_id, const qrn_lumo_data_t* req,
                      const qrn_lumo_data_rsp_t* rsp, void* user_data);
  // An own request finished: its request message and the response or null.
  void (*on_req_finished)(qrn_lumo_channel_t* channel, uint32_t req_id, qrn_lumo_msg_t* req, qrn_lumo_msg_t* rsp,
                          void* user_data);
  // Stream information of a stream response or a NOTIFY_STRM request.
  void (*on_strm_info)(qrn_lumo_channel_t* channel, const qrn_lumo_strm_info_t* infos, uint32_t count,
                       void* user_data);
  // A RESET request: its reset-all flag and its source list.
  void (*on_reset)(qrn_lumo_channel_t* channel, uint8_t reset_all, const qrn_lumo_strm_src_t* srcs, uint32_t count,
                   void* user_data);
  void (*on_p2p_connected)(qrn_lumo_channel_t* channel, void* user_data);
  // A peer-to-peer channel closed: the release code and the close result.
  void (*on_p2p_disconnected)(qrn_lumo_channel_t* channel, uint32_t rel_code, const qrn_lumo_result_t* result,
                              void* user_data);
  // The entries of a received STRM request that passed the sequence filter.
  void (*on_strm_req)(qrn_lumo_channel_t* channel, const qrn_lumo_strm_req_t* reqs, uint32_t count,
                      void* user_data);
} mrl_call_mchan_cb_t;

typedef void (*mrl_call_mchan_release_fn)(mrl_call_mchan_t* mchan, void* data);

// Null on exhaustion or without a work queue; name null gives "mrl-mchan".
mrl_call_mchan_t* mrl_call_mchan_create(osm_zone_t* zone, const char* name, osm_workqueue_t* wq);
bool mrl_call_mchan_retain(mrl_call_mchan_t* mchan);
void mrl_call_mchan_release(mrl_call_mchan_t* mchan);  // null is ignored

// Stores copies of the texts and references to the objects.
void mrl_call_mchan_set_config(mrl_call_mchan_t* mchan, mrl_config_t* config, mrl_stat_t* stat, const char* user_id,
                               const char* comm_id, const char* relay_key, qrn_user_agent_t* user_agent,
                               uint8_t p2p_disable, uint32_t p2p_local_net_policy);
void mrl_call_mchan_set_release_notify(mrl_call_mchan_t* mchan, mrl_call_mchan_release_fn fn, void* data);

// The MULTIPLEX channel "primary_chan" on the session (may be null); it
// becomes the current channel. False when it exists already or cannot be made.
extern "C" bool mrl_call_mchan_create_primary(mrl_call_mchan_t* mchan, qrn_sess_t* sess, const char* comm_id);
// Role: mrl_call_role (INITIATOR 1, RESPONDER 2, PARTICIPANT 3). Bridges the
// primary channel with the media channel id, creates the selector (ACTIVE
// for a responder, PASSIVE otherwise) and starts a PASSIVE one at once; an
// ACTIVE one waits for candidates and schedules the candidate request.
void mrl_call_mchan_init(mrl_call_mchan_t* mchan, uint32_t role, uint64_t chan_id, const mrl_call_mchan_cb_t* cb,
                         void* user_data);
// Starts path selection with the candidate JSON (text and length; null for none).
void mrl_call_mchan_start(mrl_call_mchan_t* mchan, const char* cands, size_t cands_len);
void mrl_call_mchan_stop(mrl_call_mchan_t* mchan);
void mrl_call_mchan_close(mrl_call_mchan_t* mchan);
void mrl_call_mchan_reset(mrl_call_mchan_t* mchan, const char* reason);
void mrl_call_mchan_disable_current(mrl_call_mchan_t* mchan, const char* reason);
// chan_id 0 keeps the stored id; restart creates and starts a new selector.
// The session is required (the primary channel is reopened on it).
void mrl_call_mchan_update(mrl_call_mchan_t* mchan, qrn_sess_t* sess, uint64_t chan_id, bool restart);
void mrl_call_mchan_update_primary_addr(mrl_call_mchan_t* mchan, qrn_sess_t* sess);
void mrl_call_mchan_set_path_established(mrl_call_mchan_t* mchan);

// ---- requests -------------------------------------------------------------------

// A media-channel data request: kind 2 carries a media-command packet.
typedef struct mrl_call_mchan_data_req {
  uint32_t kind;
  const uint8_t* data;
  uint32_t len;
} mrl_call_mchan_data_req_t;

// One entry of a channel-change request.
typedef struct mrl_call_mchan_ch_chg_ent {
  uint32_t srcid;
  uint32_t chan;
  uint32_t op;  // 1 add, 2 remove
} mrl_call_mchan_ch_chg_ent_t;

typedef struct mrl_call_mchan_ch_chg_req {
  mrl_call_mchan_ch_chg_ent_t ent[2];
} mrl_call_mchan_ch_chg_req_t;

// The channel in use (relay, multiplex or peer to peer), not retained; null without.
qrn_lumo_channel_t* mrl_call_mchan_get_lumo_channel(mrl_call_mchan_t* mchan);
// Run on the call's work queue. The request id (> 0); 0 when the request
// could not be sent or an argument is missing; -3 without a current channel
// or before the path is established.
int32_t mrl_call_mchan_send_data_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_data_req_t* req);
// The request id (> 0); -1 for a missing argument, -2 without the primary
// channel, -100 when the request could not be sent.
int32_t mrl_call_mchan_send_ch_chg_req(mrl_call_mchan_t* mchan, const mrl_call_mchan_ch_chg_req_t* req);
// Answers a received data request; false when it is unknown or not sent.
bool mrl_call_mchan_send_data_rsp(mrl_call_mchan_t* mchan, uint32_t req_id, const qrn_lumo_data_rsp_t* rsp);
// Writes the next stream-request sequence into `req`. The request id; -2
// without primary channel; 0 when sending failed; -1 for a missing argument.
int32_t mrl_call_mchan_send_stream_req(mrl_call_mchan_t* mchan, qrn_lumo_strm_req_list_t* req);

// Getters; the channels are not retained.
bool mrl_call_mchan_get_initialized(mrl_call_mchan_t* mchan);
qrn_lumo_channel_t* mrl_call_mchan_get_current(mrl_call_mchan_t* mchan);
qrn_lumo_channel_t* mrl_call_mchan_get_primary(mrl_call_mchan_t* mchan);
// The last path-history line, or null.
const char* mrl_call_mchan_get_history(mrl_call_mchan_t* mchan);
// The own channel id of the primary channel, which the server addresses the
// channel with; 0 without primary channel.
uint64_t mrl_call_mchan_get_chan_id(mrl_call_mchan_t* mchan);
