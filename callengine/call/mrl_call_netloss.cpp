// Network loss of a call (see the header).
#include "callengine/call/mrl_call_netloss.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_util.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {
const char kTag[] = "mCALL";
// What a request step returns when it sent nothing.
constexpr int32_t kNothingSent = -100;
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

// The hand-over and switch-over steps are not carried out yet: each logs
// what it was given and changes nothing. No session procedure starts before
// they are, so the session handlers reach them only in tests.
int32_t mrc_priv_send_ho_req(mrl_call_t* call, qrn_sess_t* sess) {
  char desc[256] = "";
  if (sess) qrn_sess_describe(sess, desc, sizeof(desc));
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s sess[%s]: hand-over request not sent", __func__,
          mrl_call_get_name(call), call ? mrl_call_state_str(call->state) : "-", desc);
  return kNothingSent;
}

int32_t mrc_priv_send_so_req(mrl_call_t* call, qrn_sess_t* sess) {
  char desc[256] = "";
  if (sess) qrn_sess_describe(sess, desc, sizeof(desc));
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s sess[%s]: switch-over request not sent", __func__,
          mrl_call_get_name(call), call ? mrl_call_state_str(call->state) : "-", desc);
  return kNothingSent;
}

void mrc_priv_switch_over_task(void* a) {
  auto* arg = static_cast<mrl_call_arg_t*>(a);
  if (!arg) return;
  mrl_call_t* call = arg->call;
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s psess[%s]: switch-over not carried out", __func__,
          mrl_call_get_name(call), mrl_call_state_str(call->state), mrl_psess_get_desc(call->psess));
  mrl_call_arg_free(arg);
}

void mrc_priv_proc_acc_net_unavail_local(mrl_call_t* call) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s unavail_to_sec=%u: access-network loss not processed", __func__,
          mrl_call_get_name(call), call ? mrl_call_state_str(call->state) : "-", call ? call->unavail_to_sec : 0u);
}
