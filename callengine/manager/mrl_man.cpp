#include "callengine/manager/mrl_man.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <string>

#include "callengine/call/mrl_call_enum.h"
#include "callengine/manager/mrl_config.h"
#include "callengine/manager/mrl_config_list.h"
#include "callengine/manager/mrl_log.h"
#include "callengine/manager/mrl_man_int.h"
#include "runtime/osm_crypto.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mutex.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_str.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

// Build constants of the engine version texts (set by the build).
#ifndef MRL_RELEASE_NAME
#define MRL_RELEASE_NAME "stable/1.0.0"
#endif
#ifndef MRL_SOURCE_REVISION
#define MRL_SOURCE_REVISION "00000000"
#endif
#ifndef MRL_MSG_VERSION
#define MRL_MSG_VERSION "25.6.0-0000000"
#endif

namespace {

constexpr const char* kTag = "mMAN";
constexpr const char* kVersionTag = "marlo";
constexpr const char* kOwner = "dflt-user";

constexpr int32_t kMediaTypesAll = 7;
constexpr uint64_t kArgPoolPerChunk = 12;
constexpr uint64_t kArgPoolBlock = 24;
constexpr int32_t kErrCode = 500;
constexpr int32_t kErrSubcode = 1;
// The store reads the key buffer as key bytes followed by the 8 length bytes.
constexpr size_t kDbKeyBufferSize = MRL_MAN_DB_KEY_SIZE + sizeof(uint64_t);
constexpr size_t kInfoHalf = OSM_DB_INFO_SIZE / 2;  // version text offset in the information buffer

mrl_man_t g_man{};

osm_once_t g_lock_once;
osm_mutex_t* g_lock = nullptr;

osm_once_t g_cbq_once;
osm_zone_t* g_cbq_zone = nullptr;
osm_workqueue_t* g_cbq = nullptr;

osm_once_t g_version_once;
char g_version[64];

std::atomic<int64_t> g_init_start{0};
std::atomic<int64_t> g_init_end{0};
std::atomic<bool> g_init_stat{false};
std::atomic<mrl_man_clock_fn> g_clock{nullptr};
// The call library's entry points (mrl_man_set_call_ops).
std::atomic<const mrl_man_call_ops_t*> g_call_ops{nullptr};

// ---- the call-list lock ------------------------------------------------------

void lock_init(void*) {
  static const int32_t kRecursiveAttr = 1;
  g_lock = osm_mutex_create("man-call-mgm", &kRecursiveAttr);
  osm_list_init(&g_man.calls, nullptr);
}

osm_mutex_t* man_lock() {
  osm_once(&g_lock_once, lock_init, nullptr);
  return g_lock;
}

class man_guard {
 public:
  man_guard() : lock_(man_lock()) { osm_mutex_lock(lock_); }
  ~man_guard() { osm_mutex_unlock(lock_); }
  man_guard(const man_guard&) = delete;
  man_guard& operator=(const man_guard&) = delete;

 private:
  osm_mutex_t* lock_;
};

// ---- small helpers -----------------------------------------------------------

bool is_initialized() { return g_man.initialized.load(std::memory_order_acquire); }

// The nodes of the call list; the caller holds the list lock.
size_t listed_calls() {
  size_t n = 0;
  for (osm_list_t* l = g_man.calls.next; l != &g_man.calls; l = l->next) ++n;
  return n;
}

// The call-engine refusal line, written whether or not call tracing is on.
void trace_refusal(const char* func, int line, const char* reason) {
  if (osm_log_level.load(std::memory_order_relaxed) < 1) return;
  osm_log_print(1, "TRACF", "--", func, line, "%*s- Fail and return %s:%s", osm_workqueue_tracer_get_depth() + 1, "",
                func, reason);
}

void clear_error(osm_error_t* err) {
  err->code = 0;
  err->subcode = 0;
  err->text[0] = '\0';
}

const char* text_or_empty(const char* text) { return text ? text : ""; }

// A text of the caller's fixed-size field, which need not be terminated.
template <size_t N>
std::string field_text(const char (&field)[N]) {
  return std::string(field, strnlen(field, N - 1));
}

uint32_t clamped_cpu_cnt(const mrl_man_dev_spec_t& spec) {
  return std::min<uint32_t>(spec.cpu_cnt, MRL_MAN_DEV_SPEC_MAX_CPU);
}

uint64_t clamped_key_len(const mrl_man_db_key_t& key) { return std::min<uint64_t>(key.len, MRL_MAN_DB_KEY_SIZE); }

void put_le64(uint8_t* out, uint64_t v) {
  for (size_t i = 0; i < sizeof(v); ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

void wipe(void* p, size_t n) {
  volatile auto* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

mrl_man_clock_fn dev_key_clock() {
  mrl_man_clock_fn fn = g_clock.load(std::memory_order_acquire);
  return fn ? fn : osm_time_get_ns;
}

const osm_db_key_t kDevKeyName{reinterpret_cast<const uint8_t*>(MRL_MAN_DEV_KEY_DB_KEY),
                               sizeof(MRL_MAN_DEV_KEY_DB_KEY) - 1};

// ---- initialisation ----------------------------------------------------------

// Releases everything init made: the base path, the database, the pool, the
// media-engine instance and the zone. The list must be empty.
void release_resources(mrl_man_t* man) {
  osm_ostr_release(man->base_path);
  man->base_path = nullptr;
  osm_db_release(man->db);
  man->db = nullptr;
  osm_mempool_release(man->argpool);
  man->argpool = nullptr;
  cir_destroy(man->inst);
  man->inst = nullptr;
  osm_obj_release(man->zone, kOwner, "--", __LINE__);
  man->zone = nullptr;
}

// Step 6: opens the engine database and checks its label and version.
void open_db(mrl_man_t* man, const mrl_man_init_param_t* param) {
  const std::string dir = field_text(param->db_storage_path);
  if (dir.empty()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "marlo runs without DB");
    return;
  }
  char path[512];
  const int n = osm_snprintf(path, sizeof(path), "%s/%s", dir.c_str(), MRL_MAN_DB_FILE);
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) {
    // A cut path would open some other file.
    OSM_LOG(OSM_LOG_MAJ, kTag, "database path is too long(%d)", n);
    OSM_LOG(OSM_LOG_MAJ, kTag, "mrl-man failed to open database");
    return;
  }
  osm_db_t* db = osm_db_create(man->zone);
  if (!db) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "mrl-man failed to open database");
    return;
  }
  const uint64_t key_len = clamped_key_len(param->db_encryption_key);
  uint8_t key[kDbKeyBufferSize];
  memcpy(key, param->db_encryption_key.key, MRL_MAN_DB_KEY_SIZE);
  put_le64(key + MRL_MAN_DB_KEY_SIZE, key_len);
  const bool opened = _osm_db_open(db, path, dir.c_str(), key_len > 0 ? key : nullptr, key_len > 0 ? sizeof(key) : 0,
                                   static_cast<size_t>(key_len));
  wipe(key, sizeof(key));
  if (!opened) {
    osm_db_release(db);
    OSM_LOG(OSM_LOG_MAJ, kTag, "mrl-man failed to open database");
    return;
  }
  const char* info = osm_db_get_info(db);
  if (!info) {
    osm_db_set_info(db, MRL_MAN_DB_LABEL, MRL_MAN_DB_VERSION);
    info = osm_db_get_info(db);
  } else if (strcmp(info, MRL_MAN_DB_LABEL) != 0 || strcmp(info + kInfoHalf, MRL_MAN_DB_VERSION) != 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag,
            "resetting DB since DB already exists but version mismatches(curr=%s-%s/should.be=%s-%s)", info,
            info + kInfoHalf, MRL_MAN_DB_LABEL, MRL_MAN_DB_VERSION);
    osm_db_reset(db, true);
    osm_db_set_info(db, MRL_MAN_DB_LABEL, MRL_MAN_DB_VERSION);
    info = osm_db_get_info(db);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "marlo now has DB(%s-%s,path:%s,enc:%zu)", info ? info : "(null)",
          info ? info + kInfoHalf : "(null)", path, static_cast<size_t>(key_len));
  man->db = db;
}

bool feed(osm_crypto_hash_t* hash, const char* text) {
  if (!text || !*text) return true;
  return osm_crypto_hash_process(hash, text, static_cast<uint32_t>(strlen(text)));
}

// Step 7: reads the stored device key, or derives a new one and stores it.
void mrl_man_make_dev_key(mrl_man_t* man, const mrl_man_init_param_t* param) {
  if (man->db) {
    memset(man->dev_key, 0, sizeof(man->dev_key));
    // Room for the terminator: at most 511 bytes are read.
    const ssize_t n =
        osm_db_get(man->db, kDevKeyName, reinterpret_cast<uint8_t*>(man->dev_key), sizeof(man->dev_key) - 1);
    if (n >= 1) {
      OSM_LOG(OSM_LOG_INFO, kTag, "mrl_man device-key is set: len=%zu", strlen(man->dev_key));
      return;
    }
  }
  osm_crypto_hash_t* hash = osm_crypto_hash_create(OSM_CRYPTO_HASH_SHA256);
  const int64_t now = dev_key_clock()();
  if (!hash) {
    OSM_LOG_ASSERT("cannot create hash for dev-key");
    return;
  }
  uint8_t time_le[sizeof(uint64_t)];
  put_le64(time_le, static_cast<uint64_t>(now));
  bool fed = feed(hash, param->dev_name) && feed(hash, param->os_name) && feed(hash, param->os_ver) &&
             feed(hash, mrl_man_get_version());
  fed = fed && osm_crypto_hash_process(hash, time_le, sizeof(time_le));
  uint8_t digest[32];
  const ssize_t len = fed ? osm_crypto_hash_done(hash, digest, sizeof(digest)) : -1;
  if (len > 0) {
    memset(man->dev_key, 0, sizeof(man->dev_key));
    osm_crypto_base64_encode(digest, static_cast<int>(len), man->dev_key, sizeof(man->dev_key));
    OSM_LOG(OSM_LOG_INFO, kTag, "device-key is generated : len=%zu", strlen(man->dev_key));
  } else {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create device-key. hash failed");
  }
  wipe(digest, sizeof(digest));
  osm_crypto_hash_release(hash);
  if (man->db) {
    const size_t n = strlen(man->dev_key);
    if (!osm_db_set(man->db, kDevKeyName, reinterpret_cast<const uint8_t*>(man->dev_key), n))
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot store device-key to db");
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTag, "no db is available. using device-key for one time only.");
  }
}

template <size_t N>
void copy_env_text(char (&dst)[N], const char* src) {
  if (src)
    osm_strlcpy(dst, N, src);
  else
    memset(dst, 0, N);
}

// Runs under the call-list lock. Each failure ends the task with the manager
// uninitialised and everything the task made released again.
void mrl_man_task_init(mrl_man_t* man, const mrl_man_init_param_t* param) {
  // 1. Configuration and logging.
  if (param->mlog_result & MRL_MAN_MLOG_INITIALIZED)
    mrl_config_load_shared_file(param->full_path_of_config);
  else
    mrl_log_init(param->base_path, param);

  // 2-4. Zone, argument pool, media-engine instance.
  man->zone = osm_zone_create("mrl-zone");
  if (!man->zone) {
    OSM_LOG_ASSERT("zone creation fail");
    release_resources(man);
    return;
  }
  man->argpool = _osm_mempool_pool_create("man-argpool", nullptr, kArgPoolPerChunk, kArgPoolBlock);
  if (!man->argpool) {
    OSM_LOG_ASSERT("pool creation fail");
    release_resources(man);
    return;
  }
  man->inst = cir_create(man->zone, kMediaTypesAll);
  if (!man->inst) {
    OSM_LOG_ASSERT("cir instance creation fail");
    release_resources(man);
    return;
  }

  // 5. Call list, base path, audio task-queue parameters.
  assert(osm_list_is_empty(&man->calls));
  const std::string base = field_text(param->base_path);
  man->base_path = base.empty() ? nullptr : osm_ostr_create_with_str(man->zone, base.c_str());
  man->tx_param = {0, 1};  // THREAD, DEFAULT
  man->rx_param = param->audio_tq_rx_param;
  OSM_LOG(OSM_LOG_INFO, kTag, "marlo audio taskqueue param : TX(%s::%d) RX(%s::%d)",
          osm_taskqueue_type_to_str(man->tx_param.type), man->tx_param.priority,
          osm_taskqueue_type_to_str(man->rx_param.type), man->rx_param.priority);

  // 6-7. Database and device key.
  if (param->db_encryption_key.len > MRL_MAN_DB_KEY_SIZE)
    OSM_LOG(OSM_LOG_MAJ, kTag, "db_encryption_key.len(%llu) exceeds %u; %u is used",
            static_cast<unsigned long long>(param->db_encryption_key.len), MRL_MAN_DB_KEY_SIZE, MRL_MAN_DB_KEY_SIZE);
  open_db(man, param);
  mrl_man_make_dev_key(man, param);

  // 8. Environment texts.
  mrl_man_env_t* env = &man->env;
  copy_env_text(env->os_name, param->os_name);
  copy_env_text(env->os_ver, param->os_ver);
  copy_env_text(env->dev_name, param->dev_name);
  copy_env_text(env->manufacturer, param->manufacturer);
  copy_env_text(env->kit_ver, param->kit_ver);
  copy_env_text(env->mcc, param->mcc);
  copy_env_text(env->mnc, param->mnc);
  copy_env_text(env->curr_country, param->curr_country);
  copy_env_text(env->curr_operator, param->curr_operator);
  copy_env_text(env->sim_country, param->sim_country);
  copy_env_text(env->sim_operator, param->sim_operator);
  copy_env_text(env->dev_radio_type, param->dev_radio_type);
  env->roaming = param->roaming;

  // 9. Device description.
  man->use_dev_spec = param->use_dev_spec;
  man->dev_spec = param->dev_spec;
  if (param->dev_spec.cpu_cnt > MRL_MAN_DEV_SPEC_MAX_CPU) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "dev_spec.cpu_cnt(%u) exceeds %u; %u is used", param->dev_spec.cpu_cnt,
            MRL_MAN_DEV_SPEC_MAX_CPU, MRL_MAN_DEV_SPEC_MAX_CPU);
    man->dev_spec.cpu_cnt = MRL_MAN_DEV_SPEC_MAX_CPU;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Use dev spec is %s", man->use_dev_spec ? "true" : "false");

  // 10.
  man->support_aec3 = param->support_aec3;
  man->initialized.store(true, std::memory_order_release);
}

bool init_impl(const mrl_man_init_param_t* param) {
  if (is_initialized()) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mrl-man is already initialized");
    return true;
  }
  const int64_t start = osm_time_get_mono_ns();
  osm_ostr_t* dump = mrl_man_print_init_param(param);
  bool ran = false;
  {
    man_guard guard;
    // A second thread may have finished init while this one waited.
    if (!is_initialized()) {
      g_init_start.store(start, std::memory_order_relaxed);
      mrl_man_task_init(&g_man, param);
      ran = true;
    }
  }
  if (!ran) {
    OSM_LOG(OSM_LOG_INFO, kTag, "mrl-man is already initialized");
    osm_ostr_release(dump);
    return true;
  }
  const char* dump_text = dump ? osm_ostr_get_str(dump) : nullptr;
  OSM_LOG_LINES(OSM_LOG_INFO, kTag, dump_text ? dump_text : "", "mrl-man is initialized. version=%s msg-version=%s\n",
                mrl_man_get_version(), _mrl_man_get_msg_version());
  osm_ostr_release(dump);
  g_init_end.store(osm_time_get_mono_ns(), std::memory_order_relaxed);
  g_init_stat.store(true, std::memory_order_relaxed);
  return is_initialized();
}

// ---- calls -------------------------------------------------------------------

bool create_call_impl(mrl_call_t** out, osm_error_t* err, const char* func) {
  if (!is_initialized()) {
    if (err) osm_error_set(err, kErrCode, kErrSubcode, "not initialized");
    trace_refusal(func, __LINE__, "not initialized");
    return false;
  }
  if (!out) {
    if (err) osm_error_set(err, kErrCode, kErrSubcode, "need call pointer buffer");
    trace_refusal(func, __LINE__, "need call pointer buffer");
    return false;
  }
  osm_error_t local;
  osm_error_t* e = err ? err : &local;
  clear_error(e);
  *out = nullptr;
  // mrl_man_task_create_call: node and call outside the lock.
  auto* node = static_cast<mrl_man_call_node_t*>(osm_mem_calloc(g_man.zone, 8, 1, sizeof(mrl_man_call_node_t)));
  if (!node) {
    osm_error_set(e, kErrCode, kErrSubcode, "call-node alloc failed");
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create call, %s", e->text);
    return false;
  }
  osm_list_init(&node->node, node);
  const mrl_man_call_ops_t* ops = g_call_ops.load(std::memory_order_acquire);
  if (!ops || !ops->create) {
    osm_mem_release(node);
    osm_error_set(e, kErrCode, kErrSubcode, "no call entry points");
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create call, %s", e->text);
    return false;
  }
  mrl_call_t* call = ops->create(g_man.zone, mrl_man_get_cbq(), g_man.inst, e);
  *out = call;
  if (!call) {
    // Nothing is listed for a call that was not made.
    osm_mem_release(node);
    return false;
  }
  node->call = call;
  {
    man_guard guard;
    osm_list_insert_before(&g_man.calls, &node->node);
  }
  return true;
}

bool call_checks(mrl_call_t* call, const char* func) {
  if (!is_initialized()) {
    trace_refusal(func, __LINE__, "not initialized");
    return false;
  }
  if (!call) {
    trace_refusal(func, __LINE__, "need call instance");
    return false;
  }
  return true;
}

void remove_node_impl(mrl_call_t* call, const char* func) {
  if (!call) {
    trace_refusal(func, __LINE__, "need call instance");
    return;
  }
  man_guard guard;
  for (osm_list_t* n = g_man.calls.next; n != &g_man.calls; n = n->next) {
    auto* node = static_cast<mrl_man_call_node_t*>(n->owner);
    if (node->call != call) continue;
    osm_list_unlink(n);
    osm_mem_release(node);
    return;
  }
}

// Tells every listed call; the last refusal stays in `err`. Under the lock.
void mrl_man_task_network_change(osm_error_t* err) {
  osm_error_t local;
  clear_error(&local);
  bool failed = false;
  // Listed calls were made through the registered record.
  const mrl_man_call_ops_t* ops = g_call_ops.load(std::memory_order_acquire);
  for (osm_list_t* n = g_man.calls.next; ops && ops->set_network_changed && n != &g_man.calls; n = n->next) {
    auto* node = static_cast<mrl_man_call_node_t*>(n->owner);
    if (!node->call) continue;
    if (!ops->set_network_changed(node->call, MRL_CALL_NET_RECONN_NET_CHANGED, &local)) failed = true;
  }
  if (failed) {
    *err = local;
    OSM_LOG(OSM_LOG_INFO, kTag, "mrl_nam_task_network_change failed. err:%s", err->text);
  }
}

bool handover_impl(int32_t net_type, osm_error_t* err, const char* func) {
  if (!is_initialized()) {
    trace_refusal(func, __LINE__, "not initialized");
    return false;
  }
  _mrl_man_set_network_type(net_type);
  osm_error_t local;
  osm_error_t* e = err ? err : &local;
  clear_error(e);
  {
    man_guard guard;
    mrl_man_task_network_change(e);
  }
  return e->subcode == 0;
}

void release_impl(const char* func) {
  if (!is_initialized()) {
    trace_refusal(func, __LINE__, "not initialized");
    return;
  }
  man_guard guard;
  if (!is_initialized()) {
    trace_refusal(func, __LINE__, "not initialized");
    return;
  }
  const size_t alive = listed_calls();
  if (alive > 0) {
    // The calls use the media-engine instance and the zone released below.
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot release mrl-man, %zu calls are still alive", alive);
    trace_refusal(func, __LINE__, "calls are alive");
    return;
  }
  // mrl_man_task_release.
  release_resources(&g_man);
  g_man.initialized.store(false, std::memory_order_release);
  OSM_LOG(OSM_LOG_INFO, kTag, "mrl-man is released");
}

void cbq_init(void*) {
  g_cbq_zone = osm_zone_create("mrl-zone");
  g_cbq = _osm_workqueue_create(g_cbq_zone, "mrl-cbq", OSM_WQ_PRIO_DEFAULT, "--", __LINE__);
}

void version_init(void*) { osm_snprintf(g_version, sizeof(g_version), "%s-%s", MRL_RELEASE_NAME, MRL_SOURCE_REVISION); }

}  // namespace

// ---- life cycle ----------------------------------------------------------------

extern "C" bool mrl_man_init(const mrl_man_init_param_t* param) {
  OSM_TRACF_BEGIN();
  if (!param) {
    OSM_LOG_ASSERT("Need param to init man");
    OSM_TRACF_END();
    return false;
  }
  const bool ok = init_impl(param);
  OSM_TRACF_END();
  return ok;
}

extern "C" void mrl_man_release(void) {
  OSM_TRACF_BEGIN();
  release_impl(__func__);
  OSM_TRACF_END();
}

extern "C" void mrl_man_set_call_ops(const mrl_man_call_ops_t* ops) { g_call_ops.store(ops, std::memory_order_release); }

bool mrl_man_create_call(mrl_call_t** out, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  const bool ok = create_call_impl(out, err, __func__);
  OSM_TRACF_END();
  return ok;
}

bool mrl_man_retain_call(mrl_call_t* call) {
  OSM_TRACF_BEGIN();
  const bool ok = call_checks(call, __func__) && osm_obj_retain_ptr(call, call, kOwner, "--", __LINE__);
  OSM_TRACF_END();
  return ok;
}

bool mrl_man_release_call(mrl_call_t* call, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  const bool ok = call_checks(call, __func__);
  if (ok) {
    osm_error_t local;
    clear_error(err ? err : &local);
    osm_obj_release_ptr(call, call, kOwner, "--", __LINE__);
  }
  OSM_TRACF_END();
  return ok;
}

extern "C" void _mrl_man_remove_call_node(mrl_call_t* call) {
  OSM_TRACF_BEGIN();
  remove_node_impl(call, __func__);
  OSM_TRACF_END();
}

extern "C" bool mrl_man_handover(int32_t net_type, osm_error_t* err) {
  OSM_TRACF_BEGIN();
  const bool ok = handover_impl(net_type, err, __func__);
  OSM_TRACF_END();
  return ok;
}

void _mrl_man_set_network_type(int32_t net_type) {
  mrl_config_t* shared = mrl_config_get_shared();
  int64_t configured = 0;
  if (mrl_config_get_int_config(shared, MRL_CFG_ENV_LOCAL_NETWORK_TYPE, &configured)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Local network type is congifured, config value:%s, origin value:%s",
            mrl_net_type_str(static_cast<int32_t>(configured)), mrl_net_type_str(net_type));
    net_type = static_cast<int32_t>(configured);
  }
  // The current type is only read for the line, when INFO lines are written.
  OSM_LOG(OSM_LOG_INFO, kTag, "Marlo netwok type is set, before:%s -> after:%s",
          mrl_net_type_str(mrl_config_get_accnet(shared)), mrl_net_type_str(net_type));
  mrl_config_set_accnet(shared, net_type);
}

// ---- getters -------------------------------------------------------------------

extern "C" const char* mrl_man_get_version(void) {
  osm_once(&g_version_once, version_init, nullptr);
  OSM_LOG(OSM_LOG_INFO, kVersionTag, "marlo version : %s", g_version);
  return g_version;
}

const char* _mrl_man_get_msg_version(void) { return MRL_MSG_VERSION; }

osm_workqueue_t* mrl_man_get_cbq(void) {
  osm_once(&g_cbq_once, cbq_init, nullptr);
  return g_cbq;
}

namespace {
std::atomic<size_t> g_call_queues{0};
}  // namespace

size_t mrl_man_get_call_queue_count(void) { return g_call_queues.load(std::memory_order_acquire); }

void mrl_man_call_queue_started(void) { g_call_queues.fetch_add(1, std::memory_order_acq_rel); }

void mrl_man_call_queue_ended(void*) { g_call_queues.fetch_sub(1, std::memory_order_acq_rel); }

size_t mrl_man_get_call_count(void) {
  if (!is_initialized()) return 0;
  man_guard guard;
  return is_initialized() ? listed_calls() : 0;
}

osm_ostr_t* mrl_man_print_init_param(const mrl_man_init_param_t* p) {
  if (!p) return nullptr;
  osm_ostr_t* s = osm_ostr_create(nullptr);
  if (!s) return nullptr;
  const std::string indent_text(static_cast<size_t>(std::max(osm_log_get_header_len(), 0)), ' ');
  const char* in = indent_text.c_str();
  const std::string config = field_text(p->full_path_of_config);
  const std::string base = field_text(p->base_path);
  const std::string db = field_text(p->db_storage_path);
  osm_ostr_add_format(s, -1, "%s[init param]:\n", in);
  osm_ostr_add_format(s, -1, "%sfull_path_of_config: %s\n", in, config.c_str());
  osm_ostr_add_format(s, -1, "%sbase_path: %s\n", in, base.c_str());
  osm_ostr_add_format(s, -1, "%sdb_storage_path: %s\n", in, db.c_str());
  // Only the length: the key is never printed.
  osm_ostr_add_format(s, -1, "%sdb_encryption_key.len: %zu\n", in,
                      static_cast<size_t>(clamped_key_len(p->db_encryption_key)));
  osm_ostr_add_format(s, -1, "%saudio_tq_rx_param.type: %s\n", in,
                      osm_taskqueue_type_to_str(p->audio_tq_rx_param.type));
  osm_ostr_add_format(s, -1, "%saudio_tq_rx_param.priority: %s\n", in,
                      osm_taskqueue_prio_to_str(p->audio_tq_rx_param.priority));
  osm_ostr_add_format(s, -1, "%smlog_result: %u\n", in, p->mlog_result);
  osm_ostr_add_format(s, -1, "%sos_name: %s\n", in, text_or_empty(p->os_name));
  osm_ostr_add_format(s, -1, "%sos_ver: %s\n", in, text_or_empty(p->os_ver));
  osm_ostr_add_format(s, -1, "%sdev_name: %s\n", in, text_or_empty(p->dev_name));
  osm_ostr_add_format(s, -1, "%smanufacturer: %s\n", in, text_or_empty(p->manufacturer));
  osm_ostr_add_format(s, -1, "%smcc: %s\n", in, text_or_empty(p->mcc));
  osm_ostr_add_format(s, -1, "%smnc: %s\n", in, text_or_empty(p->mnc));
  osm_ostr_add_format(s, -1, "%scurr_country: %s\n", in, text_or_empty(p->curr_country));
  osm_ostr_add_format(s, -1, "%scurr_operator: %s\n", in, text_or_empty(p->curr_operator));
  osm_ostr_add_format(s, -1, "%ssim_country: %s\n", in, text_or_empty(p->sim_country));
  osm_ostr_add_format(s, -1, "%ssim_operator: %s\n", in, text_or_empty(p->sim_operator));
  osm_ostr_add_format(s, -1, "%sdev_radio_type: %s\n", in, text_or_empty(p->dev_radio_type));
  osm_ostr_add_format(s, -1, "%sroaming: %d\n", in, p->roaming ? 1 : 0);
  osm_ostr_add_format(s, -1, "%suse_dev_spec: %d\n", in, p->use_dev_spec ? 1 : 0);
  if (p->use_dev_spec) {
    const uint32_t count = clamped_cpu_cnt(p->dev_spec);
    osm_ostr_add_format(s, -1, "%sdev_spec.mem_sz: %d GByte\n", in, p->dev_spec.mem_sz);
    osm_ostr_add_format(s, -1, "%sdev_spec.cpu_cnt: %d\n", in, static_cast<int>(count));
    for (uint32_t i = 0; i < count; ++i) {
      osm_ostr_add_format(s, -1, "%sdev_spec.cpu_info[i].core_num: %d\n", in, p->dev_spec.cpu_info[i].core_num);
      osm_ostr_add_format(s, -1, "%sdev_spec.cpu_info[i].clock_speed: %f Ghz\n", in,
                          static_cast<double>(p->dev_spec.cpu_info[i].clock_speed));
    }
  }
  return s;
}

osm_db_t* mrl_man_get_db(void) { return g_man.db; }

osm_ostr_t* mrl_man_get_base_path(void) { return g_man.base_path; }

mrl_man_taskq_param_t mrl_man_get_audio_taskq_param(int32_t direction) {
  if (direction == MRL_MAN_TASKQ_DIR_TX) return g_man.tx_param;
  if (direction == MRL_MAN_TASKQ_DIR_RX) return g_man.rx_param;
  return {1, 1};  // WORKQUEUE, DEFAULT
}

int32_t mrl_man_get_access_net_type(void) { return mrl_config_get_accnet(mrl_config_get_shared()); }

const char* _mrl_man_get_dev_key(void) {
  if (!is_initialized()) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get device-key. mrl_man is not initialized");
    return nullptr;
  }
  return g_man.dev_key;
}

bool _mrl_man_get_support_aec3(void) {
  if (!is_initialized()) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot get support_aec3. mrl_man is not initialized");
    return false;
  }
  return g_man.support_aec3;
}

const mrl_man_env_t* mrl_man_get_env(void) { return &g_man.env; }

bool mrl_man_get_use_dev_spec(void) { return g_man.use_dev_spec; }

const mrl_man_dev_spec_t* mrl_man_get_dev_spec(void) { return &g_man.dev_spec; }

bool mrl_man_get_init_stat_flag(void) { return g_init_stat.load(std::memory_order_relaxed); }

void mrl_man_clear_init_stat_flag(void) { g_init_stat.store(false, std::memory_order_relaxed); }

int64_t mrl_man_get_elapsed_since_init(void) {
  return osm_time_get_mono_ns() - g_init_start.load(std::memory_order_relaxed);
}

int64_t mrl_man_get_init_duration(void) {
  return g_init_end.load(std::memory_order_relaxed) - g_init_start.load(std::memory_order_relaxed);
}

mrl_man_clock_fn _mrl_man_set_dev_key_clock(mrl_man_clock_fn clock) {
  return g_clock.exchange(clock, std::memory_order_acq_rel);
}
