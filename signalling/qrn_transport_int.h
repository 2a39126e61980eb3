// Inside the signalling transport: the receive path's entries for its tests
// and fuzzing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "signalling/qrn_transport.h"

// Hands `size` bytes to a TCP transport's stream reader as one receive of its
// socket does, on the socket's work queue (waiting for it to finish there).
// `new_stream` first drops what earlier receives left unread, as a new
// connection does. False for a transport without a stream reader.
bool _qrn_transport_receive_stream(qrn_transport_t* transport, const uint8_t* data, size_t size, bool new_stream);

// Hands one datagram from `from` to the receive path of a UDP transport's
// socket as the socket does, on its work queue (waiting for it to finish
// there): it reaches the transport of that source, or comes from a stranger.
// False for a transport that is not UDP.
bool _qrn_transport_receive_datagram(qrn_transport_t* transport, const osm_sockaddr_t* from, const uint8_t* data,
                                     size_t size);
