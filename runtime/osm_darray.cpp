#include "runtime/osm_darray.h"

#include "runtime/osm_darray_int.h"
#include "runtime/osm_log.h"

constexpr char kTag[] = "DARRAY";

namespace {

constexpr int kDefaultExponent = 8;
// Blocks of more than 2^24 slots would be multi-gigabyte pool chunks; refused.
constexpr int kMaxExponent = 24;
constexpr uint64_t kBlocksPerChunk = 8;

// A pool block: its link in the table's block list, then the slots.
struct darray_block {
  osm_list_t link;  // owner = this block
  osm_darray_slot_t slots[1];
};

constexpr size_t block_bytes(uint64_t block_size) {
  return offsetof(darray_block, slots) + block_size * sizeof(osm_darray_slot_t);
}

}  // namespace

// The slot of an index below the capacity, found by walking the block list.
static osm_darray_slot_t* darray_slot(osm_darray_t* da, uint64_t index) {
  uint64_t want = index / da->block_size;
  uint64_t i = 0;
  for (osm_list_t* n = da->blocks.next; n != &da->blocks; n = n->next, ++i) {
    if (i == want) return &static_cast<darray_block*>(n->owner)->slots[index & da->mask];
  }
  return nullptr;
}

osm_darray_t* osm_darray_create(const char* name, int exponent) {
  return osm_darray_create_with_zone(nullptr, name, exponent);
}

osm_darray_t* osm_darray_create_with_zone(osm_zone_t* zone, const char* name, int exponent) {
  if (zone && !osm_obj_retain(zone, "DARRAY", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    return nullptr;
  }
  if (exponent <= 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "exponent_two_of_inc_size is ZERO. set this default value(%d)", kDefaultExponent);
    exponent = kDefaultExponent;
  } else if (exponent > kMaxExponent) {
    OSM_LOG(OSM_LOG_INFO, kTag, "exponent_two_of_table_size is too large(%d). set this default value(%d)", exponent,
            kMaxExponent);
    osm_obj_release(zone, "DARRAY", "--", __LINE__);
    return nullptr;
  }
  const char* label = name ? name : "";
  osm_darray_t* da = static_cast<osm_darray_t*>(osm_mem_calloc(zone, 8, 1, sizeof(osm_darray_t)));
  if (!da) {
    OSM_LOG_ASSERT("darray malloc fail");
    osm_obj_release(zone, "DARRAY", "--", __LINE__);
    return nullptr;
  }
  da->block_size = uint64_t{1} << exponent;
  da->mask = da->block_size - 1;
  da->pool = _osm_mempool_pool_create(label, zone, kBlocksPerChunk, block_bytes(da->block_size));
  if (!da->pool) {
    OSM_LOG_ASSERT("block pool is none");
    osm_mem_release(da);
    osm_obj_release(zone, "DARRAY", "--", __LINE__);
    return nullptr;
  }
  da->zone = zone;
  da->capacity = 0;
  da->count = 0;
  osm_list_init(&da->blocks, nullptr);
  osm_obj_init(da, label, osm_darray_obj_release, da);
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(%s:%p) zone(%s)", da->obj.label, static_cast<void*>(da),
          osm_zone_get_label(zone));
  return da;
}

osm_darray_slot_t* osm_darray_find_ex(osm_darray_t* da) {
  if (!da) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  // A block is added only when every allocated slot is handed out, so a
  // failed append followed by a retry never strands an extra block.
  if (da->count == da->capacity) {
    darray_block* b = static_cast<darray_block*>(_osm_mempool_malloc(da->pool));
    if (!b) return nullptr;
    for (uint64_t i = 0; i < da->block_size; ++i) {
      b->slots[i].kind = OSM_DARRAY_SLOT_EMPTY;
      b->slots[i].obj = nullptr;
    }
    osm_list_init(&b->link, b);
    osm_list_insert_before(&da->blocks, &b->link);
    da->capacity += da->block_size;
  } else if (da->count > da->capacity) {
    OSM_LOG(OSM_LOG_CRIT, kTag, "fill(%d) cannot be greater than size(%zu)", static_cast<int>(da->count),
            static_cast<size_t>(da->capacity));
    return nullptr;
  }
  return darray_slot(da, da->count);
}

uint64_t osm_darray_get_count(osm_darray_t* da) { return da ? da->count : 0; }

const char* osm_darray_get_label(osm_darray_t* da) { return da ? da->obj.label : nullptr; }

void osm_darray_foreach(osm_darray_t* da, bool (*fn)(int64_t index, void* obj, void* user), void* user) {
  if (!da || !fn) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  uint64_t index = 0;
  for (osm_list_t* n = da->blocks.next; n != &da->blocks && index < da->count; n = n->next) {
    darray_block* b = static_cast<darray_block*>(n->owner);
    for (uint64_t i = 0; i < da->block_size && index < da->count; ++i, ++index) {
      if (b->slots[i].kind != OSM_DARRAY_SLOT_OBJ) continue;
      if (!fn(static_cast<int64_t>(index), b->slots[i].obj, user)) return;
    }
  }
}

int64_t osm_darray_obj_add(osm_darray_t* da, void* obj) {
  if (!da) {
    OSM_LOG_ASSERT_EMPTY();
    return -1;
  }
  osm_darray_slot_t* slot = osm_darray_find_ex(da);
  if (!slot) {
    OSM_LOG_ASSERT("no appropriate elem(obj add)");
    return -1;
  }
  if (!osm_obj_retain(obj, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot add objpt(%p), retain failed", obj);
    return -1;
  }
  slot->obj = obj;
  slot->kind = OSM_DARRAY_SLOT_OBJ;
  return static_cast<int64_t>(da->count++);
}

void osm_darray_obj_del(osm_darray_t* da, int64_t index) { osm_darray_obj_set(da, index, nullptr); }

void* osm_darray_obj_get(osm_darray_t* da, int64_t index) {
  if (!da) {
    OSM_LOG_ASSERT_EMPTY();
    return nullptr;
  }
  if (index < 0 || static_cast<uint64_t>(index) >= da->count) return nullptr;
  osm_darray_slot_t* slot = darray_slot(da, static_cast<uint64_t>(index));
  if (!slot) {
    OSM_LOG_ASSERT("elem should not null(obj)");
    return nullptr;
  }
  return slot->kind == OSM_DARRAY_SLOT_OBJ ? slot->obj : nullptr;
}

void osm_darray_obj_release(void* p) {
  osm_darray_t* da = static_cast<osm_darray_t*>(p);
  while (da->blocks.next != &da->blocks) {
    darray_block* b = static_cast<darray_block*>(da->blocks.next->owner);
    osm_list_unlink(&b->link);
    for (uint64_t i = 0; i < da->block_size; ++i) {
      if (b->slots[i].kind == OSM_DARRAY_SLOT_OBJ) osm_obj_release(b->slots[i].obj, "dflt-user", "--", __LINE__);
    }
    osm_mempool_free(b);
  }
  osm_zone_t* zone = da->zone;
  osm_mempool_release(da->pool);
  osm_mem_release(da);
  osm_obj_release(zone, "DARRAY", "--", __LINE__);
}

void osm_darray_obj_set(osm_darray_t* da, int64_t index, void* obj) {
  if (!da) {
    OSM_LOG_ASSERT_EMPTY();
    return;
  }
  if (index < 0 || static_cast<uint64_t>(index) >= da->count) return;
  osm_darray_slot_t* slot = darray_slot(da, static_cast<uint64_t>(index));
  if (!slot) {
    OSM_LOG_ASSERT("elem should not null(obj)");
    return;
  }
  if (slot->kind == OSM_DARRAY_SLOT_OBJ && slot->obj == obj) return;
  if (obj && !osm_obj_retain(obj, "dflt-user", "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "cannot set obj(%p) retain failed", obj);
    return;
  }
  void* old = slot->kind == OSM_DARRAY_SLOT_OBJ ? slot->obj : nullptr;
  slot->obj = obj;
  slot->kind = obj ? OSM_DARRAY_SLOT_OBJ : OSM_DARRAY_SLOT_EMPTY;
  // Released once the slot is consistent: its destroy function may read the table.
  osm_obj_release(old, "dflt-user", "--", __LINE__);
}

bool osm_darray_retain(osm_darray_t* da) { return osm_obj_retain(da, "dflt-user", "--", __LINE__); }

void osm_darray_release(osm_darray_t* da) { osm_obj_release(da, "dflt-user", "--", __LINE__); }
