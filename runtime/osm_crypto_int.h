// Inside the crypto primitives: the one-time registration of the
// descriptors and the one-shot digest the module builds on. Only the module
// (and its tests) include this header.
#pragma once

#include "runtime/osm_crypto.h"

// Registers the LibTomCrypt descriptors once per process (run by the creators).
void _osm_crypto_init(void);

// One-shot digest: digest size or -1.
ssize_t _hash_simple(osm_crypto_hash_type type, const void* data, size_t len, uint8_t* out, size_t out_size);
