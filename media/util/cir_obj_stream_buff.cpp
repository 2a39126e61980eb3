/*
 * Keeps objects in timestamp order and gives them up a whole slot at a time. A put appends above
 * max_ts, joins the slot of an equal timestamp, or links a new slot between older and newer ones,
 * with last_pop_ts as the lower limit at the front. A consumer looks at the head slot, uses its
 * objects, then pops it. Puts are refused until a timestamp resolution has been set.
 */
#include "media/util/cir_obj_stream_buff.h"

#include "media/util/cir_obj_stream_buff_int.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "OSB";

cir_osb_slot_t* slot_of(osm_list_t* n) { return static_cast<cir_osb_slot_t*>(n->owner); }

bool slot_link_new(cir_obj_stream_buff_t* b, osm_list_t* pos, void* obj, int64_t ts) {
  auto* s = static_cast<cir_osb_slot_t*>(osm_mem_calloc(b->zone, 8, 1, sizeof(cir_osb_slot_t)));
  if (!s) return false;
  s->objs = osm_array_create(b->zone);
  if (s->objs) osm_array_obj_add(s->objs, obj);
  // A count other than 1 means the object was not stored; the unlinked slot is dropped and the
  // counters stay untouched.
  if (!s->objs || osm_array_get_count(s->objs) != 1) {
    osm_array_release(s->objs);
    osm_mem_release(s);
    return false;
  }
  s->timestamp = ts;
  osm_list_init(&s->link, s);
  osm_list_insert_after(pos, &s->link);
  b->slot_count++;
  b->obj_count++;
  return true;
}

void slot_free(cir_osb_slot_t* s) {
  osm_list_unlink(&s->link);
  osm_array_release(s->objs);
  osm_mem_release(s);
}

int link_result(bool ok) {
  if (ok) return CIR_OSB_PUT_OK;
  OSM_LOG_ASSERT("Failed to allocate memory");
  return CIR_OSB_PUT_ERROR;
}

}  // namespace

cir_obj_stream_buff_t* cir_obj_stream_buff_create(osm_zone_t* zone, const char* name) {
  auto* b = static_cast<cir_obj_stream_buff_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_obj_stream_buff_t)));
  if (!b) {
    OSM_LOG_ASSERT("Failed to malloc for osb");
    return nullptr;
  }
  // Ties the zone to the object as its parent, so no separate retain is needed here. On failure
  // only the bare record has to be freed.
  if (!osm_obj_init_with_zone(b, zone, name ? name : "", cir_obj_stream_buff_obj_release, b)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    osm_mem_release(b);
    return nullptr;
  }
  b->zone = zone;
  osm_list_init(&b->slots, nullptr);
  b->max_ts = -1;
  b->last_pop_ts = -1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed[%s]", b->obj.label);
  return b;
}

// The slot remains linked and owned by the buffer. Its objects must be used, or retained by the
// caller, before cir_obj_stream_buff_pop_slot frees it.
cir_osb_slot_t* cir_obj_stream_buff_get_head_slot(cir_obj_stream_buff_t* osb) {
  if (!osb || osb->slot_count == 0 || osb->obj_count == 0) return nullptr;
  if (osb->slots.next == &osb->slots) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Head slot is null slot_count = %d, obj_count = %d", osb->slot_count, osb->obj_count);
    return nullptr;
  }
  return slot_of(osb->slots.next);
}

int64_t cir_obj_stream_buff_get_tail_timestamp(cir_obj_stream_buff_t* osb) {
  if (!osb || osb->slot_count == 0 || osb->obj_count == 0) return 0;
  if (osb->slots.prev == &osb->slots) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Tail slot is null slot_count = %d, obj_count = %d", osb->slot_count, osb->obj_count);
    return 0;
  }
  return slot_of(osb->slots.prev)->timestamp;
}

void cir_obj_stream_buff_obj_release(void* p) {
  auto* b = static_cast<cir_obj_stream_buff_t*>(p);
  while (b->slots.next != &b->slots) slot_free(slot_of(b->slots.next));
  // The zone is the object's parent: the runtime releases it after this.
  osm_mem_release(b);
}

bool cir_obj_stream_buff_pop_slot(cir_obj_stream_buff_t* osb) {
  if (!osb || osb->slot_count == 0) return false;
  if (osb->slots.next == &osb->slots) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Head slot is null slot_count = %d, obj_count = %d", osb->slot_count, osb->obj_count);
    return false;
  }
  cir_osb_slot_t* s = slot_of(osb->slots.next);
  // Timestamp and object count are read before slot_free. max_ts is left alone: the tail slot
  // carries it, so once the last slot goes last_pop_ts equals it, and only newer timestamps are
  // accepted until a reset.
  osb->last_pop_ts = s->timestamp;
  osb->slot_count--;
  osb->obj_count -= static_cast<int32_t>(osm_array_get_count(s->objs));
  slot_free(s);
  return true;
}

int cir_obj_stream_buff_put_obj(cir_obj_stream_buff_t* osb, void* obj, int64_t ts) {
  if (!osb) {
    OSM_LOG_ASSERT("osb is null");
    return CIR_OSB_PUT_ERROR;
  }
  if (!obj) {
    OSM_LOG_ASSERT("objptr is null");
    return CIR_OSB_PUT_ERROR;
  }
  // The resolution plays no part in the ordering; zero merely blocks puts.
  if (osb->timestamp_resolution == 0) {
    OSM_LOG_ASSERT("timestamp_resolution is zero");
    return CIR_OSB_PUT_ERROR;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "(%s)Put Obj: %lld  (maxts=%lld, objcnt=%d, slotcnt=%d)", osb->obj.label,
          static_cast<long long>(ts), static_cast<long long>(osb->max_ts), osb->obj_count, osb->slot_count);
  if (ts > osb->max_ts) {
    if (!slot_link_new(osb, osb->slots.prev, obj, ts)) return link_result(false);
    osb->max_ts = ts;
    return CIR_OSB_PUT_OK;
  }
  // For 300 among 100, 200 and 400, the walk passes 400 and links a new slot after 200.
  for (osm_list_t* n = osb->slots.prev; n != &osb->slots; n = n->prev) {
    cir_osb_slot_t* s = slot_of(n);
    if (s->timestamp == ts) {
      const uint64_t before = osm_array_get_count(s->objs);
      // No duplicate check: putting the same object twice at one timestamp stores it twice. The
      // unchanged count is the only sign of a failed add.
      osm_array_obj_add(s->objs, obj);
      if (osm_array_get_count(s->objs) == before) return link_result(false);
      osb->obj_count++;
      return CIR_OSB_PUT_OK;
    }
    if (s->timestamp > ts) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "Inordered slot-obj was(%lld)", static_cast<long long>(ts));
    return link_result(slot_link_new(osb, n, obj, ts));
  }
  // Every stored slot is newer here. With last_pop_ts 100 and a head at 300, 200 becomes the new
  // head, while 100 or less is refused.
  if (ts > osb->last_pop_ts) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Inordered slot-obj was(%lld), last_pop_ts=%lld", static_cast<long long>(ts),
            static_cast<long long>(osb->last_pop_ts));
    return link_result(slot_link_new(osb, &osb->slots, obj, ts));
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to put into osb, timestamp(%lld), last_pop_ts=%lld, max_ts=%lld",
          static_cast<long long>(ts), static_cast<long long>(osb->last_pop_ts), static_cast<long long>(osb->max_ts));
  return CIR_OSB_PUT_ERROR;
}

const char* cir_obj_stream_buff_put_result_to_str(int result) {
  switch (result) {
    case CIR_OSB_PUT_OK:
      return "OK";
    case CIR_OSB_PUT_ERROR:
      return "ERROR";
    case CIR_OSB_PUT_ERROR_PAST_OBJ:
      return "ERROR_PAST_OBJ";
    case CIR_OSB_PUT_ERROR_DUPLICATE:
      return "ERROR_DUPLICATE";
    default:
      return "undef-osb-put-res";
  }
}

void cir_obj_stream_buff_release(cir_obj_stream_buff_t* osb) {
  if (osb) osm_obj_release(osb, "dflt-user", "--", __LINE__);
}

int32_t cir_obj_stream_buff_reset(cir_obj_stream_buff_t* osb) {
  if (!osb) return 0;
  const int32_t slots = osb->slot_count;
  const int32_t objs = osb->obj_count;
  while (osb->slot_count > 0 && cir_obj_stream_buff_pop_slot(osb)) {
  }
  // Must follow the pops, because each of them overwrites last_pop_ts. With both marks at -1,
  // timestamps from 0 up are accepted again.
  osb->last_pop_ts = -1;
  osb->max_ts = -1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset osb done, All slots(%d) and objs(%d) are released", slots, objs);
  return objs;
}

void cir_obj_stream_buff_set_timestamp_resolution(cir_obj_stream_buff_t* osb, int32_t resolution) {
  if (!osb || resolution == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Unexpected parameters: osb=%p, resolution=%d", static_cast<void*>(osb), resolution);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Set Timestamp Resolution: %d(<-%d)", resolution, osb->timestamp_resolution);
  osb->timestamp_resolution = resolution;
}

// Rounds down: 3001 ticks at 90000 Hz give 33 ms.
uint32_t cir_util_ts_diff_to_ms(int64_t start, int64_t end, uint32_t rate) {
  // No rate or a span that runs backwards has no length.
  if (rate == 0 || end < start) return 0;
  const uint64_t d = static_cast<uint64_t>(end) - static_cast<uint64_t>(start);
  uint64_t ms;
  // Below 2^32 the product d * 1000 fits easily in 64 bits. Larger spans convert whole seconds and
  // the remainder apart: 9000045000 ticks at 90000 Hz are 100000 s plus 45000 ticks, giving
  // 100000000 + 500 ms.
  if (d < 0xFFFFFFFFull)
    ms = d * 1000 / rate;
  else
    ms = (d / rate) * 1000 + ((d % rate) * 1000) / rate;  // cannot overflow for large spans
  // Keeps the low 32 bits, enough for spans of about 49.7 days.
  return static_cast<uint32_t>(ms);
}
