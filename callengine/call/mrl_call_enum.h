// The call engine's enumerations and their name functions. Every name
// function returns a constant text for each defined value and a fixed text
// for any other value; none allocates or fails.
#pragma once

#include <cstdint>

// Call state; prefix I = initiator, R = responder, P = participant.
enum mrl_call_state : int32_t {
  MRL_CALL_STATE_IDLE = 0,
  MRL_CALL_STATE_I_SETUP = 1,
  MRL_CALL_STATE_I_CONNECTED = 2,
  MRL_CALL_STATE_R_VERIFY = 3,
  MRL_CALL_STATE_R_NEW_COMM = 4,
  MRL_CALL_STATE_R_TRY_COMM = 5,
  MRL_CALL_STATE_P_SETUP = 6,
  MRL_CALL_STATE_COMM = 7,
  MRL_CALL_STATE_TRY_RELEASE = 8,
  MRL_CALL_STATE_RELEASED = 9,
};

// Reasons of a network change handed to a call (_mrl_call_set_network_changed).
enum mrl_call_net_reconn_reason_e : int32_t {
  MRL_CALL_NET_RECONN_NONE = 0,
  MRL_CALL_NET_RECONN_NET_CHANGED = 1,
  MRL_CALL_NET_RECONN_DETECT_AVAIL = 2,
};

enum mrl_call_role : int32_t {
  MRL_CALL_ROLE_UNDEF = 0,
  MRL_CALL_ROLE_INITIATOR = 1,
  MRL_CALL_ROLE_RESPONDER = 2,
  MRL_CALL_ROLE_PARTICIPANT = 3,
};

enum mrl_call_comm_type : int32_t {
  MRL_CALL_COMM_TYPE_UNDEF = 0,
  MRL_CALL_COMM_TYPE_CALL = 1,
  MRL_CALL_COMM_TYPE_CONF = 2,
};

// Media bits.
enum mrl_media_type : int32_t {
  MRL_MEDIA_UNDEF = 0,
  MRL_MEDIA_AUDIO = 1,
  MRL_MEDIA_VIDEO = 2,
  MRL_MEDIA_DATA = 4,
};

enum mrl_dir : int32_t {
  MRL_DIR_UNDEF = 0,
  MRL_DIR_SEND = 1,
  MRL_DIR_RECV = 2,
  MRL_DIR_DUPLEX = 3,
};

// Access-network types.
enum mrl_net_type_e : int32_t {
  MRL_NET_TYPE_UNDEFINED = 0,
  MRL_NET_TYPE_ETHERNET = 1,
  MRL_NET_TYPE_WIFI = 2,
  MRL_NET_TYPE_2G = 3,
  MRL_NET_TYPE_3G = 4,
  MRL_NET_TYPE_4G = 5,
  MRL_NET_TYPE_5G = 6,
  MRL_NET_TYPE_COUNT = 7,
};

enum mrl_result : int32_t {
  MRL_RESULT_OK = 0,
  MRL_RESULT_NOK = 1,
};

// Release codes of the call API: why media or streams were stopped.
enum mrl_call_rel_code : int32_t {
  MRL_CALL_REL_CODE_UNDEFINED = 0,
  MRL_CALL_REL_CODE_USER = 1,
  MRL_CALL_REL_CODE_DECLINE = 2,
  MRL_CALL_REL_CODE_NOT_SUPPORT = 3,
  MRL_CALL_REL_CODE_USER_CODE_MIN = 51,
  MRL_CALL_REL_CODE_USER_CODE_MAX = 90,
  MRL_CALL_REL_CODE_COMM_REL = 100,
  MRL_CALL_REL_CODE_NO_RECV_MEDIA = 201,
  MRL_CALL_REL_CODE_REQ_TSX_FAIL = 202,
  MRL_CALL_REL_CODE_OP_FAIL = 203,
  MRL_CALL_REL_CODE_NO_MEDIA_SRC = 204,
};

// Event ids of the application's event callback (3 has no name).
enum mrl_call_evt : int32_t {
  MRL_CALL_EVT_EXCEPTION_STOP_SETUP = 0,
  MRL_CALL_EVT_PATH_ESTABLISHED = 1,
  MRL_CALL_EVT_CONF_PARTICIPANTS_UPDATE = 2,
  MRL_CALL_EVT_ACCESS_NET_UNAVAIL = 4,
  MRL_CALL_EVT_ACCESS_NET_RECONNECTED = 5,
  MRL_CALL_EVT_RECV_APP_SERVER_DATA = 6,
  MRL_CALL_EVT_BAD_NETWORK_DETECTED = 7,
  MRL_CALL_EVT_BAD_NETWORK_RESOLVED = 8,
};

// Event ids of the application's media-event callback.
enum mrl_call_mevt : int32_t {
  MRL_CALL_MEVT_UNDEF = 0,
  MRL_CALL_MEVT_STREAM_CREATED = 1,
  MRL_CALL_MEVT_STREAM_PAUSE_BY_REMOTE = 2,
  MRL_CALL_MEVT_STREAM_RESUME_BY_REMOTE = 3,
  MRL_CALL_MEVT_STREAM_NO_SRC_TIMEOUT = 4,
  MRL_CALL_MEVT_STREAM_STATE_CHANGED = 5,
  MRL_CALL_MEVT_PEER_MEDIA_UNSUPPORTED = 6,
  MRL_CALL_MEVT_AUDIO_MAX_BAND_CHANGED = 7,
  MRL_CALL_MEVT_MEDIA_STARTED_BY_REMOTE = 8,
  MRL_CALL_MEVT_MEDIA_STOPPED_BY_REMOTE = 9,
  MRL_CALL_MEVT_QDRAIN_MODE_CHANGED = 10,
};

// Video resolution classes.
enum mrl_video_res : int32_t {
  MRL_VIDEO_RES_UNDEFINED = 0,
  MRL_VIDEO_RES_THUMBNAIL = 1,
  MRL_VIDEO_RES_QVGA = 2,
  MRL_VIDEO_RES_VGA = 3,
  MRL_VIDEO_RES_HD_FHD = 4,
  MRL_VIDEO_RES_UHD = 5,
};

// Resolutions of the video-spec tables.
enum mrl_video_spec_res : int32_t {
  MRL_VIDEO_SPEC_RES_UNDEFINED = 0,
  MRL_VIDEO_SPEC_RES_THUMBNAIL = 1,
  MRL_VIDEO_SPEC_RES_QVGA = 2,
  MRL_VIDEO_SPEC_RES_VGA = 3,
  MRL_VIDEO_SPEC_RES_HD = 4,
  MRL_VIDEO_SPEC_RES_FHD = 5,
  MRL_VIDEO_SPEC_RES_UHD = 6,
  MRL_VIDEO_SPEC_RES_COUNT = 7,
};

// Rotation in steps of 90 degrees.
enum mrl_video_rotation : int32_t {
  MRL_VIDEO_ROTATION_0 = 0,
  MRL_VIDEO_ROTATION_90 = 1,
  MRL_VIDEO_ROTATION_180 = 2,
  MRL_VIDEO_ROTATION_270 = 3,
};

enum mrl_video_src_type : int32_t {
  MRL_VIDEO_SRC_TYPE_CALL_CAMERA = 0,
  MRL_VIDEO_SRC_TYPE_CONFERENCE_CAMERA = 1,
  MRL_VIDEO_SRC_TYPE_SCREEN_SHARING = 2,
  MRL_VIDEO_SRC_TYPE_COUNT = 3,
};

enum mrl_audio_hw_type : int32_t {
  MRL_AUDIO_HW_TYPE_NONE = 0,
  MRL_AUDIO_HW_TYPE_MIC = 1,
  MRL_AUDIO_HW_TYPE_SPK = 2,
  MRL_AUDIO_HW_TYPE_ALL = 3,
};

enum mrl_audio_hw_loudness : int32_t {
  MRL_AUDIO_HW_LOUDNESS_NORMAL = 0,
  MRL_AUDIO_HW_LOUDNESS_LOUD = 1,
  MRL_AUDIO_HW_LOUDNESS_UNKNOWN = 2,
  MRL_AUDIO_HW_LOUDNESS_RESERVED = 3,
};

enum mrl_audio_aec_itst_type : int32_t {
  MRL_AUDIO_AEC_ITST_DEFAULT = 0,
  MRL_AUDIO_AEC_ITST_MIN = 1,
  MRL_AUDIO_AEC_ITST_MAX = 2,
  MRL_AUDIO_AEC_ITST_AUTO = 3,
};

enum mrl_data_svc_type : int32_t {
  MRL_DATA_SVC_TYPE_UNDEF = 0,
  MRL_DATA_SVC_TYPE_PRESENTATION = 1,
  MRL_DATA_SVC_TYPE_COUNT = 2,
};

enum mrl_call_chan_participant_noti_type : int32_t {
  MRL_CALL_CHAN_PARTICIPANT_NOTI_NONE = 0,
  MRL_CALL_CHAN_PARTICIPANT_NOTI_PUBLIC = 1,
  MRL_CALL_CHAN_PARTICIPANT_NOTI_PRIVATE = 2,
};

enum mrl_call_conf_strm_req_type : int32_t {
  REQ_START = 0,
  REQ_STOP = 1,
};

const char* mrl_call_state_str(int32_t state);
const char* mrl_call_role_str(int32_t role);
const char* mrl_call_comm_type_str(int32_t type);
// 0 "UNDEF", 1 "AUDIO", 2 "VIDEO", 3 "AUDIOVIDEO"; with bit 4 set only bits 1
// and 2 count ("DATA" ... "AUDIOVIDEODATA"); anything else without bit 4 "undef".
const char* mrl_media_type_str(int32_t type);
const char* mrl_dir_str(int32_t dir);
// "UNDEFINED" ... "5G", "COUNT"; any other value "undef-net-type".
const char* mrl_net_type_str(int32_t type);
const char* mrl_result_str(int32_t result);
// 51 to 90 are application codes ("USER_CODE").
const char* mrl_call_rel_code_str(int32_t code);
const char* mrl_call_evt_str(int32_t evt);
const char* mrl_call_mevt_str(int32_t mevt);
const char* mrl_video_res_str(int32_t res);
const char* mrl_video_spec_res_str(int32_t res);
const char* mrl_video_rotation_str(int32_t rotation);
const char* mrl_video_src_type_str(int32_t type);
const char* mrl_audio_hw_type_str(int32_t type);
const char* mrl_audio_hw_loudness_str(int32_t loudness);
const char* mrl_audio_aec_itst_type_str(int32_t type);
const char* mrl_data_svc_type_str(int32_t type);
const char* mrl_call_chan_participant_noti_type_str(int32_t type);
const char* mrl_call_conf_strm_req_type_str(int32_t type);

// Resolution class -> video-spec resolution: HD_FHD gives FHD; anything
// outside THUMBNAIL..UHD gives UNDEFINED.
int32_t mrl_video_res_to_spec_res(int32_t res);
// Video-spec resolution -> class: HD and FHD give HD_FHD; anything outside
// THUMBNAIL..UHD gives UNDEFINED.
int32_t mrl_video_spec_res_to_res(int32_t res);
