// Hex dump of up to 1,024 bytes: 16 bytes a line with the offset and a
// printable column. Output is cut at the buffer's end and always terminated.
#pragma once

#include <cstddef>

// Returns the length written, or `size` when the output was cut.
int osm_hexdump(char* buf, size_t size, const void* bytes, size_t count);

// "x" followed by two upper-case hexadecimal digits per byte, terminated.
// The buffer should hold 2 * count + 2 bytes; a smaller one gets the bytes
// that fit whole. Returns the length of the text.
int osm_bytes_to_hex(char* buf, size_t size, const void* bytes, size_t count);
