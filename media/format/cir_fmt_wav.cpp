#include "media/format/cir_fmt_wav.h"

#include <strings.h>

#include <cstring>

#include "media/core/cir_types.h"
#include "media/format/cir_fmt_wav_int.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_str.h"

namespace {

const char kTag[] = "VFWAV";

enum : uint16_t {
  kTagPcm = 1,
  kTagFloat = 3,
};

// The part of a path after its last separator ("/" or "\").
const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

int64_t file_read(cir_wav_t* w, void* buf, size_t len, osm_sys_err_t* err) {
  osm_iov_set_buffer(w->iov, 0, buf, len);
  return osm_file_read_sync(w->file, w->iov, err);
}

int64_t file_write(cir_wav_t* w, const void* buf, size_t len, osm_sys_err_t* err) {
  osm_iov_set_buffer(w->iov, 0, const_cast<void*>(buf), len);
  return osm_file_write_sync(w->file, w->iov, err);
}

// The checks of the first 36 bytes, in their order; false after the lines.
bool validate_wav_hdr(cir_wav_t* w, const uint8_t* h) {
  const uint16_t fmt = osm_le_read16(h, 20);
  const uint32_t riff_size = static_cast<uint32_t>(osm_le_read16(h, 4)) |
                             static_cast<uint32_t>(osm_le_read16(h, 6)) << 16;
  bool ok = true;
  if (fmt != kTagPcm && fmt != kTagFloat) {
    OSM_LOG(OSM_LOG_MIN, kTag, "wav audio format is not supported (fmt=%u)", static_cast<unsigned>(fmt));
    ok = false;
  } else if (static_cast<int64_t>(riff_size) != w->file_end - 8) {
    OSM_LOG(OSM_LOG_MIN, kTag, "wav audio chunk size invalid. file_sz=%zu, chunk_size=%u",
            static_cast<size_t>(w->file_end), riff_size);
    ok = false;
  } else if (memcmp(h, "RIFF", 4) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "wav audio RIFF ASCII invalid");
    ok = false;
  } else if (memcmp(h + 8, "WAVE", 4) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "wav audio WAVE ASCII invalid");
    ok = false;
  } else if (memcmp(h + 12, "fmt ", 4) != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "wav audio fmt ASCII invalid");
    ok = false;
  }
  if (!ok) OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] header is not valid", w->name);
  return ok;
}

uint32_t le32(const uint8_t* b, size_t off) {
  return static_cast<uint32_t>(osm_le_read16(b, off)) | static_cast<uint32_t>(osm_le_read16(b, off + 2)) << 16;
}

void put_le32(uint8_t* b, size_t off, uint32_t v) {
  osm_le_write16(b, off, static_cast<uint16_t>(v));
  osm_le_write16(b, off + 2, static_cast<uint16_t>(v >> 16));
}

// Walks the chunks from the one whose header `chunk` holds to "data". An
// unknown chunk is skipped with its pad byte when its size is odd (RIFF
// aligns chunks to two bytes).
bool seek_data_chunk(cir_wav_t* w, uint8_t* chunk) {
  osm_sys_err_t err{};
  while (memcmp(chunk, "data", 4) != 0) {
    const uint32_t size = le32(chunk, 4);
    const int64_t skip = static_cast<int64_t>(size) + (size & 1u);
    const int64_t pos = osm_file_seek_cur(w->file, skip, &err);
    if (pos < 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] seeking over a chunk failed. err.domain=%d err.code=%d", w->name,
              err.kind, err.code);
      return false;
    }
    if (pos >= w->file_end) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] reached the end of the file (%lld) without a data chunk", w->name,
              static_cast<long long>(w->file_end));
      return false;
    }
    const int64_t n = file_read(w, chunk, 8, &err);
    if (n != 8) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] reading a chunk header failed. read=%lld err.domain=%d err.code=%d",
              w->name, static_cast<long long>(n), err.kind, err.code);
      return false;
    }
  }
  const int64_t pos = osm_file_get_offset(w->file, &err);
  if (pos < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot get the data chunk offset. err.domain=%d err.code=%d", w->name,
            err.kind, err.code);
    w->data_start = 0;
  } else {
    w->data_start = pos;
  }
  memcpy(w->data_id, chunk, 4);
  w->data_size = le32(chunk, 4);
  return true;
}

bool init_read(cir_wav_t* w) {
  osm_sys_err_t err{};
  uint8_t h[36];
  const int64_t n = file_read(w, h, sizeof(h), &err);
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] reading header failed. err.domain=%d err.code=%d", w->name, err.kind,
            err.code);
    return false;
  }
  if (n < static_cast<int64_t>(sizeof(h))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] header does not exist", w->name);
    return false;
  }
  if (!validate_wav_hdr(w, h)) return false;
  const uint32_t fmt_size = le32(h, 16);
  if (fmt_size > 16) {
    uint8_t extra[2];
    if (file_read(w, extra, 2, &err) != 2) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] header is not valid. cannot read extra param sz", w->name);
      return false;
    }
    const uint16_t extra_size = osm_le_read16(extra, 0);
    if (extra_size > 0 && osm_file_seek_cur(w->file, extra_size, &err) < 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] header is not valid. cannot read extra param sz", w->name);
      return false;
    }
  }
  uint8_t chunk[8];
  if (file_read(w, chunk, sizeof(chunk), &err) != static_cast<int64_t>(sizeof(chunk))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] header is not valid. chunk2 read failed", w->name);
    return false;
  }
  if (!seek_data_chunk(w, chunk)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot find data chunk", w->name);
    return false;
  }
  const uint16_t fmt = osm_le_read16(h, 20);
  const uint32_t type = fmt == kTagPcm ? CIR_AUDIO_SAMPLE_TYPE_SHORT : CIR_AUDIO_SAMPLE_TYPE_FLOAT;
  const uint32_t bytes = cir_audio_sample_type_get_size(type);
  const uint16_t bits = osm_le_read16(h, 34);
  if (bits != 8 * bytes) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] hdr bits_per_sample=%u  bytes_per_sample=%u  mismatch", w->name,
            static_cast<unsigned>(bits), bytes);
    return false;
  }
  w->desc.sample_type = type;
  w->desc.sample_rate = le32(h, 24);
  w->desc.channels = osm_le_read16(h, 22);
  w->header_present = true;
  w->desc_set = true;
  if (osm_file_seek_set(w->file, w->data_start, &err) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] setting offset to datachunk start. err.domain=%d err.code=%d", w->name,
            err.kind, err.code);
    return false;
  }
  return true;
}

bool init_with_file(cir_wav_t* w) {
  osm_sys_err_t err{};
  w->file_end = osm_file_seek_end(w->file, &err);
  if (w->file_end < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] get eof offset failed. err.domain=%d err.code=%d", w->name, err.kind,
            err.code);
    return false;
  }
  if (osm_file_seek_set(w->file, 0, &err) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] setting offset to start failed. err.domain=%d err.code=%d", w->name,
            err.kind, err.code);
    return false;
  }
  if (w->mode & CIR_WAV_MODE_WRITE) {
    memcpy(w->data_id, "data", 4);
    w->data_start = CIR_WAV_HDR_LEN;
    w->header_present = false;
    if (osm_file_seek_set(w->file, CIR_WAV_HDR_LEN, &err) < 0) {
      OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] setting offset to datachunk start. err.domain=%d err.code=%d",
              w->name, err.kind, err.code);
      return false;
    }
    return true;
  }
  return init_read(w);
}

void write_wav_hdr(cir_wav_t* w) {
  if (!w->desc_set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] desc is not set", w->name);
    return;
  }
  const uint32_t bytes = cir_audio_sample_type_get_size(w->desc.sample_type);
  uint16_t tag = 0;
  if (w->desc.sample_type == CIR_AUDIO_SAMPLE_TYPE_SHORT)
    tag = kTagPcm;
  else if (w->desc.sample_type == CIR_AUDIO_SAMPLE_TYPE_FLOAT)
    tag = kTagFloat;
  const uint32_t bits = 8 * bytes;
  uint8_t h[CIR_WAV_HDR_LEN];
  memcpy(h, "RIFF", 4);
  put_le32(h, 4, static_cast<uint32_t>(w->file_end - 8));
  memcpy(h + 8, "WAVE", 4);
  memcpy(h + 12, "fmt ", 4);
  put_le32(h, 16, 16);
  osm_le_write16(h, 20, tag);
  osm_le_write16(h, 22, static_cast<uint16_t>(w->desc.channels));
  put_le32(h, 24, w->desc.sample_rate);
  put_le32(h, 28, static_cast<uint32_t>(static_cast<uint64_t>(bits) * w->desc.channels * w->desc.sample_rate / 8));
  osm_le_write16(h, 32, static_cast<uint16_t>(w->desc.channels * bytes));
  osm_le_write16(h, 34, static_cast<uint16_t>(bits));
  memcpy(h + 36, "data", 4);
  put_le32(h, 40, w->data_size);
  osm_sys_err_t err{};
  if (osm_file_seek_set(w->file, 0, &err) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot seek to the start of the file. err.domain=%d err.code=%d",
            w->name, err.kind, err.code);
    return;
  }
  const int64_t n = file_write(w, h, sizeof(h), &err);
  if (n != static_cast<int64_t>(sizeof(h))) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot write the header. err.domain=%d err.code=%d", w->name, err.kind,
            err.code);
    return;
  }
  w->header_present = true;
  OSM_LOG(OSM_LOG_INFO, kTag, "cir_wav[%s] wav header is newly created and written (sz=%zd)", w->name,
          static_cast<ssize_t>(n));
}

}  // namespace

cir_wav_t* cir_fmt_wav_create(const char* path, int32_t mode) {
  if (!path || !*path) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot open file. no file_path & fd");
    return nullptr;
  }
  const char* base = base_name(path);
  const char* dot = strrchr(base, '.');
  if (!dot) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot open the file[%s], invalid extension", path);
    return nullptr;
  }
  if (strcasecmp(dot + 1, "wav") != 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "input file[%s] is not .wav", path);
    return nullptr;
  }
  if (mode != CIR_WAV_MODE_READ && mode != CIR_WAV_MODE_WRITE) {
    OSM_LOG_ASSERT("Invalid mode(%d)", mode);
    return nullptr;
  }
  auto* w = static_cast<cir_wav_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_wav_t)));
  if (!w) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cannot allocate cir_wav[path=%s]", path);
    return nullptr;
  }
  osm_snprintf(w->name, sizeof(w->name), "cir_wav.%s.%p", base, static_cast<void*>(w));
  osm_obj_init(w, w->name, cir_fmt_wav_obj_release, w);
  w->mode = mode;
  w->iov = _osm_iov_create(nullptr, 1);
  osm_sys_err_t err{};
  const int32_t flags = mode == CIR_WAV_MODE_READ ? OSM_FILE_RDONLY
                                                   : OSM_FILE_WRONLY | OSM_FILE_CREATE | OSM_FILE_TRUNCATE;
  w->file = w->iov ? osm_file_create(path, nullptr, flags, 0644, &err) : nullptr;
  if (!w->file || !init_with_file(w)) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "cir_wav[%s] open failed", w->name);
    osm_obj_release_default(w);
    return nullptr;
  }
  return w;
}

const cir_audio_format_t* cir_fmt_wav_get_desc(cir_wav_t* wav) {
  if (!wav) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  return wav->desc_set ? &wav->desc : nullptr;
}

uint32_t cir_fmt_wav_get_data_size(cir_wav_t* wav) { return wav ? wav->data_size : 0; }

void cir_fmt_wav_obj_release(void* p) {
  auto* w = static_cast<cir_wav_t*>(p);
  if (w->file && (w->mode & CIR_WAV_MODE_WRITE)) write_wav_hdr(w);
  if (w->file) {
    osm_file_release(w->file);
    w->file = nullptr;
    OSM_LOG(OSM_LOG_INFO, kTag, "cir_wav[%s] is released", w->name);
  }
  osm_iov_release(w->iov);
  osm_mem_release(w);
}

int32_t cir_fmt_wav_read(cir_wav_t* wav, cir_frame_t* frame, uint32_t samples_per_ch) {
  if (!wav || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  if (!(wav->mode & CIR_WAV_MODE_READ)) {
    OSM_LOG_ASSERT("cir_wav[%s] is not open for reading", wav->name);
    return -1;
  }
  if (wav->read_pos >= wav->data_size) {
    cir_frame_set_payload_len(frame, 0);
    return 0;
  }
  const uint64_t want = static_cast<uint64_t>(wav->desc.channels) *
                        cir_audio_sample_type_get_size(wav->desc.sample_type) * samples_per_ch;
  uint64_t size = wav->data_size - wav->read_pos;
  if (want < size) size = want;
  // The frame's buffer bounds every read.
  if (size > cir_frame_get_payload_bufsize(frame)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] read failed. size=%d  err[%d.%d]", wav->name, static_cast<int>(size), 0,
            0);
    return -1;
  }
  osm_sys_err_t err{};
  const int64_t n = file_read(wav, cir_frame_get_payload(frame), static_cast<size_t>(size), &err);
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] read failed. size=%d  err[%d.%d]", wav->name, static_cast<int>(size),
            err.kind, err.code);
    return -1;
  }
  cir_frame_set_payload_len(frame, static_cast<uint32_t>(n));
  cir_frame_desc_t* d = cir_frame_get_desc(frame);
  d->u.audio.format.sample_rate = wav->desc.sample_rate;
  d->u.audio.format.samples_per_ch = samples_per_ch;
  d->u.audio.format.channels = wav->desc.channels;
  d->u.audio.format.sample_type = wav->desc.sample_type;
  d->format |= CIR_FRAME_FMT_AUDIO;
  wav->read_pos += static_cast<uint32_t>(n);
  return static_cast<int32_t>(n);
}

bool cir_fmt_wav_retain(cir_wav_t* wav) { return osm_obj_retain_default(wav); }

void cir_fmt_wav_release(cir_wav_t* wav) {
  if (wav) osm_obj_release_default(wav);
}

int64_t cir_fmt_wav_seek(cir_wav_t* wav, int64_t offset) {
  if (!wav) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  osm_sys_err_t err{};
  if (offset < 0 || osm_file_seek_set(wav->file, wav->data_start + offset, &err) < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot seek to %lld. err[%d.%d]", wav->name,
            static_cast<long long>(offset), err.kind, err.code);
    return -1;
  }
  wav->read_pos = offset > static_cast<int64_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(offset);
  return offset;
}

void cir_fmt_wav_set_desc(cir_wav_t* wav, const cir_audio_format_t* desc) {
  if (!wav || !desc) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  if (wav->desc_set) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] cannot set desc, desc is already set", wav->name);
    return;
  }
  wav->desc = *desc;
  wav->desc_set = true;
}

bool cir_fmt_wav_write(cir_wav_t* wav, cir_frame_t* frame) {
  if (!wav || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (!(wav->mode & CIR_WAV_MODE_WRITE)) {
    OSM_LOG_ASSERT("cir_wav[%s] is not open for writing", wav->name);
    return false;
  }
  const uint32_t len = cir_frame_get_payload_len(frame);
  osm_sys_err_t err{};
  const int64_t n = len ? file_write(wav, cir_frame_get_payload(frame), len, &err) : 0;
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_wav[%s] write failed. size=%u err[%d.%d]", wav->name, len, err.kind, err.code);
    return false;
  }
  wav->data_size += static_cast<uint32_t>(n);
  const int64_t end = wav->data_start + wav->data_size;
  if (end > wav->file_end) wav->file_end = end;
  return true;
}
