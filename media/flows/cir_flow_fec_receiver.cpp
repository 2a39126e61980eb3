#include "media/flows/cir_flow_fec_receiver.h"

#include <cstring>

#include "media/core/cir_mod_factory.h"
#include "media/core/cir_types.h"
#include "media/flows/cir_flow_fec_receiver_int.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "F.FECRECV";
constexpr char kName[] = "fec_receiver";
constexpr size_t kRtpMinLen = 12;

using Fec = cir_flow_fec_receiver_t;

void log_no_fec_once(Fec* f, const char* what) {
  if (f->no_fec_logged) return;
  f->no_fec_logged = true;
  OSM_LOG(OSM_LOG_MAJ, kTag, "%s: FEC decoder unavailable, packets are handed on without FEC", what);
}

void renew_decoder(Fec* f, const char* what) {
  cir_flxfec_dec_release(f->decoder);
  f->decoder = cir_flxfec_dec_create(nullptr, kName, f->ssrc);
  if (!f->decoder) log_no_fec_once(f, what);
}

void drop_held(Fec* f) {
  if (f->held) cir_frame_release(f->held, nullptr, kName);
  f->held = nullptr;
  f->held_len = 0;
}

void release_members(Fec* f) {
  drop_held(f);
  cir_rtp_stat_release(f->rx_stat);
  f->rx_stat = nullptr;
  if (f->rtp_session) osm_mem_release(f->rtp_session);
  f->rtp_session = nullptr;
  cir_flxfec_dec_release(f->decoder);
  f->decoder = nullptr;
}

const char* rtype_text(int32_t status) { return status == CIR_FLXFEC_ST_RESTORED ? "Recoverd" : "Retrans"; }

// Hands on the packets the decoder gave back, with the ECN value and time of
// the packet that completed them; how many.
size_t hand_on_restored(Fec* f, uint32_t ecn, int64_t media_time) {
  cir_flxfec_result_t* out = f->out;
  const size_t n = out->count;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* data = out->pkts[i].data;
    const size_t size = out->pkts[i].len;
    if (size == 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid restored packet[%d/%zu]: seq=%d sz=%zu rtype=%s", static_cast<int>(i), n,
              0, size, rtype_text(out->status));
      continue;
    }
    cir_frame_t* r = cir_frame_create(f->mod.zone, f->media_type, static_cast<uint32_t>(size), "frame");
    if (!r || cir_frame_get_payload_bufsize(r) < size) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
      if (r) cir_frame_release(r, nullptr, kName);
      break;
    }
    memcpy(cir_frame_get_payload(r), data, size);
    cir_frame_set_pkt_layout(r, 0, static_cast<uint32_t>(size));
    if (!cir_rtp_frame_make_desc_from_pkt_ecn(r, cir_frame_get_pkt(r), static_cast<uint32_t>(size),
                                              ecn)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid restored packet[%d/%zu]: seq=%d sz=%zu rtype=%s", static_cast<int>(i), n,
              static_cast<int>(osm_be_read16(data, 2)), size, rtype_text(out->status));
      cir_frame_release(r, nullptr, kName);
      continue;
    }
    r->desc.media_type = f->media_type;
    const int hdr = cir_rtp_frame_get_hdr_len(r);
    cir_rtp_frame_set_pkt_len(r, hdr, static_cast<int>(size) - hdr);
    r->desc.media_time = media_time;
    r->desc.rtp_desc.restored = 1;
    cir_unit_send_frame(&f->mod.unit, r);
    OSM_LOG(OSM_LOG_INFO, kTag, "Restored[%d/%zu]: seq=%d sz=%zu rtype=%s", static_cast<int>(i), n,
            static_cast<int>(r->desc.rtp_desc.seq), size, rtype_text(out->status));
    cir_frame_release(r, nullptr, kName);
  }
  return n;
}

bool rx_init(cir_module_t* m, const char*, void* arg) {
  Fec* f = cir_flow_fec_receiver_of(m);
  f->with_stat = arg && *static_cast<const uint8_t*>(arg) != 0;
  m->unit.iface.accept_signal = 1;
  f->out = static_cast<cir_flxfec_result_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_flxfec_result_t)));
  if (!f->out) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "decoder output alloc failed");
    return false;
  }
  return true;
}

bool rx_uninit(cir_module_t* m) {
  Fec* f = cir_flow_fec_receiver_of(m);
  release_members(f);
  osm_mem_release(f->out);
  f->out = nullptr;
  osm_mem_release(f->held_pkt);
  f->held_pkt = nullptr;
  f->held_cap = 0;
  return true;
}

bool rx_open(cir_module_t* m, void* arg) {
  Fec* f = cir_flow_fec_receiver_of(m);
  const auto* attr = static_cast<const cir_media_attr_t*>(arg);
  if (!attr) {
    OSM_LOG_ASSERT("Invalid NULL(media attribute)");
    return false;
  }
  release_members(f);
  f->fec_pt = static_cast<uint8_t>(attr->fec.pt);
  f->media_pt = static_cast<uint8_t>(attr->rtp.pt);
  f->ssrc = attr->ssrc;
  f->media_type = attr->media_type;
  f->clock_rate = attr->rtp.clock_rate;
  f->no_fec_logged = false;
  f->srtp_on = attr->rtp.crypto_type != CIR_SRTP_CRYPTO_TYPE_NULL;
  if (f->with_stat && !(f->rx_stat = cir_rtp_stat_rx_create(kName, f->clock_rate, 0, 0, 0))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "OPEN FAILURE: rtp stat creation fail");
    return false;
  }
  f->rtp_session = cir_rtp_session_create(f->media_type, CIR_DIRECTION_RX, f->clock_rate, f->fec_pt);
  if (!f->rtp_session) {
    OSM_LOG(OSM_LOG_MIN, kTag, "OPEN FAILURE: rtp session creation fail");
    release_members(f);
    return false;
  }
  f->decoder = cir_flxfec_dec_create(nullptr, kName, f->ssrc);
  if (!f->decoder) {
    OSM_LOG(OSM_LOG_MIN, kTag, "OPEN FAILURE: fec decoder creation fail.");
    release_members(f);
    return false;
  }
  f->rx_src_bytes = 0;
  f->rx_rtp_count = 0;
  f->rx_fec_count = 0;
  f->restored_count = 0;
  OSM_LOG(OSM_LOG_INFO, kTag, "OPEN[pt=%d/SSRC=0x%X/%p] %s %dHz media_pt=%d", f->fec_pt, f->ssrc,
          static_cast<void*>(f->decoder), cir_media_type_to_str(f->media_type), f->clock_rate, f->media_pt);
  return true;
}

bool rx_start(cir_module_t* m) {
  cir_rtp_stat_set_start_time(cir_flow_fec_receiver_of(m)->rx_stat, osm_time_get_mono_ns());
  return true;
}

bool rx_stop(cir_module_t* m) {
  cir_rtp_stat_set_stop_time(cir_flow_fec_receiver_of(m)->rx_stat, osm_time_get_mono_ns());
  return true;
}

bool fill_stat(Fec* f, cir_stat_fec_rx_t* out) {
  cir_stat_rtp_rx_t st{};
  if (!cir_rtp_stat_fill_stat(f->rx_stat, &st, osm_time_get_mono_ns())) return false;
  out->rtp_packets = static_cast<uint32_t>(f->rx_rtp_count);
  out->rtp_bytes = f->rx_src_bytes;
  out->fec_packets = st.packets;
  out->fec_bytes = st.bytes;
  out->fec_bitrate = st.bitrate_recent;
  out->restored = static_cast<uint32_t>(f->restored_count);
  out->restored_rate =
      f->restored_count > 0
          ? static_cast<float>(static_cast<double>(f->restored_count) / static_cast<double>(f->restored_count + f->rx_rtp_count))
          : 0.f;
  return true;
}

bool rx_close(cir_module_t* m) {
  Fec* f = cir_flow_fec_receiver_of(m);
  cir_stat_rtp_rx_t st{};
  if (cir_rtp_stat_fill_stat(f->rx_stat, &st, osm_time_get_mono_ns())) {
    const double src = static_cast<double>(f->rx_src_bytes);
    const double fec = static_cast<double>(st.bytes);
    const double rst = static_cast<double>(f->restored_count);
    osm_log_mmsg_t msg{};
    osm_log_msg_begin(&msg, OSM_LOG_INFO, kTag);
    osm_log_msg_add(&msg, "[DESCRIPTION %s] %s", "cir_flow_fec_receiver_stats_t", "FEC RX Stat");
    osm_log_msg_add(&msg, "total received source bytes(osm_int64_t): %lld", static_cast<long long>(f->rx_src_bytes));
    osm_log_msg_add(&msg, "received rtp count(osm_int64_t): %lld", static_cast<long long>(f->rx_rtp_count));
    osm_log_msg_add(&msg, "received fec count(osm_int64_t): %lld", static_cast<long long>(f->rx_fec_count));
    osm_log_msg_add(&msg, "restored pkt count(osm_int64_t): %lld", static_cast<long long>(f->restored_count));
    osm_log_msg_add(&msg, "total received fec bytes: %lld", static_cast<long long>(st.bytes));
    osm_log_msg_add(&msg, "fec-rate1[fec/rtp] = %3.2f ", src > 0 ? fec / src * 100.0 : 0.0);
    osm_log_msg_add(&msg, "fec-rate2[fec/(fec+rtp)] = %3.2f ", src > 0 ? fec / (src + fec) * 100.0 : 0.0);
    osm_log_msg_add(&msg, "fec-restore-rate[restored pkt count / (restored pkt count + rtp pkt count)] = %3.2f",
                    rst > 0 ? rst / (rst + static_cast<double>(f->rx_rtp_count)) * 100.0 : 0.0);
    osm_log_msg_add(&msg, "rx fecrtp entire bps=%u", st.bitrate_total);
    osm_log_msg_add(&msg, "rx fecrtp min bps=%u", st.bitrate_min);
    osm_log_msg_add(&msg, "rx fecrtp max bps=%u", st.bitrate_max);
    osm_log_msg_end(&msg, "--", __func__, __LINE__);
  }
  release_members(f);
  return true;
}

bool rx_getstat(cir_module_t* m, void* stat) {
  OSM_TRACF_BEGIN();
  if (!stat) {
    OSM_LOG_ASSERT("stat is null");
    OSM_TRACF_END();
    return false;
  }
  auto* rec = static_cast<cir_flow_fec_receiver_stat_rec_t*>(stat);
  rec->kind = CIR_FEC_RECEIVER_STAT_KIND;
  const bool ok = fill_stat(cir_flow_fec_receiver_of(m), &rec->stat);
  if (!ok) OSM_LOG(OSM_LOG_INFO, kTag, "Failed to fill fec receiver's stat");
  OSM_TRACF_END();
  return ok;
}

void note_ssrc(Fec* f, uint32_t pkt_ssrc) {
  if (pkt_ssrc == f->ssrc) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "The ssrc has changed(0x%x -> 0x%x). RE-create instance.", f->ssrc, pkt_ssrc);
  f->ssrc = pkt_ssrc;
  renew_decoder(f, "ssrc change");
}

// Feeds one packet to the decoder and hands on what it restores; how many
// packets were restored.
size_t feed_decoder(Fec* f, int32_t kind, const cir_flxfec_pkt_t& in, bool last, uint32_t ecn, int64_t media_time) {
  if (!f->decoder) return 0;
  f->out->count = 0;
  const int32_t rc = cir_flxfec_dec_incoming_pkt(f->decoder, kind, &in, last, f->out);
  uint64_t held = 0;
  if (rc != 0) {
    if (osm_ratelog_due(&f->dec_fail_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTag, "FEC dec incoming return FAIL(%d) pkt(sz=%zu type=%d) last=%d (%llu more since the last line)",
              rc, in.len, kind, last ? 1 : 0, static_cast<unsigned long long>(held));
    return 0;
  }
  size_t n = 0;
  if (f->out->count > 0 && (f->out->status == CIR_FLXFEC_ST_RESTORED || f->out->status == CIR_FLXFEC_ST_RETRANS)) {
    n = hand_on_restored(f, ecn, media_time);
    f->restored_count += static_cast<int64_t>(n);
  }
  if (last) cir_flxfec_dec_reset(f->decoder);
  return n;
}

// A media packet the flow has handed on, taken into its counters and its
// decoder.
size_t take_media(Fec* f, const uint8_t* pkt, size_t len, uint32_t pkt_ssrc, uint32_t ecn, int64_t media_time) {
  f->rx_rtp_count++;
  f->rx_src_bytes += static_cast<int64_t>(len);
  note_ssrc(f, pkt_ssrc);
  return feed_decoder(f, CIR_FLXFEC_KIND_SOURCE, {pkt, len}, false, ecn, media_time);
}

// The held media packet, once the SRTP receive node has judged it: taken
// when accepted, forgotten otherwise (refused, or it never reached the
// node), so that a forged packet changes neither counters nor decoder.
void settle_held(Fec* f) {
  cir_frame_t* h = f->held;
  if (!h) return;
  f->held = nullptr;
  if (h->desc.rtp_desc.auth == CIR_RTP_AUTH_ACCEPTED)
    take_media(f, f->held_pkt, f->held_len, osm_be_read32(f->held_pkt, 8), h->desc.rtp_desc.rx_ecn, h->desc.media_time);
  else
    OSM_LOG(OSM_LOG_DBG, kTag, "FEC RX: media packet seq=%d not authenticated, not fed",
            static_cast<int>(osm_be_read16(f->held_pkt, 2)));
  f->held_len = 0;
  cir_frame_release(h, nullptr, kName);
}

// Keeps a handed-on media packet until its verdict; false when it cannot
// be kept (the packet is then not fed).
bool hold_media(Fec* f, cir_frame_t* frame, const uint8_t* pkt, size_t len) {
  if (len > f->held_cap) {
    auto* buf = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 8, len));
    if (!buf) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot keep a media packet of %zu bytes for FEC", len);
      return false;
    }
    osm_mem_release(f->held_pkt);
    f->held_pkt = buf;
    f->held_cap = len;
  }
  if (!cir_frame_retain(frame, nullptr, kName)) return false;
  memcpy(f->held_pkt, pkt, len);
  f->held_len = len;
  f->held = frame;
  return true;
}

int32_t rx_on_media(cir_module_t* m, const cir_origin_t*, cir_frame_t* frame) {
  Fec* f = cir_flow_fec_receiver_of(m);
  if (!frame) return CIR_OK;
  // Every frame before this one has run through the whole line: the held
  // packet's verdict is in.
  settle_held(f);
  if ((frame->desc.format & CIR_FRAME_FMT_SIGNAL) && frame->desc.signal_type == CIR_SIGNAL_TYPE_REMOTE_RESTARTED) {
    if (f->rtp_session) {
      osm_mem_release(f->rtp_session);
      f->rtp_session = cir_rtp_session_create(f->media_type, CIR_DIRECTION_RX, f->clock_rate, f->fec_pt);
      if (!f->rtp_session) {
        cir_flxfec_dec_release(f->decoder);
        f->decoder = nullptr;
        log_no_fec_once(f, "remote restart");
      }
    }
    if (f->decoder) renew_decoder(f, "remote restart");
    cir_rtp_stat_reset(f->rx_stat);
  }
  if (frame->desc.format == CIR_FRAME_FMT_SIGNAL) {
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  const uint8_t* pkt = cir_frame_get_pkt(frame);
  const size_t len = cir_frame_get_pkt_len(frame);
  // Payload type and SSRC are read through a bounds-checked cursor; a packet
  // too short for an RTP header is handed on untouched.
  osm_byte_reader_t rd;
  osm_byte_reader_init(&rd, pkt, len);
  uint8_t b0 = 0, b1 = 0;
  uint16_t seq = 0;
  uint32_t ts = 0, pkt_ssrc = 0;
  if (!pkt || len < kRtpMinLen || !osm_byte_reader_read_u8(&rd, &b0) || !osm_byte_reader_read_u8(&rd, &b1) ||
      !osm_byte_reader_read_u16(&rd, &seq) || !osm_byte_reader_read_u32(&rd, &ts) ||
      !osm_byte_reader_read_u32(&rd, &pkt_ssrc)) {
    cir_unit_send_frame(&m->unit, frame);
    return CIR_OK;
  }
  const uint8_t pt = b1 & 0x7F;
  int32_t kind = 0;
  int32_t result = CIR_OK;
  bool last = false;
  bool marker = false;
  size_t n = 0;
  if (f->fec_pt == 0) {
    cir_unit_send_frame(&m->unit, frame);
  } else if (pt == f->fec_pt) {
    if (f->rtp_session) cir_rtp_session_decode_frame(f->rtp_session, frame);
    last = frame->desc.rtp_desc.marker != 0;
    pkt_ssrc = frame->desc.rtp_desc.ssrc;
    cir_rtp_stat_update(f->rx_stat, &frame->desc.rtp_desc, cir_frame_get_payload_len(frame), frame->desc.media_time);
    f->rx_fec_count++;
    kind = CIR_FLXFEC_KIND_REPAIR;
    result = CIR_OK_NO_OUTPUT;
    note_ssrc(f, pkt_ssrc);
    if (feed_decoder(f, kind, {cir_frame_get_payload(frame), cir_frame_get_payload_len(frame)}, last,
                     frame->desc.rtp_desc.rx_ecn, frame->desc.media_time) > 0)
      result = CIR_OK;
  } else {
    kind = CIR_FLXFEC_KIND_SOURCE;
    marker = (b1 & 0x80) != 0;
    const uint32_t ecn = frame->desc.rtp_desc.rx_ecn;
    const int64_t media_time = frame->desc.media_time;
    // The bytes are kept before handing on: the SRTP node behind unprotects
    // the packet in place.
    if (f->srtp_on) hold_media(f, frame, pkt, len);
    cir_unit_send_frame(&m->unit, frame);
    if (!f->srtp_on) n = take_media(f, pkt, len, pkt_ssrc, ecn, media_time);
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "FEC RX[ADDED=%d]: frametype=%d frame(pt=%d seq=%d) first=%d last=%d rest_cnt=%zu",
          result == CIR_OK ? 1 : 0, kind, pt, static_cast<int>(seq), marker ? 1 : 0, last ? 1 : 0, n);
  return result;
}

const cir_module_def_t kDef = {
    kName,
    "bmod",
    50,
    CIR_MOD_FLAG_FLOW | CIR_MOD_FLAG_AUDIO | CIR_MOD_FLAG_VIDEO,
    1,
    1,
    {rx_init, rx_open, rx_start, rx_stop, rx_close, rx_uninit, nullptr, nullptr, nullptr, rx_getstat, rx_on_media},
    nullptr,
    0,
};

}  // namespace

bool cir_flow_fec_receiver_register(void) {
  return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_FLOW, kName, "bmod", static_cast<int32_t>(sizeof(Fec)),
                                         &kDef);
}
