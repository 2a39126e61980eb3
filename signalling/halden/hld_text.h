// Text form of an offer/answer entity for the logs: one line per kind of
// information, sessions first, then the entity's own crypto and features.
// Keys and nonces appear only as their lengths. Nothing parses it back.
#pragma once

#include "runtime/osm_ostr.h"
#include "signalling/halden/hld_entity.h"

// Replaces the content of `text` with the entity's text form.
void hld_entity_encode_string(hld_entity_t* entity, osm_ostr_t* text);
