/*
 * Turns a shared secret into per-direction keys, encrypts and authenticates packets with them, and
 * decides from sequence numbers which received packets are new. Key derivation runs in two HKDF
 * stages, and the resulting block is cut into AES key, IV base and authentication key inside a
 * qrn_crypt_env_t. The per-packet functions then only read that environment, while sequence,
 * roll-over counter and replay bitmap live apart in qrn_seq_state_t. Both meet in the IV, which
 * mixes the sequence and roll-over counter into the IV base, so sender and receiver must agree on
 * the counter as well as on the keys.
 */
#include "signalling/qrn_transport_crypt.h"

#include <algorithm>
#include <cstring>

#include "runtime/osm_hexdump.h"
#include "runtime/osm_log.h"
#include "runtime/osm_random.h"

namespace {

constexpr const char* kTag = "QRN_TP";
constexpr uint16_t kSeqModulus = 0x4000;  // 14-bit sequence numbers

// Overwrites key material in a way the compiler may not drop.
void wipe(void* p, size_t n) {
  volatile uint8_t* v = static_cast<volatile uint8_t*>(p);
  while (n--) *v++ = 0;
}

}  // namespace

ssize_t qrn_crypt_env_calc_auth(const qrn_crypt_env_t* env, const uint8_t* data, size_t len, uint8_t* out,
                                size_t out_size) {
  // A null AES context marks an environment that is not built yet. The -1 surfaces in
  // qrn_crypt_env_check_auth as QRN_AUTH_CALC_FAIL, so a packet is never accepted without keys.
  if (!env || !env->aes || env->auth_key_len == 0) return -1;
  return osm_crypto_calc_hmac(env->auth_hash, env->auth_key, env->auth_key_len, data, len, out, out_size);
}

int32_t qrn_crypt_env_check_auth(const qrn_crypt_env_t* env, const char* name, const uint8_t* pkt, size_t size,
                                 size_t* body_len, osm_ratelog_t* mismatch_log) {
  const size_t h = osm_crypto_get_hash_size(env->auth_hash);
  // Only the first half of the digest travels with the packet: for SHA-256 h is 32 and t is 16, so
  // a 100-byte packet has 84 authenticated bytes followed by the tag.
  const size_t t = h / 2;
  if (size < t) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "quarn packet size is smaller than auth size. transport:(%s)  size:(%zu)  auth_sz:(%zu)", name,
            size, t);
    return QRN_AUTH_TOO_SHORT;
  }
  uint8_t digest[128];
  ssize_t ret = qrn_crypt_env_calc_auth(env, pkt, size - t, digest, sizeof(digest));
  if (ret != static_cast<ssize_t>(h)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "rx packet auth calc failed. ret=%d", static_cast<int>(ret));
    return QRN_AUTH_CALC_FAIL;
  }
  // The comparison must not tell a forger how many leading bytes matched.
  if (!osm_crypto_ct_equal(digest, pkt + size - t, t)) {
    uint64_t held = 0;
    // The log level is tested before the rate limiter, so the limiter is not consulted when
    // nothing would be printed. Without a limiter each mismatch is logged.
    if (osm_log_level.load(std::memory_order_relaxed) >= 1 && (!mismatch_log || osm_ratelog_due(mismatch_log, &held))) {
      char rx[512];
      char calc[512];
      osm_hexdump(rx, sizeof(rx), pkt + size - t, t);
      osm_hexdump(calc, sizeof(calc), digest, t);
      if (held)
        OSM_LOG(OSM_LOG_CRIT, kTag, "transport[%s] %llu more packets failed the auth check since the last line", name,
                static_cast<unsigned long long>(held));
      OSM_LOG_LINES(OSM_LOG_CRIT, kTag, rx, "rx packet auth does not match. rx_auth:\n");
      OSM_LOG_LINES(OSM_LOG_CRIT, kTag, calc, "calculated auth:\n");
    }
    // The digest begins with the tag that would have been valid for these bytes, so it is not left
    // on the stack.
    wipe(digest, sizeof(digest));
    return QRN_AUTH_MISMATCH;
  }
  wipe(digest, sizeof(digest));
  // Written on success only; callers must not read it after another outcome.
  if (body_len) *body_len = size - t;
  return QRN_AUTH_OK;
}

void qrn_crypt_env_clear(qrn_crypt_env_t* env) {
  if (!env) return;
  osm_crypto_aes_ctr_release(env->aes);
  // This also zeroes the KDF type, nonce and KDF info, so they have to be set again before the
  // environment can be derived anew.
  wipe(env, sizeof(*env));
  env->aes = nullptr;
}

void qrn_crypt_env_move(qrn_crypt_env_t* to, qrn_crypt_env_t* from) {
  // Moving an environment onto itself has to stop here, because clearing the target would destroy
  // the source.
  if (!to || !from || to == from) return;
  qrn_crypt_env_clear(to);
  memcpy(to, from, sizeof(*to));
  // The byte copy handed the AES context to the target. The source is therefore wiped without
  // releasing it; qrn_crypt_env_clear here would free a context still in use.
  wipe(from, sizeof(*from));
  from->aes = nullptr;
}

size_t qrn_crypt_env_tag_size(const qrn_crypt_env_t* env) { return osm_crypto_get_hash_size(env->auth_hash) / 2; }

// CTR mode XORs a keystream, so the same call encrypts and decrypts. Sending two packets under one
// sequence and counter would reuse the keystream, which is why the transmit sequence must advance
// after each protected packet.
ssize_t qrn_crypt_env_transform(const qrn_crypt_env_t* env, uint16_t sequence, uint16_t roc, const uint8_t* in,
                                size_t len, uint8_t* out, size_t room) {
  if (!env || !env->aes || room < len) return -1;
  uint8_t iv[QRN_IV_SIZE];
  qrn_transport_make_packet_iv(iv, env->iv_base, std::min<size_t>(env->iv_len, QRN_IV_SIZE), sequence, roc);
  ssize_t n = osm_crypto_aes_ctr_do(env->aes, iv, sizeof(iv), in, len, out, room);
  wipe(iv, sizeof(iv));
  return n;
}

osm_crypto_hash_type qrn_kdf_get_hash(uint32_t kdf_type) {
  switch (kdf_type) {
    case 1:
    case 4:
      return OSM_CRYPTO_HASH_SHA1;
    case 3:
    case 6:
      return OSM_CRYPTO_HASH_SHA512;
    default:
      return OSM_CRYPTO_HASH_SHA256;
  }
}

bool qrn_transport_derive_aes_param(const uint8_t* secret, size_t secret_len, const uint8_t* pub_a, size_t a_len,
                                    const uint8_t* pub_b, size_t b_len, qrn_crypt_env_t* env) {
  if (!secret || !pub_a || !pub_b || !env) {
    OSM_LOG_ASSERT("cannot derive aes param, invalid param");
    return false;
  }
  uint8_t k[QRN_KEY_BLOCK_SIZE];
  ssize_t len = qrn_transport_derive_key_block(secret, secret_len, pub_a, a_len, pub_b, b_len, env, k);
  // The comparison is signed so that a -1 from the derivation lands here too, instead of turning
  // into a huge length.
  if (len < static_cast<ssize_t>(QRN_AES_KEY_SIZE)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot derive AES key. master key length=%zd", len);
    wipe(k, sizeof(k));
    return false;
  }
  const size_t n = static_cast<size_t>(len);
  // A full 64-byte block is cut in order: bytes 0-15 AES key, 16-31 IV base, 32-63 authentication
  // key. A shorter block would shorten the authentication key first, then the IV base.
  const size_t iv_len = std::min<size_t>(n - QRN_AES_KEY_SIZE, QRN_IV_SIZE);
  const size_t auth_len = std::min<size_t>(n - QRN_AES_KEY_SIZE - iv_len, QRN_AUTH_KEY_MAX);
  // The context is made last, so a failure leaves no half-built environment.
  osm_crypto_aes_ctr_t* aes = osm_crypto_aes_ctr_create(k, QRN_AES_KEY_SIZE);
  if (!aes) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "aes ctr generation failed");
    wipe(k, sizeof(k));
    return false;
  }
  memcpy(env->aes_key, k, QRN_AES_KEY_SIZE);
  env->aes_key_len = QRN_AES_KEY_SIZE;
  memcpy(env->iv_base, k + QRN_AES_KEY_SIZE, iv_len);
  env->iv_len = iv_len;
  memcpy(env->auth_key, k + QRN_AES_KEY_SIZE + iv_len, auth_len);
  env->auth_key_len = auth_len;
  // The previous context is let go only now that its replacement exists, so a failed derivation
  // leaves an already built environment working.
  osm_crypto_aes_ctr_release(env->aes);
  env->aes = aes;
  wipe(k, sizeof(k));
  return true;
}

ssize_t qrn_transport_derive_key_block(const uint8_t* secret, size_t secret_len, const uint8_t* pub_a, size_t a_len,
                                       const uint8_t* pub_b, size_t b_len, const qrn_crypt_env_t* env,
                                       uint8_t out[QRN_KEY_BLOCK_SIZE]) {
  const osm_crypto_hash_type hash = qrn_kdf_get_hash(env->kdf_type);
  const size_t h = osm_crypto_get_hash_size(hash);
  uint8_t master[64];
  // Key A serves as the salt and key B as the info, so swapping them yields different keys; both
  // ends must pass them in the same roles. The requested length is the hash size, at most 64
  // bytes, which fits master.
  ssize_t m = qrn_transport_derive_master_key(env->kdf_type, secret, secret_len, pub_a, a_len, pub_b, b_len, h, master,
                                              sizeof(master));
  if (m <= 0) {
    wipe(master, sizeof(master));
    return -1;
  }
  // The KDF info enters the second stage as two big-endian bytes: 0x0102 becomes 01 02.
  const uint8_t info[2] = {static_cast<uint8_t>(env->kdf_info >> 8), static_cast<uint8_t>(env->kdf_info)};
  // The second stage is keyed by the master key and salted with the nonce, whose length is capped
  // so that a larger nonce_len cannot read past the array.
  ssize_t k = osm_crypto_hkdf(hash, master, static_cast<size_t>(m), env->nonce,
                              std::min<size_t>(env->nonce_len, sizeof(env->nonce)), info, sizeof(info),
                              QRN_KEY_BLOCK_SIZE, out, QRN_KEY_BLOCK_SIZE);
  wipe(master, sizeof(master));
  return k;
}

ssize_t qrn_transport_derive_master_key(uint32_t kdf_type, const uint8_t* key, size_t key_len, const uint8_t* salt,
                                        size_t salt_len, const uint8_t* info, size_t info_len, size_t req_len,
                                        uint8_t* out, size_t out_size) {
  switch (kdf_type) {
    case 4:
    case 5:
    case 6:
      return osm_crypto_hkdf(qrn_kdf_get_hash(kdf_type), key, key_len, salt, salt_len, info, info_len, req_len, out,
                             out_size);
    default:
      // The PBKDF2 types are named in specs but derive no key.
      return -1;
  }
}

void qrn_transport_make_packet_iv(uint8_t* out, const uint8_t* base, size_t base_len, uint16_t sequence,
                                  uint16_t roc) {
  const uint8_t s0 = static_cast<uint8_t>(sequence >> 8), s1 = static_cast<uint8_t>(sequence);
  const uint8_t r0 = static_cast<uint8_t>(roc >> 8), r1 = static_cast<uint8_t>(roc);
  // With sequence 0x1234 and counter 1, even bytes are XORed with 0x12 and odd bytes with 0x34 ^
  // 0x01 = 0x35.
  for (size_t i = 0; i < base_len; ++i) out[i] = static_cast<uint8_t>(base[i] ^ ((i & 1) ? (s1 ^ r1) : (s0 ^ r0)));
}

void qrn_seq_advance_tx(qrn_seq_state_t* s) {
  if (++s->tx_seq >= kSeqModulus) {
    s->tx_seq = 0;
    ++s->tx_roc;
  }
}

// QRN_SEQ_LATE is not among them: a reordered packet is still delivered the first time it arrives.
bool qrn_seq_event_drops(int32_t event) {
  return event == QRN_SEQ_JUMP || event == QRN_SEQ_REPLAY || event == QRN_SEQ_OLD;
}

void qrn_seq_state_init(qrn_seq_state_t* s) {
  s->tx_seq = static_cast<uint16_t>(osm_random_u32() % 1023 + 1);
  s->tx_roc = 0;
  s->rx_last = 0;
  s->rx_roc = 0;
  // An empty bitmap together with rx_last and rx_roc at 0 is how qrn_seq_track_rx recognises that
  // nothing has arrived yet.
  memset(s->rx_seen, 0, sizeof(s->rx_seen));
}

namespace {

// Position of (roc, sequence) in the peer's packet stream.
uint32_t extended_index(uint32_t roc, uint16_t sequence) { return roc * kSeqModulus + sequence; }

// Meaningful only for an index inside the window, since indexes 1024 apart share a bit. Counter 1
// with sequence 5 gives index 16389, which is bit 5 of word 0.
bool seen(const qrn_seq_state_t* s, uint32_t index) {
  const uint32_t bit = index % QRN_SEQ_REPLAY_WINDOW;
  return (s->rx_seen[bit / 64] >> (bit % 64)) & 1u;
}

void mark_seen(qrn_seq_state_t* s, uint32_t index) {
  const uint32_t bit = index % QRN_SEQ_REPLAY_WINDOW;
  s->rx_seen[bit / 64] |= uint64_t{1} << (bit % 64);
}

bool any_seen(const qrn_seq_state_t* s) {
  for (uint64_t w : s->rx_seen)
    if (w) return true;
  return false;
}

// The highest index moves from `high` up to `index`: the positions it passes
// are new to the window, then `index` itself is marked.
void advance_window(qrn_seq_state_t* s, uint32_t high, uint32_t index) {
  if (index == high) {
    // The highest packet itself, not yet seen (the state's starting point).
  } else if (index - high >= QRN_SEQ_REPLAY_WINDOW) {
    memset(s->rx_seen, 0, sizeof(s->rx_seen));
  } else {
    // The skipped positions still carry the bits of packets 1024 earlier. Going from 5000 to 5003
    // clears 5001 and 5002, last used by 3977 and 3978; otherwise those two would be taken for
    // replays when they arrive late.
    for (uint32_t i = high + 1; i != index; ++i) {
      const uint32_t bit = i % QRN_SEQ_REPLAY_WINDOW;
      s->rx_seen[bit / 64] &= ~(uint64_t{1} << (bit % 64));
    }
  }
  mark_seen(s, index);
}

// A packet behind the highest one: new within the window (now marked),
// received before, or too far behind to tell.
int32_t check_behind(qrn_seq_state_t* s, uint32_t high, uint32_t index) {
  // The distance must be checked before the bit, which beyond the window belongs to a newer
  // packet. With high at 5000, 3977 is still judged, while 3976 is too old.
  if (high - index >= QRN_SEQ_REPLAY_WINDOW) return QRN_SEQ_OLD;
  if (seen(s, index)) return QRN_SEQ_REPLAY;
  mark_seen(s, index);
  return QRN_SEQ_LATE;
}

}  // namespace

// This changes the state as it judges, so it must run once per packet and only after the tag has
// verified; a forged sequence could otherwise push the window ahead and get genuine packets
// dropped.
int32_t qrn_seq_track_rx(qrn_seq_state_t* s, uint16_t sequence, const char* name, uint16_t* roc) {
  const uint16_t last = s->rx_last;
  const uint32_t high = extended_index(s->rx_roc, last);
  uint16_t packet_roc = s->rx_roc;
  int32_t event;
  if (last > sequence) {
    // A large step down means the peer wrapped: from 16380 to 3 is a drop of 16377, yet the
    // extended index only moves from 16380 to 16387.
    if (static_cast<uint32_t>(last - sequence) > QRN_SEQ_HALF_RANGE) {
      advance_window(s, high, extended_index(s->rx_roc + 1u, sequence));
      packet_roc = ++s->rx_roc;
      OSM_LOG(OSM_LOG_INFO, kTag, "transport[%s] rx pkt seq roll over. roc=%u  old_seq=%u   new_seq=%u", name, s->rx_roc, last,
              sequence);
      s->rx_last = sequence;
      event = QRN_SEQ_ROLLOVER;
    } else {
      event = check_behind(s, high, extended_index(s->rx_roc, sequence));
    }
  } else if (static_cast<uint32_t>(sequence - last) <= QRN_SEQ_HALF_RANGE) {
    // In the starting state last is 0 with its bit clear, so a first packet numbered 0 is
    // accepted; the bit tells it apart from a repeat.
    if (sequence == last && seen(s, high)) {
      event = QRN_SEQ_REPLAY;
    } else {
      advance_window(s, high, extended_index(s->rx_roc, sequence));
      s->rx_last = sequence;
      event = QRN_SEQ_NEXT;
    }
  } else if (last == 0 && s->rx_roc == 0 && !any_seen(s)) {
    // Reached when the very first packet is numbered above 8191; a lower first number passes as
    // QRN_SEQ_NEXT.
    mark_seen(s, extended_index(0, sequence));
    s->rx_last = sequence;
    OSM_LOG(OSM_LOG_INFO, kTag, "transport[%s] has received the first quarn pkt. [seq:%u]", name, sequence);
    event = QRN_SEQ_FIRST;
  } else {
    OSM_LOG(OSM_LOG_INFO, kTag, "transport[%s] rx pkt seq made huge jump. last_seq=%u   new_seq=%u", name, last, sequence);
    event = QRN_SEQ_JUMP;
    // Counted back from the last roll-over, the packet may be a late one of
    // the previous period that the window still covers.
    if (s->rx_roc > 0) {
      // With counter 1 and last 5, sequence 16382 looks like a jump, but under counter 0 it is
      // index 16382, only 7 behind 16389. It is then late or a replay, and its IV needs counter 0.
      const int32_t behind = check_behind(s, high, extended_index(s->rx_roc - 1u, sequence));
      if (behind != QRN_SEQ_OLD) {
        event = behind;
        packet_roc = static_cast<uint16_t>(s->rx_roc - 1u);
      }
    }
  }
  // Filled for dropped packets as well, so the event has to be checked before the counter is used.
  if (roc) *roc = packet_roc;
  return event;
}
