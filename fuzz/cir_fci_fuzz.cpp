// Received RTCP feedback messages through every FCI reader, including the
// walks over CCFS_FB and CCFS_FB2 report blocks and CCFS_CTRL commands.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/transport/cir_fci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint16_t seqs[16];
  cir_fci_rrr_t rrr{0, seqs};
  cir_fci_parse_rrr(data, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size), &rrr, 16);

  uint16_t u16;
  uint32_t a, b;
  cir_fci_parse_ccfs_fbi(data, size, &u16);
  cir_fci_parse_rttrq(data, size, &a);
  cir_fci_parse_rttrs(data, size, &a, &b);
  cir_fci_pei_t pei;
  _fci_parse_scp_hdr(data, size, &pei);

  // CCFS_FB: header, then blocks and their elements.
  size_t remain = size;
  cir_fci_ccfs_fb_hdr_t fh;
  if (cir_fci_parse_ccfs_fb_hdr(data, &remain, &fh)) {
    const uint8_t* rb = fh.first_rb;
    cir_fci_ccfs_rb_t r;
    const uint8_t* next;
    while (cir_fci_parse_ccfs_fb_report_block(rb, &remain, &r, &next)) {
      for (uint32_t i = 0; i < r.pkt_cnt; ++i) cir_fci_ccfs_fb_get_pkt_element(&r, i, &u16);
      if (remain > size) abort();
      rb = next;
    }
  }

  // CCFS_FB2: each step returns what it consumed.
  int n = cir_fci_parse_ccfs_feedback2_hdr(data, size, &fh);
  size_t pos = n > 0 ? static_cast<size_t>(n) : size;
  while (pos < size) {
    cir_fci_ccfs_rb_t r;
    if (cir_fci_parse_ccfs_report_block(data + pos, size - pos, &r) != 8) break;
    pos += 8;
    if (r.pkt_cnt == 0) continue;
    static uint16_t elems[65535];
    n = cir_fci_parse_ccfs_pkt_elements(data + pos, size - pos, elems, r.pkt_cnt);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
    if (pos > size) abort();
  }

  // CCFS_CTRL: the first command, then the others while bit 0 says so.
  cir_fci_ccfs_ctrl_msg_t m;
  n = cir_fci_parse_ccfs_ctrl(data, size, &m);
  pos = n > 0 ? static_cast<size_t>(n) : size;
  while (pos < size && (m.hdr & 1)) {
    n = cir_fci_parse_ccfs_ctrl_msg(data + pos, size - pos, &m);
    if (n <= 0) break;
    pos += static_cast<size_t>(n);
  }
  if (pos > size) abort();
  return 0;
}
