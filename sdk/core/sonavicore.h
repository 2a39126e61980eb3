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
struct sonavi_peer_info_s;
struct sonavi_subgrp_info_s;
struct sonavi_subgrp_peer_s;
struct sonavi_peers_array_s;
typedef struct sonavi_call_s sonavi_call_t;
typedef struct sonavi_conference_s sonavi_conference_t;
typedef struct sonavi_log_storage_s sonavi_log_storage_t;
// One remote participant of a call or conference.
typedef struct sonavi_peer_info_s sonavi_peer_info_t;
// One sub-group of a sub-group room, and one peer in one sub-group.
typedef struct sonavi_subgrp_info_s sonavi_subgrp_info_t;
typedef struct sonavi_subgrp_peer_s sonavi_subgrp_peer_t;
// A list of sub-group peers.
typedef struct sonavi_peers_array_s sonavi_peers_array_t;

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

// The event numbers of sonavi_event_t.
enum sonavi_event_type_e : int32_t {
  SONAVI_EVENT_TYPE_CALL_WAITANSWER = 0,
  SONAVI_EVENT_TYPE_CALL_VERIFIED = 1,
  SONAVI_EVENT_TYPE_CALL_CONNECTED = 2,
  SONAVI_EVENT_TYPE_CALL_PREPARATION_FINISHED = 3,
  SONAVI_EVENT_TYPE_CALL_PEER_MEDIA_UNSUPPORTED = 4,
  SONAVI_EVENT_TYPE_CALL_VIDEO_ENABLED_BY_PEER = 5,
  SONAVI_EVENT_TYPE_CALL_VIDEO_DISABLED_BY_PEER = 6,
  SONAVI_EVENT_TYPE_CALL_NET_UNAVAILABLE = 7,
  SONAVI_EVENT_TYPE_CALL_NET_REAVAILABLE = 8,
  SONAVI_EVENT_TYPE_CONF_CONNECTED = 9,
  SONAVI_EVENT_TYPE_CONF_UPDATED = 10,
  SONAVI_EVENT_TYPE_CONF_RECV_APP_CTRL_MSG = 11,
  SONAVI_EVENT_TYPE_CONF_SUBGRP_PEER_UPDATED = 12,
  SONAVI_EVENT_TYPE_CONF_SUBGRP_VIDEO_UPDATED = 13,
  SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_DETECTED = 14,
  SONAVI_EVENT_TYPE_CONF_BAD_NETWORK_RESOLVED = 15,
  SONAVI_EVENT_TYPE_DISCONNECTED = 16,
  SONAVI_EVENT_TYPE_PEER_UPDATED = 17,
  SONAVI_EVENT_TYPE_MEDIA_NO_SRC = 18,
  SONAVI_EVENT_TYPE_RECV_SHORT_DATA = 19,
  SONAVI_EVENT_TYPE_RECV_PEER_MIC_STATUS = 20,
  SONAVI_EVENT_TYPE_RECV_AUDIO_SEND_MUTE_REQ = 21,
  SONAVI_EVENT_TYPE_RECV_PEER_HOLD = 22,
  SONAVI_EVENT_TYPE_RECV_PEER_UNHOLD = 23,
  SONAVI_EVENT_TYPE_PEER_STARTED_SCREEN_SHARING = 24,
  SONAVI_EVENT_TYPE_PEER_STOPPED_SCREEN_SHARING = 25,
  SONAVI_EVENT_TYPE_PEER_SET_SHARED_CONTENTS = 26,
  SONAVI_EVENT_TYPE_PEER_UNSET_SHARED_CONTENTS = 27,
  SONAVI_EVENT_TYPE_PEER_SET_EXCLUSIVELY_SHARED_CONTENTS = 28,
  SONAVI_EVENT_TYPE_PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS = 29,
  SONAVI_EVENT_TYPE_PEER_SET_ROOM_SHARED_CONTENTS = 30,
  SONAVI_EVENT_TYPE_PEER_UNSET_ROOM_SHARED_CONTENTS = 31,
  SONAVI_EVENT_TYPE_DATA_SESS_INCOMING = 32,
};

// The sub-group names of one peer: up to 100 names of at most 15
// characters, each zero-terminated in its 16 bytes.
struct sonavi_subgrp_names_t {
  char names[100][16];
  int32_t count;
};

// An event of a call or conference, handed to its event callback on a core
// thread. The record is zeroed before it is filled; texts, blocks, arrays
// and objects are borrowed and valid only during the callback, so a
// receiver copies what it keeps. The member of the union is the one of the
// type: set_shared_contents serves 26, 28 and 30, unset_shared_contents 27,
// 29 and 31; types 3, 15 and 23 carry nothing the receiver reads.
struct sonavi_event_t {
  // The payload of each type.
  struct call_waitanswer_t {
    const char* user_config;
  };
  struct call_verified_t {
    uint8_t peer_resp_prep;  // the caller supports responder preparation
    char init_data[200];     // the caller's init message
    const char* user_config;
  };
  struct call_connected_t {
    int32_t media_type;  // 1 audio, 2 video, 3 both
    uint8_t video_hw_codec;
    uint8_t data_sess_supported;
    uint8_t peer_resp_prep;
    char peer_init_data[200];
  };
  struct call_peer_media_unsupported_t {
    int32_t media_type;
  };
  struct call_video_disabled_by_peer_t {
    int32_t reason;
  };
  struct call_net_unavailable_t {
    uint8_t peer_side;
    uint32_t release_after_sec;
  };
  struct call_net_reavailable_t {
    uint8_t peer_side;
  };
  struct conf_connected_t {
    uint8_t video_hw_codec;
    const char* user_config;
  };
  struct conf_updated_t {
    int32_t member_cnt;  // members in the room
    int32_t connected_cnt;
    int32_t disconnected_cnt;
    sonavi_peer_info_t** connected;
    sonavi_peer_info_t** disconnected;
  };
  struct conf_recv_app_ctrl_msg_t {
    const void* data;
    int32_t len;
  };
  struct subgrp_peer_updated_t {
    sonavi_subgrp_info_t* subgrp;
    sonavi_subgrp_peer_t** subscribed;
    uint32_t subscribed_cnt;
    sonavi_subgrp_peer_t** unsubscribed;
    uint32_t unsubscribed_cnt;
  };
  struct subgrp_video_updated_t {
    sonavi_subgrp_info_t* subgrp;
    sonavi_subgrp_peer_t** video_activated;
    uint32_t video_activated_cnt;
    sonavi_subgrp_peer_t** video_inactivated;
    uint32_t video_inactivated_cnt;
  };
  struct conf_bad_network_detected_t {
    int32_t disconnect_after_sec;
  };
  struct disconnected_t {
    uint8_t by_remote;
    int32_t reason;  // end reason, 1001 normal
    const char* release_text;
  };
  struct peer_updated_t {
    const char* user_id;
    const char* service_id;
    uint8_t video_paused;
    int32_t pause_reason;
  };
  struct media_no_src_t {
    const char* user_id;
    const char* service_id;
    int32_t value;
    int32_t media_type;
  };
  struct recv_short_data_t {
    const char* user_id;
    const char* service_id;
    const char* type;
    const void* data;
    uint32_t len;
  };
  struct recv_peer_mic_status_t {
    const char* user_id;
    const char* service_id;
    uint8_t muted;
  };
  struct recv_audio_send_mute_req_t {
    const char* user_id;
    const char* service_id;
    uint8_t mute;
  };
  struct recv_peer_hold_t {
    const char* user_id;
    const char* service_id;
    uint8_t pause_rx;  // the peer also paused its receiving
    const char* reason;
  };
  struct recv_peer_unhold_t {
    const char* user_id;
    const char* service_id;
  };
  struct peer_started_screen_sharing_t {
    const char* user_id;
    const char* service_id;
  };
  struct peer_stopped_screen_sharing_t {
    const char* user_id;
    const char* service_id;
    uint8_t has_reason;
    int32_t reason;
  };
  struct set_shared_contents_t {
    const char* user_id;
    const char* service_id;
    int32_t age_ms;
    const void* data;
    int32_t len;
  };
  struct unset_shared_contents_t {
    const char* user_id;
    const char* service_id;
  };
  struct data_sess_incoming_t {
    uint32_t stream_id;
    int32_t type;  // data-session type 0 to 3
  };

  int32_t type;  // sonavi_event_type_e
  union {
    call_waitanswer_t call_waitanswer;
    call_verified_t call_verified;
    call_connected_t call_connected;
    call_peer_media_unsupported_t call_peer_media_unsupported;
    call_video_disabled_by_peer_t call_video_disabled_by_peer;
    call_net_unavailable_t call_net_unavailable;
    call_net_reavailable_t call_net_reavailable;
    conf_connected_t conf_connected;
    conf_updated_t conf_updated;
    conf_recv_app_ctrl_msg_t conf_recv_app_ctrl_msg;
    subgrp_peer_updated_t subgrp_peer_updated;
    subgrp_video_updated_t subgrp_video_updated;
    conf_bad_network_detected_t conf_bad_network_detected;
    disconnected_t disconnected;
    peer_updated_t peer_updated;
    media_no_src_t media_no_src;
    recv_short_data_t recv_short_data;
    recv_peer_mic_status_t recv_peer_mic_status;
    recv_audio_send_mute_req_t recv_audio_send_mute_req;
    recv_peer_hold_t recv_peer_hold;
    recv_peer_unhold_t recv_peer_unhold;
    peer_started_screen_sharing_t peer_started_screen_sharing;
    peer_stopped_screen_sharing_t peer_stopped_screen_sharing;
    set_shared_contents_t set_shared_contents;
    unset_shared_contents_t unset_shared_contents;
    data_sess_incoming_t data_sess_incoming;
  };
  // Cleared before the callback and read after it; for type 5, 1 keeps my
  // video send paused until the user reacts.
  uint8_t keep_video_paused;
};

// The event callback of a call or conference: (user pointer, event).
typedef void (*sonavi_event_cb)(void* arg, sonavi_event_t* event);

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
  // Bound of the log file in bytes, past which it is rotated (the last
  // SONAVI_LOG_FILE_KEEP files kept beside it); 0 takes the default,
  // SONAVI_LOG_FILE_MAX_BYTES.
  uint64_t log_file_max_bytes;
};

enum : uint64_t { SONAVI_LOG_FILE_MAX_BYTES = 10u * 1024 * 1024 };
enum : int32_t { SONAVI_LOG_FILE_KEEP = 3 };

// ---- Start-up, environment and logging.
bool sonavi_init(const sonavi_init_param_t* param);
void sonavi_deinit();
int32_t sonavi_make_log_flags(int32_t level, bool to_stdout, bool to_file, bool all_tags, bool debug_tag);
const char* sonavi_update_server_url(const char* url);
void sonavi_update_network_type(int32_t type);
// True when the call engine has a usable hardware video encoder and decoder.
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

// ---- Shared contents: my shared, exclusively shared and (conference only)
// room shared contents, published to the peers or removed. Asynchronous, as
// at the top: false when the request was not queued (no engine instance, or
// no result context could be made); otherwise cb runs once on an engine
// thread with ctx and 1 (done) or 0 (failed). The Windows interface hands
// the application's block on unchanged and keeps no copy; whether the core
// copies it before returning is the core's own.
bool sonavi_call_set_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                     sonavi_result_cb cb);
bool sonavi_call_unset_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb);
bool sonavi_call_set_exclusively_shared_contents(sonavi_call_t* call, const void* data, int32_t size, void* ctx,
                                                 sonavi_result_cb cb);
bool sonavi_call_unset_exclusively_shared_contents(sonavi_call_t* call, void* ctx, sonavi_result_cb cb);
bool sonavi_conference_set_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                           void* ctx, sonavi_result_cb cb);
bool sonavi_conference_unset_shared_contents(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb);
bool sonavi_conference_set_exclusively_shared_contents(sonavi_conference_t* conference, const void* data,
                                                       int32_t size, void* ctx, sonavi_result_cb cb);
bool sonavi_conference_unset_exclusively_shared_contents(sonavi_conference_t* conference, void* ctx,
                                                         sonavi_result_cb cb);
bool sonavi_conference_set_room_shared_contents(sonavi_conference_t* conference, const void* data, int32_t size,
                                                void* ctx, sonavi_result_cb cb);
bool sonavi_conference_unset_room_shared_contents(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb);

// ---- Data sessions of a call or a conference (either object is accepted):
// byte streams by stream id (100 to 1000), one direction each. The Windows
// interface calls these functions with its own lock held and takes that lock
// in the exception, receive and finaliser callbacks: the core makes those
// callbacks without holding anything that these functions wait for.

// Exceptions of a session, on a core thread: code 0 with flag true when
// its queued data grew too long and flag false when that ended; code 1 with
// flag true when the remote side rejected a sending session.
typedef void (*sonavi_data_sess_exception_cb)(void* ctx, int32_t code, bool flag);
// One received frame, on the core's callback thread. The data and texts are
// valid only during the call. In a call the sender is the peer and offset
// the frame's offset in the stream; in a conference the sender is the
// frame's source member and offset its source offset.
typedef void (*sonavi_data_sess_recv_cb)(void* ctx, const void* data, uint32_t size, uint64_t timestamp,
                                         uint64_t offset, const char* sender_user_id,
                                         const char* sender_service_id);
// Frees one exception or receive context the core no longer uses.
typedef void (*sonavi_data_sess_ctx_finalizer_cb)(void* ctx);

// Registers the finaliser of the contexts of this call's or conference's
// data sessions (a second one replaces the first); false for an empty
// object. The core calls it once for every exception context and every
// receive context it took with an accepted make request, on a core thread
// (or on the thread that drops the object's last reference), once its
// session has made its last callback with that context: after the session
// ended or failed to open, at the latest when the object goes. Contexts of
// refused requests are never finalised; they stay with the caller.
bool sonavi_data_sess_set_ctx_finalizer(void* obj, sonavi_data_sess_ctx_finalizer_cb finalizer);

// Makes a sending session of the type (0 reliable message, 1 reliable
// byte, 2 unreliable byte, 3 unreliable message). False at once when the
// object is empty or the stream id lies outside 100 to 1000; then no
// callback ever runs. Otherwise cb runs once with 1 when the session
// opened, 0 when it was not made (the id is in use) or not opened;
// exception_cb may run any number of times.
bool sonavi_make_send_data_sess(void* obj, uint32_t stream_id, int32_t type, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* ctx, sonavi_result_cb cb);
// Makes a receiving session, with the same rules; every received frame
// goes to recv_cb with recv_ctx.
bool sonavi_make_recv_data_sess(void* obj, uint32_t stream_id, void* exception_ctx,
                                sonavi_data_sess_exception_cb exception_cb, void* recv_ctx,
                                sonavi_data_sess_recv_cb recv_cb, void* ctx, sonavi_result_cb cb);
// Hands one frame to the sending session of that id; false when the object
// is empty or no sending session has the id.
bool sonavi_data_sess_send(void* obj, int32_t stream_id, const void* data, uint32_t size, uint64_t timestamp);
// Sends the rejection of the peer's incoming session of that id; false when
// that fails or the object is empty.
bool sonavi_unsupport_recv_data_sess(void* obj, uint32_t stream_id);
// Whether the call's negotiated media include data sessions.
bool sonavi_call_get_data_sess_capability(sonavi_call_t* call);
// Changes the destination of a sending session of a conference (null ids:
// every member). Asynchronous; cb reports 0 when no sending session has
// the id.
bool sonavi_conference_data_sess_change_dest(sonavi_conference_t* conference, uint32_t stream_id,
                                             const char* user_id, const char* service_id, void* ctx,
                                             sonavi_result_cb cb);

// ---- Peer and sub-group information (reference counted; the last release
// frees the object).
// Retain fails only for an object already released.
bool sonavi_peer_info_retain(sonavi_peer_info_t* peer);
void sonavi_peer_info_release(sonavi_peer_info_t* peer);
// Fills the record with the peer's sub-group names (a name that does not fit
// 16 bytes with its terminator is skipped) and their count.
void sonavi_peer_info_copy_subgrp_names(sonavi_peer_info_t* peer, sonavi_subgrp_names_t* names);
bool sonavi_subgrp_info_retain(sonavi_subgrp_info_t* subgrp);
void sonavi_subgrp_info_release(sonavi_subgrp_info_t* subgrp);
// A new peers array (one reference for the caller) of the sub-group's peers,
// or null when the sub-group keeps no peer table.
sonavi_peers_array_t* sonavi_subgrp_info_get_peers(sonavi_subgrp_info_t* subgrp);
bool sonavi_subgrp_peer_retain(sonavi_subgrp_peer_t* peer);
void sonavi_subgrp_peer_release(sonavi_subgrp_peer_t* peer);
void sonavi_peers_array_release(sonavi_peers_array_t* array);

// ---- Conference sub-groups. In a sub-group room a participant subscribes
// to named sub-groups (server channels), routes its own media into one,
// tags its main-room media with one, silences or favours their audio and
// sets single peers' volumes. The room itself is the main sub-group, whose
// info carries no name.
//
// Every request below except the getters is refused with false, without
// calling its completion, when the conference was never joined or is gone,
// or, except the peer volume without a sub-group name, when the room is not
// a sub-group room; further refusals are given with each function.

// The options of a subscription, as the subscribe request carried them.
struct sonavi_subgrp_options_t {
  int32_t peer_update_type;  // 0 NONE, 1 PUBLIC, 2 PRIVATE
  int32_t video_update;      // non-zero: peers' video changes are reported
};

// Completion of a subscribe or unsubscribe request, once, on a core thread:
// (context, the sub-group's info or null, the sub-group name, success, fail
// reason). The info is lent for the call. Subscribe fail reasons: 0 none,
// 1 request timed out, 2 channel attributes error, 3 channel creation
// failed, 4 already subscribed, 1000 any other cause. Unsubscribe fail
// reasons: 0 none, 1 my audio still goes to the sub-group, 2 my video still
// does, 3 not in the sub-group, 1000 any other cause.
typedef void (*sonavi_subgrp_result_cb)(void* ctx, sonavi_subgrp_info_t* subgrp, const char* name, bool success,
                                        int32_t fail_reason);

// Subscribes to the named sub-group (name required; more than 15
// characters is refused). On success the new info (holding the name and
// the two options unchanged) enters the conference's sub-group table; a
// failure hands no info. A peer update type other than 0, 1 and 2 goes to
// the engine as 0.
bool sonavi_conference_subscribe_subgrp(sonavi_conference_t* conference, const char* name, int32_t peer_update_type,
                                        bool video_update, void* ctx, sonavi_subgrp_result_cb cb);
// Unsubscribes; the completion receives the core's info of that name (null
// when it has none); a successful one leaves the table after the
// completion returned.
bool sonavi_conference_unsubscribe_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                          sonavi_subgrp_result_cb cb);
// Media-control requests: true when queued; cb reports (ctx, success). A
// null sub-group name means the main room. The video change is also
// refused when the conference has no video.
bool sonavi_conference_subgrp_audio_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb);
bool sonavi_conference_subgrp_audio_send_tag_subgrp_of_main_room(sonavi_conference_t* conference, const char* name,
                                                                 void* ctx, sonavi_result_cb cb);
bool sonavi_conference_subgrp_video_send_change_subgrp(sonavi_conference_t* conference, const char* name, void* ctx,
                                                       sonavi_result_cb cb);
bool sonavi_conference_subgrp_audio_recv_silence_subgrp(sonavi_conference_t* conference, const char* name,
                                                        bool silence, void* ctx, sonavi_result_cb cb);
// Refused unless count lies between 1 and 100; a null name in the array is
// sent as the empty name (the main room).
bool sonavi_conference_subgrp_audio_recv_enable_auto_volume_ctrl(sonavi_conference_t* conference,
                                                                 const char** names, uint32_t count, void* ctx,
                                                                 sonavi_result_cb cb);
bool sonavi_conference_subgrp_audio_recv_disable_auto_volume_ctrl(sonavi_conference_t* conference, void* ctx,
                                                                  sonavi_result_cb cb);
// Refused when volume exceeds 110.
bool sonavi_conference_audio_recv_set_peer_volume(sonavi_conference_t* conference, const char* user_id,
                                                  const char* service_id, bool apply_to_all_subgrps,
                                                  const char* subgrp_name, uint32_t volume, void* ctx,
                                                  sonavi_result_cb cb);
// The main sub-group's info (PUBLIC, video update on, no name); no
// reference added.
sonavi_subgrp_info_t* sonavi_conference_subgrp_get_main(sonavi_conference_t* conference);

// Readers of the sub-group model. The core changes the model on its own
// thread; a reader holds a reference on what it reads.
// The name, null for the main sub-group.
const char* sonavi_subgrp_info_get_name(sonavi_subgrp_info_t* subgrp);
const sonavi_subgrp_options_t* sonavi_subgrp_info_get_options(sonavi_subgrp_info_t* subgrp);
uint8_t sonavi_subgrp_info_is_silenced(sonavi_subgrp_info_t* subgrp);
uint8_t sonavi_subgrp_info_is_auto_volume_focused(sonavi_subgrp_info_t* subgrp);
int32_t sonavi_peers_array_get_count(sonavi_peers_array_t* array);
// The entry at index, null when there is none; no reference added.
sonavi_subgrp_peer_t* sonavi_peers_array_get(sonavi_peers_array_t* array, int32_t index);
// The peer of a sub-group entry; no reference added.
sonavi_peer_info_t* sonavi_subgrp_peer_get_peer_info(sonavi_subgrp_peer_t* peer);
// 1 while the peer sends video into the sub-group (0 when the entry is made).
uint8_t sonavi_subgrp_peer_is_sending_video(sonavi_subgrp_peer_t* peer);
// The playout volume last set for the peer in the sub-group: 0 to 110,
// 100 when the entry is made.
uint32_t sonavi_subgrp_peer_get_volume_setting(sonavi_subgrp_peer_t* peer);
// The peer's ids, null when it holds none.
const char* sonavi_peer_info_get_user_id(sonavi_peer_info_t* peer);
const char* sonavi_peer_info_get_service_id(sonavi_peer_info_t* peer);

// ---- 1:1 calls.

struct sonavi_fs_list;
typedef struct sonavi_fs_list sonavi_fs_list_t;

// One received picture of the peer's video or screen share, lent for the
// duration of the callback. The image is packed I420.
struct sonavi_video_param_t {
  uint32_t width;
  uint32_t height;
  const char* user_id;
  const char* service_id;
  const char* subgrp_name;         // null in the main room
  const char* tagged_subgrp_name;  // null when none
  uint32_t rotation;               // 0 to 3
  const uint8_t* image;
  uint64_t timestamp;  // microseconds at millisecond resolution (clock_rate ticks)
  uint32_t clock_rate;  // 1000000
};

// Received pictures, on a core thread: (user pointer, picture).
typedef void (*sonavi_video_rx_cb)(void* user_ptr, sonavi_video_param_t* param);

// Video capability of one direction: resolution, frame rate, hardware-codec
// preference.
struct sonavi_video_cap_t {
  uint32_t resolution;
  uint32_t fps;
  uint32_t hw_codec;
};

// The communication settings of a call or conference.
struct sonavi_comm_param_t {
  int32_t aud_tx_no_src_sec;
  int32_t vid_tx_no_src_sec;
  uint32_t max_tx_link_bw_kbps;
  uint32_t max_rx_link_bw_kbps;
  int32_t aud_tx_ns_type;  // 1 the ML noise suppressor, 0 the default one
};
// aud_tx_no_src_sec 5, every other field 0.
void sonavi_comm_param_init(sonavi_comm_param_t* param);

// The parameters of making a call. The texts and init_data are read during
// the make request only.
struct sonavi_call_param_t {
  int32_t init_marker;  // 511 after sonavi_call_param_init
  const char* my_id;
  const char* my_service_id;
  const char* my_country_code;
  const char* peer_id;
  const char* peer_service_id;
  const char* peer_country_code;
  const char* user_call_data;
  uint32_t start_with_video;
  sonavi_video_cap_t vid_tx_cap;
  sonavi_video_cap_t vid_rx_cap;
  sonavi_video_rx_cb vid_rx_handler;
  void* vid_rx_user_ptr;
  sonavi_video_cap_t scr_rx_cap;
  sonavi_video_rx_cb scr_rx_handler;
  void* scr_rx_user_ptr;
  sonavi_comm_param_t comm;
  void* init_data;  // the caller's SCallInitData block
  sonavi_fs_list_t* fs_list;
  void* arg;
  sonavi_event_cb handler;
};
// Zeroes the record, sets the init marker and marks every field the caller
// must set as not set (-1).
void sonavi_call_param_init(sonavi_call_param_t* param);

// The parameters of verifying a call this side was called with.
struct sonavi_call_verify_param_t {
  int32_t init_marker;
  const char* my_id;
  const char* my_service_id;
  const char* peer_id;
  const char* b64_call_param;
  sonavi_video_cap_t vid_tx_cap;
  sonavi_video_cap_t vid_rx_cap;
  sonavi_video_rx_cb vid_rx_handler;
  void* vid_rx_user_ptr;
  sonavi_video_cap_t scr_rx_cap;
  sonavi_video_rx_cb scr_rx_handler;
  void* scr_rx_user_ptr;
  sonavi_comm_param_t comm;
  sonavi_fs_list_t* fs_list;
  void* arg;
  sonavi_event_cb handler;
};
void sonavi_call_verify_param_init(sonavi_call_verify_param_t* param);

// 0 when the call was started, else the code the caller reports as its
// start reason.
int32_t sonavi_call_make(sonavi_call_t* call, const char* access_token, const sonavi_call_param_t* param);
int32_t sonavi_call_make_with_api_key(sonavi_call_t* call, const char* api_key, const sonavi_call_param_t* param);
int32_t sonavi_call_verify(sonavi_call_t* call, const sonavi_call_verify_param_t* param);
// init_data: my SCallInitData block or null.
bool sonavi_call_accept(sonavi_call_t* call, int32_t media, const void* init_data);
bool sonavi_call_finish_preparation(sonavi_call_t* call);
bool sonavi_call_end(sonavi_call_t* call, int32_t end_reason);
bool sonavi_call_hold(sonavi_call_t* call, const char* reason, bool pause_rx, void* ctx, sonavi_result_cb cb);
bool sonavi_call_unhold(sonavi_call_t* call, void* ctx, sonavi_result_cb cb);
// Routes 0 and 1 pass, every other value becomes 2.
bool sonavi_call_set_audio_route(sonavi_call_t* call, int32_t route, bool flag);
bool sonavi_call_pause_video_send(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb);
bool sonavi_call_resume_video_send(sonavi_call_t* call, void* ctx, sonavi_result_cb cb);
bool sonavi_call_enable_video(void* obj, void* ctx, sonavi_result_cb cb);
bool sonavi_call_disable_video(sonavi_call_t* call, int32_t reason, void* ctx, sonavi_result_cb cb);
bool sonavi_call_req_mute_peer_audio_send(sonavi_call_t* call, bool mute, void* ctx, sonavi_result_cb cb);
// Writes the peer's video pause flag and reason; nothing when the core has
// no record of the peer. True whenever the call exists.
bool sonavi_call_get_peer_video_pause_state(sonavi_call_t* call, bool* paused, int32_t* reason);
bool sonavi_call_send_short_data_to_peer(sonavi_call_t* call, const char* type, const void* data, int32_t size,
                                         void* ctx, sonavi_result_cb cb);

// ---- Conferences.

// The received-video settings of a join.
struct sonavi_conference_video_param_t {
  sonavi_video_cap_t tx_capa;        // my video send capability
  int32_t res_values[5];             // one value per resolution code 0 to 4
  int32_t rx_prefer_video_hw_codec;  // receive hardware-codec preference
  sonavi_video_rx_cb rx_handler;     // peers' video pictures
  void* user_ptr;                    // argument of rx_handler
};

// The screen-share settings of a join.
struct sonavi_conference_scrn_shr_param_t {
  sonavi_video_cap_t tx_capa;
  sonavi_video_rx_cb rx_handler;  // peers' screen-share pictures
  void* user_ptr;
};

// The parameters of joining a conference. The caller owns the record; the
// join copies what it keeps.
struct sonavi_conference_param_t {
  int32_t magic;  // 511 after sonavi_conference_param_init
  const char* my_id;
  const char* my_service_id;
  const char* my_country_code;
  const char* room_id;
  const char* room_service_id;
  const char* user_conf_data;
  int32_t type;  // 0 DEFAULT, 1 SUBGROUP
  int32_t start_with_video;
  int32_t disable_auto_disconn_on_bad_net;
  sonavi_conference_video_param_t vid_param;
  sonavi_conference_scrn_shr_param_t scrn_shr_param;
  sonavi_comm_param_t comm_param;
  sonavi_fs_list_t* fs_list;
  void* arg;
  sonavi_event_cb handler;
};
// Zeroes the record, sets the marker and marks every field the caller must
// set as not set (all bits one).
void sonavi_conference_param_init(sonavi_conference_param_t* param);

// 0 when the join was started (its outcome arrives as event 9 or 16); 1
// invalid parameters, 2 the conference exists already or cannot be
// registered, 5 my id equals the room id, 6 the object was joined before.
int32_t sonavi_conference_join(sonavi_conference_t* conference, const char* access_token,
                               const sonavi_conference_param_t* param);
int32_t sonavi_conference_join_with_api_key(sonavi_conference_t* conference, const char* api_key,
                                            const sonavi_conference_param_t* param);
// Starts leaving; the disconnect arrives as event 16.
int32_t sonavi_conference_leave(sonavi_conference_t* conference, int32_t end_reason);
// The reason text (or null) is copied.
bool sonavi_conference_hold(sonavi_conference_t* conference, const char* reason, void* ctx, sonavi_result_cb cb);
bool sonavi_conference_unhold(sonavi_conference_t* conference, void* ctx, sonavi_result_cb cb);
// As sonavi_mute_audio_send, for pausing and resuming my video send; the
// share pair reports sharing my camera state.
bool sonavi_conference_pause_video_send(sonavi_conference_t* conference, int32_t reason, bool share, void* ctx,
                                        sonavi_result_cb cb, void* share_ctx, sonavi_result_cb share_cb);
bool sonavi_conference_resume_video_send(sonavi_conference_t* conference, bool share, void* ctx, sonavi_result_cb cb,
                                         void* share_ctx, sonavi_result_cb share_cb);
// Turns my video send off with a reason the core maps (1 to 1, 2 to 2, 201
// to 204, 202 to 201, any other to 0).
bool sonavi_conference_enable_video(sonavi_conference_t* conference, int32_t reason, void* ctx, sonavi_result_cb cb);
// Asks one peer (or, with both ids null, every peer) to mute or unmute its
// microphone; false without an instance or when it cannot be sent.
bool sonavi_conference_req_mute_peer_audio_send(sonavi_conference_t* conference, bool mute, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb);
// The answer of a peer video request: (context, user id, service id,
// sub-group name, result, reason text or null on success). Run once, later,
// on a core thread, for an accepted request only.
typedef void (*sonavi_req_video_data_cb)(void* ctx, const char* user_id, const char* service_id,
                                         const char* subgrp_name, bool result, const char* reason);
// Requests (flag 1) or stops (flag 0) receiving a peer's video at a
// resolution 0 to 4 (others count as none; ignored for a stop). The texts
// are copied; the sub-group name may be null.
bool sonavi_conference_req_video_data(sonavi_conference_t* conference, const char* user_id, const char* service_id,
                                      const char* subgrp_name, int32_t flag, int32_t resolution, void* ctx,
                                      sonavi_req_video_data_cb cb);
// Pause or resume receiving a peer's screen share; both texts are copied.
bool sonavi_conference_pause_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                               const char* service_id, void* ctx, sonavi_result_cb cb);
bool sonavi_conference_resume_rx_screen_sharing(sonavi_conference_t* conference, const char* user_id,
                                                const char* service_id, void* ctx, sonavi_result_cb cb);
// One addressee of short data.
struct sonavi_short_data_target_t {
  const char* user_id;
  const char* service_id;
};
// Copies the targets (none: every peer), the type text and the data; the
// caller may free its array when the call returns. Refused for null data or
// size 0.
bool sonavi_conference_send_short_data_to_peer(sonavi_conference_t* conference,
                                               const sonavi_short_data_target_t* targets, int32_t count,
                                               const char* type, const void* data, int32_t size, void* ctx,
                                               sonavi_result_cb cb);
// Routes 0 and 1 pass, every other value becomes 2.
bool sonavi_conference_set_audio_route(sonavi_conference_t* conference, int32_t route, bool flag);
bool sonavi_conference_audio_send_set_high_priority(sonavi_conference_t* conference, bool flag, void* ctx,
                                                    sonavi_result_cb cb);

// What the core knows of one conference peer.
// The member's media bits masked to audio (1) and video (2).
int32_t sonavi_peer_info_get_media_type(sonavi_peer_info_t* peer);
// 1 when the member takes data sessions.
uint8_t sonavi_peer_info_get_data_sess_support(sonavi_peer_info_t* peer);
// The peer's shared microphone state.
uint8_t sonavi_peer_info_get_mic_muted(sonavi_peer_info_t* peer);
// A presentation (screen-share) stream is attached.
bool sonavi_peer_info_has_presentation_stream(sonavi_peer_info_t* peer);
// The hold flag and (when reason is not null) the hold reason or null.
bool sonavi_peer_info_get_hold_status(sonavi_peer_info_t* peer, uint8_t* on_hold, const char** reason);
// The video pause flag and (when reason is not null) its reason.
bool sonavi_peer_info_get_video_pause_status(sonavi_peer_info_t* peer, uint8_t* paused, int32_t* reason);

// ---- Media and voice processing of a call or conference.

// Audio hardware kinds of the interactive gain control.
enum sonavi_audio_hw_type_e : int32_t {
  SONAVI_AUDIO_HW_TYPE_NONE = 0,
  SONAVI_AUDIO_HW_TYPE_MIC = 1,
  SONAVI_AUDIO_HW_TYPE_SPK = 2,
  SONAVI_AUDIO_HW_TYPE_ALL = 3,
};
// A recommended device volume, on a core thread.
typedef bool (*sonavi_iagc_level_cb)(void* user_ptr, sonavi_audio_hw_type_e type, float level);

// Levels of one pulled playout block.
struct sonavi_rx_audio_level_entry_t {
  const char* user_id;
  const char* service_id;
  uint64_t value1;
  uint64_t value2;
  int8_t level;
};
struct sonavi_rx_audio_level_info_t {
  int8_t level;  // overall dB of the mixed playout; -127 when nothing came
  int32_t count;
  sonavi_rx_audio_level_entry_t entries[500];
};

bool sonavi_is_video_send_paused(void* obj);
bool sonavi_silence_all_peers_audio_playout(void* obj, bool silence, void* ctx, sonavi_result_cb cb);
bool sonavi_is_peer_audio_silenced(void* obj);
// Returns size when the block went into the send stream, else 0; *level
// gets -127 first and the send level in dB on success.
int32_t sonavi_put_audio_data(void* obj, uint32_t sample_rate, bool pcm16, const void* samples, uint32_t size,
                              int8_t* level);
// Returns count when a block was pulled, else 0 (the requested samples
// zero-filled when the buffer is large enough).
int32_t sonavi_get_audio_data(void* obj, uint32_t sample_rate, bool pcm16, uint32_t count, void* buffer,
                              uint32_t buffer_size, sonavi_rx_audio_level_info_t* levels);
// tick: the send clock of the frame.
int32_t sonavi_put_video_data(void* obj, uint64_t tick, uint32_t width, uint32_t height, uint32_t rotation,
                              const uint8_t* image);
int32_t sonavi_put_screen_sharing_data(void* obj, uint64_t tick, uint32_t width, uint32_t height,
                                       uint32_t rotation, const uint8_t* image);
int32_t sonavi_put_aec_ref_audio_data(void* obj, uint32_t sample_rate, bool pcm16, const void* samples,
                                      uint32_t size, uint8_t* status);
bool sonavi_start_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb);
bool sonavi_stop_user_aec_ref(void* obj, void* ctx, sonavi_result_cb cb);
bool sonavi_iagc_start(void* obj, float mic_level, float spk_level, void* level_user_ptr,
                       sonavi_iagc_level_cb level_cb, void* ctx, sonavi_result_cb cb);
bool sonavi_iagc_inform_hw_level(void* obj, sonavi_audio_hw_type_e type, float level, void* user_ptr,
                                 sonavi_result_cb cb);
bool sonavi_start_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb);
bool sonavi_stop_screen_sharing(void* obj, void* ctx, sonavi_result_cb cb);
bool sonavi_stop_screen_sharing_with_reason(void* obj, int32_t reason, void* ctx, sonavi_result_cb cb);
// Milliseconds; -1 without an engine call.
int32_t sonavi_get_duration(void* obj);
struct sonavi_dbg_mon_info_s;
typedef struct sonavi_dbg_mon_info_s sonavi_dbg_mon_info_t;
sonavi_dbg_mon_info_t* sonavi_get_dbg_mon_info(void* obj);
// Characters written, at most size - 1; always terminated.
int32_t sonavi_dbg_mon_format(char* buffer, size_t size, const sonavi_dbg_mon_info_t* info);
// A signed dB level as a meter value 0 to 100.
int32_t sonavi_audio_level_to_percent(int8_t level);
