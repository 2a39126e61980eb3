/*
 * Turns received packets into frames and lays out the header and payload of packets to be sent. On
 * receive, cir_rtp_frame_create wraps the caller's buffer, parses it into frame->desc.rtp_desc and
 * records the header/payload split; cir_rtp_frame_depacketize later uses that split to step past
 * the header. On send, cir_rtp_frame_get_hdr_len sizes a header from the descriptor, and
 * cir_rtp_frame_packetize opens room for it in front of the payload. The steps meet in the frame's
 * descriptor, packet pointer and recorded head length.
 */
#include "media/transport/cir_rtp_frame.h"

#include <cstring>

#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "RTP-FRM";
const uint32_t kMoveFail = 0xFFFFFFFFu;

// The block of a received packet could not be taken as a known kind (another
// profile, or longer than the block object holds): keep its bytes as far as
// they fit, so that the descriptor still gives the header's real length, and
// mark the kind unknown.
void keep_foreign_block(cir_rtp_extension_t* ext, const uint8_t* blk) {
  const int len = cir_rtcp_get_len(blk);
  memset(ext, 0, sizeof(*ext));
  ext->type = cir_rtp_extension_helper_get_type(blk);
  // The length word sits in bytes 2-3, so it survives the cut: of a 200-byte block (length word
  // 49) 160 bytes are kept, yet cir_rtp_frame_get_hdr_len still counts 200.
  memcpy(ext->buf, blk, static_cast<size_t>(len < CIR_RTP_EXTENSION_MAX_LEN ? len : CIR_RTP_EXTENSION_MAX_LEN));
}

}  // namespace

uint32_t cir_frame_get_pkt_head_len(cir_frame_t* frame) { return frame ? frame->pkt_head_len : 0; }

cir_frame_t* cir_rtp_frame_create(cir_frame_zone_t* zone, uint8_t* pkt, uint32_t len, uint32_t ecn) {
  cir_frame_t* frame = cir_frame_create(zone, CIR_MEDIA_TYPE_UNKNOWN, 0, "rtp_frame");
  if (!frame) return nullptr;
  // The descriptor must be filled before the split below, which picks the header length by the
  // payload type stored there.
  if (!cir_frame_set_buf_with_offset(frame, pkt, len) || !cir_rtp_frame_make_desc_from_pkt_ecn(frame, pkt, len, ecn)) {
    cir_frame_release(frame, nullptr, "rtp_frame");
    return nullptr;
  }
  // The parser accepted the packet: its header lies inside it. A feedback
  // packet's head is its common header.
  const uint8_t pt = frame->desc.rtp_desc.pt;
  const uint32_t hdr_len = pt == CIR_RTCP_PT_RTPFB || pt == CIR_RTCP_PT_PSFB
                               ? static_cast<uint32_t>(CIR_RTCP_FB_HDR_LEN)
                               : static_cast<uint32_t>(cir_rtp_get_header_length(pkt));
  // The subtraction is unsigned and relies on hdr_len <= len; a longer header would wrap to a huge
  // payload length.
  cir_frame_set_pkt_layout(frame, hdr_len, len - hdr_len);
  return frame;
}

// Clearing the head length after a successful move makes a second call do nothing; after a failed
// move it stays, so the header still counts as present.
void cir_rtp_frame_depacketize(cir_frame_t* frame) {
  if (!frame || frame->pkt_head_len == 0) return;
  if (cir_frame_move_pkt_head_right(frame, frame->pkt_head_len) == kMoveFail) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to move head");
    return;
  }
  frame->pkt_head_len = 0;
}

// Works from the descriptor, not from packet bytes. With two CSRCs and an extension block whose
// length word is 1, the result is CIR_RTP_HDR_LEN + 8 + 8. A null frame or too large a CSRC count
// gives 0.
int cir_rtp_frame_get_hdr_len(cir_frame_t* frame) {
  if (!frame) return 0;
  const cir_frame_rtp_desc_t* r = &frame->desc.rtp_desc;
  if (r->cc > CIR_RTP_MAX_CSRC) {
    OSM_LOG_ASSERT("Invalid csrc count(%u)", r->cc);
    return 0;
  }
  int len = CIR_RTP_HDR_LEN + 4 * static_cast<int>(r->cc);
  if (r->x) len += cir_rtcp_get_len(r->ext.buf);
  return len;
}

bool cir_rtp_frame_make_desc_from_pkt(cir_frame_t* frame, const uint8_t* pkt, uint32_t len) {
  return cir_rtp_frame_make_desc_from_pkt_ecn(frame, pkt, len, 0);
}

// The descriptor is written only once parsing has succeeded, so a false return leaves it as it
// was. A packet of exactly CIR_RTP_HDR_LEN bytes is refused too.
bool cir_rtp_frame_make_desc_from_pkt_ecn(cir_frame_t* frame, const uint8_t* pkt, uint32_t len, uint32_t ecn) {
  if (!pkt) {
    OSM_LOG_ASSERT("cannot desc rtp pkt, pkt is null");
    return false;
  }
  if (len <= CIR_RTP_HDR_LEN) {
    OSM_LOG_ASSERT("The length of packet is too short(%dbyte)", static_cast<int>(len));
    return false;
  }
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  cir_rtp_pkt_info_t info;
  if (!cir_rtp_parse_pkt(pkt, len, &info)) {
    // The level is checked first so that the dump is formatted only when it will be logged.
    if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_MIN) {
      char dump[2048];
      osm_hexdump(dump, sizeof(dump), pkt, len);
      OSM_LOG_LINES(OSM_LOG_MIN, kTag, dump, "Failed to parse pkt:\n");
    }
    return false;
  }
  cir_frame_desc_t* d = &frame->desc;
  cir_frame_rtp_desc_t* r = &d->rtp_desc;
  r->rx_ecn = ecn;
  d->media_type = CIR_MEDIA_TYPE_UNKNOWN;
  // Feedback messages have no sequence number, timestamp or CSRC list; those descriptor fields
  // keep their earlier values.
  if (!info.is_rtp) {
    r->sender_ssrc = info.hdr.rtcp.packetsender_ssrc;
    r->pt = info.pt;
    d->format |= CIR_FRAME_FMT_RTP;
    OSM_LOG(OSM_LOG_INFO, kTag,
            "make frame desc from fbm[pt:%d, sender_ssrc:%x, remote_ssrc:%x] rx_ecn:%u, len:%d(%d=%d+%d)", info.pt,
            info.hdr.rtcp.packetsender_ssrc, info.hdr.rtcp.mediasource_ssrc, ecn, static_cast<int>(len),
            static_cast<int>(cir_frame_get_pkt_len(frame)), static_cast<int>(frame->pkt_head_len),
            static_cast<int>(frame->payload_len));
    return true;
  }
  const cir_rtp_hdr_t* h = &info.hdr.rtp;
  r->sender_ssrc = h->ssrc;
  r->ssrc = h->ssrc;
  r->marker = h->marker;
  r->pt = h->pt;
  r->seq = h->seq;
  // xseq and xts start out equal to the wire values; no wraparound is resolved here.
  r->xseq = h->seq;
  r->x = h->x;
  r->ts = h->ts;
  r->xts = h->ts;
  r->cc = h->cc;
  memcpy(r->csrc, h->csrc, sizeof(r->csrc[0]) * h->cc);
  // Without the x bit r->ext is left untouched, so readers must test r->x before using it.
  if (h->x && !cir_rtp_extension_init_with_ptr(&r->ext, h->ext)) keep_foreign_block(&r->ext, h->ext);
  d->format |= CIR_FRAME_FMT_RTP;
  OSM_LOG(OSM_LOG_DBG, kTag,
          "rtp[seq:%lld(%d), x:%d(%d), marker:%d(%d), ts:%lld(%u), ssrc:%x(%x)] rx_ecn:%u, len:%d=%d+%d",
          static_cast<long long>(r->xseq), h->seq, r->x, h->x, r->marker, h->marker, static_cast<long long>(r->xts),
          h->ts, r->ssrc, h->ssrc, ecn, static_cast<int>(len), h->hdr_len, info.payload_len);
  return true;
}

int cir_rtp_frame_packetize(cir_frame_t* frame, int hdr_len, int payload_len) {
  if (hdr_len < CIR_RTP_HDR_LEN) {
    OSM_LOG_ASSERT("Invalid rtp_hdr_len(%d)", hdr_len);
    return -1;
  }
  if (!frame || payload_len < 0) {
    OSM_LOG_ASSERT("Invalid parameter (hdr_len:%d, payload_len:%d)", hdr_len, payload_len);
    return -1;
  }
  // A frame that already holds bytes needs its head moved left to make room for the header; an
  // empty one starts the header at the current position.
  if (cir_frame_get_pkt_len(frame) != 0 &&
      cir_frame_move_pkt_head_left(frame, static_cast<uint32_t>(hdr_len)) == kMoveFail) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to move pkt head (offset=%d)", static_cast<int>(frame->pkt - frame->buf_x));
    return -1;
  }
  // The header and payload must lie inside the buffer: the alignment below
  // moves all of their bytes.
  const uint64_t pkt_len = static_cast<uint64_t>(hdr_len) + static_cast<uint64_t>(payload_len);
  if (!frame->pkt || pkt_len > cir_frame_get_pkt_bufsize(frame)) {
    OSM_LOG_ASSERT("Invalid parameter (hdr_len:%d, payload_len:%d)", hdr_len, payload_len);
    return -1;
  }
  cir_frame_set_pkt_layout(frame, static_cast<uint32_t>(hdr_len), static_cast<uint32_t>(payload_len));
  // Brings the packet start down to a 4-byte boundary: an address with remainder 2 moves left by
  // 2, and the bytes follow. The ranges overlap, hence memmove.
  const uint32_t align = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(frame->pkt) % 4);
  if (align != 0) {
    uint8_t* old_start = frame->pkt;
    if (cir_frame_move_pkt_head_left(frame, align) == kMoveFail) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to align pkt head (align=%d)", static_cast<int>(align));
      return -1;
    }
    memmove(frame->pkt, old_start, static_cast<size_t>(pkt_len));
  }
  return static_cast<int>(pkt_len);
}

// Records the two lengths without moving the packet pointer or any bytes, and returns the header
// length, whereas cir_rtp_frame_packetize returns the total.
int cir_rtp_frame_set_pkt_len(cir_frame_t* frame, int hdr_len, int payload_len) {
  if (!frame || hdr_len < 0 || payload_len < 0) {
    OSM_LOG_ASSERT("Invalid parameter (hdr_len:%d, payload_len:%d)", hdr_len, payload_len);
    return -1;
  }
  if (frame->pkt_head_len != 0)
    OSM_LOG(OSM_LOG_DBG, kTag, "The frame already has header[%d], it will be removed",
            static_cast<int>(frame->pkt_head_len));
  cir_frame_set_pkt_layout(frame, static_cast<uint32_t>(hdr_len), static_cast<uint32_t>(payload_len));
  return hdr_len;
}
