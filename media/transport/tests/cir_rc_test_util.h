// Test helpers for the rate-control modules: RTP frames with the descriptor
// fields the sender base, the frame buffer and the feedback generator read.
#pragma once

#include <cstdint>

#include "media/core/cir_frame.h"

namespace cir_rc_test {

// A frame of `size` packet bytes for (ssrc, pt) with extended sequence
// number xseq and the received ECN value; the caller owns one reference.
inline cir_frame_t* MakeRtpFrame(cir_frame_zone_t* zone, uint32_t ssrc, uint8_t pt, int64_t xseq, uint32_t size = 100,
                                 uint32_t ecn = 0) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, size + 64, "rc_test");
  if (!f) return nullptr;
  cir_frame_set_pkt_layout(f, 12, size - 12);
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  d->ssrc = ssrc;
  d->rtp_desc.ssrc = ssrc;
  d->rtp_desc.pt = pt;
  d->rtp_desc.seq = static_cast<uint16_t>(xseq);
  d->rtp_desc.xseq = xseq;
  d->rtp_desc.xts = xseq * 960;
  d->rtp_desc.rx_ecn = ecn;
  return f;
}

}  // namespace cir_rc_test
