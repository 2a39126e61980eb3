// Release and disconnect steps of a call (see the header).
#include "callengine/call/mrl_call_release.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "runtime/osm_log.h"

namespace {
const char kTag[] = "mCALL";
}  // namespace

void mrc_priv_proc_pending_disconnect(mrl_call_t* call) {
  if (!call) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] pending disconnect: flag=%u rel_code=%d line=%d state=%s", call->name,
          static_cast<unsigned>(call->pending_disconn.flag), call->pending_disconn.rel_code,
          call->pending_disconn.line, mrl_call_state_str(call->state));
}

// Placeholders of the release steps until they are filled: each logs.
void mrc_priv_try_disconnect_call(mrl_call_t*, int32_t, osm_ostr_t*, osm_ostr_t*, osm_ostr_t*, bool, int32_t, bool) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_try_disconnect_call_async(mrl_call_t*, int32_t, osm_ostr_t*, osm_ostr_t*, osm_ostr_t*, bool, int32_t) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_try_disconnect_task(void*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_priv_try_disconnect_call_with_phrase(mrl_call_t*, int32_t, const char*, const char*, int32_t) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_instant_disconnect(mrl_call_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_priv_handle_release(mrl_call_t*, qrn_umbel_msg_t*, void*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_disconnect_sess_est_fail(mrl_call_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_priv_disconnect_conn_send_fail(mrl_call_t*, int32_t, const char*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_disconnect_conn_req_fail(mrl_call_t*, int32_t, qrn_result_t*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
}
void mrc_priv_release_cur_sess(mrl_call_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
