#include "sdk/core/sonavi_env.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "callengine/call/mrl_call.h"
#include "callengine/manager/mrl_log_storage.h"
#include "callengine/manager/mrl_man.h"
#include "callengine/stream/mrl_stream_video.h"
#include "media/core/cir_task.h"
#include "runtime/osm_log.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"
#include "sdk/core/sonavi_brask.h"
#include "sdk/core/sonavi_brask_int.h"
#include "signalling/proto/sonavi_util.h"
#include "signalling/qrn_tsx.h"

#ifndef SONAVI_DEFAULT_SERVER_URL
#define SONAVI_DEFAULT_SERVER_URL ""
#endif

namespace {

constexpr const char* kTag = "Sonavi";
constexpr const char* kWinTag = "SONAVI";
constexpr const char* kDebugTag = "SonaviDBG";
constexpr int32_t kTracerEntries = 20;
constexpr int32_t kTracerBytes = 10240;
constexpr int32_t kLogMax = 8192;
constexpr int32_t kLogOptions = OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG;
constexpr size_t kLogPathMax = 640;
// How long the release waits for the engine's calls to be destroyed: the
// signalling transactions' server termination delay (10 s) and a margin.
constexpr int64_t kEngineCallsWaitMs = 11000;

struct audio_param {
  int32_t _audio_codec_complexity_level;
  int32_t _audio_bw_type;
};

// The environment; one static record for the whole process.
struct sonavi_env_t {
  char server_url[SONAVI_ENV_SERVER_URL_SIZE];
  char base_path[SONAVI_ENV_PATH_SIZE];
  char log_pathname[SONAVI_ENV_PATH_SIZE];
  char db_path[SONAVI_ENV_PATH_SIZE];
  struct {
    uint8_t key[SONAVI_ENV_DB_KEY_SIZE];  // secret: never logged
    uint64_t len;
  } db_encryption_key;
  char os_name[SONAVI_ENV_TEXT_SIZE];
  char os_ver[SONAVI_ENV_TEXT_SIZE];
  char dev_name[SONAVI_ENV_TEXT_SIZE];
  char manufacturer[SONAVI_ENV_TEXT_SIZE];
  char curr_country[SONAVI_ENV_TEXT_SIZE];
  char curr_operator[SONAVI_ENV_TEXT_SIZE];
  char sim_country[SONAVI_ENV_TEXT_SIZE];
  char sim_operator[SONAVI_ENV_TEXT_SIZE];
  char dev_radio_type[SONAVI_ENV_TEXT_SIZE];
  char app_version[SONAVI_ENV_TEXT_SIZE];
  char ua_str[SONAVI_ENV_PATH_SIZE];
  char mcc[SONAVI_ENV_CODE_SIZE];
  char mnc[SONAVI_ENV_CODE_SIZE];
  int32_t network_type;
  uint8_t roaming;
  audio_param rx;
  audio_param tx;
  uint8_t engine_option;
  char ca_path[SONAVI_ENV_PATH_SIZE];
  uint64_t log_file_max_bytes;
  uint8_t use_dev_spec;
  sonavi_dev_spec_t dev_spec;
};

sonavi_env_t g_env;
std::atomic<int32_t> g_initialized{0};
std::atomic<osm_taskqueue_t*> g_taskqueue{nullptr};
std::atomic<osm_mempool_t*> g_ova_pool{nullptr};
osm_once_t g_log_once;

// "%s" into a fixed buffer, cut to fit; a null text leaves it empty.
template <size_t N>
void copy_cut(char (&dst)[N], const char* src) {
  osm_snprintf(dst, N, "%s", src ? src : "");
}

void make_writer_cfg(int32_t flags, osm_log_writer_cfg_t* cfg) {
  *cfg = osm_log_writer_cfg_t{};
  cfg->lmask = 0;
  if (flags & SONAVI_LOG_FLAG_NO_FILTER) return;
  cfg->filter_kind = OSM_LOG_FILTER_MODULE;
  cfg->pass = 1;
  osm_strlcpy(cfg->filters[0], sizeof(cfg->filters[0]), kTag);
  osm_strlcpy(cfg->filters[1], sizeof(cfg->filters[1]), kWinTag);
  cfg->filter_count = 2;
  if (flags & SONAVI_LOG_FLAG_DEBUG_TAG) {
    osm_strlcpy(cfg->filters[2], sizeof(cfg->filters[2]), kDebugTag);
    cfg->filter_count = 3;
  }
}

void env_log_init_once(void* arg) {
  const int32_t flags = *static_cast<const int32_t*>(arg);
  if (flags == 0) return;
  osm_workqueue_tracer_initialize(kTracerEntries, kTracerBytes);
  osm_log_trace_switch.store(true, std::memory_order_relaxed);
  const osm_log_param_t lp{kLogMax, flags & SONAVI_LOG_FLAG_LEVEL_MASK, kLogOptions};
  osm_log_init(&lp);
  const int filtered = (flags & SONAVI_LOG_FLAG_NO_FILTER) ? 0 : 1;

  if (flags & SONAVI_LOG_FLAG_STDOUT) {
    osm_log_writer_cfg_t cfg;
    make_writer_cfg(flags, &cfg);
    osm_log_add_writer_std(&cfg);
    OSM_LOG(OSM_LOG_INFO, kTag, "Sonavi StdOut Log Initiated. [%d]", filtered);
  }
  if (flags & SONAVI_LOG_FLAG_FILE) {
    char path[kLogPathMax];
    if (g_env.log_pathname[0] != '\0') {
      osm_snprintf(path, sizeof(path), "%s", g_env.log_pathname);
    } else {
      osm_time_fields_t t{};
      osm_time_to_local(osm_time_get_ns(), &t);
      char name[64];
      osm_snprintf(name, sizeof(name), "sonavi%02d%02d_%02d%02d%02d.log", t.mon, t.mday, t.hour, t.min, t.sec);
      osm_snprintf(path, sizeof(path), "%s/%s", g_env.base_path, name);
    }
    osm_log_writer_cfg_t cfg;
    make_writer_cfg(flags, &cfg);
    if (osm_log_writer_t* w = osm_log_add_writer_file(path, true, &cfg)) {
      // Outside input (a flood of bad packets) must not fill the disk.
      osm_log_writer_set_rotation(w, g_env.log_file_max_bytes, SONAVI_LOG_FILE_KEEP);
      OSM_LOG(OSM_LOG_INFO, kTag, "Sonavi File Log Initiated.[%d]", filtered);
    } else {
      OSM_LOG(OSM_LOG_MAJ, kTag, "cannot open the log file %s", path);
    }
  }
}

constexpr const char* kMrlNetTypeNames[] = {"UNDEFINED", "ETHERNET", "WIFI", "2G", "3G", "4G", "5G", "COUNT"};

}  // namespace

bool _jv_parse(const char* text, char* version, size_t version_size, char* suffix, size_t suffix_size) {
  if (!version || version_size == 0) {
    OSM_LOG_ASSERT("invalid param");
    return false;
  }
  if (suffix && suffix_size) suffix[0] = '\0';
  if (!text) text = "";
  const char* slash = strchr(text, '/');
  if (!slash || !suffix || suffix_size == 0) {
    sonavi_strlcpy(version, version_size, text, strlen(text));
    return false;
  }
  // The part after the first "/" up to a further "/" is the version.
  const char* ver = slash + 1;
  const char* end = strchr(ver, '/');
  sonavi_strlcpy(version, version_size, ver, end ? static_cast<size_t>(end - ver) : strlen(ver));
  sonavi_strlcpy(suffix, suffix_size, text, static_cast<size_t>(slash - text));
  return true;
}

int32_t sonavi_env_initialize(const sonavi_init_param_t* param) {
  if (!param) {
    OSM_LOG_ASSERT("invalid param");
    return 0;
  }
  int32_t expected = 0;
  if (!g_initialized.compare_exchange_strong(expected, 1)) return 0;

  memset(&g_env, 0, sizeof(g_env));
  sonavi_strcpy_checked(g_env.server_url, sizeof(g_env.server_url), SONAVI_DEFAULT_SERVER_URL);
  copy_cut(g_env.base_path, param->base_path);
  sonavi_strcpy_checked(g_env.log_pathname, sizeof(g_env.log_pathname), param->log_pathname);
  g_env.log_file_max_bytes = param->log_file_max_bytes ? param->log_file_max_bytes : SONAVI_LOG_FILE_MAX_BYTES;
  sonavi_strcpy_checked(g_env.db_path, sizeof(g_env.db_path), param->db_path);
  if (param->db_encryption_key) {
    const size_t len = strlen(param->db_encryption_key);
    g_env.db_encryption_key.len = len < SONAVI_ENV_DB_KEY_SIZE ? len : SONAVI_ENV_DB_KEY_SIZE;
    memcpy(g_env.db_encryption_key.key, param->db_encryption_key, g_env.db_encryption_key.len);
  }
  copy_cut(g_env.os_name, param->os_name);
  copy_cut(g_env.os_ver, param->os_ver);
  copy_cut(g_env.dev_name, param->dev_name);
  copy_cut(g_env.manufacturer, param->manufacturer);
  copy_cut(g_env.curr_country, param->curr_country);
  copy_cut(g_env.curr_operator, param->curr_operator);
  copy_cut(g_env.sim_country, param->sim_country);
  copy_cut(g_env.sim_operator, param->sim_operator);
  copy_cut(g_env.dev_radio_type, param->dev_radio_type);
  copy_cut(g_env.app_version, param->app_version);
  copy_cut(g_env.mcc, param->mcc);
  copy_cut(g_env.mnc, param->mnc);
  copy_cut(g_env.ca_path, param->ca_path);

  char version[SONAVI_ENV_TEXT_SIZE];
  char suffix[SONAVI_ENV_TEXT_SIZE];
  const bool has_suffix = _jv_parse(mrl_man_get_version(), version, sizeof(version), suffix, sizeof(suffix));
  osm_snprintf(g_env.ua_str, sizeof(g_env.ua_str), "Sonavi/%s (%s) Marlo/%s %s%s%s", g_env.app_version,
               g_env.os_name, version, has_suffix ? "(" : "", has_suffix ? suffix : "", has_suffix ? ")" : "");

  g_env.network_type = param->network_type;
  g_env.roaming = param->roaming;
  g_env.rx._audio_codec_complexity_level = param->audio_codec_complexity_level;
  g_env.tx._audio_codec_complexity_level = param->audio_codec_complexity_level;
  g_env.rx._audio_bw_type = param->audio_bw_type;
  g_env.tx._audio_bw_type = param->audio_bw_type;
  g_env.engine_option = param->engine_option;
  g_env.use_dev_spec = 0;
  memset(&g_env.dev_spec, 0, sizeof(g_env.dev_spec));

  int32_t flags = param->log_flags;
  osm_once(&g_log_once, env_log_init_once, &flags);

  g_taskqueue.store(cir_taskqueue_create(nullptr, "sonavi", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT));
  g_ova_pool.store(osm_ova_pool_create(nullptr, "sonavi"));

  osm_ostr_t* dump = osm_ostr_create(nullptr);
  if (dump) {
    sonavi_env_dump(dump);
    OSM_LOG_LINES(OSM_LOG_INFO, kTag, osm_ostr_get_str(dump) ? osm_ostr_get_str(dump) : "", "Sonavi Initialized\n");
    osm_ostr_release(dump);
  }
  return 1;
}

int32_t sonavi_env_release(void) {
  int32_t expected = 1;
  if (!g_initialized.compare_exchange_strong(expected, 0)) return 0;
  osm_taskqueue_t* q = g_taskqueue.exchange(nullptr);
  if (q) osm_taskqueue_release(q);
  osm_mempool_t* pool = g_ova_pool.exchange(nullptr);
  if (pool) osm_mempool_release(pool);
  return 1;
}

bool sonavi_init(const sonavi_init_param_t* param) {
  osm_init();
  sonavi_brask_global_init();
  const int32_t ret = sonavi_env_initialize(param);
  if (ret != 1) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Ret code[%d] of initialize", ret);
    return false;
  }
  mrl_man_init_param_t mp;
  memset(&mp, 0, sizeof(mp));
  osm_snprintf(mp.full_path_of_config, sizeof(mp.full_path_of_config), "%s/%s", g_env.base_path, "quarn-kit.cfg");
  sonavi_strcpy_checked(mp.base_path, sizeof(mp.base_path), g_env.base_path);
  sonavi_strcpy_checked(mp.db_storage_path, sizeof(mp.db_storage_path), g_env.db_path);
  memcpy(mp.db_encryption_key.key, g_env.db_encryption_key.key, sizeof(mp.db_encryption_key.key));
  mp.db_encryption_key.len = g_env.db_encryption_key.len;
  mp.audio_tq_rx_param.type = OSM_TASKQUEUE_TYPE_THREAD;
  mp.audio_tq_rx_param.priority = OSM_TASKQUEUE_PRIO_DEFAULT;
  mp.mlog_result = MRL_MAN_MLOG_INITIALIZED;
  mp.os_name = g_env.os_name;
  mp.os_ver = g_env.os_ver;
  mp.dev_name = g_env.dev_name;
  mp.manufacturer = g_env.manufacturer;
  mp.kit_ver = g_env.app_version;
  mp.mcc = g_env.mcc;
  mp.mnc = g_env.mnc;
  mp.curr_country = g_env.curr_country;
  mp.curr_operator = g_env.curr_operator;
  mp.sim_country = g_env.sim_country;
  mp.sim_operator = g_env.sim_operator;
  mp.dev_radio_type = g_env.dev_radio_type;
  mp.roaming = g_env.roaming != 0;
  mp.use_dev_spec = g_env.use_dev_spec == 1;
  if (mp.use_dev_spec) {
    mp.dev_spec.mem_sz = g_env.dev_spec.mem_sz;
    int32_t cnt = g_env.dev_spec.cpu_cnt;
    if (cnt > static_cast<int32_t>(SONAVI_ENV_MAX_CPU)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Too many cpu info %d", cnt);
      cnt = SONAVI_ENV_MAX_CPU;
    }
    mp.dev_spec.cpu_cnt = cnt < 0 ? 0 : static_cast<uint32_t>(cnt);
    for (uint32_t i = 0; i < mp.dev_spec.cpu_cnt; ++i) {
      mp.dev_spec.cpu_info[i].clock_speed = g_env.dev_spec.cpu_info[i].clock_speed;
      mp.dev_spec.cpu_info[i].core_num = g_env.dev_spec.cpu_info[i].core_num;
    }
  }
  mp.support_aec3 = g_env.engine_option != 0;
  // The manager makes calls through the call library's entry points.
  mrl_call_register_man_ops();
  const bool ok = mrl_man_init(&mp);
  // The record held a copy of the key; it leaves no trace on the stack.
  explicit_bzero(&mp.db_encryption_key, sizeof(mp.db_encryption_key));
  if (!ok) {
    // A process half started would refuse every later start: undo it.
    OSM_LOG(OSM_LOG_MAJ, kTag, "engine manager initialisation failed");
    sonavi_env_release();
    return false;
  }
  return true;
}

void sonavi_deinit() {
  // A call's statistics post may still be on its way: the host may exit
  // right after this, and libcurl must not be running then. A post ends
  // within its request time-out.
  if (!sonavi_brask_wait_posts((SONAVI_BRASK_TIMEOUT_SEC + 1) * 1000))
    OSM_LOG(OSM_LOG_MAJ, kTag, "statistics posts still running at release");
  // An engine call outlives the core's last reference to it: it is destroyed
  // when its signalling sessions end. A session that has answered its last
  // request (the peer's release, just before the host quits) would end only
  // after the answer's termination delay, kept to answer retransmissions of
  // a request the host no longer serves: those answers end now, also one
  // sent while this waits. A call still in an exchange keeps the bounded
  // wait. The engine goes once its calls are gone; it refuses to go while
  // one lives. A gone call's streams still close on its work queue for a
  // while: that ends too before the host may exit (an exit would cut the
  // streams' tear-down, their files and log, short).
  const int64_t deadline = osm_time_get_mono_ns() + kEngineCallsWaitMs * 1000000;
  while ((mrl_man_get_call_count() > 0 || mrl_man_get_call_queue_count() > 0) &&
         osm_time_get_mono_ns() < deadline) {
    qrn_tsx_end_lingering();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (mrl_man_get_call_queue_count() > 0)
    OSM_LOG(OSM_LOG_MAJ, kTag, "%zu call work queues still running at release", mrl_man_get_call_queue_count());
  if (sonavi_env_release() == 1) mrl_man_release();
}

int32_t sonavi_make_log_flags(int32_t level, bool to_stdout, bool to_file, bool all_tags, bool debug_tag) {
  return (level & SONAVI_LOG_FLAG_LEVEL_MASK) | (to_stdout ? SONAVI_LOG_FLAG_STDOUT : 0) |
         (to_file ? SONAVI_LOG_FLAG_FILE : 0) | (all_tags ? SONAVI_LOG_FLAG_NO_FILTER : 0) |
         (debug_tag ? SONAVI_LOG_FLAG_DEBUG_TAG : 0);
}

int32_t sonavi_net_type_to_mrl(int32_t type) {
  switch (type) {
    case SONAVI_NETWORK_TYPE_2G: return 3;
    case SONAVI_NETWORK_TYPE_3G: return 4;
    case SONAVI_NETWORK_TYPE_4G: return 5;
    case SONAVI_NETWORK_TYPE_5G: return 6;
    case SONAVI_NETWORK_TYPE_WIFI: return 2;
    case SONAVI_NETWORK_TYPE_ETHERNET: return 1;
    case SONAVI_NETWORK_TYPE_OTHER: return 7;
    default: return 0;
  }
}

const char* sonavi_mrl_net_type_str(int32_t type) {
  if (type < 0 || type >= static_cast<int32_t>(sizeof(kMrlNetTypeNames) / sizeof(kMrlNetTypeNames[0])))
    return "UNDEFINED";
  return kMrlNetTypeNames[type];
}

void sonavi_env_update_network_type(int32_t type) {
  // Every call start tells the type again, also one the application's
  // request then refuses: a live call is handed over only when the network
  // really changed.
  const int32_t previous = g_env.network_type;
  g_env.network_type = type;
  const int32_t mrl_type = sonavi_net_type_to_mrl(type);
  OSM_LOG(OSM_LOG_INFO, kTag, "Try to update network type (%s)", sonavi_mrl_net_type_str(mrl_type));
  if (type == previous) {
    OSM_LOG(OSM_LOG_INFO, kTag, "network type unchanged: no handover");
    return;
  }
  if (mrl_man_handover(mrl_type, nullptr)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Completed handover");
  } else {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to handover");
  }
}

void sonavi_update_network_type(int32_t type) { sonavi_env_update_network_type(type); }

// The server address can be changed by the application while a queue reads
// it for a request; both sides hold this lock, and readers take a copy.
// sonavi_env_get_server_url and the update's return value hand out the
// buffer itself without the lock, so the field is guarded only part of the
// time and carries no annotation.
static osm::Mutex g_server_url_lock;

const char* sonavi_env_update_server_url(const char* url) {
  if (url) {
    osm::MutexLock hold(g_server_url_lock);
    sonavi_strcpy_checked(g_env.server_url, sizeof(g_env.server_url), url);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated Server URL to %s", url ? url : "(null)");
  return g_env.server_url;
}

const char* sonavi_update_server_url(const char* url) { return sonavi_env_update_server_url(url); }

void sonavi_log(int32_t level, const char* file, const char* func, int32_t line, const char* text) {
  if (level > osm_log_level.load(std::memory_order_relaxed)) return;
  osm_log_print(level, kWinTag, file ? file : "--", func ? func : "", line, "%s", text ? text : "");
}

sonavi_log_storage_t* sonavi_log_storage_create(int32_t type, uint64_t size) {
  return reinterpret_cast<sonavi_log_storage_t*>(mrl_log_storage_create(type == 1 ? 1 : 4, size));
}

uint64_t sonavi_log_storage_flush(sonavi_log_storage_t* storage, bool compress, void* buf, uint64_t size) {
  return mrl_log_storage_flush(reinterpret_cast<mrl_log_storage_t*>(storage),
                               compress ? MRL_LOG_STORAGE_FLUSH_ZLIB : MRL_LOG_STORAGE_FLUSH_PLAIN, buf, size);
}

bool sonavi_log_storage_retain(sonavi_log_storage_t* storage) {
  return mrl_log_storage_retain(reinterpret_cast<mrl_log_storage_t*>(storage));
}

void sonavi_log_storage_release(sonavi_log_storage_t* storage) {
  mrl_log_storage_release(reinterpret_cast<mrl_log_storage_t*>(storage));
}

bool sonavi_support_video_hw_codec() { return mrl_stream_video_is_hw_codec_supported(); }

osm_ostr_t* sonavi_env_dump(osm_ostr_t* s) {
  if (!s) return s;
  char pad[128];
  int n = osm_log_get_header_len();
  if (n < 0) n = 0;
  if (n > static_cast<int>(sizeof(pad)) - 1) n = sizeof(pad) - 1;
  memset(pad, ' ', static_cast<size_t>(n));
  pad[n] = '\0';
  const sonavi_env_t& e = g_env;
  osm_ostr_add_format(s, -1, "%s[sonavi-env]:\n", pad);
  osm_ostr_add_format(s, -1, "%sua_str: %s\n", pad, e.ua_str);
  char url[SONAVI_ENV_SERVER_URL_SIZE];
  osm_ostr_add_format(s, -1, "%sserver_url: %s\n", pad, sonavi_env_copy_server_url(url, sizeof(url)));
  osm_ostr_add_format(s, -1, "%sbase_path: %s\n", pad, e.base_path);
  osm_ostr_add_format(s, -1, "%slog_pathname: %s\n", pad, e.log_pathname);
  osm_ostr_add_format(s, -1, "%sdb_path: %s\n", pad, e.db_path);
  osm_ostr_add_format(s, -1, "%sca_path: %s\n", pad, e.ca_path);
  osm_ostr_add_format(s, -1, "%sdb_encryption_key.len: %zu\n", pad, static_cast<size_t>(e.db_encryption_key.len));
  osm_ostr_add_format(s, -1, "%sos_name: %s\n", pad, e.os_name);
  osm_ostr_add_format(s, -1, "%sos_ver: %s\n", pad, e.os_ver);
  osm_ostr_add_format(s, -1, "%sdev_name: %s\n", pad, e.dev_name);
  osm_ostr_add_format(s, -1, "%smanufacturer: %s\n", pad, e.manufacturer);
  osm_ostr_add_format(s, -1, "%smcc: %s\n", pad, e.mcc);
  osm_ostr_add_format(s, -1, "%smnc: %s\n", pad, e.mnc);
  osm_ostr_add_format(s, -1, "%srx._audio_codec_complexity_level: %d\n", pad, e.rx._audio_codec_complexity_level);
  osm_ostr_add_format(s, -1, "%srx._audio_bw_type: %d\n", pad, e.rx._audio_bw_type);
  osm_ostr_add_format(s, -1, "%stx._audio_codec_complexity_level: %d\n", pad, e.tx._audio_codec_complexity_level);
  osm_ostr_add_format(s, -1, "%stx._audio_bw_type: %d\n", pad, e.tx._audio_bw_type);
  osm_ostr_add_format(s, -1, "%scurr_country: %s\n", pad, e.curr_country);
  osm_ostr_add_format(s, -1, "%scurr_operator: %s\n", pad, e.curr_operator);
  osm_ostr_add_format(s, -1, "%ssim_country: %s\n", pad, e.sim_country);
  osm_ostr_add_format(s, -1, "%ssim_operator: %s\n", pad, e.sim_operator);
  osm_ostr_add_format(s, -1, "%sdev_radio_type: %s\n", pad, e.dev_radio_type);
  osm_ostr_add_format(s, -1, "%snetwork_type: %d\n", pad, e.network_type);
  osm_ostr_add_format(s, -1, "%sroaming: %d\n", pad, e.roaming);
  osm_ostr_add_format(s, -1, "%suse_dev_spec: %d\n", pad, e.use_dev_spec);
  if (e.use_dev_spec) {
    osm_ostr_add_format(s, -1, "%sdev_spec.mem_sz: %d GByte\n", pad, e.dev_spec.mem_sz);
    osm_ostr_add_format(s, -1, "%sdev_spec.cpu_cnt: %d\n", pad, e.dev_spec.cpu_cnt);
    for (int32_t i = 0; i < e.dev_spec.cpu_cnt && i < static_cast<int32_t>(SONAVI_ENV_MAX_CPU); ++i) {
      osm_ostr_add_format(s, -1, "%sdev_spec.cpu_info[%d].core_num: %d\n", pad, i, e.dev_spec.cpu_info[i].core_num);
      osm_ostr_add_format(s, -1, "%sdev_spec.cpu_info[%d].clock_speed: %f Ghz\n", pad, i,
                          static_cast<double>(e.dev_spec.cpu_info[i].clock_speed));
    }
  }
  return s;
}

const char* sonavi_env_get_server_url() { return g_env.server_url; }

const char* sonavi_env_copy_server_url(char* out, size_t size) {
  if (!out || !size) return nullptr;
  osm::MutexLock hold(g_server_url_lock);
  sonavi_strcpy_checked(out, size, g_env.server_url);
  return out;
}
const char* sonavi_env_get_app_version() { return g_env.app_version; }
const char* sonavi_env_get_os_name() { return g_env.os_name; }
const char* sonavi_env_get_os_ver() { return g_env.os_ver; }
const char* sonavi_env_get_base_path(void) { return g_env.base_path; }
const char* sonavi_env_get_log_pathname(void) { return g_env.log_pathname; }
const char* sonavi_env_get_db_path(void) { return g_env.db_path; }
const uint8_t* sonavi_env_get_db_key(void) { return g_env.db_encryption_key.key; }
size_t sonavi_env_get_db_key_len(void) { return static_cast<size_t>(g_env.db_encryption_key.len); }
const char* sonavi_env_get_ca_path(void) { return g_env.ca_path[0] ? g_env.ca_path : nullptr; }
const char* sonavi_env_get_ua_str(void) { return g_env.ua_str; }
const char* sonavi_env_get_dev_name(void) { return g_env.dev_name; }
const char* sonavi_env_get_manufacturer(void) { return g_env.manufacturer; }
const char* sonavi_env_get_mcc(void) { return g_env.mcc; }
const char* sonavi_env_get_mnc(void) { return g_env.mnc; }
const char* sonavi_env_get_curr_country(void) { return g_env.curr_country; }
const char* sonavi_env_get_curr_operator(void) { return g_env.curr_operator; }
const char* sonavi_env_get_sim_country(void) { return g_env.sim_country; }
const char* sonavi_env_get_sim_operator(void) { return g_env.sim_operator; }
const char* sonavi_env_get_dev_radio_type(void) { return g_env.dev_radio_type; }
int32_t sonavi_env_get_network_type(void) { return g_env.network_type; }
uint8_t sonavi_env_get_roaming(void) { return g_env.roaming; }
uint8_t sonavi_env_get_engine_option(void) { return g_env.engine_option; }
uint8_t sonavi_env_get_use_dev_spec(void) { return g_env.use_dev_spec; }
const sonavi_dev_spec_t* sonavi_env_get_dev_spec(void) { return &g_env.dev_spec; }
int32_t sonavi_env_get_rx_audio_bw_type(void) { return g_env.rx._audio_bw_type; }
int32_t sonavi_env_get_tx_audio_bw_type(void) { return g_env.tx._audio_bw_type; }
int32_t sonavi_env_get_tx_audio_codec_complexity(void) { return g_env.tx._audio_codec_complexity_level; }

osm_taskqueue_t* sonavi_env_get_taskqueue(void) {
  return g_initialized.load() ? g_taskqueue.load() : nullptr;
}

osm_mempool_t* sonavi_env_get_ova_pool(void) { return g_initialized.load() ? g_ova_pool.load() : nullptr; }

osm_ova_t* sonavi_env_new_pack(const char* label) {
  osm_ova_t* pack = osm_ova_create(sonavi_env_get_ova_pool(), 1, label);
  if (!pack) OSM_LOG_ASSERT("Failed to create ova");
  return pack;
}

void sonavi_env_pack_put_text(osm_ova_t* pack, const char* text) {
  osm_ostr_t* s = text ? osm_ostr_create_with_str(nullptr, text) : nullptr;
  if (s) {
    osm_ova_put_obj(pack, s);
    osm_ostr_release(s);
  } else {
    osm_ova_put(pack, static_cast<void*>(nullptr));
  }
}

const char* sonavi_env_pack_next_text(osm_ova_t* pack) {
  auto* s = osm_ova_next_as<osm_ostr_t*>(pack);
  return s ? osm_ostr_get_str(s) : nullptr;
}

bool sonavi_is_video_media_type(int32_t media_type) { return media_type == 2 || media_type == 3; }

int32_t sonavi_audio_level_to_percent(int8_t level) {
  const int32_t v = level + 127;
  if (v < 80) return (v - 40 > 0 ? v - 40 : 0) / 6;
  return 87 * v / 47 - 135;
}

float sonavi_volume_to_gain_db(int8_t volume) {
  if (volume > 100) return static_cast<float>(volume - 100) / 10.0f * 9.0f;
  if (volume <= 0) return -90.309f;
  if (volume <= 7) return static_cast<float>(6 * volume - 87);
  return static_cast<float>(volume - 100) * 47.0f / 86.666664f;
}
