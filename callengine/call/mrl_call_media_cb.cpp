// The call's media-channel, media-set and decoded-frame handlers. See the
// header for the threads; everything that changes the call runs on its work
// queue.
// The call paths through this file: docs/ARCHITECTURE.md.
#include "callengine/call/mrl_call_media_cb.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/call/mrl_call_int.h"
#include "callengine/call/mrl_call_media.h"
#include "callengine/call/mrl_call_mevt_data.h"
#include "callengine/call/mrl_call_netloss.h"
#include "callengine/mediaset/mrl_conf.h"
#include "callengine/mediaset/mrl_media.h"
#include "callengine/mediaset/mrl_mxtp_trans.h"
#include "callengine/mediaset/mrl_rate_control.h"
#include "callengine/mediaset/mrl_stat.h"
#include "callengine/stream/mrl_stream.h"
#include "media/streams/cir_stream.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ratelog.h"
#include "runtime/osm_time.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/umbel/qrn_umbel_send.h"

namespace {

const char kTag[] = "mCALL";
const char kOwner[] = "mrl-call-media-cb";

constexpr uint32_t kDirSend = 1;
constexpr uint32_t kDirRecv = 2;
constexpr uint32_t kDispatchScp = 1;
constexpr uint32_t kDispatchMcmmd = 2;
constexpr uint32_t kMsgReq = 1;
constexpr uint32_t kMsgRsp = 2;
constexpr int32_t kKeyLayers = 0x10000d;
constexpr int32_t kKeyLayerMode = 0x10000b;
constexpr size_t kDumpMax = 16384;
constexpr int64_t kDumpIntervalNs = 1000000000;

// ---- the media channel's slots -------------------------------------------------

void slot_mcp_req(void* user) { mrc_on_requested_mcp(static_cast<mrl_call_t*>(user)); }
void slot_media(qrn_sess_t*, const uint8_t* data, size_t size, void* user) {
  mrc_on_recv_media(data, size, static_cast<mrl_call_t*>(user));
}
void slot_req_finished(qrn_lumo_channel_t*, uint32_t req_id, qrn_lumo_msg_t* req, qrn_lumo_msg_t* rsp, void* user) {
  mrl_conf_on_mchan_req_completed(req_id, req, rsp, static_cast<mrl_call_t*>(user));
}
void slot_strm_info(qrn_lumo_channel_t*, const qrn_lumo_strm_info_t* infos, uint32_t count, void* user) {
  mrl_conf_on_mchan_notify_strm(infos, count, static_cast<mrl_call_t*>(user));
}
void slot_reset(qrn_lumo_channel_t*, uint8_t reset_all, const qrn_lumo_strm_src_t* srcs, uint32_t count, void* user) {
  mrc_on_reset(static_cast<mrl_call_t*>(user), reset_all, count, srcs);
}
void slot_p2p_up(qrn_lumo_channel_t*, void* user) { mrc_on_p2p_connected(static_cast<mrl_call_t*>(user)); }
void slot_p2p_down(qrn_lumo_channel_t*, uint32_t rel_code, const qrn_lumo_result_t* result, void* user) {
  mrc_on_p2p_disconnected(rel_code, result ? result->rel_phrase : nullptr, static_cast<mrl_call_t*>(user));
}
void slot_strm_req(qrn_lumo_channel_t*, const qrn_lumo_strm_req_t* reqs, uint32_t count, void* user) {
  mrc_priv_on_recv_strm_req(reqs, count, static_cast<mrl_call_t*>(user));
}

// ---- received media --------------------------------------------------------------

// Whether the hex dump of a packet of `ssrc` is due now; when it is, *skipped
// gets the packets of that SSRC not dumped since its last dump and *others
// those of SSRCs that found no slot. The table is small and fixed: a new SSRC
// takes a free slot or the one dumped longest ago, but only when that dump is
// a second old, so that many SSRCs cannot push each other out and be dumped
// at every packet.
bool unknown_ssrc_dump_due(mrl_call_t* call, uint32_t ssrc, uint32_t* skipped, uint32_t* others) {
  const int64_t now = osm_time_get_mono_ns();
  mrc_unknown_ssrc_log_t* slot = nullptr;
  mrc_unknown_ssrc_log_t* oldest = &call->unknown_ssrc_log[0];
  for (auto& e : call->unknown_ssrc_log) {
    if (e.last_ns != 0 && e.ssrc == ssrc) {
      slot = &e;
      break;
    }
    if (oldest->last_ns != 0 && (e.last_ns == 0 || e.last_ns < oldest->last_ns)) oldest = &e;
  }
  if (slot && now - slot->last_ns < kDumpIntervalNs) {
    ++slot->skipped;
    return false;
  }
  if (!slot) {
    if (oldest->last_ns != 0 && now - oldest->last_ns < kDumpIntervalNs) {
      ++call->unknown_ssrc_overflow;
      return false;
    }
    slot = oldest;
    slot->ssrc = ssrc;
    slot->skipped = 0;
    *others = call->unknown_ssrc_overflow;
    call->unknown_ssrc_overflow = 0;
  }
  *skipped = slot->skipped;
  slot->skipped = 0;
  // A clock reading of 0 would mark the slot free.
  slot->last_ns = now != 0 ? now : 1;
  return true;
}

void log_unknown_stream(mrl_call_t* call, const cir_rtp_pkt_info_t& info, uint32_t chan_id, const uint8_t* pkt,
                        size_t size) {
  uint32_t skipped = 0;
  uint32_t others = 0;
  if (!unknown_ssrc_dump_due(call, info.hdr.rtp.ssrc, &skipped, &others)) return;
  auto* dump = static_cast<char*>(osm_mem_malloc(nullptr, 8, kDumpMax + 1));
  if (dump) {
    dump[0] = '\0';
    osm_hexdump(dump, kDumpMax + 1, pkt, size);
  }
  // The packets held back since the last dump of this SSRC go with this one.
  char more[160] = "";
  int n = 0;
  if (skipped)
    n = snprintf(more, sizeof(more), "\n(%u more packets of ssrc=%u without stream since the last dump)", skipped,
                 info.hdr.rtp.ssrc);
  if (others && n >= 0 && static_cast<size_t>(n) < sizeof(more))
    snprintf(more + n, sizeof(more) - static_cast<size_t>(n),
             "\n(%u packets of other ssrcs without stream not dumped meanwhile)", others);
  const std::string text = std::string(dump ? dump : "") + more;
  OSM_LOG_LINES(OSM_LOG_CRIT, kTag, text.c_str(),
                "Cannot find associated mstrm(pt=%d, ssrc=%u, chid=%u, media_size=%d) \n", static_cast<int>(info.pt),
                info.hdr.rtp.ssrc, chan_id, static_cast<int>(size));
  osm_mem_release(dump);
}

// The stream of a received RTP packet, retained, or null; *chan_id gets the
// channel id the lookup used.
mrl_stream_t* find_rx_stream(mrl_call_t* call, const cir_rtp_pkt_info_t& info, uint32_t* chan_id) {
  *chan_id = 0;
  const cir_rtp_hdr_t& h = info.hdr.rtp;
  if (call->comm_type == MRL_CALL_COMM_TYPE_CONF && h.x && h.ext &&
      info.pt == mrl_halden_get_negoed_payload(call->halden, MRL_MEDIA_VIDEO)) {
    cir_rtp_extension_t ext;
    cir_rtp_trans_method_t tm{};
    if (cir_rtp_extension_init_with_ptr(&ext, h.ext) && cir_rtp_extension_get_trans_method(&ext, &tm) &&
        tm.has_src_channel_id) {
      *chan_id = tm.src_channel_id;
      return mrl_media_arr_find_stream_by_chan(call->media_arr, h.ssrc, tm.src_channel_id);
    }
  }
  return mrl_media_arr_find_stream_by_srcid(call->media_arr, h.ssrc);
}

void on_rx_rtp(mrl_call_t* call, const cir_rtp_pkt_info_t& info, const uint8_t* pkt, size_t size) {
  call->pkt_cnt[MRL_CALL_PKT_RX_MEDIA].fetch_add(1, std::memory_order_relaxed);
  // On the signalling transport's thread: the data transport is held while
  // it takes the packet, as the call's queue may let it go meanwhile.
  if (mrl_mxtp_trans_t* t = mrc_priv_hold_mxtp_trans(call)) {
    const bool taken = mrl_mxtp_trans_put_rcvd_rtp(t, &info, pkt, static_cast<uint32_t>(size));
    mrl_mxtp_trans_release(t);
    if (taken) return;
  }
  uint32_t chan_id = 0;
  mrl_stream_t* s = find_rx_stream(call, info, &chan_id);
  if (!s) {
    log_unknown_stream(call, info, chan_id, pkt, size);
    return;
  }
  uint64_t held = 0;
  if (mrl_stream_get_dir(s) == kDirRecv) {
    // A stream still starting or already stopping refuses the packet and
    // says so itself; a started one that refuses it is a fault.
    if (!mrl_stream_put_rtp(s, &info, const_cast<uint8_t*>(pkt), static_cast<uint32_t>(size)) &&
        mrl_stream_get_state(s) == MRL_STREAM_STATE_STARTED && osm_ratelog_due(&call->rx_stream_log, &held))
      OSM_LOG(OSM_LOG_CRIT, kTag, "stream put - RTP RECV failed (%llu more since the last line)",
              static_cast<unsigned long long>(held));
  } else if (osm_ratelog_due(&call->rx_stream_log, &held)) {
    // Our own send stream's SSRC coming back: a loop or a forgery.
    OSM_LOG(OSM_LOG_CRIT, kTag, "Found associated mstrm(pt=%d, ssrc=%u) but dir is not RX (%llu more since the last line)",
            static_cast<int>(info.pt), info.hdr.rtp.ssrc, static_cast<unsigned long long>(held));
  }
  mrl_stream_release(s);
}

void on_rx_scp(mrl_call_t* call, const cir_rtp_pkt_info_t& info, const uint8_t* pkt, size_t size) {
  call->pkt_cnt[MRL_CALL_PKT_RX_SCP].fetch_add(1, std::memory_order_relaxed);
  const cir_rtcp_fb_hdr_t& h = info.hdr.rtcp;
  uint64_t held = 0;
  if (osm_ratelog_due(&call->rx_scp_log, &held))
    OSM_LOG(OSM_LOG_INFO, kTag, "received scp. pkt_src=%u med_src=%u pt=%u fmt=%u size=%zu (%llu more since the last line)",
            h.packetsender_ssrc, h.mediasource_ssrc, static_cast<unsigned>(h.pt), static_cast<unsigned>(h.fmt), size,
            static_cast<unsigned long long>(held));
  mrl_rate_control_t* rc = mrc_priv_hold_rctrl(call);
  const bool taken = rc && mrl_rate_control_put_scp(rc, &info, pkt, static_cast<uint32_t>(size));
  mrl_rate_control_release(rc);
  if (taken) return;
  mrl_stream_t* s = mrl_media_arr_find_stream_by_srcid(call->media_arr, h.mediasource_ssrc);
  if (!s) {
    uint64_t held = 0;
    if (osm_ratelog_due(&call->rx_stream_log, &held))
      OSM_LOG(OSM_LOG_CRIT, kTag, "Cannot find associtated mstrm for received SCP (%llu more since the last line)",
              static_cast<unsigned long long>(held));
    return;
  }
  mrl_stream_put_scp(s, &info, pkt, static_cast<uint32_t>(size));
  mrl_stream_release(s);
}

// ---- stream rate-control units ---------------------------------------------------

// The rate control's unit operations over a stream's own rate-control
// entries; the owner is the stream.
template <typename Fn>
Fn rc_fn(void* owner, int idx) {
  mrl_stream_rc_iface_t* rc = mrl_stream_get_rc_iface(static_cast<mrl_stream_t*>(owner));
  return rc ? reinterpret_cast<Fn>(rc->fn[idx]) : nullptr;
}
uint32_t unit_get_flags(void* owner) {
  auto fn = rc_fn<mrl_stream_rc_caps_fn>(owner, MRL_STREAM_RC_CAPS);
  return fn ? fn(static_cast<mrl_stream_t*>(owner)) : 0;
}
void unit_set_loss(void* owner, double ratio) {
  if (auto fn = rc_fn<mrl_stream_rc_set_loss_fn>(owner, MRL_STREAM_RC_SET_LOSS)) fn(static_cast<mrl_stream_t*>(owner), ratio);
}
void unit_begin_probe(void* owner, uint32_t bps) {
  if (auto fn = rc_fn<mrl_stream_rc_begin_probe_fn>(owner, MRL_STREAM_RC_BEGIN_PROBE))
    fn(static_cast<mrl_stream_t*>(owner), bps);
}
void unit_end_probe(void* owner) {
  if (auto fn = rc_fn<mrl_stream_rc_end_probe_fn>(owner, MRL_STREAM_RC_END_PROBE)) fn(static_cast<mrl_stream_t*>(owner));
}
uint32_t unit_set_bitrate(void* owner, uint32_t state, uint32_t kbps, mrl_rctrl_unit_result_t* out) {
  auto fn = rc_fn<mrl_stream_rc_update_fn>(owner, MRL_STREAM_RC_UPDATE);
  return fn ? fn(static_cast<mrl_stream_t*>(owner), state, kbps, out) : 0;
}
const mrl_rctrl_unit_iface_t kStreamUnitIface = {unit_get_flags, unit_set_loss, unit_begin_probe, unit_end_probe,
                                                 unit_set_bitrate};

mrl_rctrl_unit_desc_t unit_desc_of(mrl_stream_t* s) {
  mrl_rctrl_unit_desc_t d{};
  d.name = mrl_stream_get_label(s);
  d.dir = mrl_stream_get_dir(s) == kDirSend ? MRL_RCTRL_UNIT_DIR_SEND : MRL_RCTRL_UNIT_DIR_RECV;
  d.srcid = mrl_stream_get_srcid(s);
  d.pt = static_cast<int32_t>(mrl_stream_get_pt(s));
  d.fec_srcid = mrl_stream_get_fec_srcid(s);
  d.fec_pt = static_cast<int32_t>(mrl_stream_get_fec_pt(s));
  return d;
}

// ---- media-set events ----------------------------------------------------------

void fire_mevt(mrl_call_t* call, uint32_t media_type, uint32_t kind, mrl_stream_t* stream,
               void (*fill)(mrl_call_mevt_data_t*, const mrl_media_evt_data_t*), const mrl_media_evt_data_t* e) {
  mrl_call_mevt_data_t* ev = mrl_call_mevt_data_create(call, media_type, kind);
  if (!ev) return;
  if (stream) mrl_call_mevt_data_set_stream(ev, stream);
  if (fill) fill(ev, e);
  _mrl_call_event_release_mevent(call, ev, __LINE__);
  mrl_call_mevt_data_release(ev);
}

// On a media thread: the state is read as the call's queue stores it.
bool rtp_report_due(mrl_call_t* call, const mrl_media_evt_data_t* e) {
  return !e->flag && e->ptr && call->state.load(std::memory_order_acquire) == MRL_CALL_STATE_COMM;
}

// Hands an RTP packet of a media thread to the call's rate controller, if
// it has one: a reference is held for the call, so that the call's queue
// may let the controller go meanwhile.
void put_rtp(mrl_call_t* call, bool tx, cir_frame_t* frame) {
  mrl_rate_control_t* rc = mrc_priv_hold_rctrl(call);
  if (!rc) return;
  if (tx)
    mrl_rate_control_put_tx_rtp(rc, frame);
  else
    mrl_rate_control_put_rx_rtp(rc, frame);
  mrl_rate_control_release(rc);
}

void on_state_update(mrl_call_t* call, uint32_t type, mrl_media_evt_data_t* e) {
  fire_mevt(call, type, MRL_CALL_MEVT_STREAM_STATE_CHANGED, e->stream,
            [](mrl_call_mevt_data_t* ev, const mrl_media_evt_data_t* d) {
              mrl_call_mevt_data_set_stream_state(ev, d->v1);
              if (d->v1 == MRL_STREAM_STATE_STOPPING || d->v1 == MRL_STREAM_STATE_STOPPED) {
                const char* who = reinterpret_cast<const char*>(static_cast<uintptr_t>(d->x2));
                osm_ostr_t* text = who ? osm_ostr_create_with_str(nullptr, who) : nullptr;
                mrl_call_mevt_data_set_stream_stop(ev, static_cast<uint32_t>(d->x1), text);
                if (text) osm_ostr_release(text);
              }
            },
            e);
  if (!e->stream) return;
  if (e->v1 == MRL_STREAM_STATE_STARTED) _mrc_priv_attach_strm_rctrl_unit(call, e->stream);
  if (e->v1 == MRL_STREAM_STATE_STOPPED) _mrc_priv_detach_strm_rctrl_unit(call, e->stream);
}

void on_pause_resume(mrl_call_t* call, uint32_t type, mrl_media_evt_data_t* e, bool paused) {
  if (e->flag)
    fire_mevt(call, type, paused ? MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE : MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE,
              e->stream,
              [](mrl_call_mevt_data_t* ev, const mrl_media_evt_data_t* d) {
                mrl_call_mevt_data_set_pause_resume_reason(ev, d->v1);
              },
              e);
  if (!e->stream) return;
  if (paused)
    _mrc_priv_detach_strm_rctrl_unit(call, e->stream);
  else
    _mrc_priv_attach_strm_rctrl_unit(call, e->stream);
}

void on_stat_report(mrl_call_t* call, mrl_media_t* m, uint32_t type, mrl_media_evt_data_t* e) {
  auto* report = static_cast<cir_stat_t*>(e->ptr);
  const auto dir = static_cast<int32_t>(e->stream ? mrl_stream_get_dir(e->stream) : 0);
  if (type == MRL_MEDIA_KIND_DATA)
    mrl_stat_set_data_svc_stat(call->stat, static_cast<int32_t>(mrl_media_get_index(m)), dir, report, e->v2);
  else
    mrl_stat_set_media_stat(call->stat, static_cast<int32_t>(type), dir, report, static_cast<int32_t>(e->v1), e->v2);
}

void dispatch_media_event(mrl_call_t* call, mrl_media_t* m, uint32_t type, mrl_media_evt_data_t* e) {
  switch (e->evt) {
    case MRL_MEDIA_EVT_RX_RTP:
      if (rtp_report_due(call, e)) put_rtp(call, false, static_cast<cir_frame_t*>(e->ptr));
      break;
    case MRL_MEDIA_EVT_TX_RTP:
      if (rtp_report_due(call, e)) put_rtp(call, true, static_cast<cir_frame_t*>(e->ptr));
      break;
    case MRL_MEDIA_EVT_STAT_REPORT:
      on_stat_report(call, m, type, e);
      break;
    case MRL_MEDIA_EVT_STATE_UPDATE:
      on_state_update(call, type, e);
      break;
    case MRL_MEDIA_EVT_NO_SRC_TIMEOUT:
      fire_mevt(call, type, MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT, e->stream, nullptr, e);
      break;
    case MRL_MEDIA_EVT_PAUSED:
      on_pause_resume(call, type, e, true);
      break;
    case MRL_MEDIA_EVT_RESUMED:
      on_pause_resume(call, type, e, false);
      break;
    case MRL_MEDIA_EVT_STARTED:
      call->cur_media |= type;
      break;
    case MRL_MEDIA_EVT_AUDIO_MAX_BAND:
      fire_mevt(call, type, MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED, e->stream,
                [](mrl_call_mevt_data_t* ev, const mrl_media_evt_data_t* d) {
                  mrl_call_mevt_data_set_audio_max_band(ev, d->v1);
                },
                e);
      break;
    case MRL_MEDIA_EVT_AUDIO_MUTE:
      mrl_stat_add_audio_mute(call->stat, static_cast<int32_t>(e->stream ? mrl_stream_get_dir(e->stream) : 0),
                              e->flag != 0);
      break;
    case MRL_MEDIA_EVT_AUDIO_LOUDNESS:
      break;
    case MRL_MEDIA_EVT_AUDIO_LOUDNESS_STAT:
      mrl_stat_update_audio_loudness(call->stat, static_cast<const mrl_audio_loudness_stat_param*>(e->ptr));
      break;
    case MRL_MEDIA_EVT_AUDIO_VQE_STAT:
      mrl_stat_update_audio_vqe(call->stat, static_cast<const mrl_audio_vqe_stat_param*>(e->ptr));
      break;
    case MRL_MEDIA_EVT_REQ_RX_BITRATE:
      OSM_LOG(OSM_LOG_INFO, kTag, "[%p:%s] sending stream-spec due to bitrate update request from RX stream",
              static_cast<void*>(call), call->name);
      mrc_priv_build_strm_spec_local(call);
      mrc_priv_send_strm_spec_req(call);
      break;
    case MRL_MEDIA_EVT_VIDEO_RECV_DROP:
      mrl_stat_inc_video_rx_drop_cnt(call->stat);
      break;
    case MRL_MEDIA_EVT_START_ANSWERED:
      fire_mevt(call, type, MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE, nullptr, nullptr, e);
      break;
    case MRL_MEDIA_EVT_STOP_REQUESTED:
      fire_mevt(call, type, MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE, nullptr,
                [](mrl_call_mevt_data_t* ev, const mrl_media_evt_data_t* d) {
                  mrl_call_mevt_data_set_media_stopped(ev, d->v1);
                },
                e);
      break;
    case MRL_MEDIA_EVT_AUDIO_NO_SEND:
      mrl_stat_update_audio_tx_no_src_dur(call->stat, static_cast<uint32_t>(e->x1));
      break;
    case MRL_MEDIA_EVT_AUDIO_NO_PULL:
      mrl_stat_update_audio_rx_no_pull_dur(call->stat, static_cast<uint32_t>(e->x1));
      break;
    case MRL_MEDIA_EVT_AUDIO_SEND_DUR:
      if (const auto* t = static_cast<const uint32_t*>(e->ptr))
        mrl_stat_set_media_times(call->stat, t[0], t[1], t[2], t[3], t[4], t[5]);
      break;
    case MRL_MEDIA_EVT_HARDNET:
      fire_mevt(call, type, MRL_CALL_MEVT_QDRAIN_MODE_CHANGED, nullptr,
                [](mrl_call_mevt_data_t* ev, const mrl_media_evt_data_t* d) {
                  mrl_call_mevt_data_set_qdrain_mode_changed(ev, d->flag != 0);
                },
                e);
      break;
    default:
      OSM_LOG(OSM_LOG_MAJ, kTag, "media-event : unknown kind %u", e->evt);
      break;
  }
}

void deliver_frame(void* frame, mrl_call_t* call, bool video) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, video ? "cannot process decoded video, call retain failed"
                                      : "cannot process decoded presn, call retain failed");
    return;
  }
  if (call->state.load(std::memory_order_acquire) != MRL_CALL_STATE_COMM) return;
  if (video) {
    if (call->param.video.rx.cb_vfrm)
      call->param.video.rx.cb_vfrm(static_cast<mrl_vfrm*>(frame), call->param.video.rx.cb_user_data);
  } else if (call->param.presn.rx.cb_pfrm) {
    call->param.presn.rx.cb_pfrm(static_cast<mrl_pfrm*>(frame), call->param.presn.rx.cb_user_data);
  }
}

}  // namespace

// ---- the handler record ------------------------------------------------------------

void mrc_priv_fill_mchan_cb(mrl_call_t* call, mrl_call_mchan_cb_t* out) {
  *out = {};
  out->on_mcp_req = slot_mcp_req;
  out->on_media_recv = slot_media;
  out->on_data_msg = mrc_priv_on_recv_data_msg;
  if (call && call->comm_type == MRL_CALL_COMM_TYPE_CONF) {
    out->on_req_finished = slot_req_finished;
    out->on_strm_info = slot_strm_info;
  }
  out->on_reset = slot_reset;
  out->on_p2p_connected = slot_p2p_up;
  out->on_p2p_disconnected = slot_p2p_down;
  out->on_strm_req = slot_strm_req;
}

// ---- media channel -----------------------------------------------------------------

void mrc_on_requested_mcp(mrl_call_t* call) {
  if (!call || call->state.load(std::memory_order_acquire) != MRL_CALL_STATE_COMM) return;
  qrn_sess_t* sess = call->psess ? mrl_psess_get_active(call->psess) : nullptr;
  // The session's own transaction time-out.
  const int32_t req_id = qrn_umbel_send_mcp(_mrl_call_get_umbel(call), sess, 0);
  OSM_LOG(OSM_LOG_INFO, kTag, "sent MCP request, req_id=%d", req_id);
}

void mrc_on_recv_media(const uint8_t* pkt, size_t size, mrl_call_t* call) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "ignore rx rtp packets, call is being released");
    return;
  }
  // Each datagram below is outside input: its lines are rate-limited, the
  // counters count every one.
  uint64_t held = 0;
  // The call's state changes on its own queue while datagrams come in on the
  // transport's: read once, atomically.
  const auto state = call->state.load(std::memory_order_acquire);
  if (state != MRL_CALL_STATE_COMM) {
    call->pkt_cnt[MRL_CALL_PKT_DISCARD_STATE].fetch_add(1, std::memory_order_relaxed);
    if (osm_ratelog_due(&call->rx_state_log, &held))
      OSM_LOG(OSM_LOG_INFO, kTag, "ignore rx rtp packets. Not COMM state(%s) media size = %zu (%llu more since the last line)",
              mrl_call_state_str(state), size, static_cast<unsigned long long>(held));
    return;
  }
  // The peer's media comes as soon as its own side is open, and keeps
  // coming until it learns of the release: what arrives before this side's
  // media is open or after it closed has no stream to go to.
  if (!call->media_opened.load(std::memory_order_acquire)) {
    call->pkt_cnt[MRL_CALL_PKT_DISCARD_STATE].fetch_add(1, std::memory_order_relaxed);
    if (osm_ratelog_due(&call->rx_state_log, &held))
      OSM_LOG(OSM_LOG_INFO, kTag, "ignore rx rtp packets. media is not open, media size = %zu (%llu more since the last line)",
              size, static_cast<unsigned long long>(held));
    return;
  }
  cir_rtp_pkt_info_t info;
  if (!pkt || cir_rtp_parse_pkt(pkt, size, &info) != 1) {
    const int64_t discarded = (call->pkt_cnt[MRL_CALL_PKT_DISCARD_PARSE].fetch_add(1, std::memory_order_relaxed) + 1);
    if (osm_ratelog_due(&call->rx_parse_log, &held))
      OSM_LOG(OSM_LOG_CRIT, kTag, "Cirra rtp parse fail(size=%zu) (%llu more since the last line, %lld in all)", size,
              static_cast<unsigned long long>(held), static_cast<long long>(discarded));
    return;
  }
  if (cir_rtp_is_rtp_pkt(pkt))
    on_rx_rtp(call, info, pkt, size);
  else
    on_rx_scp(call, info, pkt, size);
}

void mrc_priv_on_recv_data_msg(qrn_lumo_channel_t*, uint32_t type, uint32_t req_id, const qrn_lumo_data_t* req,
                               const qrn_lumo_data_rsp_t* rsp, void* user) {
  auto* call = static_cast<mrl_call_t*>(user);
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) return;
  uint32_t dispatch_id = 0;
  const uint8_t* req_pl = nullptr;
  size_t req_len = 0;
  const uint8_t* rsp_pl = nullptr;
  size_t rsp_len = 0;
  bool ok = true;
  if (type == kMsgReq) {
    if (req) {
      dispatch_id = req->dispatch_id;
      req_pl = req->data;
      req_len = req->len;
    }
  } else if (type == kMsgRsp) {
    if (!rsp || rsp->nok != 0) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "received data rsp, but failed, code=%u", rsp ? rsp->rel_code : 0u);
      ok = false;
    } else {
      dispatch_id = rsp->dispatch_id;
      rsp_pl = rsp->data;
      rsp_len = rsp->len;
    }
    if (req) {
      req_pl = req->data;
      req_len = req->len;
      if (dispatch_id == 0) dispatch_id = req->dispatch_id;
    }
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "received unknown msg type, type=%d", static_cast<int>(type));
    return;
  }
  if (dispatch_id == kDispatchScp) {
    // A control packet carried over the channel: the request's payload, or
    // a successful response's.
    const uint8_t* pl = type == kMsgReq ? req_pl : (ok ? rsp_pl : nullptr);
    const size_t len = type == kMsgReq ? req_len : rsp_len;
    cir_rtp_pkt_info_t info{};
    uint32_t media_src = 0;
    mrl_stream_t* s = nullptr;
    if (pl && cir_rtp_parse_pkt(pl, len, &info) == 1 && !info.is_rtp) {
      media_src = info.hdr.rtcp.mediasource_ssrc;
      s = mrl_media_arr_find_stream_by_srcid(call->media_arr, media_src);
    }
    if (s) {
      mrl_stream_put_scp(s, &info, pl, static_cast<uint32_t>(len));
      mrl_stream_release(s);
    } else {
      OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] cannot find stream[%u] put scp through lumo failed", call->name,
              media_src);
    }
    return;
  }
  if (dispatch_id == kDispatchMcmmd) {
    mrc_priv_proc_mcmmd(call, type, req_id, req_pl, req_len, rsp_pl, rsp_len);
  } else if (type == kMsgReq || ok) {
    OSM_LOG(OSM_LOG_MIN, kTag, "call[%s] cannot process mcmmd dispatch id(%u)", call->name, dispatch_id);
  }
  // The end of an own media command completes its pending media start or
  // stop, with failure when the response failed. A failed response carries
  // no dispatch id, so the pending map decides.
  if (type == kMsgRsp && (dispatch_id == kDispatchMcmmd || !ok) && call->mctrl_results) {
    void* obj = nullptr;
    if (osm_hashmap_get_objpt(call->mctrl_results, &req_id, sizeof(req_id), &obj) && obj) {
      auto* res = static_cast<mrc_media_ctrl_result_t*>(obj);
      if (osm_obj_retain(res, kOwner, __FILE__, __LINE__)) {
        osm_hashmap_remove(call->mctrl_results, &req_id, sizeof(req_id));
        mrc_priv_fire_media_ctrl_result(call, res, ok ? 0 : 1);
        osm_obj_release(res, kOwner, __FILE__, __LINE__);
      }
    }
  }
}

void mrc_on_reset(mrl_call_t* call, uint8_t reset_all, uint32_t n_srcs, const qrn_lumo_strm_src_t* srcs) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call:%s received reset srtp. reset_all=%s  n_srcs=%u", call->name,
          reset_all ? "true" : "false", n_srcs);
  if (reset_all) {
    mrl_media_arr_for_each(call->media_arr,
                   [&](mrl_media_t* m) { mrl_media_for_each_stream(m, [&](mrl_stream_t* s) { mrl_stream_notify_remote_restart(s); }); });
    if (call->mxtp_trans) mrl_mxtp_trans_notify_remote_restart(call->mxtp_trans, 3, true);
  } else {
    uint32_t flags = 0;
    for (uint32_t i = 0; srcs && i < n_srcs; ++i) {
      const qrn_lumo_strm_src_t& src = srcs[i];
      mrl_stream_t* s = mrl_media_arr_find_stream_by_chan(call->media_arr, src.srcid, src.chan_id);
      if (!s) {
        s = mrl_media_arr_find_stream_by_srcid(call->media_arr, src.srcid);
        if (s && mrl_stream_get_dir(s) != kDirSend) {
          mrl_stream_release(s);
          s = nullptr;
        }
      }
      if (s) {
        mrl_stream_notify_remote_restart(s);
        mrl_stream_release(s);
      } else if (call->mxtp_trans && src.srcid != 0) {
        if (src.srcid == mrl_mxtp_trans_get_tx_srcid(call->mxtp_trans))
          flags |= 1;
        else if (src.srcid == mrl_mxtp_trans_get_rx_srcid(call->mxtp_trans))
          flags |= 2;
      }
    }
    if (flags && call->mxtp_trans) mrl_mxtp_trans_notify_remote_restart(call->mxtp_trans, flags, false);
  }
  if (call->rctrl) mrl_rate_control_reset(call->rctrl);
  mrc_priv_build_strm_spec_local(call);
  mrc_priv_send_strm_spec_req(call);
}

void mrc_on_p2p_connected(mrl_call_t* call) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "call:%s P2P connection succeeded", call->name);
  const int64_t now = osm_time_get_mono_ns();
  call->p2p_conn_ns = now != 0 ? now : 1;
  if (call->psess)
    mrl_psess_mark_p2p(call->psess, 1);
  else
    OSM_LOG(OSM_LOG_INFO, kTag, "call:%s does not have psess. cannot send ka for p2p conn", call->name);
}

void mrc_on_p2p_disconnected(uint32_t reason, const char* text, mrl_call_t* call) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "%s() reason:%s(%d) [%s]", __func__, quarn_rel_code_to_str(reason),
          static_cast<int>(reason), text ? text : "");
  mrc_priv_mark_p2p_disconn(call);
}

uint32_t mrc_priv_put_strm_layers(osm_ova_t* pack, const qrn_lumo_strm_req_t* req, const char* call_name) {
  uint32_t pairs[QRN_LUMO_STRM_LAYER_MAX][2];
  uint32_t n = 0;
  const uint32_t count = req->layer_count < QRN_LUMO_STRM_LAYER_MAX ? req->layer_count : QRN_LUMO_STRM_LAYER_MAX;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = req->layers[i].resolution;
    const uint32_t codec = req->layers[i].codec;
    if (id < 1 || id > 5) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid layer-id[%d] call[%s] srcid[%u]", static_cast<int>(id), call_name,
              req->srcid);
      continue;
    }
    if (codec > 2) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid codec-id[%d] call[%s] srcid[%u]", static_cast<int>(codec), call_name,
              req->srcid);
      continue;
    }
    pairs[n][0] = id - 1;
    pairs[n][1] = codec == 2 ? 3 : 2;
    OSM_LOG(OSM_LOG_INFO, kTag, "Reconstruct layer-%d [res:%d] [codec:%d]", static_cast<int>(i),
            static_cast<int>(pairs[n][0]), static_cast<int>(pairs[n][1]));
    ++n;
  }
  // The count goes first, so the valid pairs are gathered before writing.
  osm_ova_put<int32_t>(pack, kKeyLayers);
  osm_ova_put<int32_t>(pack, static_cast<int32_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    osm_ova_put<int32_t>(pack, static_cast<int32_t>(pairs[i][0]));
    osm_ova_put<int32_t>(pack, static_cast<int32_t>(pairs[i][1]));
  }
  return n;
}

void mrc_priv_on_recv_strm_req(const qrn_lumo_strm_req_t* reqs, uint32_t count, mrl_call_t* call) {
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold || !reqs) return;
  for (uint32_t i = 0; i < count; ++i) {
    const qrn_lumo_strm_req_t& r = reqs[i];
    mrl_stream_t* s = mrl_media_arr_find_stream_by_srcid(call->media_arr, r.srcid);
    if (!s) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] stream is null, cannot ctrl stream. srcid=%u", call->name, r.srcid);
      continue;
    }
    if (mrl_stream_get_kind(s) != MRL_MEDIA_KIND_VIDEO) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "call[%s] received stream request for srcid=%u but it is not video stream(%s)",
              call->name, r.srcid, mrl_media_type_str(static_cast<int32_t>(mrl_stream_get_kind(s))));
      mrl_stream_release(s);
      continue;
    }
    cir_stream_t* cs = mrl_stream_get_cir_stream(s);
    bool changed = false;
    if (r.layer_count != 0 && r.layers[0].resolution != 0) {
      osm_ova_t* pack = osm_ova_create(cir_stream_get_ova_pool(cs), 1, "strm_ctrl");
      if (!pack) {
        OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create ova for stream control");
        mrl_stream_release(s);
        return;
      }
      mrc_priv_put_strm_layers(pack, &r, call->name);
      const int32_t res = cir_stream_ctrl(cs, CIR_STREAM_CTRL_SET_PARAM, pack);
      osm_ova_release(pack);
      if (res < 0) {
        OSM_LOG(OSM_LOG_MIN, kTag, "stream(%p) ctrl err(%d) key=%d", static_cast<void*>(cs), res, kKeyLayers);
        mrl_stream_release(s);
        continue;
      }
      changed = true;
    }
    if (r.video_encode == 1 || r.video_encode == 2) {
      mrl_stream_ctrl_cir_strm_sint_with_key(cs, CIR_STREAM_CTRL_SET_PARAM, kKeyLayerMode, r.video_encode == 2 ? 1 : 0);
      changed = true;
    } else if (r.video_encode != 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid layer-id[%d] call[%s] srcid[%u]", static_cast<int>(r.layers[0].resolution),
              call->name, r.srcid);
    }
    if (changed) mrl_stream_ctrl_cir_strm_apply(cs);
    mrl_stream_release(s);
  }
}

// ---- stream rate-control units -----------------------------------------------------

void _mrc_priv_attach_strm_rctrl_unit(mrl_call_t* call, mrl_stream_t* stream) {
  if (!call || !stream || !call->rctrl) return;
  const mrl_rctrl_unit_desc_t d = unit_desc_of(stream);
  mrl_rate_control_attach_unit(call->rctrl, stream, &d, &kStreamUnitIface);
}

void _mrc_priv_detach_strm_rctrl_unit(mrl_call_t* call, mrl_stream_t* stream) {
  if (!call || !stream || !call->rctrl) return;
  const mrl_rctrl_unit_desc_t d = unit_desc_of(stream);
  mrl_rate_control_detach_unit(call->rctrl, stream, &d);
}

// ---- media-set events -----------------------------------------------------------------

void _mrc_priv_on_media_event(mrl_media_evt_data_t* evt) {
  const uint32_t type = evt && evt->media ? mrl_media_get_type(evt->media) : 0;
  if (type != MRL_MEDIA_KIND_AUDIO && type != MRL_MEDIA_KIND_VIDEO && type != MRL_MEDIA_KIND_DATA) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "media-event : media null");
    return;
  }
  auto* call = static_cast<mrl_call_t*>(evt->ctx);
  OSM_OBJ_HOLD(hold, call, kOwner);
  if (!hold) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "call is not available");
    return;
  }
  dispatch_media_event(call, evt->media, type, evt);
}

// ---- decoded frames -------------------------------------------------------------------

void _mrc_priv_on_rx_video_from_net(void* frame, void* call) {
  deliver_frame(frame, static_cast<mrl_call_t*>(call), true);
}

void _mrc_priv_on_rx_presn_from_net(void* frame, void* call) {
  deliver_frame(frame, static_cast<mrl_call_t*>(call), false);
}
