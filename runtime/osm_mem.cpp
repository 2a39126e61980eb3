#include "runtime/osm_mem.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_spin.h"

// Blocks of this many bytes in all (header, alignment slack, guard included)
// or more come from the private heap, so that large media and log buffers do
// not fragment the general-purpose heap.
static constexpr size_t kPrivateHeapThreshold = 16000;
static constexpr char kGuard[4] = {'O', 'S', 'M', 'S'};

// The private heap maps large blocks straight from the kernel. Under
// AddressSanitizer they stay on the general heap so that leak checking
// covers them too.
#if defined(__SANITIZE_ADDRESS__)
#define OSM_PRIVATE_HEAP_IS_MALLOC 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSM_PRIVATE_HEAP_IS_MALLOC 1
#endif
#endif

static void* private_heap_alloc(size_t total) {
#ifdef OSM_PRIVATE_HEAP_IS_MALLOC
  return malloc(total);
#else
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

static void private_heap_free(void* raw, size_t total) {
#ifdef OSM_PRIVATE_HEAP_IS_MALLOC
  (void)total;
  free(raw);
#else
  munmap(raw, total);
#endif
}

static osm_mem_hdr_t* hdr_of(const void* p) {
  return reinterpret_cast<osm_mem_hdr_t*>(const_cast<uint8_t*>(static_cast<const uint8_t*>(p)) -
                                          sizeof(osm_mem_hdr_t));
}

// Total bytes taken from the heap for a block; false when the sum wraps.
static bool mem_total(size_t align, size_t size, size_t* total) {
  size_t t;
  if (__builtin_add_overflow(align, size, &t)) return false;
  if (__builtin_add_overflow(t, sizeof(osm_mem_hdr_t) + sizeof(kGuard), &t)) return false;
  *total = t;
  return true;
}

static osm_zone_t* hdr_zone(osm_mem_hdr_t* hdr) {
  return std::atomic_ref<osm_zone_t*>(hdr->zone).load(std::memory_order_acquire);
}

void* osm_mem_calloc(osm_zone_t* zone, size_t align, size_t count, size_t size) {
  size_t n;
  if (__builtin_mul_overflow(count, size, &n)) return nullptr;
  void* p = osm_mem_malloc(zone, align, n);
  if (p) memset(p, 0, n);
  return p;
}

void osm_mem_check_guard(const char* func, osm_mem_hdr_t* hdr) {
  const uint8_t* guard = static_cast<const uint8_t*>(hdr->user) + hdr->size;
  if (memcmp(guard, kGuard, sizeof(kGuard)) == 0) return;
  osm_zone_t* zone = hdr_zone(hdr);
  fprintf(stderr, "%s: detected buffer overflow at block %p/%p (%zu bytes allocated) in zone \"%s\"\n", func,
          hdr->user, static_cast<void*>(hdr), static_cast<size_t>(hdr->size), osm_zone_get_label(zone));
  fflush(stderr);
  abort();
}

osm_obj_t* osm_mem_get_obj(void* p) { return p ? &hdr_of(p)->obj : nullptr; }

size_t osm_mem_get_size(const void* p) { return p ? hdr_of(p)->size : 0; }

osm_zone_t* osm_mem_get_zone(void* p) { return p ? hdr_zone(hdr_of(p)) : nullptr; }

void* osm_mem_malloc(osm_zone_t* zone, size_t align, size_t size) {
  if (align > 1 && (align & (align - 1)) != 0) {
    OSM_LOG_ASSERT("alignment(%zu) is not a power of two", align);
    return nullptr;
  }
  size_t total;
  if (!mem_total(align, size, &total)) return nullptr;
  uint8_t* raw =
      static_cast<uint8_t*>(total < kPrivateHeapThreshold ? malloc(total) : private_heap_alloc(total));
  if (!raw) return nullptr;

  uint8_t* user = raw + sizeof(osm_mem_hdr_t);
  if (align >= 2) {
    uintptr_t rem = reinterpret_cast<uintptr_t>(user) & (align - 1);
    if (rem) user += align - rem;
  }
  osm_mem_hdr_t* hdr = hdr_of(user);
  osm_obj_init(&hdr->obj, zone ? zone->obj.label : "<none-zmem>", osm_mem_obj_release, hdr);
  hdr->size = size;
  hdr->align = align;
  hdr->znode.next = &hdr->znode;
  hdr->znode.prev = &hdr->znode;
  hdr->znode.owner = hdr;
  hdr->zone = zone;
  hdr->raw = raw;
  hdr->user = user;
  memcpy(user + size, kGuard, sizeof(kGuard));
  if (zone) {
    osm_spin_guard g(&zone->lock);
    osm_list_insert_after(&zone->blocks, &hdr->znode);
  }
  return user;
}

void osm_mem_obj_release(void* h) {
  osm_mem_hdr_t* hdr = static_cast<osm_mem_hdr_t*>(h);
  osm_mem_check_guard("osm_mem_obj_release", hdr);
  if (osm_zone_t* zone = hdr_zone(hdr)) {
    osm_spin_guard g(&zone->lock);
    // A destroyed zone cuts its blocks loose (zone = null) under its lock;
    // a block cut loose never touches the zone again.
    if (hdr_zone(hdr)) osm_list_unlink(&hdr->znode);
  }
  size_t total = 0;
  mem_total(hdr->align, hdr->size, &total);
  if (total >= kPrivateHeapThreshold)
    private_heap_free(hdr->raw, total);
  else
    free(hdr->raw);
}

bool osm_mem_realloc(void** p, size_t size) {
  if (!p || !*p) {
    OSM_LOG_ASSERT_EMPTY();
    return false;
  }
  osm_mem_hdr_t* hdr = hdr_of(*p);
  osm_mem_check_guard("osm_mem_realloc", hdr);
  if (hdr->size == size) return true;
  // A shared block is never moved: other holders keep its address.
  if (std::atomic_ref<int32_t>(hdr->obj.refcnt).load(std::memory_order_acquire) != 1) return false;
  void* np = osm_mem_malloc(hdr_zone(hdr), hdr->align, size);
  if (!np) return false;
  memcpy(np, *p, size < hdr->size ? size : hdr->size);
  osm_mem_release(*p);
  *p = np;
  return true;
}

void osm_mem_release(void* p) {
  if (!p) return;
  osm_obj_release_ptr(&hdr_of(p)->obj, &hdr_of(p)->obj, "dflt-user", "--", __LINE__);
}

bool osm_mem_retain(void* p) {
  if (!p) return false;
  return osm_obj_retain_ptr(&hdr_of(p)->obj, &hdr_of(p)->obj, "dflt-user", "--", __LINE__);
}

osm_zone_t* osm_zone_create(const char* name) {
  osm_zone_t* zone = static_cast<osm_zone_t*>(osm_mem_malloc(nullptr, 8, sizeof(osm_zone_t)));
  if (!zone) return nullptr;
  osm_obj_init(&zone->obj, (name && *name) ? name : "_nolabel", osm_zone_obj_release, zone);
  osm_list_init(&zone->blocks, nullptr);
  zone->lock = 0;
  return zone;
}

const char* osm_zone_get_label(osm_zone_t* zone) { return zone ? zone->obj.label : "null-zone"; }

void osm_zone_obj_release(void* z) {
  osm_zone_t* zone = static_cast<osm_zone_t*>(z);
  osm_list_t local;
  {
    osm_spin_guard g(&zone->lock);
    osm_list_move_all(&zone->blocks, &local);
    // Cut every listed block loose while holding the lock, so that a block
    // outliving this zone (retained elsewhere) never touches it again.
    for (osm_list_t* n = local.next; n != &local; n = n->next) {
      std::atomic_ref<osm_zone_t*>(static_cast<osm_mem_hdr_t*>(n->owner)->zone)
          .store(nullptr, std::memory_order_release);
    }
  }
  while (local.next != &local) {
    osm_list_t* n = local.next;
    osm_list_unlink(n);
    osm_mem_hdr_t* hdr = static_cast<osm_mem_hdr_t*>(n->owner);
    osm_obj_release_ptr(&hdr->obj, &hdr->obj, "dflt-user", "--", __LINE__);
  }
  osm_mem_release(zone);
}
