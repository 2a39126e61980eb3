#include "media/transport/cir_rc_fb_gen.h"

#include <cstdio>
#include <vector>

#include "media/transport/cir_fci.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_array.h"
#include "runtime/osm_hashmap.h"
#include "runtime/osm_list.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mempool.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_ratelog.h"

namespace {

const char kTag[] = "RC_FB_GEN";
constexpr uint64_t kRecBlockSize = 64;
constexpr uint16_t kMaxAtoMs = 8191;  // the 13-bit arrival-time offset of CCFS_FB

struct fb_rec {
  uint16_t seq;
  uint8_t ecn;
  int64_t rx_time;  // ns
  osm_list_t link;  // owner = this record
};
static_assert(sizeof(fb_rec) <= kRecBlockSize);

struct fb_strm_ctx {
  osm_obj_t obj;  // "rb:<key>"
  osm_list_t pending;  // ascending by sequence number
  uint16_t begin_seq;
  uint16_t end_seq;
  uint8_t started;
  uint32_t ssrc;
  uint8_t pt;
  osm_mempool_t* pool;  // retained
};

fb_rec* rec_of(osm_list_t* n) { return static_cast<fb_rec*>(n->owner); }

void drop_pending(fb_strm_ctx* ctx) {
  while (!osm_list_is_empty(&ctx->pending)) {
    osm_list_t* n = ctx->pending.next;
    osm_list_unlink(n);
    osm_mempool_free(rec_of(n));
  }
}

void strm_ctx_destroy(void* arg) {
  auto* ctx = static_cast<fb_strm_ctx*>(arg);
  drop_pending(ctx);
  osm_mempool_release(ctx->pool);
  osm_mem_release(ctx);
}

}  // namespace

struct cir_rc_fb_gen {
  osm_obj_t obj;
  osm_zone_t* zone;  // retained, owner "RC_FB_GEN"
  osm_hashmap_t* strm_map;  // "cc_fb_rb"
  osm_mempool_t* rec_pool;  // "cc_fb_pmb"
  osm_array_t* strm_keys;   // registration order
  uint32_t fbm_seq;
  int64_t base_time;
  uint32_t last_report_time;  // ms since base_time
  uint32_t fb_format;
  // The put path's refusals follow what the network delivers (a forged or
  // replayed packet each): written once, then counted once a second.
  osm_ratelog_t unreg_log;
  osm_ratelog_t order_log;
};

namespace {

uint64_t strm_key(uint32_t ssrc, uint8_t pt) { return (static_cast<uint64_t>(ssrc) << 8) | pt; }

fb_strm_ctx* find_ctx(cir_rc_fb_gen_t* gen, uint64_t key) {
  void* out = nullptr;
  if (!osm_hashmap_get_objpt(gen->strm_map, &key, sizeof(key), &out)) return nullptr;
  return static_cast<fb_strm_ctx*>(out);
}

uint32_t ms_since_base(const cir_rc_fb_gen_t* gen, int64_t t) {
  return static_cast<uint32_t>(static_cast<uint64_t>(t - gen->base_time) / 1000000u);
}

void gen_destroy(void* arg) {
  auto* gen = static_cast<cir_rc_fb_gen_t*>(arg);
  osm_hashmap_release(gen->strm_map);
  osm_mempool_release(gen->rec_pool);
  osm_array_release(gen->strm_keys);
  osm_zone_t* zone = gen->zone;
  osm_mem_release(gen);
  osm_obj_release(zone, kTag, "--", __LINE__);
}

template <typename Fn>
void for_each_ctx(cir_rc_fb_gen_t* gen, Fn&& fn) {
  const int32_t n = static_cast<int32_t>(osm_array_get_count(gen->strm_keys));
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t key = static_cast<uint64_t>(osm_array_val_get(gen->strm_keys, i));
    fn(key, find_ctx(gen, key));
  }
}

void empty_stream(fb_strm_ctx* ctx) {
  drop_pending(ctx);
  ctx->begin_seq = ctx->end_seq;
  ctx->end_seq = 0;
}

// Settles a stream's block range before a report; its packet count.
uint16_t settle_range(fb_strm_ctx* ctx) {
  const bool has = !osm_list_is_empty(&ctx->pending);
  if (has) {
    ctx->begin_seq = rec_of(ctx->pending.next)->seq;
  } else if (ctx->started) {
    ctx->end_seq = ctx->begin_seq;
  }
  if (!has) return 0;
  const int32_t d = cir_util_seq16_diff(ctx->begin_seq, ctx->end_seq);
  return d < 0 ? 0 : static_cast<uint16_t>(d + 1);
}

// Settles every range and checks the CCFS_FB size against the limit; on
// refusal the pending packets are forgotten.
bool size_check(cir_rc_fb_gen_t* gen, uint32_t report_time, uint32_t limit, std::vector<uint16_t>* counts) {
  uint64_t need = 12;
  for_each_ctx(gen, [&](uint64_t, fb_strm_ctx* ctx) {
    const uint16_t cnt = ctx ? settle_range(ctx) : 0;
    counts->push_back(cnt);
    need += 8 + 2u * (cnt + (cnt & 1u));
  });
  if (need <= limit) return true;
  OSM_LOG(OSM_LOG_MIN, kTag, "Buffer insufficient for generating feedback, curr_seq=%u, fb=%u, buffer=%u", gen->fbm_seq,
          static_cast<unsigned>(need), limit);
  for_each_ctx(gen, [&](uint64_t, fb_strm_ctx* ctx) {
    if (ctx) empty_stream(ctx);
  });
  gen->last_report_time = report_time;
  return false;
}

bool make_fb(cir_rc_fb_gen_t* gen, uint32_t sender_id, uint32_t media_id, int64_t now, uint32_t limit,
             uint32_t* pkt_count, cir_stat_t* out) {
  const uint32_t rt = ms_since_base(gen, now);
  std::vector<uint16_t> counts;
  if (!size_check(gen, rt, limit, &counts)) return false;
  // The whole message must also fit the caller's object.
  uint64_t real = 20;
  for (uint16_t c : counts) real += static_cast<uint64_t>(cir_fci_ccfs_fb_report_block_len(c));
  if (real > out->capacity) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Buffer insufficient for generating feedback, curr_seq=%u, fb=%u, buffer=%u",
            gen->fbm_seq, static_cast<unsigned>(real), out->capacity);
    for_each_ctx(gen, [&](uint64_t, fb_strm_ctx* ctx) {
      if (ctx) empty_stream(ctx);
    });
    gen->last_report_time = rt;
    return false;
  }
  gen->fbm_seq += 1;
  auto* buf = static_cast<uint8_t*>(out->data);
  const uint16_t period = static_cast<uint16_t>(rt - gen->last_report_time);
  uint8_t* rb = nullptr;
  cir_fci_make_ccfs_fb_hdr(buf, rt, static_cast<uint16_t>(gen->fbm_seq), period, &rb);
  OSM_LOG(OSM_LOG_INFO, kTag, "Sending feedback, id=%u->%u, fbm_seq=%u, report_time=%u, period=%u", sender_id, media_id,
          gen->fbm_seq, rt, period);
  uint32_t elems = 0;
  size_t idx = 0;
  for_each_ctx(gen, [&](uint64_t key, fb_strm_ctx* ctx) {
    const uint16_t cnt = counts[idx++];
    if (!ctx) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Not found from map of report block, key=%lld, ssrc=%u, pt=%u",
              static_cast<long long>(key), static_cast<unsigned>(key >> 8), static_cast<unsigned>(key & 0xFF));
      return;
    }
    uint8_t* elem = nullptr;
    uint8_t* next = nullptr;
    cir_fci_make_ccfs_fb_report_block(rb, ctx->ssrc, cnt, ctx->end_seq, &elem, &next);
    uint32_t written = 0;
    if (cnt > 0) {
      uint16_t prev = ctx->begin_seq;
      for (osm_list_t* n = ctx->pending.next; n != &ctx->pending; n = n->next) {
        fb_rec* r = rec_of(n);
        const int32_t gap = cir_util_seq16_diff(prev, r->seq);
        for (int32_t g = 1; g < gap && written < cnt; ++g, ++written) cir_fci_make_ccfs_fb_pkt_element(&elem, 0, 0, 0);
        if (written >= cnt) break;
        const uint16_t ato = static_cast<uint16_t>(rt - ms_since_base(gen, r->rx_time));
        if (r->ecn > 3) {
          OSM_LOG(OSM_LOG_MIN, kTag, "ECN value(%u) is invalid", r->ecn);
          cir_fci_make_ccfs_fb_pkt_element(&elem, 0, 0, 0);
        } else if (ato >= kMaxAtoMs) {
          OSM_LOG(OSM_LOG_MIN, kTag, "ATO value(%u) is invalid, recv=%llu, cur=%llu", ato,
                  static_cast<unsigned long long>(r->rx_time), static_cast<unsigned long long>(now));
          cir_fci_make_ccfs_fb_pkt_element(&elem, 0, 0, 0);
        } else {
          cir_fci_make_ccfs_fb_pkt_element(&elem, 1, r->ecn, ato);
        }
        ++written;
        prev = r->seq;
      }
    }
    elems += written;
    OSM_LOG(OSM_LOG_DBG, kTag, " - Put strm from rb[ssrc=%u,pt=%u] pb_count=%u (%u), end_seq=%u (begin_seq=%u)",
            ctx->ssrc, ctx->pt, cnt, written, ctx->end_seq, ctx->begin_seq);
    empty_stream(ctx);
    rb = next;
  });
  const uint32_t len = static_cast<uint32_t>(rb - buf);
  out->size = static_cast<uint32_t>(cir_fci_make_ccfs_fb_rtcp_hdr(buf, sender_id, media_id, len));
  gen->last_report_time = rt;
  if (pkt_count) *pkt_count = elems;
  return true;
}

bool make_fb2(cir_rc_fb_gen_t* gen, uint32_t sender_id, uint32_t media_id, int64_t now, uint32_t limit,
              uint32_t* pkt_count, cir_stat_t* out) {
  const uint32_t rt = ms_since_base(gen, now);
  std::vector<uint16_t> counts;
  if (!size_check(gen, rt, limit, &counts)) return false;
  gen->fbm_seq += 1;
  const uint16_t monitored = static_cast<uint16_t>(rt - gen->last_report_time);
  OSM_LOG(OSM_LOG_INFO, kTag, "Sending feedback, id=%u->%u, fbm_seq=%u, report_time=%u, monitored=%u", sender_id,
          media_id, gen->fbm_seq, rt, monitored);
  std::vector<cir_fci_ccfs_report_block_t> blocks;
  std::vector<std::vector<uint8_t>> bufs;
  blocks.reserve(counts.size());
  bufs.reserve(counts.size());
  uint32_t elems = 0;
  size_t idx = 0;
  for_each_ctx(gen, [&](uint64_t key, fb_strm_ctx* ctx) {
    const uint16_t cnt = counts[idx++];
    if (!ctx) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Not found from map of report block, key=%lld, ssrc=%u, pt=%u",
              static_cast<long long>(key), static_cast<unsigned>(key >> 8), static_cast<unsigned>(key & 0xFF));
      return;
    }
    bufs.emplace_back(2u * cnt);
    std::vector<uint8_t>& eb = bufs.back();
    size_t used = 0;
    uint32_t written = 0;
    if (cnt > 0) {
      uint16_t prev_seq = rec_of(ctx->pending.next)->seq;
      uint32_t prev_time = gen->last_report_time;
      for (osm_list_t* n = ctx->pending.next; n != &ctx->pending && written < cnt; n = n->next) {
        fb_rec* r = rec_of(n);
        const int32_t gap = cir_util_seq16_diff(prev_seq, r->seq);
        for (int32_t g = 1; g < gap && written < cnt; ++g, ++written)
          used += static_cast<size_t>(cir_fci_make_ccfs_pkt_element(eb.data() + used, eb.size() - used, 1, 0, 0));
        if (written >= cnt) break;
        const uint32_t t = ms_since_base(gen, r->rx_time);
        used += static_cast<size_t>(cir_fci_make_ccfs_pkt_element(eb.data() + used, eb.size() - used, 0, r->ecn,
                                                                  static_cast<int32_t>(t - prev_time)));
        ++written;
        prev_time = t;
        prev_seq = r->seq;
      }
    }
    elems += written;
    blocks.push_back({ctx->ssrc, cnt, ctx->begin_seq, eb.data(), static_cast<uint32_t>(used)});
    OSM_LOG(OSM_LOG_DBG, kTag, " - Put strm from rb[ssrc=%u,pt=%u] pb_count=%u (%u), end_seq=%u (begin_seq=%u)",
            ctx->ssrc, ctx->pt, cnt, written, ctx->end_seq, ctx->begin_seq);
    empty_stream(ctx);
  });
  gen->last_report_time = rt;
  if (pkt_count) *pkt_count = elems;
  if (blocks.empty()) return false;
  const int len = cir_fci_make_ccfs_feedback2(static_cast<uint8_t*>(out->data), out->capacity, sender_id, media_id, rt,
                                              static_cast<uint16_t>(gen->fbm_seq), monitored, blocks.data(),
                                              static_cast<uint32_t>(blocks.size()));
  out->size = static_cast<uint32_t>(len > 0 ? len : 0);
  return len > 0;
}

}  // namespace

cir_rc_fb_gen_t* cir_rc_fb_gen_create(osm_zone_t* zone, const char* label, uint32_t recs_per_chunk, int64_t base_time) {
  auto* gen = static_cast<cir_rc_fb_gen_t*>(osm_mem_calloc(zone, 8, 1, sizeof(cir_rc_fb_gen_t)));
  if (!gen) {
    OSM_LOG_ASSERT("rc_fb_gen malloc fail");
    return nullptr;
  }
  osm_obj_init(gen, label ? label : "rc_fb_gen", gen_destroy, gen);
  if (zone) osm_obj_retain(zone, kTag, "--", __LINE__);
  gen->zone = zone;
  gen->strm_map = osm_hashmap_create_with_zone(zone, "cc_fb_rb", 2);
  gen->rec_pool = _osm_mempool_pool_create("cc_fb_pmb", zone, recs_per_chunk ? recs_per_chunk : 1, kRecBlockSize);
  gen->strm_keys = osm_array_create(zone);
  if (!gen->strm_map || !gen->rec_pool || !gen->strm_keys) {
    OSM_LOG_ASSERT("rc_fb_gen malloc fail");
    osm_obj_release(gen, kTag, "--", __LINE__);
    return nullptr;
  }
  gen->base_time = base_time;
  gen->fb_format = CIR_RTPFB_FMT_CCFS_FB2;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed");
  return gen;
}

bool cir_rc_fb_gen_init(cir_rc_fb_gen_t* gen, int64_t now, uint32_t fb_format) {
  if (!gen) return false;
  if (fb_format != CIR_RTPFB_FMT_CCFS_FB && fb_format != CIR_RTPFB_FMT_CCFS_FB2) {
    OSM_LOG_ASSERT("FB format not support, fmt=%u", fb_format);
    return false;
  }
  gen->fb_format = fb_format;
  gen->last_report_time = ms_since_base(gen, now);
  OSM_LOG(OSM_LOG_INFO, kTag, "Init ccfs_fbg local_base_time=%lld, start_collect_time=%u, fb_format=%u",
          static_cast<long long>(gen->base_time), gen->last_report_time, fb_format);
  return true;
}

bool cir_rc_fb_gen_register_stream(cir_rc_fb_gen_t* gen, uint32_t ssrc, uint8_t pt) {
  if (!gen) return false;
  const uint64_t key = strm_key(ssrc, pt);
  if (find_ctx(gen, key)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already registered stream, ssrc=%u, pt=%u", ssrc, pt);
    return false;
  }
  auto* ctx = static_cast<fb_strm_ctx*>(osm_mem_calloc(gen->zone, 8, 1, sizeof(fb_strm_ctx)));
  if (!ctx) return false;
  char label[32];
  snprintf(label, sizeof(label), "rb:%llu", static_cast<unsigned long long>(key));
  osm_obj_init(ctx, label, strm_ctx_destroy, ctx);
  osm_list_init(&ctx->pending, nullptr);
  ctx->ssrc = ssrc;
  ctx->pt = pt;
  ctx->pool = gen->rec_pool;
  osm_mempool_retain(gen->rec_pool);
  osm_array_val_add(gen->strm_keys, static_cast<int64_t>(key));
  osm_hashmap_set_objpt(gen->strm_map, &key, sizeof(key), ctx);
  osm_obj_release(ctx, kTag, "--", __LINE__);  // the map holds it
  OSM_LOG(OSM_LOG_INFO, kTag, "Registered a stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt, static_cast<long long>(key));
  return true;
}

bool cir_rc_fb_gen_unregister_stream(cir_rc_fb_gen_t* gen, uint32_t ssrc, uint8_t pt) {
  if (!gen) return false;
  const uint64_t key = strm_key(ssrc, pt);
  if (!find_ctx(gen, key)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not found registered stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
            static_cast<long long>(key));
    return false;
  }
  bool key_removed = false;
  const int32_t n = static_cast<int32_t>(osm_array_get_count(gen->strm_keys));
  for (int32_t i = 0; i < n; ++i) {
    if (static_cast<uint64_t>(osm_array_val_get(gen->strm_keys, i)) == key) {
      osm_array_val_del(gen->strm_keys, i);
      key_removed = true;
      break;
    }
  }
  const bool map_removed = osm_hashmap_remove(gen->strm_map, &key, sizeof(key));
  if (key_removed && map_removed) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Unregistered a stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
            static_cast<long long>(key));
    return true;
  }
  OSM_LOG(OSM_LOG_MIN, kTag, "Failed to unregistered a stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
          static_cast<long long>(key));
  return false;
}

int32_t cir_rc_fb_gen_put_frame(cir_rc_fb_gen_t* gen, cir_frame_t* frame, int64_t rx_time) {
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  if (!gen || !d) return CIR_RC_FB_GEN_PUT_UNREGISTERED;
  if (d->rtp_desc.rx_ecn > 3) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Frame has invalid ecn value: %u", d->rtp_desc.rx_ecn);
    return CIR_RC_FB_GEN_PUT_BAD_ECN;
  }
  fb_strm_ctx* ctx = find_ctx(gen, strm_key(d->rtp_desc.ssrc, d->rtp_desc.pt));
  uint64_t held = 0;
  if (!ctx) {
    if (osm_ratelog_due(&gen->unreg_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Failed to put frame because frame is not registered, ssrc=%u, pt=%u (%llu more since the last line)",
              d->rtp_desc.ssrc, d->rtp_desc.pt, static_cast<unsigned long long>(held));
    return CIR_RC_FB_GEN_PUT_UNREGISTERED;
  }
  const uint16_t seq = static_cast<uint16_t>(d->rtp_desc.xseq);
  if (ctx->started && cir_util_seq16_diff(ctx->begin_seq, seq) <= 0) {
    if (osm_ratelog_due(&gen->order_log, &held))
      OSM_LOG(OSM_LOG_MIN, kTag,
              "Dropped a frame because of out ordered sequence from begin, begin=%u, seq=%u (%llu more since the last "
              "line)",
              ctx->begin_seq, seq, static_cast<unsigned long long>(held));
    return CIR_RC_FB_GEN_PUT_REPORTED;
  }
  auto* rec = static_cast<fb_rec*>(_osm_mempool_calloc(gen->rec_pool));
  if (!rec) return CIR_RC_FB_GEN_PUT_NO_RECORD;
  rec->seq = seq;
  rec->ecn = static_cast<uint8_t>(d->rtp_desc.rx_ecn);
  rec->rx_time = rx_time;
  osm_list_init(&rec->link, rec);
  if (!ctx->started) {
    osm_list_insert_before(&ctx->pending, &rec->link);
    ctx->begin_seq = ctx->end_seq = seq;
    ctx->started = 1;
    return CIR_RC_FB_GEN_PUT_FIRST;
  }
  const bool was_empty = osm_list_is_empty(&ctx->pending);
  for (osm_list_t* n = ctx->pending.prev; n != &ctx->pending; n = n->prev) {
    const int32_t dist = cir_util_seq16_diff(rec_of(n)->seq, seq);
    if (dist > 0) {
      osm_list_insert_after(n, &rec->link);
      if (rec->link.next == &ctx->pending) ctx->end_seq = seq;
      return CIR_RC_FB_GEN_PUT_OK;
    }
    if (dist == 0) {
      osm_mempool_free(rec);
      OSM_LOG(OSM_LOG_MIN, kTag, "Dropped the frame because of duplicated, seq=%u", seq);
      return CIR_RC_FB_GEN_PUT_DUPLICATE;
    }
  }
  osm_list_insert_after(&ctx->pending, &rec->link);
  if (was_empty) ctx->end_seq = seq;
  return CIR_RC_FB_GEN_PUT_OK;
}

bool cir_rc_fb_gen_make_feedback(cir_rc_fb_gen_t* gen, uint32_t sender_id, uint32_t media_id, int64_t now,
                                 uint32_t size_limit, uint32_t* pkt_count, cir_stat_t* out) {
  if (!out) {
    OSM_LOG_ASSERT("Need to fb data ptr param");
    return false;
  }
  if (!out->data || out->capacity == 0) {
    OSM_LOG_ASSERT("Need to alloc fb data");
    return false;
  }
  if (!gen) return false;
  if (pkt_count) *pkt_count = 0;
  if (gen->fbm_seq == 0) {
    bool any = false;
    for_each_ctx(gen, [&](uint64_t, fb_strm_ctx* ctx) {
      if (ctx && !osm_list_is_empty(&ctx->pending)) any = true;
    });
    if (!any) {
      gen->last_report_time = ms_since_base(gen, now);
      return false;
    }
  }
  if (gen->fb_format == CIR_RTPFB_FMT_CCFS_FB) return make_fb(gen, sender_id, media_id, now, size_limit, pkt_count, out);
  if (gen->fb_format == CIR_RTPFB_FMT_CCFS_FB2)
    return make_fb2(gen, sender_id, media_id, now, size_limit, pkt_count, out);
  OSM_LOG(OSM_LOG_MAJ, kTag, "Unknown feedback format, fb_format=%u", gen->fb_format);
  return false;
}

bool cir_rc_fb_gen_clear(cir_rc_fb_gen_t* gen) {
  if (!gen) return false;
  for_each_ctx(gen, [](uint64_t, fb_strm_ctx* ctx) {
    if (!ctx) return;
    drop_pending(ctx);
    ctx->started = 0;
    ctx->begin_seq = ctx->end_seq = 0;
  });
  OSM_LOG(OSM_LOG_INFO, kTag, "Clear ccfs_fbg");
  return true;
}

void cir_rc_fb_gen_reset(cir_rc_fb_gen_t* gen, int64_t now) {
  if (!gen) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset FB context, seq:%u->0", gen->fbm_seq);
  cir_rc_fb_gen_clear(gen);
  gen->fbm_seq = 0;
  gen->last_report_time = ms_since_base(gen, now);
}

uint32_t cir_rc_fb_gen_get_fbm_seq(cir_rc_fb_gen_t* gen) { return gen ? gen->fbm_seq : 0; }

void cir_rc_fb_gen_release(cir_rc_fb_gen_t* gen) {
  if (gen) osm_obj_release(gen, "dflt-user", "--", __LINE__);
}
