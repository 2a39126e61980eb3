#include "media/format/cir_fmt_mjpeg.h"

#include <cstring>

#include "media/format/cir_fmt_mjpeg_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "VFMJPEG";

// Refills the buffer: bytes now in it, 0 at the end of the file, -1 on an error.
int64_t refill(cir_mjpeg_t* r) {
  osm_sys_err_t err{};
  osm_iov_set_buffer(r->iov, 0, r->buf, sizeof(r->buf));
  const int64_t n = osm_file_read_sync(r->file, r->iov, &err);
  r->buf_pos = 0;
  r->buf_len = n > 0 ? static_cast<uint32_t>(n) : 0;
  if (n < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_mjpeg[%s] read failed. err[%d.%d]", r->name, err.kind, err.code);
  return n;
}

}  // namespace

cir_mjpeg_t* cir_fmt_mjpeg_create(const char* path) {
  if (!path) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  auto* r = static_cast<cir_mjpeg_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_mjpeg_t)));
  if (!r) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate cir_mjpeg[path=%s]", path);
    return nullptr;
  }
  osm_snprintf(r->name, sizeof(r->name), "cir_mjpeg.%p", static_cast<void*>(r));
  osm_obj_init(r, r->name, cir_fmt_mjpeg_obj_release, r);
  r->iov = _osm_iov_create(nullptr, 1);
  osm_sys_err_t err{};
  // Read only: the reader never writes, and read-only media must open.
  r->file = r->iov ? osm_file_create(path, nullptr, OSM_FILE_RDONLY, 0644, &err) : nullptr;
  if (!r->file) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cir_mjpeg[%s] open failed", r->obj.label);
    osm_obj_release_default(r);
    return nullptr;
  }
  return r;
}

void cir_fmt_mjpeg_obj_release(void* p) {
  auto* r = static_cast<cir_mjpeg_t*>(p);
  if (r->file) {
    osm_file_release(r->file);
    OSM_LOG(OSM_LOG_INFO, kTag, "cir_mjpeg[%s] is released", r->name);
  }
  osm_iov_release(r->iov);
  osm_mem_release(r);
}

int32_t cir_fmt_mjpeg_read(cir_mjpeg_t* reader, cir_frame_t* frame, bool* eof) {
  if (eof) *eof = false;
  if (!reader || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  uint8_t* out = cir_frame_get_payload(frame);
  const uint32_t room = cir_frame_get_payload_bufsize(frame);
  uint32_t stored = 0;
  bool prev_ff = false;  // the last byte stored into this frame was FF
  while (stored < room) {
    if (reader->buf_pos == reader->buf_len) {
      const int64_t n = refill(reader);
      if (n < 0 && stored == 0) return -1;
      if (n <= 0) {
        if (eof) *eof = true;
        break;
      }
    }
    const uint8_t* src = reader->buf + reader->buf_pos;
    uint32_t avail = reader->buf_len - reader->buf_pos;
    if (avail > room - stored) avail = room - stored;
    // The end marker: a D9 right after an FF, also across buffer refills.
    uint32_t take = avail;
    bool end = false;
    if (prev_ff && src[0] == 0xD9) {
      take = 1;
      end = true;
    } else {
      const uint8_t* p = src;
      const uint8_t* lim = src + avail;
      while (p + 1 < lim) {
        const void* hit = memchr(p, 0xFF, static_cast<size_t>(lim - p - 1));
        if (!hit) break;
        const uint8_t* ff = static_cast<const uint8_t*>(hit);
        if (ff[1] == 0xD9) {
          take = static_cast<uint32_t>(ff + 2 - src);
          end = true;
          break;
        }
        p = ff + 1;
      }
    }
    memcpy(out + stored, src, take);
    stored += take;
    reader->buf_pos += take;
    prev_ff = out[stored - 1] == 0xFF;
    if (end) break;
  }
  cir_frame_set_payload_len(frame, stored);
  return static_cast<int32_t>(stored);
}

bool cir_fmt_mjpeg_retain(cir_mjpeg_t* reader) { return osm_obj_retain_default(reader); }

void cir_fmt_mjpeg_release(cir_mjpeg_t* reader) {
  if (reader) osm_obj_release_default(reader);
}

int64_t cir_fmt_mjpeg_seek(cir_mjpeg_t* reader, int64_t offset) {
  if (!reader) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  osm_sys_err_t err{};
  if (osm_file_seek_set(reader->file, offset, &err) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_mjpeg[%s] cannot seek to %lld. err[%d.%d]", reader->name,
            static_cast<long long>(offset), err.kind, err.code);
    return -1;
  }
  reader->buf_pos = reader->buf_len = 0;
  return offset;
}
