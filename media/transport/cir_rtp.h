// RTP packet header and parser: writes the fixed RTP header in front of a
// payload, tells RTP from RTCP feedback on a shared port and parses a received
// packet into plain records.
//
// Every routine is stateless and reentrant, never allocates and never reads or
// writes past the lengths it is given. Wire fields are big-endian; the parsed
// records hold host-order values. Pointers in the parsed records point into the
// caller's packet and live as long as it does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ostr.h"

enum : int {
  CIR_RTP_HDR_LEN = 12,      // fixed RTP header
  CIR_RTP_MAX_CSRC = 15,     // CSRC count field is 4 bits
  CIR_RTCP_FB_HDR_LEN = 12,  // RTCP feedback common header
  CIR_RTCP_PT_RTPFB = 205,   // transport-layer feedback
  CIR_RTCP_PT_PSFB = 206,    // payload-specific feedback
};

// A parsed RTP header.
typedef struct cir_rtp_hdr {
  uint32_t ssrc;
  uint32_t ts;
  uint16_t seq;
  uint8_t cc;  // CSRC count
  uint8_t x;   // extension bit
  uint8_t p;   // padding bit
  uint8_t version;
  uint8_t pt;  // payload type
  uint8_t marker;
  uint32_t csrc[CIR_RTP_MAX_CSRC];  // host order; zero beyond `cc` when `cc` is not 0
  int hdr_len;                      // 12 + 4 x cc, plus the whole extension block when x is set
  const uint8_t* ext;               // extension block's profile word, set only when x is set
} cir_rtp_hdr_t;

// A parsed RTCP feedback common header.
typedef struct cir_rtcp_fb_hdr {
  uint32_t packetsender_ssrc;
  uint32_t mediasource_ssrc;
  uint32_t len;  // whole RTCP packet length in bytes: (length field + 1) x 4
  uint8_t fmt;
  uint8_t p;
  uint8_t version;
  uint8_t pt;
} cir_rtcp_fb_hdr_t;

// The result of cir_rtp_parse_pkt.
typedef struct cir_rtp_pkt_info {
  uint8_t pt;      // RTP payload type, or the RTCP packet type (205 or 206)
  uint8_t is_rtp;  // 1 RTP, 0 RTCP feedback
  union {
    cir_rtp_hdr_t rtp;
    cir_rtcp_fb_hdr_t rtcp;
  } hdr;
  const uint8_t* payload;  // just behind the header (the FCI for RTCP)
  int payload_len;         // packet length minus the header length, never negative
} cir_rtp_pkt_info_t;

// Receive-check result that the RTP session writes into a frame descriptor.
// On the send side the two difference fields hold the differences of the
// extended sequence number and timestamp to the previous frame.
typedef struct cir_rtp_rx_status {
  uint32_t status;   // CIR_RTP_RX_STATUS_* bits
  int32_t diff_seq;  // signed 16-bit difference to the highest sequence number seen, 1 after a restart
  int32_t diff_ts;   // difference to the highest timestamp seen
} cir_rtp_rx_status_t;

enum : uint32_t {
  CIR_RTP_RX_STATUS_BAD = 1u << 0,
  CIR_RTP_RX_STATUS_BAD_PT = 1u << 1,
  CIR_RTP_RX_STATUS_BAD_SSRC = 1u << 2,
  CIR_RTP_RX_STATUS_DUP = 1u << 3,
  CIR_RTP_RX_STATUS_OUT = 1u << 4,
  CIR_RTP_RX_STATUS_PROB = 1u << 5,
  CIR_RTP_RX_STATUS_RESTART = 1u << 6,
  CIR_RTP_RX_STATUS_FIRST = 1u << 7,
};

// Writes an RTP header into buf: version 2, no padding, the CSRCs big-endian
// and, when x is 1, the extension block (profile word, length word and data,
// already in wire order) copied unchanged; the X bit is set only when block
// bytes follow. The result is 12 + 4 x cc + ext_len (ext_len counts in every
// case, so pass 0 without an extension), or 0 with nothing written when cc is
// outside 0..15, ext_len is not a multiple of 4, the buffer is smaller than the
// header, or a CSRC list or block that is needed is missing.
int cir_rtp_helper_make_hdr(uint8_t* buf, uint32_t size, uint8_t pt, uint8_t marker, uint16_t seq, uint32_t ts,
                            uint32_t ssrc, int cc, const uint32_t* csrc, int x, const uint8_t* ext, uint32_t ext_len);

// True (RTP) unless the second byte's low seven bits lie in 35..95, the range
// that holds the RTCP packet types 192..223. The packet must hold 2 bytes.
bool cir_rtp_is_rtp_pkt(const uint8_t* pkt);

// Parses an RTP packet or an RTCP feedback packet (type 205 or 206). Result 1
// on success, 0 on failure (the output may be partly written). A packet shorter
// than the header its first bytes declare is refused before any CSRC or
// extension byte is read.
int cir_rtp_parse_pkt(const uint8_t* pkt, size_t len, cir_rtp_pkt_info_t* info);

// Header length of a raw RTP packet from its first bytes (12 + 4 x CC, plus the
// extension block when X is set). Reads up to the extension's length word:
// call it on packets that cir_rtp_parse_pkt accepted.
int cir_rtp_get_header_length(const uint8_t* pkt);

// (word count in bytes 2-3 + 1) x 4: an RTCP packet's length, or an RTP
// header-extension block's whole length. The block must hold 4 bytes.
int cir_rtcp_get_len(const uint8_t* blk);

// Reads the 12-byte feedback common header. Result 1, or 0 for a null argument
// or fewer than 12 bytes.
int cir_rtcp_fb_parse_hdr(const uint8_t* pkt, size_t len, cir_rtcp_fb_hdr_t* out);

// Appends the header's fields to a text (diagnostics).
void cir_rtcp_fb_print_hdr(const cir_rtcp_fb_hdr_t* hdr, osm_ostr_t* sink);
