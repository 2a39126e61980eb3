// Peer input to the crypto wrappers: compressed public keys handed to the
// shared-secret computation (every curve), and base64 text to the decoder.
#include <cstddef>
#include <cstdint>

#include "runtime/osm_crypto.h"
#include "runtime/osm_ecc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static osm_crypto_ecc_t* keys[5] = {
      osm_crypto_ecc_create(OSM_ECC_SECP160R1), osm_crypto_ecc_create(OSM_ECC_SECP192R1),
      osm_crypto_ecc_create(OSM_ECC_SECP224R1), osm_crypto_ecc_create(OSM_ECC_SECP256R1),
      osm_crypto_ecc_create(OSM_ECC_SECP256K1),
  };
  if (size == 0) return 0;
  uint8_t out[64];
  osm_crypto_ecc_calc_shared_secret(keys[data[0] % 5], data + 1, size - 1, out, sizeof(out));
  uint8_t decoded[256];
  if (size < 300) osm_crypto_base64_decode(reinterpret_cast<const char*>(data), int(size), decoded, sizeof(decoded));
  return 0;
}
