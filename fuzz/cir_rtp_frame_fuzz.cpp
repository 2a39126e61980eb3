// Received datagrams through the frame layer and a receiving RTP session:
// every input is refused or becomes a frame whose head and payload lie within
// the datagram, the session's check runs on it, and the frame's payload can
// be sent on again through a sending session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_session.h"

namespace {

struct State {
  State()
      : zone(cir_frame_zone_create(nullptr, "fuzz_rtp", 3, 0, 4)),
        rx(cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, 48000, 111)),
        tx(cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 1, 48000, 111)) {}
  cir_frame_zone_t* zone;
  cir_rtp_session_t* rx;  // lives across inputs: the check sees sequences of packets
  cir_rtp_session_t* tx;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 4096) return 0;
  std::vector<uint8_t> pkt(data, data + size);  // the frame reads the caller's bytes in place
  cir_frame_t* f = cir_rtp_frame_create(st.zone, pkt.data(), static_cast<uint32_t>(size), 0);
  if (!f) return 0;
  const uint8_t* end = pkt.data() + size;
  if (cir_frame_get_pkt(f) != pkt.data() || cir_frame_get_pkt_len(f) != size) abort();
  cir_rtp_session_decode_frame(st.rx, f);
  if (cir_frame_get_payload(f) + cir_frame_get_payload_len(f) > end) abort();
  cir_rtp_frame_depacketize(f);
  if (cir_frame_get_pkt(f) + cir_frame_get_payload_len(f) != end) abort();

  // The payload goes out again with the received descriptor's fields.
  const uint32_t payload_len = cir_frame_get_payload_len(f);
  cir_frame_t* out = cir_frame_create(st.zone, CIR_MEDIA_TYPE_AUDIO, payload_len + 1, "fuzz_out");
  if (out) {
    cir_frame_copy_desc(out, f);
    memcpy(cir_frame_get_payload(out), cir_frame_get_payload(f), payload_len);
    cir_frame_set_payload_len(out, payload_len);
    out->desc.rtp_desc.sender_ssrc = 0;  // the sending session keeps no SSRC of its own
    cir_rtp_session_encode_frame(st.tx, out);
    cir_frame_release(out, nullptr, "fuzz");
  }
  cir_frame_release(f, nullptr, "fuzz");
  return 0;
}
