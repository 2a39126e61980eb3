#include "media/format/cir_replacer.h"

#include <strings.h>

#include <cstring>

#include "media/core/cir_types.h"
#include "media/format/cir_replacer_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "CIR-RPLC";
const char kOwner[] = "rplc";

void replacer_release(cir_iface_t* iface) {
  auto* r = reinterpret_cast<cir_replacer_t*>(iface);
  cir_fmt_release(r->reader);
  r->reader = nullptr;
  osm_obj_release(r->frame_zone, kOwner, "--", __LINE__);
  r->frame_zone = nullptr;
}

// Takes the RAW reader's properties from the first audio or video frame.
void set_props_from(cir_replacer_t* r, const cir_frame_desc_t* d) {
  if (d->media_type == CIR_MEDIA_TYPE_AUDIO) {
    const cir_audio_format_t* a = &d->u.audio.format;
    cir_fmt_reader_set_raw_audio_property(r->reader, d->ssrc, a->sample_rate, a->channels, a->sample_type,
                                          a->samples_per_ch);
  } else if (d->u.video.codec == CIR_VIDEO_CODEC_TYPE_MJPEG) {
    cir_fmt_reader_set_mjpeg_video_property(r->reader, d->ssrc, d->u.video.width, d->u.video.height,
                                            d->u.video.rotation);
  } else {
    cir_fmt_reader_set_raw_video_property(r->reader, d->ssrc, d->u.video.width, d->u.video.height,
                                          d->u.video.rotation);
  }
  r->props_set = true;
}

}  // namespace

int32_t _cir_replacer_on_media(void* user, const cir_origin_t* /*sender*/, cir_frame_t* frame) {
  auto* r = static_cast<cir_replacer_t*>(user);
  if (!r || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR;
  }
  const cir_frame_desc_t* fd = cir_frame_get_desc(frame);
  cir_frame_t* rf = cir_frame_create(r->frame_zone, fd->media_type, cir_frame_get_pkt_len(frame), "rplc");
  if (!rf) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    return CIR_ERROR;
  }
  if (r->format == CIR_FORMAT_TYPE_RAW && !r->props_set &&
      (fd->media_type == CIR_MEDIA_TYPE_AUDIO || fd->media_type == CIR_MEDIA_TYPE_VIDEO))
    set_props_from(r, fd);
  cir_frame_copy_desc(rf, frame);
  bool eof = false;
  bool ok = cir_fmt_read_frame(r->reader, rf, &eof);
  // A read that met the end of the file without a byte gives nothing to
  // copy: the file starts again at once, as after a failed read.
  if (ok && eof && cir_frame_get_pkt_len(rf) == 0) ok = false;
  if (ok && eof) {
    cir_fmt_seek(r->reader, 0);
  } else if (!ok) {
    if (!eof) {
      cir_frame_release(rf, r, kOwner);
      return CIR_ERROR;
    }
    cir_fmt_seek(r->reader, 0);
    if (!cir_fmt_read_frame(r->reader, rf, &eof) || cir_frame_get_pkt_len(rf) == 0) {
      cir_frame_release(rf, r, kOwner);
      return CIR_ERROR;
    }
  }
  const uint32_t len = cir_frame_get_pkt_len(rf);
  if (cir_frame_get_pkt_bufsize(frame) >= len) {
    memcpy(cir_frame_get_pkt(frame), cir_frame_get_pkt(rf), len);
    cir_frame_set_pkt_layout(frame, 0, len);
  }
  cir_frame_release(rf, r, kOwner);
  return CIR_OK;
}

cir_replacer_t* cir_replacer_create(const char* name, const char* path, cir_frame_zone_t* zone) {
  if (!path) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  const char* dot = strrchr(path, '.');
  if (!dot) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot create replacer. invalid path[%s]", path);
    return nullptr;
  }
  uint32_t format = CIR_FORMAT_TYPE_WAV;
  if (strcasecmp(dot + 1, "cir1") == 0)
    format = CIR_FORMAT_TYPE_CIR1;
  else if (strcasecmp(dot + 1, "raw") == 0 || strcasecmp(dot + 1, "yuv") == 0 || strcasecmp(dot + 1, "pcm") == 0)
    format = CIR_FORMAT_TYPE_RAW;
  if (!zone) {
    cir_frame_pool_init();
    zone = cir_frame_pool_get_default_zone();
  }
  auto* r = static_cast<cir_replacer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_replacer_t)));
  if (!r) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate cir-replacer inst");
    return nullptr;
  }
  if (zone && osm_obj_retain(zone, kOwner, "--", __LINE__)) r->frame_zone = zone;
  r->format = format;
  r->reader = cir_fmt_create_reader(format, path, r->frame_zone);
  cir_iface_init(&r->iface, "RPC", name ? name : "", replacer_release, r, _cir_replacer_on_media, nullptr);
  if (!r->reader) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot open the source file[%s]", path);
    osm_obj_release_default(&r->iface);
    return nullptr;
  }
  return r;
}

cir_iface_t* cir_replacer_get_iface(cir_replacer_t* replacer) { return replacer ? &replacer->iface : nullptr; }

void cir_replacer_release(cir_replacer_t* replacer) {
  if (replacer) osm_obj_release_default(&replacer->iface);
}
