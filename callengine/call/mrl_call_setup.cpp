// Placeholder bodies of the set-up steps until they are filled: each logs
// and reports failure.
#include "callengine/call/mrl_call_setup.h"

#include "runtime/osm_log.h"

namespace {
constexpr const char* kTag = "mrc-setup";
void unbuilt(const char* fn) { OSM_LOG(OSM_LOG_MAJ, kTag, "%s() is not built yet", fn); }
}  // namespace

bool mrc_priv_retain_param_obj(mrl_call_t*, const mrl_call_param_t*) { unbuilt(__func__); return false; }
bool mrc_priv_set_conn_env(mrl_call_t*) { unbuilt(__func__); return false; }
struct mrl_psess* mrc_priv_create_msess(mrl_call_t*, int64_t, int64_t, int64_t, const char*, bool) {
  unbuilt(__func__);
  return nullptr;
}
void mrc_priv_inc_proxy_idx(mrl_call_t*) { unbuilt(__func__); }
void mrc_priv_apply_ue_data(mrl_call_t*, const mrl_call_xchg_data_t*) { unbuilt(__func__); }
int32_t mrc_priv_send_initial_req(mrl_call_t*, struct mrl_psess*) { unbuilt(__func__); return -1; }
int32_t mrc_priv_send_accept(mrl_call_t*) { unbuilt(__func__); return -100; }
void mrc_priv_proc_pended_accept(mrl_call_t*) { unbuilt(__func__); }
void mrc_priv_proc_cfgs(mrl_call_t*, qrn_umbel_msg_t*) { unbuilt(__func__); }
void mrc_priv_set_server_cfg(mrl_call_t*, const char*, ssize_t) { unbuilt(__func__); }
void mrc_priv_load_unavail_tmr_cfg(mrl_call_t*) { unbuilt(__func__); }
bool mrc_priv_setup_mchan(mrl_call_t*, void*, qrn_umbel_msg_t*) { unbuilt(__func__); return false; }
bool mrc_priv_set_mchan(mrl_call_t*, void*, const char*) { unbuilt(__func__); return false; }
void mrc_priv_schedule_no_answer(mrl_call_t*) { unbuilt(__func__); }
void mrc_priv_cancel_no_answer_tmr(mrl_call_t*) { unbuilt(__func__); }
void mrc_priv_cancel_reqs(mrl_call_t*, int32_t) { unbuilt(__func__); }
void mrc_priv_change_state_with_o_param(mrl_call_t*, int32_t, qrn_umbel_msg_t*) { unbuilt(__func__); }
osm_ostr_t* mrc_priv_create_releaser(mrl_call_t*) { unbuilt(__func__); return nullptr; }
