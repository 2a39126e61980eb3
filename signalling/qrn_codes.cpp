#include "signalling/qrn_codes.h"

#include <cstddef>

namespace {

// Names of a dense enumeration starting at 0; `other` for anything outside.
template <size_t N>
const char* dense_name(const char* const (&names)[N], int64_t value, const char* other) {
  if (value < 0 || static_cast<uint64_t>(value) >= N) return other;
  return names[value];
}

}  // namespace

const char* qrn_comm_state_get_name(uint32_t state) {
  static const char* const kNames[] = {"undefined", "EARLY", "CONNECTED"};
  return dense_name(kNames, state, "comm-state-undefined");
}

const char* qrn_comm_type_get_name(uint32_t type) {
  static const char* const kNames[] = {"COMM_UNDEFINED",  "COMM_AUDIO",      "COMM_VIDEO",
                                       "COMM_AUDIO_VIDEO", "COMM_DATA",       "COMM_AUDIO_DATA",
                                       "COMM_VIDEO_DATA",  "COMM_AUDIO_VIDEO_DATA"};
  return dense_name(kNames, type, "comm-undefined");
}

const char* qrn_comp_type_get_name(uint32_t type) {
  static const char* const kNames[] = {"undefined", "COMP_ZLIB"};
  return dense_name(kNames, type, "comp-type-undefined");
}

const char* qrn_content_type_get_name(uint32_t type) {
  static const char* const kNames[] = {"undefined",       "CONFERENCE_INFO", "MEMBER_LIST_REQ", "MEMBER_LIST",
                                       "MEMBER_INFO_REQ", "MEMBER_INFO",     "FEAT_SET",        "FEAT_QUERY",
                                       "USER_DATA",       "CHANNEL_INFO"};
  return dense_name(kNames, type, "content-type-undefined");
}

int32_t qrn_convert_bool_to_pb(uint32_t value) { return value != 0 ? 1 : 0; }

uint32_t qrn_convert_comp_type_from_pb(int32_t wire) { return wire == 1 ? QRN_COMP_TYPE_ZLIB : QRN_COMP_TYPE_NONE; }

bool qrn_convert_comp_type_from_pb_checked(int32_t wire, uint32_t* out) {
  if (wire != 1 || !out) return false;
  *out = QRN_COMP_TYPE_ZLIB;
  return true;
}

int32_t qrn_convert_comp_type_to_pb(uint32_t value) { return value == QRN_COMP_TYPE_ZLIB ? 1 : 0; }

uint32_t qrn_convert_content_type_from_pb(int32_t wire) {
  if (wire >= 1 && wire <= 7) return static_cast<uint32_t>(wire);
  if (wire == 11) return QRN_CONTENT_TYPE_USER_DATA;
  if (wire == 21) return QRN_CONTENT_TYPE_CHANNEL_INFO;
  return QRN_CONTENT_TYPE_UNDEFINED;
}

int32_t qrn_convert_content_type_to_pb(uint32_t value) {
  if (value <= 7) return static_cast<int32_t>(value);
  if (value == QRN_CONTENT_TYPE_USER_DATA) return 11;
  if (value == QRN_CONTENT_TYPE_CHANNEL_INFO) return 21;
  return 0;
}

int32_t qrn_convert_sec_auth_type(int32_t wire) {
  if (wire == 2 || wire == 3) return wire;
  return 1;
}

uint32_t qrn_convert_ue_recv_rtp_from_pb(int32_t wire) {
  if (wire == 1 || wire == 2) return static_cast<uint32_t>(wire);
  return 0;
}

const char* qrn_data_svc_type_get_name(uint32_t type) {
  static const char* const kNames[] = {"undefined", "PRESENTATION"};
  return dense_name(kNames, type, "data-svc-type-undefined");
}

const char* qrn_err_get_name(int32_t code) {
  static const char* const kNames[] = {"QRN_ERR_OK",          "QRN_ERR_INVALID_PARAM", "QRN_ERR_RSC_NOT_FOUND",
                                       "QRN_ERR_INVALID_STATE", "QRN_ERR_MEM_FAIL",      "QRN_ERR_NET_IO_FAIL",
                                       "QRN_ERR_CRYPTO_FAIL", "QRN_ERR_AUTH_FAIL",     "QRN_ERR_BUFF_TOO_SHORT",
                                       "QRN_ERR_INVALID_MSG"};
  if (code == QRN_ERR_UNKNOWN) return "QRN_ERR_UNKNOWN";
  return dense_name(kNames, -static_cast<int64_t>(code), "unknown-qrn-err");
}

const char* qrn_req_state_get_name(int32_t state) {
  static const char* const kNames[] = {"REQ_TRYING", "REQ_PROCEEDING", "REQ_COMPLETED", "REQ_TIMEOUT"};
  return dense_name(kNames, state, "invalid-req-state");
}

const char* qrn_sess_state_get_name(int32_t state) {
  static const char* const kNames[] = {"SESS_IDLE",        "SESS_READY",       "SESS_ESTABLISHING",
                                       "SESS_PROCEEDING",  "SESS_ESTABLISHED", "SESS_TIMEDOUT"};
  return dense_name(kNames, state, "invalid-sess-state");
}
