#include "media/transport/cir_rtp_retxer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/transport/cir_rtp_retxer_int.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "RTP.RETXER";
constexpr int kMapExponent = 4;  // 16 buckets

void retxer_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* rt = static_cast<cir_rtp_retxer_t*>(p);
  osm_hashmap_release(rt->map);
  rt->map = nullptr;
  osm_zone_t* zone = rt->zone;
  rt->zone = nullptr;
  osm_mem_release(rt);
  osm_obj_release(zone, kTag, "--", __LINE__);
  OSM_TRACF_END();
}

size_t held(const cir_rtp_retxer_t* rt) { return static_cast<size_t>(rt->map->count); }

bool is_requested(cir_rtp_retxer_t* rt, int64_t xseq) {
  int64_t t;
  return osm_hashmap_get_value(rt->map, &xseq, sizeof(xseq), &t);
}

// Offers [from, to] in increasing order; false when gathering must end (the
// output is full). A full map refuses every further number, so the run stops
// there instead of walking the rest of a long gap.
struct Gather {
  cir_rtp_retxer_t* rt;
  int64_t now;
  uint16_t* out;
  uint32_t capacity;
  uint32_t n;

  bool offer(int64_t from, int64_t to) {
    for (int64_t x = from; x <= to; ++x) {
      if (is_requested(rt, x)) {
        OSM_LOG(OSM_LOG_DBG, kTag, "Already requested, xseq=%llu", static_cast<unsigned long long>(x));
        continue;
      }
      if (held(rt) >= rt->max_req) {
        OSM_LOG(OSM_LOG_DBG, kTag, "Lost frame (%llu), but request slot is full (slot_cnt=%zu/%u)",
                static_cast<unsigned long long>(x), held(rt), rt->max_req);
        return true;
      }
      if (n >= capacity) {
        OSM_LOG(OSM_LOG_DBG, kTag, "Found the lost frame (xseq:%llu), but request arr is full (arr_cnt=%u/%zu)",
                static_cast<unsigned long long>(x), n, static_cast<size_t>(capacity));
        return false;
      }
      if (_rtp_retx_req_add_into_loss_pkt_list(rt, x, now)) out[n++] = static_cast<uint16_t>(x);
    }
    return true;
  }
};

// The age at which a request may be asked again: the expiry, and never
// less than 1.5 x the queue delay the owner last reported.
uint32_t expiry_ms(const cir_rtp_retxer_t* rt) {
  const uint64_t queued = static_cast<uint64_t>(rt->queue_ms) * 3 / 2;
  return static_cast<uint32_t>(std::max<uint64_t>(rt->expire_ms, std::min<uint64_t>(queued, UINT32_MAX)));
}

int64_t xseq_of(osm_list_t* n) {
  auto* f = static_cast<cir_frame_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
  return cir_frame_get_desc(f)->rtp_desc.xseq;
}

}  // namespace

cir_rtp_retxer_t* cir_rtp_retxer_create(const char* name, osm_zone_t* zone, uint32_t max_req, uint32_t expire_ms) {
  if (zone && !osm_obj_retain(zone, kTag, "--", __LINE__)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to retain zone");
    return nullptr;
  }
  auto* rt = static_cast<cir_rtp_retxer_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_rtp_retxer_t)));
  if (!rt) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc retxer");
    osm_obj_release(zone, kTag, "--", __LINE__);
    return nullptr;
  }
  osm_obj_init(rt, name ? name : "retxer", retxer_obj_release, rt);
  rt->zone = zone;
  rt->max_req = max_req;
  rt->expire_ms = expire_ms;
  rt->map = osm_hashmap_create_with_zone(zone, "map.req_seq", kMapExponent);
  if (!rt->map) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create map_req_seqs");
    osm_obj_release_default(rt);
    return nullptr;
  }
  return rt;
}

bool _rtp_retx_req_add_into_loss_pkt_list(cir_rtp_retxer_t* rt, int64_t xseq, int64_t now_ns) {
  if (is_requested(rt, xseq)) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Already requested, xseq=%llu", static_cast<unsigned long long>(xseq));
    return false;
  }
  if (held(rt) >= rt->max_req) {
    OSM_LOG(OSM_LOG_DBG, kTag, "Lost frame (%llu), but request slot is full (slot_cnt=%zu/%u)",
            static_cast<unsigned long long>(xseq), held(rt), rt->max_req);
    return false;
  }
  osm_hashmap_set_value(rt->map, &xseq, sizeof(xseq), now_ns);
  return true;
}

void _rtp_retx_req_remove_expired_requests(cir_rtp_retxer_t* rt, int64_t now_ns) {
  struct Ctx {
    int64_t now;
    uint32_t expire_ms;
    std::vector<int64_t> expired;
  } ctx{now_ns, expiry_ms(rt), {}};
  osm_hashmap_foreach_val(
      rt->map,
      [](void* p, const void* key, size_t keylen, int64_t t) {
        auto* c = static_cast<Ctx*>(p);
        if ((c->now - t) / 1000000 < static_cast<int64_t>(c->expire_ms) || keylen != sizeof(int64_t)) return;
        int64_t xseq;
        memcpy(&xseq, key, sizeof(xseq));
        c->expired.push_back(xseq);
      },
      &ctx);
  for (int64_t xseq : ctx.expired) {
    osm_hashmap_remove(rt->map, &xseq, sizeof(xseq));
    OSM_LOG(OSM_LOG_INFO, kTag, "Expired retransmission request, xseq=%llu", static_cast<unsigned long long>(xseq));
  }
}

uint32_t cir_rtp_retxer_gather_loss_packet(cir_rtp_retxer_t* rt, int64_t first, int64_t last, osm_array_t* received,
                                           int64_t now_ns, uint16_t* out, uint32_t capacity) {
  if (!rt) {
    OSM_LOG_ASSERT("retxer is null");
    return 0;
  }
  const uint64_t count = osm_array_get_count(received);
  if (static_cast<uint32_t>(count) == static_cast<uint32_t>(last - first + 1)) return 0;
  _rtp_retx_req_remove_expired_requests(rt, now_ns);
  if (held(rt) >= rt->max_req) {
    OSM_LOG(OSM_LOG_DBG, kTag,
            "Found the lost frames (xseq:%llu~%llu, %zu/%u), but request slot is full (slot_cnt=%zu/%u)",
            static_cast<unsigned long long>(first), static_cast<unsigned long long>(last), static_cast<size_t>(count),
            static_cast<uint32_t>(last - first + 1), held(rt), rt->max_req);
    return 0;
  }
  if (count == 0 || !out) return 0;
  Gather g{rt, now_ns, out, capacity, 0};
  osm_list_t* head = osm_array_head(received);
  // Inner gaps between neighbouring received packets.
  for (osm_list_t* n = head->next; n->next != head; n = n->next) {
    const int64_t a = xseq_of(n);
    const int64_t b = xseq_of(n->next);
    if (b > a + 1 && !g.offer(a + 1, b - 1)) return g.n;
  }
  const int64_t t = xseq_of(head->prev);
  if (last - t + 1 < static_cast<int64_t>(rt->max_req)) {
    if (!g.offer(t + 1, last)) return g.n;
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag, "Too many lost frames (last), %llu~%llu", static_cast<unsigned long long>(t + 1),
            static_cast<unsigned long long>(last));
  }
  const int64_t h = xseq_of(head->next);
  if (h - first + 1 < static_cast<int64_t>(rt->max_req)) {
    g.offer(first, h - 1);
  } else {
    OSM_LOG(OSM_LOG_DBG, kTag, "Too many lost frames (first), %llu~%llu", static_cast<unsigned long long>(first),
            static_cast<unsigned long long>(h - 1));
  }
  return g.n;
}

bool cir_rtp_retxer_remove_requested(cir_rtp_retxer_t* rt, int64_t xseq) {
  if (!rt) {
    OSM_LOG_ASSERT("retxer is null");
    return false;
  }
  return osm_hashmap_remove(rt->map, &xseq, sizeof(xseq));
}

void cir_rtp_retxer_update_rtt(cir_rtp_retxer_t* rt, uint32_t rtt_ms) {
  if (!rt) {
    OSM_LOG_ASSERT("retxer is null");
    return;
  }
  rt->expire_ms = static_cast<uint32_t>(static_cast<float>(rtt_ms) * 1.5f);
  OSM_LOG(OSM_LOG_INFO, kTag, "Updated retx request expiration time: %u msec", rt->expire_ms);
}

void cir_rtp_retxer_update_queue_delay(cir_rtp_retxer_t* rt, uint32_t queue_ms) {
  if (rt) rt->queue_ms = queue_ms;
}

void cir_rtp_retxer_set_expire_ms(cir_rtp_retxer_t* rt, uint32_t expire_ms) {
  if (rt) rt->expire_ms = expire_ms;
}

uint32_t cir_rtp_retxer_get_expire_ms(cir_rtp_retxer_t* rt) { return rt ? rt->expire_ms : 0; }

uint32_t cir_rtp_retxer_get_request_count(cir_rtp_retxer_t* rt) {
  return rt ? static_cast<uint32_t>(held(rt)) : 0;
}

bool cir_rtp_retxer_retain(cir_rtp_retxer_t* rt) { return rt && osm_obj_retain_default(rt); }

void cir_rtp_retxer_release(cir_rtp_retxer_t* rt) {
  if (rt) osm_obj_release_default(rt);
}
