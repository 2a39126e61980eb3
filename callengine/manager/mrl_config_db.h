// Per-call configuration database: a view over the engine database that
// saves the current value of a common configuration key so that it outlives
// the call, and reads it back.
//
// Entries live in the engine database's key-value table under
// "boolconfig::<index>" (1 byte, 0 or 1) and "intconfig::<index>" (8 bytes,
// the signed value little-endian), with the common index in decimal. They take
// no part in the configuration lookups: only code that asks the view sees
// them. Messages go under the tag "mCONFIG_DB".
#pragma once

#include <cstdint>

#include "callengine/manager/mrl_config.h"
#include "runtime/osm_db.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"

typedef struct mrl_config_db {
  osm_obj_t obj;     // label "cfg-db"
  osm_zone_t* zone;  // retained, or null
  osm_db_t* db;      // retained
} mrl_config_db_t;

// A new view with one reference in `zone` (may be null); null when `db` is
// null or a reference cannot be taken.
mrl_config_db_t* mrl_config_db_create(osm_zone_t* zone, osm_db_t* db);
void mrl_config_db_release(mrl_config_db_t* cdb);

// True when the entry exists with exactly the value's size (1 byte, 8 bytes);
// *out is untouched otherwise.
bool mrl_config_db_load_bool(mrl_config_db_t* cdb, int32_t index, uint8_t* out);
bool mrl_config_db_load_int(mrl_config_db_t* cdb, int32_t index, int64_t* out);

// Saves the configuration's current value of `index` (file, then server, then
// default); when it has none, removes the entry if `remove` is set.
void mrl_config_db_store_bool(mrl_config_db_t* cdb, mrl_config_t* config, int32_t index, bool remove);
void mrl_config_db_store_int(mrl_config_db_t* cdb, mrl_config_t* config, int32_t index, bool remove);
