// Argument packs: pooled records that carry a task's values, byte copies and
// object references from the poster to the handler.
#include "runtime/osm_ova.h"

#include "runtime/osm_log.h"
#include "runtime/osm_workqueue.h"

constexpr char kTag[] = "OVA";

namespace {

osm_once_t g_pool_once;
// Set once by pool_setup_once, which every osm_ova_create passes through before reading it.
osm_mempool_t* g_pool;  // "osm_ova_pool", never released

void pool_setup_once(void*) { g_pool = osm_ova_pool_create(nullptr, "osm_ova_pool"); }

void _osm_ova_create_fail_handler(const char* label) {
  OSM_LOG(OSM_LOG_CRIT, kTag, "Failed to create ova(%s)", label ? label : "");
}

// Empties the owned lists; the pack itself stays.
void ova_drop_contents(osm_ova_t* ova) {
  for (int32_t i = 0; i < ova->block_count; ++i) osm_mem_release(ova->blocks[i]);
  ova->block_count = 0;
  for (int32_t i = 0; i < ova->obj_count; ++i) osm_obj_release_default(ova->objs[i]);
  ova->obj_count = 0;
  osm_hashmap_release(ova->keyed);
  ova->keyed = nullptr;
}

}  // namespace

void* _osm_ova_arg(osm_ova_t* ova, int32_t size) {
  if (!ova || ova->is_osm_ap != 1 || size < 0) {
    OSM_LOG_ASSERT("Ova must be created with TRUE is_osm_ap");
    return nullptr;
  }
  // Rounds up to whole slots: 5 gives 8, 8 stays 8, 12 gives 16. The writer advances in steps of 8
  // too, so reader and writer stay aligned.
  const int32_t step = (size + 7) & ~7;
  const size_t read = static_cast<size_t>(ova->rpos - ova->start);
  // Compares with the bytes written, not with the area size. After three values used is 24, so a
  // fourth read would need 32 and gets null, with the read position unmoved.
  if (read + static_cast<size_t>(step) > ova->used) {
    OSM_LOG_ASSERT("Already read all params (size=%d,%d)", size, step);
    return nullptr;
  }
  void* p = ova->rpos;
  ova->rpos += step;
  return p;
}

uint64_t _osm_ova_next_plain(osm_ova_t* src) {
  // Plain sources carry their values behind the area-start field, which
  // serves as a running pointer; a pack without one has nothing to read.
  if (!src || !src->start) {
    OSM_LOG_ASSERT_EMPTY();
    return 0;
  }
  uint64_t v;
  memcpy(&v, src->start, sizeof(v));
  // Moves start itself, so the values can be walked only once through this record.
  src->start += OSM_OVA_SLOT_SIZE;
  return v;
}

bool _osm_ova_add_obj_safety(osm_ova_t* ova, void* obj) {
  // The retain comes last in the chain, so a full list or a null object fails without taking a
  // reference that nobody would give back.
  if (ova && obj && ova->obj_count < OSM_OVA_MAX_OBJS && osm_obj_retain_default(obj)) {
    ova->objs[ova->obj_count++] = static_cast<osm_obj_t*>(obj);
    return true;
  }
  OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to store object(%p)", obj);
  return false;
}

void _osm_ova_put_fail(osm_ova_t* /*ova*/, int32_t reason) {
  if (reason == OSM_OVA_FAIL_OVERFLOW)
    OSM_LOG_ASSERT("Ova overflow");
  else
    OSM_LOG_ASSERT("Ova must be created with TRUE is_osm_ap");
}

void* osm_ova_add_bytes(osm_ova_t* ova, const void* data, int32_t length) {
  // The limits are checked before allocating, so a block that exists always has a place in the
  // list and is released with the pack.
  if (!ova || ova->is_osm_ap != 1 || !data || length <= 0 || ova->block_count >= OSM_OVA_MAX_BLOCKS)
    return nullptr;
  void* b = osm_mem_malloc(nullptr, 8, static_cast<size_t>(length));
  if (!b) return nullptr;
  memcpy(b, data, static_cast<size_t>(length));
  ova->blocks[ova->block_count++] = b;
  return b;
}

osm_ova_t* osm_ova_create(osm_mempool_t* pool, uint8_t is_osm_ap, const char* label) {
  // Runs even when the caller names a pool, so the shared pool exists after the first pack of
  // either kind.
  osm_once(&g_pool_once, pool_setup_once, nullptr);
  if (pool && !osm_mempool_retain(pool)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to retain ova_pool(%p)", static_cast<void*>(pool));
    return nullptr;
  }
  // The memory is zeroed. A record that is not an argument pack therefore keeps a null start,
  // which _osm_ova_next_plain reports instead of reading.
  auto* ova = static_cast<osm_ova_t*>(_osm_mempool_calloc(pool ? pool : g_pool));
  if (!ova) {
    OSM_LOG_ASSERT("ova malloc fail");
    _osm_ova_create_fail_handler(label);
    osm_mempool_release(pool);
    return nullptr;
  }
  ova->is_osm_ap = is_osm_ap;
  if (is_osm_ap == 1) {
    ova->used = 0;
    ova->start = ova->area;
    ova->rpos = ova->area;
    ova->end = ova->area + OSM_OVA_AREA_SIZE;
    ova->block_count = 0;
    ova->obj_count = 0;
  }
  // Stores the caller's pool, not the one actually used: null means the shared pool, on which the
  // pack holds no reference.
  ova->pool = pool;
  osm_obj_init(ova, label ? label : "", osm_ova_obj_release, ova);
  OSM_LOG(OSM_LOG_DBG, kTag, "Create Completed");
  return ova;
}

osm_ova_t* osm_ova_dup(osm_mempool_t* pool, osm_ova_t* src) {
  if (!src || src->is_osm_ap != 1) {
    OSM_LOG_ASSERT("Not supported type");
    return nullptr;
  }
  // The new pack starts with its read position at the area start, so the duplicate yields all
  // values even if the source was partly read.
  osm_ova_t* d = osm_ova_create(pool, 1, src->obj.label);
  if (!d) return nullptr;
  // Only the written part is copied: three values mean 24 bytes.
  memcpy(d->area, src->area, src->used);
  d->used = src->used;
  // Shared, not copied: each block and object gains one reference, which the
  // duplicate gives back when it is released (also when given up half-way).
  for (int32_t i = 0; i < src->block_count; ++i) {
    if (!osm_mem_retain(src->blocks[i])) {
      OSM_LOG_ASSERT("Invalid osm_bytes_t");
      osm_ova_release(d);
      return nullptr;
    }
    // The count grows only after a successful retain, so releasing a half-built duplicate gives
    // back exactly the references it took.
    d->blocks[d->block_count++] = src->blocks[i];
  }
  for (int32_t i = 0; i < src->obj_count; ++i) {
    if (!osm_obj_retain_default(src->objs[i])) {
      OSM_LOG_ASSERT("Invalid osm_obj_t");
      osm_ova_release(d);
      return nullptr;
    }
    d->objs[d->obj_count++] = src->objs[i];
  }
  // Slots that point at blocks of the source now point at the shared blocks,
  // which is what the handler of either pack reads.
  d->generation = src->generation + 1;
  return d;
}

bool osm_ova_get_keyed(osm_ova_t* ova, const void* key, size_t keylen, void* dst, size_t size) {
  if (!ova || !ova->keyed || !key || !dst) return false;
  int64_t v = 0;
  // Values are held as 64-bit integers, so sizes above 8 are refused before the lookup. dst is
  // written only on success.
  if (size > sizeof(v) || !osm_hashmap_get_value(ova->keyed, key, keylen, &v)) return false;
  // Takes the first size bytes in memory order, which on a little-endian machine are the low ones.
  memcpy(dst, &v, size);
  return true;
}

void osm_ova_obj_release(void* p) {
  auto* ova = static_cast<osm_ova_t*>(p);
  if (ova->is_osm_ap) ova_drop_contents(ova);
  // The pool pointer is saved before the record is freed, and the pool is released last because
  // the record's memory belongs to it.
  osm_mempool_t* pool = ova->pool;
  osm_mempool_free(ova);
  osm_mempool_release(pool);
}

osm_mempool_t* osm_ova_pool_create(osm_zone_t* zone, const char* name) {
  return _osm_mempool_pool_create(name, zone, 5, sizeof(osm_ova_t));
}

void osm_ova_put_bytes(osm_ova_t* ova, const void* data, int32_t length) {
  void* b = osm_ova_add_bytes(ova, data, length);
  if (!b) OSM_LOG_ASSERT("Failed to copy data to ova");
  // The slot is written even when the copy failed, as null, so the values after it keep their
  // places for the reader. If the area is full instead, the block still belongs to the pack and
  // goes with it.
  osm_ova_put(ova, b);
}

void osm_ova_put_obj(osm_ova_t* ova, void* obj) {
  osm_ova_put(ova, obj);
  // A null object takes a slot as well but leaves nothing to retain.
  if (obj) _osm_ova_add_obj_safety(ova, obj);
}

void osm_ova_release(osm_ova_t* ova) { osm_obj_release_default(ova); }

bool osm_ova_retain(osm_ova_t* ova) { return osm_obj_retain_default(ova); }
