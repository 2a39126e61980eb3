#include "media/transport/cir_rtp.h"

#include <climits>
#include <cstring>

#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"

namespace {

const char kTagRtp[] = "rtp";
const char kTagParse[] = "CIRRA";

// The packet ends before the header that its first bytes declare.
int refuse_short(size_t len, size_t hdr_len) {
  OSM_LOG(OSM_LOG_MIN, kTagParse, "Too short packet(len:%zu, hdr_len:%zu)", len, hdr_len);
  return 0;
}

}  // namespace

int cir_rtcp_fb_parse_hdr(const uint8_t* pkt, size_t len, cir_rtcp_fb_hdr_t* out) {
  if (!pkt || !out || len < CIR_RTCP_FB_HDR_LEN) return 0;
  out->fmt = pkt[0] & 0x1F;
  out->p = (pkt[0] >> 5) & 1;
  out->version = pkt[0] >> 6;
  out->pt = pkt[1];
  out->len = (static_cast<uint32_t>(osm_be_read16(pkt, 2)) + 1) * 4;
  out->packetsender_ssrc = osm_be_read32(pkt, 4);
  out->mediasource_ssrc = osm_be_read32(pkt, 8);
  return 1;
}

void cir_rtcp_fb_print_hdr(const cir_rtcp_fb_hdr_t* hdr, osm_ostr_t* sink) {
  if (!hdr || !sink) return;
  osm_ostr_add_format(sink, -1, "p[%d],version[%d], packetsender_ssrc[%u], mediasource_ssrc[%u]\n", hdr->p,
                      hdr->version, hdr->packetsender_ssrc, hdr->mediasource_ssrc);
  osm_ostr_add_format(sink, -1, "len[%d], pt[%d], fmt[%d]", static_cast<int>(hdr->len), hdr->pt, hdr->fmt);
}

int cir_rtcp_get_len(const uint8_t* blk) { return (static_cast<int>(osm_be_read16(blk, 2)) + 1) * 4; }

int cir_rtp_get_header_length(const uint8_t* pkt) {
  int len = CIR_RTP_HDR_LEN + 4 * (pkt[0] & 0x0F);
  if (pkt[0] & 0x10) len += cir_rtcp_get_len(pkt + len);
  return len;
}

int cir_rtp_helper_make_hdr(uint8_t* buf, uint32_t size, uint8_t pt, uint8_t marker, uint16_t seq, uint32_t ts,
                            uint32_t ssrc, int cc, const uint32_t* csrc, int x, const uint8_t* ext, uint32_t ext_len) {
  if (cc < 0 || cc > CIR_RTP_MAX_CSRC) {
    OSM_LOG(OSM_LOG_MIN, kTagRtp, "Too large num cc[%d]", cc);
    return 0;
  }
  if (ext_len % 4 != 0) {
    OSM_LOG(OSM_LOG_MIN, kTagRtp, "Invalid extension len=%d", static_cast<int>(ext_len));
    return 0;
  }
  // 64-bit sum: a huge ext_len must not wrap past the size check.
  uint64_t hdr_len = CIR_RTP_HDR_LEN + 4ull * static_cast<uint32_t>(cc) + ext_len;
  if (!buf || hdr_len > size) {
    OSM_LOG(OSM_LOG_MIN, kTagRtp, "Not enough size to make pkt");
    return 0;
  }
  if ((cc > 0 && !csrc) || (x == 1 && ext_len > 0 && !ext) || hdr_len > INT_MAX) {
    OSM_LOG_ASSERT("Invalid parameter");
    return 0;
  }
  // X is set only when a block follows: a header with X and no block would
  // make the peer read the payload as an extension.
  const bool with_ext = x == 1 && ext_len > 0;
  buf[0] = static_cast<uint8_t>(0x80 | (with_ext ? 0x10 : 0) | cc);
  buf[1] = static_cast<uint8_t>((pt & 0x7F) | (marker ? 0x80 : 0));
  osm_be_write16(buf, 2, seq);
  osm_be_write32(buf, 4, ts);
  osm_be_write32(buf, 8, ssrc);
  for (int i = 0; i < cc; ++i) osm_be_write32(buf, CIR_RTP_HDR_LEN + 4 * i, csrc[i]);
  if (with_ext) memcpy(buf + CIR_RTP_HDR_LEN + 4 * cc, ext, ext_len);
  return static_cast<int>(hdr_len);
}

bool cir_rtp_is_rtp_pkt(const uint8_t* pkt) {
  // (b - 35) mod 128 <= 60 exactly when the low seven bits lie in 35..95.
  return static_cast<uint8_t>((pkt[1] - 35) & 0x7F) > 60;
}

int cir_rtp_parse_pkt(const uint8_t* pkt, size_t len, cir_rtp_pkt_info_t* info) {
  if (!info) return 0;
  if (!pkt || len < 2 || len > INT_MAX) return refuse_short(len, CIR_RTP_HDR_LEN);

  size_t hdr_len = 0;
  if (cir_rtp_is_rtp_pkt(pkt)) {
    if (len < CIR_RTP_HDR_LEN) return refuse_short(len, CIR_RTP_HDR_LEN);
    cir_rtp_hdr_t* h = &info->hdr.rtp;
    h->version = pkt[0] >> 6;
    h->p = (pkt[0] >> 5) & 1;
    h->x = (pkt[0] >> 4) & 1;
    h->cc = pkt[0] & 0x0F;
    h->marker = pkt[1] >> 7;
    h->pt = pkt[1] & 0x7F;
    h->seq = osm_be_read16(pkt, 2);
    h->ts = osm_be_read32(pkt, 4);
    h->ssrc = osm_be_read32(pkt, 8);

    hdr_len = CIR_RTP_HDR_LEN + 4u * h->cc;
    if (len < hdr_len) return refuse_short(len, hdr_len);
    if (h->x) {
      // The length word must be inside the packet before it is read, and the
      // whole block before the header is accepted.
      if (len < hdr_len + 4) return refuse_short(len, hdr_len + 4);
      size_t ext_len = static_cast<size_t>(cir_rtcp_get_len(pkt + hdr_len));
      if (len < hdr_len + ext_len) return refuse_short(len, hdr_len + ext_len);
      h->ext = pkt + hdr_len;
      hdr_len += ext_len;
    }
    if (h->cc > 0) {
      for (int i = 0; i < CIR_RTP_MAX_CSRC; ++i)
        h->csrc[i] = i < h->cc ? osm_be_read32(pkt, CIR_RTP_HDR_LEN + 4 * i) : 0;
    }
    h->hdr_len = static_cast<int>(hdr_len);
    info->is_rtp = 1;
    info->pt = h->pt;
  } else if (pkt[1] == CIR_RTCP_PT_RTPFB || pkt[1] == CIR_RTCP_PT_PSFB) {
    if (!cir_rtcp_fb_parse_hdr(pkt, len, &info->hdr.rtcp)) return refuse_short(len, CIR_RTCP_FB_HDR_LEN);
    hdr_len = CIR_RTCP_FB_HDR_LEN;
    info->is_rtp = 0;
    info->pt = pkt[1];
  } else {
    OSM_LOG(OSM_LOG_MIN, kTagParse, "Invalid Payload Type : %d", pkt[1]);
    return 0;
  }
  info->payload = pkt + hdr_len;
  info->payload_len = static_cast<int>(len - hdr_len);
  return 1;
}
