/*
 * Classifies a media packet by its first bytes and formats the result as a JSON line.
 * ParseRtpRecord fills the record only after the length and version checks, so a rejected packet
 * keeps ssrc 0, pt 0 and seq -1, which RecordLine prints as null.
 */
#include "platforms/win32/tests/loopback_call/server/lc_rtp_record.h"

#include <cstdio>

namespace lcall {

RtpRecord ParseRtpRecord(const uint8_t* data, size_t size) {
  RtpRecord r;
  if (!data || size < 8 || (data[0] >> 6) != 2) return r;
  const uint8_t second = data[1];
  // Comes before the 12-byte check because RTCP needs only 8 bytes here. The marker bit is still
  // included: 0xef (239) is outside the range and becomes RTP payload type 111 below.
  if (second >= 192 && second <= 223) {
    r.kind = RtpKind::kRtcp;
    r.pt = second;
    r.ssrc = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
             static_cast<uint32_t>(data[6]) << 8 | data[7];
    return r;
  }
  if (size < 12) return r;
  r.kind = RtpKind::kRtp;
  r.pt = second & 0x7f;
  r.seq = static_cast<int32_t>(data[2]) << 8 | data[3];
  r.ssrc = static_cast<uint32_t>(data[8]) << 24 | static_cast<uint32_t>(data[9]) << 16 |
           static_cast<uint32_t>(data[10]) << 8 | data[11];
  return r;
}

std::string RecordLine(double t_ms, const char* from, const RtpRecord& r, size_t len) {
  const char* kind = r.kind == RtpKind::kRtp ? "rtp" : r.kind == RtpKind::kRtcp ? "rtcp" : "other";
  char seq[16];
  if (r.seq >= 0)
    std::snprintf(seq, sizeof(seq), "%d", r.seq);
  else
    std::snprintf(seq, sizeof(seq), "null");
  char line[256];
  std::snprintf(line, sizeof(line),
                "{\"t_ms\":%.3f, \"from\":\"%s\", \"kind\":\"%s\", \"ssrc\":%u, \"pt\":%u, \"seq\":%s, \"len\":%zu}",
                t_ms, from, kind, r.ssrc, r.pt, seq, len);
  return line;
}

}  // namespace lcall
