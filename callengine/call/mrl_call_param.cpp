#include "callengine/call/mrl_call_param.h"

#include <cinttypes>
#include <cstring>

#include "runtime/osm_log.h"

namespace {

const char kTag[] = "mCPARAM";

// The check's dump (one multi-part INFO message) and its failure lines
// (level 1, under the check's own function name).
class ParamDump {
 public:
  ParamDump() {
    if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_INFO) {
      osm_log_msg_begin(&msg_, OSM_LOG_INFO, kTag);
      on_ = true;
      osm_log_msg_add(&msg_, "Call Param Check.");
    }
  }
  ParamDump(const ParamDump&) = delete;
  ParamDump& operator=(const ParamDump&) = delete;
  ~ParamDump() {
    if (on_) osm_log_msg_end(&msg_, "--", "mrl_call_param_check", __LINE__);
  }

  template <typename... A>
  void add(const char* fmt, A... args) {
    if (on_) osm_log_msg_add(&msg_, fmt, args...);
  }
  void text(const char* label, const char* value) { add("* %-30s = %s", label, value); }
  void ptr(const char* label, const void* value) { add("* %-30s = %p", label, value); }
  void num(const char* label, uint32_t value) { add("* %-30s = %d", label, static_cast<int>(value)); }

  // A required value is missing: `what` is the line's own text.
  bool missing(const char* label, const char* what) {
    crit("%s", what);
    add("@ %-30s is NULL. Fail return", label);
    return false;
  }
  // `value` must lie in [lo, hi]; `field` is the name after "cparam->".
  bool range(const char* field, uint32_t value, int lo, int hi) {
    char label[64];
    snprintf(label, sizeof(label), "cparam->%s", field);
    const auto v = static_cast<int64_t>(value);
    if (v < lo || v > hi) {
      crit("%s(%d) is out of range min=%d, max=%d", label, static_cast<int>(value), lo, hi);
      add("@ %-30s is out of range. Fail return", label);
      return false;
    }
    num(label, value);
    return true;
  }

  template <typename... A>
  void crit(const char* fmt, A... args) {
    if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_CRIT)
      osm_log_print(OSM_LOG_CRIT, kTag, "--", "mrl_call_param_check", __LINE__, fmt, args...);
  }

 private:
  osm_log_mmsg_t msg_{};
  bool on_ = false;
};

bool has(uint32_t mask, uint32_t bit) { return (mask & bit) != 0; }

}  // namespace

void mrl_call_param_init(mrl_call_param_t* param) {
  if (!param) {
    OSM_LOG_ASSERT("cparam is null");
    return;
  }
  memset(param, 0, sizeof(*param));
  param->video.br_mode = MRL_VIDEO_BITRATE_MODE_DEFAULT;
  param->media_capa_tx |= MRL_MEDIA_DATA;
  param->media_init |= MRL_MEDIA_DATA;
}

bool mrl_call_param_check(const mrl_call_param_t* p) {
  if (!p) {
    OSM_LOG_ASSERT("cparam is null");
    return false;
  }
  if (!p->cb.evt) {
    if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_CRIT)
      osm_log_print(OSM_LOG_CRIT, kTag, "--", "mrl_call_param_check", __LINE__, "evt call back is null");
    return false;
  }
  ParamDump d;
  // Texts of fixed buffers are read only up to their size.
  if (!p->comm_param[0]) return d.missing("cparam->comm_param", "(cparam->comm_param[0]) is NULL");
  d.add("* %-30s = %.*s", "cparam->comm_param", static_cast<int>(sizeof(p->comm_param)), p->comm_param);
  if (!p->user) return d.missing("cparam->user", "cparam->user is NULL");
  d.ptr("cparam->user", p->user);
  d.ptr("cparam->config", p->config);
  d.num("cparam->fake_call", p->fake_call);
  if (!p->svc_key[0]) return d.missing("cparam->svc_key", "(cparam->svc_key[0]) is NULL");
  d.add("* %-30s = (set, len=%zu)", "cparam->svc_key", strnlen(p->svc_key, sizeof(p->svc_key)));
  d.add("* %-30s = %.*s", "cparam->app_info", static_cast<int>(sizeof(p->app_info)), p->app_info);
  if (!d.range("network_type", p->network_type, MRL_NET_TYPE_UNDEFINED, MRL_NET_TYPE_5G)) return false;
  if (!p->cb.cst) return d.missing("cparam->cb.cst", "cparam->cb.cst is NULL");
  d.ptr("cparam->cb.cst", reinterpret_cast<const void*>(p->cb.cst));
  if (!p->cb.mevt) return d.missing("cparam->cb.mevt", "cparam->cb.mevt is NULL");
  d.ptr("cparam->cb.mevt", reinterpret_cast<const void*>(p->cb.mevt));
  d.ptr("cparam->cb.evt", reinterpret_cast<const void*>(p->cb.evt));
  d.ptr("cparam->cb.user_data", p->cb.user_data);
  d.add("* %-30s = (len=%zu)", "svc-ticket", strnlen(p->svc_ticket, sizeof(p->svc_ticket)));

  if (has(p->media_capa_rx, MRL_MEDIA_AUDIO)) {
    if (!d.range("audio.rx.max_bw", p->audio.rx.max_bw, 1, 3)) return false;
    d.num("cparam->audio.rx.no_src_put_sec", p->audio.rx.no_src_put_sec);
  }
  if (has(p->media_capa_tx, MRL_MEDIA_AUDIO)) {
    if (!d.range("audio.tx.max_bw", p->audio.tx.max_bw, 1, 3)) return false;
    if (!d.range("audio.tx.codec_complexity", p->audio.tx.codec_complexity, 0, 10)) return false;
    if (!d.range("audio.tx.ns_type", p->audio.tx.ns_type, 0, 2)) return false;
    d.num("cparam->audio.tx.no_src_put_sec", p->audio.tx.no_src_put_sec);
  }
  if (has(p->media_capa_rx, MRL_MEDIA_VIDEO)) {
    if (!p->video.rx.cb_vfrm) return d.missing("cparam->video.rx.cb_vfrm", "cparam->video.rx.cb_vfrm is NULL");
    d.ptr("cparam->video.rx.cb_vfrm", reinterpret_cast<const void*>(p->video.rx.cb_vfrm));
    if (!d.range("video.rx.max_res", p->video.rx.max_res, 1, 5)) return false;
    if (!d.range("video.rx.max_fps", p->video.rx.max_fps, 5, 100)) return false;
  }
  if (has(p->media_capa_tx, MRL_MEDIA_VIDEO)) {
    if (!p->video.tx.clock_rate)
      return d.missing("cparam->video.tx.clock_rate", "cparam->video.tx.clock_rate is NULL");
    d.add("* %-30s = %lld", "cparam->video.tx.clock_rate", static_cast<long long>(p->video.tx.clock_rate));
    if (!d.range("video.tx.max_res", p->video.tx.max_res, 1, 5)) return false;
    if (!d.range("video.tx.max_fps", p->video.tx.max_fps, 5, 100)) return false;
  }
  if (has(p->media_capa_tx | p->media_capa_rx, MRL_MEDIA_VIDEO)) {
    if (p->video.br_mode > MRL_VIDEO_BITRATE_MODE_HIGH) {
      d.crit("cparam->video.br_mode(%d) is not valid, cparam->video.br_mode == MRL_VIDEO_BITRATE_MODE_DEFAULT || "
             "cparam->video.br_mode == MRL_VIDEO_BITRATE_MODE_NORMAL || cparam->video.br_mode == "
             "MRL_VIDEO_BITRATE_MODE_HIGH",
             static_cast<int>(p->video.br_mode));
      d.add("@ %-30s is not valid. Fail return", "cparam->video.br_mode");
      return false;
    }
    d.num("cparam->video.br_mode", p->video.br_mode);
  }
  if ((p->media_capa_tx & MRL_MEDIA_DATA) != (p->media_capa_rx & MRL_MEDIA_DATA)) {
    d.crit("cparam->media_capa_tx(%d) cparam->media_capa_rx(%d) is not valid, (cparam->media_capa_tx & "
           "MRL_MEDIA_DATA) == (cparam->media_capa_rx & MRL_MEDIA_DATA)",
           static_cast<int>(p->media_capa_tx), static_cast<int>(p->media_capa_rx));
    d.add("@ %-30s  %-30s are not valid. Fail return", "cparam->media_capa_tx", "cparam->media_capa_rx");
    return false;
  }
  d.num("cparam->media_capa_tx", p->media_capa_tx);
  d.num("cparam->media_capa_rx", p->media_capa_rx);
  if (has(p->media_capa_tx, MRL_MEDIA_DATA)) {
    if (!p->data.cb_event) return d.missing("cparam->data.cb_event", "cparam->data.cb_event is NULL");
    d.ptr("cparam->data.cb_event", reinterpret_cast<const void*>(p->data.cb_event));
    if (!has(p->media_init, MRL_MEDIA_DATA)) {
      d.crit("cparam->media_init(%d) is not valid, cparam->media_init & MRL_MEDIA_DATA",
             static_cast<int>(p->media_init));
      d.add("@ %-30s is not valid. Fail return", "cparam->media_init");
      return false;
    }
  }
  if (!p->media_capa_tx && !p->media_capa_rx) {
    d.crit("cparam->media_capa_tx(%d) cparam->media_capa_rx(%d) is not valid, cparam->media_capa_tx || "
           "cparam->media_capa_rx",
           static_cast<int>(p->media_capa_tx), static_cast<int>(p->media_capa_rx));
    d.add("@ %-30s  %-30s are not valid. Fail return", "cparam->media_capa_tx", "cparam->media_capa_rx");
    return false;
  }
  if (!p->media_init) return d.missing("cparam->media_init", "cparam->media_init is NULL");
  d.num("cparam->media_init", p->media_init);
  d.num("cparam->data.data_svc", p->data.data_svc);
  if (has(p->data.data_svc, MRL_DATA_SVC_PRESENTATION_BIT)) {
    if (!p->presn.tx.clock_rate)
      return d.missing("cparam->presn.tx.clock_rate", "cparam->presn.tx.clock_rate is NULL");
    d.add("* %-30s = %lld", "cparam->presn.tx.clock_rate", static_cast<long long>(p->presn.tx.clock_rate));
    if (!d.range("presn.tx.max_res", p->presn.tx.max_res, 3, 5)) return false;
    if (!d.range("presn.tx.max_fps", p->presn.tx.max_fps, 1, 20)) return false;
    if (!p->presn.rx.cb_pfrm) return d.missing("cparam->presn.rx.cb_pfrm", "cparam->presn.rx.cb_pfrm is NULL");
    d.ptr("cparam->presn.rx.cb_pfrm", reinterpret_cast<const void*>(p->presn.rx.cb_pfrm));
  }
  d.num("cparam->p2p_disable", p->p2p_disable);
  d.num("cparam->p2p_local_net_policy", p->p2p_local_net_policy);
  d.add("* %-30s = %u", "cparam->max_link_bw_tx", p->max_link_bw_tx);
  d.add("* %-30s = %u", "cparam->max_link_bw_rx", p->max_link_bw_rx);
  return true;
}
