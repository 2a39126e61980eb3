// Test helpers for the media-channel messages: socket addresses and
// candidate addresses from text.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "signalling/lumo/qrn_lumo_type.h"

// "a.b.c.d" or an IPv6 text, with a port.
inline osm_sockaddr_t Sa(const std::string& ip, uint16_t port = 0) {
  osm_sockaddr_t sa{};
  if (inet_pton(AF_INET, ip.c_str(), &sa.addr.sin.sin_addr) == 1) {
    sa.addr.sin.sin_family = AF_INET;
    sa.addr.sin.sin_port = htons(port);
    sa.len = sizeof(sockaddr_in);
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, ip.c_str(), &sa.addr.sin6.sin6_addr), 1) << ip;
    sa.addr.sin6.sin6_family = AF_INET6;
    sa.addr.sin6.sin6_port = htons(port);
    sa.len = sizeof(sockaddr_in6);
  }
  return sa;
}

// A candidate address of `type`, over TCP when tcp is 1.
inline qrn_lumo_addr_t Addr(uint32_t type, const std::string& ip, uint16_t port, uint32_t tcp = 0) {
  qrn_lumo_addr_t a{};
  a.type = type;
  a.is_tcp = tcp;
  a.addr = Sa(ip, port);
  return a;
}
