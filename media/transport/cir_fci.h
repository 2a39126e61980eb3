// RTCP feedback messages (the engine's "SCP" messages): the 12-byte common
// header and, per message type, the FCI writer and its bounded reader.
//
// All multi-byte FCI fields are big-endian except the CCFS_FB packet element
// and the CCFS_CTRL command head, which are 16-bit little-endian values.
// Writers fill the FCI first and the common header last and return the message
// length in bytes (0 on failure); padding bytes they add are written as zero.
// Readers check type, FMT and length before they read a field and never read
// past the length given. Nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// Feedback message types: packet type 205 (RTPFB) and 206 (PSFB).
enum : uint8_t {
  CIR_RTPFB_FMT_RRR = 5,
  CIR_RTPFB_FMT_CCFS_FB = 9,
  CIR_RTPFB_FMT_CCFS_FBI = 10,
  CIR_RTPFB_FMT_CCFS_FB2 = 11,
  CIR_RTPFB_FMT_CCFS_CTRL = 12,
  CIR_RTPFB_FMT_RTTRQ = 15,
  CIR_RTPFB_FMT_RTTRS = 16,
  CIR_RTPFB_FMT_PRETXR = 17,
  CIR_RTPFB_FMT_MAX = 31,
  CIR_PSFB_FMT_PEI = 16,
  CIR_PSFB_FMT_MAX = 31,
};

// A CCFS_CTRL command: head = data length (bits 15-6) | cmt (bits 5-1) | x
// (bit 0: another command follows), host order; data points at the bytes.
typedef struct cir_fci_ccfs_ctrl_msg {
  uint16_t hdr;
  const uint8_t* data;
} cir_fci_ccfs_ctrl_msg_t;

// A CCFS_FB2 report block to write.
typedef struct cir_fci_ccfs_report_block {
  uint32_t ssrc;
  uint16_t pkt_cnt;
  uint16_t start_seq;
  const uint8_t* pkt_elems;  // packet-element bytes
  uint32_t pkt_len;          // their count
} cir_fci_ccfs_report_block_t;

// A parsed report block of CCFS_FB or CCFS_FB2.
typedef struct cir_fci_ccfs_rb {
  uint32_t ssrc;
  uint16_t pkt_cnt;
  uint16_t seq;             // end_seq in CCFS_FB, start_seq in CCFS_FB2
  const uint8_t* pkt_elem;  // first packet element
} cir_fci_ccfs_rb_t;

// A parsed CCFS_FB / CCFS_FB2 feedback header.
typedef struct cir_fci_ccfs_fb_hdr {
  uint32_t report_time;  // ms
  uint16_t fbm_seq;
  uint16_t period;          // ms since the previous feedback
  const uint8_t* first_rb;  // first report block
} cir_fci_ccfs_fb_hdr_t;

// A parsed RRR: the message's count, and the first numbers in the caller's
// array of `max_seq_cnt` entries.
typedef struct cir_fci_rrr {
  uint32_t seq_cnt;
  uint16_t* seq;
} cir_fci_rrr_t;

// A parsed PEI.
typedef struct cir_fci_pei {
  uint16_t last_pid;
  uint8_t error_count;
  uint8_t t;     // temporal layer id, bits 5-3 of the layer byte
  uint8_t s;     // spatial layer id, bits 2-0
  uint8_t flag;  // bit 7 of the layer byte
} cir_fci_pei_t;

// ---- common --------------------------------------------------------------

// Header with a length field of fci_words + 2; returns (fci_words + 3) x 4.
int cir_rtcp_fb_make_hdr(uint8_t* buf, uint8_t pt, uint8_t p, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t fmt,
                         uint32_t fci_words);
// The same from an FCI byte length: padding bit set and words rounded up when
// it is not a multiple of 4.
int cir_rtcp_fb_make_hdr_with_len(uint8_t* buf, uint8_t pt, uint32_t sender_ssrc, uint32_t media_ssrc, uint8_t fmt,
                                  uint32_t fci_len);
int cir_rtcp_fb_get_hdr_len(void);
const char* cir_fci_fmt_to_str(uint8_t pt, uint8_t fmt);

// ---- writers ---------------------------------------------------------------

int cir_fci_make_rrr(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc, const uint16_t* seqs,
                     uint32_t seq_cnt);

// CCFS_FB pieces, assembled by the feedback generator; the caller sizes the
// buffer (cir_fci_ccfs_fb_report_block_len) and writes the header last.
int cir_fci_make_ccfs_fb_rtcp_hdr(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t msg_len);
// Writes FCI bytes 0-7 behind the common header; returns 20 and the first block's place.
int cir_fci_make_ccfs_fb_hdr(uint8_t* buf, uint32_t report_time, uint16_t fbm_seq, uint16_t period, uint8_t** first_rb);
// Writes a block head; returns the block's length and the places of its first
// element and of the next block.
int cir_fci_make_ccfs_fb_report_block(uint8_t* rb, uint32_t ssrc, uint16_t pkt_cnt, uint16_t end_seq,
                                      uint8_t** first_elem, uint8_t** next_rb);
// Writes one 2-byte element (little-endian: received bit 0, ECN bits 2-1, the
// 13-bit offset in bits 15-3) and advances *place.
void cir_fci_make_ccfs_fb_pkt_element(uint8_t** place, uint8_t received, uint8_t ecn, uint16_t offset);
int cir_fci_ccfs_fb_report_block_len(uint16_t pkt_cnt);

int cir_fci_make_ccfs_fbi(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t fb_intv);
int cir_fci_make_ccfs_feedback2(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc,
                                uint32_t report_time, uint16_t fbm_seq, uint16_t period,
                                const cir_fci_ccfs_report_block_t* rbs, uint32_t rb_cnt);
// One CCFS_FB2 packet element; returns its size (1 or 2), 0 on failure.
int cir_fci_make_ccfs_pkt_element(uint8_t* place, size_t room, uint8_t lost, uint8_t ecn, int32_t delta);
int cir_fci_make_ccfs_ctrl(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc,
                           const cir_fci_ccfs_ctrl_msg_t* msgs, uint32_t msg_cnt);
// Fixed-size messages; the buffer must hold 16 bytes (20 for RTTRS).
int cir_fci_make_rttrq(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t t1);
int cir_fci_make_rttrs(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint32_t t1, uint32_t dslrq);
// Writes nothing (0) into a buffer of less than 16 bytes.
int cir_fci_make_pretxr(uint8_t* buf, size_t size, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t interval,
                        uint16_t count);
// PEI; layer_id holds t in its low 16 bits and s in its high 16 bits.
int cir_fci_make_scp_hdr(uint8_t* buf, uint32_t sender_ssrc, uint32_t media_ssrc, uint16_t last_pid,
                         uint8_t error_count, uint32_t layer_id);

// ---- readers (packet = the whole RTCP message from its common header) ------

bool cir_fci_parse_rrr(const uint8_t* pkt, int len, cir_fci_rrr_t* out, uint32_t max_seq_cnt);
// CCFS_FB walk: header, then per block the block and its elements. *remain
// goes in as the bytes from the given place and comes out reduced.
bool cir_fci_parse_ccfs_fb_hdr(const uint8_t* pkt, size_t* remain, cir_fci_ccfs_fb_hdr_t* out);
bool cir_fci_parse_ccfs_fb_report_block(const uint8_t* rb, size_t* remain, cir_fci_ccfs_rb_t* out,
                                        const uint8_t** next_rb);
bool cir_fci_ccfs_fb_get_pkt_element(const cir_fci_ccfs_rb_t* rb, uint32_t idx, uint16_t* out);
bool cir_fci_parse_ccfs_fbi(const uint8_t* pkt, size_t len, uint16_t* fb_intv);
// CCFS_FB2 walk: each step returns the bytes it consumed, 0 on failure.
int cir_fci_parse_ccfs_feedback2_hdr(const uint8_t* pkt, size_t len, cir_fci_ccfs_fb_hdr_t* out);
int cir_fci_parse_ccfs_report_block(const uint8_t* rb, size_t len, cir_fci_ccfs_rb_t* out);
// Elements as 16-bit values: low byte the element's first byte, high byte its
// second (0 for a 1-byte element). Returns the bytes read rounded up to 4.
int cir_fci_parse_ccfs_pkt_elements(const uint8_t* elems, size_t len, uint16_t* out, uint32_t cnt);
// First command; returns 12 + its length.
int cir_fci_parse_ccfs_ctrl(const uint8_t* pkt, size_t len, cir_fci_ccfs_ctrl_msg_t* out);
// One command at a place; returns 2 + its data length.
int cir_fci_parse_ccfs_ctrl_msg(const uint8_t* msg, size_t len, cir_fci_ccfs_ctrl_msg_t* out);
bool cir_fci_parse_rttrq(const uint8_t* pkt, size_t len, uint32_t* t1);
bool cir_fci_parse_rttrs(const uint8_t* pkt, size_t len, uint32_t* t1, uint32_t* dslrq);
// The largest round-trip time in ms that a measurement may give; a larger
// one comes from a broken or forged response and is ignored.
enum : uint32_t { CIR_FCI_RTT_MAX_MS = 10000 };
// PEI; the length must equal the header's declared length.
bool _fci_parse_scp_hdr(const uint8_t* pkt, size_t len, cir_fci_pei_t* out);
