// Binary form of an offer/answer entity: the protobuf message halden_message
// ("halden_message.pb.h") that travels inside the participant protocol's
// set-up and connection messages.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mem.h"
#include "signalling/halden/hld_entity.h"

// Packs the entity into `buffer`; the number of bytes written, or -1 when the
// packed message does not fit (nothing is written then) or an argument is
// missing. Sessions without a payload map of the profile table are left out;
// crypto entries of unknown suites are not written; at most 32 features per list.
int hld_entity_encode_binary(hld_entity_t* entity, uint8_t* buffer, size_t size);

// A new entity (role 1) in `zone` named `name` from received bytes; null when
// the bytes do not unpack. Elements that fail a check are logged and skipped,
// so a partly valid message gives a partial entity. The input is never dumped.
hld_entity_t* hld_entity_create_by_bin(osm_zone_t* zone, const char* name, const uint8_t* data, size_t length);
