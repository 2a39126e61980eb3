#include "callengine/manager/mrl_log_storage.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "callengine/manager/mrl_log_storage_int.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_workqueue.h"

namespace {

constexpr const char* kTag = "mLOG";
constexpr int kZlibBest = 2;  // the runtime's level 2: zlib level 9

mrl_log_storage_line_t* line_of(osm_list_t* n) { return static_cast<mrl_log_storage_line_t*>(n->owner); }

// Drops the oldest line. Log queue only.
void drop_oldest(mrl_log_storage_t* s) {
  mrl_log_storage_line_t* oldest = line_of(s->lines.prev);
  osm_list_unlink(&oldest->node);
  s->stored = s->stored > oldest->len ? s->stored - oldest->len : 0;
  osm_mempool_free(oldest);
}

void drop_all(mrl_log_storage_t* s) {
  while (!osm_list_is_empty(&s->lines)) drop_oldest(s);
  s->stored = 0;
}

// The runtime's user writer: one finished line. Runs on the log queue while
// the logging thread waits.
void mrl_log_storage_write(void* data, const osm_log_out_t* out) {
  auto* s = static_cast<mrl_log_storage_t*>(data);
  if (s->enabled.load(std::memory_order_acquire) != 1 || out->level > s->level) return;
  auto* line = static_cast<mrl_log_storage_line_t*>(_osm_mempool_malloc(s->pool));
  if (!line) return;
  osm_list_init(&line->node, line);
  const uint64_t length = out->length > 0 ? static_cast<uint64_t>(out->length) : 0;
  line->len = std::min<uint64_t>(length, MRL_LOG_STORAGE_LINE_SIZE);
  // The line and one more line feed, cut to 8191 characters.
  const size_t copied = std::min<size_t>(length, MRL_LOG_STORAGE_LINE_SIZE - 1);
  memcpy(line->text, out->line, copied);
  size_t end = copied;
  if (end < MRL_LOG_STORAGE_LINE_SIZE - 1) line->text[end++] = '\n';
  line->text[end] = '\0';
  while (!osm_list_is_empty(&s->lines) && s->stored + line->len + 1 > s->capacity) drop_oldest(s);
  osm_list_insert_after(&s->lines, &line->node);
  s->stored += line->len;
}

void mrl_log_storage_destroy(void* arg) {
  auto* s = static_cast<mrl_log_storage_t*>(arg);
  s->enabled.store(0, std::memory_order_release);
  // Waits for the log queue: no write runs once it returns.
  osm_log_del_writer(s->writer);
  drop_all(s);
  osm_mempool_release(s->pool);
  osm_mem_release(s);
}

// The lines oldest first, each its counted length, in one block of `stored`
// bytes whose last byte (the last line's line feed) becomes 0.
uint8_t* join_lines(mrl_log_storage_t* s) {
  auto* joined = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, s->stored));
  if (!joined) return nullptr;
  uint64_t pos = 0;
  for (osm_list_t* n = s->lines.prev; n != &s->lines; n = n->prev) {
    const mrl_log_storage_line_t* line = line_of(n);
    const uint64_t take = std::min(line->len, s->stored - pos);
    memcpy(joined + pos, line->text, take);
    pos += take;
  }
  joined[s->stored - 1] = '\0';
  return joined;
}

// Compresses `joined` into `out`; the compressed length, or 0 when
// compression failed or the stream does not fit (`fits` then tells which).
uint64_t flush_compressed(int32_t kind, const uint8_t* joined, uint64_t size, uint8_t* out, uint64_t capacity,
                          bool* fits) {
  *fits = true;
  // Room for zlib's worst case: a small or incompressible text grows.
  const uint64_t bound = compressBound(static_cast<uLong>(size));
  auto* packed = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, bound));
  if (!packed) return 0;
  // Logs "cannot z compress2 (%d)" or "cannot compress, unsupported kind(%d)" itself.
  const int n = osm_compress_compress(kind, kZlibBest, joined, size, packed, bound);
  uint64_t result = 0;
  if (n > 0 && static_cast<uint64_t>(n) <= capacity) {
    memcpy(out, packed, static_cast<size_t>(n));
    result = static_cast<uint64_t>(n);
  } else if (n > 0) {
    *fits = false;
  }
  osm_mem_release(packed);
  return result;
}

// The flush task on the log queue; the pack holds the storage, kind, buffer,
// capacity and result slot.
void mrl_log_storage_flush_task(void* arg) {
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_log_storage_t*>(ova);
  const auto kind = osm_ova_next_as<int32_t>(ova);
  auto* out = osm_ova_next_as<uint8_t*>(ova);
  const auto capacity = osm_ova_next_as<uint64_t>(ova);
  auto* result = osm_ova_next_as<uint64_t*>(ova);
  *result = 0;
  bool keep = false;
  if (out && capacity > 0 && !osm_list_is_empty(&s->lines) && s->stored > 0) {
    uint8_t* joined = join_lines(s);
    if (joined) {
      if (kind == MRL_LOG_STORAGE_FLUSH_PLAIN) {
        const uint64_t n = std::min(s->stored, capacity);
        memcpy(out, joined, n);
        *result = n;
      } else {
        bool fits = true;
        *result = flush_compressed(kind, joined, s->stored, out, capacity, &fits);
        keep = !fits;
      }
      osm_mem_release(joined);
    }
  }
  if (!keep) drop_all(s);
}

}  // namespace

mrl_log_storage_t* mrl_log_storage_create(int32_t level, uint64_t capacity) {
  auto* s = static_cast<mrl_log_storage_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(mrl_log_storage_t)));
  if (!s) return nullptr;
  osm_obj_init(&s->obj, "log-storage", mrl_log_storage_destroy, s);
  s->enabled.store(0, std::memory_order_relaxed);
  osm_list_init(&s->lines, nullptr);
  s->stored = 0;
  s->level = level;
  s->capacity = capacity;
  s->pool = _osm_mempool_pool_create("log-storage-pool", nullptr, capacity / sizeof(mrl_log_storage_line_t) + 1,
                                     sizeof(mrl_log_storage_line_t));
  if (!s->pool) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create log storage");
    osm_mem_release(s);
    return nullptr;
  }
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0;
  cfg.sync = 1;
  cfg.filter_kind = OSM_LOG_FILTER_NONE;
  s->writer = osm_log_add_writer_user(mrl_log_storage_write, s, &cfg);
  if (!s->writer) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot create log storage");
    osm_mempool_release(s->pool);
    osm_mem_release(s);
    return nullptr;
  }
  // Published last: lines that arrive while the writer is added are ignored.
  s->enabled.store(1, std::memory_order_release);
  return s;
}

uint64_t mrl_log_storage_flush(mrl_log_storage_t* storage, int32_t kind, void* out, uint64_t capacity) {
  if (!storage) {
    OSM_LOG_ASSERT("invalid parameter - storage is null");
    return 0;
  }
  osm_workqueue_t* queue = osm_log_get_queue();
  osm_ova_t* ova = osm_ova_create(nullptr, 1, "flush-log");
  if (!queue || !ova) {
    osm_ova_release(ova);
    return 0;
  }
  uint64_t result = 0;
  osm_ova_put_obj(ova, storage);
  osm_ova_put(ova, kind);
  osm_ova_put(ova, static_cast<uint8_t*>(out));
  osm_ova_put(ova, capacity);
  osm_ova_put(ova, &result);
  osm_workqueue_sync(queue, mrl_log_storage_flush_task, ova);
  osm_ova_release(ova);
  return result;
}

bool mrl_log_storage_retain(mrl_log_storage_t* storage) {
  if (!storage) {
    OSM_LOG_ASSERT("invalid param");
    return false;
  }
  return osm_obj_retain(storage, "dflt-user", "--", __LINE__);
}

void mrl_log_storage_release(mrl_log_storage_t* storage) {
  if (!storage) {
    OSM_LOG_ASSERT("invalid param");
    return;
  }
  osm_obj_release(storage, "dflt-user", "--", __LINE__);
}
