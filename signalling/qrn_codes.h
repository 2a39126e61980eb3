// Result codes of the signalling core, the names of its states and of the
// participant protocol's enumerations, and the converters between the wire
// enumerations and the in-memory values the upper layers use.
//
// Every function here is pure: no state, no logging, no allocation. Names are
// static texts that live for the whole process.
#pragma once

#include <cstdint>

// Result of every signalling operation that can fail: 0 or a negative code.
enum qrn_err : int32_t {
  QRN_ERR_OK = 0,
  QRN_ERR_INVALID_PARAM = -1,
  QRN_ERR_RSC_NOT_FOUND = -2,
  QRN_ERR_INVALID_STATE = -3,
  QRN_ERR_MEM_FAIL = -4,
  QRN_ERR_NET_IO_FAIL = -5,
  QRN_ERR_CRYPTO_FAIL = -6,
  QRN_ERR_AUTH_FAIL = -7,
  QRN_ERR_BUFF_TOO_SHORT = -8,
  QRN_ERR_INVALID_MSG = -9,
  QRN_ERR_UNKNOWN = -100,
};

// Communication type: a bit set with the wire values of quarn_comm_type.
enum qrn_comm_type : uint32_t {
  QRN_COMM_UNDEFINED = 0,
  QRN_COMM_AUDIO = 1,
  QRN_COMM_VIDEO = 2,
  QRN_COMM_DATA = 4,
};

// Communication state, same values as quarn_comm_state.
enum qrn_comm_state : uint32_t {
  QRN_COMM_STATE_UNDEFINED = 0,
  QRN_COMM_STATE_EARLY = 1,
  QRN_COMM_STATE_CONNECTED = 2,
};

// Content type in memory; the wire values of quarn_content_type differ from
// 8 on (see qrn_convert_content_type_to_pb).
enum qrn_content_type : uint32_t {
  QRN_CONTENT_TYPE_UNDEFINED = 0,
  QRN_CONTENT_TYPE_CONFERENCE_INFO = 1,
  QRN_CONTENT_TYPE_MEMBER_LIST_REQ = 2,
  QRN_CONTENT_TYPE_MEMBER_LIST = 3,
  QRN_CONTENT_TYPE_MEMBER_INFO_REQ = 4,
  QRN_CONTENT_TYPE_MEMBER_INFO = 5,
  QRN_CONTENT_TYPE_FEAT_SET = 6,
  QRN_CONTENT_TYPE_FEAT_QUERY = 7,
  QRN_CONTENT_TYPE_USER_DATA = 8,
  QRN_CONTENT_TYPE_CHANNEL_INFO = 9,
};

// Compression type, same values as quarn_comp_type.
enum qrn_comp_type : uint32_t {
  QRN_COMP_TYPE_NONE = 0,
  QRN_COMP_TYPE_ZLIB = 1,
};

// Data service type, same values as quarn_data_svc_type.
enum qrn_data_svc_type : uint32_t {
  QRN_DATA_SVC_TYPE_NONE = 0,
  QRN_DATA_SVC_TYPE_PRESENTATION = 1,
};

// ---- names -------------------------------------------------------------

const char* qrn_err_get_name(int32_t code);                 // "unknown-qrn-err" for other codes
const char* qrn_req_state_get_name(int32_t state);          // "invalid-req-state"
const char* qrn_sess_state_get_name(int32_t state);         // "invalid-sess-state"
const char* qrn_comm_type_get_name(uint32_t type);          // "comm-undefined"
const char* qrn_comm_state_get_name(uint32_t state);        // "comm-state-undefined"
const char* qrn_content_type_get_name(uint32_t type);       // "content-type-undefined"
const char* qrn_comp_type_get_name(uint32_t type);          // "comp-type-undefined"
const char* qrn_data_svc_type_get_name(uint32_t type);      // "data-svc-type-undefined"

// ---- converters --------------------------------------------------------

// 1 for any non-zero value, else 0 (protobuf bools; quarn_result OK 0 / NOK 1).
int32_t qrn_convert_bool_to_pb(uint32_t value);

// Wire 1..7 -> 1..7, 11 -> 8, 21 -> 9, anything else -> 0.
uint32_t qrn_convert_content_type_from_pb(int32_t wire);
// 0..9 -> their wire values; callers pass only values of the enumeration
// (others give 0).
int32_t qrn_convert_content_type_to_pb(uint32_t value);

// Wire 0 -> 0, 1 -> 1; callers pass only values of the enumeration (others give 0).
uint32_t qrn_convert_comp_type_from_pb(int32_t wire);
// Wire 1 writes 1 to *out and gives true; anything else gives false and
// leaves *out untouched.
bool qrn_convert_comp_type_from_pb_checked(int32_t wire, uint32_t* out);
// 1 -> 1, anything else -> 0.
int32_t qrn_convert_comp_type_to_pb(uint32_t value);

// quarn_ue_recv_rtp NORMAL 1 -> 1, XRTP 2 -> 2, anything else -> 0.
uint32_t qrn_convert_ue_recv_rtp_from_pb(int32_t wire);

// Authentication type of a received security spec -> the hash type of its
// tag: 2 -> 2 (SHA-256), 3 -> 3 (SHA-512), anything else -> 1 (SHA-1).
int32_t qrn_convert_sec_auth_type(int32_t wire);
