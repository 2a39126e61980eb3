#include "media/transport/cir_xod.h"

#include <cassert>

#include "media/transport/cir_xod_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"

namespace {

const char kTag[] = "XOD";
constexpr uint64_t kRefsPerChunk = 16;

void xod_ref_obj_release(void* p) { osm_mempool_free(p); }

void xod_obj_release(void* p) {
  auto* x = static_cast<cir_xod_t*>(p);
  // The points go before the pool they were carved from.
  osm_array_release(x->refs);
  osm_mempool_release(x->pool);
  osm_mem_release(x);
}

cir_xod_ref_t* ref_at(cir_xod_t* x, uint32_t index) {
  return static_cast<cir_xod_ref_t*>(osm_array_obj_get(x->refs, static_cast<int32_t>(index)));
}

// Send times are a 32-bit millisecond clock: compared modulo 2^32.
int32_t ms_diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

// Measures one packet against the reference points and answers the oldest
// surviving point's xod. With `commit` the packet also updates the points
// (a new point every `increase` ms of send time, the oldest dropped beyond
// `max`); without it nothing changes and the answer is the one the committed
// call would give.
uint32_t measure(cir_xod_t* x, int64_t rx_ns, uint32_t tx_ms, bool commit) {
  const uint64_t count = osm_array_get_count(x->refs);
  if (count == 0) {
    if (commit) cir_xod_add_ref_point(x, rx_ns, tx_ms);
    return 0;
  }
  auto* newest = static_cast<cir_xod_ref_t*>(osm_array_obj_get_last(x->refs));
  const bool adds = static_cast<int64_t>(ms_diff(tx_ms, newest->tx_ms)) >= x->increase;
  const bool drops = adds && count > static_cast<uint64_t>(x->max);
  // Index of the point that is oldest once the packet is taken: the new
  // point itself (xod 0) when it would be the only one left.
  uint64_t head = 0;
  if (commit) {
    if (adds) {
      cir_xod_add_ref_point(x, rx_ns, tx_ms);
      if (drops) {
        OSM_LOG(OSM_LOG_DBG, kTag, " delete tx_ms=%u size=%zu", ref_at(x, 0)->tx_ms,
                static_cast<size_t>(osm_array_get_count(x->refs) - 1));
        osm_array_obj_del(x->refs, 0);
      }
    }
  } else {
    head = drops ? 1 : 0;
    if (head >= count) return 0;
  }
  const double rx_s = static_cast<double>(rx_ns) / 1e9;
  uint32_t head_xod = ref_at(x, static_cast<uint32_t>(head))->xod;
  uint64_t idx = 0;
  osm_list_t* list = osm_array_head(x->refs);
  for (osm_list_t* n = list->next; n != list; n = n->next, ++idx) {
    auto* ref = static_cast<cir_xod_ref_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    if (ms_diff(ref->tx_ms, tx_ms) > 0) {
      OSM_LOG(OSM_LOG_DBG, kTag, " late than ref [%d] ref->tx_ms=%u pkt(tx_ms=%u rx_ts=%f)", static_cast<int>(idx),
              ref->tx_ms, tx_ms, rx_s);
      break;
    }
    // A packet timed before its reference point's arrival (clock restarted,
    // times out of order) counts as arriving with it, not 49 days later.
    const int64_t rd_ns = rx_ns - ref->rx;
    const uint32_t rd = rd_ns > 0 ? static_cast<uint32_t>(rd_ns / 1000000) : 0;
    const uint32_t sd = tx_ms - ref->tx_ms;
    uint32_t offset = ref->offset;
    if (rd < sd && sd - rd > offset) offset = sd - rd;
    const int64_t xod = static_cast<int64_t>(offset) + rd - sd;
    const uint32_t ref_xod = xod > 0 ? static_cast<uint32_t>(xod) : 0;
    if (idx == head) head_xod = ref_xod;
    if (!commit) continue;
    ref->offset = offset;
    ref->xod = ref_xod;
    OSM_LOG(OSM_LOG_DBG, kTag,
            " update [%d] rd=%u sd=%u ref(tx_ms=%u offset=%u rx_ts=%f xod=%u) pkt(tx_ms=%u rx_ts=%f)",
            static_cast<int>(idx), rd, sd, ref->tx_ms, ref->offset, static_cast<double>(ref->rx) / 1e9, ref->xod,
            tx_ms, rx_s);
  }
  return head_xod;
}

}  // namespace

cir_xod_t* cir_xod_create(int32_t increase_ms, int32_t max_count) {
  auto* x = static_cast<cir_xod_t*>(osm_mem_calloc(nullptr, 8, 1, sizeof(cir_xod_t)));
  if (!x) {
    OSM_LOG_ASSERT("xod malloc fail");
    return nullptr;
  }
  x->pool = _osm_mempool_pool_create("xodref", nullptr, kRefsPerChunk, sizeof(cir_xod_ref_t));
  x->refs = osm_array_create(nullptr);
  if (!x->pool || !x->refs) {
    OSM_LOG_ASSERT("xod malloc fail");
    osm_array_release(x->refs);
    osm_mempool_release(x->pool);
    osm_mem_release(x);
    return nullptr;
  }
  x->increase = increase_ms;
  x->max = max_count;
  osm_obj_init(x, "xod", xod_obj_release, x);
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed(increase = %dms, max=%dcount)", increase_ms, max_count);
  return x;
}

void cir_xod_add_ref_point(cir_xod_t* x, int64_t rx_ns, uint32_t tx_ms) {
  if (!x) {
    OSM_LOG_ASSERT("xod is null");
    return;
  }
  auto* ref = static_cast<cir_xod_ref_t*>(_osm_mempool_calloc(x->pool));
  if (!ref) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc ref point");
    return;
  }
  osm_obj_init(ref, "xodref", xod_ref_obj_release, ref);
  ref->rx = rx_ns;
  ref->tx_ms = tx_ms;
  osm_array_obj_add(x->refs, ref);
  osm_obj_release_default(ref);  // the list holds it now
  OSM_LOG(OSM_LOG_DBG, kTag, " add ref point tx_ms=%u rx=%f size = %zu", tx_ms, static_cast<double>(rx_ns) / 1e9,
          static_cast<size_t>(osm_array_get_count(x->refs)));
}

uint32_t cir_xod_incoming_pkt(cir_xod_t* x, int64_t rx_ns, uint32_t tx_ms) {
  if (!x) {
    OSM_LOG_ASSERT("xod is null");
    return 0;
  }
  return measure(x, rx_ns, tx_ms, true);
}

uint32_t cir_xod_peek_pkt(cir_xod_t* x, int64_t rx_ns, uint32_t tx_ms) {
  if (!x) {
    OSM_LOG_ASSERT("xod is null");
    return 0;
  }
  return measure(x, rx_ns, tx_ms, false);
}

uint32_t cir_xod_get_ref_count(cir_xod_t* x) { return x ? static_cast<uint32_t>(osm_array_get_count(x->refs)) : 0; }

bool cir_xod_get_ref_point(cir_xod_t* x, uint32_t index, uint32_t* tx_ms, uint32_t* offset_ms, uint32_t* xod_ms) {
  if (!x || index >= osm_array_get_count(x->refs)) return false;
  const cir_xod_ref_t* ref = ref_at(x, index);
  assert(ref);
  if (tx_ms) *tx_ms = ref->tx_ms;
  if (offset_ms) *offset_ms = ref->offset;
  if (xod_ms) *xod_ms = ref->xod;
  return true;
}

bool cir_xod_retain(cir_xod_t* x) { return x && osm_obj_retain_default(x); }

void cir_xod_release(cir_xod_t* x) {
  if (x) osm_obj_release_default(x);
}
