// QUIC variable-length integers (62-bit values in 1, 2, 4 or 8 bytes, the two
// top bits of the first byte giving the length, network byte order).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes used (1, 2, 4 or 8); 0 when the buffer is empty or shorter than announced.
size_t osm_varint_decode(const uint8_t* buf, size_t len, uint64_t* value);
// Bytes written in the shortest form; 0 when the value is 2^62 or above or the buffer too short.
size_t osm_varint_encode(uint64_t value, uint8_t* buf, size_t len);
// Bytes written in exactly `width` (1, 2, 4 or 8) bytes; 0 when the value does not fit or the buffer is short.
size_t osm_varint_encode_with_len(uint64_t value, uint8_t* buf, size_t len, size_t width);
// Length announced by the first byte when the buffer holds it, else 0.
size_t osm_varint_get_len(const uint8_t* buf, size_t len);
// Shortest length of a value, 0 for 2^62 and above.
size_t osm_varint_get_size(uint64_t value);
