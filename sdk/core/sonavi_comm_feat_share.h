// The core's side of the six feature shares of a call or conference: their
// creation with the engine call, their teardown at the disconnection, the
// setting and unsetting of shared contents, the sharing of the hold status,
// and the receive handlers that turn the other parties' values into events.
#pragma once

#include <cstdint>

#include "callengine/mediaset/mrl_feat_share.h"
#include "runtime/osm_array.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ostr.h"
#include "sdk/core/sonavi_comm.h"

// The application's feature-share list (a runtime object; retain and release
// with sonavi_fs_list_retain and sonavi_fs_list_release): each entry's first
// function gets the engine call once the call's shares exist, then each
// entry's second function gets the capability list.
struct sonavi_fs_list_entry_t {
  void* user;
  void (*on_call)(void* user, mrl_call_t* call);
  void (*on_capa)(void* user, osm_array_t* capa);
};
struct sonavi_fs_list {
  osm_obj_t obj;
  uint32_t count;
  sonavi_fs_list_entry_t* entries;  // `count` entries, owned by the list's maker
};

// Creates the capability list in the parameters and the shares of `call`
// (mic, camera, hold, contents, exclusive contents and, in a conference,
// room contents); then hands the call and the list to the application's
// feature-share list, when one was given, and lets it go.
void sonavi_comm_reg_feat_shares(sonavi_comm_t* comm, mrl_call_param_t* cparam, mrl_call_t* call);
// Releases and clears the six shares (at the disconnection).
void sonavi_comm_release_feat_shares(sonavi_comm_t* comm);

// True when the request reached the engine; the result function then runs
// once with the server's verdict. `fs` is one of the record's shares.
bool sonavi_comm_set_shared_contents(sonavi_comm_t* comm, mrl_feat_share_t* fs, const void* data, int32_t len,
                                     void* user, sonavi_result_cb cb);
bool sonavi_comm_unset_shared_contents(sonavi_comm_t* comm, mrl_feat_share_t* fs, void* user, sonavi_result_cb cb);
// Hold data {"psrx": pause_rx, "rsn": reason} of 1 to 511 bytes.
extern "C" bool sonavi_comm_share_hold(sonavi_comm_t* comm, uint8_t pause_rx, osm_ostr_t* reason, void* user,
                                       sonavi_result_cb cb);
extern "C" bool sonavi_comm_share_unhold(sonavi_comm_t* comm, void* user, sonavi_result_cb cb);

// The completions of the shares' requests (user data: a result context).
void _cb_mic_fs_result(int32_t result, const char* desc, void* ctx);
void _cb_cam_fs_result(int32_t result, const char* desc, void* ctx);
void _cb_hold_fs_result(int32_t result, const char* desc, void* ctx);
void _cb_cs_fs_result(int32_t result, const char* desc, void* ctx);

// The receive handlers (user data: the comm), on the engine callback queue.
void _cb_mic_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t muted, void* comm);
void _cb_mic_fs_recv_ctrl(const char* userid, const char* svc_id, uint8_t mute, void* comm);
void _cb_cam_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t off, const char* reason,
                                 void* comm);
void _cb_hold_fs_recv_peer_status(const char* userid, const char* svc_id, uint8_t on_hold, const char* reason,
                                  void* comm);
void _cb_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* comm);
void _cb_excl_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* comm);
void _cb_room_cs_fs_recv(mrl_feat_share_recv_type_t type, mrl_feat_share_data_t* data, void* comm);

// A camera "off-reason" text back to the video pause reason: "BY_USER" 0,
// "BY_INTERRUPT" 1, "INTERNAL" 3, "ENABLE_VIDEO_RESPONSE" 4,
// "CAMERA_INACTIVE" 5; anything else (none, "HOLD") 2.
int32_t _vid_pause_reason_from_str(const char* text);
