// The communication record that the 1:1 call and the conference both begin
// with, and what they share through it: the process-wide registration that
// refuses a second call between the same two parties, the peers, event
// dispatch with the disconnection clean-up, and asynchronous results.
//
// Threads: the entries run on the application's thread; every engine
// callback, task and event dispatch runs on the engine callback queue
// "mrl-cbq". Device, capture and engine media threads only read the stream
// references and the peer map, through the retaining accessors below, which
// take the record's own lock.
#pragma once

#include <cstdint>

#include "sdk/core/sonavicore.h"

typedef struct sonavi_comm sonavi_comm_t;
typedef struct mrl_stream mrl_stream_t;
typedef struct mrl_call_param mrl_call_param_t;
typedef struct mrl_call mrl_call_t;
typedef struct mrl_data_sess mrl_data_sess_t;
typedef struct osm_ostr osm_ostr_t;
struct mrl_data_sess_rcvd_data;
// The part every data session of the record begins with (sonavi_data_sess.h).
typedef struct sonavi_data_sess_head sonavi_data_sess_head_t;

// Which stream reference of the record an accessor reads.
enum sonavi_comm_strm_e : int32_t {
  SONAVI_COMM_STRM_AUD_TX = 0,
  SONAVI_COMM_STRM_AUD_RX = 1,
  SONAVI_COMM_STRM_VID_TX = 2,
  SONAVI_COMM_STRM_PRESN_TX = 3,
  SONAVI_COMM_STRM_COUNT = 4,
};

// Media kinds of the record and of a peer.
enum : int32_t {
  SONAVI_COMM_MEDIA_AUDIO = 1,
  SONAVI_COMM_MEDIA_AUDIOVIDEO = 3,
};

// The video capability of one direction as the record keeps it; -1 marks a
// value the caller did not set.
struct sonavi_video_capa_t {
  int32_t max_res;
  int32_t max_fps;
  int32_t prefer_hw_codec;
};

// A peer's hold status as the 1:1 call handles it: (user, on hold, the whole
// hold-data text or null, the peer also paused its receiving).
typedef void (*sonavi_comm_hold_fn)(void* user, uint8_t on_hold, const char* hold_data, uint8_t pause_rx);
// The data-session event handler of the owner: (user, engine event).
typedef void (*sonavi_comm_ds_fn)(void* user, void* evt);
// The owner's handler of frames of its receiving engine sessions, on engine
// threads: (engine session, frame, user).
typedef void (*sonavi_comm_ds_rx_fn)(mrl_data_sess_t* sess, struct mrl_data_sess_rcvd_data* data, void* user);

struct sonavi_comm_init_args_t {
  const char* my_userid;
  const char* my_svc_id;
  const char* my_country_code;
  const char* peer_userid;
  const char* peer_svc_id;
  const char* peer_country_code;
  const char* stid;
  uint8_t with_video;
  sonavi_video_capa_t vid_tx_capa;
  sonavi_video_capa_t vid_rx_capa;
  const int32_t* res_values;  // five values or null
  sonavi_video_capa_t scrn_tx_capa;
  sonavi_comm_param_t comm_param;
  sonavi_fs_list_t* fs_list;  // or null
  sonavi_comm_hold_fn hold_handler;
  void* hold_user;
  sonavi_comm_ds_fn ds_handler;
  void* ds_user;
  sonavi_comm_ds_rx_fn ds_rx_handler;
  void* ds_rx_user;
};

// Fills a zeroed record: the owner's first member, whose runtime object
// header is the owner's own.
void sonavi_comm_init(sonavi_comm_t* comm, const sonavi_comm_init_args_t* args);
void sonavi_comm_deinit(sonavi_comm_t* comm);

bool sonavi_comm_register(sonavi_comm_t* comm);
void sonavi_comm_unregister(sonavi_comm_t* comm);
bool sonavi_comm_is_registered(const char* my_userid, const char* my_svc_id, const char* peer_userid,
                               const char* peer_svc_id);

void sonavi_comm_set_event_handler(sonavi_comm_t* comm, void* user, sonavi_event_cb handler);
bool sonavi_comm_set_vfrm_handler(sonavi_comm_t* comm, void* user, sonavi_video_rx_cb handler);
bool sonavi_comm_set_pfrm_handler(sonavi_comm_t* comm, void* user, sonavi_video_rx_cb handler);
void sonavi_comm_reset_event_handler(sonavi_comm_t* comm);
void sonavi_comm_reset_vfrm_handler(sonavi_comm_t* comm);
void sonavi_comm_reset_pfrm_handler(sonavi_comm_t* comm);

// Engine callback queue only. add returns the stored peer (borrowed).
sonavi_peer_info_t* sonavi_comm_add_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id,
                                         int32_t media_type);
sonavi_peer_info_t* sonavi_comm_get_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id);
// The same with the texts of two string objects (a null object is a null text).
sonavi_peer_info_t* sonavi_comm_get_peer_by_ostr(sonavi_comm_t* comm, osm_ostr_t* userid, osm_ostr_t* svc_id);
void sonavi_comm_remove_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id);

// Any thread: a peer or a stream with a reference for the caller, taken
// under the record's lock, or null. Release a peer with
// sonavi_comm_release_peer, a stream with sonavi_comm_release_stream.
sonavi_peer_info_t* sonavi_comm_retain_peer(sonavi_comm_t* comm, const char* userid, const char* svc_id);
void sonavi_comm_release_peer(sonavi_peer_info_t* peer);
mrl_stream_t* sonavi_comm_retain_stream(sonavi_comm_t* comm, int32_t which);
void sonavi_comm_release_stream(mrl_stream_t* stream);
// Engine callback queue only: replaces a stream reference (retaining the
// new one, releasing the old one after the lock is dropped); null clears.
void sonavi_comm_set_stream(sonavi_comm_t* comm, int32_t which, mrl_stream_t* stream);

// Any thread: the data session of `stream_id` in the sending (tx) or the
// receiving map with a reference for the caller and, when `engine` is
// given, its engine session with a reference too (null once the session
// let go of it), both taken under the record's lock; null when the map
// holds none. Release both with sonavi_comm_release_data_sess, which must
// not run under a lock the session's callbacks take.
sonavi_data_sess_head_t* sonavi_comm_retain_data_sess(sonavi_comm_t* comm, bool tx, uint32_t stream_id,
                                                      mrl_data_sess_t** engine);
void sonavi_comm_release_data_sess(sonavi_data_sess_head_t* sess, mrl_data_sess_t* engine);

// Any thread: the engine call with a reference for the caller, taken under
// the record's lock, or null; release it with sonavi_comm_release_call.
mrl_call_t* sonavi_comm_retain_call(sonavi_comm_t* comm);
void sonavi_comm_release_call(mrl_call_t* call);
// Engine callback queue (or the owner's start, before the engine call can
// report anything): sets or clears (null) the engine call under the lock
// and hands back the one it replaced, whose reference passes to the caller.
mrl_call_t* sonavi_comm_exchange_call(sonavi_comm_t* comm, mrl_call_t* call);

void sonavi_comm_dispatch_evt(sonavi_comm_t* comm, sonavi_event_t* evt);
void sonavi_comm_fire_result_async(sonavi_comm_t* comm, uint8_t success, const char* desc, void* user,
                                   sonavi_result_cb handler);

bool sonavi_comm_is_atx_ready(sonavi_comm_t* comm);
bool sonavi_comm_is_arx_ready(sonavi_comm_t* comm);
bool sonavi_comm_is_vtx_ready(sonavi_comm_t* comm);

// The call configuration's USER_CONFIG text, valid until the next call, or
// null.
const char* sonavi_comm_get_user_config(sonavi_comm_t* comm);
// Releases the record's user and capability list, then frees it.
void sonavi_comm_release_call_param(sonavi_comm_t* comm, mrl_call_param_t* cparam);
