// Portable-core helpers that the signalling layers use when they build and
// print messages: release-code names and the wire values of the UE
// capabilities and user roles; and the checked text copy the call engine
// uses for identity texts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quarn_types.pb.h"

// Release codes carried in release requests, reports and negative answers.
#define QUARN_REL_CODE_LIST(X)                                          \
  X(UNDEFINED, 0) X(NORMAL, 1) X(CANCEL, 2) X(REJECT, 3) X(USER_BUSY, 4) \
  X(NO_ANSWER, 5) X(MULTI_DEV_OTHER_DEV_IN_USE, 6) X(MULTI_DEV_OTHER_DEV_ANSWER, 7)                 \
  X(MULTI_DEV_OTHER_DEV_REJECT, 8) X(MANDATORY_INFO_MISSING, 100) X(INVALID_STATE, 101)             \
  X(MEM_FAIL, 102) X(PROTOCOL_ERR, 103) X(INVALID_I_ZONE, 104) X(INVALID_R_ZONE, 105)               \
  X(RETRY_AFTER, 106) X(OBJ_CREATE_FAIL, 107) X(SESS_NOT_FOUND, 108) X(SCHAN_NOT_FOUND, 109)        \
  X(MCHAN_NOT_FOUND, 110) X(COMM_NOT_FOUND, 111) X(INVALID_MSG, 112) X(TRPT_ERR, 113)               \
  X(TRPT_DISCONNECTED, 114) X(REQ_TIMEOUT, 115) X(STALE_EVENT, 116) X(INVALID_FEATURE_SET, 117)     \
  X(INVALID_FEATURE_QUERY, 118) X(FEATURE_NOT_FOUND, 119) X(INVALID_SVC_ID, 120)                    \
  X(INVALID_TGT_SVC_ID, 121) X(INTERNAL_ERROR, 200) X(RELAY_ERROR, 201) X(AUTH_ERROR, 202)          \
  X(PUSH_REQ_FAIL, 203) X(TOKEN_REQ_FAIL, 204) X(PUSH_ERROR, 205) X(TOKEN_ERROR, 206)               \
  X(USER_NOT_FOUND_PUSH, 207) X(USER_NOT_FOUND_TOKEN, 208) X(DB_ERROR, 209)                         \
  X(DB_COMM_NOT_FOUND, 210) X(DB_CHAN_NOT_FOUND, 211) X(REMAIN_COMM_CLEAN, 212)                     \
  X(HUNTING_ERROR, 213) X(ANSWER_TIMEOUT_BY_SVR, 214) X(ALREADY_GOT_A_CALL, 215)                    \
  X(NO_RESOURCE, 216) X(IF_TIMEOUT, 217) X(SESS_KEEPALIVE_TIMEOUT, 218) X(SESS_ACTIVE_TIMEOUT, 219) \
  X(MEDIA_FACILITY_ERROR, 220) X(MEDIA_BRIDGING_ERROR, 221) X(SWITCH_OVER_ERROR, 222)               \
  X(HAND_OVER_ERROR, 223) X(SESS_NOT_SELECTED, 224) X(B_SESS_ACTIVE_TIMEOUT, 225)                   \
  X(INVALID_TOKEN_RSP, 226) X(B_SESS_KEEPALIVE_TIMEOUT, 227) X(DB_STATUS_NOT_FOUND, 228)            \
  X(MAX_CFG_LEN_EXCEEDED, 229) X(UE_UNREACHABLE, 230) X(INVALID_PUSH_RSP, 231)                      \
  X(MAX_CPS_EXCEEDED, 232) X(RELEASE_BY_SO, 233) X(RELEASE_BY_GDOWN, 234)                           \
  X(MAX_MULTI_DEV_EXCEEDED, 235) X(RELEASE_BY_GC, 300) X(ROOM_AUTH_ERROR, 400) X(ROOM_IS_FULL, 401) \
  X(ALONE_KICK_OUT, 405) X(NOT_JOINED, 410) X(NOT_USER_INFO, 411) X(CASTER_NOT_EXIST, 412)          \
  X(ROOM_ATTRS_ERROR, 413) X(ROOM_DESTROY, 415) X(ROOM_CHAN_CREATE_FAIL, 450)                       \
  X(ROOM_CHAN_ATTRS_ERROR, 451) X(NO_MEDIA_PACKETS, 500) X(NETWORK_UNREACHABLE, 501)                \
  X(NO_MEDIA_SRC, 502) X(NO_MEDIA_SENT, 503) X(SESSION_FAIL, 504) X(CELLULAR_CALL, 505)             \
  X(UE_DESTROY, 506) X(UE_SYSTEM, 507) X(HLD_NEGO_FAIL, 508) X(SVR_CONFIG_LOAD_FAIL, 509)           \
  X(AUDIO_DEV_FAIL, 510) X(CONN_REQ_FAIL, 511) X(NETWORK_UNAVAILABLE, 512) X(USR_INTERNAL_ERR, 513) \
  X(APP_DEFINED_ERR, 514) X(CHAN_UNSUBS_FAIL_ACTIVE_AUDIO, 515)                                     \
  X(CHAN_UNSUBS_FAIL_ACTIVE_VIDEO, 516) X(CHAN_UNSUBS_FAIL_NOT_IN_CHAN, 517) X(UNKNOWN_ERROR, 1000)

#define QUARN_REL_CODE_ENUM_(name, value) QUARN_REL_CODE_##name = value,
enum quarn_rel_code : uint32_t { QUARN_REL_CODE_LIST(QUARN_REL_CODE_ENUM_) };
#undef QUARN_REL_CODE_ENUM_

// The code's name without the prefix ("REQ_TIMEOUT"), or "UNKNOWN QUARN ERROR".
const char* quarn_rel_code_to_str(uint32_t code);
// 1, 2 and 3 unchanged (the quarn_ue_capa values), anything else 0.
QuarnUeCapa sonavi_ue_capa_to_pb(uint32_t capa);
// 1, 2 and 3 unchanged (INITIATOR, RESPONDER, SVC_PARTICIPANT), anything else 0.
QuarnUserType sonavi_user_type_to_pb(uint32_t role);

// Bounded copies of the SDK core and the call engine.
// Copies at most min(size - 1, src_len) bytes of src and terminates after
// them; never reads src beyond src_len bytes. A null src leaves dst empty.
// Null dst or size 0: null, nothing written. Otherwise dst.
char* sonavi_strlcpy(char* dst, size_t size, const char* src, size_t src_len);
// Copies src whole when strlen(src) + 1 <= size and returns dst; a text
// that does not fit leaves dst untouched and gives null. A null src leaves
// dst untouched and gives dst; a null dst gives null.
char* sonavi_strcpy_checked(char* dst, size_t size, const char* src);
