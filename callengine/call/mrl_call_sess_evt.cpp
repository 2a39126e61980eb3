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

// Placeholders of the proxy-session handlers until they are filled: each
// logs; the first-message handler sends nothing.
int32_t mrc_on_send_sess_init_msg(void*, mrl_psess_t*, qrn_sess_t*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
  return -100;
}
void mrc_on_sess_activated(void*, mrl_psess_t*, uint8_t, uint8_t) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_on_sess_switch_over(void*, mrl_psess_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_on_sess_unavailable(void*, mrl_psess_t*, uint32_t, const char*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_on_sess_finalized(void*, mrl_psess_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
uint8_t mrc_on_access_network_unavailable(void*, mrl_psess_t*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
  return 1;
}
void mrc_on_psess_ka_timeout(void*, mrl_psess_t*, uint32_t, uint32_t) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_on_psess_rx_ka_rsp(void*, mrl_psess_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
