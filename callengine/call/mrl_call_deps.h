// What the call calls of the layer beside it: the statistics, media sets,
// conference, data transport, rate control and stream specs that a call owns,
// and the data sessions whose events it delivers. The modules that own these
// functions define them (callengine/mediaset/ and callengine/stream/); this
// header declares only the entry points the call object itself uses, with
// their owners' signatures.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_strm_spec.h"
#include "runtime/osm_array.h"

typedef struct mrl_stat mrl_stat_t;
typedef struct mrl_conf mrl_conf_t;
typedef struct mrl_data_sess mrl_data_sess_t;
typedef struct mrl_call_chan_subs_param mrl_call_chan_subs_param_t;

// ---- statistics -------------------------------------------------------------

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

mrl_stat_t* mrl_stat_create(void);
bool mrl_stat_retain(mrl_stat_t* stat);
void mrl_stat_release(mrl_stat_t* stat);
void mrl_stat_set_timestamp(mrl_stat_t* stat, int32_t evt);
// `releaser` may be null (the stored one stays).
void mrl_stat_set_rel_info(mrl_stat_t* stat, int32_t rel_code, const char* releaser);
void mrl_stat_set_call_stat(mrl_stat_t* stat, const mrl_stat_call_stat_t* call_stat);
// Appends a copy of a proxy session's connection record: the record of its
// active session, or one per failed connection trial.
struct mrl_psess_info;
void mrl_stat_add_psess_info(mrl_stat_t* stat, const struct mrl_psess_info* info);
void mrl_stat_add_psess_failed_info(mrl_stat_t* stat, const struct mrl_psess_info* info);
// One entry of the media-channel history: the channel's description and
// its session's remote address text (either may be null).
void mrl_stat_add_media_channel_histroy(mrl_stat_t* stat, const char* desc, const char* remote_addr);

// ---- conference ----------------------------------------------------------
// (media sets, stream specs, data transport and rate control:
// callengine/mediaset/)

void mrl_conf_release(mrl_conf_t* conf);
// The conference's current participant-info list (mrl_call_conf_parti_info_t).
osm_array_t* mrl_conf_get_members(mrl_conf_t* conf);
// Completion of a channel subscription or unsubscription: (call, result
// mrl_result, release code, user data); the same type as the call's
// subscribe completion (mrl_call_subscribe_fn).
struct mrl_call;
typedef void (*mrl_conf_subs_fn)(struct mrl_call* call, int32_t result, int32_t reason, void* user_data);
// True when the SUBSCRIBE request went out (the conference then completes it).
bool mrl_conf_subscribe_chann(mrl_conf_t* conf, const mrl_call_chan_subs_param_t* param, mrl_conf_subs_fn cb,
                              void* user_data);
// 1 when the UNSUBSCRIBE request went out, else the QUARN_REL_CODE reason.
int32_t mrl_conf_unsubscribe_chann(mrl_conf_t* conf, const char* chan_name, mrl_conf_subs_fn cb, void* user_data);

// ---- data sessions ------------------------------------------------------------

enum mrl_data_sess_evt : int32_t {
  MRL_DATA_SESS_EVT_INCOMING = 0,
  MRL_DATA_SESS_EVT_STATUS_CHANGED = 1,
  MRL_DATA_SESS_EVT_EXCEPTION = 2,
};
enum mrl_data_sess_status : int32_t {
  MRL_DATA_SESS_STATUS_CREATED = 0,
  MRL_DATA_SESS_STATUS_OPENED = 1,
  MRL_DATA_SESS_STATUS_PAUSED = 2,
  MRL_DATA_SESS_STATUS_CLOSING = 3,
  MRL_DATA_SESS_STATUS_CLOSED = 4,
};

bool mrl_data_sess_retain(mrl_data_sess_t* sess);
void mrl_data_sess_release(mrl_data_sess_t* sess);
// "INCOMING", "STATUS_CHANGED", "EXCEPTION", else "unknown-mrl-data-sess-evt".
const char* mrl_data_sess_evt_str(int32_t evt);
