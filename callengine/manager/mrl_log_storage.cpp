#include "callengine/manager/mrl_log_storage.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "callengine/manager/mrl_log_storage_int.h"
#include "runtime/osm_compress.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ova.h"
#include "runtime/osm_queue_assert.h"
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

// Returns every line's block; the list is left empty.
void drop_all(mrl_log_storage_t* s) {
  osm_list_t* n = s->lines.next;
  while (n != &s->lines) {
    osm_list_t* next = n->next;
    __builtin_prefetch(next);
    osm_mempool_free(line_of(n));
    n = next;
  }
  osm_list_init(&s->lines, nullptr);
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

// The stored lines taken out into one text, oldest first, each its counted
// length; the text's last byte (the last line's line feed) becomes 0. The
// blocks lie a page or more apart, so the walk is bound by memory latency:
// it runs from both ends at once (two independent chains of loads) and
// returns each block as soon as it is copied. The lengths and the replaced
// byte are kept so that the lines can be put back.
struct joined_lines {
  uint8_t* text = nullptr;
  uint64_t size = 0;
  std::vector<uint64_t> lens;  // oldest first
  uint8_t last = 0;            // the byte the terminator replaced
};

bool take_lines(mrl_log_storage_t* s, joined_lines* j) {
  j->text = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, s->stored));
  if (!j->text) return false;
  j->size = s->stored;
  std::vector<uint64_t> newer_lens;  // newest first
  uint64_t front_pos = 0;            // the oldest lines fill the text from its start
  uint64_t back_pos = j->size;       // the newest from its end
  osm_list_t* const head = &s->lines;
  osm_list_t* older = head->prev;
  osm_list_t* newer = head->next;
  while (older != head) {
    osm_list_t* const next_older = older->prev;
    osm_list_t* const next_newer = newer->next;
    __builtin_prefetch(next_older);
    __builtin_prefetch(next_newer);
    mrl_log_storage_line_t* a = line_of(older);
    const uint64_t take_a = std::min(a->len, back_pos - front_pos);
    memcpy(j->text + front_pos, a->text, take_a);
    front_pos += take_a;
    j->lens.push_back(take_a);
    if (older == newer) {  // the middle line of an odd count
      osm_mempool_free(a);
      break;
    }
    mrl_log_storage_line_t* b = line_of(newer);
    const uint64_t take_b = std::min(b->len, back_pos - front_pos);
    back_pos -= take_b;
    memcpy(j->text + back_pos, b->text, take_b);
    newer_lens.push_back(take_b);
    osm_mempool_free(a);
    osm_mempool_free(b);
    if (next_older == newer) break;  // the two walks met
    older = next_older;
    newer = next_newer;
  }
  j->lens.insert(j->lens.end(), newer_lens.rbegin(), newer_lens.rend());
  osm_list_init(head, nullptr);
  s->stored = 0;
  // The two halves join without a gap when the counted lengths add up to
  // the stored bytes, which the writer and the eviction keep.
  assert(front_pos == back_pos);
  j->last = j->text[j->size - 1];
  j->text[j->size - 1] = '\0';
  return true;
}

// Puts taken lines back as the oldest ones, with the texts they had.
void put_back_lines(mrl_log_storage_t* s, const joined_lines& j) {
  j.text[j.size - 1] = j.last;
  uint64_t end = j.size;
  for (auto it = j.lens.rbegin(); it != j.lens.rend(); ++it) {
    const uint64_t len = *it;
    end -= len;
    auto* line = static_cast<mrl_log_storage_line_t*>(_osm_mempool_malloc(s->pool));
    if (!line) break;
    osm_list_init(&line->node, line);
    line->len = len;
    // A counted length of 8192 holds the 8191 characters and the terminator.
    const size_t copied = static_cast<size_t>(std::min<uint64_t>(len, MRL_LOG_STORAGE_LINE_SIZE - 1));
    memcpy(line->text, j.text + end, copied);
    size_t stop = copied;
    if (stop < MRL_LOG_STORAGE_LINE_SIZE - 1) line->text[stop++] = '\n';
    line->text[stop] = '\0';
    osm_list_insert_before(&s->lines, &line->node);
    s->stored += len;
  }
}

// Compresses the text into `out`; the compressed length, or 0 when
// compression failed or the stream does not fit (`fits` then tells which).
uint64_t flush_compressed(int32_t kind, const uint8_t* text, uint64_t size, uint8_t* out, uint64_t capacity,
                          bool* fits) {
  *fits = true;
  // Room for zlib's worst case: a small or incompressible text grows.
  const uint64_t bound = compressBound(static_cast<uLong>(size));
  auto* packed = static_cast<uint8_t*>(osm_mem_malloc(nullptr, 0, bound));
  if (!packed) return 0;
  // Logs "cannot z compress2 (%d)" or "cannot compress, unsupported kind(%d)" itself.
  const int n = osm_compress_compress(kind, kZlibBest, text, size, packed, bound);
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
  OSM_ASSERT_ON_QUEUE(osm_log_get_queue());
  auto* ova = static_cast<osm_ova_t*>(arg);
  auto* s = osm_ova_next_as<mrl_log_storage_t*>(ova);
  const auto kind = osm_ova_next_as<int32_t>(ova);
  auto* out = osm_ova_next_as<uint8_t*>(ova);
  const auto capacity = osm_ova_next_as<uint64_t>(ova);
  auto* result = osm_ova_next_as<uint64_t*>(ova);
  *result = 0;
  joined_lines j;
  if (out && capacity > 0 && !osm_list_is_empty(&s->lines) && s->stored > 0 && take_lines(s, &j)) {
    bool put_back = false;
    if (kind == MRL_LOG_STORAGE_FLUSH_PLAIN) {
      const uint64_t n = std::min(j.size, capacity);
      memcpy(out, j.text, n);
      *result = n;
    } else {
      bool fits = true;
      *result = flush_compressed(kind, j.text, j.size, out, capacity, &fits);
      // A stream that does not fit is not handed out cut: the lines stay.
      put_back = !fits;
    }
    // Lines logged while the task ran (a compression failure) go as well.
    drop_all(s);
    if (put_back) put_back_lines(s, j);
    osm_mem_release(j.text);
    return;
  }
  drop_all(s);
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
