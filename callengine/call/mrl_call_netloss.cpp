// Network loss of a call (see the header).
#include "callengine/call/mrl_call_netloss.h"

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_util.h"
#include "callengine/manager/mrl_config_list.h"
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

void mrc_priv_start_sess_keepalive(mrl_call_t* call) {
  if (!call || !call->psess) return;
  int64_t intv = 0;
  if (!mrl_config_get_int_config(call->config, MRL_CFG_CONN_KEEPALIVE_INTV_MS, &intv) || intv < 0) intv = 0;
  mrl_psess_start_keepalive(call->psess, static_cast<uint32_t>(intv), call->p2p_conn_ns != 0 ? 1 : 0);
}

// Placeholders: the hand-over, switch-over and network-loss steps below only
// log what they were given and change nothing.
int32_t mrc_priv_send_ho_req(mrl_call_t* call, qrn_sess_t* sess) {
  char desc[256] = "";
  if (sess) qrn_sess_describe(sess, desc, sizeof(desc));
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s sess[%s]: hand-over request not sent", __func__,
          mrl_call_get_name(call), call ? mrl_call_state_str(call->state) : "-", desc);
  return kNothingSent;
}

bool mrc_priv_send_ho_rsp(mrl_call_t* call, qrn_umbel_msg_t*, int32_t req_id) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] req_id=%d: not answered", __func__, mrl_call_get_name(call), req_id);
  return true;
}

void mrc_priv_proc_ho_rsp(mrl_call_t* call, qrn_result_t*, bool* failed) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s]: not processed", __func__, mrl_call_get_name(call));
  if (failed) *failed = false;
}

int32_t mrc_priv_send_so_req(mrl_call_t* call, qrn_sess_t* sess) {
  char desc[256] = "";
  if (sess) qrn_sess_describe(sess, desc, sizeof(desc));
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] st:%s sess[%s]: switch-over request not sent", __func__,
          mrl_call_get_name(call), call ? mrl_call_state_str(call->state) : "-", desc);
  return kNothingSent;
}

void mrc_priv_proc_so_rsp(mrl_call_t* call, qrn_umbel_msg_t*, qrn_result_t*, bool* failed) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s]: not processed", __func__, mrl_call_get_name(call));
  if (failed) *failed = false;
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

void mrc_priv_set_acc_net_unavailable(mrl_call_t* call, bool local, const char* src_userid,
                                      uint32_t release_after_sec) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] local=%d src=%s after=%u: not processed", __func__,
          mrl_call_get_name(call), local, src_userid ? src_userid : "(null)", release_after_sec);
}

void mrc_priv_proc_remote_reconn(mrl_call_t* call) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s]: not processed", __func__, mrl_call_get_name(call));
}

void mrc_priv_on_health_check_result(void* data, mrl_psess_t*, uint8_t connected) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s] connected=%d: not processed", __func__,
          mrl_call_get_name(static_cast<mrl_call_t*>(data)), connected);
}

void mrc_priv_unpause_streams(mrl_call_t* call) {
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s() call[%s]: not processed", __func__, mrl_call_get_name(call));
}
