// Helpers of the MXTP tests: zones, received RTP frames around a payload and
// payload builds into a data frame.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

using MxBytes = std::vector<uint8_t>;

class MxtpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("mxtp_test");
    fzone_ = cir_frame_zone_create(nullptr, "mxtp_test", 5, 0, 2);
    svc_ = osm_ostr_create_with_str(zone_, "svc");
  }
  void TearDown() override {
    osm_ostr_release(svc_);
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(fzone_));
    osm_obj_release_default(fzone_);
    osm_obj_release_default(zone_);
  }

  // The payload a packet builds to, or empty when the build fails.
  MxBytes Build(cir_mxtp_packet_t* pkt) {
    cir_frame_t* f = cir_frame_create_data(fzone_, 1400, "--", __LINE__);
    MxBytes out;
    if (cir_mxtp_packet_build(pkt, f))
      out.assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
    cir_frame_release(f, nullptr, "t");
    return out;
  }

  // Parses a payload as received in an RTP packet with this sequence number
  // (and CSRCs); the packet, or null.
  cir_mxtp_packet_t* Parse(const MxBytes& payload, uint16_t seq, std::vector<uint32_t> csrcs = {}) {
    pkt_bytes_.assign(12 + 4 * csrcs.size() + payload.size(), 0);
    cir_rtp_helper_make_hdr(pkt_bytes_.data(), static_cast<uint32_t>(pkt_bytes_.size()), 100, 0, seq, 1234, 0x55667788,
                            static_cast<int>(csrcs.size()), csrcs.data(), 0, nullptr, 0);
    std::copy(payload.begin(), payload.end(), pkt_bytes_.begin() + 12 + 4 * csrcs.size());
    cir_frame_t* f = cir_rtp_frame_create(fzone_, pkt_bytes_.data(), static_cast<uint32_t>(pkt_bytes_.size()), 0);
    if (!f) return nullptr;
    cir_mxtp_packet_t* pkt = cir_mxtp_packet_create_with_rtp_frame(zone_, fzone_, f);
    cir_frame_release(f, nullptr, "t");
    return pkt;
  }

  cir_frame_t* DataFrame(size_t n, uint8_t fill, int64_t media_time = 0) {
    cir_frame_t* f = cir_frame_create_data(fzone_, static_cast<uint32_t>(n), "--", __LINE__);
    memset(cir_frame_get_pkt(f), fill, n);
    cir_frame_set_pkt_layout(f, 0, static_cast<uint32_t>(n));
    f->desc.u.data.media_time = media_time;
    return f;
  }

  osm_zone_t* zone_ = nullptr;
  cir_frame_zone_t* fzone_ = nullptr;
  osm_ostr_t* svc_ = nullptr;
  MxBytes pkt_bytes_;
};

inline MxBytes MxHex(const std::string& s) {
  std::string h;
  for (char c : s)
    if (c != ' ') h += c;
  MxBytes out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return out;
}
