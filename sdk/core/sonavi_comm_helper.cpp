#include "sdk/core/sonavi_comm_helper.h"

#include <strings.h>

#include "runtime/osm_log.h"
#include "sdk/core/sonavi_event.h"

namespace {

constexpr const char* kTag = "Sonavi";

// A release code's end reason; `local`/`remote` differ where the side matters.
struct rel_code_map {
  uint32_t code;
  int32_t local;
  int32_t remote;
};

constexpr rel_code_map kRelCodeMap[] = {
    {QUARN_REL_CODE_NORMAL, 1001, 1001},
    {QUARN_REL_CODE_CANCEL, 1201, 1201},
    {QUARN_REL_CODE_REJECT, 1002, 1002},
    {QUARN_REL_CODE_USER_BUSY, 1202, 1202},
    {QUARN_REL_CODE_NO_ANSWER, 1203, 1203},
    {QUARN_REL_CODE_MULTI_DEV_OTHER_DEV_IN_USE, 1205, 1205},
    {QUARN_REL_CODE_MULTI_DEV_OTHER_DEV_ANSWER, 1206, 1206},
    {QUARN_REL_CODE_MULTI_DEV_OTHER_DEV_REJECT, 1207, 1207},
    {QUARN_REL_CODE_AUTH_ERROR, 1303, 1303},
    {QUARN_REL_CODE_ROOM_AUTH_ERROR, 1303, 1303},
    {QUARN_REL_CODE_PUSH_ERROR, 1302, 1302},
    {QUARN_REL_CODE_USER_NOT_FOUND_PUSH, 1302, 1302},
    {QUARN_REL_CODE_INVALID_PUSH_RSP, 1302, 1302},
    {QUARN_REL_CODE_DB_COMM_NOT_FOUND, 1304, 1304},
    {QUARN_REL_CODE_DB_CHAN_NOT_FOUND, 1304, 1304},
    {QUARN_REL_CODE_ALREADY_GOT_A_CALL, 1204, 1204},
    {QUARN_REL_CODE_SESS_KEEPALIVE_TIMEOUT, 1301, 1301},
    {QUARN_REL_CODE_SESS_ACTIVE_TIMEOUT, 1301, 1301},
    {QUARN_REL_CODE_NETWORK_UNREACHABLE, 1301, 1301},
    {QUARN_REL_CODE_SESSION_FAIL, 1301, 1301},
    {QUARN_REL_CODE_UE_UNREACHABLE, 1307, 1307},
    {QUARN_REL_CODE_NETWORK_UNAVAILABLE, 1307, 1307},
    {QUARN_REL_CODE_ROOM_IS_FULL, 1401, 1401},
    {QUARN_REL_CODE_ALONE_KICK_OUT, 1402, 1402},
    {QUARN_REL_CODE_ROOM_ATTRS_ERROR, 1403, 1403},
    {QUARN_REL_CODE_USR_INTERNAL_ERR, 1103, 1104},
    {QUARN_REL_CODE_CELLULAR_CALL, 1003, 1003},
    {QUARN_REL_CODE_APP_DEFINED_ERR, 1105, 1106},
};

struct end_reason_map {
  int32_t reason;
  uint32_t code;
};

constexpr end_reason_map kEndReasonMap[] = {
    {1001, QUARN_REL_CODE_NORMAL},           {1002, QUARN_REL_CODE_REJECT},
    {1003, QUARN_REL_CODE_CELLULAR_CALL},    {1101, QUARN_REL_CODE_NO_MEDIA_SRC},
    {1102, QUARN_REL_CODE_NO_MEDIA_SRC},     {1103, QUARN_REL_CODE_USR_INTERNAL_ERR},
    {1104, QUARN_REL_CODE_USR_INTERNAL_ERR}, {1105, QUARN_REL_CODE_APP_DEFINED_ERR},
    {1106, QUARN_REL_CODE_APP_DEFINED_ERR},  {1201, QUARN_REL_CODE_CANCEL},
};

struct pair_map {
  int32_t sdk;
  int32_t mrl;
};

constexpr pair_map kVideoDisableMap[] = {{1, 1}, {2, 2}, {201, 204}, {202, 201}};

}  // namespace

int32_t sonavi_comm_helper_get_end_reason_from_rel_code(uint32_t rel_code, const char* rel_desc, bool by_remote) {
  if (rel_code == QUARN_REL_CODE_NO_MEDIA_SRC) {
    // Without a description the release is an internal error of that side.
    if (rel_desc && strcasecmp(rel_desc, SONAVI_REL_DESC_AUDIO_TX_NOSRC) == 0)
      return by_remote ? SONAVI_END_REASON_AUDIO_TX_NO_SRC_BY_REMOTE : SONAVI_END_REASON_AUDIO_TX_NO_SRC_BY_LOCAL;
    return by_remote ? SONAVI_END_REASON_INTERNAL_ERROR_BY_REMOTE : SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL;
  }
  for (const rel_code_map& m : kRelCodeMap)
    if (m.code == rel_code) return by_remote ? m.remote : m.local;
  if (rel_code >= 200 && rel_code <= 499) return SONAVI_END_REASON_SERVER_INTERNAL_ERROR;
  return by_remote ? SONAVI_END_REASON_INTERNAL_ERROR_BY_REMOTE : SONAVI_END_REASON_INTERNAL_ERROR_BY_LOCAL;
}

uint32_t sonavi_comm_helper_get_rel_code_from_end_reason(int32_t end_reason) {
  for (const end_reason_map& m : kEndReasonMap)
    if (m.reason == end_reason) return m.code;
  OSM_LOG(OSM_LOG_MIN, kTag, "%s can not be a reason when kit disconnect", sonavi_end_reason_str(end_reason));
  return 0;
}

const char* sonavi_comm_helper_get_rel_desc_from_end_reason(int32_t end_reason) {
  if (end_reason == SONAVI_END_REASON_AUDIO_TX_NO_SRC_BY_LOCAL ||
      end_reason == SONAVI_END_REASON_AUDIO_TX_NO_SRC_BY_REMOTE)
    return SONAVI_REL_DESC_AUDIO_TX_NOSRC;
  return nullptr;
}

int32_t sonavi_comm_helper_get_end_reason_from_http_result(int32_t result, int32_t http_status) {
  switch (result) {
    case SONAVI_HTTP_RESULT_OK:
      return http_status == 200 ? SONAVI_END_REASON_NORMAL : SONAVI_END_REASON_SERVICE_HTTP_ERROR;
    case SONAVI_HTTP_RESULT_TIMEOUT: return SONAVI_END_REASON_SERVICE_HTTP_CONNECTION_TIME_OUT;
    case SONAVI_HTTP_RESULT_PEER_CERT: return SONAVI_END_REASON_SERVICE_HTTP_INVALID_PEER_CERT;
    case SONAVI_HTTP_RESULT_CONNECT: return SONAVI_END_REASON_SERVICE_HTTP_CONNECT_FAIL;
    case SONAVI_HTTP_RESULT_URL: return SONAVI_END_REASON_SERVICE_HTTP_INVALID_URL;
    default: return SONAVI_END_REASON_SERVICE_HTTP_ERROR;
  }
}

int32_t sonavi_comm_helper_to_mrl_media_rel_code(int32_t reason) {
  for (const pair_map& m : kVideoDisableMap)
    if (m.sdk == reason) return m.mrl;
  return 0;
}

int32_t sonavi_comm_helper_get_disable_reason_from_rel_code(int32_t code) {
  for (const pair_map& m : kVideoDisableMap)
    if (m.mrl == code) return m.sdk;
  return 0;
}
