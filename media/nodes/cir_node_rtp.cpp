#include "media/nodes/cir_node_rtp.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "media/core/cir_event.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/nodes/cir_node_rtp_int.h"
#include "media/streams/cir_unit.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "N.RTP";
constexpr char kNetTag[] = "N.RTP.NET.RX";
constexpr char kStatTag[] = "CIR_STAT";

cir_node_rtp_t* rtp_of(cir_module_t* m) { return reinterpret_cast<cir_node_rtp_t*>(m); }
cir_node_net_rx_t* net_of(cir_module_t* m) { return reinterpret_cast<cir_node_net_rx_t*>(m); }

void CheckQueue(cir_module_t* m) {
  if (m->taskq && !osm_taskqueue_compare_current(m->taskq))
    OSM_LOG(OSM_LOG_MIN, m->def.name, "called difference workqueue");
}

bool PureSignal(cir_frame_t* f) {
  return (cir_frame_get_desc(f)->format & CIR_FRAME_FMT_SIGNAL) && cir_frame_get_payload_len(f) == 0;
}

bool IsRemoteRestart(cir_frame_t* f) {
  const cir_frame_desc_t* d = cir_frame_get_desc(f);
  return (d->format & CIR_FRAME_FMT_SIGNAL) && d->signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED;
}

// Logs a filled record under "CIR_STAT" with its description heading.
template <typename Rec, typename Print>
void LogStat(const Rec& rec, const char* type, const char* desc, Print print) {
  osm_ostr_t* s = osm_ostr_create(nullptr);
  if (!s) return;
  print(&rec, "%s", s, 0);
  OSM_LOG_LINES(OSM_LOG_INFO, kStatTag, osm_ostr_get_str(s), "[DESCRIPTION %s] %s", type, desc);
  osm_ostr_release(s);
}

// ---- shared controls -----------------------------------------------------

int32_t _node_rtp_encoder_ctrl_on_set_tm(cir_module_t* m, uint32_t, va_list* args) {
  cir_node_rtp_t* n = rtp_of(m);
  const auto enable = va_arg(*args, int32_t);
  const auto* tm = va_arg(*args, const cir_rtp_trans_method_t*);
  if (enable) {
    if (!tm || !cir_rtp_extension_is_valid_trans_method(tm)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to set tm.");
      return CIR_ERROR_INVALID_VALUE;
    }
    n->tm = *tm;
  }
  n->tm_enabled = enable != 0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "%s transport method settings. tm:%u, has_src_cid:%u, src_cid:%u, has_dst_cid:%u, dst_cid:%u, "
          "has_dst_srcid:%u, dst_src_id:%u",
          n->tm_enabled ? "Enable" : "Disable", n->tm.tm, static_cast<unsigned>(n->tm.has_src_channel_id),
          n->tm.src_channel_id, static_cast<unsigned>(n->tm.has_dst_channel_id), n->tm.dst_channel_id,
          static_cast<unsigned>(n->tm.has_dst_src_id), n->tm.dst_src_id);
  return CIR_OK;
}

int32_t _node_rtp_ctrl_on_reset_session(cir_module_t* m, uint32_t, va_list* args) {
  const auto ssrc = va_arg(*args, uint32_t);
  const auto pt = va_arg(*args, uint32_t);
  cir_node_rtp_t* n = rtp_of(m);
  if (n->session) cir_rtp_session_reset(n->session, ssrc, static_cast<uint8_t>(pt));
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_NODE_RTP_CTRL_SET_TM, _node_rtp_encoder_ctrl_on_set_tm, nullptr},
    {CIR_NODE_RTP_CTRL_RESET_SESSION, _node_rtp_ctrl_on_reset_session, nullptr},
};

void ReleaseSessionAndStat(cir_node_rtp_t* n) {
  osm_mem_release(n->session);
  n->session = nullptr;
  cir_rtp_stat_release(n->stat);
  n->stat = nullptr;
}

// start/stop/pause/resume mark the same instant in the statistics.
bool _node_rtp_start(cir_module_t* m) {
  CheckQueue(m);
  cir_rtp_stat_set_start_time(rtp_of(m)->stat, osm_time_get_mono_ns());
  return true;
}
bool _node_rtp_stop(cir_module_t* m) {
  CheckQueue(m);
  cir_rtp_stat_set_stop_time(rtp_of(m)->stat, osm_time_get_mono_ns());
  return true;
}
bool _node_rtp_pause(cir_module_t* m) {
  CheckQueue(m);
  cir_rtp_stat_pause(rtp_of(m)->stat, osm_time_get_mono_ns());
  return true;
}
bool _node_rtp_resume(cir_module_t* m) {
  CheckQueue(m);
  cir_rtp_stat_resume(rtp_of(m)->stat, osm_time_get_mono_ns());
  return true;
}

// ---- encoder ---------------------------------------------------------------

bool _node_rtp_encoder_init(cir_module_t*, const char*, void*) { return true; }

bool _node_rtp_encoder_open(cir_module_t* m, void* arg) {
  CheckQueue(m);
  cir_node_rtp_t* n = rtp_of(m);
  if (arg) n->attr = *static_cast<const cir_media_attr_t*>(arg);
  if (!n->attr.rtp.enabled) OSM_LOG(OSM_LOG_MIN, kTag, "Invalid attributes for rtp encoder node");
  ReleaseSessionAndStat(n);
  n->session = cir_rtp_session_create(n->attr.media_type, 1, n->attr.rtp.clock_rate,
                                      static_cast<uint8_t>(n->attr.rtp.pt));
  n->stat = cir_rtp_stat_tx_create("rtp_tx_stat", n->attr.rtp.clock_rate, 0);
  if (!n->stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to open rtp encoder, creating rtp stat is failed");
    return false;
  }
  return true;
}

bool _node_rtp_encoder_close(cir_module_t* m) {
  CheckQueue(m);
  cir_node_rtp_t* n = rtp_of(m);
  cir_stat_rtp_tx_t rec;
  cir_stat_rtp_tx_init(&rec);
  if (n->stat && cir_rtp_stat_fill_stat(n->stat, &rec, osm_time_get_mono_ns()))
    LogStat(rec, "cir_stat_rtp_tx_t", "RTP encoder", cir_stat_rtp_tx_print);
  ReleaseSessionAndStat(n);
  return true;
}

bool _node_rtp_encoder_uninit(cir_module_t* m) {
  ReleaseSessionAndStat(rtp_of(m));
  return true;
}

bool _node_rtp_encoder_getstat(cir_module_t* m, void* stat) {
  auto* out = static_cast<cir_node_rtp_tx_stat_t*>(stat);
  if (!out) return false;
  out->kind = CIR_NODE_STAT_KIND_RTP_TX;
  if (!cir_rtp_stat_fill_stat(rtp_of(m)->stat, &out->rec, osm_time_get_mono_ns())) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get rtp tx stat, filling tx stat buffer was failed");
    return false;
  }
  return true;
}

int32_t _node_rtp_encoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_rtp_t* n = rtp_of(m);
  if (!n->session) return CIR_ERROR_INVALID_STATUS;
  cir_frame_desc_t* d = cir_frame_get_desc(frame);
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  switch (d->media_type) {
    case CIR_MEDIA_TYPE_AUDIO:
    case CIR_MEDIA_TYPE_MXTP:
      r->marker = r->marker ? 1 : 0;
      break;
    case CIR_MEDIA_TYPE_VIDEO:
      r->marker = d->u.video.end_of_pic ? 1 : 0;
      if (r->xts < 0) {
        r->xts = d->u.video.pic_ts;
        r->xseq = 0;
      }
      break;
    default:
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to encode rtp [Invalid media type %s]", cir_media_type_to_str(d->media_type));
      return CIR_ERROR;
  }
  r->ssrc = d->ssrc;
  if (n->tm_enabled && cir_rtp_extension_set_trans_method(&r->ext, &n->tm)) r->x = 1;
  if (cir_rtp_session_encode_frame(n->session, frame) <= 0) return CIR_ERROR;
  cir_rtp_stat_update(n->stat, r, cir_frame_get_payload_len(frame), d->media_time);
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

// ---- decoder ---------------------------------------------------------------

bool _node_rtp_decoder_init(cir_module_t* m, const char*, void* arg) {
  rtp_of(m)->with_stat = arg && *static_cast<const uint8_t*>(arg) != 0;
  m->unit.iface.accept_signal = 1;
  return true;
}

bool _node_rtp_decoder_open(cir_module_t* m, void* arg) {
  CheckQueue(m);
  cir_node_rtp_t* n = rtp_of(m);
  if (arg) n->attr = *static_cast<const cir_media_attr_t*>(arg);
  if (!n->attr.rtp.enabled) OSM_LOG(OSM_LOG_MIN, kTag, "Invalid attributes for rtp decoder node");
  if (!n->session)
    n->session = cir_rtp_session_create(n->attr.media_type, 2, n->attr.rtp.clock_rate,
                                        static_cast<uint8_t>(n->attr.rtp.pt));
  if (!n->with_stat) return true;
  cir_rtp_stat_release(n->stat);
  n->stat = cir_rtp_stat_rx_create("rtp_rx_stat", n->attr.rtp.clock_rate, 0, 0, 0);
  if (!n->stat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail to open rtp decoder, creating rtp stat is failed");
    ReleaseSessionAndStat(n);
    return false;
  }
  return true;
}

bool _node_rtp_decoder_close(cir_module_t* m) {
  CheckQueue(m);
  cir_node_rtp_t* n = rtp_of(m);
  cir_stat_rtp_rx_t rec;
  cir_stat_rtp_rx_init(&rec);
  if (n->stat && cir_rtp_stat_fill_stat(n->stat, &rec, osm_time_get_mono_ns()))
    LogStat(rec, "cir_stat_rtp_rx_t", "RTP decoder", cir_stat_rtp_rx_print);
  ReleaseSessionAndStat(n);
  return true;
}

void ResetDecoder(cir_node_rtp_t* n) {
  // The SSRC the session tracks is the one of the last packet it read.
  if (n->session) cir_rtp_session_reset(n->session, n->last_ssrc, static_cast<uint8_t>(n->attr.rtp.pt));
  cir_rtp_stat_reset(n->stat);
}

bool _node_rtp_decoder_reset(cir_module_t* m, bool) {
  CheckQueue(m);
  ResetDecoder(rtp_of(m));
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset node rtp decoder");
  return true;
}

bool _node_rtp_decoder_getstat(cir_module_t* m, void* stat) {
  auto* out = static_cast<cir_node_rtp_rx_stat_t*>(stat);
  cir_node_rtp_t* n = rtp_of(m);
  if (!out || !n->stat) return false;
  out->kind = CIR_NODE_STAT_KIND_RTP_RX;
  if (!cir_rtp_stat_fill_stat(n->stat, &out->rec, osm_time_get_mono_ns())) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get rtp rx stat, filling rx stat buffer was failed");
    return false;
  }
  return true;
}

int32_t _node_rtp_decoder_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_rtp_t* n = rtp_of(m);
  if (!n->session) return CIR_ERROR_INVALID_STATUS;
  if (IsRemoteRestart(frame)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Reset rtp session by signal[%s]", "REMOTE_RESTARTED");
    ResetDecoder(n);
  }
  if (PureSignal(frame)) {
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  // A packet whose header does not parse, or that the session rejects, is
  // neither counted nor stripped, and is not passed on. The session itself
  // takes the header length from the descriptor, so the packet is checked
  // here first.
  cir_rtp_pkt_info_t info;
  if (cir_rtp_parse_pkt(cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame), &info) != 1 ||
      !cir_rtp_is_rtp_pkt(cir_frame_get_pkt(frame))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid rtp packet(len=%u)", cir_frame_get_pkt_len(frame));
    return CIR_ERROR;
  }
  cir_rtp_frame_make_desc_from_pkt_ecn(frame, cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame),
                                       cir_frame_get_desc(frame)->rtp_desc.rx_ecn);
  if (cir_rtp_session_decode_frame(n->session, frame) <= 0) return CIR_ERROR;
  cir_frame_desc_t* d = cir_frame_get_desc(frame);
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  n->last_ssrc = r->sender_ssrc;
  cir_rtp_stat_update(n->stat, r, cir_frame_get_payload_len(frame), d->media_time);
  if (r->rx_status.status & CIR_RTP_RX_STATUS_FIRST) {
    OSM_LOG(OSM_LOG_INFO, kTag, "First RTP packet received(ssrc:%u, seq:%lld, ts:%lld)", r->sender_ssrc,
            static_cast<long long>(r->xseq), static_cast<long long>(r->xts));
    const cir_event_src_t src = {CIR_EVENT_SRC_MODULE, m};
    if (m->evtq) cir_event_dispatch_sync_with_void_param(m->evtq, CIR_EVENT_RECEIVED_FIRST_PACKET, &src, nullptr);
  }
  cir_rtp_frame_depacketize(frame);
  if (d->media_type == 0) d->media_type = n->attr.media_type;
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

// ---- network analyzer --------------------------------------------------------
//
// The analyzer sits in front of the SRTP receive node. Where SRTP is on, a
// packet's delay is measured and written on the frame as it passes, but it
// enters the analyzer's trackers and statistics only once the node has
// accepted it: the frame is held until the next one arrives (the line has
// run it to its end by then), or until the statistics are read or the node
// closes. FEC parity is never judged by SRTP and is taken at once.

void DropHeld(cir_node_net_rx_t* n) {
  if (n->held) cir_frame_release(n->held, nullptr, kNetTag);
  n->held = nullptr;
}

void SettleHeld(cir_node_net_rx_t* n) {
  cir_frame_t* h = n->held;
  if (!h) return;
  if (n->an && cir_frame_get_desc(h)->rtp_desc.auth == CIR_RTP_AUTH_ACCEPTED)
    cir_rtp_net_analyze_rx_update(n->an, &n->held_rtp, n->held_ns);
  else
    OSM_LOG(OSM_LOG_DBG, kNetTag, "packet seq=%u not authenticated, not measured", n->held_rtp.seq);
  DropHeld(n);
}

bool _node_rtp_net_rx_init(cir_module_t* m, const char*, void* arg) {
  m->unit.iface.accept_signal = 1;
  cir_node_net_rx_t* n = net_of(m);
  n->held = nullptr;
  n->srtp_on = false;
  auto* an = static_cast<cir_rtp_net_analyze_rx_t*>(arg);
  if (an && cir_rtp_net_analyze_rx_retain(an)) n->an = an;
  return true;
}

bool _node_rtp_net_rx_open(cir_module_t* m, void* arg) {
  CheckQueue(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr || !attr->rtp.enabled) {
    OSM_LOG_ASSERT("Invalid attributes: rtp disabled");
    return false;
  }
  cir_node_net_rx_t* n = net_of(m);
  if (!n->an) {
    OSM_LOG_ASSERT("Analyzer is not set");
    return false;
  }
  DropHeld(n);
  n->srtp_on = attr->rtp.crypto_type != CIR_SRTP_CRYPTO_TYPE_NULL;
  n->fec_pt = static_cast<uint8_t>(attr->fec.pt);
  cir_rtp_net_analyze_rx_init(n->an, static_cast<int32_t>(attr->rtp.clock_rate), static_cast<uint8_t>(attr->rtp.pt),
                              static_cast<uint8_t>(attr->fec.pt));
  return true;
}

std::string StatText(const osm_math_stu32_t& s) {
  char buf[128];
  snprintf(buf, sizeof(buf), "%u~%u(m=%.3f,s=%.3f,cnt=%u)", s.min, s.max, static_cast<double>(s.mean),
           s.count ? std::sqrt(s.sum / s.count) : 0.0, s.count);
  return buf;
}

bool _node_rtp_net_rx_close(cir_module_t* m) {
  cir_node_net_rx_t* n = net_of(m);
  SettleHeld(n);
  if (n->an) {
    osm_math_stu32_t entire{}, recent{};
    cir_rtp_net_analyze_rx_get_entire_xod_stat(n->an, &entire);
    cir_rtp_net_analyze_rx_get_short_term_xod_stat(n->an, &recent);
    OSM_LOG(OSM_LOG_INFO, kStatTag,
            "[DESCRIPTION %s] %s\nEntire Extra oneway delay(ms)(osm_math_stu32_t): %s\n"
            "Short-term Extra oneway delay(ms)(osm_math_stu32_t): %s",
            "cir_stat_net_rx_t", "Network analyzer (RX)", StatText(entire).c_str(), StatText(recent).c_str());
  }
  // The analyzer is kept until uninit: it comes only with init, and a
  // stream that opens its line again needs it.
  return true;
}

bool _node_rtp_net_rx_uninit(cir_module_t* m) {
  DropHeld(net_of(m));
  cir_rtp_net_analyze_rx_release(net_of(m)->an);
  net_of(m)->an = nullptr;
  return true;
}

bool _node_rtp_net_rx_reset(cir_module_t* m, bool) {
  CheckQueue(m);
  SettleHeld(net_of(m));
  return net_of(m)->an && cir_rtp_net_analyze_rx_reset(net_of(m)->an);
}

bool _node_rtp_net_rx_getstat(cir_module_t* m, void* stat) {
  auto* out = static_cast<cir_node_net_rx_stat_t*>(stat);
  cir_node_net_rx_t* n = net_of(m);
  if (!out || !n->an) return false;
  SettleHeld(n);
  out->kind = CIR_NODE_STAT_KIND_NET_RX;
  cir_rtp_net_analyze_rx_get_entire_xod_stat(n->an, &out->rec.xod_entire);
  cir_rtp_net_analyze_rx_get_short_term_xod_stat(n->an, &out->rec.xod_short);
  return true;
}

int32_t _node_rtp_net_rx_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  cir_node_net_rx_t* n = net_of(m);
  if (!n->an) return CIR_ERROR_INVALID_STATUS;
  SettleHeld(n);
  if (IsRemoteRestart(frame)) {
    OSM_LOG(OSM_LOG_INFO, kNetTag, "Reset rtp xod by signal[%s]", "REMOTE_RESTARTED");
    if (!cir_rtp_net_analyze_rx_reset(n->an)) return CIR_ERROR;
  }
  if (!PureSignal(frame)) {
    cir_frame_desc_t* d = cir_frame_get_desc(frame);
    if (!n->srtp_on || d->rtp_desc.pt == n->fec_pt) {
      d->rtp_desc.media_xod_ms = cir_rtp_net_analyze_rx_update(n->an, &d->rtp_desc, d->media_time);
    } else {
      d->rtp_desc.media_xod_ms = cir_rtp_net_analyze_rx_measure(n->an, &d->rtp_desc, d->media_time);
      if (cir_frame_retain(frame, nullptr, kNetTag)) {
        n->held = frame;
        // Only what the analyzer reads: the decoder behind rewrites the
        // sequence number and timestamp in their extended form.
        n->held_rtp.pt = d->rtp_desc.pt;
        n->held_rtp.seq = d->rtp_desc.seq;
        n->held_rtp.xseq = d->rtp_desc.xseq;
        n->held_rtp.xts = d->rtp_desc.xts;
        n->held_ns = d->media_time;
      }
    }
  }
  cir_unit_send_frame(&m->unit, frame);
  return CIR_OK;
}

const cir_module_def_t kEncDef = {
    "rtp_encoder",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    1,
    {_node_rtp_encoder_init, _node_rtp_encoder_open, _node_rtp_start, _node_rtp_stop, _node_rtp_encoder_close,
     _node_rtp_encoder_uninit, _node_rtp_pause, _node_rtp_resume, nullptr, _node_rtp_encoder_getstat,
     _node_rtp_encoder_on_media},
    kCtrlMap,
    2,
};

const cir_module_def_t kDecDef = {
    "rtp_decoder",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    1,
    {_node_rtp_decoder_init, _node_rtp_decoder_open, _node_rtp_start, _node_rtp_stop, _node_rtp_decoder_close,
     _node_rtp_encoder_uninit, _node_rtp_pause, _node_rtp_resume, _node_rtp_decoder_reset, _node_rtp_decoder_getstat,
     _node_rtp_decoder_on_media},
    kCtrlMap,
    2,
};

const cir_module_def_t kNetDef = {
    "net_analyzer_rx",
    "bmod",
    50,
    CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    0,
    1,
    {_node_rtp_net_rx_init, _node_rtp_net_rx_open, nullptr, nullptr, _node_rtp_net_rx_close, _node_rtp_net_rx_uninit,
     nullptr, nullptr, _node_rtp_net_rx_reset, _node_rtp_net_rx_getstat, _node_rtp_net_rx_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_node_rtp_encoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "rtp_encoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_rtp_t)), &kEncDef);
}

bool cir_node_rtp_decoder_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "rtp_decoder", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_rtp_t)), &kDecDef);
}

bool cir_node_net_analyzer_rx_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "net_analyzer_rx", "bmod",
                                         static_cast<int32_t>(sizeof(cir_node_net_rx_t)), &kNetDef);
}
