// Received header-extension blocks: the block object is rebuilt from a parsed
// packet and walked with every element decoder; the transport method is read
// and rewritten, and the input's tail is offered as a new element. The same
// bytes also go to the decoders directly, in every kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"

namespace {

const int kKinds[] = {CIR_RTP_EXTENSION_TYPE_QUARN, CIR_RTP_EXTENSION_TYPE_1BYTE, CIR_RTP_EXTENSION_TYPE_2BYTE};

void decode_all(const uint8_t* p, uint32_t n, int kind) {
  uint8_t a, b;
  cir_rtp_xtn_elem_sdes_t sdes;
  cir_rtp_xtn_elem_pld_t pld;
  cir_rtp_xtn_elem_vfd_t vfd;
  cir_rtp_xtn_elem_vsd_t vsd;
  cir_rtp_xtn_elem_ali_decode(p, n, &a, &b, kind);
  cir_rtp_xtn_elem_cvo_decode(p, n, &a, kind);
  cir_rtp_xtn_elem_sdes_decode(p, n, &sdes, kind);
  if (kind != CIR_RTP_EXTENSION_TYPE_QUARN) return;
  if (cir_rtp_xtn_elem_pld_decode(p, n, &pld) && pld.cnt > CIR_RTP_XTN_PLD_MAX_VALUES) abort();
  if (cir_rtp_xtn_elem_vfd_decode(p, n, &vfd)) {
    if (vfd.cnt > CIR_RTP_XTN_VFD_MAX_ENTRIES) abort();
    // What was decoded encodes again.
    uint8_t out[CIR_RTP_EXTENSION_MAX_LEN + 8];
    if (vfd.cnt > 0 && cir_rtp_xtn_elem_vfd_encode(&vfd, out, sizeof(out)) != static_cast<int>(2 + 6 * vfd.cnt))
      abort();
  }
  if (cir_rtp_xtn_elem_vsd_decode(p, n, &vsd)) {
    if (vsd.st_cnt > CIR_RTP_XTN_VSD_MAX_ST || vsd.cnt_al_csrc > CIR_RTP_XTN_VSD_MAX_CSRC) abort();
    uint8_t out[64];
    cir_rtp_xtn_elem_vsd_encode(&vsd, out, sizeof(out));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int kind : kKinds) decode_all(data, static_cast<uint32_t>(size), kind);

  cir_rtp_pkt_info_t info;
  if (!cir_rtp_parse_pkt(data, size, &info) || !info.is_rtp || !info.hdr.rtp.x) return 0;
  const uint8_t* blk = info.hdr.rtp.ext;
  const int blk_len = cir_rtcp_get_len(blk);
  if (blk_len <= CIR_RTP_EXTENSION_MAX_LEN) cir_rtp_extension_helper_get_elem_ptr(blk, blk_len, 1, nullptr);

  cir_rtp_extension_t ext;
  if (!cir_rtp_extension_init_with_ptr(&ext, blk)) return 0;
  const int kind = ext.type;
  uint32_t pos = 4 + (kind == CIR_RTP_EXTENSION_TYPE_QUARN ? 4u * (ext.buf[1] & 0x0F) : 0u);
  while (pos < CIR_RTP_EXTENSION_MAX_LEN) {
    cir_rtp_xtn_elem_hdr_t h;
    if (!cir_rtp_extension_elem_hdr_decode(kind, ext.buf + pos, CIR_RTP_EXTENSION_MAX_LEN - pos, &h) || h.id == 0)
      break;
    const uint8_t* at = ext.buf + pos + h.pad;
    decode_all(at, h.byte_len, kind);
    decode_all(at, CIR_RTP_EXTENSION_MAX_LEN - pos - h.pad, kind);
    cir_rtp_xtn_elem_hdr_t found;
    const uint8_t* p = cir_rtp_extension_get_elem(&ext, h.id, &found);
    if (!p || p > at) abort();  // the first element of that id is at or before this one
    pos += h.pad + h.byte_len;
  }

  cir_rtp_trans_method_t tm;
  if (cir_rtp_extension_get_trans_method(&ext, &tm)) {
    tm.tm = (tm.tm + 1) % 4;
    if (cir_rtp_extension_is_valid_trans_method(&tm)) cir_rtp_extension_set_trans_method(&ext, &tm);
  }
  if (info.payload_len > 0) {
    const uint32_t n = static_cast<uint32_t>(info.payload_len);
    cir_rtp_extension_add_elem(&ext, info.payload, n, kind);
  }
  // The block never grows past its storage.
  if (cir_rtcp_get_len(ext.buf) > CIR_RTP_EXTENSION_MAX_LEN) abort();
  return 0;
}
