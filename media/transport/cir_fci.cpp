#include "media/transport/cir_fci.h"

#include <algorithm>
#include <cstring>

#include "media/transport/cir_rtp.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "fci";
constexpr size_t kHdrLen = 12;
// The 16-bit length field counts at most 65536 words.
constexpr size_t kMaxMsgLen = 65536u * 4;

size_t round4(size_t v) { return (v + 3) & ~static_cast<size_t>(3); }

uint8_t hdr_fmt(const uint8_t* pkt) { return pkt[0] & 0x1F; }

// Type, FMT and a minimum length, for the readers that fail without a log.
bool is_msg(const uint8_t* pkt, size_t len, uint8_t pt, uint8_t fmt, size_t min_len) {
  return pkt && len >= min_len && pkt[1] == pt && hdr_fmt(pkt) == fmt;
}

// The assertion checks shared by the CCFS_FB2 and CCFS_CTRL readers; the lines
// name the calling reader.
bool check_ccfs_msg(const char* func, const uint8_t* pkt, size_t len, const void* out, const char* out_msg,
                    uint8_t fmt) {
  if (!pkt) {
    osm_log_assert(func, __LINE__, "Invalid param, msg is null");
    return false;
  }
  if (len <= kHdrLen) {
    osm_log_assert(func, __LINE__, "SCP has invalid hdr(insufficient): %zu", len);
    return false;
  }
  if (!out) {
    osm_log_assert(func, __LINE__, "%s", out_msg);
    return false;
  }
  if (pkt[1] != CIR_RTCP_PT_RTPFB) {
    osm_log_assert(func, __LINE__, "SCP has invalid pt:%u", pkt[1]);
    return false;
  }
  if (hdr_fmt(pkt) != fmt) {
    osm_log_assert(func, __LINE__, "SCP has invalid fmt:%u", hdr_fmt(pkt));
    return false;
  }
  return true;
}

}  // namespace

bool cir_fci_ccfs_fb_get_pkt_element(const cir_fci_ccfs_rb_t* rb, uint32_t idx, uint16_t* out) {
  if (!rb || !out || !rb->pkt_elem || idx >= rb->pkt_cnt) return false;
  *out = osm_le_read16(rb->pkt_elem, 2 * idx);
  return true;
}

int cir_fci_ccfs_fb_report_block_len(uint16_t pkt_cnt) { return 8 + 2 * (pkt_cnt + pkt_cnt % 2); }

const char* cir_fci_fmt_to_str(uint8_t pt, uint8_t fmt) {
  if (pt == CIR_RTCP_PT_RTPFB) {
    switch (fmt) {
      case CIR_RTPFB_FMT_RRR:
        return "RTPFB_FMT_RRR";
      case CIR_RTPFB_FMT_CCFS_FB:
        return "RTPFB_FMT_CCFS_FB";
      case CIR_RTPFB_FMT_CCFS_FBI:
        return "RTPFB_FMT_CCFS_FBI";
      case CIR_RTPFB_FMT_CCFS_FB2:
        return "RTPFB_FMT_CCFS_FB2";
      case CIR_RTPFB_FMT_CCFS_CTRL:
        return "RTPFB_FMT_CCFS_CTRL";
      case CIR_RTPFB_FMT_RTTRQ:
        return "RTPFB_FMT_RTTRQ";
      case CIR_RTPFB_FMT_RTTRS:
        return "RTPFB_FMT_RTTRS";
      case CIR_RTPFB_FMT_PRETXR:
        return "RTPFB_FMT_PRETXR";
      case CIR_RTPFB_FMT_MAX:
        return "RTPFB_FMT_MAX";
      default:
        break;
    }
  } else if (pt == CIR_RTCP_PT_PSFB) {
    if (fmt == CIR_PSFB_FMT_PEI) return "PSFB_FMT_PEI";
    if (fmt == CIR_PSFB_FMT_MAX) return "PSFB_FMT_MAX";
  }
  return "undef-fmt-id";
}

int cir_fci_make_ccfs_ctrl(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc,
                           const cir_fci_ccfs_ctrl_msg_t* msgs, uint32_t msg_cnt) {
  if (!buf) {
    OSM_LOG_ASSERT("Invalid param, scp_buff is null");
    return 0;
  }
  if (size <= kHdrLen) {
    OSM_LOG_ASSERT("Invalid param, scp buff is insufficient, len:%zu", size);
    return 0;
  }
  if (!msgs) {
    OSM_LOG_ASSERT("Invalid param, ctrl_msgs is null");
    return 0;
  }
  if (msg_cnt == 0) {
    OSM_LOG_ASSERT("Invalid param, msg_cnt:%u", msg_cnt);
    return 0;
  }
  const size_t room = std::min(size, kMaxMsgLen);
  size_t write_len = kHdrLen;
  for (uint32_t i = 0; i < msg_cnt; ++i) {
    const uint16_t data_len = msgs[i].hdr >> 6;
    if (data_len > 0 && !msgs[i].data) {
      OSM_LOG_ASSERT("Invalid param, ctrl_msgs is null");
      return 0;
    }
    const size_t ctrl_len = 2u + data_len;
    if (write_len + ctrl_len > room) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Insufficient buff, idx:%u, buff_len:%zu, write_len:%zu, ctrl_len:%zu", i, size,
              write_len, ctrl_len);
      return 0;
    }
    const uint16_t x = i + 1 < msg_cnt ? 1 : 0;
    const uint16_t head = static_cast<uint16_t>((msgs[i].hdr & ~1u) | x);
    osm_le_write16(buf, write_len, head);
    if (data_len > 0) memcpy(buf + write_len + 2, msgs[i].data, data_len);
    OSM_LOG(OSM_LOG_DBG, kTag, "Put a ctrl msg (%u), x:%u, cmt:%u, length:%u", i, static_cast<unsigned>(x),
            static_cast<unsigned>((head >> 1) & 0x1F), static_cast<unsigned>(data_len));
    write_len += ctrl_len;
  }
  // The padding up to the next word must fit too: the message's length covers it.
  const size_t padded = round4(write_len);
  if (padded > room) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Insufficient buff, idx:%u, buff_len:%zu, write_len:%zu, ctrl_len:%zu", msg_cnt, size,
            write_len, padded - write_len);
    return 0;
  }
  memset(buf + write_len, 0, padded - write_len);
  return cir_rtcp_fb_make_hdr_with_len(buf, CIR_RTCP_PT_RTPFB, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_CCFS_CTRL,
                                       static_cast<uint32_t>(write_len - kHdrLen));
}

int cir_fci_make_ccfs_fb_hdr(uint8_t* buf, uint32_t report_time, uint16_t fbm_seq, uint16_t period,
                             uint8_t** first_rb) {
  if (!buf) return 0;
  osm_be_write32(buf, kHdrLen, report_time);
  osm_be_write16(buf, kHdrLen + 4, fbm_seq);
  osm_be_write16(buf, kHdrLen + 6, period);
  if (first_rb) *first_rb = buf + kHdrLen + 8;
  return static_cast<int>(kHdrLen + 8);
}

void cir_fci_make_ccfs_fb_pkt_element(uint8_t** place, uint8_t received, uint8_t ecn, uint16_t offset) {
  if (!place || !*place) return;
  // A packet not received is all zeros.
  const uint16_t v = received ? static_cast<uint16_t>((offset & 0x1FFF) << 3 | (ecn & 3) << 1 | 1) : 0;
  osm_le_write16(*place, 0, v);
  *place += 2;
}

int cir_fci_make_ccfs_fb_report_block(uint8_t* rb, uint32_t ssrc, uint16_t pkt_cnt, uint16_t end_seq,
                                      uint8_t** first_elem, uint8_t** next_rb) {
  if (!rb) return 0;
  const int len = cir_fci_ccfs_fb_report_block_len(pkt_cnt);
  osm_be_write32(rb, 0, ssrc);
  osm_be_write16(rb, 4, pkt_cnt);
  osm_be_write16(rb, 6, end_seq);
  // The element that rounds an odd count up is zero.
  if (pkt_cnt % 2) osm_be_write16(rb, len - 2, 0);
  if (first_elem) *first_elem = rb + 8;
  if (next_rb) *next_rb = rb + len;
  return len;
}

int cir_fci_make_ccfs_fb_rtcp_hdr(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t msg_len) {
  if (!buf || msg_len < kHdrLen) return 0;
  return cir_rtcp_fb_make_hdr_with_len(buf, CIR_RTCP_PT_RTPFB, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_CCFS_FB,
                                       msg_len - static_cast<uint32_t>(kHdrLen));
}

int cir_fci_make_ccfs_fbi(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t fb_intv) {
  if (!buf) return 0;
  osm_be_write16(buf, kHdrLen, fb_intv);
  osm_be_write16(buf, kHdrLen + 2, 0);
  return cir_rtcp_fb_make_hdr(buf, CIR_RTCP_PT_RTPFB, 1, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_CCFS_FBI, 1);
}

int cir_fci_make_ccfs_feedback2(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc,
                                uint32_t report_time, uint16_t fbm_seq, uint16_t period,
                                const cir_fci_ccfs_report_block_t* rbs, uint32_t rb_cnt) {
  if (!buf) {
    OSM_LOG_ASSERT("Invalid param, scp_buff is null");
    return 0;
  }
  // The feedback header is 8 FCI bytes behind the common header.
  if (size <= kHdrLen || size < kHdrLen + 8) {
    OSM_LOG_ASSERT("Invalid param, scp buff is insufficient, size:%zu", size);
    return 0;
  }
  if (!rbs) {
    OSM_LOG_ASSERT("Invalid param, report_blocks is null");
    return 0;
  }
  if (rb_cnt == 0) {
    OSM_LOG_ASSERT("Invalid param, report_blocks_cnt:%u", rb_cnt);
    return 0;
  }
  const size_t room = std::min(size, kMaxMsgLen);
  size_t write_len = static_cast<size_t>(cir_fci_make_ccfs_fb_hdr(buf, report_time, fbm_seq, period, nullptr));
  for (uint32_t i = 0; i < rb_cnt; ++i) {
    const cir_fci_ccfs_report_block_t& rb = rbs[i];
    if (rb.pkt_len > 0 && !rb.pkt_elems) {
      OSM_LOG_ASSERT("Invalid param, report_blocks is null");
      return 0;
    }
    const size_t rb_len = 8 + round4(rb.pkt_len);
    if (write_len + rb_len > room) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Insufficient buff, buff:%zu, write_len:%zu, idx:%u, rb_len:%zu", size, write_len, i,
              rb_len);
      return 0;
    }
    uint8_t* p = buf + write_len;
    osm_be_write32(p, 0, rb.ssrc);
    osm_be_write16(p, 4, rb.pkt_cnt);
    osm_be_write16(p, 6, rb.start_seq);
    if (rb.pkt_len > 0) memcpy(p + 8, rb.pkt_elems, rb.pkt_len);
    memset(p + 8 + rb.pkt_len, 0, rb_len - 8 - rb.pkt_len);
    OSM_LOG(OSM_LOG_DBG, kTag, "Put a report block (%u), ssrc=%u, start_seq=%u, pkt_cnt=%u, pkt_len=%u", i, rb.ssrc,
            static_cast<unsigned>(rb.start_seq), static_cast<unsigned>(rb.pkt_cnt), rb.pkt_len);
    write_len += rb_len;
  }
  return cir_rtcp_fb_make_hdr_with_len(buf, CIR_RTCP_PT_RTPFB, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_CCFS_FB2,
                                       static_cast<uint32_t>(write_len - kHdrLen));
}

int cir_fci_make_ccfs_pkt_element(uint8_t* place, size_t room, uint8_t lost, uint8_t ecn, int32_t delta) {
  if (!place) {
    OSM_LOG_ASSERT("Invalid param, buff is null");
    return 0;
  }
  const bool ce = ecn == 3;
  size_t need = 2;
  if (lost || (delta >= 0 && delta <= 63 && !ce)) need = 1;
  if (room < need) {
    OSM_LOG_ASSERT("Invalid param, buff_size is insufficient, len:%zu", room);
    return 0;
  }
  if (lost) {
    place[0] = 0x01;
    return 1;
  }
  if (need == 1) {
    place[0] = static_cast<uint8_t>((delta & 0x0F) << 4 | ((delta >> 4) & 1) << 3 | ((delta >> 5) & 1) << 2);
    return 1;
  }
  // 64-bit magnitude: |INT32_MIN| does not fit in 32 bits.
  const int64_t wide = delta;
  uint64_t m = static_cast<uint64_t>(wide < 0 ? -wide : wide);
  if (m >= 4096) {
    OSM_LOG(OSM_LOG_MIN, kTag, "delta is exceeded, delta=%u", static_cast<unsigned>(m));
    m = 4095;
  }
  place[0] = static_cast<uint8_t>((m >> 8) << 4 | (delta < 0 ? 1 : 0) << 3 | (ce ? 1 : 0) << 2 | 0x02);
  place[1] = static_cast<uint8_t>(m & 0xFF);
  return 2;
}

int cir_fci_make_pretxr(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t interval,
                        uint16_t count) {
  if (!buf || size < kHdrLen + 4) return 0;
  osm_be_write16(buf, kHdrLen, interval);
  osm_be_write16(buf, kHdrLen + 2, count);
  return cir_rtcp_fb_make_hdr(buf, CIR_RTCP_PT_RTPFB, 0, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_PRETXR, 1);
}

int cir_fci_make_rrr(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc, const uint16_t* seqs,
                     uint32_t seq_cnt) {
  if (!buf || size == 0) {
    OSM_LOG_ASSERT("Invalid param: scp buffer or size is wrong");
    return 0;
  }
  // The count field is 16 bits wide.
  if (!seqs || seq_cnt == 0 || seq_cnt > 0xFFFF) {
    OSM_LOG_ASSERT("Invalid param: seq array or count is wrong");
    return 0;
  }
  const size_t fci_len = 2 + 2 * static_cast<size_t>(seq_cnt);
  // With an even count the message carries two padding bytes, and the buffer
  // must hold them as well.
  const size_t msg_len = kHdrLen + round4(fci_len);
  if (msg_len > size) {
    OSM_LOG_ASSERT("Buffer is insufficient, scp_buf_size=%zu, msg_len=%zu, seq_cnt=%u", size, msg_len, seq_cnt);
    return 0;
  }
  uint8_t* p = buf + kHdrLen;
  osm_be_write16(p, 0, static_cast<uint16_t>(seq_cnt));
  for (uint32_t i = 0; i < seq_cnt; ++i) osm_be_write16(p, 2 + 2 * i, seqs[i]);
  memset(p + fci_len, 0, msg_len - kHdrLen - fci_len);
  return cir_rtcp_fb_make_hdr_with_len(buf, CIR_RTCP_PT_RTPFB, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_RRR,
                                       static_cast<uint32_t>(fci_len));
}

int cir_fci_make_rttrq(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t t1) {
  if (!buf) return 0;
  osm_be_write32(buf, kHdrLen, t1);
  return cir_rtcp_fb_make_hdr(buf, CIR_RTCP_PT_RTPFB, 0, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_RTTRQ, 1);
}

int cir_fci_make_rttrs(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t t1, uint32_t dslrq) {
  if (!buf) return 0;
  osm_be_write32(buf, kHdrLen, t1);
  osm_be_write32(buf, kHdrLen + 4, dslrq);
  return cir_rtcp_fb_make_hdr(buf, CIR_RTCP_PT_RTPFB, 0, sender_ssrc, media_ssrc, CIR_RTPFB_FMT_RTTRS, 2);
}

int cir_fci_make_scp_hdr(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t last_pid,
                         uint8_t error_count, uint32_t layer_id) {
  if (!buf) return 0;
  const uint32_t t = layer_id & 0xFFFF;
  const uint32_t s = layer_id >> 16;
  osm_be_write16(buf, kHdrLen, last_pid);
  buf[kHdrLen + 2] = error_count;
  buf[kHdrLen + 3] = static_cast<uint8_t>((t & 7) << 3 | (s & 7));
  return cir_rtcp_fb_make_hdr(buf, CIR_RTCP_PT_PSFB, 0, sender_ssrc, media_ssrc, CIR_PSFB_FMT_PEI, 1);
}

int cir_fci_parse_ccfs_ctrl(const uint8_t* pkt, size_t len, cir_fci_ccfs_ctrl_msg_t* out) {
  if (!check_ccfs_msg(__func__, pkt, len, out, "Invalid param, ctrl_msg is null", CIR_RTPFB_FMT_CCFS_CTRL)) return 0;
  const int n = cir_fci_parse_ccfs_ctrl_msg(pkt + kHdrLen, len - kHdrLen, out);
  return n > 0 ? static_cast<int>(kHdrLen) + n : 0;
}

int cir_fci_parse_ccfs_ctrl_msg(const uint8_t* msg, size_t len, cir_fci_ccfs_ctrl_msg_t* out) {
  if (!msg) {
    OSM_LOG_ASSERT("Invalid param, msg is null");
    return 0;
  }
  if (!out) {
    OSM_LOG_ASSERT("Invalid param, ctrl_msg is null");
    return 0;
  }
  if (len < 2) {
    OSM_LOG_ASSERT("Insufficient scp_msg_len, scp_len:%zu, msg_len:%zu", len, static_cast<size_t>(2));
    return 0;
  }
  const uint16_t head = osm_le_read16(msg, 0);
  const size_t msg_len = 2u + (head >> 6);
  if (len < msg_len) {
    OSM_LOG_ASSERT("Insufficient scp_msg_len, scp_len:%zu, msg_len:%zu", len, msg_len);
    return 0;
  }
  out->hdr = head;
  out->data = msg + 2;
  OSM_LOG(OSM_LOG_DBG, kTag, "Get a ctrl msg, x:%u, cmt:%u, length:%u", static_cast<unsigned>(head & 1),
          static_cast<unsigned>((head >> 1) & 0x1F), static_cast<unsigned>(head >> 6));
  return static_cast<int>(msg_len);
}

bool cir_fci_parse_ccfs_fb_hdr(const uint8_t* pkt, size_t* remain, cir_fci_ccfs_fb_hdr_t* out) {
  if (!remain || !out || !is_msg(pkt, *remain, CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_CCFS_FB, kHdrLen + 8)) return false;
  out->report_time = osm_be_read32(pkt, kHdrLen);
  out->fbm_seq = osm_be_read16(pkt, kHdrLen + 4);
  out->period = osm_be_read16(pkt, kHdrLen + 6);
  out->first_rb = pkt + kHdrLen + 8;
  *remain -= kHdrLen + 8;
  return true;
}

bool cir_fci_parse_ccfs_fb_report_block(const uint8_t* rb, size_t* remain, cir_fci_ccfs_rb_t* out,
                                        const uint8_t** next_rb) {
  if (!rb || !remain || !out || *remain < 8) return false;
  const uint16_t cnt = osm_be_read16(rb, 4);
  const size_t len = static_cast<size_t>(cir_fci_ccfs_fb_report_block_len(cnt));
  if (*remain < len) return false;
  out->ssrc = osm_be_read32(rb, 0);
  out->pkt_cnt = cnt;
  out->seq = osm_be_read16(rb, 6);
  out->pkt_elem = rb + 8;
  if (next_rb) *next_rb = rb + len;
  *remain -= len;
  return true;
}

bool cir_fci_parse_ccfs_fbi(const uint8_t* pkt, size_t len, uint16_t* fb_intv) {
  if (!fb_intv || !is_msg(pkt, len, CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_CCFS_FBI, kHdrLen + 2)) return false;
  *fb_intv = osm_be_read16(pkt, kHdrLen);
  return true;
}

int cir_fci_parse_ccfs_feedback2_hdr(const uint8_t* pkt, size_t len, cir_fci_ccfs_fb_hdr_t* out) {
  if (!check_ccfs_msg(__func__, pkt, len, out, "Invalid param, feedback is null", CIR_RTPFB_FMT_CCFS_FB2)) return 0;
  if (len < kHdrLen + 8) {
    OSM_LOG_ASSERT("SCP has invalid hdr(insufficient): %zu", len);
    return 0;
  }
  out->report_time = osm_be_read32(pkt, kHdrLen);
  out->fbm_seq = osm_be_read16(pkt, kHdrLen + 4);
  out->period = osm_be_read16(pkt, kHdrLen + 6);
  out->first_rb = pkt + kHdrLen + 8;
  return static_cast<int>(kHdrLen + 8);
}

int cir_fci_parse_ccfs_pkt_elements(const uint8_t* elems, size_t len, uint16_t* out, uint32_t cnt) {
  if (!elems) {
    OSM_LOG_ASSERT("Invalid param, buff is null");
    return 0;
  }
  if (len == 0) {
    OSM_LOG_ASSERT("Invalid param, buff_len is insufficient");
    return 0;
  }
  if (!out) {
    OSM_LOG_ASSERT("Invalid param, pkt_elems_out is null");
    return 0;
  }
  if (cnt == 0) {
    OSM_LOG_ASSERT("Invalid param, pkt_elems_out_size is insufficient");
    return 0;
  }
  size_t pos = 0;
  for (uint32_t i = 0; i < cnt; ++i) {
    const size_t n = (pos < len && (elems[pos] & 0x02)) ? 2 : 1;
    if (pos + n > len) {
      OSM_LOG_ASSERT("buff_len is insufficient, idx=%u, buff_len=%zu, read_len=%zu", i, len, pos + n);
      return 0;
    }
    out[i] = n == 2 ? osm_le_read16(elems, pos) : elems[pos];
    pos += n;
  }
  // The result steps to the next block; a block whose padding is cut off
  // would step past the message.
  const size_t step = round4(pos);
  if (step > len) {
    OSM_LOG_ASSERT("buff_len is insufficient, idx=%u, buff_len=%zu, read_len=%zu", cnt, len, step);
    return 0;
  }
  return static_cast<int>(step);
}

int cir_fci_parse_ccfs_report_block(const uint8_t* rb, size_t len, cir_fci_ccfs_rb_t* out) {
  if (!rb) {
    OSM_LOG_ASSERT("Invalid param, msg is null");
    return 0;
  }
  if (!out) {
    OSM_LOG_ASSERT("Invalid param, report_block_out is null");
    return 0;
  }
  if (len < 8) {
    OSM_LOG_ASSERT("SCP has invalid hdr(insufficient): %zu", len);
    return 0;
  }
  out->ssrc = osm_be_read32(rb, 0);
  out->pkt_cnt = osm_be_read16(rb, 4);
  out->seq = osm_be_read16(rb, 6);
  out->pkt_elem = rb + 8;
  return 8;
}

bool cir_fci_parse_rrr(const uint8_t* pkt, int len, cir_fci_rrr_t* out, uint32_t max_seq_cnt) {
  if (!pkt || len <= 0) {
    OSM_LOG_ASSERT("Invalid param: scp msg or size is wrong");
    return false;
  }
  if (!out || !out->seq || max_seq_cnt == 0) {
    OSM_LOG_ASSERT("Invalid param: rrr_out or max_seq_cnt is wrong");
    return false;
  }
  // The count field itself must be inside the message.
  if (len < static_cast<int>(kHdrLen) + 2) {
    OSM_LOG_ASSERT("Invalid msg len, len:%u", static_cast<unsigned>(len));
    return false;
  }
  if (pkt[1] != CIR_RTCP_PT_RTPFB) {
    OSM_LOG_ASSERT("Invalid pt, pt:%u", pkt[1]);
    return false;
  }
  if (hdr_fmt(pkt) != CIR_RTPFB_FMT_RRR) {
    OSM_LOG_ASSERT("Invalid fmt, fmt:%u", hdr_fmt(pkt));
    return false;
  }
  const uint8_t* p = pkt + kHdrLen;
  const uint32_t room = static_cast<uint32_t>(len - static_cast<int>(kHdrLen) - 2) / 2;
  const uint32_t n = std::min<uint32_t>(osm_be_read16(p, 0), room);
  out->seq_cnt = n;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t seq = osm_be_read16(p, 2 + 2 * i);
    if (i < max_seq_cnt)
      out->seq[i] = seq;
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Out seq array is insufficient, %u is skipped", static_cast<unsigned>(seq));
  }
  return true;
}

bool cir_fci_parse_rttrq(const uint8_t* pkt, size_t len, uint32_t* t1) {
  if (!t1 || !is_msg(pkt, len, CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_RTTRQ, kHdrLen + 4)) return false;
  *t1 = osm_be_read32(pkt, kHdrLen);
  return true;
}

bool cir_fci_parse_rttrs(const uint8_t* pkt, size_t len, uint32_t* t1, uint32_t* dslrq) {
  if (!t1 || !dslrq || !is_msg(pkt, len, CIR_RTCP_PT_RTPFB, CIR_RTPFB_FMT_RTTRS, kHdrLen + 8)) return false;
  *t1 = osm_be_read32(pkt, kHdrLen);
  *dslrq = osm_be_read32(pkt, kHdrLen + 4);
  return true;
}

int cir_rtcp_fb_get_hdr_len(void) { return static_cast<int>(kHdrLen); }

int cir_rtcp_fb_make_hdr(uint8_t* buf, uint8_t pt, uint8_t p, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t fmt,
                         uint32_t fci_words) {
  if (!buf) return 0;
  const uint32_t words = fci_words + 2;
  buf[0] = static_cast<uint8_t>(0x80 | (p ? 0x20 : 0) | (fmt & 0x1F));
  buf[1] = pt;
  osm_be_write16(buf, 2, static_cast<uint16_t>(words));
  osm_be_write32(buf, 4, sender_ssrc);
  osm_be_write32(buf, 8, media_ssrc);
  return static_cast<int>((words + 1) * 4);
}

int cir_rtcp_fb_make_hdr_with_len(uint8_t* buf, uint8_t pt, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t fmt,
                                  uint32_t fci_len) {
  return cir_rtcp_fb_make_hdr(buf, pt, fci_len % 4 != 0, sender_ssrc, media_ssrc, fmt, (fci_len + 3) / 4);
}

bool _fci_parse_scp_hdr(const uint8_t* pkt, size_t len, cir_fci_pei_t* out) {
  if (!pkt || !out || len < 4 || len != (static_cast<size_t>(osm_be_read16(pkt, 2)) + 1) * 4) {
    OSM_LOG_ASSERT("Failed to parse scp header");
    return false;
  }
  if (!is_msg(pkt, len, CIR_RTCP_PT_PSFB, CIR_PSFB_FMT_PEI, kHdrLen + 4)) return false;
  const uint8_t layer = pkt[kHdrLen + 3];
  out->last_pid = osm_be_read16(pkt, kHdrLen);
  out->error_count = pkt[kHdrLen + 2];
  out->t = (layer >> 3) & 7;
  out->s = layer & 7;
  out->flag = layer >> 7;
  return true;
}
