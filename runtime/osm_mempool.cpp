#include "runtime/osm_mempool.h"

#include <atomic>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"

constexpr char kTag[] = "MEMPOOL";

struct osm_mempool {
  osm_obj_t obj;       // label = name cut to 15
  osm_zone_t* zone;    // retained with owner "MEMPOOL", may be null
  osm_list_t chunks;   // guarded by lock
  osm_list_t free;     // guarded by lock; head = next block handed out
  int32_t lock;
  uint64_t block_size;
  uint64_t per_chunk;
  char name[1];        // the full name, terminated (allocated with room for it)
};

// One block inside a chunk; the user area follows it.
struct pool_block {
  osm_mempool_t* pool;
  osm_obj_t obj;        // label "<pool-chunk>", destroy osm_mempool_chunkobj_release
  osm_list_t fnode;     // on the free list while free, self-linked while handed out; owner = user area
};

static_assert(sizeof(pool_block) % 8 == 0, "pool block header keeps user areas 8-aligned");

static size_t block_stride(const osm_mempool_t* pool) {
  return sizeof(pool_block) + ((pool->block_size + 7) & ~static_cast<uint64_t>(7));
}

static pool_block* block_of(void* user) {
  return reinterpret_cast<pool_block*>(static_cast<uint8_t*>(user) - sizeof(pool_block));
}

// Caller holds the pool's lock.
static bool mempool_add_chunk(osm_mempool_t* pool) {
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
    osm_list_insert_after(&pool->free, &b->fnode);
  }
  return true;
}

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
  osm_list_init(&pool->free, nullptr);
  pool->lock = 0;
  pool->block_size = block_size;
  pool->per_chunk = per_chunk;
  memcpy(pool->name, name, nlen + 1);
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
  if (!osm_mempool_retain(pool)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Mempool(%p) is already released", static_cast<void*>(pool));
    return nullptr;
  }
  void* user = nullptr;
  {
    osm_spin_guard g(&pool->lock);
    if (pool->free.next != &pool->free || mempool_add_chunk(pool)) {
      osm_list_t* n = pool->free.next;
      osm_list_unlink(n);
      user = n->owner;
    }
  }
  osm_mempool_release(pool);
  return user;
}

bool osm_mempool_block_retain(void* p) {
  if (!p) return false;
  pool_block* b = block_of(p);
  return osm_obj_retain_ptr(&b->obj, &b->obj, "dflt-user", "--", __LINE__);
}

void osm_mempool_chunkobj_release(void* blk) {
  pool_block* b = static_cast<pool_block*>(blk);
  osm_mempool_t* pool = b->pool;
  osm_spin_guard g(&pool->lock);
  if (b->fnode.next != &b->fnode) {
    // Freed twice: the block is already armed on the free list. Give it its
    // count back so that its next taker holds a normal block.
    std::atomic_ref<int32_t>(b->obj.refcnt).store(1, std::memory_order_release);
    OSM_LOG_ASSERT("chunk node is not empty(list-initialized)");
    return;
  }
  osm_list_insert_after(&pool->free, &b->fnode);
  std::atomic_ref<int32_t>(b->obj.refcnt).store(1, std::memory_order_release);
}

void osm_mempool_free(void* p) {
  if (!p) return;
  pool_block* b = block_of(p);
  osm_obj_release_ptr(&b->obj, &b->obj, "dflt-user", "--", __LINE__);
}

uint64_t osm_mempool_get_block_size(osm_mempool_t* pool) { return pool ? pool->block_size : 0; }

const char* osm_mempool_get_label(osm_mempool_t* pool) {
  if (!pool) return nullptr;
  return pool->name[0] ? pool->name : "_nolabel";
}

void osm_mempool_obj_release(void* p) {
  osm_mempool_t* pool = static_cast<osm_mempool_t*>(p);
  osm_list_t local;
  {
    osm_spin_guard g(&pool->lock);
    osm_list_move_all(&pool->chunks, &local);
    osm_list_init(&pool->free, nullptr);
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
