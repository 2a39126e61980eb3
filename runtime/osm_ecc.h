// Elliptic-curve keys: ephemeral Diffie-Hellman on five SEC 2 curves.
//
// osm_crypto_ecc_t holds a fresh key pair, hands out its public key in
// compressed form (0x02/0x03 then x) and computes the shared secret (the x
// coordinate of the product, no hash) with a peer's compressed public key.
// The arithmetic underneath (osm_ecc_*) processes a fixed number of scalar
// bits whatever the key, and blinds every shared-secret computation with a
// random projective Z. Field elements and scalars cross every interface as
// big-endian bytes; inside they are little-endian arrays of 64-bit words.
//
// Objects are read-only after creation and may be used from several threads.
// Private keys and secrets never reach the log.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum : int {
  OSM_ECC_UNDEFINED = 0,
  OSM_ECC_SECP160R1 = 1,
  OSM_ECC_SECP192R1 = 2,
  OSM_ECC_SECP224R1 = 3,
  OSM_ECC_SECP256R1 = 4,
  OSM_ECC_SECP256K1 = 5,
};

#define OSM_ECC_MAX_WORDS 4

// One constant record per curve, parameters exactly those of SEC 2. Numbers
// are little-endian 64-bit words, num_words of them (G: x in G[0..4), y in
// G[4..8)). The operations: Jacobian doubling in place (Z3 = 2 * Y1 * Z1),
// square root modulo p in place, the right-hand side x^3 + a*x + b, and
// reduction of a 2 * num_words product modulo p.
typedef struct osm_ecc_curve osm_ecc_curve_t;
struct osm_ecc_curve {
  int8_t num_words;    // 3 or 4
  int8_t num_bytes;    // field element size: 20, 24, 28, 32, 32
  int16_t num_n_bits;  // bits of the group order n: 161, 192, 224, 256, 256
  uint64_t p[OSM_ECC_MAX_WORDS];
  uint64_t n[OSM_ECC_MAX_WORDS];
  uint64_t G[2 * OSM_ECC_MAX_WORDS];
  uint64_t b[OSM_ECC_MAX_WORDS];
  void (*double_jacobian)(uint64_t* X1, uint64_t* Y1, uint64_t* Z1, const osm_ecc_curve_t* curve);
  void (*mod_sqrt)(uint64_t* a, const osm_ecc_curve_t* curve);
  void (*x_side)(uint64_t* result, const uint64_t* x, const osm_ecc_curve_t* curve);
  void (*mmod_fast)(uint64_t* result, const uint64_t* product);
};

const osm_ecc_curve_t* osm_ecc_curve_secp160r1(void);
const osm_ecc_curve_t* osm_ecc_curve_secp192r1(void);
const osm_ecc_curve_t* osm_ecc_curve_secp224r1(void);
const osm_ecc_curve_t* osm_ecc_curve_secp256r1(void);
const osm_ecc_curve_t* osm_ecc_curve_secp256k1(void);

// Fills `buf` from the system's random source; 1 on success, 0 on failure.
int osm_ecc_rng(uint8_t* buf, size_t len);

// Key generation: public_key gets x then y (2 * num_bytes), private_key the
// private scalar (as many bytes as n has: 21 for secp160r1, else num_bytes).
// 1 on success, 0 on failure.
int osm_ecc_make_key(uint8_t* public_key, uint8_t* private_key, const osm_ecc_curve_t* curve);
// secret (num_bytes) = x of private_key * public_key, blinded. The public key
// must have been validated. 1 on success, 0 on failure (secret not written).
int osm_ecc_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret,
                          const osm_ecc_curve_t* curve);
// point: x then y; compressed: 0x02 | lowest bit of y, then x (num_bytes + 1).
void osm_ecc_compress(const uint8_t* point, uint8_t* compressed, const osm_ecc_curve_t* curve);
// Uses only the lowest bit of the first byte; an x without a root gives a
// point that osm_ecc_valid_public_key refuses.
void osm_ecc_decompress(const uint8_t* compressed, uint8_t* point, const osm_ecc_curve_t* curve);
// 1 when the point (x then y) is not all zero, x and y are below p and the
// point lies on the curve; 0 otherwise.
int osm_ecc_valid_public_key(const uint8_t* public_key, const osm_ecc_curve_t* curve);

// The key object, label "ecc", created with one reference.
typedef struct osm_crypto_ecc osm_crypto_ecc_t;

osm_crypto_ecc_t* osm_crypto_ecc_create(int type);
// A key object of a stored key pair: the private scalar `priv` (big-endian,
// as many bytes as n has, or fewer with the leading zeros left out), from
// which the public key is computed. Null for a scalar of 0, of n or above,
// or longer than n.
osm_crypto_ecc_t* osm_crypto_ecc_create_from_private(int type, const uint8_t* priv, size_t priv_len);
// Compressed public key: returns key_bits / 8 + 1 (21, 25, 29, 33, 33) or -1.
ssize_t osm_crypto_ecc_get_public_key(osm_crypto_ecc_t* ecc, uint8_t* out, size_t out_size);
// The peer key must be the compressed form (exactly key_bits / 8 + 1 bytes,
// first byte 0x02 or 0x03) of a point on the curve. Returns key_bits / 8
// (20, 24, 28, 32, 32) or -1.
ssize_t osm_crypto_ecc_calc_shared_secret(osm_crypto_ecc_t* ecc, const uint8_t* public_key, size_t public_key_len,
                                          uint8_t* out, size_t out_size);
bool osm_crypto_ecc_retain(osm_crypto_ecc_t* ecc);
void osm_crypto_ecc_release(osm_crypto_ecc_t* ecc);  // null is ignored
