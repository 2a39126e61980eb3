// One-shot compression of byte buffers by kind. The output area must hold the
// whole result; nothing is streamed.
#pragma once

#include <cstddef>

enum : int {
  OSM_COMPRESS_KIND_ZLIB = 1,  // zlib stream (RFC 1950), "COMP_ZLIB"
};

// Levels 0, 1, 2 mean zlib levels 0 (store), 1 (fastest), 9 (best); any
// other level means zlib's default.
int osm_compress_level_to_zlib(int level);

// Compressed length, or -1.
int osm_compress_compress(int kind, int level, const void* in, size_t inlen, void* out, size_t outsize);
// Decompressed length, or -1.
int osm_compress_decompress(int kind, const void* in, size_t inlen, void* out, size_t outsize);
