// Session and client events of the call, on the call's work queue. The
// big-data result handler logs what arrives and changes nothing for now: no
// feature-sharing event is raised from here yet.
#include "callengine/call/mrl_call_sess_evt.h"

#include "callengine/call/mrl_call.h"
#include "runtime/osm_log.h"
#include "signalling/qrn_codes.h"

namespace {

const char kTag[] = "mCALL";

}  // namespace

void mrc_on_ca_big_data_result(qrn_umbel_t* umbel, uint32_t msg_id, uint32_t content_type, qrn_result_t* result,
                               void* call) {
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() call[%s] umbel=%p msg_id:%u content_type:%s result=%s code=%d: not handled",
          __func__, mrl_call_get_name(static_cast<mrl_call_t*>(call)), static_cast<void*>(umbel), msg_id,
          qrn_content_type_get_name(content_type),
          result ? qrn_result_type_get_name(qrn_result_get_result(result)) : "(none)",
          result ? qrn_result_get_code(result) : 0);
}
