#include "media/transport/cir_rc_frame_buff.h"

#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_spin.h"

namespace {

const char kTag[] = "RC_FB";
constexpr uint64_t kEntryBlockSize = 40;
static_assert(sizeof(cir_rc_frame_buff_entry_t) <= kEntryBlockSize);

struct rc_bucket {
  osm_mempool_t* pool;  // "pool.fbn"
  int32_t lock;
  osm_list_t list;
};

}  // namespace

struct cir_rc_frame_buff {
  osm_obj_t obj;
  char label[16];
  osm_zone_t* zone;  // retained, owner "RC_FB"
  uint32_t bucket_count;
  rc_bucket* buckets;
};

namespace {

cir_rc_frame_buff_entry_t* entry_of(osm_list_t* n) { return static_cast<cir_rc_frame_buff_entry_t*>(n->owner); }

void release_entry(cir_rc_frame_buff_entry_t* e) {
  cir_frame_release(e->frame, e, kTag);
  osm_mempool_free(e);
}

void frame_buff_destroy(void* arg) {
  auto* fb = static_cast<cir_rc_frame_buff_t*>(arg);
  if (fb->buckets) {
    for (uint32_t i = 0; i < fb->bucket_count; ++i) {
      rc_bucket& b = fb->buckets[i];
      if (!b.pool) continue;
      while (!osm_list_is_empty(&b.list)) {
        osm_list_t* n = b.list.next;
        osm_list_unlink(n);
        release_entry(entry_of(n));
      }
      osm_mempool_release(b.pool);
    }
    osm_mem_release(fb->buckets);
  }
  osm_zone_t* zone = fb->zone;
  osm_mem_release(fb);
  osm_obj_release(zone, kTag, "--", __LINE__);
}

}  // namespace

cir_rc_frame_buff_t* cir_rc_frame_buff_create(osm_zone_t* zone, const char* label, uint32_t bucket_count,
                                              uint32_t init_elem_cnt) {
  if (bucket_count == 0) {
    OSM_LOG_ASSERT("bucket_size is zero");
    return nullptr;
  }
  if (init_elem_cnt == 0) {
    OSM_LOG_ASSERT("init_elem_cnt is zero");
    return nullptr;
  }
  auto* fb = static_cast<cir_rc_frame_buff_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_rc_frame_buff_t)));
  if (!fb) {
    OSM_LOG_ASSERT("rc_frame_buff malloc fail");
    return nullptr;
  }
  osm_obj_init(fb, "rc_frame_buff", frame_buff_destroy, fb);
  if (zone) osm_obj_retain(zone, kTag, "--", __LINE__);
  fb->zone = zone;
  if (label) strncpy(fb->label, label, sizeof(fb->label) - 1);
  fb->buckets = static_cast<rc_bucket*>(osm_mem_calloc(zone, 8, bucket_count, sizeof(rc_bucket)));
  if (!fb->buckets) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "rc_frame_buff buckets malloc fail");
    osm_obj_release(fb, kTag, "--", __LINE__);
    return nullptr;
  }
  fb->bucket_count = bucket_count;
  for (uint32_t i = 0; i < bucket_count; ++i) {
    rc_bucket& b = fb->buckets[i];
    osm_list_init(&b.list, nullptr);
    b.lock = 0;
    b.pool = _osm_mempool_pool_create("pool.fbn", zone, init_elem_cnt, kEntryBlockSize);
    if (!b.pool) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "rc_frame_buff entry pool create fail, entry=%u/%u", i, bucket_count);
      osm_obj_release(fb, kTag, "--", __LINE__);
      return nullptr;
    }
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed, bucket_size=%u", bucket_count);
  return fb;
}

void cir_rc_frame_buff_put_frame(cir_rc_frame_buff_t* fb, cir_frame_t* frame, int64_t value) {
  if (!fb) {
    OSM_LOG_ASSERT("rc_frame_buff is null");
    return;
  }
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  if (!d) return;
  const uint32_t idx = d->rtp_desc.ssrc % fb->bucket_count;
  rc_bucket& b = fb->buckets[idx];
  auto* e = static_cast<cir_rc_frame_buff_entry_t*>(_osm_mempool_calloc(b.pool));
  if (!e) {
    OSM_LOG_ASSERT("pool alloc failed");
    return;
  }
  if (!cir_frame_retain(frame, e, kTag)) {
    osm_mempool_free(e);
    return;
  }
  e->frame = frame;
  e->value = value;
  osm_list_init(&e->link, e);
  osm_spin_lock(&b.lock);
  osm_list_insert_before(&b.list, &e->link);
  osm_spin_unlock(&b.lock);
}

void cir_rc_frame_buff_fetch_frame_list(cir_rc_frame_buff_t* fb, osm_list_t* list) {
  if (!fb) {
    OSM_LOG_ASSERT("rc_frame_buff is null");
    return;
  }
  if (!list) {
    OSM_LOG_ASSERT("list is null");
    return;
  }
  for (uint32_t i = 0; i < fb->bucket_count; ++i) {
    rc_bucket& b = fb->buckets[i];
    osm_list_t taken;
    osm_spin_lock(&b.lock);
    osm_list_move_all(&b.list, &taken);
    osm_spin_unlock(&b.lock);
    if (taken.next == &taken) continue;
    // Splice the taken run onto the end of the caller's list.
    osm_list_t* first = taken.next;
    osm_list_t* last = taken.prev;
    first->prev = list->prev;
    list->prev->next = first;
    last->next = list;
    list->prev = last;
  }
}

void cir_rc_frame_buff_release_frame_list(cir_rc_frame_buff_t* fb, osm_list_t* list) {
  if (!fb) {
    OSM_LOG_ASSERT("rc_frame_buff is null");
    return;
  }
  if (!list) {
    OSM_LOG_ASSERT("list is null");
    return;
  }
  while (!osm_list_is_empty(list)) {
    osm_list_t* n = list->next;
    osm_list_unlink(n);
    release_entry(entry_of(n));
  }
}

void cir_rc_frame_buff_clear_frames(cir_rc_frame_buff_t* fb) {
  if (!fb) {
    OSM_LOG_ASSERT("rc_frame_buff is null");
    return;
  }
  osm_list_t list;
  osm_list_init(&list, nullptr);
  cir_rc_frame_buff_fetch_frame_list(fb, &list);
  cir_rc_frame_buff_release_frame_list(fb, &list);
}

bool cir_rc_frame_buff_retain(cir_rc_frame_buff_t* fb) { return osm_obj_retain(fb, "dflt-user", "--", __LINE__); }

void cir_rc_frame_buff_release(cir_rc_frame_buff_t* fb) {
  if (fb) osm_obj_release(fb, "dflt-user", "--", __LINE__);
}
