// Test controls of the stand-ins of the media-set layer that the call object
// calls (statistics, conference) and of the data sessions whose events the
// call and the data transport deliver. The stand-ins define the owners'
// functions declared in callengine/call/mrl_call_deps.h and
// callengine/mediaset/mrl_media_deps.h; they record what they are asked and
// answer as a test tells them. Never linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/call/mrl_call_deps.h"
#include "callengine/call/mrl_psess.h"
#include "callengine/mediaset/mrl_media_deps.h"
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

// ---- data sessions ------------------------------------------------------------
// What a data session was handed by the data transport.
struct MrlDataSessRecord {
  int32_t query_regs = 0;  // _mrl_data_sess_register_userid_query_cb calls
  mrl_mxtp_trans_userid_query_fn query = nullptr;
  void* query_ctx = nullptr;
  std::vector<uint32_t> events;  // ids given to _mrl_data_sess_dispatch_cir_event, in order
  int32_t stat_requests = 0;     // _mrl_data_sess_request_stat calls
};
// A session described as `desc` (mrl_data_sess_get_desc).
mrl_data_sess_t* mrl_standin_data_sess_create(const char* desc = "data-sess");
MrlDataSessRecord mrl_standin_data_sess_record(mrl_data_sess_t* sess);
int32_t mrl_standin_data_sess_alive(void);
