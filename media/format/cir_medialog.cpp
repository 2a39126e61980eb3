#include "media/format/cir_medialog.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_task.h"
#include "media/core/cir_types.h"
#include "media/format/cir_medialog_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"
#include "runtime/osm_str.h"
#include "runtime/osm_thread_annotations.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "WTLOG";
const char kOwner[] = "mlog";

void writer_obj_release(void* p) {
  auto* w = static_cast<cir_medialog_writer_t*>(p);
  cir_fmt_release(w->writer);
  osm_mem_release(w);
}

// The target part of a file name: "/" and "\" become "_", ".." goes.
void sanitize_target(char* s) {
  char* out = s;
  for (const char* in = s; *in;) {
    if (in[0] == '.' && in[1] == '.') {
      in += 2;
      continue;
    }
    *out++ = (*in == '/' || *in == '\\') ? '_' : *in;
    ++in;
  }
  *out = '\0';
}

// Writes one frame handed to the log into its target's file.
void write_frame(cir_medialog_t* log, osm_ostr_t* name, cir_frame_t* frame, int64_t arrival) {
  // One writer per file: keys with the same text before "@" share it.
  char key[CIR_MEDIALOG_FILE_NAME_MAX + 1];
  cir_mediaprobe_get_target_name(osm_ostr_get_str(name), key, sizeof(key));
  sanitize_target(key);
  if (!key[0]) osm_strlcpy(key, sizeof(key), "@");  // a key without "@": the file has no target part
  const size_t key_len = strlen(key);
  void* found = nullptr;
  cir_medialog_writer_t* w = nullptr;
  if (osm_hashmap_get_objpt(log->writers, key, key_len, &found)) {
    w = static_cast<cir_medialog_writer_t*>(found);
  } else {
    w = static_cast<cir_medialog_writer_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_medialog_writer_t)));
    if (!w) {
      OSM_LOG_ASSERT("Failed to allocate memory");
      return;
    }
    osm_obj_init(w, key, writer_obj_release, w);
    cir_medialog_make_file_name(log->dir, log->prefix, log->with_time, osm_ostr_get_str(name), log->format,
                                cir_frame_get_desc(frame),
                                w->file_name, sizeof(w->file_name));
    w->writer = cir_fmt_create_writer(log->format, w->file_name, log->frame_zone);
    if (w->writer)
      OSM_LOG(OSM_LOG_INFO, kTag, "medialog[%s] writes %s into %s", log->iface.obj.label, key, w->file_name);
    else
      OSM_LOG(OSM_LOG_MIN, kTag, "medialog[%s] cannot open %s", log->iface.obj.label, w->file_name);
    // Kept even without a writer: that target then records nothing.
    osm_hashmap_set_objpt(log->writers, key, key_len, w);
    osm_obj_release_default(w);
  }
  if (w->writer) cir_fmt_write_frame_with_time(w->writer, frame, arrival);
}

}  // namespace

// The frames handed to the log wait here and go to the log's queue together:
// a media log taps every packet of a line, and a task per frame would wake a
// worker per frame (a quarter of a call client's wake-ups) for a file that
// nobody reads until the call is over. A batch is posted once it spans
// kBatchSpanNs, holds kBatchBytes or kBatchFrames; flush and the last
// release write what is still waiting, so no frame is lost and the files keep
// the order in which the frames were handed over.
struct cir_medialog_batch {
  struct entry {
    osm_ostr_t* name;
    cir_frame_t* frame;
    int64_t arrival;
  };
  static constexpr int64_t kBatchSpanNs = 100 * 1000 * 1000;
  static constexpr size_t kBatchBytes = 256 * 1024;
  static constexpr size_t kBatchFrames = 64;

  cir_medialog_batch() { pending.reserve(kBatchFrames); }

  osm::Mutex lock;
  std::vector<entry> pending OSM_GUARDED_BY(lock);
  size_t bytes OSM_GUARDED_BY(lock) = 0;
  bool posted OSM_GUARDED_BY(lock) = false;  // a drain task is on the log's queue and has not yet taken the batch
};

namespace {

// Writes every frame waiting in the batch (on the log's queue, or at the last
// release when nothing else can touch the log).
void drain_batch(cir_medialog_t* log) {
  std::vector<cir_medialog_batch::entry> taken;
  {
    osm::MutexLock hold(log->batch->lock);
    taken.swap(log->batch->pending);
    log->batch->bytes = 0;
    log->batch->posted = false;
  }
  for (const auto& e : taken) {
    write_frame(log, e.name, e.frame, e.arrival);
    cir_frame_release(e.frame, log, kOwner);
    osm_ostr_release(e.name);
  }
}

// Posted when a batch is full, and run by flush.
void drain_task(cir_task_ctx_t* ctx) { drain_batch(static_cast<cir_medialog_t*>(ctx->obj)); }

void log_release(cir_iface_t* iface) {
  auto* log = reinterpret_cast<cir_medialog_t*>(iface);
  // Every posted task held the log, so none is left: what still waits is
  // written here, before the writers close their files.
  if (log->batch && log->writers) drain_batch(log);
  delete log->batch;
  log->batch = nullptr;
  osm_hashmap_release(log->writers);
  log->writers = nullptr;
  osm_obj_release(log->frame_zone, kOwner, "--", __LINE__);
  log->frame_zone = nullptr;
  osm_taskqueue_t* q = log->task_queue;
  log->task_queue = nullptr;
  if (q) osm_taskqueue_release(q);
}

}  // namespace

int32_t _cir_medialog_on_media(void* user, const cir_origin_t* sender, cir_frame_t* frame) {
  auto* log = static_cast<cir_medialog_t*>(user);
  if (!log || !frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return CIR_OK;
  }
  if (!sender || sender->kind != CIR_ORIGIN_PROBE || !sender->obj) return CIR_OK;
  const int64_t arrival = osm_time_get_mono_ns();
  osm_ostr_t* name = osm_ostr_create_with_str(nullptr, static_cast<const char*>(sender->obj));
  cir_frame_t* dup = cir_frame_dup(log->frame_zone, frame);
  if (!name || !dup) {
    if (dup) cir_frame_release(dup, log, kOwner);
    osm_ostr_release(name);
    return CIR_OK;
  }
  cir_medialog_batch* b = log->batch;
  bool post = false;
  {
    osm::MutexLock hold(b->lock);
    b->pending.push_back({name, dup, arrival});
    b->bytes += cir_frame_get_payload_len(dup);
    if (!b->posted && (arrival - b->pending.front().arrival >= cir_medialog_batch::kBatchSpanNs ||
                       b->bytes >= cir_medialog_batch::kBatchBytes ||
                       b->pending.size() >= cir_medialog_batch::kBatchFrames)) {
      b->posted = true;
      post = true;
    }
  }
  // A refused post (the queue is going) leaves the batch to flush or release.
  if (post && !cir_taskqueue_async(log->task_queue, drain_task, log, nullptr, nullptr, &log->iface, nullptr, nullptr)) {
    osm::MutexLock hold(b->lock);
    b->posted = false;
  }
  return CIR_OK;
}

cir_medialog_t* cir_medialog_create(const char* name, const char* dir, const char* prefix, bool with_time,
                                    uint32_t format, cir_frame_zone_t* zone) {
  if (!dir) dir = ".";
  if (!prefix) prefix = "";
  if (strlen(dir) > CIR_MEDIALOG_DIR_MAX) {
    OSM_LOG(OSM_LOG_MIN, kTag, "too long path (%s)", dir);
    return nullptr;
  }
  if (!zone) {
    cir_frame_pool_init();
    zone = cir_frame_pool_get_default_zone();
  }
  auto* log = static_cast<cir_medialog_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_medialog_t)));
  if (!log) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  osm_strlcpy(log->dir, sizeof(log->dir), dir);
  osm_strlcpy(log->prefix, sizeof(log->prefix), prefix);
  log->with_time = with_time;
  log->format = format;
  cir_iface_init(&log->iface, "MLOG", name ? name : "", log_release, log, _cir_medialog_on_media, nullptr);
  log->writers = osm_hashmap_create("medialog", 8);
  if (zone && osm_obj_retain(zone, kOwner, "--", __LINE__)) log->frame_zone = zone;
  log->task_queue = cir_taskqueue_create(nullptr, "medialog", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_LOW);
  log->batch = new (std::nothrow) cir_medialog_batch();
  if (!log->writers || !log->frame_zone || !log->task_queue || !log->batch) {
    OSM_LOG(OSM_LOG_MIN, kTag, "cannot create medialog[%s]", log->iface.obj.label);
    osm_obj_release_default(&log->iface);
    return nullptr;
  }
  return log;
}

void cir_medialog_flush(cir_medialog_t* log) {
  if (!log) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  cir_taskqueue_run(log->task_queue, drain_task, log, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

cir_iface_t* cir_medialog_get_iface(cir_medialog_t* log) { return log ? &log->iface : nullptr; }

char* cir_medialog_make_file_name(const char* dir, const char* prefix, bool with_time, const char* target_name,
                                  uint32_t format, const cir_frame_desc_t* desc, char* out, size_t size) {
  if (!out || size == 0) return out;
  char target[CIR_MEDIALOG_FILE_NAME_MAX + 1];
  cir_mediaprobe_get_target_name(target_name, target, sizeof(target));
  sanitize_target(target);
  char suffix[48] = "";
  switch (format) {
    case CIR_FORMAT_TYPE_CIR1:
      osm_strlcpy(suffix, sizeof(suffix), ".cir1");
      break;
    case CIR_FORMAT_TYPE_SAD:
      osm_strlcpy(suffix, sizeof(suffix), "vad.raw");
      break;
    case CIR_FORMAT_TYPE_WAV:
      if (desc)
        osm_snprintf(suffix, sizeof(suffix), "A%d.wav", static_cast<int>(desc->u.audio.format.sample_rate));
      else
        osm_strlcpy(suffix, sizeof(suffix), "wav");
      break;
    case CIR_FORMAT_TYPE_RAW:
      if (!desc)
        osm_strlcpy(suffix, sizeof(suffix), ".raw");
      else if (desc->media_type == CIR_MEDIA_TYPE_AUDIO)
        osm_snprintf(suffix, sizeof(suffix), "A%d.raw", static_cast<int>(desc->u.audio.format.sample_rate));
      else if (desc->media_type == CIR_MEDIA_TYPE_VIDEO)
        osm_snprintf(suffix, sizeof(suffix), "V%dx%d.raw", desc->u.video.width, desc->u.video.height);
      break;
    default:
      break;
  }
  if (with_time) {
    osm_time_fields_t t{};
    osm_time_to_local(osm_time_get_ns(), &t);
    char when[32];
    osm_snprintf(when, sizeof(when), "%02d%02d_%02d%02d%02d", t.mon, t.mday, t.hour, t.min, t.sec);
    osm_snprintf(out, size, "%s/%s%s%s%s", dir ? dir : "", prefix ? prefix : "", target, when, suffix);
  } else {
    osm_snprintf(out, size, "%s/%s%s%s", dir ? dir : "", prefix ? prefix : "", target, suffix);
  }
  return out;
}

void cir_medialog_release(cir_medialog_t* log) {
  if (log) osm_obj_release_default(&log->iface);
}
