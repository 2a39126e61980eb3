#include "media/core/cir_types.h"

#include <cmath>

#include "runtime/osm_log.h"
#include "runtime/osm_str.h"

#include "codecs/rvk_codec.h"

namespace {

const char kTag[] = "cir_type";

struct NameEntry {
  uint32_t value;
  const char* name;
};

template <size_t N>
const char* lookup(const NameEntry (&table)[N], uint32_t value, const char* undef) {
  for (const auto& e : table)
    if (e.value == value) return e.name;
  return undef;
}

// One counter part: "%d %c" for whole values, else "%.2f %c".
void format_scaled(uint32_t count, double step, char* out, size_t size) {
  static const char kUnits[] = " KMG";
  double v = static_cast<double>(count);
  int idx = 0;
  while (v >= 1000.0 && idx < 4) {
    v /= step;  // 1/1024 is exact, so dividing equals the multiplication for bytes
    ++idx;
  }
  if (idx > 3) idx = 3;  // unreachable with 32-bit counters; keeps the index inside " KMG"
  if (v == std::trunc(v))
    osm_snprintf(out, size, "%d %c", static_cast<int>(v), kUnits[idx]);
  else
    osm_snprintf(out, size, "%.2f %c", v, kUnits[idx]);
}

}  // namespace

bool cir_audio_bw_type_check_valid(uint32_t type) {
  if (type >= CIR_AUDIO_BW_TYPE_WB && type <= CIR_AUDIO_BW_TYPE_FB) return true;
  OSM_LOG(OSM_LOG_DBG, kTag, "Undefined audio bandwidth(%d)", static_cast<int>(type));
  return false;
}

uint32_t cir_audio_bw_type_get_sample_rate(uint32_t type) {
  switch (type) {
    case CIR_AUDIO_BW_TYPE_WB:
      return 16000;
    case CIR_AUDIO_BW_TYPE_SWB:
      return 32000;
    case CIR_AUDIO_BW_TYPE_FB:
      return 48000;
    default:
      // The same line as the validity check, under that function's name.
      if (osm_log_level.load(std::memory_order_relaxed) >= OSM_LOG_DBG)
        osm_log_print(OSM_LOG_DBG, kTag, "--", "cir_audio_bw_type_check_valid", __LINE__,
                      "Undefined audio bandwidth(%d)", static_cast<int>(type));
      return 0;
  }
}

const char* cir_audio_bw_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "NONE"}, {1, "WB"}, {2, "SWB"}, {3, "FB"}};
  return lookup(t, type, "undef-aud-bandwidth-type");
}

const char* cir_audio_aec_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "LEGACY"}, {1, "AEC3"}};
  return lookup(t, type, "undef-aud-aec-type");
}

void cir_audio_attr_print(const cir_audio_attr_t* a, osm_ostr_t* out) {
  if (!a || !out) return;
  osm_ostr_add_format(out, -1, "aud codec type:%s/%dhz bps:%u\n", cir_audio_codec_type_to_str(a->codec_type),
                      static_cast<int>(cir_audio_bw_type_get_sample_rate(a->bw_type)), a->bps);
  osm_ostr_add_format(out, -1, "aud sample type:%s ch:%u\n", cir_audio_sample_type_to_str(a->sample_type),
                      a->channels);
}

const char* cir_audio_codec_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "PCM"}, {1, "COMPRESSED"}, {2, "OPUS"}, {3, "TQA2"}, {4, "UNKNOWN"}};
  return lookup(t, type, "undef-aud-codec-type");
}

const char* cir_audio_ns_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "WEBRTC"}, {1, "MLNS"}, {2, "MLNS_LIGHT"}};
  return lookup(t, type, "undef-aud-ns-type");
}

uint32_t cir_audio_sample_type_get_size(uint32_t type) {
  switch (type) {
    case CIR_AUDIO_SAMPLE_TYPE_SHORT:
      return 2;
    case CIR_AUDIO_SAMPLE_TYPE_FLOAT:
    case CIR_AUDIO_SAMPLE_TYPE_FLOATS16:
      return 4;
    default:
      return 0;
  }
}

const char* cir_audio_sample_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "UNKNOWN"}, {1, "SHORT"}, {2, "FLOAT"}, {3, "FLOATS16"}};
  return lookup(t, type, "undef-aud-sample-type");
}

const char* cir_audio_signal_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "SILENCE"}, {1, "UNVOICED"}, {2, "VOICED"}, {3, "COUNT"}};
  return lookup(t, type, "undef-aud-signal-type");
}

const char* cir_direction_to_str(uint32_t dir) {
  static const NameEntry t[] = {{1, "TX"}, {2, "RX"}, {3, "ALL"}};
  return lookup(t, dir, "undef-direction");
}

void cir_media_attr_print(const cir_media_attr_t* attr, osm_ostr_t* out) {
  if (!attr || !out) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  osm_ostr_add_format(out, -1, "ssrc: %u media: %s\n", attr->ssrc, cir_media_type_to_str(attr->media_type));
  if (attr->media_type == CIR_MEDIA_TYPE_AUDIO)
    cir_audio_attr_print(&attr->u.audio, out);
  else if (attr->media_type == CIR_MEDIA_TYPE_VIDEO)
    cir_video_attr_print(&attr->u.video, out);
  else
    osm_ostr_add_format(out, -1, "CANNOT PARSE MEDIA Type's attribute(%d)\n", static_cast<int>(attr->media_type));
  cir_rtp_attr_print(&attr->rtp, out);
  osm_ostr_add_format(out, -1, "fec enabled: %d\n", attr->fec.enabled);
  if (attr->fec.enabled)
    osm_ostr_add_format(out, -1, "fec pt:%d WxH:%ux%u", static_cast<int>(attr->fec.pt), attr->fec.width,
                        attr->fec.height);
}

const char* cir_media_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "UNKNOWN"}, {1, "AUDIO"}, {2, "VIDEO"}, {3, "AV_BOTH"},
                                {4, "MXTP"},    {7, "ALL"},   {256, "SIGNAL"}};
  return lookup(t, type, "undef-cir-media-type");
}

const char* cir_result_name(int32_t result) {
  // The results are signed; the table keeps their two's-complement words.
  static const NameEntry t[] = {{0, "OK"},
                                {1, "OK_NO_OUTPUT"},
                                {2, "QUEUED_TASK"},
                                {3, "PASS"},
                                {4, "UNKNOWN"},
                                {static_cast<uint32_t>(-100), "ERROR"},
                                {static_cast<uint32_t>(-99), "ERROR_NOT_SUPPORTED"},
                                {static_cast<uint32_t>(-98), "ERROR_INVALID_VALUE"},
                                {static_cast<uint32_t>(-97), "ERROR_INVALID_STATUS"},
                                {static_cast<uint32_t>(-96), "ERROR_INCORRECT_TYPE"},
                                {static_cast<uint32_t>(-95), "ERROR_DROP_BY_OVERLOAD"}};
  return lookup(t, static_cast<uint32_t>(result), "undef-result");
}

void cir_rtp_attr_print(const cir_rtp_attr_t* a, osm_ostr_t* out) {
  if (!a || !out) return;
  osm_ostr_add_format(out, -1, "rtp enabled: %d\n", a->enabled);
  if (!a->enabled) return;
  osm_ostr_add_format(out, -1, "rtp pt:%d clock_rate:%d audio_tx_ptime:%u\n", static_cast<int>(a->pt),
                      static_cast<int>(a->clock_rate), a->audio_tx_ptime);
  osm_ostr_add_format(out, -1, "rtp crypto:%s key:%p len:%d\n", cir_srtp_crypto_type_to_str(a->crypto_type),
                      static_cast<const void*>(a->key), static_cast<int>(a->key_len));
  osm_ostr_add_format(out, -1, "rtp srtp_wnd_size:%d\n", static_cast<int>(a->srtp_wnd_size));
}

const char* cir_srtp_crypto_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "NULL"}, {1, "AES_CM_128_HMAC_SHA1_80"}};
  return lookup(t, type, "undef-srtp-crtypto-type");
}

char* cir_util_pkts_bytes_to_str(uint32_t pkts, uint32_t bytes, char* buf, size_t size) {
  if (!buf || size == 0) return buf;
  char p[16], b[16];
  format_scaled(pkts, 1000.0, p, sizeof(p));
  format_scaled(bytes, 1024.0, b, sizeof(b));
  osm_snprintf(buf, size, "%s/%s", p, b);
  return buf;
}

void cir_video_attr_print(const cir_video_attr_t* v, osm_ostr_t* out) {
  if (!v || !out) return;
  osm_ostr_add_format(out, -1, "vid codec: %s\n", cir_video_codec_type_to_short_str(v->codec_type));
  osm_ostr_add_format(out, -1, "vid target kbps : %d\n", static_cast<int>(v->target_kbps));
  osm_ostr_add_format(out, -1, "vid exist detail : %d\n", v->exist_detail);
  if (!v->exist_detail) return;
  osm_ostr_add_format(out, -1, "vid w: %u h:%u resolution:%s\n", v->width, v->height,
                      cir_video_resolution_type_to_str(v->resolution_type));
  osm_ostr_add_format(out, -1, "vid target frm rate: %u\n", v->target_frm_rate);
}

bool cir_video_codec_type_cx_supported(uint32_t type) {
  return rvk_codec_cx_is_supported(static_cast<int32_t>(cir_video_codec_type_to_rvk_version(type)),
                                   type == CIR_VIDEO_CODEC_TYPE_AVC ? AVC : VP8);
}

bool cir_video_codec_type_dx_supported(uint32_t type) {
  return rvk_codec_dx_is_supported(static_cast<int32_t>(cir_video_codec_type_to_rvk_version(type)),
                                   type == CIR_VIDEO_CODEC_TYPE_AVC ? AVC : VP8);
}

uint32_t cir_video_codec_type_to_layer_codec(uint32_t type) {
  switch (type) {
    case CIR_VIDEO_CODEC_TYPE_AVC:
      return 1;
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
    case CIR_VIDEO_CODEC_TYPE_SVC:
      return 2;
    case CIR_VIDEO_CODEC_TYPE_SVC_HW:
      return 3;
    default:
      return 0;
  }
}

uint32_t cir_video_codec_type_to_rvk_version(uint32_t type) {
  switch (type) {
    case CIR_VIDEO_CODEC_TYPE_AVC:
    case CIR_VIDEO_CODEC_TYPE_SVC_SW:
    case CIR_VIDEO_CODEC_TYPE_SVC_HW:
    case CIR_VIDEO_CODEC_TYPE_SVC:
    case CIR_VIDEO_CODEC_TYPE_VP8:
    case CIR_VIDEO_CODEC_TYPE_RVK3:
      return 3;
    case CIR_VIDEO_CODEC_TYPE_RVK1:
      return 1;
    case CIR_VIDEO_CODEC_TYPE_RVK2:
      return 2;
    default:
      return 4;
  }
}

const char* cir_video_codec_type_to_short_str(uint32_t type) {
  static const NameEntry t[] = {{0, "raw"},    {2, "vp8"},    {3, "avc"},   {4, "svc_sw"}, {5, "svc_hw"},
                                {6, "svc"},    {7, "mjpeg"},  {8, "rvk1"},  {10, "rvk3"}};
  return lookup(t, type, "unknown");
}

const char* cir_video_codec_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "RAW_I420"}, {1, "COMPRESSED"}, {2, "VP8"},   {3, "AVC"},
                                {4, "SVC_SW"},   {5, "SVC_HW"},     {6, "SVC"},   {8, "RVK1"},
                                {9, "RVK2"},     {10, "RVK3"},      {11, "UNKNOWN"}};
  return lookup(t, type, "undef-vid-codec-type");
}

const char* cir_video_resolution_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "THUMBNAIL"}, {1, "QVGA"}, {2, "VGA"}, {3, "HD"}, {4, "4K"}, {5, "COUNT"}};
  return lookup(t, type, "undef-resolutino-type");
}

const char* cir_video_rotation_type_to_str(uint32_t type) {
  static const NameEntry t[] = {{0, "ROTATION_0"},   {1, "ROTATION_90"},      {2, "ROTATION_180"},
                                {3, "ROTATION_270"}, {4, "ROTATION_UNKNOWN"}};
  return lookup(t, type, "undef-vid-rotation-type");
}
