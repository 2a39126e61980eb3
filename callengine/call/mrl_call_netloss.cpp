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
