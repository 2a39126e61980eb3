/*
 * Builds a capture file record by record: Open writes the 24-byte file header, then each WriteUdp
 * appends a 16-byte record header, a made-up 28-byte IP and UDP header and the payload. File and
 * record headers are in host byte order, the packet's own headers in network order. WriteUdp
 * returns false until Open has succeeded and again after Close.
 */
#include "platforms/win32/tests/loopback_call/server/lc_pcap.h"

#include <array>

namespace lcall {
namespace {

constexpr uint32_t kMagic = 0xa1b2c3d4;  // microsecond timestamps, written in host order
constexpr uint32_t kLinkRaw = 101;       // LINKTYPE_RAW: the record starts with the IP header
constexpr uint32_t kSnapLen = 65535;
constexpr size_t kIpHdr = 20;
constexpr size_t kUdpHdr = 8;

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint16_t ip_checksum(const uint8_t* hdr, size_t len) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(hdr[i] << 8 | hdr[i + 1]);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

bool PcapWriter::Open(const std::string& path) {
  Close();
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) return false;
  // On a little-endian host the low half is stored first, which gives the two 16-bit fields in
  // file order: major 2, then minor 4.
  const uint32_t major_minor = 2 | (4u << 16);  // version 2.4
  const uint32_t hdr[6] = {kMagic, major_minor, 0, 0, kSnapLen, kLinkRaw};
  if (std::fwrite(hdr, sizeof hdr, 1, file_) != 1) {
    Close();
    return false;
  }
  return true;
}

bool PcapWriter::WriteUdp(int64_t unix_ns, uint16_t src_port, uint16_t dst_port, const uint8_t* payload,
                          size_t len) {
  // At most 65535 - 28 = 65507 payload bytes, so that total fits its 16 bits.
  if (!file_ || len > 65535 - kIpHdr - kUdpHdr) return false;
  std::array<uint8_t, kIpHdr + kUdpHdr> h{};
  const uint16_t total = static_cast<uint16_t>(kIpHdr + kUdpHdr + len);
  h[0] = 0x45;  // IPv4, 20-byte header
  put16(&h[2], total);
  put16(&h[4], ip_id_++);
  h[8] = 64;   // TTL
  h[9] = 17;   // UDP
  const uint8_t lo[4] = {127, 0, 0, 1};
  for (int i = 0; i < 4; ++i) h[12 + i] = h[16 + i] = lo[i];
  // Summed once the other IP fields are set and while bytes 10 and 11 are still zero. With id 0
  // and no payload the words add up to 0x1832f, fold to 0x8330 and invert to 0x7ccf.
  put16(&h[10], ip_checksum(h.data(), kIpHdr));
  put16(&h[20], src_port);
  put16(&h[22], dst_port);
  put16(&h[24], static_cast<uint16_t>(kUdpHdr + len));
  // UDP checksum 0: none computed, which IPv4 allows.
  const uint32_t rec[4] = {static_cast<uint32_t>(unix_ns / 1000000000),
                           static_cast<uint32_t>(unix_ns % 1000000000 / 1000), total, total};
  if (std::fwrite(rec, sizeof rec, 1, file_) != 1 || std::fwrite(h.data(), h.size(), 1, file_) != 1 ||
      (len && std::fwrite(payload, len, 1, file_) != 1))
    return false;
  ++records_;
  return true;
}

void PcapWriter::Close() {
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
}

}  // namespace lcall
