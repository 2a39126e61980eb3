// Test controls of the stand-ins of call control's later entry points that
// feature sharing and the SDK core call: the participant-protocol client of
// a call (_mrl_call_get_umbel answers what a test gave the call),
// application data (mrl_call_send_app_data records each request and
// completes it when a test says; mrl_call_set_rx_app_data_req_cb registers
// with the call's real handler list; mrl_call_app_data_target_array_add
// adds real targets) and media start and stop (mrl_call_media_start and
// mrl_call_media_stop record each request and complete it when a test
// says). Never linked into a product library.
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
