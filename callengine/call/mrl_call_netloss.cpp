// Network loss of a call (see the header).
#include "callengine/call/mrl_call_netloss.h"

#include "callengine/call/mrl_call_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {
const char kTag[] = "mCALL";
}  // namespace

void mrc_priv_mark_p2p_disconn(mrl_call_t* call) {
  if (!call || call->p2p_conn_ns == 0) return;
  call->p2p_disconn_ns = osm_time_get_mono_ns();
  const long long dur_ms = static_cast<long long>((call->p2p_disconn_ns - call->p2p_conn_ns) / 1000000);
  OSM_LOG(OSM_LOG_INFO, kTag, "call:%s P2P is disconnected, dur:%lldmsec)", call->name, dur_ms);
  if (call->psess)
    mrl_psess_mark_p2p(call->psess, 0);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "call:%s does not have psess. cannot send ka for p2p disconn", call->name);
  call->p2p_conn_ns = 0;
}

int32_t mrc_priv_send_ho_req(mrl_call_t*, qrn_sess_t*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
  return -1;
}
int32_t mrc_priv_send_so_req(mrl_call_t*, qrn_sess_t*) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__);
  return -1;
}
void mrc_priv_switch_over_task(void*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
void mrc_priv_proc_acc_net_unavail_local(mrl_call_t*) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", __func__); }
