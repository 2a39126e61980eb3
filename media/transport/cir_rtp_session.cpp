#include "media/transport/cir_rtp_session.h"

#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session_int.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_random.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "RTPSESS";

// A sequence step of this size or more is a jump, unless it is a packet up to
// kMaxMisorder behind the highest one.
const uint32_t kMaxDropout = 3000;
const uint32_t kMaxMisorder = 100;
const uint64_t kSeqCycle = 1ull << 16;
const uint64_t kTsCycle = 1ull << 32;

bool log_on(int level) { return osm_log_level.load(std::memory_order_relaxed) >= level; }

void update_bookkeeping(cir_rtp_session_t* s, cir_frame_t* frame) {
  const cir_frame_desc_t* d = &frame->desc;
  s->last_xseq = d->rtp_desc.xseq;
  s->last_xts = d->rtp_desc.xts;
  s->last_media_time = d->media_time;
  ++s->frame_count;
  s->payload_bytes += cir_frame_get_payload_len(frame);
  if (s->first_media_time <= 0) s->first_media_time = d->media_time;
}

}  // namespace

bool _rtp_session_update_ssrc(cir_rtp_session_t* session, uint32_t ssrc) {
  if (session->ssrc == 0) {
    if (ssrc != 0) {
      session->ssrc = ssrc;
      OSM_LOG(OSM_LOG_INFO, kTag, "Set ssrc[%d:0x%08x]", static_cast<int>(ssrc), ssrc);
    }
    return true;
  }
  if (ssrc != session->ssrc) {
    OSM_LOG_ASSERT("Ssrc is not valid [set:%d/0x%08x],[recv:%d/0x%08x]", static_cast<int>(session->ssrc), session->ssrc,
                   static_cast<int>(ssrc), ssrc);
    return false;
  }
  return true;
}

void _cir_rtp_session_update_sequence(cir_rtp_session_t* s, uint16_t seq, uint32_t ts, uint32_t ssrc,
                                      cir_rtp_rx_status_t* out) {
  uint32_t status = 0;
  if (s->ssrc != 0 && ssrc != s->ssrc) {
    status |= CIR_RTP_RX_STATUS_BAD_SSRC;
    s->ssrc = ssrc;
  }
  if (s->frame_count == 0) {
    s->base_seq = seq;
    s->max_seq = static_cast<uint16_t>(seq - 1);
    s->bad_seq = 1;
    s->probation = 2;
    s->wrap_seq = 0;
    s->wrap_ts = 0;
    s->max_ts = ts;
    status |= CIR_RTP_RX_STATUS_FIRST;
  }
  const int16_t d = static_cast<int16_t>(static_cast<uint16_t>(seq - s->max_seq));
  const uint16_t u = static_cast<uint16_t>(d);
  const int32_t dts = static_cast<int32_t>(ts - s->max_ts);
  OSM_LOG(OSM_LOG_DBG, kTag, "seq:%d[max:%d],ts:%u[max:%u], udleta[%u:%d],udelta_ts[%u%d]", seq, s->max_seq, ts,
          s->max_ts, u, d, static_cast<uint32_t>(dts), dts);

  int32_t diff_seq = d;
  bool advance = true;  // step the highest numbers (and cycles) on
  if (s->probation > 0) {
    if (d == 1) {
      --s->probation;
    } else {
      s->probation = 1;
      status |= CIR_RTP_RX_STATUS_BAD | (seq == s->max_seq ? CIR_RTP_RX_STATUS_DUP : CIR_RTP_RX_STATUS_OUT);
    }
  } else if (seq == s->max_seq) {
    status |= CIR_RTP_RX_STATUS_DUP;
    advance = false;
  } else if (u >= kMaxDropout) {
    if (u <= kSeqCycle - kMaxMisorder) {
      advance = false;
      if (seq == s->bad_seq) {
        OSM_LOG(OSM_LOG_MIN, kTag, "[RTP SEQ RESTART] ssrc=%u  seq=%u  ts=%u rtp_max_seq=%u, rtp_max_ts=%u", ssrc, seq,
                ts, s->max_seq, s->max_ts);
        s->base_seq = seq;
        s->max_seq = seq;
        s->wrap_seq = 0;
        s->wrap_ts = 0;
        s->max_ts = ts;
        s->bad_seq = 1;
        diff_seq = 1;
        status |= CIR_RTP_RX_STATUS_RESTART;
      } else {
        s->bad_seq = static_cast<uint16_t>(seq + 1);
        status |= CIR_RTP_RX_STATUS_BAD | CIR_RTP_RX_STATUS_OUT;
      }
    } else {
      status |= CIR_RTP_RX_STATUS_OUT;  // late, up to 99 behind
    }
  }
  if (advance) {
    if (d > 0) {
      if (seq < s->max_seq) s->wrap_seq += kSeqCycle;
      s->max_seq = seq;
    }
    if (dts > 0) {
      if (ts < s->max_ts) s->wrap_ts += kTsCycle;
      s->max_ts = ts;
    }
  }
  if (s->probation & 1) status |= CIR_RTP_RX_STATUS_PROB;
  out->status = status;
  out->diff_seq = diff_seq;
  out->diff_ts = dts;
  if (log_on(OSM_LOG_DBG)) {
    char text[192];
    OSM_LOG(OSM_LOG_DBG, kTag, "rtp-status :seq[%d] %s", seq, cir_rtp_rx_status_to_str(out, text, sizeof(text)));
  }
}

cir_rtp_session_t* cir_rtp_session_create(uint32_t media_type, uint32_t direction, uint32_t clock_rate, uint8_t pt) {
  auto* s = static_cast<cir_rtp_session_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_rtp_session_t)));
  if (!s) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  s->media_type = media_type;
  s->direction = direction;
  s->clock_rate = clock_rate;
  s->pt = pt;
  return s;
}

int cir_rtp_session_decode_frame(cir_rtp_session_t* session, cir_frame_t* frame) {
  if (!session || !frame) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  cir_frame_desc_t* d = &frame->desc;
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  const int hdr_len = cir_rtp_frame_get_hdr_len(frame);
  const uint32_t pkt_len = cir_frame_get_pkt_len(frame);
  cir_rtp_frame_set_pkt_len(frame, hdr_len, static_cast<int>(pkt_len) - hdr_len);
  // A packet that cannot be parsed leaves the descriptor as it was; the
  // check then runs on the old values. The refresh keeps the ECN mark the
  // socket reported for the packet.
  cir_rtp_frame_make_desc_from_pkt_ecn(frame, cir_frame_get_pkt(frame), pkt_len, r->rx_ecn);

  _cir_rtp_session_update_sequence(session, r->seq, r->ts, r->sender_ssrc, &r->rx_status);
  d->media_type = r->pt == session->pt ? session->media_type : static_cast<uint32_t>(CIR_MEDIA_TYPE_UNKNOWN);

  // A packet behind the last wrap belongs to the cycle before it.
  int64_t xseq = static_cast<int64_t>(session->wrap_seq) + r->seq;
  if (r->rx_status.diff_seq < 0 && -static_cast<int64_t>(r->rx_status.diff_seq) > session->max_seq)
    xseq -= static_cast<int64_t>(kSeqCycle);
  int64_t xts = static_cast<int64_t>(session->wrap_ts) + r->ts;
  if (r->rx_status.diff_ts < 0 && static_cast<uint64_t>(-static_cast<int64_t>(r->rx_status.diff_ts)) > session->max_ts)
    xts -= static_cast<int64_t>(kTsCycle);
  r->xseq = xseq;
  r->xts = xts;
  OSM_LOG(OSM_LOG_DBG, kTag, "rtp_desc : [ssrc:0x%08x,pt:%d,xseq:%lld,xts:%lld,marker:%d,media_xod_ms:%dms]\n", r->ssrc,
          r->pt, static_cast<long long>(xseq), static_cast<long long>(xts), r->marker,
          static_cast<int>(r->media_xod_ms));
  update_bookkeeping(session, frame);
  return hdr_len;
}

int cir_rtp_session_encode_frame(cir_rtp_session_t* session, cir_frame_t* frame) {
  if (!session || !frame) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  cir_frame_desc_t* d = &frame->desc;
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  if (!_rtp_session_update_ssrc(session, r->sender_ssrc)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid ssrc[%d:0x%08x] recieved(the ssrc of session is [%d:0x%08x]",
            static_cast<int>(r->sender_ssrc), r->sender_ssrc, static_cast<int>(session->ssrc), session->ssrc);
    return 0;
  }
  r->pt = session->pt;
  if (r->xseq <= 0) {
    if (session->wrap_seq == 0) {
      // A random start in 0..8190: the first frame gets 1..8191.
      const uint32_t r1 = osm_random_u32();
      const uint32_t r2 = osm_random_u32();
      session->wrap_seq = r2 & (r1 % 8191);
    }
    r->xseq = static_cast<int64_t>(session->wrap_seq) + 1;
  }
  if (r->xts < 0) {
    const int64_t t = d->media_time;
    if (session->first_media_time <= 0) {
      session->init_ts = static_cast<uint16_t>((t / OSM_NS_PER_MS) % 65536);
      r->xts = session->init_ts;
    } else {
      r->xts = (t - session->first_media_time) / OSM_NS_PER_MS * session->clock_rate / 1000 + session->init_ts;
    }
  }

  const int hdr_len = cir_rtp_frame_get_hdr_len(frame);
  if (cir_rtp_frame_packetize(frame, hdr_len, static_cast<int>(cir_frame_get_pkt_len(frame))) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to packetize rtp on frame");
    return 0;
  }
  // The block's length word may not claim more than the block object holds.
  const int ext_len = r->x ? cir_rtcp_get_len(r->ext.buf) : 0;
  uint8_t* pkt = cir_frame_get_pkt(frame);
  if (ext_len > CIR_RTP_EXTENSION_MAX_LEN ||
      cir_rtp_helper_make_hdr(pkt, static_cast<uint32_t>(hdr_len), r->pt, r->marker, static_cast<uint16_t>(r->xseq),
                              static_cast<uint32_t>(r->xts), r->ssrc, static_cast<int>(r->cc), r->csrc, r->x,
                              r->ext.buf, static_cast<uint32_t>(ext_len)) != hdr_len) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Failed to encode rtp packet[seq:%lld, x:%d, marker:%d, ts:%lld, ssrc:%x, extension_len=%d] ",
            static_cast<long long>(r->xseq), r->x, r->marker, static_cast<long long>(r->xts), r->ssrc, ext_len);
    return 0;
  }
  r->rx_status.diff_seq = static_cast<int32_t>(r->xseq - static_cast<int64_t>(session->wrap_seq));
  r->rx_status.diff_ts = static_cast<int32_t>(r->xts - static_cast<int64_t>(session->wrap_ts));
  session->wrap_seq = static_cast<uint64_t>(r->xseq);
  session->wrap_ts = static_cast<uint64_t>(r->xts);
  update_bookkeeping(session, frame);
  if (log_on(OSM_LOG_DBG)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "rtp[seq:%lld(%d), x:%d(%d), marker:%d(%d), ts:%lld(%u), ssrc:%x(%x)] len:%d=%d+%d",
            static_cast<long long>(r->xseq), osm_be_read16(pkt, 2), r->x, (pkt[0] >> 4) & 1, r->marker, pkt[1] >> 7,
            static_cast<long long>(r->xts), osm_be_read32(pkt, 4), r->ssrc, osm_be_read32(pkt, 8),
            static_cast<int>(cir_frame_get_pkt_len(frame)), hdr_len,
            static_cast<int>(cir_frame_get_payload_len(frame)));
    OSM_LOG(OSM_LOG_DBG, kTag, "encode rtp packet from frame[seq:%lld, x:%d, marker:%d, ts:%lld, ssrc:%x] len=%d",
            static_cast<long long>(r->xseq), r->x, r->marker, static_cast<long long>(r->xts), r->ssrc,
            static_cast<int>(cir_frame_get_pkt_len(frame)));
  }
  return hdr_len;
}

void cir_rtp_session_reset(cir_rtp_session_t* session, uint32_t ssrc, uint8_t pt) {
  if (!session) {
    OSM_LOG_ASSERT("Invalid parameter");
    return;
  }
  session->ssrc = ssrc;
  session->pt = pt;
  session->first_media_time = 0;
  session->last_media_time = 0;
  session->last_xts = 0;
  session->last_xseq = 0;
  session->frame_count = 0;
  session->payload_bytes = 0;
  OSM_LOG(OSM_LOG_DBG, kTag, "Reset RTP session new_ssrc[%u] new_pt[%u]", ssrc, pt);
}

char* cir_rtp_rx_status_to_str(const cir_rtp_rx_status_t* status, char* buf, size_t size) {
  if (!buf || size == 0) return buf;
  if (!status) {
    buf[0] = '\0';
    return buf;
  }
  const uint32_t v = status->status;
  osm_snprintf(
      buf, size,
      "diff[seq:%d,ts:%d] status[VAL:%u, BAD:%d,BAD_PT:%d,BAD_SSRC:%d,DUP:%d,OUT:%d,PROB:%d,RESTART:%d,FIRST:%d",
      status->diff_seq, status->diff_ts, v, (v >> 0) & 1, (v >> 1) & 1, (v >> 2) & 1, (v >> 3) & 1, (v >> 4) & 1,
      (v >> 5) & 1, (v >> 6) & 1, (v >> 7) & 1);
  return buf;
}
