/*
 * Builds a contributor list in a single pool block and takes it apart through the destroy function
 * registered at creation. The pool reference is taken before the block, so each later failure in
 * creation gives it back; on success the list keeps it until destruction.
 */
#include "media/streams/cir_audio_contributors.h"

#include <cstring>

#include "runtime/osm_log.h"

namespace {
const char kTag[] = "AUD-CONTRIB";
}

cir_audio_contributors_t* cir_audio_contributors_create(osm_mempool_t* pool, uint32_t count,
                                                        const cir_audio_contributor_t* entries) {
  if (!pool) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create contributors. pool is NULL");
    return nullptr;
  }
  // A null array is accepted with count 0 and gives an empty list.
  if (count > 0 && !entries) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to create contributors elem is NULL");
    return nullptr;
  }
  // Too many entries shorten the list instead of failing: 130 becomes 124, the last 6 are dropped,
  // and the copy below stays inside the fixed array.
  if (count > CIR_AUDIO_CONTRIBUTORS_MAX) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Contributor_count(%u) exceed the maximum(%u). Contributors over the maximum will be lost",
            count, static_cast<uint32_t>(CIR_AUDIO_CONTRIBUTORS_MAX));
    count = CIR_AUDIO_CONTRIBUTORS_MAX;
  }
  if (!osm_mempool_retain(pool)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to retain pool");
    return nullptr;
  }
  // A pool of smaller blocks cannot hold the list.
  if (osm_mempool_get_block_size(pool) < sizeof(cir_audio_contributors_t)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create contributors");
    osm_mempool_release(pool);
    return nullptr;
  }
  auto* c = static_cast<cir_audio_contributors_t*>(_osm_mempool_calloc(pool));
  if (!c) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create contributors");
    osm_mempool_release(pool);
    return nullptr;
  }
  osm_obj_init(c, "contributors", cir_audio_contributors_obj_release, c);
  c->pool = pool;
  c->count = count;
  if (count > 0) memcpy(c->entries, entries, count * sizeof(cir_audio_contributor_t));
  return c;
}

void cir_audio_contributors_obj_release(void* p) {
  auto* c = static_cast<cir_audio_contributors_t*>(p);
  // Read before the free, because the field lies in the block being given back.
  osm_mempool_t* pool = c->pool;
  // The block goes back before the pool reference, so the pool outlives it.
  osm_mempool_free(c);
  if (pool) osm_mempool_release(pool);
}

bool cir_audio_contributors_retain(cir_audio_contributors_t* contributors) {
  // __LINE__ expands here, so the number passed is the same for every caller.
  return osm_obj_retain(contributors, "dflt-user", "--", __LINE__);
}
