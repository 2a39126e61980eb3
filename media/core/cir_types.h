// Shared enumerations of the media engine, their name functions, the media
// attribute record with its printers, and the packet/byte counter formatter.
//
// Every name function returns a constant string and never fails: a value
// outside its table gives the table's "undef-..." text. Log tag "cir_type".
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/osm_ostr.h"

// Engine results.
enum cir_result_e : int32_t {
  CIR_OK = 0,
  CIR_OK_NO_OUTPUT = 1,
  CIR_QUEUED_TASK = 2,
  CIR_PASS = 3,
  CIR_UNKNOWN = 4,
  CIR_ERROR = -100,
  CIR_ERROR_NOT_SUPPORTED = -99,
  CIR_ERROR_INVALID_VALUE = -98,
  CIR_ERROR_INVALID_STATUS = -97,
  CIR_ERROR_INCORRECT_TYPE = -96,
  CIR_ERROR_DROP_BY_OVERLOAD = -95,
};

enum cir_audio_codec_type_e : uint32_t {
  CIR_AUDIO_CODEC_TYPE_PCM = 0,
  CIR_AUDIO_CODEC_TYPE_COMPRESSED = 1,
  CIR_AUDIO_CODEC_TYPE_OPUS = 2,
  CIR_AUDIO_CODEC_TYPE_TQA2 = 3,
  CIR_AUDIO_CODEC_TYPE_UNKNOWN = 4,
};

enum cir_audio_bw_type_e : uint32_t {
  CIR_AUDIO_BW_TYPE_NONE = 0,
  CIR_AUDIO_BW_TYPE_WB = 1,
  CIR_AUDIO_BW_TYPE_SWB = 2,
  CIR_AUDIO_BW_TYPE_FB = 3,
};

enum cir_audio_ns_type_e : uint32_t {
  CIR_AUDIO_NS_TYPE_WEBRTC = 0,
  CIR_AUDIO_NS_TYPE_MLNS = 1,
  CIR_AUDIO_NS_TYPE_MLNS_LIGHT = 2,
};

enum cir_audio_aec_type_e : uint32_t {
  CIR_AUDIO_AEC_TYPE_LEGACY = 0,
  CIR_AUDIO_AEC_TYPE_AEC3 = 1,
};

enum cir_audio_sample_type_e : uint32_t {
  CIR_AUDIO_SAMPLE_TYPE_UNKNOWN = 0,
  CIR_AUDIO_SAMPLE_TYPE_SHORT = 1,
  CIR_AUDIO_SAMPLE_TYPE_FLOAT = 2,
  CIR_AUDIO_SAMPLE_TYPE_FLOATS16 = 3,
};

enum cir_audio_signal_type_e : uint32_t {
  CIR_AUDIO_SIGNAL_TYPE_SILENCE = 0,
  CIR_AUDIO_SIGNAL_TYPE_UNVOICED = 1,
  CIR_AUDIO_SIGNAL_TYPE_VOICED = 2,
  CIR_AUDIO_SIGNAL_TYPE_COUNT = 3,
};

enum cir_media_type_e : uint32_t {
  CIR_MEDIA_TYPE_UNKNOWN = 0,
  CIR_MEDIA_TYPE_AUDIO = 1,
  CIR_MEDIA_TYPE_VIDEO = 2,
  CIR_MEDIA_TYPE_AV_BOTH = 3,
  CIR_MEDIA_TYPE_MXTP = 4,
  CIR_MEDIA_TYPE_ALL = 7,
  CIR_MEDIA_TYPE_SIGNAL = 256,
};

enum cir_direction_e : uint32_t {
  CIR_DIRECTION_TX = 1,
  CIR_DIRECTION_RX = 2,
  CIR_DIRECTION_ALL = 3,
};

enum cir_video_codec_type_e : uint32_t {
  CIR_VIDEO_CODEC_TYPE_RAW_I420 = 0,
  CIR_VIDEO_CODEC_TYPE_COMPRESSED = 1,
  CIR_VIDEO_CODEC_TYPE_VP8 = 2,
  CIR_VIDEO_CODEC_TYPE_AVC = 3,
  CIR_VIDEO_CODEC_TYPE_SVC_SW = 4,
  CIR_VIDEO_CODEC_TYPE_SVC_HW = 5,
  CIR_VIDEO_CODEC_TYPE_SVC = 6,
  CIR_VIDEO_CODEC_TYPE_MJPEG = 7,  // only a short label; no codec of its own
  CIR_VIDEO_CODEC_TYPE_RVK1 = 8,
  CIR_VIDEO_CODEC_TYPE_RVK2 = 9,
  CIR_VIDEO_CODEC_TYPE_RVK3 = 10,
  CIR_VIDEO_CODEC_TYPE_UNKNOWN = 11,
};

enum cir_video_rotation_type_e : uint32_t {
  CIR_VIDEO_ROTATION_0 = 0,
  CIR_VIDEO_ROTATION_90 = 1,
  CIR_VIDEO_ROTATION_180 = 2,
  CIR_VIDEO_ROTATION_270 = 3,
  CIR_VIDEO_ROTATION_UNKNOWN = 4,
};

enum cir_resolution_type_e : uint32_t {
  CIR_RESOLUTION_TYPE_THUMBNAIL = 0,
  CIR_RESOLUTION_TYPE_QVGA = 1,
  CIR_RESOLUTION_TYPE_VGA = 2,
  CIR_RESOLUTION_TYPE_HD = 3,
  CIR_RESOLUTION_TYPE_4K = 4,
  CIR_RESOLUTION_TYPE_COUNT = 5,
};

enum cir_srtp_crypto_type_e : uint32_t {
  CIR_SRTP_CRYPTO_TYPE_NULL = 0,
  CIR_SRTP_CRYPTO_TYPE_AES_CM_128_HMAC_SHA1_80 = 1,
};

// A stream's media attributes (filled by the streams).
typedef struct cir_audio_attr {
  uint32_t codec_type;   // cir_audio_codec_type_e
  uint32_t bps;
  uint32_t bw_type;      // cir_audio_bw_type_e
  uint32_t sample_type;  // cir_audio_sample_type_e
  uint32_t channels;
} cir_audio_attr_t;

typedef struct cir_video_attr {
  uint32_t codec_type;  // cir_video_codec_type_e
  uint32_t codec_opt;   // codec option value; not printed
  uint32_t target_kbps;
  uint8_t exist_detail;
  uint32_t width;
  uint32_t height;
  uint32_t resolution_type;  // cir_resolution_type_e
  uint32_t target_frm_rate;
} cir_video_attr_t;

typedef struct cir_rtp_attr {
  uint8_t enabled;
  uint32_t pt;
  uint32_t audio_tx_ptime;
  uint32_t clock_rate;
  uint32_t srtp_wnd_size;
  uint32_t crypto_type;  // cir_srtp_crypto_type_e
  uint8_t key[32];       // master key and salt: never printed
  uint32_t key_len;
} cir_rtp_attr_t;

typedef struct cir_fec_attr {
  uint8_t enabled;
  uint32_t pt;
  uint32_t width;
  uint32_t height;
} cir_fec_attr_t;

typedef struct cir_media_attr {
  uint32_t ssrc;
  uint32_t media_type;  // cir_media_type_e
  union {
    cir_audio_attr_t audio;
    cir_video_attr_t video;
  } u;
  cir_rtp_attr_t rtp;
  cir_fec_attr_t fec;
} cir_media_attr_t;

// "OK" ... "ERROR_DROP_BY_OVERLOAD"; "undef-result" for any other value.
const char* cir_result_name(int32_t result);
const char* cir_audio_codec_type_to_str(uint32_t type);
const char* cir_audio_bw_type_to_str(uint32_t type);
bool cir_audio_bw_type_check_valid(uint32_t type);
uint32_t cir_audio_bw_type_get_sample_rate(uint32_t type);  // Hz; 0 for an undefined bandwidth
const char* cir_audio_ns_type_to_str(uint32_t type);
const char* cir_audio_aec_type_to_str(uint32_t type);
const char* cir_audio_sample_type_to_str(uint32_t type);
uint32_t cir_audio_sample_type_get_size(uint32_t type);  // bytes per sample; 0 for others
const char* cir_audio_signal_type_to_str(uint32_t type);
const char* cir_media_type_to_str(uint32_t type);
const char* cir_direction_to_str(uint32_t dir);
const char* cir_video_codec_type_to_str(uint32_t type);
const char* cir_video_codec_type_to_short_str(uint32_t type);
const char* cir_video_rotation_type_to_str(uint32_t type);
const char* cir_video_resolution_type_to_str(uint32_t type);
const char* cir_srtp_crypto_type_to_str(uint32_t type);

// Mappings onto the in-house codec family: layer codec and interface version.
uint32_t cir_video_codec_type_to_layer_codec(uint32_t type);
uint32_t cir_video_codec_type_to_rvk_version(uint32_t type);
// Whether the codec front end has a decoder / encoder for the type.
bool cir_video_codec_type_dx_supported(uint32_t type);
bool cir_video_codec_type_cx_supported(uint32_t type);

// Append the attribute lines to the text; key bytes are shown by address and
// length only.
void cir_media_attr_print(const cir_media_attr_t* attr, osm_ostr_t* out);
void cir_audio_attr_print(const cir_audio_attr_t* attr, osm_ostr_t* out);
void cir_video_attr_print(const cir_video_attr_t* attr, osm_ostr_t* out);
void cir_rtp_attr_print(const cir_rtp_attr_t* attr, osm_ostr_t* out);

// "%s/%s" of the packet count (steps of 1000) and byte count (steps of 1024)
// with unit letters " KMG", cut to size; returns buf.
char* cir_util_pkts_bytes_to_str(uint32_t pkts, uint32_t bytes, char* buf, size_t size);
