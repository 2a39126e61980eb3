#include "media/core/cir_frame.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/core/cir_frame_int.h"
#include "media/core/cir_types.h"
#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_str.h"
#include "runtime/osm_workqueue.h"

namespace {

const char kTag[] = "CIR-FRM";
const char kAudTag[] = "AUD-FRM";
const uint32_t kFail = 0xFFFFFFFFu;

// Buffer sizes of the size classes (cir_frame_class_size), head room included.
constexpr uint32_t kClassSize[CIR_FRAME_CLASS_COUNT] = {2304, 6400, 33024, 1048832, 2097408, 4194560, 8388864, 16777472};

osm_once_t g_default_once;
cir_frame_zone_t* g_default_zone;

std::atomic_ref<osm_mempool_t*> slot_of(cir_frame_zone_t* z, int i) {
  return std::atomic_ref<osm_mempool_t*>(z->buf_pools[i]);
}

osm_zone_t* memzone_of(cir_frame_zone_t* z) { return reinterpret_cast<osm_zone_t*>(z->obj.parent); }

osm_mempool_t* make_buf_pool(cir_frame_zone_t* z, int idx, int32_t per_chunk) {
  char name[48];
  osm_snprintf(name, sizeof(name), "%d.%s", idx, z->obj.label);
  return _osm_mempool_pool_create(name, memzone_of(z), static_cast<uint64_t>(per_chunk), cir_frame_class_size[idx]);
}

// The zone record and its descriptor pool; the caller sets the other pools.
cir_frame_zone_t* zone_make(osm_zone_t* mz, const char* label, int32_t largest, int32_t option,
                            const char* desc_pool_name, int32_t desc_per_chunk) {
  auto* z = static_cast<cir_frame_zone_t*>(osm_mem_calloc(mz, 8, 1, sizeof(cir_frame_zone_t)));
  if (!z) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  if (!osm_obj_init_with_zone(z, mz, label, cir_frame_zone_obj_release, z)) {
    osm_log_assert("osm_obj_init_with_zone", __LINE__, "Invalid zone-argument(%p)", static_cast<void*>(mz));
    osm_mem_release(z);
    return nullptr;
  }
  z->largest_class = largest;
  z->option = option;
  z->desc_pool = _osm_mempool_pool_create(desc_pool_name, mz, static_cast<uint64_t>(desc_per_chunk),
                                          sizeof(cir_frame_t));
  if (!z->desc_pool) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    osm_obj_release_default(z);
    return nullptr;
  }
  return z;
}

void default_zone_init(void*) {
  osm_zone_t* mz = osm_zone_create("frame_zone");
  if (!mz) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return;
  }
  cir_frame_zone_t* z = zone_make(mz, "default_frame_zone", 4, 0, "cir_frame_pool", 3);
  // The record holds the memory zone from here on; both live for the process.
  osm_obj_release_default(mz);
  if (!z) return;
  for (int i = 0; i <= 3; ++i) slot_of(z, i).store(make_buf_pool(z, i, 1), std::memory_order_release);
  z->pool_chunk = 0;
  g_default_zone = z;
}

// ---- per-thread block cache ---------------------------------------------------
//
// A frame of the two smallest size classes is one block: a small header,
// the record, then the buffer (head room included), so that a create takes
// one block and a release gives one back. Blocks are cached per thread and
// size class. The thread that made a block is its home: it takes and gives
// back through its own free list without any shared write; another
// thread's release pushes the block onto the home's lock-free return list,
// which the home takes whole when its own list runs empty.
//
// A cache lives past its thread while blocks of it are out on other
// threads. At the thread's exit its return list is closed (the head becomes
// kClosed) and the blocks still out are counted into `orphans`; a release
// that finds the list closed frees its block and counts it off, and the
// count reaching zero (from either side) frees the cache. The home thread's
// own counts (`out`) are plain fields: only that thread touches them.

constexpr int kCachedClasses = 2;           // size classes 0 and 1
constexpr uint32_t kCacheBytesPerClass = 256 * 1024;  // kept per thread and class at most

struct BlockHead;
struct FrameCache;

// 16 bytes, so that in a 64-aligned block the record's descriptor (behind
// its 48-byte object header), which every create clears, is 64-aligned too.
struct alignas(16) BlockHead {
  uintptr_t home_cls;  // the home cache (64-aligned) | the size class; no home: freed straight away
  BlockHead* next;     // free list or return list
};

// The record starts behind the header and the buffer behind the record,
// both 16-aligned.
constexpr size_t kHeadBytes = (sizeof(BlockHead) + 15) / 16 * 16;
constexpr size_t kRecordBytes = (sizeof(cir_frame_t) + 15) / 16 * 16;
static_assert((kHeadBytes + offsetof(cir_frame_t, desc)) % 64 == 0, "the descriptor starts a cache line");

constexpr size_t block_bytes(int cls) { return kHeadBytes + kRecordBytes + kClassSize[cls]; }
// Blocks one thread keeps of each class.
constexpr uint32_t kKeep[kCachedClasses] = {static_cast<uint32_t>(kCacheBytesPerClass / block_bytes(0)),
                                            static_cast<uint32_t>(kCacheBytesPerClass / block_bytes(1))};

BlockHead* const kClosed = reinterpret_cast<BlockHead*>(uintptr_t{1});

struct alignas(64) FrameCache {
  // Home thread only.
  BlockHead* free_list[kCachedClasses] = {};
  uint32_t free_count[kCachedClasses] = {};
  uint64_t out = 0;  // blocks handed out and not yet back on free_list
  // Other threads' releases (multi-producer stack, taken whole by the home).
  alignas(64) std::atomic<BlockHead*> returned{nullptr};
  // After the close: blocks still out, counted down by their releases.
  std::atomic<int64_t> orphans{0};
};

// Trivially destructible, so that reaching it is a plain thread-local
// access; the thread's exit closes the cache through a key destructor.
struct ThreadSlot {
  FrameCache* cache;
  bool uncached;  // past the thread's exit, or its cache could not be registered for it
};
thread_local ThreadSlot t_slot;

pthread_key_t g_cache_key;
bool g_cache_key_made;
std::once_flag g_cache_key_once;

static_assert(alignof(FrameCache) > kCachedClasses, "a cache's address leaves room for the class");

FrameCache* home_of(const BlockHead* b) { return reinterpret_cast<FrameCache*>(b->home_cls & ~uintptr_t{63}); }
int cls_of(const BlockHead* b) { return static_cast<int>(b->home_cls & 63); }

void block_free(BlockHead* b) { std::free(b); }

BlockHead* block_alloc(FrameCache* home, int cls) {
  void* p = std::aligned_alloc(64, (block_bytes(cls) + 63) / 64 * 64);
  if (!p) return nullptr;
  auto* b = static_cast<BlockHead*>(p);
  b->home_cls = reinterpret_cast<uintptr_t>(home) | static_cast<uintptr_t>(cls);
  b->next = nullptr;
  return b;
}

// Frees blocks beyond what one thread keeps of a class.
void cache_trim(FrameCache* c, int cls) {
  while (c->free_count[cls] > kKeep[cls]) {
    BlockHead* b = c->free_list[cls];
    c->free_list[cls] = b->next;
    --c->free_count[cls];
    block_free(b);
  }
}

// The home takes what other threads gave back.
bool cache_collect(FrameCache* c) {
  BlockHead* b = c->returned.exchange(nullptr, std::memory_order_acquire);
  if (!b) return false;
  bool grew[kCachedClasses] = {};
  while (b) {
    BlockHead* next = b->next;
    const int cls = cls_of(b);
    b->next = c->free_list[cls];
    c->free_list[cls] = b;
    ++c->free_count[cls];
    grew[cls] = true;
    --c->out;
    b = next;
  }
  for (int k = 0; k < kCachedClasses; ++k) {
    if (grew[k]) cache_trim(c, k);
  }
  return true;
}

void cache_delete(FrameCache* c) {
  for (int k = 0; k < kCachedClasses; ++k) {
    while (BlockHead* b = c->free_list[k]) {
      c->free_list[k] = b->next;
      block_free(b);
    }
  }
  delete c;
}

void cache_thread_exit(void* p) {
  auto* c = static_cast<FrameCache*>(p);
  t_slot.cache = nullptr;
  t_slot.uncached = true;
  BlockHead* b = c->returned.exchange(kClosed, std::memory_order_acq_rel);
  while (b) {
    BlockHead* next = b->next;
    --c->out;
    block_free(b);
    b = next;
  }
  for (int k = 0; k < kCachedClasses; ++k) {
    while (BlockHead* f = c->free_list[k]) {
      c->free_list[k] = f->next;
      block_free(f);
    }
    c->free_count[k] = 0;
  }
  // Releases that found the list closed before this line have counted
  // themselves off already: whoever brings the count to zero frees it.
  const int64_t left = static_cast<int64_t>(c->out);
  if (c->orphans.fetch_add(left, std::memory_order_acq_rel) + left == 0) delete c;
}

// The calling thread's cache; null past its exit or when none can be made.
FrameCache* thread_cache() {
  ThreadSlot& s = t_slot;
  if (__builtin_expect(s.cache != nullptr, 1)) return s.cache;
  if (s.uncached) return nullptr;
  auto* c = new (std::nothrow) FrameCache();
  if (!c) return nullptr;
  std::call_once(g_cache_key_once, [] { g_cache_key_made = pthread_key_create(&g_cache_key, cache_thread_exit) == 0; });
  // A cache that the thread's exit would not close would leak: without the
  // key this thread takes uncached blocks.
  if (!g_cache_key_made || pthread_setspecific(g_cache_key, c) != 0) {
    delete c;
    s.uncached = true;
    return nullptr;
  }
  s.cache = c;
  return c;
}

// A block of class cls; the record's address, or null when memory ran out.
cir_frame_t* cache_take(int cls) {
  FrameCache* c = thread_cache();
  BlockHead* b = nullptr;
  if (c) {
    b = c->free_list[cls];
    if (!b && cache_collect(c)) b = c->free_list[cls];
    if (b) {
      c->free_list[cls] = b->next;
      --c->free_count[cls];
    } else {
      b = block_alloc(c, cls);
    }
    if (b) ++c->out;
  } else {
    b = block_alloc(nullptr, cls);
  }
  return b ? reinterpret_cast<cir_frame_t*>(reinterpret_cast<uint8_t*>(b) + kHeadBytes) : nullptr;
}

void cache_give(cir_frame_t* f) {
  auto* b = reinterpret_cast<BlockHead*>(reinterpret_cast<uint8_t*>(f) - kHeadBytes);
  FrameCache* home = home_of(b);
  if (!home) {
    block_free(b);
    return;
  }
  if (home == t_slot.cache) {
    const int cls = cls_of(b);
    b->next = home->free_list[cls];
    home->free_list[cls] = b;
    if (++home->free_count[cls] > kKeep[cls]) cache_trim(home, cls);
    --home->out;
    return;
  }
  BlockHead* head = home->returned.load(std::memory_order_relaxed);
  for (;;) {
    if (head == kClosed) {
      block_free(b);
      if (home->orphans.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0) cache_delete(home);
      return;
    }
    b->next = head;
    if (home->returned.compare_exchange_weak(head, b, std::memory_order_release, std::memory_order_relaxed)) return;
  }
}

// Whether the frame is one block of the cache: its buffer lies right behind
// its record (a pool frame's buffer is a block of another pool).
bool cached_frame(const cir_frame_t* f) {
  return f->mem && static_cast<const uint8_t*>(f->mem) == reinterpret_cast<const uint8_t*>(f) + kRecordBytes;
}

// Copies the whole descriptor and takes the references the copy holds.
void frame_desc_copy(cir_frame_desc_t* dst, const cir_frame_desc_t* src) {
  if (!dst || !src) {
    osm_log_assert("_frame_desc_copy", __LINE__, "Invalid argument");
    return;
  }
  memcpy(dst, src, sizeof(*dst));
  if ((dst->format & CIR_FRAME_FMT_SIGNAL) && dst->signal_pack && !osm_ova_retain(dst->signal_pack))
    dst->signal_pack = nullptr;
  if ((dst->format & CIR_FRAME_FMT_AUDIO) && (dst->u.audio.flags & CIR_AUDIO_FLAG_CONTRIBUTORS)) {
    if (dst->u.audio.contributors && osm_obj_retain(dst->u.audio.contributors, "dflt-user", "--", __LINE__))
      return;
    dst->u.audio.contributors = nullptr;
    dst->u.audio.flags &= ~static_cast<uint64_t>(CIR_AUDIO_FLAG_CONTRIBUTORS);
    OSM_LOG(OSM_LOG_MIN, kTag, "The contributors flag changed to disable. contributors ptr is null");
  }
}

// Drops the references a descriptor holds (signal pack, contributors).
void frame_desc_drop_refs(cir_frame_desc_t* d) {
  osm_ova_t* pack = d->signal_pack;
  d->signal_pack = nullptr;
  d->signal_type = 0;
  d->format &= ~CIR_FRAME_FMT_SIGNAL;
  osm_ova_release(pack);
  if ((d->format & CIR_FRAME_FMT_AUDIO) && (d->u.audio.flags & CIR_AUDIO_FLAG_CONTRIBUTORS) &&
      d->u.audio.contributors) {
    cir_audio_contributors_t* c = d->u.audio.contributors;
    d->u.audio.contributors = nullptr;
    d->u.audio.flags &= ~static_cast<uint64_t>(CIR_AUDIO_FLAG_CONTRIBUTORS);
    osm_obj_release(c, "dflt-user", "--", __LINE__);
  }
}

// The size class of a buffer for `size` payload bytes, or -1 when the
// zone serves none that large.
int size_class_of(const cir_frame_zone_t* zone, uint32_t size) {
  // 64-bit sum: a size near 2^32 must not wrap into a small class.
  const uint64_t need = static_cast<uint64_t>(size) + CIR_FRAME_HEADROOM;
  for (int i = 0; i <= zone->largest_class && i < static_cast<int>(CIR_FRAME_CLASS_COUNT); ++i) {
    if (cir_frame_class_size[i] >= need) return i;
  }
  return -1;
}

// Fills what a new frame shows apart from its buffer fields, which the
// creator sets once: the zeroed descriptor (with -1 for the extended
// sequence number and timestamp), the header, the zone, no extensions and
// an empty packet. Neither the buffer nor the extension entries are
// cleared: nothing reads them before they are written.
void frame_init(cir_frame_t* f, cir_frame_zone_t* zone, uint32_t media_type, const char* label) {
  size_t desc_bytes = sizeof(f->desc);
  // Hidden from the optimiser, so that the library's vector memset runs
  // rather than an inlined string store, which starts slowly at this size.
  __asm__("" : "+r"(desc_bytes));
  memset(static_cast<void*>(&f->desc), 0, desc_bytes);
  osm_obj_init(f, label ? label : "frame", cir_frame_obj_release, f);
  f->desc.media_type = media_type;
  f->desc.rtp_desc.xseq = -1;
  f->desc.rtp_desc.xts = -1;
  f->zone = zone;
  f->pkt_head_len = 0;
  f->payload_len = 0;
  f->x_flags = 0;
  // An id of 0 in the first entry header ends the (empty) run of
  // extensions, so nothing behind it is ever read. Each entry's data is
  // cleared when the entry is made (cir_frame_make_extension).
  memset(f->ext, 0, 8);
  f->dup_cnt = 0;
}

void frame_set_buffer(cir_frame_t* f, void* block, uint32_t size) {
  f->buf_x = static_cast<uint8_t*>(block);
  f->mem = block;
  f->buf_size = size;
  f->pkt = block ? f->buf_x + CIR_FRAME_HEADROOM : nullptr;
}

// The zone is not null (_cir_frame_create checks it).
cir_frame_t* frame_zone_create_frame(cir_frame_zone_t* zone, uint32_t media_type, uint32_t size, const char* label) {
  // The zone's reference and its live-frame count (the count beside its
  // reference count) in one atomic step.
  if (!osm_obj_retain_aux(zone, 1)) {
    osm_log_assert("_frame_zone_create_frame", __LINE__, "Invalid frame zone");
    osm_log_assert("_cir_frame_create", __LINE__, "Failed to allocate memory");
    return nullptr;
  }
  const int idx = size == 0 ? -1 : size_class_of(zone, size);
  // The smallest classes: record and buffer in one block of this thread's cache.
  const bool one_block = idx >= 0 && idx < kCachedClasses;
  auto* f = one_block ? cache_take(idx) : static_cast<cir_frame_t*>(_osm_mempool_malloc(zone->desc_pool));
  if (!f) {
    osm_log_assert("_frame_zone_create_frame", __LINE__, "Failed to allocate memory for a frame");
    osm_log_assert("_cir_frame_create", __LINE__, "Failed to allocate memory");
    osm_obj_release_aux(zone, -1);
    return nullptr;
  }
  frame_init(f, zone, media_type, label);
  if (one_block) {
    frame_set_buffer(f, reinterpret_cast<uint8_t*>(f) + kRecordBytes, kClassSize[idx]);
    return f;
  }
  // Without a buffer until one is taken: a failure below releases the frame.
  frame_set_buffer(f, nullptr, 0);
  if (size == 0) return f;

  const int top = zone->largest_class < static_cast<int>(CIR_FRAME_CLASS_COUNT) ? zone->largest_class
                                                                                 : CIR_FRAME_CLASS_COUNT - 1;
  if (idx < 0) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Framezone[%s:%p]) can not allocate buffer because too large size[%u] is requested (max_size is %d)",
            zone->obj.label, static_cast<void*>(zone), size, static_cast<int>(cir_frame_class_size[top]));
    osm_obj_release_default(f);
    return nullptr;
  }
  osm_mempool_t* pool = slot_of(zone, idx).load(std::memory_order_acquire);
  if (!pool) {
    osm_spin_guard g(&zone->lock);
    pool = slot_of(zone, idx).load(std::memory_order_acquire);
    if (!pool) {
      pool = make_buf_pool(zone, idx, zone->pool_chunk);
      slot_of(zone, idx).store(pool, std::memory_order_release);
    }
  }
  void* block = pool ? _osm_mempool_malloc(pool) : nullptr;
  if (!block) {
    OSM_LOG(OSM_LOG_MIN, kTag,
            "Framezone[%s:%p]) can not allocate buffer because failed in mempool(size[%u]) (max_size is %d)",
            zone->obj.label, static_cast<void*>(zone), size, static_cast<int>(cir_frame_class_size[top]));
    osm_obj_release_default(f);
    return nullptr;
  }
  frame_set_buffer(f, block, cir_frame_class_size[idx]);
  return f;
}

bool audio_frame_ok(cir_frame_t* frame, void* out) {
  if (!frame || !out) {
    OSM_LOG_ASSERT("Invalid Null");
    return false;
  }
  return true;
}

template <typename T>
int32_t audio_get(cir_frame_t* frame, T* out, uint64_t flag, T cir_frame_audio_desc_t::*field) {
  if (!audio_frame_ok(frame, out)) return CIR_ERROR;
  if (!(frame->desc.u.audio.flags & flag)) return CIR_ERROR_INVALID_STATUS;
  *out = frame->desc.u.audio.*field;
  return CIR_OK;
}

template <typename T>
void audio_set(cir_frame_t* frame, T value, uint64_t flag, T cir_frame_audio_desc_t::*field, const char* null_line) {
  if (!frame) {
    OSM_LOG(OSM_LOG_MIN, kAudTag, "%s", null_line);
    return;
  }
  frame->desc.u.audio.*field = value;
  frame->desc.u.audio.flags |= flag;
}

}  // namespace

const uint32_t cir_frame_class_size[CIR_FRAME_CLASS_COUNT] = {kClassSize[0], kClassSize[1], kClassSize[2],
                                                               kClassSize[3], kClassSize[4], kClassSize[5],
                                                               kClassSize[6], kClassSize[7]};

// ---- public functions, by name ---------------------------------------------

extern "C" cir_frame_t* _cir_frame_create(cir_frame_zone_t* zone, uint32_t media_type, uint32_t size,
                                          const char* label) {
  if (!zone) {
    OSM_LOG_ASSERT("FrameZone should not be NULL");
    return nullptr;
  }
  return frame_zone_create_frame(zone, media_type, size, label);
}

cir_frame_t* _cir_frame_dup(cir_frame_zone_t* zone, cir_frame_t* src, const char* /*file*/, int /*line*/) {
  if (!zone || !src) {
    OSM_LOG_ASSERT("Invalid Null");
    return nullptr;
  }
  const uint32_t pkt_len = cir_frame_get_pkt_len(src);
  if (src->buf_size != 0 && src->buf_size < pkt_len) {
    OSM_LOG_ASSERT("Invalid pkt len(%d), buff size(%d)", static_cast<int>(pkt_len), static_cast<int>(src->buf_size));
    return nullptr;
  }
  uint32_t size = src->buf_size;
  if (cir_frame_has_pool_buffer(src)) size -= CIR_FRAME_HEADROOM;
  if (size == 0) size = pkt_len;
  // A packet grown into the head room is longer than the payload capacity;
  // the copy's buffer must still hold all of it behind the new head room.
  if (size < pkt_len) size = pkt_len;
  cir_frame_t* f = _cir_frame_create(zone, src->desc.media_type, size, src->obj.label);
  if (!f) {
    OSM_LOG_ASSERT("Failed to create frame (pktlen=%d/bufsize=%d)..ptr[mem:%p,buf_x:%p] dup_cnt:%d",
                   static_cast<int>(pkt_len), static_cast<int>(src->buf_size), src->mem,
                   static_cast<void*>(src->buf_x), src->dup_cnt);
    return nullptr;
  }
  f->dup_cnt = src->dup_cnt + 1;
  frame_desc_copy(&f->desc, &src->desc);
  if (f->desc.signal_pack) {
    osm_ova_t* own = f->desc.signal_pack;
    f->desc.signal_pack = osm_ova_dup(zone->ova_pool, own);
    osm_ova_release(own);
    if (!f->desc.signal_pack) {
      OSM_LOG_ASSERT("Failed to duplicate ova");
      osm_obj_release_default(f);
      return nullptr;
    }
  }
  if (pkt_len > 0) {
    if (!f->pkt || !src->pkt) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Invalid frame");
      osm_obj_release_default(f);
      return nullptr;
    }
    memcpy(f->pkt, src->pkt, pkt_len);
    f->pkt_head_len = src->pkt_head_len;
    f->payload_len = src->payload_len;
  }
  if (src->x_flags != 0) {
    f->x_flags = src->x_flags;
    memcpy(f->ext, src->ext, sizeof(f->ext));
  }
  return f;
}

void _cir_frame_release(cir_frame_t* frame, void* owner, const char* label, const char* file, int line) {
  if (!frame) return;
  (void)owner;
  (void)label;
  // A frame's destroy function is always cir_frame_obj_release and a frame
  // has no parent: the last release calls it directly, one call and one
  // indirect call fewer on every frame than osm_obj_release.
  if (osm_obj_release_is_last(frame, file, line)) cir_frame_obj_release(frame);
}

bool _cir_frame_retain(cir_frame_t* frame, void* owner, const char* label, const char* file, int line) {
  if (!frame) return false;
  return osm_obj_retain_ptr(frame, owner ? owner : frame, label, file, line);
}

cir_frame_t* cir_audio_frame_create(cir_frame_zone_t* zone, uint32_t size, uint32_t sample_rate, uint32_t channels,
                                    uint32_t samples_per_ch, uint32_t sample_type, const char* /*file*/,
                                    int /*line*/) {
  cir_frame_t* f = _cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, size, "audio_frame");
  if (!f) return nullptr;
  f->desc.format |= CIR_FRAME_FMT_AUDIO;
  f->desc.u.audio.format.sample_rate = sample_rate;
  f->desc.u.audio.format.channels = channels;
  f->desc.u.audio.format.samples_per_ch = samples_per_ch;
  f->desc.u.audio.format.sample_type = sample_type;
  return f;
}

int32_t cir_audio_frame_get_audio_processed_level(cir_frame_t* frame, float* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_PROCESSED_LEVEL, &cir_frame_audio_desc_t::audio_processed_level);
}

int32_t cir_audio_frame_get_chunk_id(cir_frame_t* frame, uint32_t* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_CHUNK_ID, &cir_frame_audio_desc_t::chunk_id);
}

int32_t cir_audio_frame_get_contributors(cir_frame_t* frame, cir_audio_contributors_t** out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_CONTRIBUTORS, &cir_frame_audio_desc_t::contributors);
}

int32_t cir_audio_frame_get_high_prio(cir_frame_t* frame, uint8_t* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_HIGH_PRIO, &cir_frame_audio_desc_t::high_prio);
}

int32_t cir_audio_frame_get_no_data(cir_frame_t* frame, uint8_t* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_NO_DATA, &cir_frame_audio_desc_t::no_data);
}

int32_t cir_audio_frame_get_signal_type(cir_frame_t* frame, uint32_t* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_SIGNAL_TYPE, &cir_frame_audio_desc_t::signal_type);
}

int32_t cir_audio_frame_get_silence_indication(cir_frame_t* frame, uint8_t* out) {
  return audio_get(frame, out, CIR_AUDIO_FLAG_SILENCE_INDICATION, &cir_frame_audio_desc_t::silence_indication);
}

void cir_audio_frame_set_audio_input_level(cir_frame_t* frame, float value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_INPUT_LEVEL, &cir_frame_audio_desc_t::audio_input_level,
            "Failed to set audio level. audio_frame is NULL");
}

void cir_audio_frame_set_audio_mute_status(cir_frame_t* frame, uint8_t value) {
  if (!frame) {
    OSM_LOG(OSM_LOG_MIN, kAudTag, "Failed to set audio level. audio_frame is NULL");
    return;
  }
  // Once muted, a frame stays muted.
  frame->desc.u.audio.audio_mute_status = static_cast<uint8_t>(frame->desc.u.audio.audio_mute_status | value);
  frame->desc.u.audio.flags |= CIR_AUDIO_FLAG_HIGH_PRIO | CIR_AUDIO_FLAG_INPUT_LEVEL;
}

void cir_audio_frame_set_audio_processed_level(cir_frame_t* frame, float value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_PROCESSED_LEVEL, &cir_frame_audio_desc_t::audio_processed_level,
            "Failed to set audio level. audio_frame is NULL");
}

void cir_audio_frame_set_chunk_id(cir_frame_t* frame, uint32_t value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_CHUNK_ID, &cir_frame_audio_desc_t::chunk_id,
            "Failed to set chunk_id. audio_frame is NULL");
}

void cir_audio_frame_set_contributors(cir_frame_t* frame, cir_audio_contributors_t* contributors) {
  // Only an audio frame's release gives contributors back, so no other frame may hold them.
  if (!frame || !contributors || !(frame->desc.format & CIR_FRAME_FMT_AUDIO)) {
    OSM_LOG(OSM_LOG_MIN, kAudTag, "Failed to set contributors. audio_frame(%p), contributors(%p)",
            static_cast<void*>(frame), static_cast<void*>(contributors));
    return;
  }
  if (!osm_obj_retain(contributors, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MIN, kAudTag, "Failed to retain contributors.");
    return;
  }
  cir_frame_audio_desc_t* a = &frame->desc.u.audio;
  cir_audio_contributors_t* old = (a->flags & CIR_AUDIO_FLAG_CONTRIBUTORS) ? a->contributors : nullptr;
  a->contributors = contributors;
  a->flags |= CIR_AUDIO_FLAG_CONTRIBUTORS;
  if (old) osm_obj_release(old, "dflt-user", "--", __LINE__);
}

void cir_audio_frame_set_high_prio(cir_frame_t* frame, uint8_t value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_HIGH_PRIO, &cir_frame_audio_desc_t::high_prio,
            "Failed to set high_prio. audio_frame is NULL");
}

void cir_audio_frame_set_no_data(cir_frame_t* frame, uint8_t value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_NO_DATA, &cir_frame_audio_desc_t::no_data,
            "Failed to set no_data. audio_frame is NULL");
}

void cir_audio_frame_set_signal_type(cir_frame_t* frame, uint32_t value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_SIGNAL_TYPE, &cir_frame_audio_desc_t::signal_type,
            "Failed to set signal_type. audio_frame is NULL");
}

void cir_audio_frame_set_silence_indication(cir_frame_t* frame, uint8_t value) {
  audio_set(frame, value, CIR_AUDIO_FLAG_SILENCE_INDICATION, &cir_frame_audio_desc_t::silence_indication,
            "Failed to set silence_indication. audio_frame is NULL");
}

uint32_t cir_audio_format_get_payload_size(const cir_audio_format_t* format) {
  if (!format) return 0;
  return format->samples_per_ch * cir_audio_sample_type_get_size(format->sample_type) * format->channels;
}

void cir_frame_copy_desc(cir_frame_t* dst, cir_frame_t* src) {
  if (!dst || !src) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  if (dst == src) return;
  // The target's own references are given back once the copy holds its new ones.
  cir_frame_desc_t old = dst->desc;
  frame_desc_copy(&dst->desc, &src->desc);
  frame_desc_drop_refs(&old);
}

cir_frame_t* cir_frame_create_data(cir_frame_zone_t* zone, uint32_t size, const char* /*file*/, int /*line*/) {
  cir_frame_t* f = _cir_frame_create(zone, CIR_MEDIA_TYPE_MXTP, size, "frame_data");
  if (!f) return nullptr;
  f->desc.format |= CIR_FRAME_FMT_DATA;
  memset(&f->desc.u.data, 0, sizeof(f->desc.u.data));
  return f;
}

cir_frame_t* cir_frame_create_signal(cir_frame_zone_t* zone, uint32_t signal_type, const char* /*file*/,
                                     int /*line*/) {
  cir_frame_t* f = _cir_frame_create(zone, CIR_MEDIA_TYPE_SIGNAL, 0, "frame_s");
  if (!f) return nullptr;
  f->desc.signal_pack = osm_ova_create(zone->ova_pool, 1, "frame_signal");
  if (!f->desc.signal_pack) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    osm_obj_release_default(f);
    return nullptr;
  }
  f->desc.signal_type = signal_type;
  f->desc.format |= CIR_FRAME_FMT_SIGNAL;
  return f;
}

uint32_t cir_frame_get_buffer_size(cir_frame_t* frame) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  return frame->buf_size;
}

cir_frame_desc_t* cir_frame_get_desc(cir_frame_t* frame) { return frame ? &frame->desc : nullptr; }

uint8_t* cir_frame_get_payload(cir_frame_t* frame) {
  if (!frame || !frame->pkt) return nullptr;
  return frame->pkt + frame->pkt_head_len;
}

uint32_t cir_frame_get_payload_bufsize(cir_frame_t* frame) {
  const uint32_t room = cir_frame_get_pkt_bufsize(frame);
  if (!frame || room < frame->pkt_head_len) return 0;
  return room - frame->pkt_head_len;
}

uint32_t cir_frame_get_payload_len(cir_frame_t* frame) { return frame ? frame->payload_len : 0; }

uint8_t* cir_frame_get_pkt(cir_frame_t* frame) { return frame ? frame->pkt : nullptr; }

uint32_t cir_frame_get_pkt_bufsize(cir_frame_t* frame) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return 0;
  }
  const intptr_t offset = frame->pkt - frame->buf_x;
  if (offset < 0 || static_cast<uint64_t>(offset) > frame->buf_size) {
    OSM_LOG_ASSERT("Invalid buf size %d, offset=%d", static_cast<int>(frame->buf_size), static_cast<int>(offset));
    return 0;
  }
  return frame->buf_size - static_cast<uint32_t>(offset);
}

uint32_t cir_frame_get_pkt_len(cir_frame_t* frame) { return frame ? frame->pkt_head_len + frame->payload_len : 0; }

bool cir_frame_has_pool_buffer(cir_frame_t* frame) { return frame && frame->mem; }

uint32_t cir_frame_move_pkt_head_left(cir_frame_t* frame, uint32_t n) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return kFail;
  }
  const uint64_t offset = static_cast<uint64_t>(frame->pkt - frame->buf_x);
  if (offset < n) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to move payload head (Not enough buffer head offset %d)",
            static_cast<int>(offset));
    return kFail;
  }
  if (n == 0) return 0;  // a frame without buffer has no packet pointer to move
  frame->pkt -= n;
  return n;
}

uint32_t cir_frame_move_pkt_head_right(cir_frame_t* frame, uint32_t n) {
  if (!frame) {
    OSM_LOG_ASSERT("Invalid Null");
    return kFail;
  }
  // Only the packet's own bytes can be consumed; the payload length never wraps.
  const uint64_t pkt_len = static_cast<uint64_t>(frame->pkt_head_len) + frame->payload_len;
  if (pkt_len < n) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to move payload head (Not enough buffer size)");
    return kFail;
  }
  if (n == 0) return 0;
  frame->pkt += n;
  if (frame->pkt_head_len >= n) {
    frame->pkt_head_len -= n;
  } else {
    frame->payload_len -= n - frame->pkt_head_len;
    frame->pkt_head_len = 0;
  }
  return n;
}

void cir_frame_obj_release(void* p) {
  auto* f = static_cast<cir_frame_t*>(p);
  // Most frames hold neither a signal pack nor contributors.
  const cir_frame_desc_t* d = &f->desc;
  if (d->signal_pack || ((d->format & CIR_FRAME_FMT_AUDIO) && (d->u.audio.flags & CIR_AUDIO_FLAG_CONTRIBUTORS)))
    frame_desc_drop_refs(&f->desc);
  cir_frame_zone_t* zone = f->zone;
  if (cached_frame(f)) {
    cache_give(f);
  } else {
    if (f->mem) osm_mempool_free(f->mem);
    osm_mempool_free(f);
  }
  if (zone) osm_obj_release_aux(zone, -1);
}

void cir_frame_pool_init(void) { osm_once(&g_default_once, default_zone_init, nullptr); }

cir_frame_zone_t* cir_frame_pool_get_default_zone(void) { return g_default_zone; }

bool cir_frame_set_buf_with_offset(cir_frame_t* frame, uint8_t* data, uint32_t size) {
  if (!frame || frame->mem) {
    OSM_LOG_ASSERT("Invalid frame");
    return false;
  }
  frame->buf_x = data;
  frame->pkt = data;
  frame->buf_size = size;
  frame->pkt_head_len = 0;
  frame->payload_len = 0;
  return true;
}

void cir_frame_set_payload_len(cir_frame_t* frame, uint32_t len) {
  if (frame) frame->payload_len = len;
}

void cir_frame_set_pkt_layout(cir_frame_t* frame, uint32_t head_len, uint32_t payload_len) {
  if (!frame) return;
  frame->pkt_head_len = head_len;
  frame->payload_len = payload_len;
}

void cir_frame_update_timestamp(cir_frame_t* dst, cir_frame_t* src) {
  if (!dst || !src) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  dst->desc.media_time = src->desc.media_time;
  if (src->desc.format & CIR_FRAME_FMT_RTP) {
    dst->desc.format |= CIR_FRAME_FMT_RTP;
    dst->desc.rtp_desc.xts = src->desc.rtp_desc.xts;
  }
}

cir_frame_zone_t* cir_frame_zone_create(osm_zone_t* zone, const char* name, int32_t largest_class, int32_t option,
                                        int32_t per_chunk) {
  // Class 8 is an old alias of 5; anything else outside the table would index past it.
  if (largest_class < 0 || largest_class > 8) {
    OSM_LOG_ASSERT("Invalid argument");
    return nullptr;
  }
  if (largest_class == 8) largest_class = 5;
  if (!name) name = "";
  cir_frame_zone_t* z = zone_make(zone, name, largest_class, option, name, per_chunk);
  if (!z) return nullptr;
  z->ova_pool = osm_ova_pool_create(zone, name);
  z->pool_chunk = per_chunk < 10 ? per_chunk : 10;
  return z;
}

int32_t cir_frame_zone_get_live_frames(cir_frame_zone_t* zone) {
  return osm_obj_get_aux(zone);
}

void cir_frame_zone_obj_release(void* p) {
  auto* z = static_cast<cir_frame_zone_t*>(p);
  for (int i = 0; i < static_cast<int>(CIR_FRAME_CLASS_COUNT); ++i) osm_mempool_release(z->buf_pools[i]);
  osm_mempool_release(z->desc_pool);
  osm_mempool_release(z->ova_pool);
  void (*cb)(void*) = z->release_cb;
  void* user = z->release_user;
  osm_mem_release(z);
  if (cb) cb(user);
}

const char* cir_signal_type_to_str(uint32_t type) {
  switch (type) {
    case CIR_SIGNAL_TYPE_UNKNOWN:
      return "UNKNOWN";
    case CIR_SIGNAL_TYPE_START_DTX:
      return "START_DTX";
    case CIR_SIGNAL_TYPE_START_AUDIO_CHUNK:
      return "START_AUDIO_CHUNK";
    case CIR_SIGNAL_TYPE_REMOTE_RESTARTED:
      return "REMOTE_RESTARTED";
    case CIR_SIGNAL_TYPE_EVENT:
      return "EVENT";
    case CIR_SIGNAL_TYPE_REQ_RETRANS_RTP:
      return "REQ_RETRANS_RTP";
    case CIR_SIGNAL_TYPE_PING:
      return "PING";
    default:
      return "undef-cir-signal-type";
  }
}

double cir_util_samples_to_ms(uint32_t rate, uint32_t samples) {
  if (rate == 0) return 0.0;
  return static_cast<double>(samples) * 1000.0 / static_cast<double>(rate);
}

uint32_t cir_util_ms_to_samples(uint32_t rate, uint32_t ms) { return rate * ms / 1000; }

char* cir_util_bitrate_to_str(uint32_t frames, uint32_t bytes, char* buf, size_t size) {
  return cir_util_pkts_bytes_to_str(frames, bytes, buf, size);
}
