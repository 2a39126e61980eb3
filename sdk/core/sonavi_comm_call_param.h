// The engine call parameters built from what the application gave, the SDK
// environment and the server's answer (acquire, join or decoded push), the
// check of that answer, the helpers of the application's sub-records and
// the strict Base64 decoder of pushed call parameters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "callengine/call/mrl_call_param.h"
#include "runtime/osm_json.h"
#include "sdk/core/sonavi_comm.h"

// True when the answer's "status" is "success" (any case, whole text);
// otherwise the end reason goes to *rel_code (when given).
bool _check_call_data(osm_json_t* answer, int32_t* rel_code);

// A new record (free it with sonavi_comm_release_call_param), or null with
// the end reason in the comm's rel_code: a refused answer, or one without
// "data" or a key the builder reads (1505).
mrl_call_param_t* sonavi_comm_create_call_param_from_acquire_call_data(
    sonavi_comm_t* comm, osm_json_t* answer, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm);
mrl_call_param_t* sonavi_comm_create_call_param_from_join_conference(
    sonavi_comm_t* comm, osm_json_t* answer, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm);
mrl_call_param_t* sonavi_comm_create_call_param_from_push_data(
    sonavi_comm_t* comm, osm_json_t* push, const char* svc_key_base, void* cb_user, mrl_call_cst_cb cst,
    mrl_call_mevt_cb mevt, mrl_call_evt_cb evt, mrl_call_vfrm_cb vfrm, mrl_call_pfrm_cb pfrm);

// A verify's pushed call parameter: Base64 of a JSON object with the texts
// "fromServiceId" (at most 255 characters), "fromZone" (at most 15),
// "callType" and "sid". SONAVI_PUSH_OK with the object in *push (the
// caller releases it); SONAVI_PUSH_UNDECODABLE, nothing kept, for any other
// text. Neither the pushed text nor its decoded form reaches the log.
enum : int32_t { SONAVI_PUSH_OK = 0, SONAVI_PUSH_UNDECODABLE = 3 };
int32_t sonavi_comm_read_push_data(const char* b64, osm_json_t** push);

// The engine call's data-session events, handed to the owner's data-session
// handler (user data: the comm); on the engine callback queue.
void _sonavi_comm_on_data_evt(mrl_call_t* call, struct mrl_call_data_evt* evt, void* user);

// Decodes standard Base64 up to the first character outside the alphabet
// ("=" and NUL included) and terminates the output. 0 (output untouched)
// when the decoded size plus its terminator does not fit `size`.
size_t sonavi_b64_decode(const char* text, uint8_t* out, size_t size);

void sonavi_comm_param_init_unset(sonavi_comm_param_t* p);
bool sonavi_comm_param_is_valid(const sonavi_comm_param_t* p);
const char* sonavi_comm_param_to_str(const sonavi_comm_param_t* p, char* buf, size_t size);
void sonavi_video_capa_init_unset(sonavi_video_capa_t* c);
bool sonavi_video_capa_is_valid(const sonavi_video_capa_t* c);
const char* sonavi_video_capa_to_str(const sonavi_video_capa_t* c, char* buf, size_t size);

// SDK resolution code 0..4 -> engine resolution 1..5; SDK frame-rate code
// 1..5 -> 5, 10, 15, 24, 30; anything else 0.
uint32_t sonavi_video_max_res_to_mrl(int32_t code);
uint32_t sonavi_video_max_fps_to_mrl(int32_t code);
