// Test controls of the stand-ins of call control's later entry points that
// feature sharing and the SDK core call: application data
// (mrl_call_send_app_data records each request and completes it when a
// test says; mrl_call_set_rx_app_data_req_cb registers
// with the call's real handler list; mrl_call_app_data_target_array_add
// adds real targets) and media start and stop (mrl_call_media_start and
// mrl_call_media_stop record each request and complete it when a test
// says) and the public call requests that make, answer and end a 1:1 call
// (initiate, respond, accept, disconnect, the audio loudness, the
// negotiated media and the statistics text: each records what it was asked
// and does the call object's part of it, so that a test drives the call's
// state, events and media events through the call's real delivery), and a
// conference's channel subscriptions and participants' stream requests
// (each recorded and completed when a test says, through the call object's
// own deliveries, so that completions and channel updates arrive on the
// call's callback queue as they would from call control). Never linked
// into a product library.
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

// One media start or stop as the stand-in took it.
struct MrlMediaCtrl {
  mrl_call_t* call;
  bool start;
  int32_t media_type;
  int32_t rel_code;  // stops only
  bool with_completion;
};
std::vector<MrlMediaCtrl> mrl_call_standin_media_ctrls(void);
// Further requests are refused (false, "refused by the test") while
// `refuse` holds.
void mrl_call_standin_refuse_media_ctrl(bool refuse);
// Completes every recorded request still open with `result` (mrl_result)
// on the call's callback queue; returns how many.
int32_t mrl_call_standin_complete_media_ctrl(int32_t result);
// Forgets the records (open requests are dropped without completion).
void mrl_call_standin_media_ctrl_reset(void);

// ---- the public call requests ---------------------------------------------
//
// initiate, respond and participate check their arguments as call control
// does (participate also the conference record, which it records), copy
// the parameter record into the call (its user, capability list and
// configuration retained, as the call keeps them), bind the role and move
// the call to I_SETUP, R_VERIFY or P_SETUP. disconnect releases a call in I_SETUP to
// COMM at once: the release cause, the releaser text of the call's role,
// the phrase and the user release code reach the state callback with
// RELEASED. accept only records. The negotiated media are what the test set.

// One request as the stand-in took it.
struct MrlCallReq {
  mrl_call_t* call = nullptr;
  std::string op;  // "initiate", "respond", "participate", "accept", "disconnect", "loudness"
  std::string peer_userid, peer_zone, peer_svc_id;
  std::string xchg;     // the exchange data of initiate and accept
  std::string comm_id;  // respond
  uint32_t media = 0;   // accept
  int32_t rel_code = 0;  // disconnect
  std::string phrase, user_rel_code;
  int32_t hw_type = 0, loudness = 0;  // loudness
  bool reset = false;
  bool refused = false;  // the test refused it
  mrl_conf_param_t conf{};  // participate
};
std::vector<MrlCallReq> mrl_call_standin_call_reqs(void);
// Requests of `op` are refused (false, "refused by the test") while `refuse` holds.
void mrl_call_standin_refuse_call_req(const std::string& op, bool refuse);
// Forgets the records and the refusals.
void mrl_call_standin_call_reqs_reset(void);
// How many statistics texts were encoded.
int32_t mrl_call_standin_encoded_stats(void);

// Drive the call as its work would, on the call's work queue (waits):
// a state change (with the peer's exchange data for COMM and R_NEW_COMM),
// the release with its cause and texts, the negotiated media.
void mrl_call_standin_set_state(mrl_call_t* call, int32_t state, const std::string* xchg = nullptr);
void mrl_call_standin_release(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                              const char* user_rel_code);
void mrl_call_standin_set_negoed_media(mrl_call_t* call, uint32_t media);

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
