// The peer-to-peer path of the media channel: address discovery on a TAP
// session (PUBLIC and LOCAL candidates, repeated every keep-alive interval),
// hole punching with one UDP session per peer candidate from the discovery
// session's local address, incoming sessions from the peer through the
// session manager, and the request-id contest that lets exactly one session
// become the active one. The steps run on the channel's work queue, reached
// through qrn_lumo_channel_open and _bridge, the channel's receive dispatch
// and its session handlers.
#pragma once

#include <cstdint>

#include "signalling/lumo/qrn_lumo_msg.h"

// Fills an address record: ipv6 0 gives an IPv4 socket address (length 16),
// 1 an IPv6 one (length 28), all other bytes zero, the text converted by the
// standard presentation-to-network conversion, the port in network order;
// any other choice sets only type and TCP flag. False when the text does not
// convert (the address then stays zero).
bool qrn_lumo_addr_set(qrn_lumo_addr_t* addr, uint32_t type, uint32_t ipv6, uint32_t is_tcp, const char* ip,
                       uint16_t port);
