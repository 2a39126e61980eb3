// The call's media: its media sets and 1:1 streams, the local stream spec it
// sends to the peer over the media channel, the peer's spec applied to the
// local streams and to congestion control, the negotiated SRTP keys, FEC
// bypass, path establishment and the media commands that arrive on the media
// channel.
//
// Everything here runs on the call's work queue, the STRM_SPEC sending task
// included; the rate control calls its callbacks there too.
#include "callengine/call/mrl_call_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media_cb.h"
#include "callengine/call/mrl_call_mcmmd.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_perm_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_man_util.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/mediaset/mrl_strm_spec.h"
#include "callengine/stream/mrl_stream.h"
#include "callengine/stream/mrl_stream_audio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_thread_annotations.h"
#include "signalling/lumo/qrn_lumo_channel.h"
#include "signalling/qrn_codes.h"
#include "signalling/qrn_sess.h"

namespace {

const char kTag[] = "mCALL";
// The same owner name is given to osm_obj_retain and osm_obj_release, so a reference taken in this
// file is dropped under the name it was taken with.
const char kOwner[] = "mrl-call-media";

// Direction bits. A capability mask may hold both (3), so it is tested with &. A stream's own
// direction is compared with == to one of them.
constexpr uint32_t kDirSend = 1;
constexpr uint32_t kDirRecv = 2;
// Release code sent with a negative answer when a request carries a command type that
// mrc_priv_proc_mcmmd does not handle.
constexpr uint32_t kMcmmdUnknownCode = 112;

const char* or_empty(const char* s) { return s ? s : ""; }

// Per-network values; a missing one reads as 0.
uint32_t net_u32(mrl_config_t* cfg, int32_t key) {
  // The store holds signed 64-bit values, so the result is brought into range before the cast: -5
  // gives 0 and 5000000000 gives 4294967295. A caller cannot tell a missing value from a
  // configured 0.
  int64_t v = 0;
  if (!mrl_config_get_net_int_config(cfg, key, &v) || v < 0) return 0;
  return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}
uint8_t net_bool(mrl_config_t* cfg, int32_t key) {
  uint8_t v = 0;
  // A failed read and a stored false both give 0, and any nonzero stored value is normalised to 1.
  return mrl_config_get_net_bool_config(cfg, key, &v) && v ? 1 : 0;
}

// Splits a loss-threshold list into `out`; false on a parse failure. Values
// past the attribute's room are cut off.
bool parse_loss_thre(mrl_call_t* call, int32_t key, const char* what, uint32_t* out, uint32_t* cnt) {
  *cnt = 0;
  // The count is zeroed before anything can fail, so after a missing key, a failed allocation or a
  // parse error the caller sees an empty list. A missing key is not a failure and returns true.
  osm_ostr_t* text = osm_ostr_create(nullptr);
  if (!text) return false;
  bool ok = true;
  if (mrl_config_get_net_str_config(call->config, key, text)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] get audio %s periodic retx config: %s", call->name, what,
            or_empty(osm_ostr_get_str(text)));
    osm_array_t* vals = osm_array_create(nullptr);
    ok = vals && mrl_config_util_parse_config_value(text, vals, MRL_CONFIG_TYPE_INT);
    if (!ok) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse config(%s): %s", mrl_config_net_label(key),
              or_empty(osm_ostr_get_str(text)));
    } else {
      // The count is capped before copying because `out` is a fixed array inside the stream
      // attributes. Extra entries are dropped without a log line.
      const uint64_t n = std::min<uint64_t>(osm_array_get_count(vals), MRL_STRM_SPEC_MAX_LOSS_THRE);
      for (uint64_t i = 0; i < n; ++i) out[i] = static_cast<uint32_t>(osm_array_val_get(vals, static_cast<int32_t>(i)));
      *cnt = static_cast<uint32_t>(n);
    }
    osm_array_release(vals);
  }
  osm_ostr_release(text);
  return ok;
}

// Fills one direction of the link limits from the call parameter and four network settings. The
// receive and transmit loaders differ only in the keys and the parameter they pass, so a change to
// the rules here affects both.
void load_link_attr(mrl_call_t* call, mrl_strm_spec_link_t* link, uint32_t param_max, int32_t init_key,
                    int32_t max_key, int32_t rate_key, int32_t probe_key) {
  *link = {};
  link->bw_init_kbps = net_u32(call->config, init_key);
  const uint32_t cfg_max = net_u32(call->config, max_key);
  link->bw_max_kbps = param_max;
  // The lower of the two limits wins, and a 0 on either side means that side sets none. A
  // parameter of 2000 with a configured 1500 gives 1500, and a parameter of 0 with 1500 also gives
  // 1500.
  if (cfg_max && (param_max == 0 || cfg_max < param_max)) link->bw_max_kbps = cfg_max;
  // The starting bandwidth may not exceed the maximum: an initial 3000 with a maximum of 2000
  // starts at 2000.
  if (link->bw_init_kbps && link->bw_max_kbps < link->bw_init_kbps) link->bw_init_kbps = link->bw_max_kbps;
  // The setting is stored in thousandths, so a configured 1500 becomes a rate of 1.5.
  link->probe_rate = net_u32(call->config, rate_key) / 1000.0;
  link->probe_br_max_kbps = net_u32(call->config, probe_key);
}

const char* media_kind_name(uint32_t kind) { return mrl_media_type_str(static_cast<int32_t>(kind)); }

// Builds a media event for one stream, hands it to the call's event path and drops its own
// reference. If the event cannot be created, nothing is reported and the stream is unaffected.
void fire_stream_mevt(mrl_call_t* call, uint32_t kind, mrl_stream_t* s, uint32_t reason, bool with_state) {
  mrl_call_mevt_data_t* ev = mrl_call_mevt_data_create(call, mrl_stream_get_kind(s), kind);
  if (!ev) return;
  mrl_call_mevt_data_set_stream(ev, s);
  if (with_state) {
    // The state is read from the stream at this moment, so callers must pause or resume the stream
    // before firing the event, or it would carry the old state.
    mrl_call_mevt_data_set_stream_state(ev, mrl_stream_get_state(s));
    mrl_call_mevt_data_set_pause_resume_reason(ev, reason);
  }
  _mrl_call_event_release_mevent(call, ev, __LINE__);
  mrl_call_mevt_data_release(ev);
}

// ---- rate-control callbacks ------------------------------------------------

void _mrc_rctrl_on_req_send_scp(mrl_rate_control_t*, cir_stat_t* scp, void* ctx) {
  // The context is the call that mrc_priv_create_rate_control put into the callback table.
  // Requests that arrive while the call is not in the COMM state are dropped.
  auto* call = static_cast<mrl_call_t*>(ctx);
  if (call->state != MRL_CALL_STATE_COMM) return;
  _mrl_call_on_request_send_scp_event(call, scp);
}

void _mrc_rctrl_on_ccfs_status(mrl_rate_control_t* rc, const cir_ccfs_status_t* status, void* ctx) {
  auto* call = static_cast<mrl_call_t*>(ctx);
  if (call->state != MRL_CALL_STATE_COMM) return;
  // The status goes back into the controller that reported it as well as into the call's
  // statistics, so both work from the same sample.
  mrl_rate_control_update_ccfs_status(rc, status);
  mrl_stat_update_ccfs_status(call->stat, status);
}

void _mrc_rctrl_on_rtt_update(mrl_rate_control_t*, int32_t rtt_ms, void* ctx) {
  auto* call = static_cast<mrl_call_t*>(ctx);
  // A negative round-trip time must be rejected before the cast, because -1 would turn into
  // 4294967295 ms and reach the media sets, the statistics and the data transport.
  if (call->state != MRL_CALL_STATE_COMM || rtt_ms < 0) return;
  const auto rtt = static_cast<uint32_t>(rtt_ms);
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) { mrl_media_update_rtt(m, rtt); });
  mrl_stat_update_ccfs_rtt(call->stat, rtt);
  // The data transport is optional, so the round-trip time is passed on only when the call has
  // one.
  if (call->mxtp_trans) mrl_mxtp_trans_update_rtt(call->mxtp_trans, rtt);
}

void _mrc_rctrl_on_hardnet(mrl_rate_control_t*, bool on, void* ctx) {
  auto* call = static_cast<mrl_call_t*>(ctx);
  if (call->state != MRL_CALL_STATE_COMM) return;
  // With this network setting off or absent, the signal reaches neither the media sets nor the
  // statistics.
  if (!net_bool(call->config, MRL_NCFG_RCT_QDRAIN_HARD_NET)) return;
  mrl_media_set_hardnet(call->media_arr, on);
  mrl_stat_add_hardnet(call->stat, on);
}

// ---- spec sending ---------------------------------------------------------------

void mrc_priv_send_strm_spec_req_task(void* arg) {
  // The call is kept alive by the reference mrc_priv_send_strm_spec_req took before queueing. This
  // task owns that reference and must reach the release at its end on each path, so do not add an
  // early return.
  auto* call = static_cast<mrl_call_t*>(arg);
  // The spec is read when the task runs and not when it was queued. If the local spec is rebuilt
  // in between, the newer one is sent.
  mrl_call_mcmmd_t* cmd = mrl_call_mcmmd_strm_spec_create(call->zone, call->strm_spec);
  uint32_t len = 0;
  const uint8_t* pkt = cmd ? mrl_call_mcmmd_get_pkt(cmd, &len) : nullptr;
  // This value stays in place when the command or its packet could not be built, so that case
  // falls into the same error log and failure counter as a failed send.
  int32_t r = -9;
  if (pkt && len) {
    mrl_call_mchan_data_req_t req{2, pkt, len};
    r = mrl_call_mchan_send_data_req(call->mchan, &req);
  }
  // The channel answers 0 for a request it could not send.
  if (r <= 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call[%s] cannot send stream spec. err=%d", call->name, r);
    call->pkt_cnt[MRL_CALL_PKT_TX_FAIL_UNKNOWN].fetch_add(1, std::memory_order_relaxed);
  }
  // The packet bytes belong to the command, so the command is released only after the send call
  // has returned.
  mrl_call_mcmmd_release(cmd);
  osm_obj_release(call, kOwner, __FILE__, __LINE__);
}

// Loads the receive template of one medium; false for a data set.
bool load_rx_template(mrl_call_t* call, uint32_t kind, mrl_strm_spec_attr_t* t, uint32_t* ptime) {
  *t = {};
  *ptime = 0;
  mrl_config_t* c = call->config;
  if (kind == MRL_MEDIA_KIND_VIDEO) {
    // The high or low mode selects the target and the maximum together. The minimum is shared by
    // both modes.
    const bool hi = mrc_priv_is_video_high_mode(call);
    t->target = net_u32(c, hi ? MRL_NCFG_VID_HI_BR_RX_KBPS : MRL_NCFG_VID_LO_BR_RX_KBPS);
    t->max = net_u32(c, hi ? MRL_NCFG_VID_HI_BR_RX_MAX_KBPS : MRL_NCFG_VID_LO_BR_RX_MAX_KBPS);
    t->min = net_u32(c, MRL_NCFG_VID_BR_RX_MIN_KBPS);
    return true;
  }
  if (kind == MRL_MEDIA_KIND_AUDIO) {
    t->target = net_u32(c, MRL_NCFG_AUD_BR_RX_KBPS);
    t->disable_dtx = net_bool(c, MRL_NCFG_AUD_DUPLEX_DISABLE_DTX);
    *ptime = net_u32(c, MRL_NCFG_AUD_RTP_PTIME_MS);
    // Also fills the periodic retransmission fields, so an audio template carries them into the
    // entries copied from it.
    mrc_priv_load_rx_peri_retx_attr(call, t);
    return true;
  }
  // The caller skips a data set entirely on false. The data entry of the local spec is added
  // separately, from the negotiated source id.
  return false;
}

// Adds one receive entry and, for audio, records the packet time under the same ssrc. The packet
// time is kept beside the entry because the attribute record itself is not where it is passed.
void add_rx_entry(mrl_strm_spec_t* spec, const mrl_strm_spec_attr_t& a, uint32_t kind, uint32_t ptime) {
  mrl_strm_spec_add_strm(spec, &a);
  if (kind == MRL_MEDIA_KIND_AUDIO) mrl_strm_spec_src_set_audio_ptime(spec, a.ssrc, ptime);
}


}  // namespace

// ---- media sets and streams ------------------------------------------------------

bool mrc_priv_create_media(mrl_call_t* call, const char* name, uint32_t media_type) {
  // The parameter block starts out zeroed and only the directions allowed by the capability masks
  // are filled in. With send capability alone, the receive values stay 0 and no receive callback
  // is set. Any kind other than audio takes the video branch.
  const mrl_call_param_t& p = call->param;
  const int32_t dir = mrl_man_util_get_media_dir(p.media_capa_tx, p.media_capa_rx, media_type);
  mrl_media_param_t mp{};
  mp.sess_name = name;
  mp.call_value = call->inst;
  mp.kind = media_type;
  mp.config = call->config;
  mp.local_userid = _mrl_call_get_my_userid(call);
  mp.local_svc_id = _mrl_call_get_my_svc_id(call);
  mp.call_value2 = static_cast<uint32_t>(call->comm_type);
  mp.evt_cb = _mrc_priv_on_media_event;
  mp.evt_ctx = call;
  if (media_type == MRL_MEDIA_KIND_AUDIO) {
    if (dir & kDirSend) {
      mp.send_value = p.audio.tx.no_src_put_sec;
      mp.audio.tx[0] = p.audio.tx.max_bw;
      mp.audio.tx[1] = p.audio.tx.codec_complexity;
      mp.audio.tx[2] = p.audio.tx.ns_type;
    }
    if (dir & kDirRecv) {
      mp.recv_value = p.audio.rx.no_src_put_sec;
      mp.audio.rx[0] = p.audio.rx.max_bw;
      mp.audio.rx[1] = static_cast<uint32_t>(call->media_trans_kind);
    }
    // An empty path leaves strm_text null instead of pointing it at an empty string.
    if (p.audio.probe_path[0]) mp.strm_text = p.audio.probe_path;
  } else {
    if (dir & kDirSend) {
      mp.send_value = p.video.tx.no_src_put_sec;
      mp.video.param = static_cast<uint32_t>(p.video.tx.clock_rate);
      for (int i = 0; i < 6; ++i) mp.video.bitrates[i] = static_cast<int32_t>(p.video.tx.res_target_br_kbps[i]);
    }
    if (dir & kDirRecv) {
      mp.recv_value = p.video.rx.no_src_put_sec;
      mp.video.recv_cb = _mrc_priv_on_rx_video_from_net;
      // Received video is given the call's callback queue here, while the media set itself is
      // created on the call's work queue.
      mp.video.wq = call->cb_q;
    }
    if (p.video.probe_path[0]) mp.strm_text = p.video.probe_path;
  }
  const bool ok = mrl_media_arr_add_new(call->media_arr, call->zone, call->wq, &mp);
  OSM_LOG(OSM_LOG_MAJ, kTag, ok ? "Created media %s" : "Creating media %s failed", name);
  return ok;
}

bool mrc_priv_create_media_with_datasvc(mrl_call_t* call, const char* name, uint32_t data_svc) {
  const mrl_call_param_t& p = call->param;
  mrl_media_param_t mp{};
  mp.sess_name = name;
  mp.call_value = call->inst;
  mp.kind = MRL_MEDIA_KIND_DATA;
  mp.data_svc_type = data_svc;
  mp.config = call->config;
  mp.local_userid = _mrl_call_get_my_userid(call);
  mp.local_svc_id = _mrl_call_get_my_svc_id(call);
  mp.call_value2 = static_cast<uint32_t>(call->comm_type);
  mp.evt_cb = _mrc_priv_on_media_event;
  mp.evt_ctx = call;
  mp.presn.recv_cb = _mrc_priv_on_rx_presn_from_net;
  // The call parameters serve as defaults. Resolution and frame rate are overridden independently,
  // each only when its own setting loads, so a call may use a configured resolution with the frame
  // rate from its parameters.
  int64_t res = p.presn.tx.max_res;
  int64_t fps = p.presn.tx.max_fps;
  int64_t v = 0;
  if (mrl_call_load_perm_config_int(call->config, call->config_db, MRL_CFG_PTX_CAP_RESID, &v)) res = v;
  if (mrl_call_load_perm_config_int(call->config, call->config_db, MRL_CFG_PTX_CAP_FPS, &v)) fps = v;
  mp.presn.param = static_cast<uint32_t>(p.presn.tx.clock_rate);
  mp.presn.res_class = static_cast<uint32_t>(res);
  mp.presn.value = static_cast<uint32_t>(fps);
  mp.presn.wq = call->cb_q;
  if (p.presn.probe_path[0]) mp.strm_text = p.presn.probe_path;
  const bool ok = mrl_media_arr_add_new(call->media_arr, call->zone, call->wq, &mp);
  OSM_LOG(OSM_LOG_MAJ, kTag, ok ? "Created media(data_svc) %s" : "Creating media(data_svc) %s failed", name);
  return ok;
}

// The user ids are given as source then destination: a send stream runs from me to the peer and a
// receive stream from the peer to me. Source ids are passed as 0 and the streams are not started.
// The returned reference is dropped at once because the stream is not used here after being added.
void mrc_priv_add_media_streams(mrl_call_t* call, uint32_t media_type, uint32_t dir) {
  const char* me = _mrl_call_get_my_userid(call);
  const char* my_svc = _mrl_call_get_my_svc_id(call);
  const char* peer = _mrl_call_get_peer_userid(call);
  const char* peer_svc = _mrl_call_get_peer_svc_id(call);
  if (dir & kDirSend)
    mrl_stream_release(_mrl_call_add_stream(call, media_type, 0, me, my_svc, peer, peer_svc, nullptr, 0, 0, 0, false));
  if (dir & kDirRecv)
    mrl_stream_release(_mrl_call_add_stream(call, media_type, 0, peer, peer_svc, me, my_svc, nullptr, 0, 0, 0, false));
}

void mrc_priv_add_data_streams(mrl_call_t* call, uint32_t data_svc) {
  // Only the presentation service gets a stream here, and only in the sending direction.
  if (!(data_svc & MRL_DATA_SVC_PRESENTATION_BIT)) return;
  mrl_stream_release(_mrl_call_add_stream(call, MRL_MEDIA_KIND_DATA, MRL_MEDIA_DATA_SVC_PRESENTATION,
                                          _mrl_call_get_my_userid(call), _mrl_call_get_my_svc_id(call),
                                          _mrl_call_get_peer_userid(call), _mrl_call_get_peer_svc_id(call), nullptr, 0,
                                          0, 0, false));
}

void mrc_priv_prepare_streams(mrl_call_t* call) {
  const mrl_call_param_t& p = call->param;
  for (uint32_t kind : {uint32_t{MRL_MEDIA_KIND_AUDIO}, uint32_t{MRL_MEDIA_KIND_VIDEO}}) {
    // A result of 0 or less means the medium is unused and gets no stream. A result of 3 creates
    // two streams, one per direction.
    const int32_t dir = mrl_man_util_get_media_dir(p.media_capa_tx, p.media_capa_rx, kind);
    if (dir > 0) mrc_priv_add_media_streams(call, kind, static_cast<uint32_t>(dir));
  }
  mrc_priv_add_data_streams(call, p.data.data_svc);
}

// Finds the media set by type and index, creates a stream in it, then opens and adds it. On
// success the caller receives a reference it must release. On failure it gets null and has nothing
// to release, because a stream that fails to open is released here.
mrl_stream_t* _mrl_call_add_stream(mrl_call_t* call, uint32_t media_type, uint32_t index, const char* src_userid,
                                   const char* src_svc_id, const char* dst_userid, const char* dst_svc_id,
                                   osm_ostr_t* chan_name, uint32_t chan_id, uint32_t media_srcid, uint32_t fec_srcid,
                                   bool start) {
  if (!call) {
    OSM_LOG_ASSERT("null call");
    return nullptr;
  }
  mrl_media_t* media = mrl_media_arr_find(call->media_arr, media_type, index);
  mrl_stream_t* s =
      media ? mrl_media_create_stream(media, src_userid, src_svc_id, dst_userid, dst_svc_id, chan_name, chan_id)
            : nullptr;
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to create stream (%s/%s@%s/%s@%s/m%uf%u/%s/", call->name,
            media_kind_name(media_type), or_empty(src_userid), or_empty(src_svc_id), or_empty(dst_userid),
            or_empty(dst_svc_id), media_srcid, fec_srcid, start ? "start" : "no-start");
    return nullptr;
  }
  // The event goes out before the stream is opened, so listeners hear of the stream ahead of
  // anything that opening it triggers. It has therefore already been sent if opening then fails.
  fire_stream_mevt(call, MRL_CALL_MEVT_STREAM_CREATED, s, 0, false);
  if (!mrl_media_open_and_add_stream(media, s, media_srcid, fec_srcid, start)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] failed to open stream (%s/%s@%s/%s@%s/m%uf%u/%s/", call->name,
            media_kind_name(media_type), or_empty(src_userid), or_empty(src_svc_id), or_empty(dst_userid),
            or_empty(dst_svc_id), media_srcid, fec_srcid, start ? "start" : "no-start");
    mrl_stream_release(s);
    return nullptr;
  }
  return s;
}

// An explicit mode on the call wins over the configuration. The configured flag is read only when
// the mode is neither HIGH nor NORMAL, and a failed read counts as not high.
bool mrc_priv_is_video_high_mode(mrl_call_t* call) {
  if (call->video_br_mode == MRL_VIDEO_BITRATE_MODE_HIGH) return true;
  if (call->video_br_mode == MRL_VIDEO_BITRATE_MODE_NORMAL) return false;
  uint8_t v = 0;
  return mrl_config_get_bool_config(call->config, MRL_CFG_VID_HIGH_MODE, &v) && v;
}

// ---- local stream spec ----------------------------------------------------------------

void mrc_priv_load_rx_peri_retx_attr(mrl_call_t* call, mrl_strm_spec_attr_t* a) {
  a->peri_on = net_bool(call->config, MRL_NCFG_AUD_PERI_RETX_RX_ENABLE);
  a->peri_intv_ms = net_u32(call->config, MRL_NCFG_AUD_PERI_RETX_RX_INTV_MS);
  // The parse result is not needed here: when the list is missing or cannot be parsed, the count
  // is 0 and the attributes simply carry no thresholds.
  parse_loss_thre(call, MRL_NCFG_AUD_PERI_RETX_RX_LOSSKR, "rx", a->peri_loss_thre, &a->peri_loss_thre_cnt);
}

void mrc_priv_load_tx_peri_retx_attr(mrl_call_t* call, mrl_strm_spec_attr_t* a) {
  a->peri_on = net_bool(call->config, MRL_NCFG_AUD_PERI_RETX_TX_ENABLE);
  a->peri_intv_ms = net_u32(call->config, MRL_NCFG_AUD_PERI_RETX_TX_INTV_MS);
  parse_loss_thre(call, MRL_NCFG_AUD_PERI_RETX_TX_LOSSKR, "tx", a->peri_loss_thre, &a->peri_loss_thre_cnt);
}

// Starts from the call's receive limit. The result goes into the local spec, which tells the peer
// what this side can take.
void mrc_priv_load_rx_link_attr(mrl_call_t* call, mrl_strm_spec_link_t* link) {
  load_link_attr(call, link, call->param.max_link_bw_rx, MRL_NCFG_LINK_INIT_RX_BW_KBPS, MRL_NCFG_LINK_MAX_RX_BW_KBPS,
                 MRL_NCFG_LINK_RX_PROBING_RATE, MRL_NCFG_LINK_MAX_RX_PROB_BW_KBPS);
}

// Starts from the call's transmit limit. mrc_priv_process_rem_strm_spec narrows the result with
// the peer's link values before rate control starts.
void mrc_priv_load_tx_link_attr(mrl_call_t* call, mrl_strm_spec_link_t* link) {
  load_link_attr(call, link, call->param.max_link_bw_tx, MRL_NCFG_LINK_INIT_TX_BW_KBPS, MRL_NCFG_LINK_MAX_TX_BW_KBPS,
                 MRL_NCFG_LINK_TX_PROBING_RATE, MRL_NCFG_LINK_MAX_TX_PROB_BW_KBPS);
}

// Gives this side's own sending wishes for one kind of medium, before the peer's spec is
// considered. The record is cleared first, so fields that do not apply to a kind read as 0; for
// data only the maximum is set.
void mrc_priv_load_loc_strm_attr(mrl_call_t* call, mrl_strm_spec_attr_t* a, uint32_t media_type) {
  *a = {};
  mrl_config_t* c = call->config;
  if (media_type == MRL_MEDIA_KIND_AUDIO) {
    a->target = net_u32(c, MRL_NCFG_AUD_BR_TX_KBPS);
    a->disable_dtx = net_bool(c, MRL_NCFG_AUD_DUPLEX_DISABLE_DTX);
    mrc_priv_load_tx_peri_retx_attr(call, a);
  } else if (media_type == MRL_MEDIA_KIND_VIDEO) {
    const bool hi = mrc_priv_is_video_high_mode(call);
    a->min = net_u32(c, MRL_NCFG_VID_BR_TX_MIN_KBPS);
    a->max = net_u32(c, hi ? MRL_NCFG_VID_HI_BR_TX_MAX_KBPS : MRL_NCFG_VID_LO_BR_TX_MAX_KBPS);
    a->target = net_u32(c, hi ? MRL_NCFG_VID_HI_BR_TX_KBPS : MRL_NCFG_VID_LO_BR_TX_KBPS);
  } else if (media_type == MRL_MEDIA_KIND_DATA) {
    a->max = net_u32(c, MRL_NCFG_DAT_CHAN_TX_MAX_KBPS);
  }
  char buf[512];
  mrl_strm_spec_print(a, buf, sizeof(buf));
  // Terminates the buffer whatever the printer left in it, since the line logger takes it as a
  // plain string.
  buf[sizeof(buf) - 1] = '\0';
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, buf, "call[%s] media-kind[%s]  local-attributes:\n", call->name,
                media_kind_name(media_type));
}

// Rebuilds the local spec from the current streams and configuration and installs it as
// call->strm_spec. Receive streams become entries describing what this side accepts, and send
// streams become TX entries describing their pause and retransmission state. If no spec can be
// created, the earlier one stays installed.
void mrc_priv_build_strm_spec_local(mrl_call_t* call) {
  mrl_strm_spec_t* spec = mrl_strm_spec_create(call->zone);
  if (!spec) return;
  call->strm_spec.adopt(spec);
  const bool conf = call->comm_type == MRL_CALL_COMM_TYPE_CONF;
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    const uint32_t kind = mrl_media_get_type(m);
    // The source id agreed for receiving this kind. It is 0 when there is none, which the check
    // after the stream loop relies on.
    const uint32_t negoed = mrl_halden_get_negoed_rx_srcid(call->halden, static_cast<int32_t>(kind));
    mrl_strm_spec_attr_t tmpl;
    uint32_t ptime = 0;
    if (!load_rx_template(call, kind, &tmpl, &ptime)) return;
    // The receive entries also carry the pause state of this side's first send stream. A peer that
    // finds no TX entries in a spec uses that state to pause its receive streams, as
    // mrc_priv_process_rem_strm_spec does on this side.
    mrl_stream_t* first_tx = nullptr;
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      if (!first_tx && mrl_stream_get_dir(s) == kDirSend) first_tx = s;
    });
    if (first_tx) {
      tmpl.paused = mrl_stream_get_paused(first_tx);
      tmpl.code = mrl_stream_get_pause_reason(first_tx);
    }
    bool negoed_seen = false;
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      const uint32_t srcid = mrl_stream_get_srcid(s);
      if (mrl_stream_get_dir(s) == kDirRecv) {
        // The template is copied per stream, so the high-quality adjustment below does not leak
        // into the entries of other streams.
        mrl_strm_spec_attr_t a = tmpl;
        a.ssrc = srcid;
        if (kind == MRL_MEDIA_KIND_VIDEO && conf && mrl_stream_get_hq_mode(s)) {
          a.min = net_u32(call->config, MRL_NCFG_CNF_VRX_HQ_BR_MIN_KBPS);
          // Raising the minimum could push it past the maximum, so the maximum follows. With a
          // template maximum of 1000 and a high-quality minimum of 1500, both end up at 1500.
          a.max = std::max(a.max, a.min);
        }
        add_rx_entry(spec, a, kind, ptime);
        negoed_seen = negoed_seen || srcid == negoed;
      } else {
        mrl_strm_spec_tx_attr_t t{};
        t.ssrc = srcid;
        t.paused = mrl_stream_get_paused(s);
        t.code = mrl_stream_get_pause_reason(s);
        if (kind == MRL_MEDIA_KIND_AUDIO) {
          t.reqd_on = net_bool(call->config, MRL_NCFG_AUD_REQD_RETX_ENABLE);
          t.reqd_rtt_thre = net_u32(call->config, MRL_NCFG_AUD_REQD_RETX_RTT_THRE_MS);
        }
        mrl_strm_spec_add_tx_strm(spec, &t);
      }
    });
    // The peer may send on the negotiated source id before a receive stream has it, so the id gets
    // an entry from the template. The flag prevents a second entry for an id that a stream has
    // already contributed.
    if (negoed && !negoed_seen) {
      mrl_strm_spec_attr_t a = tmpl;
      a.ssrc = negoed;
      add_rx_entry(spec, a, kind, ptime);
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%p:%s] added default %s stream spec for srcid[%u]", static_cast<void*>(call),
              call->name, media_kind_name(kind), negoed);
    }
  });
  if (const uint32_t d = mrl_halden_get_negoed_rx_srcid(call->halden, MRL_MEDIA_DATA)) {
    mrl_strm_spec_attr_t a{};
    a.ssrc = d;
    a.max = net_u32(call->config, MRL_NCFG_DAT_CHAN_RX_MAX_KBPS);
    mrl_strm_spec_add_strm(spec, &a);
  }
  // A missing or zero interval is not written, which leaves the value the spec was created with.
  if (const uint32_t fb = net_u32(call->config, MRL_NCFG_RCT_FB_INTV)) mrl_strm_spec_set_fb_intv(spec, fb);
  mrl_strm_spec_set_fb_on(spec, net_bool(call->config, MRL_NCFG_RCT_FB_ENABLE));
  mrl_strm_spec_link_t link;
  mrc_priv_load_rx_link_attr(call, &link);
  mrl_strm_spec_set_link(spec, &link);
  // The transport kind is known only while a session is active, so the field is left alone
  // otherwise.
  if (call->psess && mrl_psess_get_active(call->psess))
    mrl_strm_spec_set_tp(spec, static_cast<uint32_t>(mrl_psess_get_kind(call->psess)));
  mrl_strm_spec_set_fec_bypass(spec, net_bool(call->config, MRL_NCFG_FEC_RX_BYPASS));
  char buf[1025];
  const size_t n = mrl_strm_spec_to_str(spec, buf, sizeof(buf));
  // The length is capped at 1024, one less than the buffer, so the precision never reaches beyond
  // the buffer even if the reported length is larger than what fitted.
  OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] local RX stream spec:\n%.*s", call->name, static_cast<int>(std::min<size_t>(n, 1024)),
          buf);
}

void mrc_priv_send_strm_spec_req(mrl_call_t* call) {
  // The queued task needs the call to outlive this function, so a reference is taken first. When
  // the call is already being torn down the retain fails and nothing is queued. The task drops the
  // reference.
  if (!osm_obj_retain(call, kOwner, __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call is being released, cannot send stream spec");
    return;
  }
  osm_workqueue_async(call->wq, mrc_priv_send_strm_spec_req_task, call);
}

// ---- the peer's stream spec ------------------------------------------------------------

void mrc_priv_pause_resume_stream(mrl_call_t* call, mrl_stream_t* s, bool paused, uint32_t reason) {
  // Acts only on a change. A peer that repeats the same spec causes no second pause and no second
  // event: paused, paused, resumed yields one pause event and one resume event.
  const bool now = mrl_stream_get_paused(s) != 0;
  if (paused && !now) {
    mrl_stream_pause(s, reason, false);
    fire_stream_mevt(call, MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE, s, reason, true);
  } else if (!paused && now) {
    mrl_stream_resume(s, reason);
    fire_stream_mevt(call, MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE, s, reason, true);
  }
}

// Here `dir` is a mask, so passing both bits would cover the whole set. The per-stream helper
// still skips streams already in the requested state.
void mrc_priv_pause_resume_media_streams(mrl_call_t* call, mrl_media_t* media, uint32_t dir, bool paused,
                                         uint32_t reason) {
  mrl_media_for_each_stream(media, [&](mrl_stream_t* s) {
    if (mrl_stream_get_dir(s) & dir) mrc_priv_pause_resume_stream(call, s, paused, reason);
  });
}

// Applies the peer's spec in three steps: the audio and video streams, the data transport, and
// then the link limits that start rate control. Rate control comes last because its starting
// bandwidth depends on the targets negotiated for the send streams. A null spec changes nothing.
void mrc_priv_process_rem_strm_spec(mrl_call_t* call, mrl_strm_spec_t* rem) {
  if (!rem) return;
  {
    char buf[513];
    const size_t n = mrl_strm_spec_to_str(rem, buf, sizeof(buf));
    OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] received remote RX stream spec:\n%.*s", call->name,
            static_cast<int>(std::min<size_t>(n, 512)), buf);
  }
  const bool atx_no_dtx = net_bool(call->config, MRL_NCFG_ATX_DISABLE_DTX) != 0;
  const bool rem_fec_bypass = mrl_strm_spec_get_fec_bypass(rem) != 0;
  // Tells which of two ways the peer reports its pause state: through TX entries matched to the
  // receive streams by source id, or, without any, through the flags on its receive entries.
  const bool rem_has_tx = mrl_strm_spec_get_tx_strm_cnt(rem) > 0;
  uint32_t init_bw = 0;
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    const uint32_t kind = mrl_media_get_type(m);
    // Data is handled after this loop through its transport, and media that were not negotiated
    // keep their settings.
    if (kind == MRL_MEDIA_KIND_DATA || !(call->negoed_media & kind)) return;
    const char* kname = media_kind_name(kind);
    mrl_strm_spec_attr_t local;
    mrc_priv_load_loc_strm_attr(call, &local, kind);
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      if (mrl_stream_get_data_svc_type(s) != 0) return;
      const uint32_t srcid = mrl_stream_get_srcid(s);
      if (mrl_stream_get_dir(s) == kDirSend) {
        // Each send stream negotiates on its own copy, so one stream's limits do not narrow the
        // next one's.
        mrl_strm_spec_attr_t a = local;
        a.ssrc = srcid;
        // The peer's receive entry is looked up by this side's sending source id. Without a match
        // the local attributes are applied unchanged.
        const mrl_strm_spec_attr_t* rx = mrl_strm_spec_find_strm(rem, srcid);
        if (rx)
          mrl_strm_spec_negotiate_rx_attr(&a, rx);
        else
          OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] cannot find remote stream spec for srcid[%u]", call->name, srcid);
        // Sums the negotiated targets over the send streams. Audio at 32 and video at 1000 make
        // 1032 kbps, which later limits the starting bandwidth.
        init_bw += a.target;
        {
          char buf[512];
          mrl_strm_spec_print(&a, buf, sizeof(buf));
          buf[sizeof(buf) - 1] = '\0';
          OSM_LOG_LINES(OSM_LOG_INFO, kTag, buf, "call[%s] strm-kind[%s] init_bw=%ukbps nego-attributes:\n", call->name,
                        kname, a.target);
        }
        // A high-quality stream gets its own minimum and also remembers the ordinary range for use
        // outside that mode. If the special minimum is not configured, the negotiated one serves
        // for both.
        if (mrl_stream_get_hq_mode(s)) {
          uint32_t hq_min = net_u32(call->config, MRL_NCFG_CNF_VTX_HQ_BR_MIN_KBPS);
          if (!hq_min) {
            hq_min = a.min;
            OSM_LOG(OSM_LOG_MAJ, kTag,
                    "call[%s] cannot obtain min bitrate for high quality video TX. setting dflt(%ukbps)", call->name,
                    hq_min);
          }
          mrl_stream_set_bitrate(s, a.target, hq_min, a.max);
          mrl_stream_set_non_hq_tx_bitrate(s, a.min, a.max);
        } else {
          mrl_stream_set_bitrate(s, a.target, a.min, a.max);
        }
        if (kind == MRL_MEDIA_KIND_AUDIO) {
          // Either the negotiated attributes or the local setting can switch DTX off. Nothing here
          // switches it back on, so a later spec without the flag leaves it off.
          if (a.disable_dtx || atx_no_dtx) mrl_stream_audio_set_dtx(s, false);
          // The packet time is changed only when the peer named a nonzero one for this source id.
          if (const uint32_t pt = mrl_strm_spec_src_get_audio_ptime(rem, srcid)) mrl_stream_audio_set_ptime(s, pt);
          mrl_audio_peri_retx_attr_t r{};
          r.enable = a.peri_on;
          r.intv_ms = a.peri_intv_ms;
          // The spec and the audio stream have separate limits for the number of thresholds, so
          // the count is cut to the stream's array before copying.
          r.thre_cnt = std::min<uint32_t>(a.peri_loss_thre_cnt, MRL_AUDIO_PERI_RETX_MAX_THRE);
          std::copy_n(a.peri_loss_thre, r.thre_cnt, r.loss_thre);
          mrl_stream_audio_update_retx_rx_attr(s, &r);
        }
        mrl_stream_set_fec_bypass(s, rem_fec_bypass);
        // Without TX entries, the peer's pause flag on this entry is applied to the receive
        // streams of the same media set, not to the send stream being configured.
        if (!rem_has_tx && rx) mrc_priv_pause_resume_media_streams(call, m, kDirRecv, rx->paused != 0, rx->code);
      } else if (rem_has_tx) {
        const mrl_strm_spec_tx_attr_t* tx = mrl_strm_spec_find_tx_strm(rem, srcid);
        // A receive stream the peer does not mention keeps its pause state and its retransmission
        // settings.
        if (!tx) return;
        char buf[256];
        mrl_strm_spec_tx_strm_to_str(tx, buf, sizeof(buf));
        buf[sizeof(buf) - 1] = '\0';
        OSM_LOG_LINES(OSM_LOG_INFO, kTag, buf, "call[%s] strm-kind[%s] noti-attributes:\n", call->name, kname);
        mrc_priv_pause_resume_stream(call, s, tx->paused != 0, tx->code);
        mrl_audio_reqd_retx_attr_t r{tx->reqd_on, tx->reqd_rtt_thre};
        mrl_stream_audio_update_retx_tx_attr(s, &r);
      }
    });
  });
  // The data transport has one sending source id and takes only the maximum bitrate from the
  // negotiation. Target and minimum are not used for it.
  if ((call->negoed_media & MRL_MEDIA_DATA) && call->mxtp_trans) {
    mrl_strm_spec_attr_t a;
    mrc_priv_load_loc_strm_attr(call, &a, MRL_MEDIA_KIND_DATA);
    a.ssrc = mrl_mxtp_trans_get_tx_srcid(call->mxtp_trans);
    if (const mrl_strm_spec_attr_t* rx = mrl_strm_spec_find_strm(rem, a.ssrc))
      mrl_strm_spec_negotiate_rx_attr(&a, rx);
    else
      OSM_LOG(OSM_LOG_INFO, kTag, "call[%s] cannot find remote stream spec for srcid[%u]", call->name, a.ssrc);
    char buf[512];
    mrl_strm_spec_print(&a, buf, sizeof(buf));
    buf[sizeof(buf) - 1] = '\0';
    OSM_LOG_LINES(OSM_LOG_INFO, kTag, buf, "call[%s] data session nego-attributes:\n", call->name);
    mrl_mxtp_trans_update_max_bitrate(call->mxtp_trans, a.max);
  }
  mrl_strm_spec_link_t link;
  mrc_priv_load_tx_link_attr(call, &link);
  // If the peer sent no link section, the local transmit limits are used as they are.
  if (const mrl_strm_spec_link_t* r = mrl_strm_spec_get_link(rem)) mrl_strm_spec_negotiate_link_attr(&link, r);
  // Starts no higher than the streams can use. Targets summing to 1032 with a link start of 800
  // give 800, while a sum of 500 gives 500. A sum of 0 means there is no target to go by, so the
  // link value is used.
  const uint32_t init = init_bw ? std::min(init_bw, link.bw_init_kbps) : link.bw_init_kbps;
  mrc_priv_start_rate_control(call, rem, init, link.bw_max_kbps, link.probe_rate, link.probe_br_max_kbps);
}

// ---- rate control ---------------------------------------------------------------------

void mrc_priv_create_rate_control(mrl_call_t* call, bool* rtt_by_rctrl) {
  // The controller works with one sender id and one receiver id for the whole call. The first
  // nonzero id found is kept and a different later one is only logged: with 0, 7 and 9, the
  // controller gets 7.
  uint32_t txer = 0;
  uint32_t rxer = 0;
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    uint32_t t = 0;
    uint32_t r = 0;
    if (!mrl_media_get_rctrl_param(m, &t, &r)) return;
    if (t && !txer)
      txer = t;
    else if (t && t != txer)
      OSM_LOG(OSM_LOG_MAJ, kTag, "Txer_id is different each streams, curr=%u, new=%u", txer, t);
    if (r && !rxer)
      rxer = r;
    else if (r && r != rxer)
      OSM_LOG(OSM_LOG_MAJ, kTag, "Rxer_id is different each streams, curr=%u, new=%u", rxer, r);
  });
  // A started controller is held by its agents: stop it before letting go.
  if (mrl_rate_control_t* old = mrc_priv_swap_rctrl(call, nullptr)) {
    mrl_rate_control_stop(old);
    mrl_rate_control_release(old);
  }
  mrl_rate_control_t* rc =
      mrl_rate_control_create("mrl-rctrl", call->zone, call->wq, call->inst, txer, rxer, call->config,
                              call->comm_type, static_cast<int32_t>(mrl_halden_get_ccfs_ver(call->halden)));
  // The old controller has already been taken out, so after a failed creation the call has none,
  // and *rtt_by_rctrl keeps the value the caller gave it.
  if (!rc) return;
  const mrl_rate_control_cb_t cb{_mrc_rctrl_on_req_send_scp, _mrc_rctrl_on_ccfs_status, _mrc_rctrl_on_rtt_update,
                                 _mrc_rctrl_on_hardnet, call};
  mrl_rate_control_set_callbacks(rc, &cb, call);
  if (rtt_by_rctrl) *rtt_by_rctrl = mrl_rate_control_is_rtt_enabled(rc);
  // Installed once set up: the media threads may take it from here on.
  mrc_priv_swap_rctrl(call, rc);
}

namespace {
// Guards every call's rate-controller and data-transport pointers between
// the call's queue, which replaces them, and the media threads, which take a
// reference. call->rctrl and call->mxtp_trans carry no annotation: they are
// written under it, but the call's queue, their only writer, reads them
// without it, so they are guarded only part of the time.
osm::Mutex g_rctrl_mu;
}  // namespace

// Returns the current controller with a reference the caller must release, or null. Reading the
// pointer and retaining it happen under one lock; otherwise the call's queue could swap out and
// release the controller between the two. A retain that fails is reported as no controller.
mrl_rate_control_t* mrc_priv_hold_rctrl(mrl_call_t* call) {
  osm::MutexLock g(g_rctrl_mu);
  mrl_rate_control_t* rc = call ? call->rctrl.get() : nullptr;
  if (rc && !osm_obj_retain(rc, kOwner, __FILE__, __LINE__)) rc = nullptr;
  return rc;
}

// Takes over the caller's reference to `rc`, which may be null, and returns the old controller
// with the reference the call held. The caller stops and releases it after the lock is gone, so
// that work does not run while g_rctrl_mu is held.
mrl_rate_control_t* mrc_priv_swap_rctrl(mrl_call_t* call, mrl_rate_control_t* rc) {
  OSM_ASSERT_ON_QUEUE(call->wq);
  osm::MutexLock g(g_rctrl_mu);
  mrl_rate_control_t* old = call->rctrl.detach();
  call->rctrl.adopt(rc);
  return old;
}

// Follows the same pattern as mrc_priv_hold_rctrl for the data transport: the caller receives its
// own reference and must release it, or gets null.
mrl_mxtp_trans_t* mrc_priv_hold_mxtp_trans(mrl_call_t* call) {
  osm::MutexLock g(g_rctrl_mu);
  mrl_mxtp_trans_t* t = call ? call->mxtp_trans.get() : nullptr;
  if (t && !mrl_mxtp_trans_retain(t)) t = nullptr;
  return t;
}

// The call takes over the reference to `trans`, and the previous transport comes back with the
// reference the call held, for the caller to dispose of.
mrl_mxtp_trans_t* mrc_priv_swap_mxtp_trans(mrl_call_t* call, mrl_mxtp_trans_t* trans) {
  osm::MutexLock g(g_rctrl_mu);
  mrl_mxtp_trans_t* old = call->mxtp_trans.detach();
  call->mxtp_trans.adopt(trans);
  return old;
}

// Starts or stops the existing controller according to the two specs. It needs an active session
// and returns without touching the controller if there is none.
void mrc_priv_start_rate_control(mrl_call_t* call, mrl_strm_spec_t* rem, uint32_t init_kbps, uint32_t max_kbps,
                                 double probe_rate, uint32_t probe_max_kbps) {
  if (!call->psess || !mrl_psess_get_active(call->psess)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "No quarn session is active. Failed to start rate control. call[%p:%s]",
            static_cast<void*>(call), call->name);
    return;
  }
  // It is enough for one side to be on TCP: either the peer's spec says so or the local session's
  // kind is 2.
  const bool tcp = mrl_strm_spec_get_tp(rem) == MRL_STRM_SPEC_TP_TCP || mrl_psess_get_kind(call->psess) == 2;
  // Feedback must be on at both ends. A local spec that has not been built counts as off, so
  // mrc_priv_build_strm_spec_local has to run before the peer's spec is processed.
  const uint8_t loc_on = call->strm_spec ? mrl_strm_spec_get_fb_on(call->strm_spec) : 0;
  const uint8_t rem_on = mrl_strm_spec_get_fb_on(rem);
  if (loc_on && rem_on) {
    const mrl_rate_control_link_t link{static_cast<int32_t>(init_kbps), static_cast<int32_t>(max_kbps), probe_rate,
                                       static_cast<int32_t>(probe_max_kbps)};
    // The feedback interval comes from the peer's spec, while the bandwidth values were already
    // negotiated by the caller.
    mrl_rate_control_start(call->rctrl, static_cast<int32_t>(mrl_strm_spec_get_fb_intv(rem)),
                           tcp ? MRL_RCTRL_TP_TCP : MRL_RCTRL_TP_UDP, &link);
  } else {
    mrl_rate_control_stop(call->rctrl);
    OSM_LOG(OSM_LOG_INFO, kTag, "CCFS is turn-off by strm spec (loc=%u rem=%u)", loc_on, rem_on);
  }
}

// ---- keys, FEC, path ------------------------------------------------------------------

void mrc_priv_apply_srtp_key(mrl_call_t* call) {
  int32_t suite = 0;
  osm_bytes_t* enc = nullptr;
  osm_bytes_t* dec = nullptr;
  // When the keys cannot be derived, the function returns before touching any media set or the
  // transport, so whatever they had before stays in effect.
  if (!mrl_halden_calc_crypto_key(call->halden, &suite, &enc, &dec)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot calc negotiated media crypto suite. call[%s]", call->name);
    return;
  }
  // The receivers take (suite, decryption key, encryption key).
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    if (call->negoed_media & mrl_media_get_type(m)) mrl_media_set_crypto(m, static_cast<uint32_t>(suite), dec, enc);
  });
  if (call->mxtp_trans) mrl_mxtp_trans_set_crypto(call->mxtp_trans, static_cast<uint32_t>(suite), dec, enc);
}

void mrc_priv_apply_fec_tx_bypass(mrl_call_t* call) {
  // Uses this side's own setting. mrc_priv_process_rem_strm_spec writes the same per-stream value
  // from the peer's spec, so whichever runs last decides.
  const bool on = net_bool(call->config, MRL_NCFG_FEC_TX_BYPASS) != 0;
  mrl_media_arr_for_each(call->media_arr, [&](mrl_media_t* m) {
    mrl_media_for_each_stream(m, [&](mrl_stream_t* s) {
      if (mrl_stream_get_dir(s) == kDirSend) mrl_stream_set_fec_bypass(s, on);
    });
  });
}

namespace {

// Marks the path as up in the call first and in the media channel next, then sends the stream
// controls that were waiting, and finally raises the event. Listeners therefore find the flag set
// and the pending controls already handled.
void path_up(mrl_call_t* call, int32_t line) {
  call->path_established = 1;
  mrl_call_mchan_set_path_established(call->mchan);
  _send_pend_strm_ctrl(call->media_arr, 0);
  _mrl_call_event_release_event(call, MRL_CALL_EVT_PATH_ESTABLISHED, nullptr, 0, nullptr, line);
}

}  // namespace

// Builds the spec before queueing its transmission, because the sending task takes whatever
// call->strm_spec holds. The path is then marked as up without waiting for the peer's answer.
void mrc_priv_on_path_established(mrl_call_t* call, int32_t line) {
  mrc_priv_build_strm_spec_local(call);
  mrc_priv_send_strm_spec_req(call);
  path_up(call, line);
}

// Marks the path as up without building or sending a stream spec.
void mrc_priv_set_path_established(mrl_call_t* call, int32_t line) { path_up(call, line); }

// ---- SCP ------------------------------------------------------------------------------

void _mrl_call_on_request_send_scp_event(mrl_call_t* call, cir_stat_t* scp) {
  // The state is checked here as well as in the rate-control callback, because this function can
  // also be called directly.
  if (!call || !scp || call->state != MRL_CALL_STATE_COMM) return;
  // The packet goes out on the session beneath the media channel and not as a media command.
  // Without a session it is dropped and logged.
  qrn_sess_t* sess = qrn_lumo_channel_get_session(mrl_call_mchan_get_lumo_channel(call->mchan));
  if (!sess) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Cannot send SCP. Cannot obtain session from mchan");
    return;
  }
  const int32_t r = qrn_sess_send_media(sess, static_cast<const uint8_t*>(scp->data), scp->size);
  if (r < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "Session send media(scp) fail, sess=%s err=%s", qrn_sess_get_name(sess),
            qrn_err_get_name(r));
}

// ---- media commands -------------------------------------------------------------------

void mrc_priv_proc_mcmmd(mrl_call_t* call, uint32_t msg_type, uint32_t req_id, const uint8_t* req, size_t req_len,
                         const uint8_t* rsp, size_t rsp_len) {
  if (msg_type != MRL_CALL_MCHAN_DATA_REQ_RECEIVED && msg_type != MRL_CALL_MCHAN_DATA_REQ_FINISHED) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot put mcmmd, invalid msg type(%d)", static_cast<int>(msg_type));
    return;
  }
  const bool is_req = msg_type == MRL_CALL_MCHAN_DATA_REQ_RECEIVED;
  // A finished request with no response data means the peer never answered, so there is nothing to
  // parse or apply.
  if (!is_req && !rsp) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mcmmd request(%d) timeout, skipping process", static_cast<int>(req_id));
    return;
  }
  mrl_call_mcmmd_t* cmd =
      is_req ? mrl_call_mcmmd_pkt_parse(call->zone, req, req_len) : mrl_call_mcmmd_pkt_parse(call->zone, rsp, rsp_len);
  mrl_call_mcmmd_t* out = nullptr;
  const uint32_t type = mrl_call_mcmmd_get_type(cmd);
  if (type == MRL_CALL_MCMMD_TYPE_STRM_CTRL) {
    OSM_LOG(OSM_LOG_INFO, kTag, "processing rx mcmmd(%s) by %s, kind=%s", mrl_call_mcmmd_type_str(type),
            is_req ? "REQ" : "RES",
            mrl_call_mcmmd_strm_ctrl_type_str(mrl_call_mcmmd_strm_ctrl_get_ctrl(cmd)));
    // A response passes null in place of the reply slot, so the media sets produce no answer to an
    // answer.
    mrl_media_arr_proc_mcmmd(call->media_arr, cmd, is_req ? &out : nullptr);
  } else if (type == MRL_CALL_MCMMD_TYPE_STRM_SPEC) {
    if (is_req) {
      // Rebuilt so that the reply describes the current streams. This must come before the peer's
      // spec is processed, since starting rate control reads the feedback flag of the local spec.
      mrc_priv_build_strm_spec_local(call);
      out = mrl_call_mcmmd_strm_spec_create(call->zone, call->strm_spec);
    }
    // A spec is applied in the same way whether it arrived as a request or as the response to this
    // side's own.
    mrc_priv_process_rem_strm_spec(call, mrl_call_mcmmd_strm_spec_get_spec(cmd));
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Received unknown mcmmd, type=%d", static_cast<int>(type));
    if (is_req) {
      // An unknown request still gets a negative answer, while an unknown response is only logged.
      qrn_lumo_data_rsp_t r{};
      r.nok = 1;
      r.rel_code = kMcmmdUnknownCode;
      r.rel_phrase = "unknown mcmmd id";
      mrl_call_mchan_send_data_rsp(call->mchan, req_id, &r);
    }
  }
  if (out && is_req) {
    uint32_t len = 0;
    // The reply data points into the packet owned by `out`, so `out` must stay alive until the
    // send call returns. It is released at the end of the function.
    const uint8_t* pkt = mrl_call_mcmmd_get_pkt(out, &len);
    qrn_lumo_data_rsp_t r{};
    r.data = pkt;
    r.len = len;
    if (!pkt || !mrl_call_mchan_send_data_rsp(call->mchan, req_id, &r))
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] cannot send mcmmd response(%u)", call->name, req_id);
  }
  mrl_call_mcmmd_release(out);
  mrl_call_mcmmd_release(cmd);
}
