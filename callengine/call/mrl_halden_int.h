// Internals of the offer/answer builder: its record, the key derivation and
// the seam through which tests hand the builder a key pair they know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_halden.h"
#include "runtime/osm_ecc.h"
#include "runtime/osm_mem.h"
#include "signalling/halden/hld_entity.h"

// Key derivations of the end-to-end suite.
enum : int32_t { MRL_HALDEN_KDF_HKDF = 1, MRL_HALDEN_KDF_PBKDF2 = 2 };
enum : size_t {
  MRL_HALDEN_SRTP_KEY_LEN = 30,
  MRL_HALDEN_E2EE_NONCE_LEN = 16,
  MRL_HALDEN_E2EE_PUBKEY_LEN = 33,  // compressed secp256r1 point
  MRL_HALDEN_E2EE_PRIVKEY_LEN = 32,
};
// A PBKDF2 count is the peer's: above this the derivation is refused rather
// than run for hours on the call's queue.
enum : uint32_t { MRL_HALDEN_PBKDF2_MAX_ITER = 1000000 };

// A key pair given from outside: the private scalar (big-endian) and the
// point it makes (x then y). Wiped when the builder goes.
typedef struct mrl_halden_key_pair {
  uint8_t priv[MRL_HALDEN_E2EE_PRIVKEY_LEN];
  uint8_t point[2 * MRL_HALDEN_E2EE_PRIVKEY_LEN];
} mrl_halden_key_pair_t;

struct mrl_halden {
  osm_obj_t obj;       // label = the call's name cut to 15 characters
  osm_zone_t* zone;    // the object's parent (retained), may be null
  hld_entity_t* local;  // "hld-local"
  hld_entity_t* nego;   // or null
  hld_entity_t* remote;  // the peer's offer or answer as decoded, or null
  osm_crypto_ecc_t* ecc;  // made on the first E2EE offer, or null
  mrl_halden_key_pair_t* given_pair;  // replaces `ecc` when set (tests)
  osm_bytes_t* dec_key;  // or null
  osm_bytes_t* enc_key;  // or null
  uint8_t negoed_vid_payload;
  uint8_t negoed_aud_payload;
  uint8_t negoed_dat_payload;
};

// One 30-byte key (a new block) from an agreed secret; null on failure.
// KDF 1 (HKDF): K1 = HKDF(secret, salt, info), K2 = HKDF(K1, nonce,
// BE32(count) | 00 00 00 00), the key is K2's first 30 bytes. KDF 2 (PBKDF2):
// password = hash(secret | salt | info), salt = the nonce, `count` rounds
// (refused above MRL_HALDEN_PBKDF2_MAX_ITER).
osm_bytes_t* _mrl_halden_derive_e2ee_key(osm_zone_t* zone, int32_t kdf_type, int32_t hash_type,
                                         const uint8_t* secret, size_t secret_len, const osm_bytes_t* nonce,
                                         uint32_t count, const osm_bytes_t* salt, const osm_bytes_t* info);

// Makes the builder use this secp256r1 key pair (the point x then y and its
// private scalar, big-endian, as osm_ecc_make_key gives them) for its
// end-to-end offers instead of a fresh one. Before the local build only;
// false for a point off the curve or wrong lengths.
bool _mrl_halden_set_e2ee_key_pair(mrl_halden_t* halden, const uint8_t* point, size_t point_len, const uint8_t* priv,
                                   size_t priv_len);
