// The call's data transport (tag "mMXTP"): the call engine's owner of one
// media-engine MXTP transport, the reliable stream transport that travels
// inside the call's RTP flow. It feeds the engine the call's received RTP
// packets and hands the packets the engine produces to the call's media
// channel; turns the engine's transport and session events into its own
// status, session events for the call and calls of the data sessions' own
// handlers; opens the presentation service's send sessions and accepts (or
// refuses) incoming ones; hands incoming data sessions (stream ids 100 to
// 1000) to the call; delivers frames received on its own sessions with the
// sender resolved by the conference's user-id query; derives its keys from
// the call's SRTP keys; offers itself to the rate controller as one send and
// one receive unit; and keeps the last transport statistics.
//
// Threads: every engine event and every task of the transport runs on the
// work queue given at creation (the call's); call the operations there,
// except put_rcvd_rtp (wherever the call receives media) and send_data (any
// thread; it only posts). The engine's threads run the packet send callback
// and the receive callback of the accepted sessions; both hold a reference to
// the transport while they work. Nothing outside the work queue reads more
// than the attributes, the media channel, the callbacks and the work queue,
// which do not change after open, and the status word.
//
// Lifetime: the creator holds the first reference. An opened transport is
// held by its engine event subscription until it reports CLOSED: close it
// before the last release.
#pragma once

#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_inst.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_mxtp_trans.h"
#include "media/transport/cir_rtp.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"
#include "signalling/halden/hld_entity.h"

typedef struct mrl_mxtp_trans mrl_mxtp_trans_t;
typedef struct mrl_call_mchan mrl_call_mchan_t;
typedef struct mrl_data_sess mrl_data_sess_t;
struct mrl_peer_id;

enum mrl_mxtp_trans_status : uint32_t {
  MRL_MXTP_TRANS_CREATED = 0,
  MRL_MXTP_TRANS_OPENED = 1,
  MRL_MXTP_TRANS_CLOSING = 2,  // named only; no path enters it
  MRL_MXTP_TRANS_CLOSED = 3,
};

// Call kinds (mode) and data flags of creation.
enum : uint32_t {
  MRL_MXTP_TRANS_MODE_CALL = 1,
  MRL_MXTP_TRANS_MODE_CONF = 2,
  MRL_MXTP_TRANS_FLAG_ACCEPT_PRESENTATION = 1u << 0,  // the peer may open the presentation service
};

// Data-service types of a session: PRESENTATION for stream ids 3 and 4.
enum : uint32_t {
  MRL_MXTP_TRANS_SVC_UNDEF = 0,
  MRL_MXTP_TRANS_SVC_PRESENTATION = 1,
};

// The presentation service's streams: commands and video.
enum : uint32_t {
  MRL_MXTP_TRANS_PRESN_CMD_STREAM = 3,
  MRL_MXTP_TRANS_PRESN_VIDEO_STREAM = 4,
};

// The last transport statistics (all zero before the first report).
typedef struct mrl_mxtp_trans_last_stat {
  uint32_t stream_count;
  uint32_t ewma_send_kbps;     // the latest smoothed send rate
  uint64_t retx_bytes;
  uint64_t tx_payload_bytes;   // total sent RTP payload
  uint64_t rx_payload_bytes;   // total received RTP payload
} mrl_mxtp_trans_last_stat_t;

// What the peer offered: a data session of stream id 100 to 1000.
typedef struct mrl_mxtp_trans_incoming {
  const char* svc_id;
  uint32_t stream_id;
  int32_t type;  // 0 RELIABLE_MESSAGE, 1 RELIABLE_BYTE, 2 UNRELIABLE_BYTE, 3 UNRELIABLE_MESSAGE
} mrl_mxtp_trans_incoming_t;

// A packet that went to the media channel (direction 1) or to the engine
// (direction 2); no frame when it failed.
typedef struct mrl_mxtp_trans_pkt_passed {
  uint32_t dir;
  cir_frame_t* frame;
  bool failed;
} mrl_mxtp_trans_pkt_passed_t;

// Transport callbacks; each may be null and gets the user data last.
typedef struct mrl_mxtp_trans_cb {
  void (*on_status)(mrl_mxtp_trans_t* trans, uint32_t status, void* user);  // OPENED, CLOSED
  void (*on_sess_incoming)(mrl_mxtp_trans_t* trans, const mrl_mxtp_trans_incoming_t* incoming, void* user);
  // Runs on the engine's thread (direction 1) or the caller's of
  // put_rcvd_rtp (direction 2).
  void (*on_pkt_passed)(mrl_mxtp_trans_t* trans, const mrl_mxtp_trans_pkt_passed_t* pkt, void* user);
  // The engine's final statistics when it reports the transport closed.
  void (*on_stat)(mrl_mxtp_trans_t* trans, const cir_mxtp_trans_stat_t* stat, void* user);
} mrl_mxtp_trans_cb_t;

// Data-service callbacks for the sessions the transport itself opens or
// accepts; each may be null and gets the user data last.
typedef struct mrl_mxtp_trans_data_svc_cb {
  // The first session of the service type opened.
  void (*on_svc_activated)(mrl_mxtp_trans_t* trans, uint32_t svc_type, void* user);
  // A frame arrived on an accepted session; the sender's ids may be null.
  void (*on_data)(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t stream_id, cir_frame_t* frame,
                  const char* src_userid, const char* src_svc_id, uint32_t srcid, void* user);
  // A session changed status or raised an exception. The pack (valid for the
  // call) holds {0, status 1 OPENED / 2 PAUSED / 3 CLOSING, reason text
  // object or null} or {1, exception, triggered (bool)}.
  void (*on_sess_event)(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t dir, uint32_t stream_id,
                        osm_ova_t* evt, void* user);
  // A session closed: the engine's session statistics object.
  void (*on_sess_stat)(mrl_mxtp_trans_t* trans, uint32_t svc_type, uint32_t dir, uint32_t stream_id,
                       cir_stat_t* stat, void* user);
} mrl_mxtp_trans_data_svc_cb_t;

// The conference's query: the member that sends with a source id, as a new
// reference the asker releases, or null. The transport asks with itself as
// `owner`; a receiving data session that was handed the query asks with
// itself.
typedef struct mrl_peer_id* (*mrl_mxtp_trans_userid_query_fn)(void* owner, uint32_t srcid, void* ctx);

mrl_mxtp_trans_t* mrl_mxtp_trans_create(const char* name, osm_zone_t* zone, osm_workqueue_t* wq, cir_inst_t* inst,
                                        uint32_t mode, uint32_t data_flags, const mrl_mxtp_trans_cb_t* cb,
                                        const mrl_mxtp_trans_data_svc_cb_t* cb_data_svc, void* user);
extern "C" bool mrl_mxtp_trans_retain(mrl_mxtp_trans_t* trans);
extern "C" void mrl_mxtp_trans_release(mrl_mxtp_trans_t* trans);
osm_obj_t* mrl_mxtp_trans_get_obj(mrl_mxtp_trans_t* trans);
uint32_t mrl_mxtp_trans_get_status(mrl_mxtp_trans_t* trans);  // CLOSED for null
const char* mrl_mxtp_trans_status_str(uint32_t status);
cir_mxtp_trans_t* mrl_mxtp_trans_get_cir_mxtp_trans(mrl_mxtp_trans_t* trans);
extern "C" uint32_t mrl_mxtp_trans_get_tx_srcid(mrl_mxtp_trans_t* trans);
extern "C" uint32_t mrl_mxtp_trans_get_rx_srcid(mrl_mxtp_trans_t* trans);

// Keys before open: each is derived from the call's key block of its
// direction. With a suite other than 0, open fails unless both derived keys
// are there and the engine takes them.
void mrl_mxtp_trans_set_crypto(mrl_mxtp_trans_t* trans, uint32_t suite, osm_bytes_t* dec_key, osm_bytes_t* enc_key);
void mrl_mxtp_trans_register_userid_query_cb(mrl_mxtp_trans_t* trans, mrl_mxtp_trans_userid_query_fn query,
                                             void* ctx);
// From the negotiated "D" session of the entity; only in CREATED. The status
// becomes OPENED when the engine reports it.
bool mrl_mxtp_trans_open(mrl_mxtp_trans_t* trans, mrl_call_mchan_t* mchan, hld_entity_t* entity,
                         mrl_config_t* config);
void mrl_mxtp_trans_close(mrl_mxtp_trans_t* trans);

// A received RTP packet: false when its SSRC is not the transport's receive
// source id (the caller hands it to the streams then); true otherwise, also
// when it was dropped.
bool mrl_mxtp_trans_put_rcvd_rtp(mrl_mxtp_trans_t* trans, const cir_rtp_pkt_info_t* info, const uint8_t* pkt,
                                 uint32_t len);

// The transport's own send sessions ("QUARN" service). A threshold of 0
// keeps the engine's too-long-queued default.
extern "C" void mrl_mxtp_trans_open_send_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t type,
                                              uint32_t too_long_ms);
extern "C" void mrl_mxtp_trans_send_data(mrl_mxtp_trans_t* trans, uint32_t stream_id, cir_frame_t* frame);
// Direction 1 looks in the send sessions, any other in the receive sessions.
// With a source id the session asks that sender to pause (offset, the second
// value is not used by the engine) or resume (offset); without one it pauses
// or resumes itself.
extern "C" bool mrl_mxtp_trans_pause_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir, uint32_t srcid,
                                          uint64_t value1, uint64_t value2);
extern "C" bool mrl_mxtp_trans_resume_sess(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir, uint32_t srcid,
                                           uint64_t value);
extern "C" void mrl_mxtp_trans_sess_discard_queueing_frame(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir);
extern "C" bool mrl_mxtp_trans_sess_is_opened(mrl_mxtp_trans_t* trans, uint32_t stream_id, uint32_t dir);

void mrl_mxtp_trans_update_max_bitrate(mrl_mxtp_trans_t* trans, uint32_t kbps);
void mrl_mxtp_trans_update_rtt(mrl_mxtp_trans_t* trans, uint32_t rtt_ms);
extern "C" bool mrl_mxtp_trans_notify_remote_restart(mrl_mxtp_trans_t* trans, uint32_t dir, bool srtp_only);
void mrl_mxtp_trans_update_stat(mrl_mxtp_trans_t* trans);
void mrl_mxtp_trans_get_last_stat(mrl_mxtp_trans_t* trans, mrl_mxtp_trans_last_stat_t* out);
// Data sessions whose statistics update_stat requests; there is no detach.
void mrl_mxtp_trans_attach_sess(mrl_mxtp_trans_t* trans, mrl_data_sess_t* sess);

// The rate-control units: direction 1 the send unit, any other the receive
// unit; the operations belong to the send unit.
void mrl_mxtp_trans_get_rctrl_unit_desc(mrl_mxtp_trans_t* trans, uint32_t dir, mrl_rctrl_unit_desc_t* out);
const mrl_rctrl_unit_iface_t* mrl_mxtp_trans_get_rctrl_unit_iface(mrl_mxtp_trans_t* trans);
