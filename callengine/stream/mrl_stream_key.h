// The per-medium key derivation of the call streams and the data transport
// (callengine/mediaset/mrl_mxtp_trans.h), in a library of its own
// (mrl_stream_key) under both.
#pragma once

#include <cstdint>

// Derives the per-medium key: HMAC-SHA-256 keyed with the media-type name
// over the whole call key; the first min(len, 32) bytes, the rest zero. True
// on success.
bool mrl_stream_derive_media_key(const char* media_name, const uint8_t* key, uint32_t len, uint8_t* out);
