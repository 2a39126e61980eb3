#include "runtime/osm_mempool.h"

#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"
#include "runtime/osm_thread_annotations.h"

constexpr char kTag[] = "MEMPOOL";

// Free blocks live in two places: the pool's own free stack (under its spin
// lock) and small per-thread caches, one entry per pool a thread uses. A
// thread takes from and gives back to its cache without any shared write and
// meets the pool's lock once per batch: when its entry runs empty it takes a
// batch, when it runs full it gives the whole entry back. So the thread that
// frees the blocks of a task queue or a frame zone and the threads that take
// them exchange them in batches, not one locked operation per block.
//
// A cache entry never holds a reference on its pool (a pool would then live
// as long as some idle thread's cache). Instead each pool holds a slot of a
// process-wide table while it lives; the entry remembers the slot's
// generation, and the pool's destruction moves the generation on, so a stale
// entry is recognised and forgotten (its blocks went with the pool's chunks).
// Giving an entry back locks the slot word at its generation first, and the
// destruction waits for that lock, so the pool cannot go while blocks are
// being handed back to it.
struct osm_mempool {
  osm_obj_t obj;          // label = name cut to 15
  osm_zone_t* zone;       // retained with owner "MEMPOOL", may be null
  osm_list_t chunks;      // guarded by lock
  osm_list_t* free_top;   // guarded by lock: single free blocks' nodes linked through next, newest first
  osm_list_t* depot;      // guarded by lock: chains that caches gave back whole (see give_chain_locked)
  int32_t lock;
  uint32_t slot;          // cache slot, or kNoSlot: blocks of this pool are not cached
  uint64_t gen;           // the slot's generation while this pool holds it
  uint32_t cache_max;     // blocks one thread may cache (0: none)
  uint64_t block_size;
  uint64_t per_chunk;
  char name[1];           // the full name, terminated (allocated with room for it)
};

// One block inside a chunk; the user area follows it.
struct pool_block {
  osm_mempool_t* pool;
  osm_obj_t obj;        // label "<pool-chunk>", destroy osm_mempool_chunkobj_release
  // Self-linked with owner = the user area while handed out. While free, next
  // is the next free block (null at the end); the first block of a chain in
  // the depot keeps the next chain in prev and the chain's length in owner.
  osm_list_t fnode;
};

static_assert(sizeof(pool_block) % 8 == 0, "pool block header keeps user areas 8-aligned");

namespace {

constexpr uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr uint32_t kSlots = 4096;
constexpr uint32_t kWays = 16;            // cache entries per thread
constexpr uint32_t kMaxCached = 64;       // blocks per entry at most
constexpr uint64_t kCacheBytes = 65536;   // and at most this much memory per entry

// Slot words: generation << 1 | busy. A pool takes a free slot and the next
// generation; entries holding an older generation are stale.
struct SlotTable {
  std::atomic<uint64_t> word[kSlots];
  osm::Mutex mu;
  uint32_t free_stack[kSlots] OSM_GUARDED_BY(mu);
  uint32_t free_count OSM_GUARDED_BY(mu);
  uint32_t next OSM_GUARDED_BY(mu);
};
SlotTable g_slots;  // zero-initialised before anything runs

bool slot_acquire(uint32_t* slot, uint64_t* gen) {
  uint32_t s;
  {
    osm::MutexLock g(g_slots.mu);
    if (g_slots.free_count > 0) {
      s = g_slots.free_stack[--g_slots.free_count];
    } else if (g_slots.next < kSlots) {
      s = g_slots.next++;
    } else {
      return false;
    }
  }
  const uint64_t next_gen = (g_slots.word[s].load(std::memory_order_acquire) >> 1) + 1;
  g_slots.word[s].store(next_gen << 1, std::memory_order_release);
  *slot = s;
  *gen = next_gen;
  return true;
}

// Locks the slot for handing blocks back to its pool; false once the pool of
// that generation is gone.
bool slot_lock(uint32_t slot, uint64_t gen) {
  std::atomic<uint64_t>& w = g_slots.word[slot];
  uint32_t tries = 0;
  for (;;) {
    uint64_t cur = w.load(std::memory_order_acquire);
    if ((cur >> 1) != gen) return false;
    if (!(cur & 1) && w.compare_exchange_weak(cur, cur | 1, std::memory_order_acquire, std::memory_order_relaxed))
      return true;
    osm_spin_backoff(&tries);
  }
}

void slot_unlock(uint32_t slot, uint64_t gen) { g_slots.word[slot].store(gen << 1, std::memory_order_release); }

// The pool is going: waits for a hand-back in progress, then makes every
// entry of this generation stale and frees the slot.
void slot_retire(uint32_t slot, uint64_t gen) {
  std::atomic<uint64_t>& w = g_slots.word[slot];
  uint64_t expected = gen << 1;
  uint32_t tries = 0;
  while (!w.compare_exchange_weak(expected, (gen + 1) << 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    expected = gen << 1;
    osm_spin_backoff(&tries);
  }
  osm::MutexLock g(g_slots.mu);
  g_slots.free_stack[g_slots.free_count++] = slot;
}

size_t block_stride(const osm_mempool_t* pool) {
  return sizeof(pool_block) + ((pool->block_size + 7) & ~static_cast<uint64_t>(7));
}

pool_block* block_of(void* user) {
  return reinterpret_cast<pool_block*>(static_cast<uint8_t*>(user) - sizeof(pool_block));
}

// Caller holds the pool's lock.
bool mempool_add_chunk(osm_mempool_t* pool) {
  size_t stride = block_stride(pool);
  size_t bytes;
  if (__builtin_mul_overflow(stride, static_cast<size_t>(pool->per_chunk), &bytes) ||
      __builtin_add_overflow(bytes, sizeof(osm_list_t), &bytes))
    return false;
  uint8_t* chunk = static_cast<uint8_t*>(osm_mem_malloc(pool->zone, 8, bytes));
  if (!chunk) return false;
  osm_list_t* cnode = reinterpret_cast<osm_list_t*>(chunk);
  cnode->owner = chunk;
  osm_list_insert_before(&pool->chunks, cnode);
  uint8_t* p = chunk + sizeof(osm_list_t);
  for (uint64_t i = 0; i < pool->per_chunk; ++i, p += stride) {
    pool_block* b = reinterpret_cast<pool_block*>(p);
    b->pool = pool;
    osm_obj_init(&b->obj, "<pool-chunk>", osm_mempool_chunkobj_release, b);
    b->fnode.owner = p + sizeof(pool_block);
    b->fnode.prev = nullptr;
    b->fnode.next = pool->free_top;
    pool->free_top = &b->fnode;
  }
  return true;
}

uint8_t* user_of(osm_list_t* n) { return reinterpret_cast<uint8_t*>(n) - offsetof(pool_block, fnode) + sizeof(pool_block); }

// A block leaves the free blocks: its node is self-linked while handed out.
void* hand_out(osm_list_t* n) {
  n->next = n;
  n->prev = n;
  n->owner = user_of(n);
  return n->owner;
}

// Caller holds the lock. Takes a chain for a thread's cache: the chain given
// back last, whole, else up to `want` single blocks (a new chunk when there
// are none). *count gets the chain's length.
osm_list_t* take_chain_locked(osm_mempool_t* pool, uint32_t want, uint32_t* count) {
  if (osm_list_t* c = pool->depot) {
    pool->depot = c->prev;
    *count = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->owner));
    c->prev = nullptr;
    c->owner = user_of(c);
    return c;
  }
  *count = 0;
  if (!pool->free_top && !mempool_add_chunk(pool)) return nullptr;
  osm_list_t* head = pool->free_top;
  osm_list_t* last = head;
  uint32_t n = 1;
  while (n < want && last->next) {
    last = last->next;
    ++n;
  }
  pool->free_top = last->next;
  last->next = nullptr;
  *count = n;
  return head;
}

// Caller holds the lock. One block: a single one, else the first of the top
// chain, else one of a new chunk.
osm_list_t* take_one_locked(osm_mempool_t* pool) {
  if (!pool->free_top && pool->depot) {
    osm_list_t* c = pool->depot;
    const uintptr_t len = reinterpret_cast<uintptr_t>(c->owner);
    if (osm_list_t* rest = c->next) {
      rest->prev = c->prev;
      rest->owner = reinterpret_cast<void*>(len - 1);
      pool->depot = rest;
    } else {
      pool->depot = c->prev;
    }
    return c;
  }
  if (!pool->free_top && !mempool_add_chunk(pool)) return nullptr;
  osm_list_t* n = pool->free_top;
  pool->free_top = n->next;
  return n;
}

// Caller holds the lock. A chain of `count` blocks goes back whole, so that
// the next cache to run empty takes it without walking it.
void give_chain_locked(osm_mempool_t* pool, osm_list_t* head, uint32_t count) {
  head->prev = pool->depot;
  head->owner = reinterpret_cast<void*>(static_cast<uintptr_t>(count));
  pool->depot = head;
}

struct CacheEntry {
  uint32_t slot;
  uint64_t gen;  // 0: empty entry
  osm_mempool_t* pool;
  osm_list_t* head;  // free blocks linked through next, newest first
  uint32_t count;
};

// Gives the entry's blocks back when its pool still lives (else they went
// with its chunks); the entry stays claimed, empty.
void entry_give_back(CacheEntry* e) {
  if (e->head && slot_lock(e->slot, e->gen)) {
    {
      osm_spin_guard g(&e->pool->lock);
      give_chain_locked(e->pool, e->head, e->count);
    }
    slot_unlock(e->slot, e->gen);
  }
  e->head = nullptr;
  e->count = 0;
}

void entry_flush(CacheEntry* e) {
  entry_give_back(e);
  e->gen = 0;
  e->pool = nullptr;
}

// Trivially destructible, so that reaching it is a plain thread-local access;
// the thread's exit hands its entries back through a key destructor,
// registered on first use.
struct ThreadCache {
  CacheEntry e[kWays];
  bool registered;
  bool dead;  // set at the thread's exit: later frees on this thread go to the pools
};

thread_local ThreadCache t_cache;

pthread_key_t g_exit_key;
std::once_flag g_exit_key_once;

void thread_cache_exit(void* p) {
  auto* c = static_cast<ThreadCache*>(p);
  for (CacheEntry& entry : c->e) entry_flush(&entry);
  c->dead = true;
  c->registered = false;
}

// The calling thread's entry for the pool (claimed when it held another
// pool), or null when the pool's blocks are not cached.
CacheEntry* entry_for(osm_mempool_t* pool) {
  if (pool->cache_max == 0) return nullptr;
  ThreadCache& c = t_cache;
  if (__builtin_expect(!c.registered, 0)) {
    if (c.dead) return nullptr;
    std::call_once(g_exit_key_once, [] { pthread_key_create(&g_exit_key, thread_cache_exit); });
    pthread_setspecific(g_exit_key, &c);
    c.registered = true;
  }
  CacheEntry* e = &c.e[pool->slot % kWays];
  if (e->gen != pool->gen || e->slot != pool->slot) {
    entry_flush(e);
    e->slot = pool->slot;
    e->gen = pool->gen;
    e->pool = pool;
  }
  return e;
}

}  // namespace

osm_mempool_t* _osm_mempool_pool_create(const char* name, osm_zone_t* zone, uint64_t per_chunk,
                                        uint64_t block_size) {
  if (zone && !osm_obj_retain(zone, "MEMPOOL", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  if (!name) name = "";
  size_t nlen = strlen(name);
  osm_mempool_t* pool =
      static_cast<osm_mempool_t*>(osm_mem_malloc(zone, 8, offsetof(osm_mempool_t, name) + nlen + 1));
  if (!pool) {
    osm_obj_release(zone, "MEMPOOL", "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(&pool->obj, name, osm_mempool_obj_release, pool);
  pool->zone = zone;
  osm_list_init(&pool->chunks, nullptr);
  pool->free_top = nullptr;
  pool->depot = nullptr;
  pool->lock = 0;
  pool->block_size = block_size;
  pool->per_chunk = per_chunk;
  memcpy(pool->name, name, nlen + 1);
  const uint64_t stride = block_stride(pool);
  const uint64_t by_bytes = kCacheBytes / stride;
  pool->cache_max = static_cast<uint32_t>(by_bytes < kMaxCached ? by_bytes : kMaxCached);
  if (pool->cache_max < 2 || !slot_acquire(&pool->slot, &pool->gen)) {
    pool->cache_max = 0;
    pool->slot = kNoSlot;
    pool->gen = 0;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "Create Completed(%s:%p) zone(%s)", pool->name, static_cast<void*>(pool),
          osm_zone_get_label(zone));
  {
    osm_spin_guard g(&pool->lock);
    mempool_add_chunk(pool);
  }
  return pool;
}

void* _osm_mempool_calloc(osm_mempool_t* pool) {
  void* p = _osm_mempool_malloc(pool);
  if (p) memset(p, 0, pool->block_size);
  return p;
}

void* _osm_mempool_malloc(osm_mempool_t* pool) {
  if (!pool) return nullptr;
  // A taker holds the pool; a count already at 0 means it is being destroyed.
  if (std::atomic_ref<int32_t>(pool->obj.refcnt).load(std::memory_order_relaxed) <= 0) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Mempool(%p) is already released", static_cast<void*>(pool));
    return nullptr;
  }
  if (CacheEntry* e = entry_for(pool)) {
    if (!e->head) {
      osm_spin_guard g(&pool->lock);
      e->head = take_chain_locked(pool, (pool->cache_max + 1) / 2, &e->count);
    }
    osm_list_t* n = e->head;
    if (!n) return nullptr;
    e->head = n->next;
    --e->count;
    // The next block was most likely freed on another thread: fetch it now.
    if (e->head) __builtin_prefetch(e->head, 1);
    return hand_out(n);
  }
  osm_spin_guard g(&pool->lock);
  osm_list_t* n = take_one_locked(pool);
  return n ? hand_out(n) : nullptr;
}

bool osm_mempool_block_retain(void* p) {
  if (!p) return false;
  pool_block* b = block_of(p);
  return osm_obj_retain_ptr(&b->obj, &b->obj, "dflt-user", "--", __LINE__);
}

void osm_mempool_chunkobj_release(void* blk) {
  pool_block* b = static_cast<pool_block*>(blk);
  std::atomic_ref<int32_t> cnt(b->obj.refcnt);
  if (b->fnode.next != &b->fnode) {
    // Freed twice: the block is already free. Give it its count back so that
    // its next taker holds a normal block.
    cnt.store(1, std::memory_order_release);
    OSM_LOG_ASSERT("chunk node is not empty(list-initialized)");
    return;
  }
  // Re-armed in place for the next taker.
  cnt.store(1, std::memory_order_relaxed);
  osm_mempool_t* pool = b->pool;
  if (CacheEntry* e = entry_for(pool)) {
    if (e->count >= pool->cache_max) entry_give_back(e);
    b->fnode.next = e->head;
    b->fnode.prev = nullptr;
    e->head = &b->fnode;
    ++e->count;
    return;
  }
  osm_spin_guard g(&pool->lock);
  b->fnode.prev = nullptr;
  b->fnode.next = pool->free_top;
  pool->free_top = &b->fnode;
}

void osm_mempool_free(void* p) {
  if (!p) return;
  pool_block* b = block_of(p);
  // A block counted once is held by the caller alone: nobody else may retain
  // or release it now, so it goes back without an atomic round trip on its
  // count (which stays 1, the armed state of a free block).
  if (std::atomic_ref<int32_t>(b->obj.refcnt).load(std::memory_order_acquire) == 1) {
    osm_mempool_chunkobj_release(b);
    return;
  }
  osm_obj_release_ptr(&b->obj, &b->obj, "dflt-user", "--", __LINE__);
}

uint64_t osm_mempool_get_block_size(osm_mempool_t* pool) { return pool ? pool->block_size : 0; }

const char* osm_mempool_get_label(osm_mempool_t* pool) {
  if (!pool) return nullptr;
  return pool->name[0] ? pool->name : "_nolabel";
}

void osm_mempool_obj_release(void* p) {
  osm_mempool_t* pool = static_cast<osm_mempool_t*>(p);
  // Entries of other threads become stale first; a hand-back in progress
  // finishes before.
  if (pool->slot != kNoSlot) slot_retire(pool->slot, pool->gen);
  osm_list_t local;
  {
    osm_spin_guard g(&pool->lock);
    osm_list_move_all(&pool->chunks, &local);
    pool->free_top = nullptr;
    pool->depot = nullptr;
  }
  while (local.next != &local) {
    osm_list_t* n = local.next;
    osm_list_unlink(n);
    osm_mem_release(n->owner);
  }
  osm_zone_t* zone = pool->zone;
  osm_mem_release(pool);
  osm_obj_release(zone, "MEMPOOL", "--", __LINE__);
}

void osm_mempool_release(osm_mempool_t* pool) {
  if (!pool) return;
  osm_obj_release_ptr(pool, pool, "dflt-user", "--", __LINE__);
}

bool osm_mempool_retain(osm_mempool_t* pool) {
  if (!pool) return false;
  return osm_obj_retain_ptr(pool, pool, "dflt-user", "--", __LINE__);
}
