// The call's request-state handler. It runs on the call's work queue, where
// the participant-protocol client delivers its sessions' events. It logs the
// report and changes nothing: the state moves that follow a request's end
// are not made here yet.
#include "callengine/call/mrl_call_ca_result.h"

#include "callengine/call/mrl_call.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = "mCALL";

}  // namespace

void mrc_on_ca_req_state_handler(qrn_umbel_t* umbel, qrn_sess* sess, int32_t req_id, uint32_t state,
                                 qrn_result_t* result, qrn_umbel_msg_t* req, qrn_umbel_msg_t* rsp, void* call) {
  const uint32_t msg_id = qrn_umbel_msg_get_msg_id(req);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s() call[%s] umbel=%p sess=%p req_id=%d state=%s msg_id=0x%x result=%s rsp=%p: not handled",
          __func__, mrl_call_get_name(static_cast<mrl_call_t*>(call)), static_cast<void*>(umbel),
          static_cast<void*>(sess), req_id, qrn_req_state_get_name(static_cast<int32_t>(state)), msg_id,
          result ? qrn_result_type_get_name(qrn_result_get_result(result)) : "(none)", static_cast<void*>(rsp));
}
