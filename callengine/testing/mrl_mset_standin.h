// Test controls of the stand-ins of the media-set layer that the call object
// calls (statistics, conference, data transport and rate control)
// and of the data sessions whose events it delivers. The
// stand-ins define the owners' functions declared in
// callengine/call/mrl_call_deps.h; they record what they are asked and
// answer as a test tells them. Never linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_psess.h"
#include "runtime/osm_array.h"

// ---- statistics: every object that mrl_stat_create made -------------------
struct MrlStatRecord {
  int32_t timestamps[MRL_STAT_CALL_EVT_COUNT];  // how often each was stamped
  int32_t rel_code;
  std::string releaser;
  int32_t rel_info_cnt;
  mrl_stat_call_stat_t call_stat;
  int32_t call_stat_cnt;
  std::vector<mrl_psess_info_t> psess_infos;         // mrl_stat_add_psess_info, in order
  std::vector<mrl_psess_info_t> psess_failed_infos;  // mrl_stat_add_psess_failed_info, in order
  std::vector<std::string> mchan_history;  // "desc|remote" per entry
};
// A copy of what `stat` recorded.
MrlStatRecord mrl_standin_stat_record(mrl_stat_t* stat);
// Statistics objects alive now.
int32_t mrl_standin_stat_alive(void);

// ---- objects a call holds; each counts its releases ------------------------
// A conference whose member list is `members` (retained; may be null).
mrl_conf_t* mrl_standin_conf_create(osm_array_t* members);
// How the next subscription and unsubscription are answered (default:
// taken, 1).
void mrl_standin_conf_set_answers(mrl_conf_t* conf, bool subscribe_taken, int32_t unsubscribe_result);
// The channel name of the last request that reached the conference, "" before any.
std::string mrl_standin_conf_last_chan(mrl_conf_t* conf);
// Completes the request the conference last took through its completion.
void mrl_standin_conf_complete(mrl_conf_t* conf, struct mrl_call* call, int32_t result, int32_t reason);
int32_t mrl_standin_conf_alive(void);

mrl_mxtp_trans_t* mrl_standin_mxtp_trans_create(void);
mrl_rate_control_t* mrl_standin_rate_control_create(void);
int32_t mrl_standin_mxtp_trans_alive(void);
int32_t mrl_standin_rate_control_alive(void);

mrl_data_sess_t* mrl_standin_data_sess_create(void);
int32_t mrl_standin_data_sess_alive(void);
