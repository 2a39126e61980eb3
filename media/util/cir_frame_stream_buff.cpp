/*
 * Reorders received frames into slots keyed by RTP timestamp and hands them out oldest first. An
 * insert appends when the timestamp is above max_ts; otherwise it walks back from the tail to join
 * an equal slot or follow an older one, and falls back to the front subject to last_pop_ts. Pops
 * work at the head, by frame or by whole slot. The counters must change together with the list,
 * since queries test them before touching it. The resolution has to be set before the first
 * insert.
 */
#include "media/util/cir_frame_stream_buff.h"

#include "media/util/cir_frame_stream_buff_int.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "FSB";

int64_t ts_of(cir_frame_t* f) { return f->desc.rtp_desc.xts; }
int64_t seq_of(cir_frame_t* f) { return f->desc.rtp_desc.xseq; }

cir_fsb_slot_t* slot_of(osm_list_t* n) { return static_cast<cir_fsb_slot_t*>(n->owner); }

// The list is a ring closed by the sentinel b->slots, whose owner is null and which points at
// itself when empty, so it must be ruled out before slot_of is used.
cir_fsb_slot_t* head_slot(cir_frame_stream_buff_t* b) {
  return b->slots.next == &b->slots ? nullptr : slot_of(b->slots.next);
}

cir_fsb_slot_t* tail_slot(cir_frame_stream_buff_t* b) {
  return b->slots.prev == &b->slots ? nullptr : slot_of(b->slots.prev);
}

cir_frame_t* slot_first(cir_fsb_slot_t* s) {
  return osm_array_get_count(s->frames) ? static_cast<cir_frame_t*>(osm_array_obj_get(s->frames, 0)) : nullptr;
}

// A new slot holding the frame, linked after `pos`; null on allocation failure.
cir_fsb_slot_t* slot_link_new(cir_frame_stream_buff_t* b, osm_list_t* pos, cir_frame_t* f) {
  auto* s = static_cast<cir_fsb_slot_t*>(osm_mem_calloc(b->zone, 8, 1, sizeof(cir_fsb_slot_t)));
  if (!s) return nullptr;
  s->frames = osm_array_create(b->zone);
  if (s->frames) osm_array_obj_add(s->frames, f);
  // The add is judged by the count: anything but 1 means the frame was not stored. The slot is
  // then discarded before it is linked, leaving list and counters as they were.
  if (!s->frames || osm_array_get_count(s->frames) != 1) {
    osm_array_release(s->frames);
    osm_mem_release(s);
    return nullptr;
  }
  s->rtpts = ts_of(f);
  osm_list_init(&s->link, s);
  osm_list_insert_after(pos, &s->link);
  // max_ts is left to the caller, because only an append at the tail may raise it.
  b->slot_count++;
  b->frame_count++;
  return s;
}

void slot_free(cir_fsb_slot_t* s) {
  osm_list_unlink(&s->link);
  osm_array_release(s->frames);
  osm_mem_release(s);
}

// Drops an empty head slot; true when one was removed.
bool remove_empty_head(cir_frame_stream_buff_t* b, cir_fsb_slot_t* s) {
  if (osm_array_get_count(s->frames) != 0) return false;
  b->last_pop_ts = s->rtpts;
  slot_free(s);
  b->slot_count--;
  return true;
}

// Places a frame by sequence number in the slot of its own timestamp. With 10 and 12 stored, 11
// finds 12 and goes before it, 13 finds nothing and goes last, and a second 12 is a duplicate.
// Ascending order makes the first match enough to detect that.
int slot_insert(cir_frame_stream_buff_t* b, cir_fsb_slot_t* s, cir_frame_t* f) {
  const int64_t seq = seq_of(f);
  const uint64_t before = osm_array_get_count(s->frames);
  // The first frame not before this one in sequence.
  osm_array_elem_t* at = osm_array_find_if(
      s->frames, [seq](osm_array_elem_t* e) { return seq_of(static_cast<cir_frame_t*>(e->u.obj)) >= seq; });
  if (at && seq_of(static_cast<cir_frame_t*>(at->u.obj)) == seq) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Duplicated frame(same timestamp(%lld) and same seqno(%lld)) was received. Ignore later",
            static_cast<long long>(ts_of(f)), static_cast<long long>(seq));
    return CIR_FSB_INSERT_DUPLICATE;
  }
  if (at) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Inordered frame was(%lld:%lld)", static_cast<long long>(ts_of(f)),
            static_cast<long long>(seq));
    osm_array_obj_add_before(s->frames, at, f);
  } else {
    osm_array_obj_add(s->frames, f);
  }
  // An unchanged count means the array did not take the frame; frame_count then stays as it was.
  if (osm_array_get_count(s->frames) == before) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return CIR_FSB_INSERT_INVALID;
  }
  b->frame_count++;
  return CIR_FSB_INSERT_OK;
}

// The head checks shared by get-head-frame and pop-frame: the head slot with
// a frame, or null (an empty head slot is removed on the way).
cir_fsb_slot_t* head_with_frame(cir_frame_stream_buff_t* b) {
  if (b->slot_count == 0 || b->frame_count == 0) return nullptr;
  cir_fsb_slot_t* s = head_slot(b);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Head slot is null slot_count = %d, frame_count = %d", b->slot_count, b->frame_count);
    return nullptr;
  }
  // Slots start with one frame and pop_frame removes a slot it drains, so this guards against a
  // head emptied some other way. The call returns null even if later slots hold frames; the next
  // call sees the new head.
  if (remove_empty_head(b, s)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "There is no frame in head slot(frame_count=%d)", b->frame_count);
    return nullptr;
  }
  return s;
}

bool insert_args_ok(cir_frame_stream_buff_t* b, cir_frame_t* f) {
  if (!b) {
    OSM_LOG_ASSERT("fsb is null");
    return false;
  }
  if (!f) {
    OSM_LOG_ASSERT("frame is null");
    return false;
  }
  // Stored frames therefore imply a nonzero resolution, which cir_frame_stream_buff_get_length_ms
  // relies on as its divisor.
  if (b->rtpts_resolution == 0) {
    OSM_LOG_ASSERT("rtpts_resolution need");
    return false;
  }
  return true;
}

}  // namespace

cir_frame_stream_buff_t* cir_frame_stream_buff_create(osm_zone_t* zone, const char* name) {
  return cir_frame_stream_buff_create_with_allow_past_frame(zone, name, false);
}

cir_frame_stream_buff_t* cir_frame_stream_buff_create_with_allow_past_frame(osm_zone_t* zone, const char* name,
                                                                            bool allow) {
  auto* b = static_cast<cir_frame_stream_buff_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_frame_stream_buff_t)));
  if (!b) {
    OSM_LOG_ASSERT("Failed to allocate memory");
    return nullptr;
  }
  // The reference lasts until cir_frame_stream_buff_obj_release, since the slots are allocated
  // from this zone too. On failure the record is freed directly, as its object header is not
  // initialised yet.
  if (zone && !osm_obj_retain(zone, "FSB", "--", __LINE__)) {
    OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(zone));
    osm_mem_release(b);
    return nullptr;
  }
  osm_obj_init(b, name ? name : "", cir_frame_stream_buff_obj_release, b);
  b->zone = zone;
  osm_list_init(&b->slots, nullptr);
  // -1 lies below timestamp 0, so a first frame stamped 0 still takes the append path in insert.
  b->max_ts = -1;
  b->last_pop_ts = -1;
  b->allow_past_frame = allow;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed[%s] allow_past_frame:%d", b->obj.label, allow ? 1 : 0);
  return b;
}

cir_frame_t* cir_frame_stream_buff_get_head_frame(cir_frame_stream_buff_t* fsb) {
  if (!fsb) return nullptr;
  cir_fsb_slot_t* s = head_with_frame(fsb);
  return s ? slot_first(s) : nullptr;
}

// Unlike get_head_frame, this neither removes an empty head nor logs. The slot stays linked, and
// the pointer dies with the pop that removes it.
cir_fsb_slot_t* cir_frame_stream_buff_get_head_slot(cir_frame_stream_buff_t* fsb) {
  if (!fsb || fsb->slot_count == 0 || fsb->frame_count == 0) return nullptr;
  return head_slot(fsb);
}

int32_t cir_frame_stream_buff_get_frame_count(cir_frame_stream_buff_t* fsb) { return fsb ? fsb->frame_count : 0; }

// Distance from the oldest to the newest timestamp, so a single slot gives 0. At 90000 Hz, a head
// at 4294967000 and a tail at 4294970000 differ by 3000 in the low 32 bits, and 3000 / 90
// truncates to 33 ms.
int64_t cir_frame_stream_buff_get_length_ms(cir_frame_stream_buff_t* fsb) {
  if (!fsb || fsb->slot_count == 0 || fsb->frame_count == 0) return 0;
  cir_fsb_slot_t* h = head_slot(fsb);
  cir_fsb_slot_t* t = tail_slot(fsb);
  if (!h || !t) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Null Snode head=%p, tail=%p", static_cast<void*>(h), static_cast<void*>(t));
    return 0;
  }
  // Low 32 bits only: a span across the RTP timestamp wrap stays small.
  const uint32_t span = static_cast<uint32_t>(t->rtpts) - static_cast<uint32_t>(h->rtpts);
  return static_cast<int64_t>(static_cast<double>(span) / (fsb->rtpts_resolution / 1000.0));
}

osm_list_t* cir_frame_stream_buff_get_slot_list(cir_frame_stream_buff_t* fsb) {
  return fsb ? &fsb->slots : nullptr;
}

int32_t cir_frame_stream_buff_get_slot_count(cir_frame_stream_buff_t* fsb) { return fsb ? fsb->slot_count : 0; }

// 0 stands for an empty buffer but is also a possible timestamp; cir_frame_stream_buff_is_empty
// tells the two apart.
int64_t cir_frame_stream_buff_get_tail_rtpts(cir_frame_stream_buff_t* fsb) {
  if (!fsb || fsb->slot_count == 0 || fsb->frame_count == 0) return 0;
  cir_fsb_slot_t* t = tail_slot(fsb);
  cir_frame_t* f = t ? slot_first(t) : nullptr;
  if (!f) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Tail slot is null slot_count = %d, frame_count = %d", fsb->slot_count,
            fsb->frame_count);
    return 0;
  }
  return ts_of(f);
}

int cir_frame_stream_buff_insert(cir_frame_stream_buff_t* fsb, cir_frame_t* frame) {
  if (!insert_args_ok(fsb, frame)) return CIR_FSB_INSERT_INVALID;
  const int64_t ts = ts_of(frame);
  const int64_t seq = seq_of(frame);
  OSM_LOG(OSM_LOG_DBG, kTag,
          "(%s)Insert Frame: %lld:%lld  (maxts=%lld, frmcnt=%d, slotcnt=%d, payload_len=%u, media_xod_ms=%u)",
          fsb->obj.label, static_cast<long long>(ts), static_cast<long long>(seq),
          static_cast<long long>(fsb->max_ts), fsb->frame_count, fsb->slot_count, frame->payload_len,
          frame->desc.rtp_desc.media_xod_ms);
  // A bit test, so other format flags may be set as well. Until it passes, ts and seq have served
  // only the log.
  if (!(frame->desc.format & CIR_FRAME_FMT_RTP)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "(%s) Frame's desc format is not valid for rtp description (%d)", fsb->obj.label,
            static_cast<int>(frame->desc.format));
    return CIR_FSB_INSERT_NOT_RTP;
  }
  if (ts > fsb->max_ts) {
    if (!slot_link_new(fsb, fsb->slots.prev, frame)) {
      OSM_LOG_ASSERT("Failed to allocate memory");
      return CIR_FSB_INSERT_INVALID;
    }
    // Raised only after the link succeeded; otherwise a failed allocation would leave max_ts
    // naming a slot that does not exist.
    fsb->max_ts = ts;
    return CIR_FSB_INSERT_OK;
  }
  // Backwards from the newest slot, so a slightly late frame needs few steps. For 3000 among 1000,
  // 2000 and 4000, the walk passes 4000 and links after 2000. It runs out when every slot is newer
  // or the list is empty.
  for (osm_list_t* n = fsb->slots.prev; n != &fsb->slots; n = n->prev) {
    cir_fsb_slot_t* s = slot_of(n);
    if (s->rtpts == ts) return slot_insert(fsb, s, frame);
    if (s->rtpts > ts) continue;
    OSM_LOG(OSM_LOG_INFO, kTag, "Inordered slot-frame was(%lld:%lld)", static_cast<long long>(ts),
            static_cast<long long>(seq));
    if (!slot_link_new(fsb, n, frame)) {
      OSM_LOG_ASSERT("Failed to allocate memory");
      return CIR_FSB_INSERT_INVALID;
    }
    return CIR_FSB_INSERT_OK;
  }
  // With last_pop_ts 2000 and a head at 4000, 3000 becomes the new head, while 2000 or 1000 is
  // refused unless allow_past_frame is set. Linking after the sentinel puts the slot at the front.
  if (ts > fsb->last_pop_ts || fsb->allow_past_frame) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Inordered %s slot-frame was(%lld:%lld), last_pop_ts=%lld",
            ts > fsb->last_pop_ts ? "future" : "past", static_cast<long long>(ts), static_cast<long long>(seq),
            static_cast<long long>(fsb->last_pop_ts));
    if (!slot_link_new(fsb, &fsb->slots, frame)) {
      OSM_LOG_ASSERT("Failed to allocate memory");
      return CIR_FSB_INSERT_INVALID;
    }
    return CIR_FSB_INSERT_OK;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to insert into fsb (%lld:%lld), last_pop_ts=%lld, max_ts=%lld",
          static_cast<long long>(ts), static_cast<long long>(seq), static_cast<long long>(fsb->last_pop_ts),
          static_cast<long long>(fsb->max_ts));
  return CIR_FSB_INSERT_PAST;
}

bool cir_frame_stream_buff_is_empty(cir_frame_stream_buff_t* fsb) {
  return !fsb || fsb->slot_count == 0 || fsb->frame_count == 0;
}

void cir_frame_stream_buff_obj_release(void* p) {
  auto* b = static_cast<cir_frame_stream_buff_t*>(p);
  while (b->slots.next != &b->slots) slot_free(slot_of(b->slots.next));
  // Taken out first because the record is freed before the zone reference is given up; the other
  // order could destroy the zone while the record still lives in it.
  osm_zone_t* zone = b->zone;
  osm_mem_release(b);
  if (zone) osm_obj_release(zone, "FSB", "--", __LINE__);
}

cir_frame_t* cir_frame_stream_buff_pop_frame(cir_frame_stream_buff_t* fsb) {
  if (!fsb) return nullptr;
  cir_fsb_slot_t* s = head_with_frame(fsb);
  if (!s) return nullptr;
  cir_frame_t* f = slot_first(s);
  // Logged before the removal, as osm_array_obj_del drops the slot's reference and f may be gone
  // afterwards; from there on the pointer is returned but not read.
  OSM_LOG(OSM_LOG_DBG, kTag, "(%s) Pop Frame: %lld:%lld  (maxts=%lld, frmcnt=%d, slotcnt=%d, payload_len=%u)",
          fsb->obj.label, static_cast<long long>(ts_of(f)), static_cast<long long>(seq_of(f)),
          static_cast<long long>(fsb->max_ts), fsb->frame_count - 1, fsb->slot_count, f->payload_len);
  fsb->frame_count--;
  osm_array_obj_del(s->frames, 0);
  // last_pop_ts moves only when the slot's last frame leaves, so until then a late frame with the
  // same timestamp can still join the slot.
  remove_empty_head(fsb, s);
  if (fsb->slot_count == 0) fsb->max_ts = -1;
  return f;
}

bool cir_frame_stream_buff_pop_slot(cir_frame_stream_buff_t* fsb) {
  if (!fsb || fsb->slot_count == 0) return false;
  cir_fsb_slot_t* s = head_slot(fsb);
  if (!s) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Head slot is null slot_count = %d, frame_count = %d", fsb->slot_count,
            fsb->frame_count);
    return false;
  }
  // Counted before slot_free releases the array; every frame still in the slot leaves with it.
  fsb->frame_count -= static_cast<int32_t>(osm_array_get_count(s->frames));
  fsb->last_pop_ts = s->rtpts;
  slot_free(s);
  fsb->slot_count--;
  if (fsb->slot_count == 0) fsb->max_ts = -1;
  return true;
}

int32_t cir_frame_stream_buff_reset(cir_frame_stream_buff_t* fsb) {
  if (!fsb) return 0;
  const int32_t slots = fsb->slot_count;
  const int32_t frames = fsb->frame_count;
  while (fsb->frame_count > 0) {
    // A pop that finds no frame either dropped an empty head slot (go on) or
    // found the counts out of step with the list (stop).
    if (!cir_frame_stream_buff_pop_frame(fsb) && fsb->slots.next == &fsb->slots) break;
  }
  while (cir_frame_stream_buff_pop_slot(fsb)) {
  }
  fsb->frame_count = 0;
  fsb->slot_count = 0;
  fsb->max_ts = -1;
  // Set after the pops, since each removed slot overwrites it. The resolution and allow_past_frame
  // keep their values across a reset.
  fsb->last_pop_ts = -1;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset fsb done, All slots(%d) and frames(%d) are released", slots, frames);
  return frames;
}

void cir_frame_stream_buff_release(cir_frame_stream_buff_t* fsb) {
  if (fsb) osm_obj_release(fsb, "dflt-user", "--", __LINE__);
}

bool cir_frame_stream_buff_retain(cir_frame_stream_buff_t* fsb) {
  return fsb && osm_obj_retain(fsb, "dflt-user", "--", __LINE__);
}

void cir_frame_stream_buff_set_rtpts_resolution(cir_frame_stream_buff_t* fsb, int32_t resolution) {
  if (!fsb || resolution == 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Unexpected parameters: fsb=%p, resolution=%d", static_cast<void*>(fsb), resolution);
    return;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Set RTP Timestamp Resolution: %d(<-%d)", resolution, fsb->rtpts_resolution);
  fsb->rtpts_resolution = resolution;
}
