#include "media/flows/cir_flow_fec_sender.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_fec_sender_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "F.FECSEND";
constexpr char kName[] = "fec_sender";
constexpr int64_t kShaperTickNs = 20 * OSM_NS_PER_MS;
constexpr uint32_t kRtpHeaderLen = 12;
// A parity packet kept across the encoder's next call (its buffer is reused).
constexpr size_t kParityCopyMax = 2048;

using Fec = cir_flow_fec_sender_t;

bool is_protecting_status(int32_t s) {
  return s == CIR_FEC_SENDER_STATUS_PROBING || s == CIR_FEC_SENDER_STATUS_LOSSYNET;
}

void log_no_fec_once(Fec* f, const char* what) {
  if (f->no_fec_logged) return;
  f->no_fec_logged = true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s: FEC encoder unavailable, packets are forwarded without FEC", what);
}

// A configured encoder, or null (the flow then forwards without FEC).
cir_flxfec_enc_t* make_encoder(Fec* f) {
  cir_flxfec_enc_t* e = cir_flxfec_enc_create(nullptr, kName);
  if (!e) return nullptr;
  cir_flxfec_enc_clear_aggregated(e);
  if (cir_flxfec_enc_set(e, CIR_FLXFEC_MODE_FLEXIBLE, static_cast<int32_t>(f->fec_w),
                         static_cast<int32_t>(f->fec_h)) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "fec encoder rejects WxH=%ux%u", f->fec_w, f->fec_h);
    cir_flxfec_enc_release(e);
    return nullptr;
  }
  return e;
}

void renew_encoder(Fec* f, const char* what) {
  cir_flxfec_enc_release(f->encoder);
  f->encoder = make_encoder(f);
  if (!f->encoder) log_no_fec_once(f, what);
}

void clear_aggregated(Fec* f) {
  if (f->encoder) cir_flxfec_enc_clear_aggregated(f->encoder);
}

void protect_pause(Fec* f) {
  f->paused = true;
  OSM_LOG(OSM_LOG_DBG, kTag, "Set FEC pause");
}

void protect_unpause(Fec* f) {
  clear_aggregated(f);
  f->paused = false;
  OSM_LOG(OSM_LOG_DBG, kTag, "Set FEC un-pause");
}

void log_change(int32_t from, int32_t to) {
  OSM_LOG(OSM_LOG_INFO, kTag, "Change status from %s to %s", cir_fec_sender_status_to_str(from),
          cir_fec_sender_status_to_str(to));
}

void leave_probing(Fec* f) {
  if (f->status == CIR_FEC_SENDER_STATUS_PROBING) cir_net_shaper_stop(&f->shaper);
}

void change_to_idle(Fec* f) {
  log_change(f->status, CIR_FEC_SENDER_STATUS_IDLE);
  leave_probing(f);
  f->status = CIR_FEC_SENDER_STATUS_IDLE;
  protect_pause(f);
}

void change_to_bypass(Fec* f, bool on) {
  if (!on) {
    if (f->status == CIR_FEC_SENDER_STATUS_BYPASS) {
      change_to_idle(f);
    } else {
      OSM_LOG(OSM_LOG_INFO, kTag, "Stay current status[%s]", cir_fec_sender_status_to_str(f->status));
    }
    return;
  }
  log_change(f->status, CIR_FEC_SENDER_STATUS_BYPASS);
  leave_probing(f);
  f->status = CIR_FEC_SENDER_STATUS_BYPASS;
  protect_pause(f);
}

bool refused_by_bypass(Fec* f, int32_t to) {
  if (f->status != CIR_FEC_SENDER_STATUS_BYPASS) return false;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Stay current status[%s] instead of moving to %s because current status is forced by user",
          cir_fec_sender_status_to_str(f->status), cir_fec_sender_status_to_str(to));
  return true;
}

void change_to_lossynet(Fec* f) {
  if (refused_by_bypass(f, CIR_FEC_SENDER_STATUS_LOSSYNET)) return;
  log_change(f->status, CIR_FEC_SENDER_STATUS_LOSSYNET);
  leave_probing(f);
  clear_aggregated(f);
  f->status = CIR_FEC_SENDER_STATUS_LOSSYNET;
  if ((f->media_type & CIR_MEDIA_TYPE_AUDIO) && !f->enable_audio_signal && f->paused) protect_unpause(f);
}

void update_repeat_count(Fec* f) {
  const int32_t old = f->repeat_count;
  if (f->fec_w == 0 || f->fec_h == 0 || f->source_bps == 0) {
    f->repeat_count = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "Update repeat count(for_probing):%d[FEC not enabled]", f->repeat_count);
    return;
  }
  const float fec_rate = static_cast<float>(f->fec_w + f->fec_h) / static_cast<float>(f->fec_w * f->fec_h);
  // The integer part of source x (W + H) / (W x H), exact in integers.
  const int64_t xfec = static_cast<int64_t>(f->source_bps) * (f->fec_w + f->fec_h) / (f->fec_w * f->fec_h);
  // A source too slow to give one parity bit per second leaves one copy.
  f->repeat_count = xfec < 1 ? 1 : static_cast<int32_t>(f->shaper.rate / xfec + 1);
  OSM_LOG(OSM_LOG_INFO, kTag,
          "Update repeat count(for probing):%d->%d, shaper_target=%d.%dkbps fec_rate=%0.3f xfec=%lld.%lldkbps "
          "src=%d.%dkbps",
          old, f->repeat_count, f->shaper.rate / 1000, f->shaper.rate % 1000, fec_rate,
          static_cast<long long>(xfec / 1000), static_cast<long long>(xfec % 1000), f->source_bps / 1000,
          f->source_bps % 1000);
}

void change_to_probing(Fec* f, int32_t rate) {
  if (refused_by_bypass(f, CIR_FEC_SENDER_STATUS_PROBING)) return;
  if (!cir_net_shaper_start(&f->shaper, f->mod.taskq, rate, kShaperTickNs, f->shaper_target)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Try to change idle, because failed to change status to %s",
            cir_fec_sender_status_to_str(CIR_FEC_SENDER_STATUS_PROBING));
    change_to_idle(f);
    return;
  }
  log_change(f->status, CIR_FEC_SENDER_STATUS_PROBING);
  if (f->source_bps != 0) update_repeat_count(f);
  clear_aggregated(f);
  f->status = CIR_FEC_SENDER_STATUS_PROBING;
}

void control_by_lossrt(Fec* f) {
  if (f->status == CIR_FEC_SENDER_STATUS_IDLE && f->loss_rate >= f->loss_th_on) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Try to turn on %s (Need protect by loss: %0.5f(%0.3f)", "LOSSYNET", f->loss_rate,
            f->loss_th_on);
    change_to_lossynet(f);
  } else if (f->status == CIR_FEC_SENDER_STATUS_LOSSYNET && f->loss_rate <= f->loss_th_off) {
    const float old = f->loss_th_off;
    // Never below 0: loss alone must still be able to turn protection off.
    f->loss_th_off = std::max(0.f, f->loss_th_off - 0.01f);
    OSM_LOG(OSM_LOG_INFO, kTag, "Try to turn off %s(Need not protect by loss: %0.5f(%0.3f-->%0.3f), fec-clean",
            "LOSSYNET", f->loss_rate, old, f->loss_th_off);
    change_to_idle(f);
  }
}

// Parity bytes in an RTP-ready frame carrying the source's SSRC fields.
cir_frame_t* create_parity_frame(Fec* f, const uint8_t* data, size_t len, const cir_frame_t* src, bool last) {
  cir_frame_t* p = cir_frame_create(f->mod.zone, f->media_type, static_cast<uint32_t>(len + kRtpHeaderLen), "frame");
  if (!p || cir_frame_get_payload_bufsize(p) < len) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    if (p) cir_frame_release(p, nullptr, kName);
    return nullptr;
  }
  p->desc.ssrc = src->desc.ssrc;
  p->desc.rtp_desc.ssrc = src->desc.rtp_desc.ssrc;
  p->desc.rtp_desc.sender_ssrc = src->desc.rtp_desc.sender_ssrc;
  p->desc.media_time = osm_time_get_mono_ns();
  p->desc.rtp_desc.marker = last ? 1 : 0;
  memcpy(cir_frame_get_payload(p), data, len);
  cir_frame_set_payload_len(p, static_cast<uint32_t>(len));
  return p;
}

// Stamps and sends one parity frame; its extended sequence number, or -1.
int64_t send_parity_frame(Fec* f, cir_frame_t* p) {
  const uint32_t payload = cir_frame_get_payload_len(p);
  if (!f->rtp_session || cir_rtp_session_encode_frame(f->rtp_session, p) == 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to stamp parity packet (payload=%u)", payload);
    return -1;
  }
  cir_rtp_stat_update(f->tx_stat, &p->desc.rtp_desc, payload, p->desc.media_time);
  cir_unit_send_frame(&f->mod.unit, p);
  f->sent_fec_count++;
  OSM_LOG(OSM_LOG_DBG, kTag, "SentParity: fechdr+fecpyld=%u/with fec-rtp-pkt=%u seq=%lld", payload,
          cir_frame_get_pkt_len(p), static_cast<long long>(f->tx_stat ? p->desc.rtp_desc.xseq : -1));
  return p->desc.rtp_desc.xseq;
}

void gen_parity(Fec* f, const uint8_t* data, size_t len, const cir_frame_t* src, bool last) {
  int32_t copies = f->status == CIR_FEC_SENDER_STATUS_LOSSYNET ? 1 : f->repeat_count;
  if (copies <= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Weired repeat count(%d). Set as ONE", copies);
    copies = 1;
  }
  for (int32_t i = 0; i < copies; ++i) {
    cir_frame_t* p = create_parity_frame(f, data, len, src, last);
    if (!p) continue;
    if (f->status == CIR_FEC_SENDER_STATUS_PROBING)
      cir_net_shaper_push(&f->shaper, p);
    else
      send_parity_frame(f, p);
    cir_frame_release(p, nullptr, kName);
  }
}

void retrans_rtp(Fec* f, cir_frame_t* frame) {
  cir_module_t* m = &f->mod;
  if (m->status != CIR_MOD_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "This module is not running (status = %s)", cir_module_status_to_str(m->status));
    return;
  }
  if (!(frame->desc.format & CIR_FRAME_FMT_RTP)) {
    OSM_LOG_ASSERT("Not RTP frame");
    return;
  }
  const cir_flxfec_pkt_t src{cir_frame_get_pkt(frame), cir_frame_get_pkt_len(frame)};
  cir_flxfec_pkt_t out{nullptr, 0};
  if (cir_flxfec_enc_build_retrans(f->encoder, &src, &out) != 0 || out.len == 0) return;
  cir_frame_t* p = create_parity_frame(f, out.data, out.len, frame, true);
  if (!p) return;
  const int64_t xseq = send_parity_frame(f, p);
  cir_frame_release(p, nullptr, kName);
  cir_module_uc_newframe_arrived(m);
  const cir_frame_rtp_desc_t& r = frame->desc.rtp_desc;
  OSM_LOG(OSM_LOG_INFO, kTag, "Sent retrans RTP, ssrc=%u, xseq=%llu, xts=%llu (by parity xseq=%llu)", r.ssrc,
          static_cast<unsigned long long>(r.xseq), static_cast<unsigned long long>(r.xts),
          static_cast<unsigned long long>(xseq));
}

void protect_audio(Fec* f, uint32_t signal) {
  if (f->status != CIR_FEC_SENDER_STATUS_LOSSYNET) return;
  if (signal == CIR_SIGNAL_TYPE_START_AUDIO_CHUNK && f->paused) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Protect from now(Audio)");
    protect_unpause(f);
  } else if (signal == CIR_SIGNAL_TYPE_START_DTX && !f->paused) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Protect Stop (Audio)");
    protect_pause(f);
  }
}

void protect_video(Fec* f, const cir_frame_t* frame, bool* last) {
  *last = frame->desc.rtp_desc.marker != 0;
  if (f->status == CIR_FEC_SENDER_STATUS_LOSSYNET) {
    if (f->paused) protect_unpause(f);
    return;
  }
  if (f->status != CIR_FEC_SENDER_STATUS_PROBING) return;
  const int64_t latency =
      f->shaper.rate > 0 ? f->shaper.queued_bits * 1000000000LL / static_cast<int64_t>(f->shaper.rate) : 0;
  if (!f->paused && latency > f->sb_latency_hi) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Pause protect from now(Video) by latency:%lld msec. Set protect_paused q frame count=%zu",
            static_cast<long long>(latency / OSM_NS_PER_MS), static_cast<size_t>(f->shaper.count));
    protect_pause(f);
    *last = true;
  } else if (f->paused && latency < f->sb_latency_lo) {
    const cir_frame_video_desc_t& v = frame->desc.u.video;
    OSM_LOG(OSM_LOG_INFO, kTag, "Unpause protect from now(Video) target:%d(bps) key:%d slid:%d tlid:%d latency=%lldmsec",
            f->shaper.rate, v.key_frame, v.sid, v.tid, static_cast<long long>(latency / OSM_NS_PER_MS));
    protect_unpause(f);
  }
}

void on_signal(Fec* f, cir_frame_t* frame) {
  switch (frame->desc.signal_type) {
    case CIR_SIGNAL_TYPE_REMOTE_RESTARTED:
      if (f->rtp_session) {
        osm_mem_release(f->rtp_session);
        f->rtp_session = cir_rtp_session_create(f->media_type, CIR_DIRECTION_TX, f->clock_rate, f->fec_pt);
        if (!f->rtp_session) {
          // Parity could not be stamped: forward only.
          cir_flxfec_enc_release(f->encoder);
          f->encoder = nullptr;
          log_no_fec_once(f, "remote restart");
        }
      }
      if (f->encoder) renew_encoder(f, "remote restart");
      cir_rtp_stat_reset(f->tx_stat);
      f->last_ts = -1;
      break;
    case CIR_SIGNAL_TYPE_START_DTX:
    case CIR_SIGNAL_TYPE_START_AUDIO_CHUNK:
      if (f->enable_audio_signal) protect_audio(f, frame->desc.signal_type);
      break;
    case CIR_SIGNAL_TYPE_REQ_RETRANS_RTP: {
      auto* rf = frame->desc.signal_pack ? osm_ova_next_as<cir_frame_t*>(frame->desc.signal_pack) : nullptr;
      if (!rf) {
        OSM_LOG_ASSERT("Invalid NULL(frame that retx should be not null)");
        break;
      }
      retrans_rtp(f, rf);
      break;
    }
    default:
      break;
  }
}

int32_t on_media_nshaper(void* user, const cir_origin_t*, cir_frame_t* frame) {
  auto* f = static_cast<Fec*>(user);
  if (f->mod.status != CIR_MOD_STATUS_STARTED) {
    OSM_LOG(OSM_LOG_INFO, kTag, "This module is not running (status = %s)", cir_module_status_to_str(f->mod.status));
    return CIR_ERROR_INVALID_STATUS;
  }
  if (frame)
    send_parity_frame(f, frame);
  else
    cir_module_uc_newframe_arrived(&f->mod);
  return CIR_OK;
}

// ---- operations -----------------------------------------------------------

bool fec_init(cir_module_t* m, const char*, void*) {
  m->unit.iface.accept_signal = 1;
  cir_net_shaper_init(&cir_flow_fec_sender_of(m)->shaper);
  return true;
}

void release_members(Fec* f) {
  if (f->rtp_session) osm_mem_release(f->rtp_session);
  f->rtp_session = nullptr;
  cir_rtp_stat_release(f->tx_stat);
  f->tx_stat = nullptr;
  cir_flxfec_enc_release(f->encoder);
  f->encoder = nullptr;
}

bool fec_open(cir_module_t* m, void* arg) {
  Fec* f = cir_flow_fec_sender_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL(media attribute)");
    return false;
  }
  release_members(f);
  f->ssrc = attr->ssrc;
  f->fec_enabled = attr->fec.enabled != 0;
  f->fec_pt = static_cast<uint8_t>(attr->fec.pt);
  f->fec_w = attr->fec.width;
  f->fec_h = attr->fec.height;
  f->clock_rate = attr->rtp.clock_rate;
  f->media_type = attr->media_type;
  f->status = CIR_FEC_SENDER_STATUS_IDLE;
  f->paused = false;
  f->repeat_count = 1;
  f->enable_audio_signal = true;
  f->no_fec_logged = false;
  if (f->fec_enabled) {
    f->tx_stat = cir_rtp_stat_tx_create(kName, f->clock_rate, 0);
    if (!f->tx_stat) OSM_LOG(OSM_LOG_MIN, kTag, "rtp stat creation fail. Watch out.");
    f->rtp_session = cir_rtp_session_create(f->media_type, CIR_DIRECTION_TX, f->clock_rate, f->fec_pt);
    if (!f->rtp_session) {
      OSM_LOG(OSM_LOG_MIN, kTag, "rtp session creation fail.Turn off FEC");
      f->fec_enabled = false;
      release_members(f);
    } else if (!(f->encoder = make_encoder(f))) {
      OSM_LOG(OSM_LOG_MIN, kTag, "fec encoder creation fail. Turn off FEC");
      f->fec_enabled = false;
      release_members(f);
    } else {
      change_to_idle(f);
    }
  }
  f->loss_rate = 0.f;
  const bool audio = f->media_type == CIR_MEDIA_TYPE_AUDIO;
  f->loss_th_on = audio ? 0.06f : 0.04f;
  f->loss_th_off = audio ? 0.04f : 0.02f;
  if (f->media_type == CIR_MEDIA_TYPE_VIDEO) {
    if (!f->shaper_target) f->shaper_target = cir_target_create("nshaper_target", f, on_media_nshaper, nullptr);
    f->sb_latency_hi = 200 * OSM_NS_PER_MS;
    f->sb_latency_lo = 50 * OSM_NS_PER_MS;
  } else {
    f->sb_latency_hi = 0;
    f->sb_latency_lo = 0;
  }
  f->last_ts = -1;
  f->sent_src_bytes = 0;
  f->sent_rtp_count = 0;
  f->sent_fec_count = 0;
  OSM_LOG(OSM_LOG_INFO, kTag,
          "OPEN[pt=%d/SSRC=0x%X/%p] status(%s/%s) %s %s %dHz WxH=%ux%u lossrt:on=%0.3f off=%0.3f "
          "net-shaping(%d.%dkbps):(%lldms~%lldms)",
          f->fec_pt, f->ssrc, static_cast<void*>(f->encoder), cir_fec_sender_status_to_str(f->status),
          f->paused ? "PAUSED" : "UNPAUSED", cir_media_type_to_str(f->media_type), f->fec_enabled ? "ON" : "OFF",
          f->clock_rate, f->fec_w, f->fec_h, f->loss_th_on, f->loss_th_off, f->shaper.rate / 1000,
          f->shaper.rate % 1000, static_cast<long long>(f->sb_latency_lo / OSM_NS_PER_MS),
          static_cast<long long>(f->sb_latency_hi / OSM_NS_PER_MS));
  return true;
}

bool fec_start(cir_module_t* m) {
  cir_rtp_stat_set_start_time(cir_flow_fec_sender_of(m)->tx_stat, osm_time_get_mono_ns());
  return true;
}

bool fec_stop(cir_module_t* m) {
  Fec* f = cir_flow_fec_sender_of(m);
  cir_rtp_stat_set_stop_time(f->tx_stat, osm_time_get_mono_ns());
  change_to_idle(f);
  return true;
}

void log_close_stats(Fec* f) {
  cir_stat_rtp_tx_t st{};
  if (!cir_rtp_stat_fill_stat(f->tx_stat, &st, osm_time_get_mono_ns())) return;
  const double src = static_cast<double>(f->sent_src_bytes);
  const double fec = static_cast<double>(st.bytes);
  const double rate1 = f->sent_src_bytes > 0 ? fec / src * 100.0 : 0.0;
  const double rate2 = f->sent_src_bytes > 0 ? fec / (src + fec) * 100.0 : 0.0;
  osm_log_mmsg_t msg{};
  osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
  osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_flow_fec_sender_stats_t", "FEC TX Stat");
  osm_log_msg_add(&msg, "total sent source bytes(osm_int64_t): %lld", static_cast<long long>(f->sent_src_bytes));
  osm_log_msg_add(&msg, "sent rtp count(osm_int64_t): %lld", static_cast<long long>(f->sent_rtp_count));
  osm_log_msg_add(&msg, "sent fec count(osm_int64_t): %lld", static_cast<long long>(f->sent_fec_count));
  osm_log_msg_add(&msg, "total sent fec bytes: %lld", static_cast<long long>(st.bytes));
  osm_log_msg_add(&msg, "fec-rate1[fec/rtp] = %3.2f ", rate1);
  osm_log_msg_add(&msg, "fec-rate2[fec/(fec+rtp)] = %3.2f ", rate2);
  osm_log_msg_add(&msg, "tx fecrtp entire bps=%u", st.bitrate_total);
  osm_log_msg_add(&msg, "tx fecrtp min bps=%u", st.bitrate_min);
  osm_log_msg_add(&msg, "tx fecrtp max bps=%u", st.bitrate_max);
  osm_log_msg_end(&msg, "--", __func__, __LINE__);
}

bool fec_close(cir_module_t* m) {
  Fec* f = cir_flow_fec_sender_of(m);
  change_to_idle(f);
  log_close_stats(f);
  release_members(f);
  if (f->shaper_target) cir_target_release(f->shaper_target);
  f->shaper_target = nullptr;
  return true;
}

bool fec_uninit(cir_module_t* m) {
  Fec* f = cir_flow_fec_sender_of(m);
  cir_net_shaper_stop(&f->shaper);
  // A module closed without a close call keeps nothing.
  release_members(f);
  if (f->shaper_target) cir_target_release(f->shaper_target);
  f->shaper_target = nullptr;
  return true;
}

bool fec_pause(cir_module_t* m) {
  change_to_idle(cir_flow_fec_sender_of(m));
  return m->line ? cir_module_list_pause(m->line) : true;
}

bool fec_resume(cir_module_t* m) { return m->line ? cir_module_list_resume(m->line) : true; }

bool fec_getstat(cir_module_t* m, void* stat) {
  if (!stat) {
    OSM_LOG_ASSERT("stat is null");
    return false;
  }
  auto* rec = static_cast<cir_flow_fec_sender_stat_rec_t*>(stat);
  rec->kind = CIR_FEC_SENDER_STAT_KIND;
  cir_stat_rtp_tx_t st{};
  if (!cir_rtp_stat_fill_stat(cir_flow_fec_sender_of(m)->tx_stat, &st, osm_time_get_mono_ns())) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Failed to fill fec sender's stat");
    return false;
  }
  rec->stat.bytes = st.bytes;
  rec->stat.packets = st.packets;
  rec->stat.bitrate = st.bitrate_recent;
  return true;
}

int32_t fec_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  Fec* f = cir_flow_fec_sender_of(m);
  if (!frame) return CIR_OK;
  cir_unit_send_frame(&m->unit, frame);
  if (frame->desc.format & CIR_FRAME_FMT_SIGNAL) {
    on_signal(f, frame);
    if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) return CIR_OK;
  }
  if (!f->encoder || !is_protecting_status(f->status)) return CIR_OK;
  bool last = false;
  const bool was_paused = f->paused;
  if (frame->desc.media_type & CIR_MEDIA_TYPE_VIDEO) protect_video(f, frame, &last);
  if (was_paused && f->paused) return CIR_OK;
  const int64_t xts = frame->desc.rtp_desc.xts;
  if ((frame->desc.media_type & CIR_MEDIA_TYPE_AUDIO) && !f->enable_audio_signal && f->last_ts >= 0 &&
      xts - f->last_ts > static_cast<int64_t>(f->clock_rate) * 200 / 1000) {
    cir_flxfec_enc_clear_aggregated(f->encoder);
    f->last_ts = -1;
  }
  const size_t pkt_len = cir_frame_get_pkt_len(frame);
  f->sent_rtp_count++;
  f->sent_src_bytes += static_cast<int64_t>(pkt_len);
  const cir_flxfec_pkt_t src{cir_frame_get_pkt(frame), pkt_len};
  cir_flxfec_pkt_t parity{nullptr, 0};
  bool block_end = false;
  const int32_t rc = cir_flxfec_enc_build(f->encoder, &src, &parity, &block_end);
  if (rc != 0) {
    renew_encoder(f, "encoder error");
    OSM_LOG(OSM_LOG_MIN, kTag, "Fail(%d): enc_build(). clean rtplen=%zu", rc, pkt_len);
    return CIR_OK;
  }
  if (!last) last = block_end;
  f->last_ts = std::max(f->last_ts, xts);
  // The row parity lives in the encoder until its next call: keep a copy.
  uint8_t kept[kParityCopyMax];
  size_t kept_len = 0;
  if (parity.len > 0 && parity.len <= sizeof(kept)) {
    memcpy(kept, parity.data, parity.len);
    kept_len = parity.len;
  }
  cir_flxfec_pkt_t flushed{nullptr, 0};
  if (last) {
    const int32_t frc = cir_flxfec_enc_flush(f->encoder, &src, &flushed);
    cir_flxfec_enc_clear_aggregated(f->encoder);
    if (frc != 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Fail(%d): enc_build(). clean", frc);
      return CIR_OK;
    }
  }
  if (kept_len > 0) gen_parity(f, kept, kept_len, frame, last && flushed.len == 0);
  if (flushed.len > 0) gen_parity(f, flushed.data, flushed.len, frame, true);
  OSM_LOG(OSM_LOG_DBG, kTag, "PARITY(%p, %zu) last(%p, %zu) last flag=%d", static_cast<const void*>(parity.data),
          parity.len, static_cast<const void*>(flushed.data), flushed.len, last ? 1 : 0);
  return CIR_OK;
}

// ---- controls ---------------------------------------------------------------

int32_t ctrl_get_param(cir_module_t* m, uint32_t, va_list* args) {
  Fec* f = cir_flow_fec_sender_of(m);
  const int32_t type = va_arg(*args, int32_t);
  OSM_LOG(OSM_LOG_INFO, kTag, "get param (ctrl_type=%d)", type);
  if (type != CIR_FEC_GET_PROTECTING) return CIR_ERROR_INCORRECT_TYPE;
  auto* is_protecting = va_arg(*args, int32_t*);
  auto* red_rate = va_arg(*args, float*);
  if (!is_protecting || !red_rate) {
    OSM_LOG_ASSERT("Invalid NULL(result)");
    return CIR_ERROR;
  }
  *is_protecting = f->encoder && is_protecting_status(f->status) ? 1 : 0;
  const double w = f->fec_w;
  const double h = f->fec_h;
  if (f->fec_h == 1) {
    *red_rate = static_cast<float>(1.0 / (w + 1.0));
  } else {
    const double den = w * h + w + h;
    *red_rate = den > 0 ? static_cast<float>((w + h) / den) : 0.f;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Get Protecting State. is_protecting=%d red_rate=%0.3f", *is_protecting, *red_rate);
  return CIR_OK;
}

int32_t ctrl_modify_param(cir_module_t* m, uint32_t, va_list* args) {
  Fec* f = cir_flow_fec_sender_of(m);
  const uint32_t key = va_arg(*args, uint32_t);
  OSM_LOG(OSM_LOG_INFO, kTag, "modify param=(%s=%d), status = %s", cir_fec_ctrl_key_to_str(key),
          static_cast<int>(key), cir_fec_sender_status_to_str(f->status));
  switch (key) {
    case CIR_FEC_CTRL_KEY_STREAM_LOSS_RT: {
      const double v = va_arg(*args, double);
      if (f->status == CIR_FEC_SENDER_STATUS_PROBING) break;
      if (std::fabs(v - static_cast<double>(f->loss_rate)) >= 0.0005) {
        f->loss_rate = static_cast<float>(v);
        control_by_lossrt(f);
      }
      break;
    }
    case CIR_FEC_CTRL_KEY_LOSSRT_TH_HI: {
      const double v = va_arg(*args, double);
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify LOSS RT Threshold TO ON: %0.3f -> %0.3f", f->loss_th_on, v);
      f->loss_th_on = static_cast<float>(v);
      control_by_lossrt(f);
      break;
    }
    case CIR_FEC_CTRL_KEY_LOSSRT_TH_LO: {
      const double v = va_arg(*args, double);
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify LOSS RT TO OFF: %0.3f -> %0.3f", f->loss_th_off, v);
      f->loss_th_off = static_cast<float>(v);
      control_by_lossrt(f);
      break;
    }
    case CIR_FEC_CTRL_KEY_SB_LATENCY_HI: {
      const uint32_t v = va_arg(*args, uint32_t);
      OSM_LOG(OSM_LOG_INFO, kTag, "Modify SHAPE-BUFFER LATENCY HI: %lld -> %u",
              static_cast<long long>(f->sb_latency_hi / OSM_NS_PER_MS), v);
      f->sb_latency_hi = static_cast<int64_t>(v) * OSM_NS_PER_MS;
      break;
    }
    case CIR_FEC_CTRL_KEY_SB_LATENCY_LO:
      f->sb_latency_lo = static_cast<int64_t>(va_arg(*args, uint32_t)) * OSM_NS_PER_MS;
      break;
    case CIR_FEC_CTRL_KEY_PROBING_BPS: {
      const uint32_t v = va_arg(*args, uint32_t);
      if (v == 0) {
        OSM_LOG(OSM_LOG_MIN, kTag, "Zero shape bps");
        break;
      }
      if (!f->shaper_target) {
        // Without a shaper target the paced parity would never leave.
        OSM_LOG(OSM_LOG_MIN, kTag, "Probing refused: %s flow has no shaper target (status stays %s)",
                cir_media_type_to_str(f->media_type), cir_fec_sender_status_to_str(f->status));
        break;
      }
      change_to_probing(f, static_cast<int32_t>(std::min<uint32_t>(v, INT32_MAX)));
      OSM_LOG(OSM_LOG_INFO, kTag, "BYPASS OFF(By probing begin)");
      break;
    }
    case CIR_FEC_CTRL_KEY_PROBING_END:
      OSM_LOG(OSM_LOG_INFO, kTag, "PROBING END");
      change_to_idle(f);
      control_by_lossrt(f);
      break;
    case CIR_FEC_CTRL_KEY_BYPASS:
      change_to_bypass(f, va_arg(*args, uint32_t) != 0);
      break;
    case CIR_FEC_CTRL_KEY_SOURCE_BPS: {
      const int32_t v = static_cast<int32_t>(std::min<uint32_t>(va_arg(*args, uint32_t), INT32_MAX));
      OSM_LOG(OSM_LOG_INFO, kTag, "Set Source: %d.%dkbps -> %d.%dkbps", f->source_bps / 1000, f->source_bps % 1000,
              v / 1000, v % 1000);
      f->source_bps = v;
      if (f->status == CIR_FEC_SENDER_STATUS_PROBING) update_repeat_count(f);
      break;
    }
    case CIR_FEC_CTRL_KEY_RETRANS_RTP: {
      auto* ova = va_arg(*args, osm_ova_t*);
      auto* rf = ova ? osm_ova_next_as<cir_frame_t*>(ova) : nullptr;
      if (!rf) {
        OSM_LOG_ASSERT("Invalid NULL(frame that retx should be not null)");
        break;
      }
      retrans_rtp(f, rf);
      break;
    }
    case CIR_FEC_CTRL_KEY_NO_AUDIO_SIGNAL:
      if (f->media_type != CIR_MEDIA_TYPE_AUDIO) {
        OSM_LOG(OSM_LOG_MIN, kTag, "med_type(%s) is not audio. ignore ctrl key:%d",
                cir_media_type_to_str(f->media_type), static_cast<int>(key));
        break;
      }
      f->enable_audio_signal = false;
      if (f->status == CIR_FEC_SENDER_STATUS_LOSSYNET && f->paused) protect_unpause(f);
      OSM_LOG(OSM_LOG_INFO, kTag, "Set enable_audio_signal : %u", f->enable_audio_signal ? 1u : 0u);
      break;
    default:
      break;
  }
  return CIR_OK;
}

const cir_ctrl_map_entry_t kCtrlMap[] = {
    {CIR_MOD_CTRL_GET, ctrl_get_param, nullptr},
    {CIR_MOD_CTRL_MODIFY, ctrl_modify_param, nullptr},
};

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {fec_init, fec_open, fec_start, fec_stop, fec_close, fec_uninit, fec_pause, fec_resume, nullptr, fec_getstat,
     fec_on_media},
    kCtrlMap,
    static_cast<int32_t>(sizeof(kCtrlMap) / sizeof(kCtrlMap[0])),
};

}  // namespace

const char* cir_fec_sender_status_to_str(int32_t status) {
  switch (status) {
    case CIR_FEC_SENDER_STATUS_IDLE:
      return "IDLE";
    case CIR_FEC_SENDER_STATUS_BYPASS:
      return "BYPASS";
    case CIR_FEC_SENDER_STATUS_PROBING:
      return "PROBING";
    case CIR_FEC_SENDER_STATUS_LOSSYNET:
      return "LOSSYNET";
    default:
      return "undef";
  }
}

const char* cir_fec_ctrl_key_to_str(uint32_t key) {
  static const char* const kNames[] = {"STREAM_LOSS_RT", "LOSSRT_TH_HI", "LOSSRT_TH_LO", "SB_LATENCY_HI",
                                       "SB_LATENCY_LO",  "PROBING_BPS",  "PROBING_END",  "BYPASS",
                                       "SOURCE_BPS",     "RETRANS_RTP"};
  if (key >= 1 && key <= 10) return kNames[key - 1];
  return "Undefined";
}

bool cir_flow_fec_sender_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, kName, "bmod", static_cast<int32_t>(sizeof(Fec)),
                                         &kDef);
}
