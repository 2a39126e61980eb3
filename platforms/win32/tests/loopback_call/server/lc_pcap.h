// A classic libpcap file of UDP datagrams that never crossed an interface:
// each record is a raw IPv4 packet (link type 101) from 127.0.0.1 to
// 127.0.0.1 with a UDP header in front of the payload, so that tshark and
// Wireshark read the media the signalling server forwards as if it had been
// captured. Not thread-safe: one writer thread, or a lock around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace lcall {

class PcapWriter {
 public:
  PcapWriter() = default;
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;
  ~PcapWriter() { Close(); }

  // Creates (truncates) the file and writes the file header; false when the
  // file cannot be written.
  bool Open(const std::string& path);
  // One datagram at wall-clock time `unix_ns`; payloads longer than an IPv4
  // packet can carry are refused (false), as is a write failure.
  bool WriteUdp(int64_t unix_ns, uint16_t src_port, uint16_t dst_port, const uint8_t* payload, size_t len);
  // Flushes and closes; safe to call twice.
  void Close();
  uint64_t records() const { return records_; }

 private:
  std::FILE* file_ = nullptr;
  uint16_t ip_id_ = 0;
  uint64_t records_ = 0;
};

}  // namespace lcall
