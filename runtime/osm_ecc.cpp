#include "runtime/osm_ecc.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

#define CRYPTO_TAG "CRYPTO"

struct osm_crypto_ecc {
  osm_obj_t obj;
  uint8_t private_key[128];  // big-endian, as many bytes as n has
  uint8_t public_key[128];   // x then y, big-endian, num_bytes each
  const osm_ecc_curve_t* curve;
  int key_bits;
  int type;
};

namespace {

typedef uint64_t word_t;
typedef unsigned __int128 dword_t;

constexpr int kW = OSM_ECC_MAX_WORDS;
// Room for a double-width product plus the growth of one reduction fold.
constexpr int kWide = 2 * kW + 2;

// The arithmetic below (integers, field, curve, ladder) is left out of the
// fuzzers' coverage instrumentation: its loops have fixed bounds and it
// selects with masks, so it gives a fuzzer no signal, while a callback on
// every loop comparison makes each key generation about three times slower
// in every program linking the instrumented library.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((no_sanitize("coverage"))), apply_to = function)
#endif

// ---- multi-word integers (little-endian words) --------------------------------
// Everything that touches secret values runs the same instructions whatever
// the values: loops have fixed bounds and selections use masks.

void vli_clear(word_t* v, int n) {
  for (int i = 0; i < n; ++i) v[i] = 0;
}

void vli_set(word_t* r, const word_t* a, int n) {
  for (int i = 0; i < n; ++i) r[i] = a[i];
}

// 1 when v is zero, else 0.
word_t vli_is_zero(const word_t* v, int n) {
  word_t bits = 0;
  for (int i = 0; i < n; ++i) bits |= v[i];
  return ((bits | (0 - bits)) >> 63) ^ 1;
}

word_t vli_test_bit(const word_t* v, unsigned bit) { return (v[bit / 64] >> (bit % 64)) & 1; }

word_t vli_equal(const word_t* a, const word_t* b, int n) {
  word_t diff = 0;
  for (int i = 0; i < n; ++i) diff |= a[i] ^ b[i];
  return vli_is_zero(&diff, 1);
}

// Bit length of a public value (curve constants).
int vli_num_bits(const word_t* v, int n) {
  int i = n - 1;
  while (i >= 0 && v[i] == 0) --i;
  if (i < 0) return 0;
  int bits = 0;
  for (word_t w = v[i]; w; w >>= 1) ++bits;
  return i * 64 + bits;
}

word_t vli_add(word_t* r, const word_t* a, const word_t* b, int n) {
  word_t carry = 0;
  for (int i = 0; i < n; ++i) {
    dword_t s = dword_t(a[i]) + b[i] + carry;
    r[i] = word_t(s);
    carry = word_t(s >> 64);
  }
  return carry;
}

word_t vli_sub(word_t* r, const word_t* a, const word_t* b, int n) {
  word_t borrow = 0;
  for (int i = 0; i < n; ++i) {
    dword_t d = dword_t(a[i]) - b[i] - borrow;
    r[i] = word_t(d);
    borrow = word_t(d >> 64) & 1;
  }
  return borrow;
}

// r = mask ? a : b, with mask all ones or zero.
void vli_select(word_t* r, const word_t* a, const word_t* b, word_t mask, int n) {
  for (int i = 0; i < n; ++i) r[i] = (a[i] & mask) | (b[i] & ~mask);
}

void vli_cswap(word_t* a, word_t* b, word_t mask, int n) {
  for (int i = 0; i < n; ++i) {
    word_t t = (a[i] ^ b[i]) & mask;
    a[i] ^= t;
    b[i] ^= t;
  }
}

// r (2n words) = a * b.
void vli_mult(word_t* r, const word_t* a, const word_t* b, int n) {
  for (int i = 0; i < 2 * n; ++i) r[i] = 0;
  for (int i = 0; i < n; ++i) {
    word_t carry = 0;
    for (int j = 0; j < n; ++j) {
      dword_t t = dword_t(a[i]) * b[j] + r[i + j] + carry;
      r[i + j] = word_t(t);
      carry = word_t(t >> 64);
    }
    r[i + n] = carry;
  }
}

void vli_from_bytes(word_t* native, int n, const uint8_t* bytes, int num_bytes) {
  vli_clear(native, n);
  for (int i = 0; i < num_bytes; ++i) native[i / 8] |= word_t(bytes[num_bytes - 1 - i]) << (8 * (i % 8));
}

void vli_to_bytes(uint8_t* bytes, int num_bytes, const word_t* native) {
  for (int i = 0; i < num_bytes; ++i) bytes[num_bytes - 1 - i] = uint8_t(native[i / 8] >> (8 * (i % 8)));
}

void vli_wipe(word_t* v, int n) { explicit_bzero(v, sizeof(word_t) * n); }

// ---- arithmetic modulo p ------------------------------------------------------

int curve_words(const osm_ecc_curve_t* c) { return c->num_words; }

void mod_add(word_t* r, const word_t* a, const word_t* b, const word_t* mod, int n) {
  word_t carry = vli_add(r, a, b, n);
  word_t t[kW];
  word_t borrow = vli_sub(t, r, mod, n);
  // Reduce when the sum carried out or is not below mod.
  vli_select(r, t, r, 0 - (carry | (borrow ^ 1)), n);
}

void mod_sub(word_t* r, const word_t* a, const word_t* b, const word_t* mod, int n) {
  word_t borrow = vli_sub(r, a, b, n);
  word_t t[kW];
  vli_add(t, r, mod, n);
  vli_select(r, t, r, 0 - borrow, n);
}

void mod_mult(word_t* r, const word_t* a, const word_t* b, const osm_ecc_curve_t* c) {
  word_t product[2 * kW];
  vli_mult(product, a, b, curve_words(c));
  c->mmod_fast(r, product);
}

void mod_square(word_t* r, const word_t* a, const osm_ecc_curve_t* c) { mod_mult(r, a, a, c); }

// r = a^e mod p for a public exponent e: the sequence of operations depends
// only on e.
void mod_exp(word_t* r, const word_t* a, const word_t* e, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  word_t base[kW], acc[kW] = {1};
  vli_set(base, a, n);
  for (int i = vli_num_bits(e, n) - 1; i >= 0; --i) {
    mod_square(acc, acc, c);
    if (vli_test_bit(e, unsigned(i))) mod_mult(acc, acc, base, c);
  }
  vli_set(r, acc, n);
}

// r = a^(p - 2) = 1/a mod p (Fermat); 0 for a = 0.
void mod_inv(word_t* r, const word_t* a, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  word_t e[kW], two[kW] = {2};
  vli_sub(e, c->p, two, n);
  mod_exp(r, a, e, c);
}

// ---- reductions for primes of the form 2^k - c --------------------------------

// x (kWide words) becomes (x mod 2^k) + (x >> k) * c. Fixed work whatever x is.
void fold_once(word_t* x, unsigned k, const word_t* c, int cw) {
  const int ws = int(k / 64);
  const unsigned bs = k % 64;
  word_t hi[kWide];
  for (int i = 0; i < kWide; ++i) {
    word_t lo_part = i + ws < kWide ? x[i + ws] >> bs : 0;
    word_t hi_part = (bs != 0 && i + ws + 1 < kWide) ? x[i + ws + 1] << (64 - bs) : 0;
    hi[i] = lo_part | hi_part;
  }
  for (int i = 0; i < kWide; ++i) {
    if (i > ws || (i == ws && bs == 0)) {
      x[i] = 0;
    } else if (i == ws) {
      x[i] &= (word_t(1) << bs) - 1;
    }
  }
  for (int i = 0; i < cw; ++i) {
    word_t carry = 0;
    for (int j = 0; i + j < kWide; ++j) {
      dword_t t = dword_t(hi[j]) * c[i] + x[i + j] + carry;
      x[i + j] = word_t(t);
      carry = word_t(t >> 64);
    }
  }
  explicit_bzero(hi, sizeof(hi));
}

// Three folds bring any product of two values below 2^k to below 2^k + c,
// which is below 2p; one masked subtraction finishes.
void fold_finish(word_t* result, word_t* x, unsigned k, const word_t* c, int cw, const word_t* p, int n) {
  for (int f = 0; f < 3; ++f) fold_once(x, k, c, cw);
  word_t pp[kW + 1] = {}, t[kW + 1];
  vli_set(pp, p, n);
  word_t borrow = vli_sub(t, x, pp, n + 1);
  vli_select(x, t, x, 0 - (borrow ^ 1), n + 1);
  vli_set(result, x, n);
  explicit_bzero(x, sizeof(word_t) * kWide);
}

void fold_reduce(word_t* result, const word_t* product, unsigned k, const word_t* c, int cw, const word_t* p,
                 int n) {
  word_t x[kWide] = {};
  vli_set(x, product, 2 * n);
  fold_finish(result, x, k, c, cw, p, n);
}

constexpr word_t kP160[kW] = {0xffffffff7fffffffull, 0xffffffffffffffffull, 0x00000000ffffffffull, 0};
constexpr word_t kP192[kW] = {0xffffffffffffffffull, 0xfffffffffffffffeull, 0xffffffffffffffffull, 0};
constexpr word_t kP224[kW] = {0x0000000000000001ull, 0xffffffff00000000ull, 0xffffffffffffffffull,
                              0x00000000ffffffffull};
constexpr word_t kP256[kW] = {0xffffffffffffffffull, 0x00000000ffffffffull, 0x0000000000000000ull,
                              0xffffffff00000001ull};
constexpr word_t kP256k[kW] = {0xfffffffefffffc2full, 0xffffffffffffffffull, 0xffffffffffffffffull,
                               0xffffffffffffffffull};

// 2^160 = 2^31 + 1 (mod p)
void mmod_secp160r1(word_t* result, const word_t* product) {
  static const word_t c[1] = {0x80000001ull};
  fold_reduce(result, product, 160, c, 1, kP160, 3);
}

// 2^192 = 2^64 + 1 (mod p)
void mmod_secp192r1(word_t* result, const word_t* product) {
  static const word_t c[2] = {1, 1};
  fold_reduce(result, product, 192, c, 2, kP192, 3);
}

// 2^224 = 2^96 - 1 (mod p)
void mmod_secp224r1(word_t* result, const word_t* product) {
  static const word_t c[2] = {0xffffffffffffffffull, 0x00000000ffffffffull};
  fold_reduce(result, product, 224, c, 2, kP224, 4);
}

// 2^256 = 2^32 + 977 (mod p)
void mmod_secp256k1(word_t* result, const word_t* product) {
  static const word_t c[1] = {0x1000003d1ull};
  fold_reduce(result, product, 256, c, 1, kP256k, 4);
}

// The P-256 prime's 32-bit structure: the product's sixteen 32-bit limbs are
// recombined into nine 256-bit terms (FIPS 186 fast reduction); 8p is added
// so that every partial sum stays non-negative, and the few multiples of 2^256
// left over are folded with 2^256 = 2^224 - 2^192 - 2^96 + 1 (mod p).
void mmod_secp256r1(word_t* result, const word_t* product) {
  static const word_t c[4] = {1, 0xffffffff00000000ull, 0xffffffffffffffffull, 0x00000000fffffffeull};
  static const int64_t k8p[9] = {0xfffffff8ll, 0xffffffffll, 0xffffffffll, 7, 0, 0, 8, 0xfffffff8ll, 7};
  int64_t l[16];
  for (int i = 0; i < 8; ++i) {
    l[2 * i] = int64_t(product[i] & 0xffffffffu);
    l[2 * i + 1] = int64_t(product[i] >> 32);
  }
  int64_t acc[9];
  acc[0] = l[0] + l[8] + l[9] - l[11] - l[12] - l[13] - l[14];
  acc[1] = l[1] + l[9] + l[10] - l[12] - l[13] - l[14] - l[15];
  acc[2] = l[2] + l[10] + l[11] - l[13] - l[14] - l[15];
  acc[3] = l[3] + 2 * l[11] + 2 * l[12] + l[13] - l[15] - l[8] - l[9];
  acc[4] = l[4] + 2 * l[12] + 2 * l[13] + l[14] - l[9] - l[10];
  acc[5] = l[5] + 2 * l[13] + 2 * l[14] + l[15] - l[10] - l[11];
  acc[6] = l[6] + 3 * l[14] + 2 * l[15] + l[13] - l[8] - l[9];
  acc[7] = l[7] + 3 * l[15] + l[8] - l[10] - l[11] - l[12] - l[13];
  acc[8] = 0;
  int64_t carry = 0;
  uint32_t limbs[9];
  for (int i = 0; i < 9; ++i) {
    int64_t v = acc[i] + k8p[i] + carry;
    limbs[i] = uint32_t(v);
    carry = v >> 32;  // arithmetic shift: a negative limb borrows from the next
  }
  word_t x[kWide] = {};
  for (int i = 0; i < 4; ++i) x[i] = word_t(limbs[2 * i]) | word_t(limbs[2 * i + 1]) << 32;
  x[4] = limbs[8];
  explicit_bzero(l, sizeof(l));
  explicit_bzero(acc, sizeof(acc));
  explicit_bzero(limbs, sizeof(limbs));
  fold_finish(result, x, 256, c, 4, kP256, 4);
}

// ---- curve operations ------------------------------------------------------------

// Jacobian doubling; alpha is 3(X - Z^2)(X + Z^2) for a = -3, 3X^2 for a = 0.
void double_jacobian_common(word_t* X1, word_t* Y1, word_t* Z1, const osm_ecc_curve_t* c, bool a_is_minus3) {
  const int n = curve_words(c);
  const word_t* p = c->p;
  word_t delta[kW], gamma[kW], beta[kW], alpha[kW], t[kW];
  mod_square(delta, Z1, c);
  mod_square(gamma, Y1, c);
  mod_mult(beta, X1, gamma, c);
  if (a_is_minus3) {
    mod_sub(t, X1, delta, p, n);
    mod_add(alpha, X1, delta, p, n);
    mod_mult(alpha, t, alpha, c);
  } else {
    mod_square(alpha, X1, c);
  }
  mod_add(t, alpha, alpha, p, n);
  mod_add(alpha, t, alpha, p, n);
  // Z3 = 2 * Y1 * Z1
  mod_mult(Z1, Y1, Z1, c);
  mod_add(Z1, Z1, Z1, p, n);
  // X3 = alpha^2 - 8 beta
  mod_add(beta, beta, beta, p, n);
  mod_add(beta, beta, beta, p, n);  // 4 beta
  mod_square(t, alpha, c);
  mod_sub(t, t, beta, p, n);
  mod_sub(X1, t, beta, p, n);
  // Y3 = alpha (4 beta - X3) - 8 gamma^2
  mod_sub(t, beta, X1, p, n);
  mod_mult(t, alpha, t, c);
  mod_square(gamma, gamma, c);
  mod_add(gamma, gamma, gamma, p, n);
  mod_add(gamma, gamma, gamma, p, n);
  mod_add(gamma, gamma, gamma, p, n);
  mod_sub(Y1, t, gamma, p, n);
  vli_wipe(delta, kW);
  vli_wipe(gamma, kW);
  vli_wipe(beta, kW);
  vli_wipe(alpha, kW);
  vli_wipe(t, kW);
}

void double_jacobian_minus3(word_t* X1, word_t* Y1, word_t* Z1, const osm_ecc_curve_t* c) {
  double_jacobian_common(X1, Y1, Z1, c, true);
}

void double_jacobian_a0(word_t* X1, word_t* Y1, word_t* Z1, const osm_ecc_curve_t* c) {
  double_jacobian_common(X1, Y1, Z1, c, false);
}

// x^3 - 3x + b
void x_side_minus3(word_t* result, const word_t* x, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  word_t three[kW] = {3};
  word_t t[kW];
  mod_square(t, x, c);
  mod_sub(t, t, three, c->p, n);
  mod_mult(t, t, x, c);
  mod_add(result, t, c->b, c->p, n);
}

// x^3 + 7
void x_side_secp256k1(word_t* result, const word_t* x, const osm_ecc_curve_t* c) {
  word_t t[kW];
  mod_square(t, x, c);
  mod_mult(t, t, x, c);
  mod_add(result, t, c->b, c->p, curve_words(c));
}

// a^((p + 1) / 4) for the primes that are 3 mod 4.
void mod_sqrt_3mod4(word_t* a, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  word_t e[kW], one[kW] = {1};
  vli_add(e, c->p, one, n);  // no carry: none of these primes is 2^(64n) - 1
  for (int i = 0; i < n; ++i) e[i] = (e[i] >> 2) | (i + 1 < n ? e[i + 1] << 62 : 0);
  mod_exp(a, a, e, c);
}

// Tonelli-Shanks for the secp224r1 prime: p - 1 = 2^96 * q with q = 2^128 - 1.
// Only public values (points being decompressed) come through here.
void mod_sqrt_secp224r1(word_t* a, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  const word_t one[kW] = {1};
  const word_t q[kW] = {0xffffffffffffffffull, 0xffffffffffffffffull, 0, 0};
  const word_t q_plus1_half[kW] = {0, 0x8000000000000000ull, 0, 0};  // (q + 1) / 2 = 2^127
  word_t p_minus1_half[kW];
  for (int i = 0; i < n; ++i) p_minus1_half[i] = (c->p[i] >> 1) | (i + 1 < n ? c->p[i + 1] << 63 : 0);
  if (vli_is_zero(a, n)) return;
  word_t t[kW];
  mod_exp(t, a, p_minus1_half, c);
  if (!vli_equal(t, one, n)) return;  // no root: the caller's validation refuses the point
  // The smallest quadratic non-residue, found once.
  static const std::array<word_t, kW> z = [&] {
    std::array<word_t, kW> probe = {2};
    word_t e[kW];
    for (;; ++probe[0]) {
      mod_exp(e, probe.data(), p_minus1_half, c);
      if (!vli_equal(e, one, n)) return probe;
    }
  }();
  word_t cc[kW], r[kW], b[kW];
  mod_exp(cc, z.data(), q, c);
  mod_exp(t, a, q, c);
  mod_exp(r, a, q_plus1_half, c);
  int m = 96;
  while (!vli_equal(t, one, n)) {
    // least i with t^(2^i) = 1
    int i = 0;
    word_t t2[kW];
    vli_set(t2, t, n);
    while (!vli_equal(t2, one, n) && i < m) {
      mod_square(t2, t2, c);
      ++i;
    }
    if (i >= m) return;  // cannot happen for a residue
    vli_set(b, cc, n);
    for (int j = 0; j < m - i - 1; ++j) mod_square(b, b, c);
    m = i;
    mod_square(cc, b, c);
    mod_mult(t, t, cc, c);
    mod_mult(r, r, b, c);
  }
  vli_set(a, r, n);
}

// (X, Y) *= (Z^2, Z^3)
void apply_z(word_t* X, word_t* Y, const word_t* Z, const osm_ecc_curve_t* c) {
  word_t t[kW];
  mod_square(t, Z, c);
  mod_mult(X, X, t, c);
  mod_mult(t, t, Z, c);
  mod_mult(Y, Y, t, c);
}

// Co-Z addition. In: P = (X1, Y1), Q = (X2, Y2) sharing one Z.
// Out: (X2, Y2) = P + Q and (X1, Y1) = P, both on the new common Z = Z * (X2 - X1).
void xycz_add(word_t* X1, word_t* Y1, word_t* X2, word_t* Y2, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  const word_t* p = c->p;
  word_t t[kW];
  mod_sub(t, X2, X1, p, n);
  mod_square(t, t, c);     // A = (X2 - X1)^2
  mod_mult(X1, X1, t, c);  // B = X1 * A
  mod_mult(X2, X2, t, c);  // C = X2 * A
  mod_sub(Y2, Y2, Y1, p, n);
  mod_square(t, Y2, c);  // D = (Y2 - Y1)^2
  mod_sub(t, t, X1, p, n);
  mod_sub(t, t, X2, p, n);  // X3 = D - B - C
  mod_sub(X2, X2, X1, p, n);
  mod_mult(Y1, Y1, X2, c);  // E = Y1 (C - B)
  mod_sub(X2, X1, t, p, n);
  mod_mult(Y2, Y2, X2, c);
  mod_sub(Y2, Y2, Y1, p, n);  // Y3 = (Y2 - Y1)(B - X3) - E
  vli_set(X2, t, n);
  vli_wipe(t, kW);
}

// Conjugate co-Z addition. In: P = (X1, Y1), Q = (X2, Y2) sharing one Z.
// Out: (X2, Y2) = P + Q and (X1, Y1) = P - Q on a new common Z.
void xycz_addc(word_t* X1, word_t* Y1, word_t* X2, word_t* Y2, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  const word_t* p = c->p;
  word_t t5[kW], t6[kW], t7[kW];
  mod_sub(t5, X2, X1, p, n);
  mod_square(t5, t5, c);     // A
  mod_mult(X1, X1, t5, c);   // B
  mod_mult(X2, X2, t5, c);   // C
  mod_add(t5, Y2, Y1, p, n); // Y1 + Y2
  mod_sub(Y2, Y2, Y1, p, n); // Y2 - Y1
  mod_sub(t6, X2, X1, p, n);
  mod_mult(Y1, Y1, t6, c);   // E = Y1 (C - B)
  mod_add(t6, X1, X2, p, n); // B + C
  mod_square(X2, Y2, c);
  mod_sub(X2, X2, t6, p, n); // X3 = (Y2 - Y1)^2 - B - C
  mod_sub(t7, X1, X2, p, n);
  mod_mult(Y2, Y2, t7, c);
  mod_sub(Y2, Y2, Y1, p, n); // Y3 = (Y2 - Y1)(B - X3) - E
  mod_square(t7, t5, c);
  mod_sub(t7, t7, t6, p, n); // X' = (Y1 + Y2)^2 - B - C
  mod_sub(t6, t7, X1, p, n);
  mod_mult(t6, t6, t5, c);
  mod_sub(Y1, t6, Y1, p, n); // Y' = (Y1 + Y2)(X' - B) - E
  vli_set(X1, t7, n);
  vli_wipe(t5, kW);
  vli_wipe(t6, kW);
  vli_wipe(t7, kW);
}

// k' = k + n, or k + 2n when k + n stays below 2^bits(n): either way k' has
// exactly bits(n) + 1 bits, so the ladder always runs the same number of steps.
void regularize_scalar(word_t* k2, const word_t* k, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  word_t k0[kW + 1] = {}, k1[kW + 1] = {};
  k0[n] = vli_add(k0, k, c->n, n);
  k1[n] = vli_add(k1, k0, c->n, n);
  word_t use_k1 = vli_test_bit(k0, unsigned(c->num_n_bits)) ^ 1;
  vli_select(k2, k1, k0, 0 - use_k1, n + 1);
  vli_wipe(k0, kW + 1);
  vli_wipe(k1, kW + 1);
}

// (rx, ry) = scalar * (px, py), affine in and out. The ladder starts from the
// projective Z `initial_z` (null for 1). Returns 0 when the result is the
// point at infinity (rx = ry = 0).
word_t point_mult(word_t* rx, word_t* ry, const word_t* px, const word_t* py, const word_t* scalar,
                  const word_t* initial_z, const osm_ecc_curve_t* c) {
  const int n = curve_words(c);
  const word_t* p = c->p;
  word_t k[kW + 1] = {};
  regularize_scalar(k, scalar, c);

  word_t X0[kW], Y0[kW], X1[kW], Y1[kW], z[kW] = {1}, lambda[kW];
  vli_set(X1, px, n);
  vli_set(Y1, py, n);
  if (initial_z) {
    vli_set(z, initial_z, n);
    apply_z(X1, Y1, z, c);
  }
  vli_set(X0, X1, n);
  vli_set(Y0, Y1, n);
  // R1 = 2P; R0 = P moved onto the doubled point's Z (which is 2 * Y * Z).
  mod_add(lambda, Y1, Y1, p, n);
  c->double_jacobian(X1, Y1, z, c);
  apply_z(X0, Y0, lambda, c);

  // Invariant: R1 - R0 = P. Each step swaps R_b into slot 0 (b the scalar
  // bit), then R_(1-b) = R_b + R_(1-b) and R_b = 2 R_b.
  const int bits = c->num_n_bits + 1;
  for (int i = bits - 2; i > 0; --i) {
    word_t mask = 0 - vli_test_bit(k, unsigned(i));
    vli_cswap(X0, X1, mask, n);
    vli_cswap(Y0, Y1, mask, n);
    xycz_addc(X0, Y0, X1, Y1, c);
    xycz_add(X1, Y1, X0, Y0, c);
    vli_cswap(X0, X1, mask, n);
    vli_cswap(Y0, Y1, mask, n);
  }

  word_t b = vli_test_bit(k, 0);
  word_t mask = 0 - b;
  vli_cswap(X0, X1, mask, n);
  vli_cswap(Y0, Y1, mask, n);
  xycz_addc(X0, Y0, X1, Y1, c);
  // Slot 0 now holds R_b - R_(1-b) = s * P (s = +1 for b = 1, -1 for b = 0),
  // i.e. (xP Z^2, s yP Z^3): that recovers Z. The last addition multiplies Z
  // by (X0 - X1), so 1/Z_final = s X0 yP / (Y0 xP (X0 - X1)): one inversion.
  mod_sub(z, X0, X1, p, n);
  mod_mult(z, z, Y0, c);
  mod_mult(z, z, px, c);
  mod_inv(z, z, c);
  mod_mult(z, z, py, c);
  mod_mult(z, z, X0, c);
  word_t zero[kW] = {}, neg[kW];
  mod_sub(neg, zero, z, p, n);
  vli_select(z, z, neg, mask, n);
  xycz_add(X1, Y1, X0, Y0, c);
  vli_cswap(X0, X1, mask, n);
  vli_cswap(Y0, Y1, mask, n);

  apply_z(X0, Y0, z, c);
  vli_set(rx, X0, n);
  vli_set(ry, Y0, n);
  word_t infinity = vli_is_zero(rx, n) & vli_is_zero(ry, n);
  vli_wipe(k, kW + 1);
  vli_wipe(X0, kW);
  vli_wipe(Y0, kW);
  vli_wipe(X1, kW);
  vli_wipe(Y1, kW);
  vli_wipe(z, kW);
  vli_wipe(lambda, kW);
  return infinity ^ 1;
}

#if defined(__clang__)
#pragma clang attribute pop
#endif

// A uniform value in [1, bound - 1]: draws as many words as the bound has,
// cuts them to its bit length and rejects zero and values not below it.
// At most 64 draws.
bool random_below(word_t* out, const word_t* bound, int n) {
  const int bits = vli_num_bits(bound, n);
  const int words = (bits + 63) / 64;
  word_t t[kW];
  for (int tries = 0; tries < 64; ++tries) {
    vli_clear(out, n);
    if (!osm_ecc_rng(reinterpret_cast<uint8_t*>(out), sizeof(word_t) * size_t(words))) return false;
    if (bits % 64) out[words - 1] &= (word_t(1) << (bits % 64)) - 1;
    word_t below = vli_sub(t, out, bound, n);
    if ((vli_is_zero(out, n) ^ 1) & below) {
      vli_wipe(t, kW);
      return true;
    }
  }
  vli_wipe(t, kW);
  vli_wipe(out, n);
  return false;
}

int n_bytes(const osm_ecc_curve_t* c) { return (c->num_n_bits + 7) / 8; }

void ecc_destroy(void* arg) {
  osm_crypto_ecc_t* ecc = static_cast<osm_crypto_ecc_t*>(arg);
  explicit_bzero(ecc->private_key, sizeof(ecc->private_key));
  osm_mem_release(ecc);
}

const osm_ecc_curve_t kSecp160r1 = {
    3,
    20,
    161,
    {kP160[0], kP160[1], kP160[2], 0},
    {0xf927aed3ca752257ull, 0x000000000001f4c8ull, 0x0000000100000000ull, 0},
    {0x68c38bb913cbfc82ull, 0x8ef5732846646989ull, 0x000000004a96b568ull, 0, 0x042351377ac5fb32ull,
     0x3168947d59dcc912ull, 0x0000000023a62855ull, 0},
    {0x81d4d4adc565fa45ull, 0x54bd7a8b65acf89full, 0x000000001c97befcull, 0},
    double_jacobian_minus3,
    mod_sqrt_3mod4,
    x_side_minus3,
    mmod_secp160r1,
};

const osm_ecc_curve_t kSecp192r1 = {
    3,
    24,
    192,
    {kP192[0], kP192[1], kP192[2], 0},
    {0x146bc9b1b4d22831ull, 0xffffffff99def836ull, 0xffffffffffffffffull, 0},
    {0xf4ff0afd82ff1012ull, 0x7cbf20eb43a18800ull, 0x188da80eb03090f6ull, 0, 0x73f977a11e794811ull,
     0x631011ed6b24cdd5ull, 0x07192b95ffc8da78ull, 0},
    {0xfeb8deecc146b9b1ull, 0x0fa7e9ab72243049ull, 0x64210519e59c80e7ull, 0},
    double_jacobian_minus3,
    mod_sqrt_3mod4,
    x_side_minus3,
    mmod_secp192r1,
};

const osm_ecc_curve_t kSecp224r1 = {
    4,
    28,
    224,
    {kP224[0], kP224[1], kP224[2], kP224[3]},
    {0x13dd29455c5c2a3dull, 0xffff16a2e0b8f03eull, 0xffffffffffffffffull, 0x00000000ffffffffull},
    {0x343280d6115c1d21ull, 0x4a03c1d356c21122ull, 0x6bb4bf7f321390b9ull, 0x00000000b70e0cbdull,
     0x44d5819985007e34ull, 0xcd4375a05a074764ull, 0xb5f723fb4c22dfe6ull, 0x00000000bd376388ull},
    {0x270b39432355ffb4ull, 0x5044b0b7d7bfd8baull, 0x0c04b3abf5413256ull, 0x00000000b4050a85ull},
    double_jacobian_minus3,
    mod_sqrt_secp224r1,
    x_side_minus3,
    mmod_secp224r1,
};

const osm_ecc_curve_t kSecp256r1 = {
    4,
    32,
    256,
    {kP256[0], kP256[1], kP256[2], kP256[3]},
    {0xf3b9cac2fc632551ull, 0xbce6faada7179e84ull, 0xffffffffffffffffull, 0xffffffff00000000ull},
    {0xf4a13945d898c296ull, 0x77037d812deb33a0ull, 0xf8bce6e563a440f2ull, 0x6b17d1f2e12c4247ull,
     0xcbb6406837bf51f5ull, 0x2bce33576b315eceull, 0x8ee7eb4a7c0f9e16ull, 0x4fe342e2fe1a7f9bull},
    {0x3bce3c3e27d2604bull, 0x651d06b0cc53b0f6ull, 0xb3ebbd55769886bcull, 0x5ac635d8aa3a93e7ull},
    double_jacobian_minus3,
    mod_sqrt_3mod4,
    x_side_minus3,
    mmod_secp256r1,
};

const osm_ecc_curve_t kSecp256k1 = {
    4,
    32,
    256,
    {kP256k[0], kP256k[1], kP256k[2], kP256k[3]},
    {0xbfd25e8cd0364141ull, 0xbaaedce6af48a03bull, 0xfffffffffffffffeull, 0xffffffffffffffffull},
    {0x59f2815b16f81798ull, 0x029bfcdb2dce28d9ull, 0x55a06295ce870b07ull, 0x79be667ef9dcbbacull,
     0x9c47d08ffb10d4b8ull, 0xfd17b448a6855419ull, 0x5da4fbfc0e1108a8ull, 0x483ada7726a3c465ull},
    {7, 0, 0, 0},
    double_jacobian_a0,
    mod_sqrt_3mod4,
    x_side_secp256k1,
    mmod_secp256k1,
};

}  // namespace

ssize_t osm_crypto_ecc_calc_shared_secret(osm_crypto_ecc_t* ecc, const uint8_t* public_key, size_t public_key_len,
                                          uint8_t* out, size_t out_size) {
  if (!ecc) {
    OSM_LOG_ASSERT("cannot calc ecc shared secret, ecc is null");
    return -1;
  }
  if (!public_key) {
    OSM_LOG_ASSERT("cannot calc ecc shared secret, public_key is null");
    return -1;
  }
  if (public_key_len == 0) {
    OSM_LOG_ASSERT("cannot calc ecc shared secret, public_key_len is invalid");
    return -1;
  }
  if (!out) {
    OSM_LOG_ASSERT("cannot calc ecc shared secret, out is null");
    return -1;
  }
  if (out_size == 0) {
    OSM_LOG_ASSERT("cannot calc ecc shared secret, out_buffer_sz is invalid");
    return -1;
  }
  const size_t expected = size_t(ecc->key_bits / 8 + 1);
  if (public_key_len != expected) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG,
            "cannot calc shared secret, invalid public key. (expected_len=%zu, actual_len=%zu)", expected,
            public_key_len);
    return -1;
  }
  const unsigned secret_len = unsigned(ecc->key_bits / 8);
  if (out_size < secret_len) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot calc shared secret, out buffer is too small. (expected=%u, actual=%zu)",
            secret_len, out_size);
    return -1;
  }
  // Peers send the compressed form only; any other prefix is a malformed key.
  uint8_t point[2 * 32];
  if (public_key[0] != 0x02 && public_key[0] != 0x03) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "invalid public key point.");
    return -1;
  }
  osm_ecc_decompress(public_key, point, ecc->curve);
  if (!osm_ecc_valid_public_key(point, ecc->curve)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "invalid public key point.");
    return -1;
  }
  if (!osm_ecc_shared_secret(point, ecc->private_key, out, ecc->curve)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "shared secret calculation failed. pub_key_sz=%zu", public_key_len);
    return -1;
  }
  return ssize_t(secret_len);
}

osm_crypto_ecc_t* osm_crypto_ecc_create(int type) {
  if (type == OSM_ECC_UNDEFINED) {
    OSM_LOG_ASSERT("cannot create ecc, undefined ecc type");
    return nullptr;
  }
  osm_crypto_ecc_t* ecc =
      static_cast<osm_crypto_ecc_t*>(osm_mem_calloc(nullptr, alignof(osm_crypto_ecc_t), 1, sizeof(*ecc)));
  if (!ecc) {
    OSM_LOG_ASSERT("cannot allocate memory for ecc");
    return nullptr;
  }
  osm_obj_init(ecc, "ecc", ecc_destroy, ecc);
  ecc->type = type;
  switch (type) {
    case OSM_ECC_SECP160R1:
      ecc->curve = osm_ecc_curve_secp160r1();
      ecc->key_bits = 160;
      break;
    case OSM_ECC_SECP192R1:
      ecc->curve = osm_ecc_curve_secp192r1();
      ecc->key_bits = 192;
      break;
    case OSM_ECC_SECP224R1:
      ecc->curve = osm_ecc_curve_secp224r1();
      ecc->key_bits = 224;
      break;
    case OSM_ECC_SECP256R1:
      ecc->curve = osm_ecc_curve_secp256r1();
      ecc->key_bits = 256;
      break;
    case OSM_ECC_SECP256K1:
      ecc->curve = osm_ecc_curve_secp256k1();
      ecc->key_bits = 256;
      break;
    default:
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "unsupported ecc type(%d)", type);
      osm_crypto_ecc_release(ecc);
      return nullptr;
  }
  memset(ecc->private_key, 0, sizeof(ecc->private_key));
  if (!osm_ecc_make_key(ecc->public_key, ecc->private_key, ecc->curve)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "ecc key generation failed.");
    osm_crypto_ecc_release(ecc);
    return nullptr;
  }
  return ecc;
}

osm_crypto_ecc_t* osm_crypto_ecc_create_from_private(int type, const uint8_t* priv, size_t priv_len) {
  if (!priv || priv_len == 0) {
    OSM_LOG_ASSERT("cannot create ecc, no private key");
    return nullptr;
  }
  // A fresh object gives the curve; its generated pair is then replaced.
  osm_crypto_ecc_t* ecc = osm_crypto_ecc_create(type);
  if (!ecc) return nullptr;
  const osm_ecc_curve_t* c = ecc->curve;
  const int n = c->num_words;
  const size_t nb = size_t(n_bytes(c));
  uint8_t padded[sizeof(ecc->private_key)] = {};
  word_t k[kW] = {}, x[kW], y[kW], diff[kW];
  bool ok = priv_len <= nb;
  if (ok) {
    memcpy(padded + (nb - priv_len), priv, priv_len);
    vli_from_bytes(k, n, padded, int(nb));
    // 0 < k < n; a borrow out of k - n means k is below n.
    ok = !vli_is_zero(k, n) && vli_sub(diff, k, c->n, n) != 0;
  }
  if (ok) ok = point_mult(x, y, c->G, c->G + kW, k, nullptr, c) != 0;
  if (ok) {
    memset(ecc->private_key, 0, sizeof(ecc->private_key));
    memcpy(ecc->private_key, padded, nb);
    vli_to_bytes(ecc->public_key, c->num_bytes, x);
    vli_to_bytes(ecc->public_key + c->num_bytes, c->num_bytes, y);
  }
  vli_wipe(k, kW);
  vli_wipe(diff, kW);
  explicit_bzero(padded, sizeof(padded));
  if (!ok) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "ecc private key out of range");
    osm_crypto_ecc_release(ecc);
    return nullptr;
  }
  return ecc;
}

ssize_t osm_crypto_ecc_get_public_key(osm_crypto_ecc_t* ecc, uint8_t* out, size_t out_size) {
  if (!ecc) {
    OSM_LOG_ASSERT("cannot get ecc public key, ecc is null");
    return -1;
  }
  if (!out) {
    OSM_LOG_ASSERT("cannot get ecc public key, out is null");
    return -1;
  }
  if (out_size == 0) {
    OSM_LOG_ASSERT("cannot get ecc public key, buffer size is invalid");
    return -1;
  }
  const size_t expected = size_t(ecc->key_bits / 8 + 1);
  if (out_size < expected) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot get public key, buffer is too small(expected=%zu, sz=%zu)", expected,
            out_size);
    return -1;
  }
  osm_ecc_compress(ecc->public_key, out, ecc->curve);
  return ssize_t(expected);
}

void osm_crypto_ecc_release(osm_crypto_ecc_t* ecc) { osm_obj_release(ecc, "dflt-user", "--", __LINE__); }

bool osm_crypto_ecc_retain(osm_crypto_ecc_t* ecc) { return osm_obj_retain(ecc, "dflt-user", "--", __LINE__); }

void osm_ecc_compress(const uint8_t* point, uint8_t* compressed, const osm_ecc_curve_t* curve) {
  const int nb = curve->num_bytes;
  memmove(compressed + 1, point, size_t(nb));
  compressed[0] = uint8_t(2 + (point[2 * nb - 1] & 1));
}

const osm_ecc_curve_t* osm_ecc_curve_secp160r1(void) { return &kSecp160r1; }
const osm_ecc_curve_t* osm_ecc_curve_secp192r1(void) { return &kSecp192r1; }
const osm_ecc_curve_t* osm_ecc_curve_secp224r1(void) { return &kSecp224r1; }
const osm_ecc_curve_t* osm_ecc_curve_secp256k1(void) { return &kSecp256k1; }
const osm_ecc_curve_t* osm_ecc_curve_secp256r1(void) { return &kSecp256r1; }

void osm_ecc_decompress(const uint8_t* compressed, uint8_t* point, const osm_ecc_curve_t* curve) {
  const int n = curve->num_words;
  const int nb = curve->num_bytes;
  word_t x[kW], y[kW];
  vli_from_bytes(x, n, compressed + 1, nb);
  curve->x_side(y, x, curve);
  curve->mod_sqrt(y, curve);
  if ((y[0] & 1) != word_t(compressed[0] & 1)) {
    word_t t[kW];
    vli_sub(t, curve->p, y, n);
    vli_set(y, t, n);
  }
  vli_to_bytes(point, nb, x);
  vli_to_bytes(point + nb, nb, y);
}

int osm_ecc_make_key(uint8_t* public_key, uint8_t* private_key, const osm_ecc_curve_t* curve) {
  const int n = curve->num_words;
  word_t k[kW], x[kW], y[kW];
  for (int attempt = 0; attempt < 64; ++attempt) {
    if (!random_below(k, curve->n, n)) break;
    if (point_mult(x, y, curve->G, curve->G + kW, k, nullptr, curve)) {
      vli_to_bytes(private_key, n_bytes(curve), k);
      vli_to_bytes(public_key, curve->num_bytes, x);
      vli_to_bytes(public_key + curve->num_bytes, curve->num_bytes, y);
      vli_wipe(k, kW);
      return 1;
    }
  }
  vli_wipe(k, kW);
  return 0;
}

int osm_ecc_rng(uint8_t* buf, size_t len) {
  while (len > 0) {
    ssize_t r = getrandom(buf, len, 0);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return 0;
    }
    buf += r;
    len -= size_t(r);
  }
  return 1;
}

int osm_ecc_shared_secret(const uint8_t* public_key, const uint8_t* private_key, uint8_t* secret,
                          const osm_ecc_curve_t* curve) {
  const int n = curve->num_words;
  word_t px[kW], py[kW], k[kW], z[kW], x[kW], y[kW];
  vli_from_bytes(px, n, public_key, curve->num_bytes);
  vli_from_bytes(py, n, public_key + curve->num_bytes, curve->num_bytes);
  vli_from_bytes(k, n, private_key, n_bytes(curve));
  int ok = 0;
  if (random_below(z, curve->p, n) && point_mult(x, y, px, py, k, z, curve)) {
    vli_to_bytes(secret, curve->num_bytes, x);
    ok = 1;
  }
  vli_wipe(k, kW);
  vli_wipe(z, kW);
  vli_wipe(x, kW);
  vli_wipe(y, kW);
  return ok;
}

int osm_ecc_valid_public_key(const uint8_t* public_key, const osm_ecc_curve_t* curve) {
  const int n = curve->num_words;
  word_t x[kW], y[kW], t[kW], rhs[kW];
  vli_from_bytes(x, n, public_key, curve->num_bytes);
  vli_from_bytes(y, n, public_key + curve->num_bytes, curve->num_bytes);
  if (vli_is_zero(x, n) && vli_is_zero(y, n)) return 0;
  if (!vli_sub(t, x, curve->p, n) || !vli_sub(t, y, curve->p, n)) return 0;  // not below p
  mod_square(t, y, curve);
  curve->x_side(rhs, x, curve);
  return vli_equal(t, rhs, n) ? 1 : 0;
}
