#include "callengine/call/mrl_call_enum.h"

#include <cstddef>

namespace {

// Name of `value` in a dense table starting at 0, else `other`.
template <size_t N>
const char* dense_name(const char* const (&names)[N], int32_t value, const char* other) {
  return value >= 0 && static_cast<size_t>(value) < N && names[value] ? names[value] : other;
}

}  // namespace

const char* mrl_call_state_str(int32_t state) {
  static const char* const kNames[] = {"IDLE",  "I_SETUP", "I_CONNECTED", "R_VERIFY",    "R_NEW_COMM",
                                       "R_TRY_COMM", "P_SETUP", "COMM",   "TRY_RELEASE", "RELEASED"};
  return dense_name(kNames, state, "undef");
}

const char* mrl_call_role_str(int32_t role) {
  static const char* const kNames[] = {"UNDEF", "INITIATOR", "RESPONDER", "PARTICIPANT"};
  return dense_name(kNames, role, "undef");
}

const char* mrl_call_comm_type_str(int32_t type) {
  static const char* const kNames[] = {"UNDEF", "CALL", "CONF"};
  return dense_name(kNames, type, "undef");
}

const char* mrl_media_type_str(int32_t type) {
  static const char* const kPlain[] = {"UNDEF", "AUDIO", "VIDEO", "AUDIOVIDEO"};
  static const char* const kData[] = {"DATA", "AUDIODATA", "VIDEODATA", "AUDIOVIDEODATA"};
  if (type & MRL_MEDIA_DATA) return kData[type & 3];
  return dense_name(kPlain, type, "undef");
}

const char* mrl_dir_str(int32_t dir) {
  static const char* const kNames[] = {"UNDEF", "SEND", "RECV", "DUPLEX"};
  return dense_name(kNames, dir, "undef");
}

const char* mrl_net_type_str(int32_t type) {
  static const char* const kNames[] = {"UNDEFINED", "ETHERNET", "WIFI", "2G", "3G", "4G", "5G", "COUNT"};
  return dense_name(kNames, type, "undef-net-type");
}

const char* mrl_result_str(int32_t result) {
  static const char* const kNames[] = {"OK", "NOK"};
  return dense_name(kNames, result, "undefined-result");
}

const char* mrl_call_rel_code_str(int32_t code) {
  if (code >= MRL_CALL_REL_CODE_USER_CODE_MIN && code <= MRL_CALL_REL_CODE_USER_CODE_MAX) return "USER_CODE";
  switch (code) {
    case MRL_CALL_REL_CODE_UNDEFINED: return "UNDEFINED";
    case MRL_CALL_REL_CODE_USER: return "USER";
    case MRL_CALL_REL_CODE_DECLINE: return "DECLINE";
    case MRL_CALL_REL_CODE_NOT_SUPPORT: return "NOT_SUPPORT";
    case MRL_CALL_REL_CODE_COMM_REL: return "COMM_REL";
    case MRL_CALL_REL_CODE_NO_RECV_MEDIA: return "NO_RECV_MEDIA";
    case MRL_CALL_REL_CODE_REQ_TSX_FAIL: return "REQ_TSX_FAIL";
    case MRL_CALL_REL_CODE_OP_FAIL: return "OP_FAIL";
    case MRL_CALL_REL_CODE_NO_MEDIA_SRC: return "NO_MEDIA_SRC";
    default: return "undefined-rel-code";
  }
}

const char* mrl_call_evt_str(int32_t evt) {
  static const char* const kNames[] = {"EXCEPTION_STOP_SETUP", "PATH_ESTABLISHED", "CONF_PARTICIPANTS_UPDATE",
                                       nullptr, "ACCESS_NET_UNAVAIL", "ACCESS_NET_RECONNECTED",
                                       "RECV_APP_SERVER_DATA", "BAD_NETWORK_DETECTED", "BAD_NETWORK_RESOLVED"};
  return dense_name(kNames, evt, "undef");
}

const char* mrl_call_mevt_str(int32_t mevt) {
  static const char* const kNames[] = {"UNDEF", "STREAM_CREATED", "STREAM_PAUSE_BY_REMOTE",
                                       "STREAM_RESUME_BY_REMOTE", "STREAM_NO_SRC_TIMEOUT", "STREAM_STATE_CHANGED",
                                       "PEER_MEDIA_UNSUPPORTED", "AUDIO_MAX_BAND_CHANGED",
                                       "MEDIA_STARTED_BY_REMOTE", "MEDIA_STOPPED_BY_REMOTE", "QDRAIN_MODE_CHANGED"};
  return dense_name(kNames, mevt, "undef");
}

const char* mrl_video_res_str(int32_t res) {
  static const char* const kNames[] = {"UNDEFINED", "THUMBNAIL", "QVGA", "VGA", "HD_FHD", "UHD"};
  return dense_name(kNames, res, "undef");
}

const char* mrl_video_spec_res_str(int32_t res) {
  static const char* const kNames[] = {"UNDEFINED", "THUMBNAIL", "QVGA", "VGA", "HD", "FHD", "UHD", "COUNT"};
  return dense_name(kNames, res, "undef");
}

const char* mrl_video_rotation_str(int32_t rotation) {
  static const char* const kNames[] = {"0", "90", "180", "270"};
  return dense_name(kNames, rotation, "undef");
}

const char* mrl_video_src_type_str(int32_t type) {
  static const char* const kNames[] = {"CALL_CAMERA", "CONFERENCE_CAMERA", "SCREEN_SHARING", "COUNT"};
  return dense_name(kNames, type, "undef");
}

const char* mrl_audio_hw_type_str(int32_t type) {
  static const char* const kNames[] = {"NONE", "MIC", "SPK", "ALL"};
  return dense_name(kNames, type, "undefined-audio-hw-type");
}

const char* mrl_audio_hw_loudness_str(int32_t loudness) {
  static const char* const kNames[] = {"NORMAL", "LOUD", "UNKNOWN", "RESERVED"};
  return dense_name(kNames, loudness, "undef");
}

const char* mrl_audio_aec_itst_type_str(int32_t type) {
  static const char* const kNames[] = {"DEFAULT", "MIN", "MAX", "AUTO"};
  return dense_name(kNames, type, "undefined-audio-aec-itst-type");
}

const char* mrl_data_svc_type_str(int32_t type) {
  static const char* const kNames[] = {"UNDEF", "PRESENTATION", "COUNT"};
  return dense_name(kNames, type, "undef");
}

const char* mrl_call_chan_participant_noti_type_str(int32_t type) {
  static const char* const kNames[] = {"NONE", "PUBLIC", "PRIVATE"};
  return dense_name(kNames, type, "undefined-chan-participant-noti-type");
}

const char* mrl_call_conf_strm_req_type_str(int32_t type) {
  static const char* const kNames[] = {"REQ_START", "REQ_STOP"};
  return dense_name(kNames, type, "unknown-conf-strm-req-type");
}

int32_t mrl_video_res_to_spec_res(int32_t res) {
  switch (res) {
    case MRL_VIDEO_RES_THUMBNAIL: return MRL_VIDEO_SPEC_RES_THUMBNAIL;
    case MRL_VIDEO_RES_QVGA: return MRL_VIDEO_SPEC_RES_QVGA;
    case MRL_VIDEO_RES_VGA: return MRL_VIDEO_SPEC_RES_VGA;
    case MRL_VIDEO_RES_HD_FHD: return MRL_VIDEO_SPEC_RES_FHD;
    case MRL_VIDEO_RES_UHD: return MRL_VIDEO_SPEC_RES_UHD;
    default: return MRL_VIDEO_SPEC_RES_UNDEFINED;
  }
}

int32_t mrl_video_spec_res_to_res(int32_t res) {
  switch (res) {
    case MRL_VIDEO_SPEC_RES_THUMBNAIL: return MRL_VIDEO_RES_THUMBNAIL;
    case MRL_VIDEO_SPEC_RES_QVGA: return MRL_VIDEO_RES_QVGA;
    case MRL_VIDEO_SPEC_RES_VGA: return MRL_VIDEO_RES_VGA;
    case MRL_VIDEO_SPEC_RES_HD:
    case MRL_VIDEO_SPEC_RES_FHD: return MRL_VIDEO_RES_HD_FHD;
    case MRL_VIDEO_SPEC_RES_UHD: return MRL_VIDEO_RES_UHD;
    default: return MRL_VIDEO_RES_UNDEFINED;
  }
}
