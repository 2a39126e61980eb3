// Test controls of the stand-ins of call control's later entry points that
// feature sharing and the SDK core call: the participant-protocol client of
// a call (_mrl_call_get_umbel answers what a test gave the call),
// application data (mrl_call_send_app_data records each request and
// completes it when a test says; mrl_call_set_rx_app_data_req_cb registers
// with the call's real handler list; mrl_call_app_data_target_array_add
// adds real targets) and media start and stop (mrl_call_media_start and
// mrl_call_media_stop record each request and complete it when a test
// says) and the public call requests that make, answer and end a 1:1 call
// (initiate, respond, accept, disconnect, the audio loudness, the
// negotiated media and the statistics text: each records what it was asked
// and does the call object's part of it, so that a test drives the call's
// state, events and media events through the call's real delivery). Never
// linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "callengine/call/mrl_call.h"

struct qrn_umbel;

// The client _mrl_call_get_umbel hands out for `call` (not retained; the
// test keeps it alive while the call may use it). None forgets it.
void mrl_call_standin_set_umbel(mrl_call_t* call, struct qrn_umbel* umbel);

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
