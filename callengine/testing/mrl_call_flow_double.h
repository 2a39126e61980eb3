// A double of the call's internal work below the public call functions, for
// the SDK core's tests, which run no signalling server: programs that link
// `mrl_call_flow_doubles` get, through the linker's --wrap, their own
// versions of
// - the take-over of the parameters' objects (mrc_priv_retain_param_obj:
//   retains them, or refuses when a test says, so that the public function
//   refuses with "assigning call param failed");
// - the initial-response task (mrc_task_initresp_call: records what initiate,
//   respond or participate asked, binds the role and the communication type,
//   copies the parameters, peer and conference block into the call and
//   moves it to I_SETUP, R_VERIFY or P_SETUP);
// - the disconnect step (mrc_priv_try_disconnect_call: records it and
//   releases the call at once with the cause and texts it was given);
// - the accept task (recorded, then the real one runs);
// - the call's media sets as seen by the call's media tasks (a call the
//   double set up, or one a test names, has media sets of every type whose
//   start, stop and loudness are recorded; a test completes the starts and
//   stops through the call's own "mctrl-result" map).
// Everything else is the real call. Never linked into a product library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"

// One request as the call's work received it.
struct MrlCallReq {
  mrl_call_t* call = nullptr;
  std::string op;  // "initiate", "respond", "participate", "accept", "disconnect", "loudness"
  std::string peer_userid, peer_zone, peer_svc_id;
  std::string xchg;     // the exchange data of initiate and accept
  std::string comm_id;  // respond
  uint32_t media = 0;   // accept
  int32_t rel_code = 0;  // disconnect
  std::string phrase, user_rel_code;  // disconnect; "(none)" when not given
  int32_t hw_type = 0, loudness = 0;  // loudness
  bool reset = false;
  mrl_conf_param_t conf{};  // participate
  bool refused = false;  // op "refused": the parameters could not be taken over
};
std::vector<MrlCallReq> mrl_call_flow_reqs(void);
// The last request of `op` for `call` (an empty record when there is none).
MrlCallReq mrl_call_flow_last_req(mrl_call_t* call, const std::string& op);
// While `refuse` holds, the parameters' objects cannot be taken over, so
// initiate, respond and participate refuse (each refusal is recorded as
// op "refused").
void mrl_call_flow_refuse_param_take(bool refuse);
// Forgets the records and the refusal.
void mrl_call_flow_reset(void);

// Drive the call as its work would, on the call's work queue (waits):
// a state change (with the peer's exchange data for COMM and R_NEW_COMM; one
// that skips the steps between, such as COMM after the set-up, is made as
// the last of them),
// the release with its cause and texts, the negotiated media.
void mrl_call_flow_set_state(mrl_call_t* call, int32_t state, const std::string* xchg = nullptr);
void mrl_call_flow_release(mrl_call_t* call, int32_t rel_code, const char* releaser, const char* phrase,
                           const char* user_rel_code);
void mrl_call_flow_set_negoed_media(mrl_call_t* call, uint32_t media);

// ---- media sets -------------------------------------------------------------

// Gives `call` the recording media sets (calls the double set up have them).
void mrl_call_flow_fake_media(mrl_call_t* call);
// The call in COMM with its media path established, as media start and
// stop need it (the state is set in place: no state event is raised).
void mrl_call_flow_media_ready(mrl_call_t* call);

// One media start or stop that reached a recording media set.
struct MrlMediaCtrl {
  mrl_call_t* call;
  bool start;
  int32_t media_type;
  int32_t rel_code;  // stops only
  bool with_completion;
};
// The starts and stops so far (waits until what was posted to the calls
// with recording sets has run).
std::vector<MrlMediaCtrl> mrl_call_flow_media_ctrls(void);
// While `refuse` holds, the media sets send no control, so the call
// completes the request NOK at once.
void mrl_call_flow_refuse_media_ctrl(bool refuse);
// Completes every open start or stop with `result` (mrl_result) through the
// call's "mctrl-result" map, as the peer's answer would; returns how many.
int32_t mrl_call_flow_complete_media_ctrl(int32_t result);
// Forgets the records (open requests are dropped from the calls' maps
// without completion) and the refusal.
void mrl_call_flow_media_ctrl_reset(void);
