// Inside the signalling transport: the stream reader's entry for its tests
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
