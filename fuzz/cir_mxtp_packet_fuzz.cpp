// Received MXTP payloads: the first two input bytes are the RTP sequence
// number, the rest the payload of an RTP packet around them. Every input is
// refused or becomes a packet; a packet that builds again builds to a payload
// that parses back and builds to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_mem.h"

namespace {

struct State {
  State() : zone(osm_zone_create("fuzz_mxtp")), fzone(cir_frame_zone_create(nullptr, "fuzz_mxtp", 5, 0, 4)) {}
  osm_zone_t* zone;
  cir_frame_zone_t* fzone;
};

cir_mxtp_packet_t* parse(State& st, uint16_t seq, const uint8_t* payload, size_t len) {
  std::vector<uint8_t> pkt(12 + len);
  cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), 100, 0, seq, 1, 0x11223344, 0, nullptr, 0,
                          nullptr, 0);
  if (len) memcpy(pkt.data() + 12, payload, len);
  cir_frame_t* f = cir_rtp_frame_create(st.fzone, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  if (!f) return nullptr;
  cir_mxtp_packet_t* p = cir_mxtp_packet_create_with_rtp_frame(st.zone, st.fzone, f);
  cir_frame_release(f, nullptr, "fuzz");
  return p;
}

// The payload the packet builds to; empty when it does not build.
std::vector<uint8_t> build(State& st, cir_mxtp_packet_t* p) {
  std::vector<uint8_t> out;
  cir_frame_t* f = cir_frame_create_data(st.fzone, 8000, "--", __LINE__);
  if (!f) return out;
  if (cir_mxtp_packet_build(p, f))
    out.assign(cir_frame_get_payload(f), cir_frame_get_payload(f) + cir_frame_get_payload_len(f));
  cir_frame_release(f, nullptr, "fuzz");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size < 2 || size > 4096) return 0;
  const uint16_t seq = static_cast<uint16_t>(data[0] << 8 | data[1]);
  cir_mxtp_packet_t* p = parse(st, seq, data + 2, size - 2);
  if (!p) return 0;
  const uint64_t num = cir_mxtp_packet_get_packet_num(p);
  if ((num & 0xFFFF) != seq) abort();
  std::vector<uint8_t> once = build(st, p);
  cir_mxtp_packet_release(p);
  if (once.empty()) return 0;
  cir_mxtp_packet_t* q = parse(st, seq, once.data(), once.size());
  if (!q || cir_mxtp_packet_get_packet_num(q) != num) abort();
  std::vector<uint8_t> twice = build(st, q);
  cir_mxtp_packet_release(q);
  if (twice != once) abort();
  return 0;
}
