// Received datagrams through the RTP/RTCP parser: every input is either
// refused or parsed into a header that lies within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/transport/cir_rtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cir_rtp_pkt_info_t info;
  if (!cir_rtp_parse_pkt(data, size, &info)) return 0;
  // The payload lies inside the input and its length is never negative.
  if (info.payload_len < 0 || info.payload < data || info.payload + info.payload_len != data + size) abort();
  if (info.is_rtp) {
    const cir_rtp_hdr_t& h = info.hdr.rtp;
    if (cir_rtp_get_header_length(data) != h.hdr_len) abort();
    if (h.x && (h.ext < data || h.ext + cir_rtcp_get_len(h.ext) > data + size)) abort();
  } else {
    cir_rtcp_fb_hdr_t fb;
    if (!cir_rtcp_fb_parse_hdr(data, size, &fb) || fb.pt != info.pt) abort();
  }
  return 0;
}
