#include "media/format/cir_fmt_cir1.h"

#include <cstring>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt_int.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "CIR1";
const char kMagic[4] = {'r', 'i', 'c', '!'};
const char kTag2010[4] = {'2', '0', '1', '0'};

bool is_cir1(cir_fmt_t* fmt) {
  if (!fmt || fmt->type != CIR_FORMAT_TYPE_CIR1 || !fmt->file) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid format type");
    return false;
  }
  return true;
}

// Size of the payload header of a payload type.
int32_t payload_hdr_len(uint8_t type) {
  switch (type) {
    case CIR_FMT_CIR1_PT_AUDIO:
      return CIR_FMT_CIR1_AUDIO_HDR_LEN;
    case CIR_FMT_CIR1_PT_VIDEO:
      return CIR_FMT_CIR1_VIDEO_HDR_LEN;
    case CIR_FMT_CIR1_PT_DATA:
      return CIR_FMT_CIR1_DATA_HDR_LEN;
    default:
      return 0;
  }
}

}  // namespace

int64_t cir_fmt_cir1_frame_time(cir_fmt_t* fmt, const cir_fmt_cir1_frame_hdr_t* hdr) {
  if (!fmt || !hdr) return 0;
  if (fmt->version >= 3) return hdr->time_ns;
  return static_cast<int64_t>(hdr->time_us) * 1000;
}

int32_t cir_fmt_cir1_make_audio_hdr(cir_frame_t* frame, uint8_t* out, size_t size) {
  if (!frame || !out || size < CIR_FMT_CIR1_AUDIO_HDR_LEN) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return -1;
  }
  const cir_audio_format_t* a = &frame->desc.u.audio.format;
  memset(out, 0, CIR_FMT_CIR1_AUDIO_HDR_LEN);
  osm_be_write32(out, 0, a->samples_per_ch);
  osm_be_write32(out, 4, a->sample_rate);
  osm_be_write32(out, 8, a->channels);
  osm_be_write8(out, 12, static_cast<uint8_t>(a->sample_type));
  return CIR_FMT_CIR1_AUDIO_HDR_LEN;
}

int32_t cir_fmt_cir1_make_data_hdr(cir_frame_t* frame, uint8_t* out, size_t size) {
  if (!frame || !out || size < CIR_FMT_CIR1_DATA_HDR_LEN) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return -1;
  }
  const cir_frame_data_desc_t* d = &frame->desc.u.data;
  memset(out, 0, CIR_FMT_CIR1_DATA_HDR_LEN);
  osm_be_write64(out, 0, static_cast<uint64_t>(d->media_time));
  osm_be_write64(out, 8, d->stream_offset);
  osm_be_write64(out, 16, d->src_offset);
  osm_be_write32(out, 24, d->csrc);
  osm_be_write32(out, 28, d->dst_src);
  osm_be_write8(out, 32, d->last_mark ? 1 : 0);
  osm_be_write8(out, 33, static_cast<uint8_t>(d->keep_mark));
  return CIR_FMT_CIR1_DATA_HDR_LEN;
}

int32_t cir_fmt_cir1_make_video_hdr(cir_frame_t* frame, uint8_t* out, size_t size) {
  if (!frame || !out || size < CIR_FMT_CIR1_VIDEO_HDR_LEN) {
    OSM_LOG_ASSERT("Invalid Parameter");
    return -1;
  }
  const cir_frame_video_desc_t* v = &frame->desc.u.video;
  memset(out, 0, CIR_FMT_CIR1_VIDEO_HDR_LEN);
  osm_be_write8(out, 0, static_cast<uint8_t>(v->rotation));
  osm_be_write16(out, 4, v->width);
  osm_be_write16(out, 6, v->height);
  return CIR_FMT_CIR1_VIDEO_HDR_LEN;
}

int32_t cir_fmt_cir1_peek_frame_hdr(cir_fmt_t* fmt, cir_fmt_cir1_frame_hdr_t* hdr) {
  const int32_t n = cir_fmt_cir1_read_frame_hdr(fmt, hdr);
  if (n > 0) _cir_fmt_file_seek_cur(fmt, -n);
  return n;
}

bool cir_fmt_cir1_read_header(cir_fmt_t* fmt) {
  if (!is_cir1(fmt)) return false;
  uint8_t h[CIR_FMT_CIR1_FILE_HDR_LEN];
  const int64_t n = _cir_fmt_file_read(fmt, h, sizeof(h));
  if (n < 1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read cir1 file header");
    return false;
  }
  if (n == static_cast<int64_t>(sizeof(h)) && memcmp(h, kMagic, 4) == 0) {
    memcpy(fmt->magic, h, 4);
    fmt->version = osm_be_read32(h, 4);
    memcpy(fmt->tag, h + 8, 4);
    const bool has_time = fmt->version > 2 || memcmp(fmt->tag, kTag2010, 4) == 0;
    fmt->start_time_ns = has_time ? static_cast<int64_t>(osm_be_read64(h, 16)) : 0;
  } else {
    memset(fmt->magic, 0, 4);
    memset(fmt->tag, 0, 4);
    fmt->version = 0;
    fmt->start_time_ns = 0;
    _cir_fmt_file_seek_cur(fmt, -n);
  }
  fmt->replay_start_ns = fmt->start_time_ns;
  OSM_LOG(OSM_LOG_INFO, kTag, "Read cir1 file header (version = %d)", static_cast<int>(fmt->version));
  return true;
}

int32_t cir_fmt_cir1_read_frame_hdr(cir_fmt_t* fmt, cir_fmt_cir1_frame_hdr_t* hdr) {
  if (!is_cir1(fmt) || !hdr) return -1;
  memset(hdr, 0, sizeof(*hdr));
  uint8_t b[CIR_FMT_CIR1_DATA_HDR_LEN];
  int64_t n = _cir_fmt_file_read(fmt, b, 16);
  if (n != 16) return static_cast<int32_t>(n);
  int32_t total = 16;
  hdr->payload_len = osm_be_read32(b, 0);
  hdr->payload_type = osm_be_read8(b, 4);
  hdr->ssrc = osm_be_read32(b, 8);
  hdr->time_us = osm_be_read32(b, 12);
  if (fmt->version >= 2) {
    if (_cir_fmt_file_read(fmt, b, 8) != 8) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read media time from cir1 file");
      return -1;
    }
    hdr->media_time_ns = static_cast<int64_t>(osm_be_read64(b, 0));
    total += 8;
  }
  if (fmt->version >= 3) {
    if (_cir_fmt_file_read(fmt, b, 8) != 8) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read nsec_from_start_len from cir1 file");
      return -1;
    }
    hdr->time_ns = static_cast<int64_t>(osm_be_read64(b, 0));
    total += 8;
  } else {
    hdr->time_ns = static_cast<int64_t>(hdr->time_us) * 1000;
  }
  const int32_t ph = payload_hdr_len(hdr->payload_type);
  if (ph == 0) return total;
  n = _cir_fmt_file_read(fmt, b, static_cast<size_t>(ph));
  if (n != ph) {
    if (hdr->payload_type == CIR_FMT_CIR1_PT_AUDIO)
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read audio payload header");
    else if (hdr->payload_type == CIR_FMT_CIR1_PT_VIDEO)
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read video payload header");
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read mxtp payload header");
    return n < 0 ? static_cast<int32_t>(n) : total + static_cast<int32_t>(n);
  }
  switch (hdr->payload_type) {
    case CIR_FMT_CIR1_PT_AUDIO:
      hdr->audio.samples_per_ch = osm_be_read32(b, 0);
      hdr->audio.sample_rate = osm_be_read32(b, 4);
      hdr->audio.channels = osm_be_read32(b, 8);
      hdr->audio.sample_type = osm_be_read8(b, 12);
      break;
    case CIR_FMT_CIR1_PT_VIDEO:
      hdr->video.rotation = osm_be_read8(b, 0);
      hdr->video.width = osm_be_read16(b, 4);
      hdr->video.height = osm_be_read16(b, 6);
      hdr->video.reserved = osm_be_read32(b, 8);
      break;
    default:
      hdr->data.media_time = static_cast<int64_t>(osm_be_read64(b, 0));
      hdr->data.stream_offset = osm_be_read64(b, 8);
      hdr->data.src_offset = osm_be_read64(b, 16);
      hdr->data.csrc = osm_be_read32(b, 24);
      hdr->data.dst_src = osm_be_read32(b, 28);
      hdr->data.last_mark = osm_be_read8(b, 32) ? 1 : 0;
      hdr->data.keep_mark = osm_be_read8(b, 33);
      break;
  }
  return total + ph;
}

int32_t cir_fmt_cir1_read_frame_one(cir_fmt_t* fmt, cir_frame_t* frame, cir_fmt_cir1_frame_hdr_t* hdr) {
  cir_fmt_cir1_frame_hdr_t local;
  if (!hdr) hdr = &local;
  const int32_t h = cir_fmt_cir1_read_frame_hdr(fmt, hdr);
  if (h <= 0) return h;
  const int32_t p = cir_fmt_cir1_read_payload(fmt, frame, hdr);
  if (p < 0) return p;
  return h + p;
}

int32_t cir_fmt_cir1_read_payload(cir_fmt_t* fmt, cir_frame_t* frame, const cir_fmt_cir1_frame_hdr_t* hdr) {
  if (!frame || !hdr) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid Parameter");
    return -1;
  }
  if (!is_cir1(fmt)) return -1;
  // The payload must fit the frame's room.
  if (hdr->payload_len > cir_frame_get_payload_bufsize(frame)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Not enough buffer to read bytes");
    return -1;
  }
  uint8_t* payload = cir_frame_get_payload(frame);
  const int64_t n = hdr->payload_len ? _cir_fmt_file_read(fmt, payload, hdr->payload_len) : 0;
  if (n != static_cast<int64_t>(hdr->payload_len)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read pyaload data len=%d, read=%d", static_cast<int>(hdr->payload_len),
            static_cast<int>(n));
    return static_cast<int32_t>(n);
  }
  cir_frame_set_payload_len(frame, hdr->payload_len);
  cir_frame_desc_t* d = cir_frame_get_desc(frame);
  d->ssrc = fmt->ssrc_override ? fmt->ssrc_override : hdr->ssrc;
  d->media_time = osm_time_get_mono_ns();
  switch (hdr->payload_type) {
    case CIR_FMT_CIR1_PT_AUDIO:
      d->media_type = CIR_MEDIA_TYPE_AUDIO;
      d->u.audio.format.sample_rate = hdr->audio.sample_rate;
      d->u.audio.format.samples_per_ch = hdr->audio.samples_per_ch;
      d->u.audio.format.channels = hdr->audio.channels;
      d->u.audio.format.sample_type = hdr->audio.sample_type;
      d->format |= CIR_FRAME_FMT_AUDIO;
      break;
    case CIR_FMT_CIR1_PT_VIDEO:
      d->media_type = CIR_MEDIA_TYPE_VIDEO;
      cir_frame_desc_set_video(d, static_cast<int16_t>(hdr->video.width), static_cast<int16_t>(hdr->video.height),
                               CIR_VIDEO_CODEC_TYPE_RAW_I420, hdr->video.rotation, hdr->video.reserved, nullptr, 0);
      cir_frame_set_payload_len(frame, hdr->payload_len);
      break;
    case CIR_FMT_CIR1_PT_RTP:
      if (frame->pkt_head_len != 0)
        OSM_LOG(OSM_LOG_MIN, kTag, "The frame already has header, rtp packet will be handled as payload");
      // The override goes into the RTP header's SSRC field; a record too
      // short to hold that field is passed on as read.
      if (fmt->ssrc_override && hdr->payload_len >= 12) osm_be_write32(payload, 8, fmt->ssrc_override);
      d->media_type = CIR_MEDIA_TYPE_UNKNOWN;
      cir_rtp_frame_make_desc_from_pkt(frame, payload, hdr->payload_len);
      break;
    case CIR_FMT_CIR1_PT_DATA:
      d->format |= CIR_FRAME_FMT_DATA;
      d->media_type = CIR_MEDIA_TYPE_MXTP;
      d->u.data = hdr->data;
      d->u.data.last_mark = hdr->data.last_mark ? 1 : 0;
      break;
    default:
      OSM_LOG(OSM_LOG_CRIT, kTag, "Not defined payload_type(%d)", static_cast<int>(hdr->payload_type));
      return -1;
  }
  return static_cast<int32_t>(n);
}

int32_t cir_fmt_cir1_skip_header(cir_fmt_t* fmt) {
  if (!is_cir1(fmt)) return -1;
  uint8_t h[CIR_FMT_CIR1_FILE_HDR_LEN];
  const int64_t n = _cir_fmt_file_read(fmt, h, sizeof(h));
  if (n < 0) return -1;
  int32_t used = 0;
  if (n == static_cast<int64_t>(sizeof(h)) && memcmp(h, kMagic, 4) == 0) {
    fmt->version = osm_be_read32(h, 4);
    used = CIR_FMT_CIR1_FILE_HDR_LEN;
  } else {
    fmt->version = 0;
    _cir_fmt_file_seek_cur(fmt, -n);
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Skip cir1 file header (version = %d)", static_cast<int>(fmt->version));
  return used;
}

int32_t cir_fmt_cir1_write_frame_with_time(cir_fmt_t* fmt, cir_frame_t* frame, int64_t time_ns) {
  if (!is_cir1(fmt)) return -1;
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  uint8_t h[CIR_FMT_CIR1_MAX_HDR_LEN];
  memset(h, 0, sizeof(h));
  int32_t len = 16;
  if (fmt->version >= 2) {
    osm_be_write64(h, 16, static_cast<uint64_t>(frame->desc.media_time));
    len = 24;
  }
  if (fmt->version >= 3) {
    osm_be_write64(h, 24, static_cast<uint64_t>(time_ns - fmt->start_time_ns));
    len = 32;
  }
  const uint8_t* body;
  uint32_t body_len;
  uint8_t type;
  if (frame->pkt_head_len != 0) {
    type = CIR_FMT_CIR1_PT_RTP;
    body = cir_frame_get_pkt(frame);
    body_len = cir_frame_get_pkt_len(frame);
  } else {
    body = cir_frame_get_payload(frame);
    body_len = cir_frame_get_payload_len(frame);
    int32_t ph = 0;
    switch (frame->desc.media_type) {
      case CIR_MEDIA_TYPE_AUDIO:
        type = CIR_FMT_CIR1_PT_AUDIO;
        ph = cir_fmt_cir1_make_audio_hdr(frame, h + len, sizeof(h) - static_cast<size_t>(len));
        break;
      case CIR_MEDIA_TYPE_VIDEO:
        type = CIR_FMT_CIR1_PT_VIDEO;
        ph = cir_fmt_cir1_make_video_hdr(frame, h + len, sizeof(h) - static_cast<size_t>(len));
        break;
      case CIR_MEDIA_TYPE_MXTP:
        type = CIR_FMT_CIR1_PT_DATA;
        ph = cir_fmt_cir1_make_data_hdr(frame, h + len, sizeof(h) - static_cast<size_t>(len));
        break;
      default:
        type = CIR_FMT_CIR1_PT_RTP;
        break;
    }
    if (ph < 0) return -1;
    len += ph;
  }
  osm_be_write32(h, 0, body_len);
  osm_be_write8(h, 4, type);
  osm_be_write32(h, 8, frame->desc.ssrc);
  const int64_t n = _cir_fmt_file_write(fmt, h, static_cast<size_t>(len), body, body ? body_len : 0);
  if (n < 0) return -1;
  return static_cast<int32_t>(n);
}

int32_t cir_fmt_cir1_write_header(cir_fmt_t* fmt) {
  if (!is_cir1(fmt)) return -1;
  uint8_t h[CIR_FMT_CIR1_FILE_HDR_LEN];
  memset(h, 0, sizeof(h));
  memcpy(h, fmt->magic, 4);
  osm_be_write32(h, 4, fmt->version);
  memcpy(h + 8, fmt->tag, 4);
  osm_be_write64(h, 16, static_cast<uint64_t>(fmt->start_time_ns));
  const int64_t n = _cir_fmt_file_write(fmt, h, sizeof(h), nullptr, 0);
  return n == static_cast<int64_t>(sizeof(h)) ? CIR_FMT_CIR1_FILE_HDR_LEN : -1;
}

int32_t _cir_fmt_cir1_hdr_size(cir_fmt_t* fmt, uint8_t payload_type) {
  const int32_t common = fmt->version >= 3 ? 32 : fmt->version >= 2 ? 24 : 16;
  return common + payload_hdr_len(payload_type);
}
