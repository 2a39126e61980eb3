// Crypto wrappers: hashes, HMAC, two key derivations, AES-128 in counter mode,
// base64 and a constant-time comparison. SHA-1/256/512, AES, PBKDF1 and base64
// come from LibTomCrypt; HMAC, the derivations and the counter-mode contract
// are this runtime's own construction, and signalling keys and stored values
// depend on their exact results:
//  - HMAC's block length is twice the digest size (40 bytes for SHA-1, so
//    HMAC-SHA-1 differs from RFC 2104; SHA-256 and SHA-512 are standard);
//  - HKDF expands in counter mode without chaining, the counter starting at 0;
//  - PBKDF2 is RFC 8018's over that HMAC.
//
// Failures return -1 (or null) after a CRIT line under "CRYPTO", or an
// assertion line for argument faults. Key material never reaches the log.
// No locks: the LibTomCrypt registry is filled once; a hash object must not be
// fed from two threads at once; an AES context may serve several threads.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Hash types. 0 is "undefined" and refused; other unknown values have size 0.
enum : int {
  OSM_CRYPTO_HASH_UNDEFINED = 0,
  OSM_CRYPTO_HASH_SHA1 = 1,
  OSM_CRYPTO_HASH_SHA256 = 2,
  OSM_CRYPTO_HASH_SHA512 = 3,
};
typedef int osm_crypto_hash_type;

typedef struct osm_crypto_hash osm_crypto_hash_t;        // label "hash_state"
typedef struct osm_crypto_aes_ctr osm_crypto_aes_ctr_t;  // label "aes-ctr-pkcs5"

// 20, 32, 64, or 0 for an unknown type.
size_t osm_crypto_get_hash_size(osm_crypto_hash_type type);

// Hash objects: created with one reference; osm_crypto_hash_done writes the
// digest (the out area must hold all of it) and returns its size, or -1.
osm_crypto_hash_t* osm_crypto_hash_create(osm_crypto_hash_type type);
bool osm_crypto_hash_process(osm_crypto_hash_t* hash, const void* data, uint32_t len);
ssize_t osm_crypto_hash_done(osm_crypto_hash_t* hash, uint8_t* out, size_t out_size);
void osm_crypto_hash_release(osm_crypto_hash_t* hash);  // null is ignored

// HMAC with the block length 2 * digest size; out_size must be at least the
// digest size. Returns the digest size or -1.
ssize_t osm_crypto_calc_hmac(osm_crypto_hash_type type, const uint8_t* key, size_t key_len, const uint8_t* msg,
                             size_t msg_len, uint8_t* out, size_t out_size);

// HKDF: PRK = HMAC(salt, key material); block i (i = 0, 1, ...) =
// HMAC(PRK, info | BE32(i)). Writes N whole blocks with
// N = max(floor(L / (h + 1)) + 1, ceil(L / h)) for L = req_len, so at least
// req_len bytes are produced; out_size must hold N * h or the block that does
// not fit fails the call. Returns N * h, or -1 (earlier blocks then written).
ssize_t osm_crypto_hkdf(osm_crypto_hash_type type, const uint8_t* key, size_t key_len, const uint8_t* salt,
                        size_t salt_len, const uint8_t* info, size_t info_len, size_t req_len, uint8_t* out,
                        size_t out_size);

// PBKDF2 (RFC 8018) over the HMAC above: ceil(req_len / h) blocks, the last
// one cut to req_len. Returns req_len, or -1.
ssize_t osm_crypto_pbkdf2(osm_crypto_hash_type type, const uint8_t* password, size_t password_len,
                          const uint8_t* salt, size_t salt_len, int iterations, size_t req_len, uint8_t* out,
                          size_t out_size);

// AES-128-CTR contexts hold only the key; every transform starts a fresh
// counter from the IV, so encryption and decryption are the same call.
// osm_crypto_aes_ctr_create takes exactly 16 key bytes; the PKCS #5 form
// derives them with PBKDF1-SHA-1 over the passphrase and the first 8 salt
// bytes (salt_len >= 8, iterations >= 1).
osm_crypto_aes_ctr_t* osm_crypto_aes_ctr_create(const uint8_t* key, size_t key_len);
osm_crypto_aes_ctr_t* osm_crypto_aes_ctr_pkcs5_create(const uint8_t* passphrase, size_t passphrase_len,
                                                      const uint8_t* salt, size_t salt_len, int iterations);
// The counter block is the first 16 IV bytes, incremented as one 128-bit
// big-endian integer per block (all 0xff wraps to zero). `out` may equal `in`
// and must be at least in_len bytes. Returns in_len or -1.
ssize_t osm_crypto_aes_ctr_do(osm_crypto_aes_ctr_t* ctx, const uint8_t* iv, size_t iv_len, const uint8_t* in,
                              size_t in_len, uint8_t* out, size_t out_size);
bool osm_crypto_aes_ctr_retain(osm_crypto_aes_ctr_t* ctx);
void osm_crypto_aes_ctr_release(osm_crypto_aes_ctr_t* ctx);  // null is ignored

// Base64 (RFC 4648 alphabet, "=" padding). The encoder needs
// 4 * ceil(len / 3) + 1 bytes and NUL-terminates; it returns the text length.
// The decoder skips characters outside the alphabet and refuses alphabet
// characters after the padding; it returns the decoded length.
ssize_t osm_crypto_base64_encode(const uint8_t* in, int len, char* out, size_t out_size);
ssize_t osm_crypto_base64_decode(const char* text, int len, uint8_t* out, size_t out_size);

// Compares two byte strings of `len` bytes in time that depends only on `len`
// (authentication tags, MACs). True when equal.
bool osm_crypto_ct_equal(const void* a, const void* b, size_t len);
