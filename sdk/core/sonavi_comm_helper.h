// Translations between why a call ended as the application sees it (SDK end
// reasons, sonavi_end_reason_e) and as the engine and server speak it
// (release codes, media release codes, REST results). Pure functions.
#pragma once

#include <cstdint>

// REST results of a failed acquire or join.
enum : int32_t {
  SONAVI_HTTP_RESULT_OK = 0,
  SONAVI_HTTP_RESULT_TIMEOUT = 1,
  SONAVI_HTTP_RESULT_PEER_CERT = 2,
  SONAVI_HTTP_RESULT_CONNECT = 3,
  SONAVI_HTTP_RESULT_URL = 4,
  SONAVI_HTTP_RESULT_OTHER = 5,
};

// The description that travels with release code NO_MEDIA_SRC when my own
// audio had no source.
#define SONAVI_REL_DESC_AUDIO_TX_NOSRC "audio-tx-nosrc"

int32_t sonavi_comm_helper_get_end_reason_from_rel_code(uint32_t rel_code, const char* rel_desc, bool by_remote);
// 0 (and a MIN line) for an end reason the application cannot send.
uint32_t sonavi_comm_helper_get_rel_code_from_end_reason(int32_t end_reason);
const char* sonavi_comm_helper_get_rel_desc_from_end_reason(int32_t end_reason);
int32_t sonavi_comm_helper_get_end_reason_from_http_result(int32_t result, int32_t http_status);
// SDK video-disable reasons 1, 2, 201, 202 and the engine's media release
// codes 1, 2, 204, 201; anything else 0.
int32_t sonavi_comm_helper_to_mrl_media_rel_code(int32_t reason);
int32_t sonavi_comm_helper_get_disable_reason_from_rel_code(int32_t code);
