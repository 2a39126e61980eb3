// The engine manager: the call engine's one process-wide record.
//
// The portable core starts the engine once with mrl_man_init: the manager
// loads the configuration or sets engine logging up, creates the engine zone
// "mrl-zone", the argument pool, the media-engine instance, opens the engine
// database ".mrl_storage.db" (label "mrl-db", version "1.0"), derives the
// device key and keeps the host's environment texts and device description.
// It then creates calls and lists them, tells every listed call about network
// hand-overs, hands out the callback queue "mrl-cbq" on which engine callbacks
// run, and finally releases the engine. The call object sits above the
// manager: the manager makes and tells calls through the record of call
// entry points that the call library registers (mrl_man_set_call_ops).
//
// Init, release, hand-over and changes of the call list run on the caller's
// thread under the recursive lock "man-call-mgm"; the getters take no lock.
// Messages go under the tag "mMAN". Key material (the database key and the
// device key) never reaches a log line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/core/cir_inst.h"
#include "runtime/osm_db.h"
#include "runtime/osm_error.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_workqueue.h"

// The call object (callengine/call/mrl_call.h); the manager only lists it.
typedef struct mrl_call mrl_call_t;

enum : uint32_t {
  // Bits of mrl_man_init_param_t::mlog_result (and of mrl_log_init's result).
  MRL_MAN_MLOG_FILE = 1,         // a file writer was added
  MRL_MAN_MLOG_STD = 2,          // the console writer was added
  MRL_MAN_MLOG_INITIALIZED = 4,  // logging is set up
};

enum : uint32_t { MRL_MAN_DEV_SPEC_MAX_CPU = 4, MRL_MAN_DB_KEY_SIZE = 32 };

// Task-queue parameter of an audio direction: type 0 THREAD / 1 WORKQUEUE,
// priority 0 LOW / 1 DEFAULT / 2 HIGH.
typedef struct mrl_man_taskq_param {
  int32_t type;
  int32_t priority;
} mrl_man_taskq_param_t;

enum : int32_t { MRL_MAN_TASKQ_DIR_TX = 1, MRL_MAN_TASKQ_DIR_RX = 2 };

typedef struct mrl_man_cpu_info {
  float clock_speed;  // GHz
  int32_t core_num;
} mrl_man_cpu_info_t;

typedef struct mrl_man_dev_spec {
  int32_t mem_sz;    // GByte
  uint32_t cpu_cnt;  // valid cpu_info entries, at most 4
  mrl_man_cpu_info_t cpu_info[MRL_MAN_DEV_SPEC_MAX_CPU];
} mrl_man_dev_spec_t;

// The engine database key: 32 key bytes directly followed by the number of
// valid ones. The store derives its cipher from both fields together (salt =
// key[0..8), passphrase = the len bytes from offset 8), so the 40 bytes are
// handed to it as one buffer.
typedef struct mrl_man_db_key {
  uint8_t key[MRL_MAN_DB_KEY_SIZE];  // secret: never logged
  uint64_t len;                      // 0..32; 0 = no key
} mrl_man_db_key_t;
static_assert(sizeof(mrl_man_db_key_t) == 40, "key bytes and length form one 40-byte buffer");

// Filled by the caller and read during mrl_man_init only. Text pointers may
// be null; a null text counts as empty.
typedef struct mrl_man_init_param {
  char full_path_of_config[512];
  char base_path[512];        // engine base folder; log folder when none is configured
  char db_storage_path[512];  // folder of the engine database; empty = no database
  mrl_man_db_key_t db_encryption_key;
  mrl_man_taskq_param_t audio_tq_rx_param;
  uint32_t mlog_result;  // MRL_MAN_MLOG_* of a log set-up the host did itself
  const char* os_name;
  const char* os_ver;
  const char* dev_name;
  const char* manufacturer;
  const char* kit_ver;
  const char* mcc;
  const char* mnc;
  const char* curr_country;
  const char* curr_operator;
  const char* sim_country;
  const char* sim_operator;
  const char* dev_radio_type;
  bool roaming;
  bool use_dev_spec;
  mrl_man_dev_spec_t dev_spec;
  bool support_aec3;
} mrl_man_init_param_t;

// The host's environment texts, each cut to 127 characters (all zero when the
// init parameter was null).
typedef struct mrl_man_env {
  char os_name[128];
  char os_ver[128];
  char dev_name[128];
  char manufacturer[128];
  char kit_ver[128];
  char mcc[128];
  char mnc[128];
  char curr_country[128];
  char curr_operator[128];
  char sim_country[128];
  char sim_operator[128];
  char dev_radio_type[128];
  bool roaming;
} mrl_man_env_t;

// ---- life cycle ------------------------------------------------------------

// Starts the engine. True when the manager is initialised as the call returns
// (also when it already was); false when the record is null or a step failed
// (whatever the failed attempt created is released again).
extern "C" bool mrl_man_init(const mrl_man_init_param_t* param);
// Releases the engine. Refused (MAJ line) while the call list still holds
// calls: their media-engine instance would go with it.
extern "C" void mrl_man_release(void);

// ---- calls -----------------------------------------------------------------

// The call entry points the manager uses, with the call's own signatures
// (callengine/call/mrl_call.h): make a call in the engine zone on the
// callback queue with the media-engine instance, and tell a call about a
// network change (the manager passes MRL_CALL_NET_RECONN_NET_CHANGED).
typedef struct mrl_man_call_ops {
  mrl_call_t* (*create)(osm_zone_t* zone, osm_workqueue_t* cb_q, cir_inst_t* inst, osm_error_t* err);
  bool (*set_network_changed)(mrl_call_t* call, int32_t reason, osm_error_t* err);
} mrl_man_call_ops_t;
// Registers the call entry points (the record is kept by address, so it must
// outlive the engine: a static one); mrl_call_register_man_ops does it for
// the call library. Null takes them away again. Without a record, calls
// cannot be created (mrl_man_create_call fails with "no call entry points").
extern "C" void mrl_man_set_call_ops(const mrl_man_call_ops_t* ops);

// Creates a call in the engine zone and lists it. False, with `err` (may be
// null) filled, before init, without an out slot, or when the call could not
// be made; a failed call leaves nothing in the list.
bool mrl_man_create_call(mrl_call_t** out, osm_error_t* err);
bool mrl_man_retain_call(mrl_call_t* call);
bool mrl_man_release_call(mrl_call_t* call, osm_error_t* err);
// Unlinks the call's list node; called by the call's destroy function.
extern "C" void _mrl_man_remove_call_node(mrl_call_t* call);

// Stores the network type (the configured ENV_LOCAL_NETWORK_TYPE wins) and
// tells every listed call. True when every call accepted; otherwise `err`
// holds the last refusal. False before init (err untouched).
extern "C" bool mrl_man_handover(int32_t net_type, osm_error_t* err);
void _mrl_man_set_network_type(int32_t net_type);

// ---- getters (no lock) -----------------------------------------------------

// "<release name>-<source revision>"; the text lives in a static buffer.
extern "C" const char* mrl_man_get_version(void);
// The process-wide callback queue "mrl-cbq", made on first use.
osm_workqueue_t* mrl_man_get_cbq(void);
// The calls in the manager's list: created and not yet destroyed (a call
// lives until its signalling sessions have ended). Release refuses while
// there is one; 0 before init. Takes the list lock.
size_t mrl_man_get_call_count(void);
// The calls' work queues that still run: a destroyed call's media streams
// close on its queue after it has left the list, and the queue ends when
// they have. Whoever is about to end the process waits for 0 (or a bound):
// an exit cuts that tear-down short (its files, its log). Counts from the
// first call on, whether or not the manager is initialised.
size_t mrl_man_get_call_queue_count(void);
// The call's side of that count: a call counts its work queue when it
// creates it and passes `mrl_man_call_queue_ended` as the queue's finaliser.
void mrl_man_call_queue_started(void);
void mrl_man_call_queue_ended(void* unused);
// A new string with the dump of the record (the key's length only); the
// caller releases it. Null for a null record.
osm_ostr_t* mrl_man_print_init_param(const mrl_man_init_param_t* param);

osm_db_t* mrl_man_get_db(void);
osm_ostr_t* mrl_man_get_base_path(void);
// MRL_MAN_TASKQ_DIR_TX / _RX; any other direction gives {WORKQUEUE, DEFAULT}.
mrl_man_taskq_param_t mrl_man_get_audio_taskq_param(int32_t direction);
int32_t mrl_man_get_access_net_type(void);
// Null (MAJ line) before init.
const char* _mrl_man_get_dev_key(void);
bool _mrl_man_get_support_aec3(void);
// Valid at any time; empty before the first init.
const mrl_man_env_t* mrl_man_get_env(void);
bool mrl_man_get_use_dev_spec(void);
const mrl_man_dev_spec_t* mrl_man_get_dev_spec(void);
bool mrl_man_get_init_stat_flag(void);
void mrl_man_clear_init_stat_flag(void);
int64_t mrl_man_get_elapsed_since_init(void);
int64_t mrl_man_get_init_duration(void);
