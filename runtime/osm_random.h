// The process-wide random source: a ChaCha20 key-stream generator seeded
// from the system (getrandom), re-seeded after 1,600,000 bytes of output and
// whenever the process id changes (so a forked child never repeats its
// parent's bytes), and rekeyed from its own output after every buffer so that
// earlier output cannot be recomputed from a later state.
//
// Any thread may call; one spin lock serialises whole requests. Nothing is
// allocated and nothing is torn down.
#pragma once

#include <cstddef>
#include <cstdint>

// ChaCha20 in its first published form: 20 rounds, 64-bit block counter and
// 64-bit nonce. Key set-up takes 256-bit keys ("expand 32-byte k") or 128-bit
// keys ("expand 16-byte k"); nonce set-up stores 8 bytes and zeroes the counter.
typedef struct osm_chacha20_ctx {
  uint32_t input[16];  // constants, key, counter (low, high), nonce
} osm_chacha20_ctx_t;

void osm_chacha20_keysetup(osm_chacha20_ctx_t* ctx, const uint8_t* key, uint32_t key_bits);
void osm_chacha20_ivsetup(osm_chacha20_ctx_t* ctx, const uint8_t* iv);
// XORs `len` bytes of `in` with the key stream into `out` (in place allowed),
// 64 bytes per counter value; a final partial block consumes a whole counter value.
void osm_chacha20_block(osm_chacha20_ctx_t* ctx, const uint8_t* in, uint8_t* out, size_t len);

// Fills `buf` with `len` random bytes. A length of 0 hands out nothing.
void osm_random_buf(void* buf, size_t len);
// A random 32-bit value from the same stream as osm_random_buf.
uint32_t osm_random_u32(void);
