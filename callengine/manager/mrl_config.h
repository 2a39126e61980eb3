// The call engine's configuration store.
//
// Every tunable setting is a typed key of one fixed table (mrl_config_list.h):
// 279 common keys and 124 per-access-network keys with eight values each,
// addressed by index. Values are text from three sources, read in this order:
// the shared configuration file (one process-wide map, keyed by file name),
// the server configuration of the configuration object at hand (keyed by
// short alias), and the table's defaults.
//
// One shared context per process holds the table, the file map and the
// current access-network kind. Every read and write of the value maps and of
// the kind runs as a synchronous task on its serial work queue
// "shared-config", so the getters may be called from any thread; a caller
// already running on that queue is run inline. Configuration objects are
// reference-counted; the shared object "shared_config" lives for the process
// and is exempt from counting. All messages go under the tag "mCONFIG".
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_json.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"

// Value types.
enum : int32_t {
  MRL_CONFIG_TYPE_INT = 0,
  MRL_CONFIG_TYPE_STR = 1,
  MRL_CONFIG_TYPE_BOOL = 2,
};

enum : int32_t {
  MRL_CONFIG_COMMON_COUNT = 279,  // common indexes 0..278
  MRL_CONFIG_NET_COUNT = 124,     // per-network indexes 0..123
  MRL_CONFIG_DESC_COUNT = MRL_CONFIG_COMMON_COUNT + MRL_CONFIG_NET_COUNT,
  MRL_CONFIG_ACCNET_COUNT = 8,    // access-network kinds 0..7
};

// Marker of a present limit in mrl_config_desc_t.
enum : int32_t { MRL_CONFIG_LIMIT_NONE = 0, MRL_CONFIG_LIMIT_SET = 2 };

// Flag bits of _mrl_config_set_int_value_context (bit 2, "has a default", is
// carried by the table rows and ignored there).
enum : int32_t {
  MRL_CONFIG_FLAG_MIN = 1 << 0,
  MRL_CONFIG_FLAG_MAX = 1 << 1,
  MRL_CONFIG_FLAG_DEFAULT = 1 << 2,
};

// One name of a key with its default: a runtime object in the shared zone.
// A common key has one; a per-network key has eight, element k for kind k.
typedef struct mrl_config_name_pair {
  osm_obj_t obj;               // label = the UPPER long name (15 characters)
  osm_ostr_t* file_name;       // matched by configuration-file lines, or null
  osm_ostr_t* short_name;      // the server configuration's key, or null
  int32_t has_default;         // 1 when default_value holds the default
  osm_ostr_t* default_value;
} mrl_config_name_pair_t;

// One key of the table. Written once while the table is built, read without
// locking afterwards.
typedef struct mrl_config_desc {
  int32_t type;                // MRL_CONFIG_TYPE_*
  int32_t min_present;         // MRL_CONFIG_LIMIT_*
  int64_t min;
  int32_t max_present;
  int64_t max;
  osm_array_t* name_pairs;     // retained mrl_config_name_pair_t objects
} mrl_config_desc_t;

// The process's one shared context; set up on first use, never freed.
typedef struct mrl_config_shared_context {
  osm_zone_t* zone;            // "mrl-config-zone": the table, stored values, the shared object
  int32_t accnet;              // current access-network kind; read and written on `queue` only
  osm_workqueue_t* queue;      // serial queue "shared-config"
  // Common index i at position i, per-network index j at MRL_CONFIG_COMMON_COUNT + j.
  mrl_config_desc_t descs[MRL_CONFIG_DESC_COUNT];
  osm_hashmap_t* file_map;     // file name -> osm_ostr_t; null before the first load; on `queue` only
} mrl_config_shared_context_t;

// A configuration object: the shared one or one per user (call, portable core).
typedef struct mrl_config {
  osm_obj_t obj;               // label = the name given at creation
  mrl_config_shared_context_t* shared_context;
  osm_hashmap_t* server_map;   // short alias -> osm_ostr_t; on the shared queue only
} mrl_config_t;

// Sets the shared context up (once), then reads the file at `path` on the
// shared queue and replaces the file map with its settings. False when the
// file cannot be read; the current file values then stay.
bool mrl_config_load_shared_file(const char* path);

// The process's shared object "shared_config", made on the first call.
mrl_config_t* mrl_config_get_shared(void);

// A new object with one reference; zone may be null. Null on exhaustion.
mrl_config_t* mrl_config_create(const char* name);
mrl_config_t* mrl_config_create_with_zone(osm_zone_t* zone, const char* name);
// The shared object is not counted: retain reports true, release ignores it.
bool mrl_config_retain(mrl_config_t* config);
void mrl_config_release(mrl_config_t* config);

// Parses `text` as a JSON object and stores each member whose name is a short
// alias of the table into the object's server map. True when the text parsed
// as JSON, whatever the members did.
bool mrl_config_apply_server_config(mrl_config_t* config, const char* text, size_t length);
// Stores one server value under `key` when some name pair of descs[0..count)
// carries it as short alias and the value passes that key's type. Runs on the
// shared queue (called by the application task).
bool mrl_config_find_and_set_server_config(mrl_config_t* config, mrl_config_desc_t* descs, int32_t count,
                                           const char* key, const osm_json_value_t* value);

// Typed getters by common index. True and *out set on success; false with
// *out untouched on a bad index, a type mismatch, no value, or a value that
// does not convert.
bool mrl_config_get_bool_config(mrl_config_t* config, int32_t index, uint8_t* out);
bool mrl_config_get_int_config(mrl_config_t* config, int32_t index, int64_t* out);
bool mrl_config_get_str_config(mrl_config_t* config, int32_t index, osm_ostr_t* out);
// Typed getters by per-network index, for the current access-network kind.
bool mrl_config_get_net_bool_config(mrl_config_t* config, int32_t index, uint8_t* out);
bool mrl_config_get_net_int_config(mrl_config_t* config, int32_t index, int64_t* out);
bool mrl_config_get_net_str_config(mrl_config_t* config, int32_t index, osm_ostr_t* out);

// The current access-network kind, process-wide, as an engine network type
// (0 UNDEFINED, 1 ETHERNET, 2 WIFI, 3 2G, 4 3G, 5 4G, 6 5G).
int32_t mrl_config_get_accnet(mrl_config_t* config);
void mrl_config_set_accnet(mrl_config_t* config, int32_t net_type);

// Logs the file map at INFO under the title "FILE".
void mrl_config_print_shared_file_config(mrl_config_t* config);

// List values: splits the value's text at ';' (or `separator`) and appends
// each piece to `array`: a new string object for type STR, a plain number
// otherwise. Pieces that end at a separator are taken even when empty; the
// rest after the last one only when it is not empty.
bool mrl_config_util_parse_config_value(osm_ostr_t* value, osm_array_t* array, int32_t type);
bool mrl_config_util_parse_config_value_with_separator(osm_ostr_t* value, osm_array_t* array, int32_t type,
                                                       char separator);
bool mrl_config_util_add_separated_config_to_array(const char* piece, osm_array_t* array, int32_t type);

// ---- shared by the configuration modules --------------------------------

// A name pair in the shared zone with one reference; null on exhaustion.
mrl_config_name_pair_t* _mrl_config_create_name_pair(mrl_config_shared_context_t* ctx, const char* label);
// Sets a descriptor's limits from `flags` (MRL_CONFIG_FLAG_MIN / _MAX).
void _mrl_config_set_int_value_context(mrl_config_desc_t* desc, const char* label, int32_t flags,
                                       const int32_t* min, const int32_t* max);
