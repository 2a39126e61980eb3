#include "sdk/core/sonavi_event.h"

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "sdk/core/sonavi_event_int.h"

namespace {

constexpr const char* kTag = "Sonavi";

constexpr const char* kEventTypeNames[] = {
    "CALL_WAITANSWER", "CALL_VERIFIED", "CALL_CONNECTED", "CALL_PREPARATION_FINISHED",
    "CALL_PEER_MEDIA_UNSUPPORTED", "CALL_VIDEO_ENABLED_BY_PEER", "CALL_VIDEO_DISABLED_BY_PEER",
    "CALL_NET_UNAVAILABLE", "CALL_NET_REAVAILABLE", "CONF_CONNECTED", "CONF_UPDATED",
    "CONF_RECV_APP_CTRL_MSG", "CONF_SUBGRP_PEER_UPDATED", "CONF_SUBGRP_VIDEO_UPDATED",
    "CONF_BAD_NETWORK_DETECTED", "CONF_BAD_NETWORK_RESOLVED", "DISCONNECTED", "PEER_UPDATED", "MEDIA_NO_SRC",
    "RECV_SHORT_DATA", "RECV_PEER_MIC_STATUS", "RECV_AUDIO_SEND_MUTE_REQ", "RECV_PEER_HOLD", "RECV_PEER_UNHOLD",
    "PEER_STARTED_SCREEN_SHARING", "PEER_STOPPED_SCREEN_SHARING", "PEER_SET_SHARED_CONTENTS",
    "PEER_UNSET_SHARED_CONTENTS", "PEER_SET_EXCLUSIVELY_SHARED_CONTENTS", "PEER_UNSET_EXCLUSIVELY_SHARED_CONTENTS",
    "PEER_SET_ROOM_SHARED_CONTENTS", "PEER_UNSET_ROOM_SHARED_CONTENTS", "DATA_SESS_INCOMING",
};
static_assert(sizeof(kEventTypeNames) / sizeof(kEventTypeNames[0]) == SONAVI_EVENT_TYPE_DATA_SESS_INCOMING + 1,
              "one name per event type");

struct end_reason_name {
  int32_t reason;
  const char* name;
};

constexpr end_reason_name kEndReasonNames[] = {
    {1000, "BEGIN"}, {1001, "NORMAL"}, {1002, "DECLINE"}, {1003, "CELL_CALL"},
    {1101, "AUDIO_TX_NO_SRC_BY_LOCAL"}, {1102, "AUDIO_TX_NO_SRC_BY_REMOTE"},
    {1103, "INTERNAL_ERROR_BY_LOCAL"}, {1104, "INTERNAL_ERROR_BY_REMOTE"},
    {1105, "USER_ERROR_BY_LOCAL"}, {1106, "USER_ERROR_BY_REMOTE"},
    {1201, "CANCEL"}, {1202, "BUSY"}, {1203, "NOANSWER"}, {1204, "ALREADY_GOT_A_CALL"},
    {1205, "MULTIDEV_IN_USE"}, {1206, "MULTIDEV_ANSWER"}, {1207, "MULTIDEV_DECLINE"},
    {1301, "NETWORK_UNSTABLE"}, {1302, "PUSH_ERROR"}, {1303, "AUTH_ERROR"}, {1304, "RELEASED_CALL"},
    {1305, "SERVER_INTERNAL_ERROR"}, {1306, "BAD_NETWORK_IN_CONFERENCE"}, {1307, "UNAVAILABLE_NETWORK_IN_CALL"},
    {1401, "ROOM_IS_FULL"}, {1402, "ALONE_KICK_OUT"}, {1403, "WRONG_ROOM_ATTR"},
    {1501, "SERVICE_APIKEY_ERROR"}, {1502, "SERVICE_INVALID_ID"}, {1503, "SERVICE_MAINTENANCE"},
    {1504, "SERVICE_BUSY"}, {1505, "SERVICE_INTERNAL_ERROR"}, {1506, "SERVICE_HTTP_ERROR"},
    {1507, "SERVICE_HTTP_CONNECTION_TIME_OUT"}, {1508, "SERVICE_HTTP_INVALID_PEER_CERT"},
    {1509, "SERVICE_HTTP_CONNECT_FAIL"}, {1510, "SERVICE_HTTP_INVALID_URL"},
    {1511, "SERVICE_INCOMPATIBLE_SONAVI_VER"}, {1601, "NO_MEDIA_PACKET"}, {1602, "NO_PERMISSION"},
};

void result_ctx_destroy(void* arg) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(arg);
  if (ctx->owner) osm_obj_release(ctx->owner, "result-ctx", __FILE__, __LINE__);
  osm_mem_release(ctx);
}

int32_t hw_type_same(int32_t type) {
  if (type >= SONAVI_AUDIO_HW_TYPE_NONE && type <= SONAVI_AUDIO_HW_TYPE_ALL) return type;
  OSM_LOG(OSM_LOG_MAJ, kTag, "not convertible audio HW type (%d)", type);
  return SONAVI_AUDIO_HW_TYPE_NONE;
}

}  // namespace

const char* sonavi_event_type_str(int32_t type) {
  if (type < 0 || type > SONAVI_EVENT_TYPE_DATA_SESS_INCOMING) return "unknown-event-type";
  return kEventTypeNames[type];
}

const char* sonavi_end_reason_str(int32_t reason) {
  for (const end_reason_name& e : kEndReasonNames)
    if (e.reason == reason) return e.name;
  return "undef-disconnect-reason";
}

sonavi_result_ctx_t* sonavi_result_ctx_create_with_desc(const char* desc, void* owner, sonavi_result_cb cb,
                                                        void* user) {
  auto* ctx = static_cast<sonavi_result_ctx_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(sonavi_result_ctx_t)));
  if (!ctx) {
    OSM_LOG_ASSERT("allocating short-data-req-ctx failed");
    return nullptr;
  }
  if (owner && !osm_obj_retain(owner, "result-ctx", __FILE__, __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "short-data req ctx create failed. cannot retain owner obj(%p)", owner);
    osm_mem_release(ctx);
    return nullptr;
  }
  ctx->desc = desc;
  ctx->cb = cb;
  ctx->user = user;
  ctx->owner = owner;
  osm_obj_init(ctx, "short-data-req-ctx", result_ctx_destroy, ctx);
  return ctx;
}

sonavi_result_ctx_t* sonavi_result_ctx_create(void* owner, sonavi_result_cb cb, void* user) {
  return sonavi_result_ctx_create_with_desc(nullptr, owner, cb, user);
}

void sonavi_result_ctx_release(sonavi_result_ctx_t* ctx) { osm_obj_release_default(ctx); }

const char* sonavi_result_ctx_get_desc(const sonavi_result_ctx_t* ctx) { return ctx ? ctx->desc : nullptr; }

void sonavi_result_ctx_complete(sonavi_result_ctx_t* ctx, int32_t engine_result) {
  if (!ctx) return;
  if (ctx->cb) ctx->cb(ctx->user, engine_result == 0 ? 1 : 0);
  sonavi_result_ctx_release(ctx);
}

int32_t sonavi_audio_hw_type_from_mrl_type(int32_t type) { return hw_type_same(type); }
int32_t sonavi_hw_type_to_mrl_type(int32_t type) { return hw_type_same(type); }

uint32_t sonavi_screen_sharing_stop_reason_to_mrl_code(int32_t reason) {
  // A negative reason is out of range too: it must not become a real
  // release code below 51.
  if (reason < 0 || reason >= SONAVI_SCREEN_STOP_REASON_COUNT) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot convert screen sharing stop reason. out of range (%d)", reason);
    return QUARN_REL_CODE_NORMAL;
  }
  return static_cast<uint32_t>(reason + SONAVI_SCREEN_STOP_REL_CODE_BASE);
}

int32_t sonavi_screen_sharing_stop_reason_from_mrl_code(uint32_t code) {
  const uint32_t base = SONAVI_SCREEN_STOP_REL_CODE_BASE;
  if (code >= base && code < base + SONAVI_SCREEN_STOP_REASON_COUNT) return static_cast<int32_t>(code - base);
  OSM_LOG(OSM_LOG_INFO, kTag, "received mrl_stream_rel_code : %s (%u)", quarn_rel_code_to_str(code), code);
  return -1;
}

int32_t sonavi_media_type_from_flags(int32_t flags) { return flags & 3; }

int32_t sonavi_media_type_check(int32_t type) { return type >= 1 && type <= 3 ? type : 0; }

int32_t sonavi_audio_route_to_mrl(int32_t route) { return route == 0 || route == 1 ? route : 2; }

int32_t sonavi_ns_type_to_mrl(int32_t type) { return type == 1 ? 2 : 0; }
