// Media opening and closing of a call and its debug monitor. All of it runs
// on the call's work queue; the monitor tick builds its block apart and
// publishes it under the block's lock, which mrl_call_get_dbg_mon_info takes
// for its copy on whatever thread asks.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/call/mrl_call_media_open.h"

#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/stream/mrl_stream.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_spin.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/qrn_addr.h"
#include "signalling/qrn_common.h"
#include "signalling/qrn_sess.h"
#include "signalling/umbel/qrn_umbel.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrl-call-dbg-mon";

constexpr uint32_t kDirSend = 1;
constexpr uint32_t kDirRecv = 2;

template <size_t N>
void put_text(char (&dst)[N], const char* src) {
  snprintf(dst, N, "%s", src ? src : "");
}

void dbg_mon_fire(void* ctx) { mrc_priv_dbg_mon_tick(static_cast<mrl_call_t*>(ctx)); }
void dbg_mon_finalize(void* ctx) { osm_obj_release(ctx, kOwner, __FILE__, __LINE__); }

}  // namespace

void mrl_call_media_open(mrl_call_t* call) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  if (call->state != MRL_CALL_STATE_COMM) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Must be comm status");
    return;
  }
  mrc_priv_apply_srtp_key(call);
  bool rtt_by_rctrl = false;
  mrc_priv_create_rate_control(call, &rtt_by_rctrl);
  if (call->mxtp_trans && !mrl_mxtp_trans_open(call->mxtp_trans, call->mchan,
                                               mrl_halden_get_nego_entity(call->halden), call->config))
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] MXTP transport open failed", call->name);
  const bool sets_measure_rtt = !call->rctrl || !rtt_by_rctrl;
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    const uint32_t kind = mrl_media_get_type(m);
    if (!(call->negoed_media & kind)) {
      if (mrl_halden_get_local_init_state(call->halden, static_cast<int32_t>(kind))) {
        if (mrl_call_mevt_data_t* ev = mrl_call_mevt_data_create(call, kind, MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED)) {
          _mrl_call_event_release_mevent(call, ev, __LINE__);
          mrl_call_mevt_data_release(ev);
        }
      }
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "opening media [%s]", mrl_media_get_name(m));
    if (!mrl_media_open(m, call->mchan)) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Media open failed(%s)", mrl_media_get_name(m));
      return;
    }
    OSM_LOG(OSM_LOG_INFO, kTag, "Media activated: %s", mrl_media_get_name(m));
    if (sets_measure_rtt) mrl_media_set_measure_rtt(m, true);
    if (kind == MRL_MEDIA_KIND_AUDIO) mrl_media_pair_audio_streams(m);
    if (kind == MRL_MEDIA_KIND_DATA) mrl_media_set_mxtp_trans(m, call->mxtp_trans);
  });
  mrc_priv_apply_fec_tx_bypass(call);
  call->media_opened.store(1, std::memory_order_release);
}

void mrl_call_media_close_with_line(mrl_call_t* call, int32_t line) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return;
  }
  osm_workqueue_tracer_enter("%s() [media-close:%s]st:%s role:%s called:%d", __func__, call->name,
                             mrl_call_state_str(call->state), mrl_call_role_str(call->role), line);
  call->media_opened.store(0, std::memory_order_release);
  if (call->dbg_mon_timer) {
    osm_wqtimer_cancel(call->dbg_mon_timer);
    osm_wqtimer_release(call->dbg_mon_timer);
    call->dbg_mon_timer = nullptr;
  }
  if (mrl_rate_control_t* rc = mrc_priv_swap_rctrl(call, nullptr)) {
    mrl_rate_control_stop(rc);
    mrl_rate_control_release(rc);
  }
  if (mrl_mxtp_trans_t* t = mrc_priv_swap_mxtp_trans(call, nullptr)) {
    mrl_mxtp_trans_close(t);
    mrl_mxtp_trans_release(t);
  }
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    const uint32_t kind = mrl_media_get_type(m);
    mrl_media_close(m);
    OSM_LOG(OSM_LOG_INFO, kTag, "Stream In-Activated: %s", mrl_media_get_name(m));
    if (kind == MRL_MEDIA_KIND_VIDEO) {
      const uint32_t n = mrl_media_get_longest_concurr_streams_cnt(m, kDirRecv);
      OSM_LOG(OSM_LOG_INFO, kTag, "Longest concurrent RX streams count : %u", n);
      mrl_stat_set_longest_concur_strm_cnt(call->stat, static_cast<int32_t>(kind), kDirRecv, n);
    }
    for (uint32_t dir : {kDirSend, kDirRecv})
      if (mrl_media_get_close_flag(m, dir))
        mrl_stat_set_media_duration(call->stat, static_cast<int32_t>(kind), static_cast<int32_t>(dir),
                                    mrl_media_get_running_duration_msec(m, dir));
  });
  osm_workqueue_tracer_leave();
}

void mrc_priv_start_dbg_mon(mrl_call_t* call) {
  int64_t intv = 0;
  if (!mrl_config_get_int_config(call->config, MRL_CFG_DBG_MON_INTV_MS, &intv) || intv <= 0) return;
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot start monitoring timer, mrl-call is being released");
    return;
  }
  const uint64_t ns = static_cast<uint64_t>(intv) * 1000000u;
  call->dbg_mon_timer = osm_wqtimer_run(call->wq, dbg_mon_fire, ns, ns, nullptr, dbg_mon_finalize, 0, call);
  if (!call->dbg_mon_timer) {
    osm_obj_release(call, kOwner, __FILE__, __LINE__);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Start a timer for updating the monitoring information, interval=%lldms",
          static_cast<long long>(intv));
}

void mrc_priv_dbg_mon_tick(mrl_call_t* call) {
  // Only this tick writes the block, so its own read needs no lock.
  mrl_call_dbg_mon_info_t b = call->dbg_mon;
  put_text(b.net_type, mrl_net_type_str(mrl_man_get_access_net_type()));
  qrn_umbel_conf_param_t cp{};
  if (call->umbel && call->conf && qrn_umbel_get_conf_param(call->umbel, &cp))
    snprintf(b.conf_mix, sizeof(b.conf_mix), "mix:%s vds:%s", cp.mix_ip ? cp.mix_ip : "",
             cp.dorak_ip ? cp.dorak_ip : "");
  if (qrn_sess_t* s = call->psess ? mrl_psess_get_active(call->psess) : nullptr) {
    qrn_addr_t* remote = qrn_sess_get_remote(s);
    put_text(b.sess_remote, remote ? qrn_addr_get_address(remote) : "");
    put_text(b.sess_transport, qrn_transport_kind_get_name(qrn_sess_get_transport_kind(s)));
  }
  if (call->mchan) {
    put_text(b.mchan, mrl_call_mchan_get_history(call->mchan));
    put_text(b.mchan_desc, qrn_lumo_channel_get_desc(mrl_call_mchan_get_current(call->mchan)));
  }
  if (const char* rt = call->rctrl ? mrl_rate_control_get_stat_text(call->rctrl) : nullptr)
    if (strlen(rt) < sizeof(b.rctrl)) put_text(b.rctrl, rt);
  if (call->mxtp_trans) {
    mrl_mxtp_trans_last_stat_t st{};
    mrl_mxtp_trans_get_last_stat(call->mxtp_trans, &st);
    snprintf(reinterpret_cast<char*>(b.mxtp_cnt[0]), sizeof(b.mxtp_cnt[0]), "%llu",
             static_cast<unsigned long long>(st.tx_payload_bytes));
    snprintf(reinterpret_cast<char*>(b.mxtp_cnt[1]), sizeof(b.mxtp_cnt[1]), "%llu",
             static_cast<unsigned long long>(st.rx_payload_bytes));
  }
  {
    osm_spin_guard g(&call->dbg_mon_lock);
    call->dbg_mon = b;
  }
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      const uint32_t st = mrl_stream_get_state(s);
      if (st == MRL_STREAM_STATE_OPEN || st == MRL_STREAM_STATE_STARTING || st == MRL_STREAM_STATE_STARTED)
        mrl_stream_update_stat(s);
    });
  });
  if (call->rctrl) mrl_rate_control_update_stat(call->rctrl);
  if (call->mxtp_trans && mrl_mxtp_trans_get_status(call->mxtp_trans) == MRL_MXTP_TRANS_OPENED)
    mrl_mxtp_trans_update_stat(call->mxtp_trans);
}
