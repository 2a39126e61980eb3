#include "media/flows/cir_net_shaper.h"

#include <algorithm>
#include <cstring>

#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_time.h"

namespace {

constexpr char kTag[] = "NSHAPER";
constexpr char kOwner[] = "dflt-user";
// A drop episode logs its first drop and then every this many.
constexpr int64_t kDropLogEvery = 100;

void relink_empty(cir_net_shaper_t* s) {
  s->queue.prev = &s->queue;
  s->queue.next = &s->queue;
}

// Unlinks the head node and hands its frame reference to the caller.
cir_frame_t* take_head(cir_net_shaper_t* s) {
  if (s->count == 0) return nullptr;
  cir_net_shaper_node_t* n = s->queue.next;
  n->prev->next = n->next;
  n->next->prev = n->prev;
  s->count--;
  s->queued_bits -= n->bits;
  cir_frame_t* f = n->frame;
  osm_mem_release(n);
  return f;
}

void on_timer(void* arg) {
  auto* s = static_cast<cir_net_shaper_t*>(arg);
  if (!s->target) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Target is not attached");
    return;
  }
  // The target may stop the shaper from its callback; keep it alive for the tick.
  cir_target_t* target = s->target;
  osm_obj_retain(target, kOwner, "--", __LINE__);
  int64_t sent = 0;
  const int64_t budget = s->budget;
  while (sent < budget && s->target == target) {
    cir_frame_t* head = cir_net_shaper_peek(s);
    if (!head) break;
    const int64_t bits = static_cast<int64_t>(cir_frame_get_pkt_len(head)) * 8;
    if (bits > s->carry + budget - sent) break;
    cir_frame_t* f = take_head(s);
    cir_iface_on_media(target, nullptr, f);
    cir_frame_release(f, nullptr, kOwner);
    sent += bits;
  }
  if (s->target == target) s->carry = std::min<int64_t>(s->carry + budget - sent, s->rate / 2);
  if (sent > 0) cir_iface_on_media(target, nullptr, nullptr);
  osm_obj_release(target, kOwner, "--", __LINE__);
}

}  // namespace

void cir_net_shaper_init(cir_net_shaper_t* shaper) {
  if (!shaper) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  memset(shaper, 0, sizeof(*shaper));
  relink_empty(shaper);
}

void cir_net_shaper_push(cir_net_shaper_t* shaper, cir_frame_t* frame) {
  if (!shaper) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  if (!frame) return;
  auto* n = static_cast<cir_net_shaper_node_t*>(osm_mem_calloc(nullptr, 0, 1, sizeof(cir_net_shaper_node_t)));
  if (!n) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "shaper node alloc failed");
    return;
  }
  if (!cir_frame_retain(frame, nullptr, kOwner)) {
    osm_mem_release(n);
    return;
  }
  n->frame = frame;
  n->bits = cir_frame_get_pkt_len(frame) * 8u;
  // One second of the rate at most: the oldest frames give way.
  if (shaper->rate > 0) {
    while (shaper->count > 0 && shaper->queued_bits + n->bits > shaper->rate) {
      if (shaper->dropped % kDropLogEvery == 0)
        OSM_LOG(OSM_LOG_MIN, kTag, "Queue over one second of %d bps: oldest frame dropped (dropped=%lld)",
                shaper->rate, static_cast<long long>(shaper->dropped + 1));
      shaper->dropped++;
      cir_net_shaper_pop(shaper);
    }
  }
  n->next = &shaper->queue;
  n->prev = shaper->queue.prev;
  shaper->queue.prev->next = n;
  shaper->queue.prev = n;
  shaper->count++;
  shaper->queued_bits += n->bits;
}

cir_frame_t* cir_net_shaper_peek(cir_net_shaper_t* shaper) {
  if (!shaper || shaper->count == 0) return nullptr;
  return shaper->queue.next->frame;
}

bool cir_net_shaper_pop(cir_net_shaper_t* shaper) {
  if (!shaper) return false;
  cir_frame_t* f = take_head(shaper);
  if (!f) return false;
  cir_frame_release(f, nullptr, kOwner);
  return true;
}

void cir_net_shaper_flush(cir_net_shaper_t* shaper) {
  if (!shaper) return;
  while (cir_net_shaper_pop(shaper)) {
  }
  const int64_t dropped = shaper->dropped;
  memset(shaper, 0, sizeof(*shaper));
  shaper->dropped = dropped;
  relink_empty(shaper);
}

bool cir_net_shaper_start(cir_net_shaper_t* shaper, osm_taskqueue_t* q, int32_t rate, int64_t interval_ns,
                          cir_target_t* target) {
  if (!shaper || !q || rate <= 0 || interval_ns <= 0) {
    OSM_LOG_ASSERT("Invalid argument");
    return false;
  }
  if (shaper->timer) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already net_shaper is running.... will be restart");
    cir_net_shaper_stop(shaper);
  }
  const int32_t was = shaper->rate;
  osm_tasktimer_t* t = osm_tasktimer_run(q, on_timer, interval_ns, interval_ns, -1, nullptr, nullptr, shaper);
  if (!t) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Failed to start FEC by shaping. intv: %lld ms[shaper rate: target(%d.%dkbps), was(%d.%dkbps)]",
            static_cast<long long>(interval_ns / OSM_NS_PER_MS), rate / 1000, rate % 1000, was / 1000, was % 1000);
    return false;
  }
  OSM_LOG(OSM_LOG_INFO, kTag, "Start FEC by shaping. shaper rate: %d.%dkbps(was %d.%d), intv : %lld ms", rate / 1000,
          rate % 1000, was / 1000, was % 1000, static_cast<long long>(interval_ns / OSM_NS_PER_MS));
  shaper->timer = t;
  shaper->rate = rate;
  shaper->interval = interval_ns;
  shaper->carry = 0;
  if (target && !osm_obj_retain(target, kOwner, "--", __LINE__)) target = nullptr;
  shaper->target = target;
  // 64 bits: rate x interval passes 32 bits above about 107 Mbit/s.
  shaper->budget = static_cast<int64_t>(rate) * (interval_ns / OSM_NS_PER_MS) / 1000;
  return true;
}

void cir_net_shaper_stop(cir_net_shaper_t* shaper) {
  if (!shaper) {
    OSM_LOG_ASSERT("Invalid Null");
    return;
  }
  const int64_t count = shaper->count;
  if (shaper->timer) {
    osm_tasktimer_cancel(shaper->timer);
    osm_tasktimer_release(shaper->timer);
  }
  if (shaper->target) osm_obj_release(shaper->target, kOwner, "--", __LINE__);
  cir_net_shaper_flush(shaper);
  OSM_LOG(OSM_LOG_INFO, kTag, "Stop FEC by shaping (pre buffered frame count=%zu)", static_cast<size_t>(count));
}
