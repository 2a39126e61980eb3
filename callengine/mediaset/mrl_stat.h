// Call statistics: one object per call (1:1 call or conference
// participation) from creation to release. The call, its media channel, its
// proxy sessions, its media sets, its data transport and its rate control
// record into it; when the call ends it is encoded once as one JSON document
// with short keys, which the SDK core posts to the statistics endpoint.
//
// It is recorded into from the call's work queue and the rate control's
// reports, its report blocks also from the streams' and the data transport's
// threads (those setters and the encoding hold the object's report lock),
// and encoded after the call was released. Every
// operation takes the object first; a missing object or record is logged
// (tag "mSTAT") and nothing is recorded.
#pragma once

#include <cstdint>

#include "media/streams/cir_stat.h"
#include "runtime/osm_ostr.h"

typedef struct mrl_stat mrl_stat_t;

struct hld_entity;
struct cir_stat;
struct cir_mxtp_trans_stat;
struct cir_ccfs_status;

// ---- records the statistics take ------------------------------------------

// Describes one signalling session of the proxy session for the statistics
// (the proxy session, callengine/call/mrl_psess.h, fills it).
typedef struct mrl_psess_info {
  char local_addr[128];
  uint16_t local_port;
  int32_t local_af;
  char server_addr[128];
  uint16_t server_port;
  int32_t tp_kind;
  char name[32];
  int64_t created_ns;    // since manager start
  int64_t connected_ns;  // since manager start
  const char* net_type;  // name of the access-network type
  uint64_t sent_sig_pkts;    // active session only
  uint64_t sent_media_pkts;  // active session only
} mrl_psess_info_t;

// What the audio streams' _audio_get_stat returns
// (callengine/stream/mrl_stream_audio.h): the I/O statistics without the
// previous-call time, the coverage in percent and the active duration.
typedef struct mrl_audio_stat {
  float mean_periods;
  uint32_t calls;
  double periods_m2;
  float min_periods;
  float max_periods;
  float last_periods;
  float mean_intv;
  uint32_t intvs;
  double intv_m2;
  uint32_t min_intv;
  uint32_t max_intv;
  uint32_t last_intv;
  float coverage;
  uint64_t active_ns;
} mrl_audio_stat_t;

// The parameter block of AUDIO_VQE_STAT (valid during the event callback).
typedef struct mrl_audio_vqe_stat_param {
  uint32_t dir;
  uint32_t loudness;
  uint32_t ns_type;
  uint32_t aec_type;
  cir_stat_t* stat;  // the media engine's VQE statistics object
} mrl_audio_vqe_stat_param_t;

// The parameter block of AUDIO_LOUDNESS_STAT (valid during the event
// callback): the statistics of the period that ends with a loudness change.
typedef struct mrl_audio_loudness_stat_param {
  uint32_t dir;
  uint32_t loudness;  // the loudness in force until now
  mrl_audio_stat_t stat;  // all zero when it cannot be read
} mrl_audio_loudness_stat_param_t;

// The call-statistics events (time stamps of the statistics object).
enum mrl_stat_call_evt : int32_t {
  MRL_STAT_CALL_EVT_WILL_SETUP = 0,
  MRL_STAT_CALL_EVT_DID_SETUP = 1,
  MRL_STAT_CALL_EVT_WILL_VERIFY = 2,
  MRL_STAT_CALL_EVT_DID_VERIFY = 3,
  MRL_STAT_CALL_EVT_WILL_CONNECT = 4,
  MRL_STAT_CALL_EVT_DID_RECEIVE_CONNECT_REQUEST = 5,
  MRL_STAT_CALL_EVT_DID_CONNECT = 6,
  MRL_STAT_CALL_EVT_WILL_PARTICIPATE = 7,
  MRL_STAT_CALL_EVT_DID_PARTICIPATE = 8,
  MRL_STAT_CALL_EVT_WILL_RELEASE = 9,
  MRL_STAT_CALL_EVT_WILL_SEND_STATISTIC = 10,
  MRL_STAT_CALL_EVT_DID_MAN_INIT = 11,
  MRL_STAT_CALL_EVT_COUNT = 12,
};
// The event's name; "undef" for other values.
const char* mrl_stat_call_evt_str(int32_t evt);

// The call's seven packet counters, in the call's order.
typedef struct mrl_stat_call_stat {
  int64_t rx_media_pkts;
  int64_t rx_scp_pkts;
  int64_t discard_state_pkts;
  int64_t discard_parse_pkts;
  int64_t tx_fail_sess_pkts;
  int64_t tx_fail_state_pkts;
  int64_t tx_fail_unknown_pkts;
} mrl_stat_call_stat_t;

// Who and what the call is, given when the call starts its role. A 1:1
// call fills the peer ids, a conference the room ids.
typedef struct mrl_stat_call_info {
  int32_t role;  // mrl_call_role
  char user_id[512];
  char svc_id[1024];
  char peer_id[512];
  char peer_svc_id[1024];
  char room_id[128];
  char room_svc_id[1024];
  char call_id[128];
  char version[128];     // the user agent's version text
  uint32_t media_types;  // bits of mrl_media_type
  int32_t comm_type;     // mrl_call_comm_type: 1 call, 2 conference
  uint8_t flag;
} mrl_stat_call_info_t;

enum : int32_t { MRL_STAT_ENCODE_JSON = 0 };

// ---- life ------------------------------------------------------------------

// A new object with one reference, or none when memory runs out.
mrl_stat_t* mrl_stat_create(void);
// Both accept none; retain is false for none.
bool mrl_stat_retain(mrl_stat_t* stat);
void mrl_stat_release(mrl_stat_t* stat);

// ---- the call ----------------------------------------------------------------

void mrl_stat_set_call_info(mrl_stat_t* stat, const mrl_stat_call_info_t* call_info);
void mrl_stat_set_call_stat(mrl_stat_t* stat, const mrl_stat_call_stat_t* call_stat);
// `releaser` may be none (the stored one stays); it is cut to 127 characters.
void mrl_stat_set_rel_info(mrl_stat_t* stat, int32_t rel_code, const char* releaser);
// Stamps event `evt` (0-11) with the time since the manager's
// initialisation; DID_MAN_INIT takes the initialisation's duration.
void mrl_stat_set_timestamp(mrl_stat_t* stat, int32_t evt);
// Replaces the negotiated offer/answer record with the entity's sessions and
// its first crypto suite.
void mrl_stat_set_negoed_halden_data(mrl_stat_t* stat, struct hld_entity* entity);

// ---- media -------------------------------------------------------------------

// A stopped stream's report (the media engine's stream record inside the
// statistics object) for the block of that kind (1 audio, 2 video) and
// direction (1 send, 2 receive); `variant` 2 marks the audio receive mix
// stream. A block keeps the report of the longest-running stream.
void mrl_stat_set_media_stat(mrl_stat_t* stat, int32_t kind, int32_t dir, struct cir_stat* media_stat,
                             int32_t variant, uint32_t duration_ms);
// The same for the presentation streams (data-service type 1).
void mrl_stat_set_data_svc_stat(mrl_stat_t* stat, int32_t svc_type, int32_t dir, struct cir_stat* media_stat,
                                uint32_t duration_ms);
void mrl_stat_update_audio_loudness(mrl_stat_t* stat, const mrl_audio_loudness_stat_param_t* al_stat);
void mrl_stat_update_audio_vqe(mrl_stat_t* stat, const mrl_audio_vqe_stat_param_t* vqe_stat);
void mrl_stat_update_audio_tx_no_src_dur(mrl_stat_t* stat, uint32_t ms);
void mrl_stat_update_audio_rx_no_pull_dur(mrl_stat_t* stat, uint32_t ms);
// The six send-duration figures as the media set reports them: three pairs,
// each (total, zero) of the whole time, the minimum and the maximum.
void mrl_stat_set_media_times(mrl_stat_t* stat, uint32_t tstm, uint32_t zstm, uint32_t mntstm, uint32_t mnzstm,
                              uint32_t mftstm, uint32_t mfzstm);
// Starts (on) or ends a mute period of direction 1 (send) or 2 (receive).
void mrl_stat_add_audio_mute(mrl_stat_t* stat, int32_t dir, bool on);
void mrl_stat_inc_video_rx_drop_cnt(mrl_stat_t* stat);
// Adds `ms` to the entry of that media kind and direction, or appends one.
void mrl_stat_set_media_duration(mrl_stat_t* stat, int32_t kind, int32_t dir, uint32_t ms);
// Keeps the largest count of concurrent video receive streams.
void mrl_stat_set_longest_concur_strm_cnt(mrl_stat_t* stat, int32_t kind, int32_t dir, uint32_t count);

// ---- data transport ------------------------------------------------------------

void mrl_stat_set_data_mxtp_trans(mrl_stat_t* stat, const struct cir_mxtp_trans_stat* trans_stat);
// `sess_stat` is a cir_mxtp_sess_tx_stat_t for direction 1, otherwise a
// cir_mxtp_sess_rx_stat_t; `name` may be none.
void mrl_stat_add_data_mxtp_sess(mrl_stat_t* stat, const char* name, uint32_t stream_id, int32_t dir,
                                 const void* sess_stat);

// ---- network -------------------------------------------------------------------

// Starts or ends a hard-network period of the current access-network type.
void mrl_stat_add_hardnet(mrl_stat_t* stat, bool on);
// One congestion-control status: books the held sample up to now and holds
// this one.
void mrl_stat_update_ccfs_status(mrl_stat_t* stat, const struct cir_ccfs_status* ccfs_status);
void mrl_stat_update_ccfs_rtt(mrl_stat_t* stat, uint32_t rtt_ms);
// One media-channel change: the description of the channel left and its
// session's remote address (none counts as empty).
void mrl_stat_add_media_channel_histroy(mrl_stat_t* stat, const char* desc, const char* remote_addr);
// A copy of a proxy session's connection record: of its active session, or
// of one failed connection trial.
void mrl_stat_add_psess_info(mrl_stat_t* stat, const mrl_psess_info_t* psess_info);
void mrl_stat_add_psess_failed_info(mrl_stat_t* stat, const mrl_psess_info_t* psess_info);

// ---- encoding ------------------------------------------------------------------

// The document as a new text object (the caller releases it), or none.
// Stamps WILL_SEND_STATISTIC and, in the first document after the manager's
// initialisation, reports that initialisation (and clears the manager's
// flag).
osm_ostr_t* mrl_stat_encode_stat(mrl_stat_t* stat, uint32_t call_dur_ms, int32_t type);
