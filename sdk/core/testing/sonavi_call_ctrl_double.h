// Test controls of link-time doubles (--wrap) of call control's
// application-data sending (mrl_call_send_app_data records each request and
// completes it when a test says), and of a conference's channel
// subscriptions and participants' stream requests (each recorded and
// completed when a test says, through the call object's own deliveries, so
// that completions and channel updates arrive on the call's callback queue
// as they would from call control). For the SDK core's and the platforms'
// tests, which run no signalling server; programs that link the library get
// its wraps. Handler registration and targets are the call's real ones.
// Never linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "callengine/call/mrl_call.h"

// One application-data request as mrl_call_send_app_data took it.
struct MrlAppDataSent {
  mrl_call_t* call;
  std::string data_type;
  std::string data;
  std::vector<std::pair<std::string, std::string>> targets;  // user id, service id ("" for none)
};
std::vector<MrlAppDataSent> mrl_call_standin_app_data_sent(void);
// Further requests are refused (false) while `refuse` holds.
void mrl_call_standin_refuse_app_data(bool refuse);
// Completes every recorded request still open with `result` on the call's
// callback queue; returns how many.
int32_t mrl_call_standin_complete_app_data(int32_t result);
// Forgets the records (open requests are dropped without completion).
void mrl_call_standin_app_data_reset(void);

// ---- conference channels and participants' streams --------------------------

// One channel subscription or unsubscription as the stand-in took it.
struct MrlChanReq {
  mrl_call_t* call = nullptr;
  bool subscribe = false;
  std::string chan;
  int32_t noti_type = 0;         // subscriptions only
  uint8_t rx_media_update = 0;   // subscriptions only
  bool refused = false;          // the test refused it
};
std::vector<MrlChanReq> mrl_call_standin_chan_reqs(void);
// Further (un)subscriptions are refused (false) while `refuse` holds.
void mrl_call_standin_refuse_chan_req(bool refuse);
// Completes the open (un)subscriptions, oldest first, with `result`
// (mrl_result) and the release code `rel_code` on the call's callback
// queue; returns how many. `count` < 0 completes all of them.
int32_t mrl_call_standin_complete_chan_reqs(int32_t result, int32_t rel_code, int32_t count = -1);
// A channel's member as a test names it: user id and service id ("" for none).
typedef std::pair<std::string, std::string> MrlChanMember;
// Delivers a participants update of the channel `chan` through the handler
// of the call's latest subscription of that channel (its first 100 joined
// and 100 left members); false when there is none.
bool mrl_call_standin_chan_participants(mrl_call_t* call, const std::string& chan,
                                        const std::vector<MrlChanMember>& joined,
                                        const std::vector<MrlChanMember>& left);
// One member's media change (media flags before and now).
struct MrlChanMedia {
  MrlChanMember member;
  uint32_t prev_media;
  uint32_t media;
};
// Delivers a media update of `chan` the same way; false when there is no
// subscription with a media-update handler.
bool mrl_call_standin_chan_media(mrl_call_t* call, const std::string& chan, const std::vector<MrlChanMedia>& updates);
// Forgets the records, the subscriptions and the refusal (open requests are
// dropped without completion).
void mrl_call_standin_chan_reset(void);

// One item of a participants' stream request.
struct MrlStrmReqItem {
  std::string userid;
  std::string svc_id;   // "" for none
  std::string sub_grp;  // "" for none
  bool has_sub_grp = false;
  uint32_t res = 0;
  int32_t type = 0;   // REQ_START, REQ_STOP
  int32_t media = 0;  // MRL_MEDIA_AUDIO, MRL_MEDIA_VIDEO
};
struct MrlStrmReq {
  mrl_call_t* call = nullptr;
  std::vector<MrlStrmReqItem> items;
  bool with_completion = false;
  bool refused = false;
};
std::vector<MrlStrmReq> mrl_call_standin_strm_reqs(void);
// Further requests are refused (false) while `refuse` holds.
void mrl_call_standin_refuse_strm_req(bool refuse);
// Completes the open requests that have a completion, oldest first, with
// `result` (mrl_result) and `desc` (may be null) on the call's callback
// queue; returns how many. `count` < 0 completes all of them.
int32_t mrl_call_standin_complete_strm_reqs(int32_t result, const char* desc, int32_t count = -1);
// Forgets the records and the refusal (open requests are dropped).
void mrl_call_standin_strm_reqs_reset(void);
