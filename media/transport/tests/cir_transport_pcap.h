// Test helper: writes packets as IPv4/UDP datagrams into a pcap file (raw IP
// link type) and reads fields back with tshark, so that the bytes our writers
// produce are checked by an outside dissector.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace cir_test {

constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;

class PcapFile {
 public:
  PcapFile() {
    char tmpl[] = "/tmp/cir_transport_XXXXXX.pcap";
    int fd = mkstemps(tmpl, 5);
    if (fd >= 0) close(fd);
    path_ = tmpl;
    // Global header: magic, version 2.4, zone 0, sigfigs 0, snaplen, link type 101 (raw IP).
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(101);
  }
  ~PcapFile() { unlink(path_.c_str()); }
  PcapFile(const PcapFile&) = delete;
  PcapFile& operator=(const PcapFile&) = delete;

  // Appends one UDP datagram from 127.0.0.1:40000 to 127.0.0.1:dst_port,
  // captured at `time_us` (microseconds), or one second after the one before
  // when no time is given.
  void Add(const std::vector<uint8_t>& payload, uint16_t dst_port, int64_t time_us = -1) {
    const size_t udp_len = 8 + payload.size();
    const size_t ip_len = 20 + udp_len;
    const int64_t t = time_us >= 0 ? time_us : static_cast<int64_t>(count_) * 1000000;
    ++count_;
    put32(static_cast<uint32_t>(t / 1000000));  // seconds
    put32(static_cast<uint32_t>(t % 1000000));  // microseconds
    put32(static_cast<uint32_t>(ip_len));
    put32(static_cast<uint32_t>(ip_len));
    uint8_t ip[20] = {0x45,
                      0,
                      static_cast<uint8_t>(ip_len >> 8),
                      static_cast<uint8_t>(ip_len),
                      0,
                      0,
                      0x40,
                      0,
                      64,
                      17,
                      0,
                      0,
                      127,
                      0,
                      0,
                      1,
                      127,
                      0,
                      0,
                      1};
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = static_cast<uint8_t>(~sum >> 8);
    ip[11] = static_cast<uint8_t>(~sum);
    data_.insert(data_.end(), ip, ip + 20);
    const uint8_t udp[8] = {0x9c,
                            0x40,
                            static_cast<uint8_t>(dst_port >> 8),
                            static_cast<uint8_t>(dst_port),
                            static_cast<uint8_t>(udp_len >> 8),
                            static_cast<uint8_t>(udp_len),
                            0,
                            0};
    data_.insert(data_.end(), udp, udp + 8);
    data_.insert(data_.end(), payload.begin(), payload.end());
  }

  // Writes the file; false on an I/O failure.
  bool Flush() const {
    FILE* f = fopen(path_.c_str(), "wb");
    if (!f) return false;
    const bool ok = fwrite(data_.data(), 1, data_.size(), f) == data_.size();
    return fclose(f) == 0 && ok;
  }

  const std::string& path() const { return path_; }

 private:
  void put16(uint16_t v) { data_.insert(data_.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}); }
  void put32(uint32_t v) {
    put16(static_cast<uint16_t>(v));
    put16(static_cast<uint16_t>(v >> 16));
  }

  std::string path_;
  std::vector<uint8_t> data_;
  int count_ = 0;
};

inline bool HaveTshark() { return system("command -v tshark >/dev/null 2>&1") == 0; }

// One output line per packet: the fields separated by '|', repeated values
// joined by ','. Port 5004 is decoded as RTP and 5005 as RTCP.
inline std::vector<std::string> TsharkFields(const PcapFile& pcap, const std::vector<std::string>& fields) {
  std::string cmd = "tshark -n -r '" + pcap.path() +
                    "' -d udp.port==5004,rtp -d udp.port==5005,rtcp -T fields -E separator='|' -E occurrence=a "
                    "-E aggregator=,";
  for (const auto& f : fields) cmd += " -e " + f;
  cmd += " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return lines;
  std::string cur;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) cur.append(buf, n);
  pclose(p);
  size_t start = 0;
  while (start < cur.size()) {
    size_t end = cur.find('\n', start);
    if (end == std::string::npos) end = cur.size();
    lines.push_back(cur.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace cir_test
