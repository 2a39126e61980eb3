// Test helpers for signalling over loopback UDP: a loopback address, a plain
// socket playing the far end of a transport, and the plain one-chunk packet
// that carries one message.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/osm_sockaddr.h"
#include "signalling/qrn_msg.h"
#include "signalling/qrn_transport_packet.h"

inline osm_sockaddr_t Loopback(uint16_t port) {
  osm_sockaddr_t a;
  osm_sockaddr_set_any(&a, AF_INET, port);
  a.addr.sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A plain UDP socket on 127.0.0.1 with a port of its own.
struct RawUdp {
  int fd = -1;
  osm_sockaddr_t addr{};
  RawUdp() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr = Loopback(0);
    EXPECT_EQ(bind(fd, &addr.addr.sa, addr.len), 0);
    socklen_t len = sizeof(addr.addr);
    getsockname(fd, &addr.addr.sa, &len);
  }
  RawUdp(const RawUdp&) = delete;
  RawUdp& operator=(const RawUdp&) = delete;
  ~RawUdp() { close(fd); }
  // One datagram, or empty after the wait.
  std::vector<uint8_t> Recv(int ms = 3000) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return {};
    std::vector<uint8_t> b(70000);
    ssize_t n = recv(fd, b.data(), b.size(), 0);
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return b;
  }
  // True when nothing arrives within the wait (nothing is read).
  bool Quiet(int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) <= 0;
  }
  uint16_t Port() const { return ntohs(addr.addr.sin.sin_port); }
  // Reads away whatever has arrived; how many datagrams that was.
  int Drain() {
    int n = 0;
    char b[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && recv(fd, b, sizeof b, 0) > 0) ++n;
    return n;
  }
  void SendTo(const osm_sockaddr_t* to, const std::vector<uint8_t>& data) {
    ASSERT_EQ(sendto(fd, data.data(), data.size(), 0, &to->addr.sa, to->len), static_cast<ssize_t>(data.size()));
  }
};

// A plain signalling packet around one chunk.
inline std::vector<uint8_t> PlainPacket(uint8_t type, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> p(6);
  qrn_fixed_hdr_t h{3, 1, 0, static_cast<uint16_t>(body.size() + 2), 0, 0, 0};
  qrn_fixed_hdr_write(p.data(), &h);
  qrn_chunk_hdr_t c{type, 0, static_cast<uint16_t>(body.size())};
  qrn_chunk_hdr_write(p.data() + 4, &c);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// One message packed into a plain packet of its class.
inline std::vector<uint8_t> Frame(qrn_msg_t* m) {
  std::vector<uint8_t> body(4096);
  body.resize(qrn_msg_pack(m, body.data(), body.size()));
  return PlainPacket(static_cast<uint8_t>(qrn_msg_get_msg_cls(m)), body);
}
