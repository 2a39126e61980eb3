// The SDK core's process-wide start and environment.
//
// sonavi_init copies the application's start-up record into one static
// environment (paths, database key, device and operator texts, audio
// defaults, network type, REST server URL, user agent), sets the SDK's own
// logging up once per process, creates the SDK task queue "sonavi" and its
// argument-pack pool, and starts the call engine manager. The getters read
// the environment without a lock; the task queue and pool getters give null
// while the environment is not initialised.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_mempool.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_taskqueue.h"
#include "sdk/core/sonavicore.h"

// Bits of the log flags word (sonavi_init_param_t::log_flags).
enum : int32_t {
  SONAVI_LOG_FLAG_LEVEL_MASK = 0x07,
  SONAVI_LOG_FLAG_STDOUT = 0x10,
  SONAVI_LOG_FLAG_FILE = 0x20,
  SONAVI_LOG_FLAG_NO_FILTER = 0x40,
  SONAVI_LOG_FLAG_DEBUG_TAG = 0x80,
};

enum : size_t {
  SONAVI_ENV_SERVER_URL_SIZE = 2048,
  SONAVI_ENV_PATH_SIZE = 512,
  SONAVI_ENV_TEXT_SIZE = 128,
  SONAVI_ENV_CODE_SIZE = 8,
  SONAVI_ENV_DB_KEY_SIZE = 32,
  SONAVI_ENV_MAX_CPU = 4,
};

typedef struct sonavi_cpu_info {
  float clock_speed;  // GHz
  int32_t core_num;
} sonavi_cpu_info_t;

typedef struct sonavi_dev_spec {
  int32_t mem_sz;  // GByte
  int32_t cpu_cnt;
  sonavi_cpu_info_t cpu_info[SONAVI_ENV_MAX_CPU];
} sonavi_dev_spec_t;

// 1 on the first call, 0 (nothing changed) while already initialised.
int32_t sonavi_env_initialize(const sonavi_init_param_t* param);
// 1 when it released the environment, 0 when it was not initialised.
int32_t sonavi_env_release(void);

void sonavi_env_update_network_type(int32_t type);
const char* sonavi_env_update_server_url(const char* url);
// Copies the server address into `out` under the lock that an update takes
// (a queue building a request reads it while the application may change it);
// returns `out`, or null for a null or empty buffer.
const char* sonavi_env_copy_server_url(char* out, size_t size);
// Appends the environment's text to `str` (the key only by its length).
osm_ostr_t* sonavi_env_dump(osm_ostr_t* str);

// Splits an engine version text at "/": "name/1.2" gives version "1.2" and
// suffix "name" (true); a text without "/" is the version as a whole and the
// suffix stays empty (false). A null version buffer: assertion, false.
bool _jv_parse(const char* text, char* version, size_t version_size, char* suffix, size_t suffix_size);

// SDK network type (1 2G .. 7 other) to the engine's (0 UNDEFINED, 1
// ETHERNET, 2 WIFI, 3 2G, 4 3G, 5 4G, 6 5G, 7 COUNT).
int32_t sonavi_net_type_to_mrl(int32_t type);
const char* sonavi_mrl_net_type_str(int32_t type);

const char* sonavi_env_get_base_path(void);
const char* sonavi_env_get_log_pathname(void);
const char* sonavi_env_get_db_path(void);
const uint8_t* sonavi_env_get_db_key(void);
size_t sonavi_env_get_db_key_len(void);
const char* sonavi_env_get_ca_path(void);  // null when empty
const char* sonavi_env_get_ua_str(void);
const char* sonavi_env_get_dev_name(void);
const char* sonavi_env_get_manufacturer(void);
const char* sonavi_env_get_mcc(void);
const char* sonavi_env_get_mnc(void);
const char* sonavi_env_get_curr_country(void);
const char* sonavi_env_get_curr_operator(void);
const char* sonavi_env_get_sim_country(void);
const char* sonavi_env_get_sim_operator(void);
const char* sonavi_env_get_dev_radio_type(void);
int32_t sonavi_env_get_network_type(void);
uint8_t sonavi_env_get_roaming(void);
uint8_t sonavi_env_get_engine_option(void);
uint8_t sonavi_env_get_use_dev_spec(void);
const sonavi_dev_spec_t* sonavi_env_get_dev_spec(void);
int32_t sonavi_env_get_rx_audio_bw_type(void);
int32_t sonavi_env_get_tx_audio_bw_type(void);
int32_t sonavi_env_get_tx_audio_codec_complexity(void);
osm_taskqueue_t* sonavi_env_get_taskqueue(void);
osm_mempool_t* sonavi_env_get_ova_pool(void);
// An argument pack from that pool; null, with an assertion line, when none
// can be had.
osm_ova_t* sonavi_env_new_pack(const char* label);
// A text as the pack's next value (held as a text object; null stays null),
// and read back as the next value.
void sonavi_env_pack_put_text(osm_ova_t* pack, const char* text);
const char* sonavi_env_pack_next_text(osm_ova_t* pack);

bool sonavi_is_video_media_type(int32_t media_type);
// Signed dB level (-127..0) to 0..100.
int32_t sonavi_audio_level_to_percent(int8_t level);
// Volume 0..110 to a gain in dB.
float sonavi_volume_to_gain_db(int8_t volume);
