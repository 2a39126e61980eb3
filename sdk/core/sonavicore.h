// The portable core's sonavi_* functions that the Windows interface calls,
// with the contracts it relies on. The core implements them; tests link a
// recording stand-in instead.
//
// Asynchronous requests: true means the request was accepted and its
// sonavi_result_cb runs exactly once, later, on a core thread, with the
// context it was given; false means the callback never runs and the context
// stays with the caller.
#pragma once

#include <cstddef>
#include <cstdint>

struct sonavi_call_s;
struct sonavi_conference_s;
struct sonavi_log_storage_s;
typedef struct sonavi_call_s sonavi_call_t;
typedef struct sonavi_conference_s sonavi_conference_t;
typedef struct sonavi_log_storage_s sonavi_log_storage_t;

// Result of every asynchronous request: (context, success 0 or 1).
typedef void (*sonavi_result_cb)(void* ctx, int32_t success);

// Network kinds of sonavi_update_network_type and of the start-up record.
enum sonavi_network_type_e : int32_t {
  SONAVI_NETWORK_TYPE_2G = 1,
  SONAVI_NETWORK_TYPE_3G = 2,
  SONAVI_NETWORK_TYPE_4G = 3,
  SONAVI_NETWORK_TYPE_5G = 4,
  SONAVI_NETWORK_TYPE_WIFI = 5,
  SONAVI_NETWORK_TYPE_ETHERNET = 6,
  SONAVI_NETWORK_TYPE_OTHER = 7,
};

// The start-up record; texts are borrowed for the duration of sonavi_init.
struct sonavi_init_param_t {
  const char* base_path;
  const char* log_pathname;
  const char* os_name;
  const char* os_ver;
  const char* dev_name;
  const char* manufacturer;
  const char* app_version;
  const char* mcc;
  const char* mnc;
  const char* curr_country;
  const char* curr_operator;
  const char* sim_country;
  const char* sim_operator;
  const char* dev_radio_type;
  int32_t network_type;
  uint8_t roaming;
  int32_t log_flags;
  const char* db_path;
  const char* db_encryption_key;
  int32_t audio_codec_complexity_level;
  int32_t audio_bw_type;
  uint8_t engine_option;
  const char* ca_path;
};

// ---- Start-up, environment and logging.
bool sonavi_init(const sonavi_init_param_t* param);
void sonavi_deinit();
int32_t sonavi_make_log_flags(int32_t level, bool to_stdout, bool to_file, bool all_tags, bool debug_tag);
const char* sonavi_update_server_url(const char* url);
void sonavi_update_network_type(int32_t type);
bool sonavi_support_video_hw_codec();
const char* sonavi_env_get_server_url();
const char* sonavi_env_get_app_version();
const char* sonavi_env_get_os_name();
const char* sonavi_env_get_os_ver();

// One entry of the Windows interface: written under the tag "SONAVI" with
// the format "%s"; entries above the current log level are dropped there.
// Any thread.
void sonavi_log(int32_t level, const char* file, const char* func, int32_t line, const char* text);

// A memory log writer: type 1 keeps level 1 only, every other type levels 1
// to 4; oldest entries go when the text would exceed size. One reference.
sonavi_log_storage_t* sonavi_log_storage_create(int32_t type, uint64_t size);
// Writes the stored entries (oldest first, each ended by a newline; zlib
// compressed when asked) into buf, at most size bytes, empties the storage
// and returns the bytes written; 0 for a null storage.
uint64_t sonavi_log_storage_flush(sonavi_log_storage_t* storage, bool compress, void* buf, uint64_t size);
bool sonavi_log_storage_retain(sonavi_log_storage_t* storage);
void sonavi_log_storage_release(sonavi_log_storage_t* storage);

// ---- Core calls and conferences (one reference held by the creator).
sonavi_call_t* sonavi_call_create();
bool sonavi_call_retain(sonavi_call_t* call);
void sonavi_call_release(sonavi_call_t* call);
sonavi_conference_t* sonavi_conference_create();
bool sonavi_conference_retain(sonavi_conference_t* conference);
void sonavi_conference_release(sonavi_conference_t* conference);

// ---- Operations on a call or a conference (either object is accepted).
// Mutes or unmutes my audio send and reports through (ctx, cb); with share,
// then shares my microphone state and reports through (share_ctx, share_cb).
bool sonavi_mute_audio_send(void* obj, bool mute, bool share, void* ctx, sonavi_result_cb cb, void* share_ctx,
                            sonavi_result_cb share_cb);
bool sonavi_is_audio_send_muted(void* obj);
bool sonavi_set_send_ns(void* obj, bool enable, void* ctx, sonavi_result_cb cb);
