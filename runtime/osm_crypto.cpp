#include "runtime/osm_crypto.h"

#include <tomcrypt.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "runtime/osm_crypto_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

#define CRYPTO_TAG "CRYPTO"

struct osm_crypto_hash {
  osm_obj_t obj;
  int type;
  hash_state state;
};

struct osm_crypto_aes_ctr {
  osm_obj_t obj;
  unsigned key_bits;  // always 128
  uint8_t key[512];   // the first 16 bytes hold the AES-128 key, the rest stay zero
  // Counter mode with the key schedule made once, at the first call, and
  // only re-started with each call's IV: setting up and wiping a whole
  // counter-mode state per packet cost more than the packet's cipher. A call
  // that finds it in use by another thread uses a state of its own.
  int32_t busy;       // 0 free, 1 taken by a call
  bool scheduled;     // ctr holds the key schedule
  symmetric_CTR ctr;
};

namespace {

constexpr size_t kMaxDigest = 64;
constexpr size_t kHmacPadArea = 256;
constexpr size_t kHmacOuterArea = 512;
constexpr size_t kKdfArea = 4096;
constexpr size_t kAesKeySize = 16;
constexpr size_t kAesBlock = 16;
constexpr size_t kPbkdf1SaltSize = 8;

// LibTomCrypt indexes, written once by _osm_crypto_init.
struct CryptoRegistry {
  int prng = -1;
  int sha1 = -1;
  int sha256 = -1;
  int sha512 = -1;
  int aes = -1;
};
CryptoRegistry g_reg;

// Stand-in for the work queues' osm_once until that module exists.
std::once_flag g_init_once;
void crypto_once() { std::call_once(g_init_once, _osm_crypto_init); }

int hash_index(osm_crypto_hash_type type) {
  switch (type) {
    case OSM_CRYPTO_HASH_SHA1:
      return g_reg.sha1;
    case OSM_CRYPTO_HASH_SHA256:
      return g_reg.sha256;
    case OSM_CRYPTO_HASH_SHA512:
      return g_reg.sha512;
    default:
      return -1;
  }
}

struct Piece {
  const uint8_t* data;
  size_t len;
};

// Digest of the concatenated pieces on a stack state: the HMAC and derivation
// paths run this many times per call, so they do without a hash object.
bool digest_pieces(osm_crypto_hash_type type, std::initializer_list<Piece> pieces, uint8_t* out) {
  crypto_once();
  int idx = hash_index(type);
  if (idx < 0) return false;
  const ltc_hash_descriptor& d = hash_descriptor[idx];
  hash_state st;
  bool ok = d.init(&st) == CRYPT_OK;
  for (const Piece& p : pieces) {
    if (ok && p.len > 0) ok = d.process(&st, p.data, p.len) == CRYPT_OK;
  }
  if (ok) ok = d.done(&st, out) == CRYPT_OK;
  zeromem(&st, sizeof(st));
  return ok;
}

void hash_destroy(void* arg) {
  osm_crypto_hash_t* hash = static_cast<osm_crypto_hash_t*>(arg);
  zeromem(&hash->state, sizeof(hash->state));
  osm_mem_release(hash);
}

void aes_ctr_destroy(void* arg) {
  osm_crypto_aes_ctr_t* ctx = static_cast<osm_crypto_aes_ctr_t*>(arg);
  if (ctx->scheduled) ctr_done(&ctx->ctr);
  zeromem(&ctx->ctr, sizeof(ctx->ctr));
  zeromem(ctx->key, sizeof(ctx->key));
  osm_mem_release(ctx);
}

// AES-128-CTR of in_len bytes under the 16-byte iv with the context's kept
// state; false when the state is taken by another call (nothing done) or
// *err is set.
bool aes_ctr_kept(osm_crypto_aes_ctr_t* ctx, const uint8_t* iv, const uint8_t* in, size_t in_len, uint8_t* out,
                  int* err) {
  std::atomic_ref<int32_t> busy(ctx->busy);
  if (busy.exchange(1, std::memory_order_acquire) != 0) return false;
  if (!ctx->scheduled) {
    *err = ctr_start(g_reg.aes, iv, ctx->key, int(ctx->key_bits / 8), 0, CTR_COUNTER_BIG_ENDIAN, &ctx->ctr);
    ctx->scheduled = *err == CRYPT_OK;
  } else {
    *err = ctr_setiv(iv, kAesBlock, &ctx->ctr);
  }
  if (*err == CRYPT_OK) *err = ctr_encrypt(in, out, in_len, &ctx->ctr);
  busy.store(0, std::memory_order_release);
  return true;
}

osm_crypto_aes_ctr_t* aes_ctr_alloc() {
  osm_crypto_aes_ctr_t* ctx =
      static_cast<osm_crypto_aes_ctr_t*>(osm_mem_calloc(nullptr, alignof(osm_crypto_aes_ctr_t), 1, sizeof(*ctx)));
  if (!ctx) {
    OSM_LOG_ASSERT("cannot allocate aes context");
    return nullptr;
  }
  osm_obj_init(ctx, "aes-ctr-pkcs5", aes_ctr_destroy, ctx);
  ctx->key_bits = 128;
  return ctx;
}

// True when an alphabet character follows the first "=": the padding ends the text.
bool base64_data_after_padding(const char* text, int len) {
  bool padded = false;
  for (int i = 0; i < len; ++i) {
    char c = text[i];
    if (c == '=') {
      padded = true;
    } else if (padded && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '+' || c == '/')) {
      return true;
    }
  }
  return false;
}

// One block of the derivations: HMAC(key, label | BE32(counter)) written whole
// into `out`. The label may be at most 4092 bytes.
ssize_t _proc_hmac_kdf(osm_crypto_hash_type type, const uint8_t* key, size_t key_len, const uint8_t* label,
                       size_t label_len, uint32_t counter, uint8_t* out, size_t out_size) {
  uint8_t area[kKdfArea];
  if (label_len > kKdfArea - 4) {
    OSM_LOG_ASSERT("temporal input buffer is too short for input(hmac kdf)");
    return -1;
  }
  if (label_len > 0) memcpy(area, label, label_len);
  area[label_len] = uint8_t(counter >> 24);
  area[label_len + 1] = uint8_t(counter >> 16);
  area[label_len + 2] = uint8_t(counter >> 8);
  area[label_len + 3] = uint8_t(counter);
  ssize_t ret = osm_crypto_calc_hmac(type, key, key_len, area, label_len + 4, out, out_size);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process hmac for hmac kdf");
  return ret;
}

// One PBKDF2 block into `out` (h bytes): U1 XOR ... XOR U(iterations).
ssize_t _proc_pbkdf2_chain(osm_crypto_hash_type type, const uint8_t* password, size_t password_len,
                           const uint8_t* salt, size_t salt_len, int iterations, uint32_t block, uint8_t* out,
                           size_t h) {
  uint8_t u[kMaxDigest];
  ssize_t ret = _proc_hmac_kdf(type, password, password_len, salt, salt_len, block, u, sizeof(u));
  if (ret != ssize_t(h)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process pbkdf2_hmac init, len=%zd, buffer=%zu", ret, sizeof(u));
    zeromem(u, sizeof(u));
    return -1;
  }
  memcpy(out, u, h);
  for (int j = 2; j <= iterations; ++j) {
    if (osm_crypto_calc_hmac(type, password, password_len, u, h, u, sizeof(u)) != ssize_t(h)) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process pbkdf hamc. iter=%u", unsigned(j));
      zeromem(u, sizeof(u));
      return -1;
    }
    for (size_t i = 0; i < h; ++i) out[i] ^= u[i];
  }
  zeromem(u, sizeof(u));
  return ssize_t(h);
}

}  // namespace

void _osm_crypto_init(void) {
  if ((g_reg.prng = register_prng(&sprng_desc)) < 0)
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot register PRNG descriptor");
  if ((g_reg.sha1 = register_hash(&sha1_desc)) < 0)
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot register SHA1 descriptor");
  if ((g_reg.sha256 = register_hash(&sha256_desc)) < 0)
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot register SHA256 descriptor");
  if ((g_reg.sha512 = register_hash(&sha512_desc)) < 0)
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot register SHA512 descriptor");
  if ((g_reg.aes = register_cipher(&aes_desc)) < 0)
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot register AES descriptor");
  OSM_LOG(OSM_LOG_INFO, CRYPTO_TAG, "crypto initialized");
}

ssize_t _hash_simple(osm_crypto_hash_type type, const void* data, size_t len, uint8_t* out, size_t out_size) {
  if (!data && len > 0) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  osm_crypto_hash_t* hash = osm_crypto_hash_create(type);
  if (!hash) {
    OSM_LOG_ASSERT("cannot process _hash_simple(). hash create failed");
    return -1;
  }
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (len > 0) {
    uint32_t chunk = len > 0x40000000u ? 0x40000000u : uint32_t(len);
    if (!osm_crypto_hash_process(hash, p, chunk)) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "simple hash process failed. hash=%d", type);
      osm_crypto_hash_release(hash);
      return -1;
    }
    p += chunk;
    len -= chunk;
  }
  ssize_t ret = osm_crypto_hash_done(hash, out, out_size);
  if (ret < 0) OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "simple hash done failed. hash=%d", type);
  osm_crypto_hash_release(hash);
  return ret;
}

osm_crypto_aes_ctr_t* osm_crypto_aes_ctr_create(const uint8_t* key, size_t key_len) {
  if (!key) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (key_len != kAesKeySize) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "must give AES128-CTR key size(key_len=%zu)", key_len);
    return nullptr;
  }
  crypto_once();
  osm_crypto_aes_ctr_t* ctx = aes_ctr_alloc();
  if (!ctx) return nullptr;
  memcpy(ctx->key, key, kAesKeySize);
  return ctx;
}

ssize_t osm_crypto_aes_ctr_do(osm_crypto_aes_ctr_t* ctx, const uint8_t* iv, size_t iv_len, const uint8_t* in,
                              size_t in_len, uint8_t* out, size_t out_size) {
  if (!ctx || !iv || (!in && in_len > 0) || (!out && out_size > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (out_size < in_len) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES-CTR failed. output buffer is smaller than input(in=%zu, out=%zu)",
            in_len, out_size);
    return -1;
  }
  if (iv_len < kAesBlock) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES-CTR requires IV longer than %u bytes. input_iv_len=%zu",
            unsigned(kAesBlock - 1), iv_len);
    return -1;
  }
  if (in_len == 0) return 0;
  crypto_once();
  int err = CRYPT_OK;
  if (aes_ctr_kept(ctx, iv, in, in_len, out, &err)) {
    if (err != CRYPT_OK) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES CTR perform failed. err=%d", err);
      return -1;
    }
    return ssize_t(in_len);
  }
  symmetric_CTR ctr;
  err = ctr_start(g_reg.aes, iv, ctx->key, int(ctx->key_bits / 8), 0, CTR_COUNTER_BIG_ENDIAN, &ctr);
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES CTR start failed. err=%d", err);
    zeromem(&ctr, sizeof(ctr));
    return -1;
  }
  err = ctr_encrypt(in, out, in_len, &ctr);
  ctr_done(&ctr);
  zeromem(&ctr, sizeof(ctr));
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES CTR perform failed. err=%d", err);
    return -1;
  }
  return ssize_t(in_len);
}

osm_crypto_aes_ctr_t* osm_crypto_aes_ctr_pkcs5_create(const uint8_t* passphrase, size_t passphrase_len,
                                                      const uint8_t* salt, size_t salt_len, int iterations) {
  if (!passphrase) {
    OSM_LOG_ASSERT("cannot create aes, passphrase is null");
    return nullptr;
  }
  if (!salt) {
    OSM_LOG_ASSERT("cannot create aes, salt is null");
    return nullptr;
  }
  if (passphrase_len == 0 || salt_len < kPbkdf1SaltSize) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot make aes-ctr context, passphrase or salt is too short");
    return nullptr;
  }
  if (iterations < 1) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  crypto_once();
  // PBKDF1 writes the whole SHA-1 digest whatever length it is told, so it
  // gets a full digest area and the key is its first 16 bytes.
  uint8_t derived[MAXBLOCKSIZE];
  unsigned long derived_len = sizeof(derived);
  int err = pkcs_5_alg1(passphrase, static_cast<unsigned long>(passphrase_len), salt, iterations, g_reg.sha1,
                        derived, &derived_len);
  if (err != CRYPT_OK || derived_len < kAesKeySize) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "AES-CTR key PKCS1.5 generation failed. err=%d", err);
    zeromem(derived, sizeof(derived));
    return nullptr;
  }
  osm_crypto_aes_ctr_t* ctx = aes_ctr_alloc();
  if (ctx) memcpy(ctx->key, derived, kAesKeySize);
  zeromem(derived, sizeof(derived));
  return ctx;
}

void osm_crypto_aes_ctr_release(osm_crypto_aes_ctr_t* ctx) { osm_obj_release(ctx, "dflt-user", "--", __LINE__); }

bool osm_crypto_aes_ctr_retain(osm_crypto_aes_ctr_t* ctx) { return osm_obj_retain(ctx, "dflt-user", "--", __LINE__); }

ssize_t osm_crypto_base64_decode(const char* text, int len, uint8_t* out, size_t out_size) {
  if ((!text && len > 0) || len < 0 || (!out && out_size > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  if (base64_data_after_padding(text, len)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "base64 decode failed. err=%d", CRYPT_INVALID_PACKET);
    return -1;
  }
  if (len == 0) return 0;
  unsigned long out_len = out_size;
  int err = base64_decode(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned long>(len), out,
                          &out_len);
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "base64 decode failed. err=%d", err);
    return -1;
  }
  return ssize_t(out_len);
}

ssize_t osm_crypto_base64_encode(const uint8_t* in, int len, char* out, size_t out_size) {
  if ((!in && len > 0) || len < 0 || !out) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  unsigned long out_len = out_size;
  int err = CRYPT_BUFFER_OVERFLOW;
  if (len == 0) {
    // LibTomCrypt refuses a null input even for zero bytes: the empty text.
    if (out_size > 0) {
      out[0] = '\0';
      out_len = 0;
      err = CRYPT_OK;
    }
  } else {
    err = base64_encode(in, static_cast<unsigned long>(len), reinterpret_cast<unsigned char*>(out), &out_len);
  }
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "base64 encode failed. err=%d", err);
    return -1;
  }
  return ssize_t(out_len);
}

ssize_t osm_crypto_calc_hmac(osm_crypto_hash_type type, const uint8_t* key, size_t key_len, const uint8_t* msg,
                             size_t msg_len, uint8_t* out, size_t out_size) {
  size_t h = osm_crypto_get_hash_size(type);
  if (h == 0) {
    OSM_LOG_ASSERT("cannot do hmac, hash type undefined");
    return -1;
  }
  if (!key || key_len == 0) {
    OSM_LOG_ASSERT("cannot calc hmac, key param invalid");
    return -1;
  }
  if (!msg) {
    OSM_LOG_ASSERT("cannot calc hmac, input param invalid");
    return -1;
  }
  if (!out || out_size < h) {
    OSM_LOG_ASSERT("cannot calc hmac, output param invalid");
    return -1;
  }
  const size_t block = 2 * h;
  uint8_t reduced[kMaxDigest];
  if (key_len > block) {
    if (!digest_pieces(type, {{key, key_len}}, reduced)) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process simple hash for hmac key reduction");
      return -1;
    }
    key = reduced;
    key_len = h;
  }
  uint8_t ipad[kHmacPadArea] = {};
  uint8_t opad[kHmacPadArea] = {};
  memcpy(ipad, key, key_len);
  memcpy(opad, key, key_len);
  for (size_t i = 0; i < block; ++i) {
    ipad[i] ^= 0x36;
    opad[i] ^= 0x5c;
  }
  // The outer message is the outer pad followed by the inner hash (B + h bytes).
  uint8_t outer[kHmacOuterArea] = {};
  memcpy(outer, opad, block);
  ssize_t ret = -1;
  if (!digest_pieces(type, {{ipad, block}, {msg, msg_len}}, outer + block)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process simple hash for hamc inner buff");
  } else if (!digest_pieces(type, {{outer, block + h}}, out)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot process simple hash for hmac outter buff");
  } else {
    ret = ssize_t(h);
  }
  zeromem(reduced, sizeof(reduced));
  zeromem(ipad, sizeof(ipad));
  zeromem(opad, sizeof(opad));
  zeromem(outer, sizeof(outer));
  return ret;
}

bool osm_crypto_ct_equal(const void* a, const void* b, size_t len) {
  if (len == 0) return true;
  if (!a || !b) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  const volatile uint8_t* pa = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* pb = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  for (size_t i = 0; i < len; ++i) diff |= uint8_t(pa[i] ^ pb[i]);
  return diff == 0;
}

size_t osm_crypto_get_hash_size(osm_crypto_hash_type type) {
  switch (type) {
    case OSM_CRYPTO_HASH_SHA1:
      return 20;
    case OSM_CRYPTO_HASH_SHA256:
      return 32;
    case OSM_CRYPTO_HASH_SHA512:
      return 64;
    default:
      return 0;
  }
}

osm_crypto_hash_t* osm_crypto_hash_create(osm_crypto_hash_type type) {
  if (osm_crypto_get_hash_size(type) == 0) {
    OSM_LOG_ASSERT("cannot create hash, hash type undefined");
    return nullptr;
  }
  crypto_once();
  osm_crypto_hash_t* hash =
      static_cast<osm_crypto_hash_t*>(osm_mem_calloc(nullptr, alignof(osm_crypto_hash_t), 1, sizeof(*hash)));
  if (!hash) {
    OSM_LOG_ASSERT("cannot allocate hash state");
    return nullptr;
  }
  osm_obj_init(hash, "hash_state", hash_destroy, hash);
  hash->type = type;
  int err = hash_descriptor[hash_index(type)].init(&hash->state);
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "hash init failed. err=%d", err);
    osm_crypto_hash_release(hash);
    return nullptr;
  }
  return hash;
}

ssize_t osm_crypto_hash_done(osm_crypto_hash_t* hash, uint8_t* out, size_t out_size) {
  if (!hash) {
    OSM_LOG_ASSERT("cannot finalize hash, hash is null");
    return -1;
  }
  if (!out) {
    OSM_LOG_ASSERT("cannot finalize hash, output buffer is null");
    return -1;
  }
  if (out_size == 0) {
    OSM_LOG_ASSERT("cannot finalize hash, buffer size is invalid");
    return -1;
  }
  size_t h = osm_crypto_get_hash_size(hash->type);
  if (out_size < h) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "cannot finalize hash, buffer size is too short (expected:%dbytes,actual:%zubytes)",
            int(h), out_size);
    return -1;
  }
  int err = hash_descriptor[hash_index(hash->type)].done(&hash->state, out);
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "hash done failed. err=%d", err);
    return -1;
  }
  return ssize_t(h);
}

bool osm_crypto_hash_process(osm_crypto_hash_t* hash, const void* data, uint32_t len) {
  if (!hash || (!data && len > 0)) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  if (len == 0) return true;
  int err = hash_descriptor[hash_index(hash->type)].process(&hash->state, static_cast<const unsigned char*>(data),
                                                            len);
  if (err != CRYPT_OK) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "hash process failed. err=%d", err);
    return false;
  }
  return true;
}

void osm_crypto_hash_release(osm_crypto_hash_t* hash) { osm_obj_release(hash, "dflt-user", "--", __LINE__); }

ssize_t osm_crypto_hkdf(osm_crypto_hash_type type, const uint8_t* key, size_t key_len, const uint8_t* salt,
                        size_t salt_len, const uint8_t* info, size_t info_len, size_t req_len, uint8_t* out,
                        size_t out_size) {
  size_t h = osm_crypto_get_hash_size(type);
  if (h == 0) {
    OSM_LOG_ASSERT("cannot do hkdf, hash type undefined");
    return -1;
  }
  if (!key || key_len == 0) {
    OSM_LOG_ASSERT("cannot do hkdf, key material invalid");
    return -1;
  }
  if (!salt || salt_len == 0) {
    OSM_LOG_ASSERT("cannot do hkdf, salt param invalid");
    return -1;
  }
  if (!info || info_len == 0) {
    OSM_LOG_ASSERT("cannot do hkdf, info param invalid");
    return -1;
  }
  if (!out || out_size < h) {
    OSM_LOG_ASSERT("cannot do hkdf, out param invalid");
    return -1;
  }
  if (req_len > out_size) {
    OSM_LOG_ASSERT("cannot do hkdf, out req is bigger than output buf");
    return -1;
  }
  uint8_t prk[kMaxDigest];
  if (osm_crypto_calc_hmac(type, salt, salt_len, key, key_len, prk, sizeof(prk)) != ssize_t(h)) {
    OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "hkdf calculation failed. prk failure");
    zeromem(prk, sizeof(prk));
    return -1;
  }
  // The wire format fixes floor(L / (h + 1)) + 1 blocks; where that falls
  // short of L bytes, more blocks of the same series follow so that no caller
  // keys from bytes that were never written.
  size_t blocks = req_len / (h + 1) + 1;
  size_t needed = (req_len + h - 1) / h;
  if (needed > blocks) blocks = needed;
  ssize_t ret = ssize_t(blocks * h);
  // Blocks are written whole; the first one that does not fit the out area
  // fails in the HMAC's own output check (earlier blocks stay written).
  for (size_t i = 0; i < blocks; ++i) {
    if (_proc_hmac_kdf(type, prk, h, info, info_len, uint32_t(i), out + i * h, out_size - i * h) != ssize_t(h)) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "processing hkdf chain failed");
      ret = -1;
      break;
    }
  }
  zeromem(prk, sizeof(prk));
  return ret;
}

ssize_t osm_crypto_pbkdf2(osm_crypto_hash_type type, const uint8_t* password, size_t password_len,
                          const uint8_t* salt, size_t salt_len, int iterations, size_t req_len, uint8_t* out,
                          size_t out_size) {
  size_t h = osm_crypto_get_hash_size(type);
  if (h == 0) {
    OSM_LOG_ASSERT("cannot do pbkdf2, hash type undefined");
    return -1;
  }
  if (!password || password_len == 0) {
    OSM_LOG_ASSERT("cannot do pbkdf2, password param invalid");
    return -1;
  }
  if (!salt || salt_len == 0) {
    OSM_LOG_ASSERT("cannot do pbkdf2, salt param invalid");
    return -1;
  }
  if (iterations < 1) {
    OSM_LOG_ASSERT("cannot do pbkdf2, iterations count is invalid");
    return -1;
  }
  if (!out) {
    OSM_LOG_ASSERT("cannot do pbkdf2, out param invalid");
    return -1;
  }
  if (req_len > out_size) {
    OSM_LOG_ASSERT("cannot do pbkdf2, out req is bigger than output buf");
    return -1;
  }
  size_t blocks = (req_len + h - 1) / h;
  uint8_t block[kMaxDigest];
  for (size_t i = 0; i < blocks; ++i) {
    ssize_t ret = _proc_pbkdf2_chain(type, password, password_len, salt, salt_len, iterations, uint32_t(i + 1),
                                     block, h);
    if (ret != ssize_t(h)) {
      OSM_LOG(OSM_LOG_CRIT, CRYPTO_TAG, "processing pbkdf2 chain failed. ret=%zd", ret);
      zeromem(block, sizeof(block));
      return -1;
    }
    size_t take = req_len - i * h < h ? req_len - i * h : h;
    memcpy(out + i * h, block, take);
  }
  zeromem(block, sizeof(block));
  return ssize_t(req_len);
}
