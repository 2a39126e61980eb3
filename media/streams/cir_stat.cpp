/*
 * A statistics object is made as one zeroed block, header first and payload behind it, so that a
 * single release frees both once the last reference is gone.
 */
#include "media/streams/cir_stat.h"

#include <cstring>

#include "runtime/osm_log.h"

cir_stat_t* cir_stat_create(osm_zone_t* zone, const char* name, uint32_t capacity) {
  // The header's size is a multiple of 8, so the payload behind it is 8-byte aligned.
  static_assert(sizeof(cir_stat_t) % 8 == 0);
  auto* stat = static_cast<cir_stat_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_stat_t) + capacity));
  if (!stat) {
    OSM_LOG_ASSERT("Failed to alloc mem for stat(%u)", capacity);
    return nullptr;
  }
  const char* label = name ? name : "stat";
  if (zone) {
    if (!osm_obj_init_with_zone(stat, zone, label, cir_stat_obj_release, stat)) {
      OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
      // Object initialisation failed, so the block is freed directly and not through its reference
      // count.
      osm_mem_release(stat);
      return nullptr;
    }
  } else {
    osm_obj_init(stat, label, cir_stat_obj_release, stat);
  }
  if (capacity > 0) {
    // The payload begins right after the header. With capacity 0 the pointer stays null from the
    // zeroed allocation.
    stat->data = stat + 1;
    stat->capacity = capacity;
  }
  return stat;
}

cir_stat_t* cir_stat_create_with_data(osm_zone_t* zone, const char* name, const void* data, uint32_t length) {
  cir_stat_t* stat = cir_stat_create(zone, name, length);
  // Null data still yields an object, with its capacity set and size 0; callers should check size
  // before reading.
  if (stat && data && length > 0) {
    memcpy(stat->data, data, length);
    stat->size = length;
  }
  return stat;
}

void cir_stat_obj_release(void* stat) { osm_mem_release(stat); }

void cir_stat_release(cir_stat_t* stat) {
  if (stat) osm_obj_release(stat, "dflt-user", "--", __LINE__);
}

bool cir_stat_retain(cir_stat_t* stat) { return osm_obj_retain(stat, "dflt-user", "--", __LINE__); }
