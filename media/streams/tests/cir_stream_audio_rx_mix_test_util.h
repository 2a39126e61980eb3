// Test support of the receive mixer's region and tracks: a small writer of
// XRTP packets (an RTP packet whose QUARN header-extension block lists, in
// its PLD element, the lengths of the inner RTP packets packed one after
// another in its payload) and received frames made from packet bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_types.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_extension.h"
#include "media/transport/cir_rtp_frame.h"

namespace armtest {

using Bytes = std::vector<uint8_t>;

// A plain RTP packet (no extension) with the payload.
inline Bytes RtpPacket(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const Bytes& payload,
                       const cir_rtp_extension_t* ext = nullptr) {
  uint32_t ext_len = 0;
  if (ext) ext_len = 4 + 4 * ((static_cast<uint32_t>(ext->buf[2]) << 8) | ext->buf[3]);
  Bytes pkt(12 + ext_len + payload.size());
  const int n = cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), pt, 0, seq, ts, ssrc, 0,
                                        nullptr, ext ? 1 : 0, ext ? ext->buf : nullptr, ext_len);
  EXPECT_EQ(static_cast<size_t>(n), 12 + ext_len);
  if (!payload.empty()) memcpy(pkt.data() + n, payload.data(), payload.size());
  return pkt;
}

// The XRTP packet carrying the inner packets; every inner length must be
// below 16384 (two-byte length values, so the element has whole 16-bit units).
inline Bytes XrtpPacket(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, const std::vector<Bytes>& inner) {
  Bytes elem = {CIR_RTP_XTN_ID_PLD, static_cast<uint8_t>(inner.size())};
  Bytes payload;
  for (const Bytes& p : inner) {
    EXPECT_LT(p.size(), 16384u);
    elem.push_back(static_cast<uint8_t>(0x40 | (p.size() >> 8)));
    elem.push_back(static_cast<uint8_t>(p.size()));
    payload.insert(payload.end(), p.begin(), p.end());
  }
  cir_rtp_extension_t ext;
  EXPECT_TRUE(cir_rtp_extension_init(&ext, CIR_RTP_EXTENSION_TYPE_QUARN));
  EXPECT_TRUE(cir_rtp_extension_add_elem(&ext, elem.data(), static_cast<uint32_t>(elem.size()),
                                         CIR_RTP_EXTENSION_TYPE_QUARN));
  return RtpPacket(pt, seq, ts, ssrc, payload, &ext);
}

// A received frame holding the packet, its RTP description made as the
// receiving source makes it, received at rx_ns.
inline cir_frame_t* RxFrame(cir_frame_zone_t* zone, const Bytes& pkt, int64_t rx_ns) {
  cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, static_cast<uint32_t>(pkt.size()), "test");
  if (!f) return nullptr;
  memcpy(cir_frame_get_payload(f), pkt.data(), pkt.size());
  cir_frame_set_payload_len(f, static_cast<uint32_t>(pkt.size()));
  f->desc.media_time = rx_ns;
  EXPECT_TRUE(cir_rtp_frame_make_desc_from_pkt_ecn(f, pkt.data(), static_cast<uint32_t>(pkt.size()), 0));
  return f;
}

// The attribute of a conference audio flow.
inline cir_media_attr_t MixAttr(uint32_t ssrc, uint32_t pt) {
  cir_media_attr_t a{};
  a.ssrc = ssrc;
  a.media_type = CIR_MEDIA_TYPE_AUDIO;
  a.u.audio.codec_type = CIR_AUDIO_CODEC_TYPE_TQA2;
  a.u.audio.bw_type = CIR_AUDIO_BW_TYPE_FB;
  a.u.audio.sample_type = CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  a.u.audio.channels = 1;
  a.rtp.enabled = 1;
  a.rtp.pt = pt;
  a.rtp.clock_rate = 48000;
  a.fec.pt = 127;
  return a;
}

}  // namespace armtest
