// The engine manager's record and internals.
#pragma once

#include <atomic>
#include <cstdint>

#include "callengine/manager/mrl_man.h"
#include "media/core/cir_inst.h"
#include "runtime/osm_list.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mempool.h"

// One entry of the call list: a 32-byte block of the engine zone.
typedef struct mrl_man_call_node {
  osm_list_t node;  // owner = this record
  mrl_call_t* call;
} mrl_man_call_node_t;
static_assert(sizeof(mrl_man_call_node_t) == 32, "call-list nodes are 32-byte blocks");

// The one manager record. Written by init and release under the call-list
// lock; `initialized` is read without it.
typedef struct mrl_man {
  osm_zone_t* zone;                // "mrl-zone"
  osm_mempool_t* argpool;          // "man-argpool": 12 blocks of 24 bytes per chunk, no zone
  cir_inst_t* inst;                // the media-engine instance
  osm_list_t calls;                // mrl_man_call_node_t, oldest first; under the lock
  osm_ostr_t* base_path;           // in the zone, or null when empty
  osm_db_t* db;                    // the engine database, or null
  mrl_man_taskq_param_t tx_param;  // always THREAD / DEFAULT
  mrl_man_taskq_param_t rx_param;  // from the init parameters
  mrl_man_env_t env;
  char dev_key[512];  // terminated text
  std::atomic<bool> initialized;
  bool use_dev_spec;
  mrl_man_dev_spec_t dev_spec;
  bool support_aec3;
} mrl_man_t;

// The key under which the device key is stored.
#define MRL_MAN_DEV_KEY_DB_KEY ".mrl-device-key"
#define MRL_MAN_DB_FILE ".mrl_storage.db"
#define MRL_MAN_DB_LABEL "mrl-db"
#define MRL_MAN_DB_VERSION "1.0"

// The wall clock the device key is derived from (osm_time_get_ns unless a
// test replaces it). Returns the previous clock; null restores the default.
typedef int64_t (*mrl_man_clock_fn)(void);
mrl_man_clock_fn _mrl_man_set_dev_key_clock(mrl_man_clock_fn clock);

// The message version build constant: "<year>.<month>.<patch>-<7 hex digits>".
const char* _mrl_man_get_msg_version(void);
