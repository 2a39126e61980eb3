#include "media/format/cir_fmt.h"

#include <cstring>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/format/cir_fmt_cir1.h"
#include "media/format/cir_fmt_int.h"
#include "media/streams/cir_target.h"
#include "media/util/cir_audio_util_fmt_cnvt.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_queue_assert.h"
#include "runtime/osm_str.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "FMTT";
const char kOwner[] = "fmt";
const uint32_t kMjpegFrameSize = 1048576;
const uint32_t kRawRoomExtra = 128;

const char* base_name(const char* path) {
  const char* b = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') b = p + 1;
  return b;
}

bool check_reader(cir_fmt_t* fmt) {
  if (!fmt) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  if (fmt->write_mode) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "It is not readmode formmater[%p]", static_cast<void*>(fmt));
    return false;
  }
  return true;
}

// Whether the next record's headers are all there (read and stepped back).
bool cir1_peek_record(cir_fmt_t* fmt, cir_fmt_cir1_frame_hdr_t* hdr) {
  const int32_t n = cir_fmt_cir1_peek_frame_hdr(fmt, hdr);
  return n > 0 && n == _cir_fmt_cir1_hdr_size(fmt, hdr->payload_type);
}

cir_frame_t* make_event_frame(cir_frame_zone_t* zone, uint32_t event_id) {
  cir_frame_t* f = cir_frame_create_signal(zone, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
  if (f) osm_ova_put<uint64_t>(f->desc.signal_pack, event_id);
  return f;
}

// One piece of a RAW reader. With *frame null a frame is made (and given to
// the caller when something was read). The size asked for, 0 at the end of
// the file, -1 on an error.
int64_t raw_read_one(cir_fmt_t* fmt, cir_frame_t** frame, bool* eof) {
  *eof = false;
  if (fmt->type != CIR_FORMAT_TYPE_RAW) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "It is not raw format file");
    return -1;
  }
  cir_frame_t* f = *frame;
  bool made = false;
  uint64_t size = 0;
  const uint32_t bytes = cir_audio_sample_type_get_size(fmt->sample_type);
  if (fmt->media_type == CIR_MEDIA_TYPE_AUDIO) {
    size = static_cast<uint64_t>(fmt->samples) * bytes * fmt->channels;
  } else if (fmt->media_type == CIR_MEDIA_TYPE_VIDEO) {
    size = static_cast<uint64_t>(fmt->width) * fmt->height * 3 / 2;
  }
  if (size < 1 || size > UINT32_MAX - kRawRoomExtra - CIR_FRAME_HEADROOM) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get read size");
    return -1;
  }
  if (!f) {
    f = cir_frame_create(fmt->frame_zone, fmt->media_type, static_cast<uint32_t>(size) + kRawRoomExtra, "fmt_raw");
    if (!f) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to get raw data");
      return -1;
    }
    made = true;
  }
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  if (fmt->media_type == CIR_MEDIA_TYPE_AUDIO) {
    d->u.audio.format.sample_rate = fmt->sample_rate;
    d->u.audio.format.samples_per_ch = fmt->samples;
    d->u.audio.format.channels = fmt->channels;
    d->u.audio.format.sample_type = fmt->sample_type;
    d->format |= CIR_FRAME_FMT_AUDIO;
  } else {
    cir_frame_desc_set_video(d, static_cast<int16_t>(fmt->width), static_cast<int16_t>(fmt->height),
                             CIR_VIDEO_CODEC_TYPE_RAW_I420, fmt->rotation, 0, nullptr, 0);
  }
  d->ssrc = fmt->ssrc;
  d->media_time = osm_time_get_mono_ns();
  if (cir_frame_get_payload_bufsize(f) < size) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not enough buffer to read data");
    if (made) cir_frame_release(f, fmt, kOwner);
    return -1;
  }
  const int64_t n = _cir_fmt_file_read(fmt, cir_frame_get_payload(f), static_cast<size_t>(size));
  if (n <= 0) {
    *eof = true;
    if (made) cir_frame_release(f, fmt, kOwner);
    return 0;
  }
  cir_frame_set_payload_len(f, static_cast<uint32_t>(n));
  *eof = static_cast<uint64_t>(n) < size;
  if (fmt->media_type == CIR_MEDIA_TYPE_AUDIO && *eof) {
    const uint32_t per = bytes * fmt->channels;
    d->u.audio.format.samples_per_ch = per ? static_cast<uint32_t>(n) / per : 0;
    OSM_LOG(OSM_LOG_INFO, kTag, "audio file ended. update samples count:%u", d->u.audio.format.samples_per_ch);
  }
  *frame = f;
  return static_cast<int64_t>(size);
}

// One image of an MJPEG reader, as raw_read_one.
int64_t mjpeg_read_one(cir_fmt_t* fmt, cir_frame_t** frame, bool* eof) {
  *eof = false;
  if (fmt->type != CIR_FORMAT_TYPE_MJPEG) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "It is not MJPEG format file");
    return -1;
  }
  if (fmt->media_type != CIR_MEDIA_TYPE_VIDEO) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "MJPEG is video type");
    return -1;
  }
  cir_frame_t* f = *frame;
  bool made = false;
  if (!f) {
    f = cir_frame_create(fmt->frame_zone, CIR_MEDIA_TYPE_VIDEO, kMjpegFrameSize, "fmt_mjpeg");
    if (!f) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to get mjpeg data");
      return -1;
    }
    made = true;
  }
  cir_frame_desc_t* d = cir_frame_get_desc(f);
  cir_frame_desc_set_video(d, static_cast<int16_t>(fmt->width), static_cast<int16_t>(fmt->height),
                           CIR_VIDEO_CODEC_TYPE_MJPEG, fmt->rotation, 0, nullptr, 0);
  d->ssrc = fmt->ssrc;
  d->media_time = osm_time_get_mono_ns();
  const int32_t n = cir_fmt_mjpeg_read(fmt->mjpeg, f, eof);
  if (n < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to get read size");
    if (made) cir_frame_release(f, fmt, kOwner);
    return -1;
  }
  if (n == 0) {
    *eof = true;
    if (made) cir_frame_release(f, fmt, kOwner);
    return 0;
  }
  *frame = f;
  return n;
}

// Reads the next CIR1 record into a new frame; null at the end (or on an
// error, which ends the pass as well). *failed tells a frame that could not be made.
cir_frame_t* cir1_read_next(cir_fmt_t* fmt, bool* failed) {
  *failed = false;
  cir_fmt_cir1_frame_hdr_t hdr;
  if (!cir1_peek_record(fmt, &hdr)) return nullptr;
  uint32_t media_type = CIR_MEDIA_TYPE_UNKNOWN;
  if (hdr.payload_type == CIR_FMT_CIR1_PT_AUDIO) media_type = CIR_MEDIA_TYPE_AUDIO;
  if (hdr.payload_type == CIR_FMT_CIR1_PT_VIDEO) media_type = CIR_MEDIA_TYPE_VIDEO;
  cir_frame_t* f = cir_frame_create(fmt->frame_zone, media_type, hdr.payload_len, "fmt_cir1");
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    *failed = true;
    return nullptr;
  }
  const int32_t n = cir_fmt_cir1_read_frame_one(fmt, f, &hdr);
  if (n != _cir_fmt_cir1_hdr_size(fmt, hdr.payload_type) + static_cast<int64_t>(hdr.payload_len)) {
    cir_frame_release(f, fmt, kOwner);
    return nullptr;
  }
  return f;
}

void rewind_reader(cir_fmt_t* fmt) {
  if (fmt->type == CIR_FORMAT_TYPE_MJPEG) {
    cir_fmt_mjpeg_seek(fmt->mjpeg, 0);
    return;
  }
  _cir_fmt_file_seek_set(fmt, 0);
  if (fmt->type == CIR_FORMAT_TYPE_CIR1) cir_fmt_cir1_skip_header(fmt);
}

void read_one_task(cir_task_ctx_t* ctx);

// Reads one frame and hands it (or the end of the file) to the target; on the
// reader's queue. False once the last repetition has ended.
bool read_one(cir_fmt_t* fmt) {
  if (fmt->task_queue) OSM_ASSERT_ON_QUEUE(fmt->task_queue);
  cir_frame_t* f = nullptr;
  bool eof = false;
  switch (fmt->type) {
    case CIR_FORMAT_TYPE_RAW:
      raw_read_one(fmt, &f, &eof);
      break;
    case CIR_FORMAT_TYPE_MJPEG:
      mjpeg_read_one(fmt, &f, &eof);
      break;
    case CIR_FORMAT_TYPE_CIR1: {
      bool failed = false;
      f = cir1_read_next(fmt, &failed);
      if (failed) return false;
      break;
    }
    default:
      break;
  }
  cir_iface_t* target = fmt->target;
  if (!target) {
    if (f) cir_frame_release(f, fmt, kOwner);
    return true;
  }
  bool result = true;
  if (!f) {
    --fmt->repeat;
    OSM_LOG(OSM_LOG_INFO, kTag, "Set position to '0' to repeat read, remain repeat count is %d", fmt->repeat);
    rewind_reader(fmt);
    // A replay by recorded times counts the next pass from here, also when
    // a record it could not read ended this one early.
    if (fmt->period_ms == -1) fmt->replay_start_ns = osm_time_get_mono_ns();
    const uint32_t event = fmt->repeat != 0 ? CIR_EVENT_SOURCE_EOF : CIR_EVENT_SOURCE_END_OF_PLAYING;
    result = event == CIR_EVENT_SOURCE_EOF;
    f = make_event_frame(fmt->frame_zone, event);
    if (!f) OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create frame");
    // A timer replay reads the next pass's first frame at once; a replay by
    // recorded times leaves it to its own step, which sends it at its
    // recorded time from here.
    if (fmt->repeat > 0 && fmt->task_queue && fmt->period_ms != -1)
      cir_taskqueue_async(fmt->task_queue, read_one_task, fmt, nullptr, nullptr, fmt, nullptr, nullptr);
  }
  if (f) {
    const cir_origin_t origin{CIR_ORIGIN_NONE, fmt};
    cir_iface_on_media(target, &origin, f);
    cir_frame_release(f, fmt, kOwner);
  }
  return result;
}

void read_one_task(cir_task_ctx_t* ctx) { read_one(static_cast<cir_fmt_t*>(ctx->obj)); }

void timer_read(void* arg) { read_one(static_cast<cir_fmt_t*>(arg)); }

void timer_final(void* arg) { osm_obj_release(arg, kOwner, "--", __LINE__); }

void schedule_replay_step(cir_fmt_t* fmt, int64_t delay_ns);

// One step of a replay by recorded times (after_fired_to_read_cir1).
void replay_step(cir_task_ctx_t* ctx) {
  auto* fmt = static_cast<cir_fmt_t*>(ctx->obj);
  if (!fmt->running || !read_one(fmt)) return;
  cir_fmt_cir1_frame_hdr_t hdr;
  int64_t delay;
  if (!cir1_peek_record(fmt, &hdr)) {
    OSM_LOG(OSM_LOG_INFO, kTag, "To handle EOF");
    fmt->replay_start_ns = osm_time_get_mono_ns();
    delay = 1000;
  } else {
    delay = cir_fmt_cir1_frame_time(fmt, &hdr) + fmt->replay_start_ns - osm_time_get_mono_ns();
  }
  schedule_replay_step(fmt, delay);
}

void schedule_replay_step(cir_fmt_t* fmt, int64_t delay_ns) {
  if (delay_ns <= 0)
    cir_taskqueue_async(fmt->task_queue, replay_step, fmt, nullptr, nullptr, fmt, nullptr, nullptr);
  else
    cir_taskqueue_after(fmt->task_queue, replay_step, fmt, nullptr, nullptr, delay_ns, fmt, nullptr, nullptr);
}

void stop_on_queue(cir_task_ctx_t* ctx) {
  auto* fmt = static_cast<cir_fmt_t*>(ctx->obj);
  cir_iface_t* target = fmt->target;
  fmt->target = nullptr;
  osm_obj_release(target, kOwner, "--", __LINE__);
  fmt->replay_start_ns = 0;
  fmt->running = false;
  osm_taskqueue_t* q = fmt->task_queue;
  fmt->task_queue = nullptr;
  if (q) osm_taskqueue_release(q);
}

cir_fmt_t* fmt_create(uint32_t type, const char* path, bool write_mode, cir_frame_zone_t* zone) {
  if (!path) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  if (type >= CIR_FORMAT_TYPE_UNKNOWN + 1) {
    OSM_LOG_ASSERT("Invalid format type(%u)", type);
    return nullptr;
  }
  auto* fmt = static_cast<cir_fmt_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_fmt_t)));
  if (!fmt) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  char label[64];
  if (*path)
    osm_snprintf(label, sizeof(label), "fmt.%s", base_name(path));
  else
    osm_snprintf(label, sizeof(label), "fmt");
  osm_obj_init(fmt, label, cir_fmt_obj_release, fmt);
  fmt->type = type;
  fmt->write_mode = write_mode;
  if (type == CIR_FORMAT_TYPE_WAV && write_mode) {
    fmt->wav = cir_fmt_wav_create(path, CIR_WAV_MODE_WRITE);
    if (!fmt->wav) {
      OSM_LOG(OSM_LOG_MIN, kTag, "failed to open wav file %s", path);
      osm_obj_release_default(fmt);
      return nullptr;
    }
  } else if (type == CIR_FORMAT_TYPE_WAV) {
    fmt->player = cir_audio_file_player_create(path, zone);
    if (!fmt->player) {
      OSM_LOG(OSM_LOG_MIN, kTag, "failed to open audio file %s", path);
      osm_obj_release_default(fmt);
      return nullptr;
    }
  } else if (type == CIR_FORMAT_TYPE_MJPEG) {
    fmt->mjpeg = cir_fmt_mjpeg_create(path);
    if (!fmt->mjpeg) {
      OSM_LOG(OSM_LOG_MIN, kTag, "failed to open mjpeg file %s", path);
      osm_obj_release_default(fmt);
      return nullptr;
    }
  } else {
    osm_sys_err_t err{};
    const int32_t flags =
        write_mode ? OSM_FILE_WRONLY | OSM_FILE_CREATE | OSM_FILE_TRUNCATE : OSM_FILE_RDONLY;
    fmt->iov = _osm_iov_create(nullptr, 2);
    fmt->file = fmt->iov ? osm_file_create(path, nullptr, flags, 0666, &err) : nullptr;
    if (!fmt->file) {
      OSM_LOG(OSM_LOG_MIN, kTag, "failed to open file %s   err[d=%d.c=%d]   mode=%s", path, err.kind, err.code,
              write_mode ? "write" : "read");
      osm_obj_release_default(fmt);
      return nullptr;
    }
    fmt->file_size = osm_file_seek_end(fmt->file, &err);
    OSM_LOG(OSM_LOG_INFO, kTag, "opened formatter file %s, %zu", path, static_cast<size_t>(fmt->file_size));
    osm_file_seek_set(fmt->file, 0, &err);
  }
  if (zone && osm_obj_retain(zone, kOwner, "--", __LINE__)) fmt->frame_zone = zone;
  return fmt;
}

}  // namespace

int64_t _cir_fmt_file_get_offset(cir_fmt_t* fmt) {
  osm_sys_err_t err{};
  return fmt->file ? osm_file_get_offset(fmt->file, &err) : -1;
}

int64_t _cir_fmt_file_read(cir_fmt_t* fmt, void* buf, size_t len) {
  if (!fmt->file) return -1;
  osm_sys_err_t err{};
  osm_iov_set_buffer(fmt->iov, 0, buf, len);
  osm_iov_set_buffer(fmt->iov, 1, nullptr, 0);
  int64_t total = 0;
  // A regular file returns short only at its end; keep going until then.
  while (static_cast<size_t>(total) < len) {
    osm_iov_set_buffer(fmt->iov, 0, static_cast<uint8_t*>(buf) + total, len - static_cast<size_t>(total));
    const int64_t n = osm_file_read_sync(fmt->file, fmt->iov, &err);
    if (n < 0) return total > 0 ? total : -1;
    if (n == 0) break;
    total += n;
  }
  return total;
}

int64_t _cir_fmt_file_seek_cur(cir_fmt_t* fmt, int64_t offset) {
  osm_sys_err_t err{};
  return fmt->file ? osm_file_seek_cur(fmt->file, offset, &err) : -1;
}

int64_t _cir_fmt_file_seek_set(cir_fmt_t* fmt, int64_t offset) {
  osm_sys_err_t err{};
  return fmt->file ? osm_file_seek_set(fmt->file, offset, &err) : -1;
}

int64_t _cir_fmt_file_write(cir_fmt_t* fmt, const void* head, size_t head_len, const void* body, size_t body_len) {
  if (!fmt->file) return -1;
  osm_sys_err_t err{};
  osm_iov_set_buffer(fmt->iov, 0, const_cast<void*>(head), head_len);
  osm_iov_set_buffer(fmt->iov, 1, const_cast<void*>(body), body_len);
  const int64_t n = osm_file_write_sync(fmt->file, fmt->iov, &err);
  if (n < 0)
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_fmt[%s] write failed. err[%d.%d]", fmt->obj.label, err.kind, err.code);
  return n;
}

const char* cir_format_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_FORMAT_TYPE_RAW:
      return "RAW";
    case CIR_FORMAT_TYPE_OPUS:
      return "OPUS";
    case CIR_FORMAT_TYPE_WAV:
      return "WAV";
    case CIR_FORMAT_TYPE_SAD:
      return "SAD";
    case CIR_FORMAT_TYPE_CIR1:
      return "CIR1";
    case CIR_FORMAT_TYPE_MJPEG:
      return "MJPEG";
    case CIR_FORMAT_TYPE_UNKNOWN:
      return "UNKNOWN";
    default:
      return "undef-cir_format_type_e";
  }
}

cir_fmt_t* cir_fmt_create_reader(uint32_t type, const char* path, cir_frame_zone_t* zone) {
  cir_fmt_t* fmt = fmt_create(type, path, false, zone);
  if (fmt && type == CIR_FORMAT_TYPE_CIR1 && !cir_fmt_cir1_read_header(fmt)) {
    osm_obj_release_default(fmt);
    return nullptr;
  }
  return fmt;
}

cir_fmt_t* cir_fmt_create_writer(uint32_t type, const char* path, cir_frame_zone_t* zone) {
  cir_fmt_t* fmt = fmt_create(type, path, true, zone);
  if (fmt && type == CIR_FORMAT_TYPE_CIR1) {
    memcpy(fmt->magic, "ric!", 4);
    fmt->version = CIR_FMT_CIR1_VERSION;
    memcpy(fmt->tag, "2010", 4);
    fmt->start_time_ns = osm_time_get_mono_ns();
    if (cir_fmt_cir1_write_header(fmt) < 0) {
      osm_obj_release_default(fmt);
      return nullptr;
    }
  }
  return fmt;
}

int64_t cir_fmt_get_file_size(cir_fmt_t* fmt) { return fmt ? fmt->file_size : 0; }

uint32_t cir_fmt_get_type(cir_fmt_t* fmt) { return fmt ? fmt->type : CIR_FORMAT_TYPE_UNKNOWN; }

void cir_fmt_obj_release(void* p) {
  auto* fmt = static_cast<cir_fmt_t*>(p);
  cir_fmt_wav_release(fmt->wav);
  cir_audio_file_player_release(fmt->player);
  cir_fmt_mjpeg_release(fmt->mjpeg);
  if (fmt->file) {
    osm_sys_err_t err{};
    const int64_t len = osm_file_seek_end(fmt->file, &err);
    OSM_LOG(OSM_LOG_INFO, kTag, "close file len=%d", static_cast<int>(len));
    osm_file_release(fmt->file);
  }
  osm_iov_release(fmt->iov);
  osm_tasktimer_release(fmt->timer.load(std::memory_order_relaxed));
  if (fmt->task_queue) osm_taskqueue_release(fmt->task_queue);
  osm_obj_release(fmt->frame_zone, kOwner, "--", __LINE__);
  osm_obj_release(fmt->target, kOwner, "--", __LINE__);
  osm_mem_release(fmt);
}

bool cir_fmt_read_frame(cir_fmt_t* fmt, cir_frame_t* frame, bool* eof) {
  bool at_end = false;
  bool ok = false;
  if (!fmt || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    if (eof) *eof = false;
    return false;
  }
  switch (fmt->type) {
    case CIR_FORMAT_TYPE_CIR1: {
      // Only a whole record counts as read; a cut one is no frame.
      cir_fmt_cir1_frame_hdr_t hdr{};
      if (!fmt->write_mode) {
        const int32_t n = cir_fmt_cir1_read_frame_one(fmt, frame, &hdr);
        ok = n > 0 && n == _cir_fmt_cir1_hdr_size(fmt, hdr.payload_type) + static_cast<int64_t>(hdr.payload_len);
      }
      at_end = fmt->write_mode || !cir1_peek_record(fmt, &hdr);
      break;
    }
    case CIR_FORMAT_TYPE_RAW: {
      cir_frame_t* f = frame;
      ok = raw_read_one(fmt, &f, &at_end) > 0;
      break;
    }
    case CIR_FORMAT_TYPE_WAV:
      if (fmt->player) {
        ok = cir_audio_file_player_read(fmt->player, frame, &at_end) || cir_frame_get_pkt_len(frame) > 0;
      }
      break;
    case CIR_FORMAT_TYPE_MJPEG: {
      cir_frame_t* f = frame;
      ok = mjpeg_read_one(fmt, &f, &at_end) > 0 || cir_frame_get_pkt_len(frame) > 0;
      break;
    }
    default:
      break;
  }
  if (eof) *eof = at_end;
  return ok;
}

int64_t cir_fmt_read_raw(cir_fmt_t* fmt, void* buf, uint32_t len) {
  if (!fmt || (!buf && len)) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  if (!fmt->file) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_fmt[%s] cannot read raw.", fmt->obj.label);
    return -1;
  }
  return _cir_fmt_file_read(fmt, buf, len);
}

bool cir_fmt_reader_attach_target(cir_fmt_t* fmt, void* owner, cir_iface_media_fn on_media, osm_taskqueue_t* queue,
                                  int32_t repeat) {
  if (!check_reader(fmt)) return false;
  cir_target_t* target = cir_target_create("fmt_target", owner, on_media, nullptr);
  if (!target) return false;
  const bool ok = cir_fmt_reader_start_on_sched(fmt, target, queue, repeat);
  cir_target_release(target);
  return ok;
}

void cir_fmt_reader_set_mjpeg_video_property(cir_fmt_t* fmt, uint32_t ssrc, uint16_t width, uint16_t height,
                                             uint32_t rotation) {
  if (!check_reader(fmt)) return;
  if (fmt->type != CIR_FORMAT_TYPE_MJPEG) {
    OSM_LOG(OSM_LOG_INFO, kTag, "It is not mjpeg format file, this operation is ignored");
    return;
  }
  fmt->ssrc = ssrc;
  fmt->media_type = CIR_MEDIA_TYPE_VIDEO;
  fmt->width = width;
  fmt->height = height;
  fmt->rotation = rotation;
  OSM_LOG(OSM_LOG_INFO, kTag, "Formatter[%s] rawvideo_fmt[ssrc:%x, rotation:%s,res:%dx%d]", fmt->obj.label, ssrc,
          cir_video_rotation_type_to_str(rotation), width, height);
}

void cir_fmt_reader_set_raw_audio_property(cir_fmt_t* fmt, uint32_t ssrc, uint32_t sample_rate, uint32_t channels,
                                           uint32_t sample_type, uint32_t samples_per_ch) {
  if (!check_reader(fmt)) return;
  if (fmt->type != CIR_FORMAT_TYPE_RAW) {
    OSM_LOG(OSM_LOG_INFO, kTag, "It is not raw format file, this operation is ignored");
    return;
  }
  fmt->ssrc = ssrc;
  fmt->media_type = CIR_MEDIA_TYPE_AUDIO;
  fmt->sample_rate = sample_rate;
  fmt->channels = channels;
  fmt->sample_type = sample_type;
  fmt->samples = samples_per_ch;
  OSM_LOG(OSM_LOG_INFO, kTag, "Formatter[%s] rawaudio_fmt[ssrc:%x, sr:%dhz,chnum:%d,stype:%s, snum:%d]",
          fmt->obj.label, ssrc, static_cast<int>(sample_rate), static_cast<int>(channels),
          cir_audio_sample_type_to_str(sample_type), static_cast<int>(samples_per_ch));
}

void cir_fmt_reader_set_raw_video_property(cir_fmt_t* fmt, uint32_t ssrc, uint16_t width, uint16_t height,
                                           uint32_t rotation) {
  if (!check_reader(fmt)) return;
  if (fmt->type != CIR_FORMAT_TYPE_RAW) {
    OSM_LOG(OSM_LOG_INFO, kTag, "It is not raw format file, this operation is ignored");
    return;
  }
  fmt->ssrc = ssrc;
  fmt->media_type = CIR_MEDIA_TYPE_VIDEO;
  fmt->width = width;
  fmt->height = height;
  fmt->rotation = rotation;
  OSM_LOG(OSM_LOG_INFO, kTag, "Formatter[%s] rawvideo_fmt[ssrc:%x, rotation:%s,res:%dx%d]", fmt->obj.label, ssrc,
          cir_video_rotation_type_to_str(rotation), width, height);
}

void cir_fmt_reader_set_sched(cir_fmt_t* fmt, int32_t period_ms, bool force) {
  if (!check_reader(fmt)) return;
  if (fmt->type == CIR_FORMAT_TYPE_CIR1) {
    const int64_t pos = _cir_fmt_file_get_offset(fmt);
    if (pos != 0 && pos != CIR_FMT_CIR1_FILE_HDR_LEN) {
      OSM_LOG(OSM_LOG_CRIT, kTag, "Already start to read");
      return;
    }
    cir_fmt_cir1_frame_hdr_t hdr;
    if (!cir1_peek_record(fmt, &hdr)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read first frame header");
      return;
    }
    if (cir_fmt_cir1_frame_time(fmt, &hdr) == 0 || force) {
      fmt->period_ms = period_ms;
    } else {
      fmt->period_ms = -1;
      OSM_LOG(OSM_LOG_INFO, kTag, "Period[%d] will be ignored", period_ms);
      return;
    }
  } else {
    fmt->period_ms = period_ms;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "schedule msec is %d ms", fmt->period_ms);
}

void cir_fmt_reader_set_ssrc(cir_fmt_t* fmt, uint32_t ssrc) {
  if (!check_reader(fmt)) return;
  switch (fmt->type) {
    case CIR_FORMAT_TYPE_RAW:
    case CIR_FORMAT_TYPE_MJPEG:
      fmt->ssrc = ssrc;
      break;
    case CIR_FORMAT_TYPE_WAV:
      cir_audio_file_player_set_ssrc(fmt->player, ssrc);
      break;
    case CIR_FORMAT_TYPE_CIR1:
      fmt->ssrc_override = ssrc;
      break;
    default:
      OSM_LOG(OSM_LOG_INFO, kTag, "Unsupport function for format %s", cir_format_type_to_str(fmt->type));
      break;
  }
}

bool cir_fmt_reader_start_on_sched(cir_fmt_t* fmt, cir_iface_t* target, osm_taskqueue_t* queue, int32_t repeat) {
  if (!check_reader(fmt)) return false;
  if (fmt->period_ms == 0) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Scheduling is not set");
    return false;
  }
  if (!target) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "Invalid parameter(Target is Null)");
    return false;
  }
  if (fmt->task_queue) {
    osm_taskqueue_release(fmt->task_queue);
    fmt->task_queue = nullptr;
  }
  fmt->repeat = repeat;
  if (queue || fmt->type != CIR_FORMAT_TYPE_WAV) {
    if (!queue || !osm_taskqueue_retain(queue)) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Failed to retain the taskqueue [%p]", static_cast<void*>(queue));
      return false;
    }
    fmt->task_queue = queue;
  }
  if (fmt->period_ms == -1 && fmt->type != CIR_FORMAT_TYPE_CIR1) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid schedule msec");
    return false;
  }
  // The target is in place before the first read can run.
  if (!osm_obj_retain(target, kOwner, "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid target");
    return false;
  }
  osm_obj_release(fmt->target, kOwner, "--", __LINE__);
  fmt->target = target;
  if (fmt->period_ms == -1) {
    fmt->replay_start_ns = osm_time_get_mono_ns();
    cir_fmt_cir1_frame_hdr_t hdr;
    if (!cir1_peek_record(fmt, &hdr)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to read first frame header");
      return false;
    }
    fmt->running = true;
    schedule_replay_step(fmt, cir_fmt_cir1_frame_time(fmt, &hdr));
    return true;
  }
  if (fmt->type == CIR_FORMAT_TYPE_WAV) {
    return cir_audio_file_player_start_on_sched_with_target(fmt->player, fmt->period_ms, target, fmt->task_queue,
                                                            repeat, nullptr, nullptr);
  }
  const int64_t interval = static_cast<int64_t>(fmt->period_ms) * 1000000;
  osm_obj_retain(fmt, kOwner, "--", __LINE__);
  osm_tasktimer_t* timer =
      osm_tasktimer_run(fmt->task_queue, timer_read, interval, interval, -1, nullptr, timer_final, fmt);
  if (!timer) {
    osm_obj_release(fmt, kOwner, "--", __LINE__);
    return false;
  }
  osm_tasktimer_t* old = fmt->timer.exchange(timer, std::memory_order_acq_rel);
  osm_tasktimer_cancel(old);
  osm_tasktimer_release(old);
  return true;
}

void cir_fmt_reader_stop(cir_fmt_t* fmt) {
  if (!check_reader(fmt)) return;
  if (fmt->type == CIR_FORMAT_TYPE_WAV) {
    cir_audio_file_player_stop(fmt->player);
  } else {
    osm_tasktimer_t* timer = fmt->timer.exchange(nullptr, std::memory_order_acq_rel);
    osm_tasktimer_cancel(timer);
    osm_tasktimer_release(timer);
  }
  osm_taskqueue_t* q = fmt->task_queue;
  // Held here: the clean-up on the queue lets go of the reader's reference.
  if (q && !osm_taskqueue_retain(q)) q = nullptr;
  if (!q || !cir_taskqueue_run(q, stop_on_queue, fmt, nullptr, nullptr, nullptr, fmt, nullptr, nullptr)) {
    cir_task_ctx_t ctx{};
    ctx.obj = fmt;
    stop_on_queue(&ctx);
  }
  if (q) osm_taskqueue_release(q);
}

bool cir_fmt_retain(cir_fmt_t* fmt) { return osm_obj_retain_default(fmt); }

void cir_fmt_release(cir_fmt_t* fmt) {
  if (fmt) osm_obj_release_default(fmt);
}

void cir_fmt_seek(cir_fmt_t* fmt, int64_t time_ns) {
  if (!fmt) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  switch (fmt->type) {
    case CIR_FORMAT_TYPE_WAV:
      if (fmt->player) cir_audio_file_player_seek(fmt->player, time_ns);
      break;
    case CIR_FORMAT_TYPE_RAW: {
      int64_t offset = 0;
      if (fmt->media_type == CIR_MEDIA_TYPE_AUDIO) {
        const int64_t per_sec = static_cast<int64_t>(fmt->channels) * fmt->sample_rate *
                                cir_audio_sample_type_get_size(fmt->sample_type);
        offset = time_ns / 1000000000 * per_sec + time_ns % 1000000000 * per_sec / 1000000000;
      }
      _cir_fmt_file_seek_set(fmt, offset);
      break;
    }
    case CIR_FORMAT_TYPE_MJPEG:
      cir_fmt_mjpeg_seek(fmt->mjpeg, 0);
      break;
    case CIR_FORMAT_TYPE_CIR1: {
      _cir_fmt_file_seek_set(fmt, 0);
      cir_fmt_cir1_skip_header(fmt);
      if (time_ns <= 0) break;
      for (;;) {
        cir_fmt_cir1_frame_hdr_t hdr;
        const int32_t n = cir_fmt_cir1_read_frame_hdr(fmt, &hdr);
        if (n <= 0 || n != _cir_fmt_cir1_hdr_size(fmt, hdr.payload_type)) break;
        if (cir_fmt_cir1_frame_time(fmt, &hdr) >= time_ns) {
          _cir_fmt_file_seek_cur(fmt, -n);
          break;
        }
        if (_cir_fmt_file_seek_cur(fmt, hdr.payload_len) < 0) break;
      }
      break;
    }
    default:
      break;
  }
}

int32_t cir_fmt_write_frame_with_time(cir_fmt_t* fmt, cir_frame_t* frame, int64_t time_ns) {
  if (!fmt || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_ERROR;
  }
  if (!fmt->write_mode) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "It is not writemode formatter[%p]", static_cast<void*>(fmt));
    return CIR_ERROR;
  }
  int64_t count = 0;
  switch (fmt->type) {
    case CIR_FORMAT_TYPE_SAD: {
      uint32_t signal = 0;
      if (cir_audio_frame_get_signal_type(frame, &signal) != CIR_OK) {
        OSM_LOG(OSM_LOG_MIN, kTag, "signal type flag is not set");
        return CIR_ERROR;
      }
      uint8_t word[2] = {static_cast<uint8_t>(signal != CIR_AUDIO_SIGNAL_TYPE_SILENCE ? 1 : 0), 0};
      count = _cir_fmt_file_write(fmt, word, sizeof(word), nullptr, 0);
      break;
    }
    case CIR_FORMAT_TYPE_CIR1:
      count = cir_fmt_cir1_write_frame_with_time(fmt, frame, time_ns);
      break;
    case CIR_FORMAT_TYPE_WAV:
      if (!cir_fmt_wav_get_desc(fmt->wav)) cir_fmt_wav_set_desc(fmt->wav, &frame->desc.u.audio.format);
      count = cir_fmt_wav_write(fmt->wav, frame) ? cir_frame_get_payload_len(frame) : 0;
      break;
    case CIR_FORMAT_TYPE_RAW:
    case CIR_FORMAT_TYPE_OPUS:
      count = _cir_fmt_file_write(fmt, cir_frame_get_payload(frame), cir_frame_get_payload_len(frame), nullptr, 0);
      break;
    default:
      // An MJPEG formatter only reads.
      break;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "write file fmt(%d), write_len[%d]", static_cast<int>(fmt->type),
          static_cast<int>(count));
  return count > 0 ? CIR_OK : CIR_ERROR;
}

int64_t cir_fmt_write_raw(cir_fmt_t* fmt, const void* buf, uint32_t len) {
  if (!fmt || (!buf && len)) {
    OSM_LOG_ASSERT("Invalid Null");
    return -1;
  }
  if (!fmt->file) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cir_fmt[%s] cannot write raw.", fmt->obj.label);
    return -1;
  }
  return _cir_fmt_file_write(fmt, buf, len, nullptr, 0);
}
