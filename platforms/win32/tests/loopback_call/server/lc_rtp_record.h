// What the signalling server notes of each media packet it forwards: RTP or
// RTCP (told apart by the second byte as on a multiplexed port, RFC 5761:
// packet types 192-223 are RTCP), the SSRC, the payload type and, for RTP,
// the sequence number; and the JSON line of the forwarding records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lcall {

enum class RtpKind { kRtp, kRtcp, kOther };

struct RtpRecord {
  RtpKind kind = RtpKind::kOther;
  uint32_t ssrc = 0;
  uint32_t pt = 0;   // RTP: the 7-bit payload type; RTCP: the packet type
  int32_t seq = -1;  // RTP only
};

// A packet shorter than its fixed header, or not version 2, is kOther.
RtpRecord ParseRtpRecord(const uint8_t* data, size_t size);

// {"t_ms":..., "from":"...", "kind":"rtp"|"rtcp"|"other", "ssrc":..., "pt":..., "seq":...|null, "len":...}
std::string RecordLine(double t_ms, const char* from, const RtpRecord& r, size_t len);

}  // namespace lcall
