// Hex dump of up to 1,024 bytes: 16 bytes a line with the offset and a
// printable column. Output is cut at the buffer's end and always terminated.
#pragma once

#include <cstddef>

// Returns the length written, or `size` when the output was cut.
int osm_hexdump(char* buf, size_t size, const void* bytes, size_t count);
