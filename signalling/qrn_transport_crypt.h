// Packet protection of a signalling transport: the crypto environments
// derived from an elliptic-curve shared secret, the per-packet IV, chunk
// encryption, the truncated authentication tag and the 14-bit sequence
// numbers with their roll-over counters.
//
// Every step is part of what the peer computes, so the derivation, the IV and
// the HMAC variant are exactly these and not the similar standard
// constructions. Environments hold key material: it is never logged, and
// qrn_crypt_env_clear wipes it. Nothing here is locked; the transport
// serialises its use (see qrn_transport.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "runtime/osm_crypto.h"
#include "runtime/osm_ratelog.h"

enum : uint32_t {
  QRN_KDF_HKDF_HMAC_SHA512 = 6,   // the transmit KDF
  QRN_AUTH_HMAC_SHA256 = 2,       // the transmit authentication hash
  QRN_KEY_BLOCK_SIZE = 64,        // AES key, IV base, authentication key
  QRN_AES_KEY_SIZE = 16,
  QRN_IV_SIZE = 16,
  QRN_AUTH_KEY_MAX = 32,
  QRN_SEQ_HALF_RANGE = 8191,
};

// One direction's keys and parameters.
typedef struct qrn_crypt_env {
  uint32_t kdf_type;
  uint8_t nonce[16];
  uint64_t nonce_len;
  uint16_t kdf_info;
  int32_t auth_hash;  // OSM_CRYPTO_HASH_*
  uint8_t auth_key[QRN_AUTH_KEY_MAX];
  uint64_t auth_key_len;
  osm_crypto_aes_ctr_t* aes;  // null until the environment is built
  uint8_t iv_base[QRN_IV_SIZE];
  uint64_t iv_len;
  uint8_t aes_key[QRN_AES_KEY_SIZE];
  uint64_t aes_key_len;
} qrn_crypt_env_t;

// Releases the AES context and wipes every field.
void qrn_crypt_env_clear(qrn_crypt_env_t* env);
// Moves a built environment from `from` into `to` (whose keys are cleared
// first); `from` is left empty.
void qrn_crypt_env_move(qrn_crypt_env_t* to, qrn_crypt_env_t* from);

// The hash of a KDF type: 1/4 SHA-1, 2/5 SHA-256, 3/6 SHA-512, else SHA-256.
osm_crypto_hash_type qrn_kdf_get_hash(uint32_t kdf_type);

// First stage: HKDF (the runtime's) for types 4..6; the PBKDF2 types and
// unknown types derive nothing and answer -1. Bytes written or -1.
ssize_t qrn_transport_derive_master_key(uint32_t kdf_type, const uint8_t* key, size_t key_len, const uint8_t* salt,
                                        size_t salt_len, const uint8_t* info, size_t info_len, size_t req_len,
                                        uint8_t* out, size_t out_size);

// Builds one environment from the shared secret, the environment's own KDF
// type, nonce and KDF info (already set in env), A = the receiver's public
// key and B = the sender's. On success the AES key, IV base, authentication
// key and AES context are set; on failure nothing of them is (false).
bool qrn_transport_derive_aes_param(const uint8_t* secret, size_t secret_len, const uint8_t* pub_a, size_t a_len,
                                    const uint8_t* pub_b, size_t b_len, qrn_crypt_env_t* env);

// The 64-byte key block the derivation above cuts into keys: answers its
// length or -1. Exposed for checking against an outside model.
ssize_t qrn_transport_derive_key_block(const uint8_t* secret, size_t secret_len, const uint8_t* pub_a, size_t a_len,
                                       const uint8_t* pub_b, size_t b_len, const qrn_crypt_env_t* env,
                                       uint8_t out[QRN_KEY_BLOCK_SIZE]);

// Per-packet IV: out[2i] = base[2i] ^ S[0] ^ R[0], out[2i+1] = base[2i+1] ^
// S[1] ^ R[1] with S, R the big-endian sequence and roll-over counter.
void qrn_transport_make_packet_iv(uint8_t* out, const uint8_t* base, size_t base_len, uint16_t sequence,
                                  uint16_t roc);

// AES-128-CTR of `len` bytes under the packet's IV into out (room bytes).
// Answers len, or -1 (no keys, no room, cipher failure).
ssize_t qrn_crypt_env_transform(const qrn_crypt_env_t* env, uint16_t sequence, uint16_t roc, const uint8_t* in,
                                size_t len, uint8_t* out, size_t room);

// Size of the sent tag: half the digest of the environment's hash.
size_t qrn_crypt_env_tag_size(const qrn_crypt_env_t* env);
// The full digest of the environment's HMAC over data; its length or -1.
ssize_t qrn_crypt_env_calc_auth(const qrn_crypt_env_t* env, const uint8_t* data, size_t len, uint8_t* out,
                                size_t out_size);

// Outcome of checking a received packet's tag.
enum qrn_auth_check : int32_t {
  QRN_AUTH_OK = 0,
  QRN_AUTH_TOO_SHORT = 1,
  QRN_AUTH_CALC_FAIL = 2,
  QRN_AUTH_MISMATCH = 3,
};
// Checks the last tag-size bytes of the packet against the HMAC of the rest,
// in constant time. On QRN_AUTH_OK *body_len is the size without the tag.
// `name` names the transport in the log lines. Anyone who knows the
// transport's address can send packets that fail the check, so with a
// `mismatch_log` the lines of a failed check are subject to its rate limit.
int32_t qrn_crypt_env_check_auth(const qrn_crypt_env_t* env, const char* name, const uint8_t* pkt, size_t size,
                                 size_t* body_len, osm_ratelog_t* mismatch_log = nullptr);

// Received packets remembered for the replay check: the window covers the
// highest received (roll-over counter, sequence) and the packets up to this
// many positions below it.
enum : uint32_t { QRN_SEQ_REPLAY_WINDOW = 1024 };

// Sequence numbers and roll-over counters of one transport.
typedef struct qrn_seq_state {
  uint16_t tx_seq;
  uint16_t tx_roc;
  uint16_t rx_last;
  uint16_t rx_roc;
  // Which packets of the window arrived: bit (index % window) for the
  // extended index roc * 16384 + sequence. All clear until the first one.
  uint64_t rx_seen[QRN_SEQ_REPLAY_WINDOW / 64];
} qrn_seq_state_t;

// A fresh state: transmit sequence 1..1023 from the random source, the rest 0.
void qrn_seq_state_init(qrn_seq_state_t* s);
// After a protected packet: 16383 is followed by 0 and the roll-over counter grows.
void qrn_seq_advance_tx(qrn_seq_state_t* s);

enum qrn_seq_event : int32_t {
  QRN_SEQ_NEXT = 0,      // last = new
  QRN_SEQ_LATE = 1,      // an earlier packet not seen before: last kept
  QRN_SEQ_ROLLOVER = 2,  // the peer wrapped: roll-over counter + 1, last = new
  QRN_SEQ_FIRST = 3,     // the first packet far from 0: last = new
  QRN_SEQ_JUMP = 4,      // a jump of more than half the range: last kept; drop
  QRN_SEQ_REPLAY = 5,    // already received (within the window): drop
  QRN_SEQ_OLD = 6,       // further behind than the window can tell: drop
};
// Tracks a received (authenticated) packet's sequence; logs with `name`.
// Like SRTP's replay list, a packet is taken only when it is new: ahead of
// the highest one received, or behind it within the window and not received
// before. JUMP, REPLAY and OLD packets are to be dropped. A jump ahead of
// more than half the range is a late packet from before the last roll-over
// when it falls within the window (LATE or REPLAY). `roc`, when given,
// receives the roll-over counter the packet was sent under (its IV's).
int32_t qrn_seq_track_rx(qrn_seq_state_t* s, uint16_t sequence, const char* name, uint16_t* roc = nullptr);
// True for the events whose packet is dropped.
bool qrn_seq_event_drops(int32_t event);
