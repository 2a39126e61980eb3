// The media-key derivation shared by the call streams and the data
// transport: HMAC-SHA-256 keyed with the medium's name over the call's key
// block, cut to the block's length. In a file of its own: test programs whose
// streams are stand-ins link it beside them for the data transport.
#include "callengine/stream/mrl_stream_key.h"

#include <cstring>

#include "runtime/osm_crypto.h"

bool mrl_stream_derive_media_key(const char* media_name, const uint8_t* key, uint32_t len, uint8_t* out) {
  if (!media_name || !key || !out || len == 0) return false;
  uint8_t mac[128];
  const ssize_t n = osm_crypto_calc_hmac(OSM_CRYPTO_HASH_SHA256, reinterpret_cast<const uint8_t*>(media_name),
                                         strlen(media_name), key, len, mac, sizeof mac);
  if (n <= 0) return false;
  memset(out, 0, len);
  memcpy(out, mac, len < static_cast<uint32_t>(n) ? len : static_cast<size_t>(n));
  memset(mac, 0, sizeof mac);
  return true;
}
