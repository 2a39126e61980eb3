#include "media/transport/cir_rc_sender_base.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "media/transport/cir_ccfs.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rc_sender_base_int.h"
#include "media/util/cir_audio_util_level.h"
#include "runtime/osm_log.h"

namespace {

const char kTag[] = "RC_SB.PRIV";
const char kPubTag[] = "RC_SBASE";
constexpr uint64_t kRecsPerChunk = 256;
constexpr uint64_t kRecBlockSize = 72;
static_assert(sizeof(cir_rc_pkt_rec_t) <= kRecBlockSize);

cir_rc_pkt_rec_t* rec_of(osm_list_t* node) { return static_cast<cir_rc_pkt_rec_t*>(node->owner); }

void free_list(osm_list_t* head) {
  while (!osm_list_is_empty(head)) {
    osm_list_t* n = head->next;
    osm_list_unlink(n);
    osm_mempool_free(rec_of(n));
  }
}

void strm_ctx_destroy(void* arg) {
  auto* ctx = static_cast<cir_rc_sb_strm_ctx_t*>(arg);
  free_list(&ctx->tx_list);
  free_list(&ctx->fb_list);
  free_list(&ctx->hist_list);
  osm_mempool_release(ctx->pool);
  osm_mem_release(ctx);
}

cir_rc_sb_strm_ctx_t* find_ctx(cir_rc_sender_base_t* sb, uint64_t key) {
  void* out = nullptr;
  if (!osm_hashmap_get_objpt(sb->strm_map, &key, sizeof(key), &out)) return nullptr;
  return static_cast<cir_rc_sb_strm_ctx_t*>(out);
}

void clear_lists(cir_rc_sender_base_t* sb) {
  sb->last_fbm_seq = 0;
  sb->fbm_started = 0;
  const int32_t n = _rc_sender_base_strm_count(sb);
  for (int32_t i = 0; i < n; ++i) {
    cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb, i);
    if (!ctx) continue;
    free_list(&ctx->tx_list);
    free_list(&ctx->fb_list);
    free_list(&ctx->hist_list);
    ctx->last_rpt_xseq = 0;
    ctx->reported = 0;
  }
}

void sender_base_destroy(void* arg) {
  auto* sb = static_cast<cir_rc_sender_base_t*>(arg);
  if (sb->sub_destroy) sb->sub_destroy(sb);
  osm_hashmap_release(sb->strm_map);
  osm_array_release(sb->strm_keys);
  osm_mempool_release(sb->pkt_pool);
  osm_zone_t* zone = sb->zone;
  osm_mem_release(sb);
  osm_obj_release(zone, kTag, "--", __LINE__);
}

// Message-sequence rule: the first message after a clear is accepted; a
// repeated or older one is refused; a jump reports the messages lost between.
bool update_fbm_seq(cir_rc_sender_base_t* sb, uint16_t seq, bool* lost) {
  *lost = false;
  if (!sb->fbm_started) {
    sb->fbm_started = 1;
    OSM_LOG(OSM_LOG_INFO, kTag, "Started feedback message receiving (seq=%u)", seq);
  } else {
    const int32_t d = cir_util_seq16_diff(static_cast<uint32_t>(sb->last_fbm_seq), seq);
    uint64_t held = 0;
    if (d == 0) {
      if (osm_ratelog_due(&sb->stale_log, &held))
        OSM_LOG(OSM_LOG_MIN, kTag, "Duplicated feedback message (seq=%u) will be ignored. (%llu more since the last line)",
                seq, static_cast<unsigned long long>(held));
      return false;
    }
    if (d < 0) {
      if (osm_ratelog_due(&sb->stale_log, &held))
        OSM_LOG(OSM_LOG_MIN, kTag,
                "Received stable feedback message (seq=%u, last=%lld) will be ignored (%llu more since the last line)",
                seq, static_cast<long long>(sb->last_fbm_seq), static_cast<unsigned long long>(held));
      return false;
    }
    if (d > 1) {
      OSM_LOG(OSM_LOG_INFO, kTag, "Detected feedback message loss, lost_cnt=%u (seq=%u, last=%lld)",
              static_cast<unsigned>(d - 1), seq, static_cast<long long>(sb->last_fbm_seq));
      *lost = true;
    }
  }
  sb->last_fbm_seq = seq;
  return true;
}

void add_pkt_element(cir_rc_sb_strm_ctx_t* ctx, uint16_t seq, bool not_received, bool ecn, uint32_t rx_time) {
  for (osm_list_t* n = ctx->tx_list.next; n != &ctx->tx_list; n = n->next) {
    cir_rc_pkt_rec_t* rec = rec_of(n);
    if (static_cast<uint16_t>(rec->xseq) != seq) continue;
    if (!not_received) {
      rec->rx_time = rx_time;
      rec->ecn = ecn ? 1 : 0;
    }
    osm_list_unlink(n);
    osm_list_insert_before(&ctx->fb_list, n);
    return;
  }
  OSM_LOG(OSM_LOG_DBG, kTag, "Couldn't find packet record, ssrc=%u, seq=%u", ctx->ssrc, seq);
}

// Records sent before `begin` that no report covered go to the history,
// unreported and not received.
void move_stale_pkts(cir_rc_sb_strm_ctx_t* ctx, uint16_t begin) {
  osm_list_t* n = ctx->tx_list.next;
  while (n != &ctx->tx_list) {
    osm_list_t* next = n->next;
    if (cir_util_seq16_diff(begin, static_cast<uint16_t>(rec_of(n)->xseq)) < 0) {
      osm_list_unlink(n);
      osm_list_insert_before(&ctx->hist_list, n);
    }
    n = next;
  }
}

// After lost messages the packets only they covered are hidden behind the
// marker. So are the packets sent before a stream's first report: the
// receiver's reports start with the first packet it collected, and what it
// got before then (or before its generator began) no report can tell; they
// are not counted as lost, as RFC 3550 counts from the first sequence
// number received.
void mark_lost_msgs(cir_rc_sb_strm_ctx_t* ctx, bool lost) {
  if (osm_list_is_empty(&ctx->fb_list)) return;
  if (lost || !ctx->reported) ctx->last_rpt_xseq = rec_of(ctx->fb_list.next)->xseq - 1;
  ctx->reported = 1;
}

uint64_t key_at(cir_rc_sender_base_t* sb, int32_t idx) { return static_cast<uint64_t>(osm_array_val_get(sb->strm_keys, idx)); }

bool parse_fb(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, cir_rc_fb_info_t* info) {
  cir_fci_ccfs_fb_hdr_t hdr{};
  size_t remain = len;
  if (!cir_fci_parse_ccfs_fb_hdr(msg, &remain, &hdr)) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to parse a feedback, len=%zu", len);
    return false;
  }
  // A refused (repeated or older) message is counted by the refusal line
  // alone: the received line is for the messages taken.
  bool lost = false;
  if (!update_fbm_seq(sb, hdr.fbm_seq, &lost)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "Received feedback, id=%u, seq=%u, report_time=%u, period=%u", sb->txer_id, hdr.fbm_seq,
          hdr.report_time, hdr.period);
  info->fbm_seq = hdr.fbm_seq;
  info->report_time = hdr.report_time;
  info->period = hdr.period;
  const uint8_t* rb = hdr.first_rb;
  const int32_t nkeys = _rc_sender_base_strm_count(sb);
  for (int32_t k = 0; rb && remain > 0; ++k) {
    cir_fci_ccfs_rb_t blk{};
    const uint8_t* next = nullptr;
    if (!cir_fci_parse_ccfs_fb_report_block(rb, &remain, &blk, &next)) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse feedback message: get reportblock, len=%u",
              static_cast<unsigned>(remain));
      return true;
    }
    if (k >= nkeys) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse feedback message: context not found, ssrc=%u", blk.ssrc);
      return true;
    }
    const uint64_t key = key_at(sb, k);
    if (static_cast<uint32_t>(key >> 8) != blk.ssrc) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Failed to parse feedback message: ssrc mismatch, ssrc=%u, key=%u", blk.ssrc,
              static_cast<unsigned>(key >> 8));
      return true;
    }
    cir_rc_sb_strm_ctx_t* ctx = find_ctx(sb, key);
    if (!ctx) {
      OSM_LOG(OSM_LOG_MIN, kTag, "Couldn't find ssrc of reportblock, ssrc=%u, pt=%u", blk.ssrc,
              static_cast<unsigned>(key & 0xFF));
      return false;
    }
    OSM_LOG(OSM_LOG_DBG, kTag, " - Get strm from rb[ssrc=%u,pt=%u] pb_count=%u, end_seq=%u", ctx->ssrc, ctx->pt,
            blk.pkt_cnt, blk.seq);
    const uint16_t begin = static_cast<uint16_t>(blk.seq - blk.pkt_cnt + 1);
    if (blk.seq != 0 && blk.pkt_cnt != 0) move_stale_pkts(ctx, begin);
    for (uint32_t i = 0; i < blk.pkt_cnt; ++i) {
      uint16_t e = 0;
      if (!cir_fci_ccfs_fb_get_pkt_element(&blk, i, &e)) break;
      const bool received = (e & 1) != 0;
      const bool ecn = ((e >> 1) & 3) != 0;
      add_pkt_element(ctx, static_cast<uint16_t>(begin + i), !received, ecn, hdr.report_time - (e >> 3));
    }
    mark_lost_msgs(ctx, lost);
    rb = next;
  }
  return true;
}

bool parse_fb2(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, cir_rc_fb_info_t* info) {
  cir_fci_ccfs_fb_hdr_t hdr{};
  const int hlen = cir_fci_parse_ccfs_feedback2_hdr(msg, len, &hdr);
  if (hlen <= 0) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to parse a feedback, len:%zu", len);
    return false;
  }
  bool lost = false;
  if (!update_fbm_seq(sb, hdr.fbm_seq, &lost)) return false;
  OSM_LOG(OSM_LOG_INFO, kTag, "Received feedback, id:%u, seq:%u, report_time:%u, period:%u", sb->txer_id,
          hdr.fbm_seq, hdr.report_time, hdr.period);
  info->fbm_seq = hdr.fbm_seq;
  info->report_time = hdr.report_time;
  info->period = hdr.period;
  size_t off = static_cast<size_t>(hlen);
  const int32_t nkeys = _rc_sender_base_strm_count(sb);
  int32_t pos = 0;
  std::vector<uint16_t> elems;
  while (off + 8 <= len) {
    cir_fci_ccfs_rb_t blk{};
    const int rlen = cir_fci_parse_ccfs_report_block(msg + off, len - off, &blk);
    if (rlen <= 0) {
      OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to parse reportblock, len:%u, scp_read_len:%d", static_cast<unsigned>(len),
              static_cast<int>(off));
      return true;
    }
    cir_rc_sb_strm_ctx_t* ctx = nullptr;
    int32_t found = -1;
    for (int32_t k = pos; k < nkeys; ++k) {
      if (static_cast<uint32_t>(key_at(sb, k) >> 8) == blk.ssrc) {
        found = k;
        break;
      }
    }
    if (found >= 0) ctx = find_ctx(sb, key_at(sb, found));
    if (!ctx) {
      const uint64_t key = pos < nkeys ? key_at(sb, pos) : 0;
      OSM_LOG(OSM_LOG_MAJ, kTag, "Couldn't find strm_ctx by ssrc of reportblock, rb_ssrc:%u (ssrc:%u, pt:%u)",
              blk.ssrc, static_cast<unsigned>(key >> 8), static_cast<unsigned>(key & 0xFF));
    } else {
      OSM_LOG(OSM_LOG_DBG, kTag, " - Get strm from rb[ssrc:%u, pt:%u] start_seq:%u, pb_count:%u", ctx->ssrc, ctx->pt,
              blk.seq, blk.pkt_cnt);
    }
    if (found >= 0) pos = found + 1 < nkeys ? found + 1 : 0;
    off += static_cast<size_t>(rlen);
    if (blk.pkt_cnt != 0) {
      if (ctx) move_stale_pkts(ctx, blk.seq);
      elems.resize(blk.pkt_cnt);
      const int used = off < len ? cir_fci_parse_ccfs_pkt_elements(msg + off, len - off, elems.data(), blk.pkt_cnt) : 0;
      if (used <= 0) {
        OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to parse feedback message, ssrc mismatch, rb:%u, strm:%u", blk.ssrc,
                ctx ? ctx->ssrc : 0u);
        return true;
      }
      uint32_t t = hdr.report_time - hdr.period;
      for (uint32_t i = 0; i < blk.pkt_cnt; ++i) {
        const uint8_t b0 = static_cast<uint8_t>(elems[i] & 0xFF);
        const uint8_t b1 = static_cast<uint8_t>(elems[i] >> 8);
        bool lost_pkt = false;
        bool ecn = false;
        int32_t delta = 0;
        if (b0 & 0x02) {
          const int32_t m = ((b0 >> 4) << 8) | b1;
          delta = (b0 & 0x08) ? -m : m;
          ecn = (b0 & 0x04) != 0;
        } else if (b0 == 0x01) {
          lost_pkt = true;
        } else {
          delta = ((b0 >> 4) & 0x0F) | (((b0 >> 3) & 1) << 4) | (((b0 >> 2) & 1) << 5);
        }
        if (!lost_pkt) t += static_cast<uint32_t>(delta);
        if (ctx) add_pkt_element(ctx, static_cast<uint16_t>(blk.seq + i), lost_pkt, ecn, t);
      }
      off += static_cast<size_t>(used);
    }
    if (ctx) mark_lost_msgs(ctx, lost);
  }
  return true;
}

}  // namespace

cir_rc_sender_base_t* cir_rc_sender_base_super_create(osm_zone_t* zone, size_t obj_size, const char* label,
                                                      void (*destroy)(cir_rc_sender_base_t* sb)) {
  if (obj_size < sizeof(cir_rc_sender_base_t)) obj_size = sizeof(cir_rc_sender_base_t);
  auto* sb = static_cast<cir_rc_sender_base_t*>(osm_mem_calloc(zone, 8, 1, obj_size));
  if (!sb) {
    OSM_LOG_ASSERT("cc_send_base malloc fail");
    return nullptr;
  }
  osm_obj_init(sb, label ? label : "rc_sb", sender_base_destroy, sb);
  if (zone) osm_obj_retain(zone, kTag, "--", __LINE__);
  sb->zone = zone;
  sb->pkt_pool = _osm_mempool_pool_create("cc_sb_pmb", zone, kRecsPerChunk, kRecBlockSize);
  sb->strm_map = osm_hashmap_create_with_zone(zone, "cc_sb_rb", 2);
  sb->strm_keys = osm_array_create(zone);
  if (!sb->pkt_pool || !sb->strm_map || !sb->strm_keys) {
    OSM_LOG_ASSERT("cc_send_base malloc fail");
    osm_obj_release(sb, kTag, "--", __LINE__);
    return nullptr;
  }
  sb->sub_destroy = destroy;
  OSM_LOG(OSM_LOG_INFO, kTag, "Create Completed");
  return sb;
}

cir_rc_sender_base_t* cir_rc_sender_base_create(osm_zone_t* zone, int32_t type, const char* name) {
  (void)name;
  if (type == CIR_RC_SENDER_BASE_TYPE_CCFS) return reinterpret_cast<cir_rc_sender_base_t*>(cir_ccfs_create(zone));
  OSM_LOG(OSM_LOG_MAJ, kPubTag, "failed to create a sender base, type=%d", type);
  return nullptr;
}

bool cir_rc_sender_base_start(cir_rc_sender_base_t* sb, uint32_t txer_id, int64_t now, const void* params) {
  (void)now;
  if (!sb) return false;
  if (sb->txer_id != 0) {
    OSM_LOG(OSM_LOG_INFO, kTag, "Already set ccfs_sb, txer_id=%u", sb->txer_id);
    return false;
  }
  sb->txer_id = txer_id;
  if (sb->start) sb->start(sb, params);
  OSM_LOG(OSM_LOG_INFO, kTag, "Start ccfs_sb id=%u", txer_id);
  return true;
}

void cir_rc_sender_base_stop(cir_rc_sender_base_t* sb) {
  if (!sb || sb->txer_id == 0) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Stop ccfs_sb id=%u", sb->txer_id);
  if (sb->stop) sb->stop(sb);
  clear_lists(sb);
  sb->txer_id = 0;
}

void cir_rc_sender_base_reset(cir_rc_sender_base_t* sb) {
  if (!sb) return;
  OSM_LOG(OSM_LOG_INFO, kTag, "Reset ccfs_sb id=%u", sb->txer_id);
  clear_lists(sb);
}

bool cir_rc_sender_base_add_strm_ctx(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt) {
  const uint64_t key = cir_rc_strm_key(ssrc, pt);
  if (find_ctx(sb, key)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Already registered stream, ssrc=%u, pt=%u", ssrc, pt);
    return false;
  }
  auto* ctx = static_cast<cir_rc_sb_strm_ctx_t*>(osm_mem_calloc(sb->zone, 8, 1, sizeof(cir_rc_sb_strm_ctx_t)));
  if (!ctx) return false;
  char label[32];
  snprintf(label, sizeof(label), "strm:%lld", static_cast<long long>(key));
  osm_obj_init(ctx, label, strm_ctx_destroy, ctx);
  osm_list_init(&ctx->tx_list, nullptr);
  osm_list_init(&ctx->fb_list, nullptr);
  osm_list_init(&ctx->hist_list, nullptr);
  ctx->ssrc = ssrc;
  ctx->pt = pt;
  ctx->pool = sb->pkt_pool;
  osm_mempool_retain(sb->pkt_pool);
  osm_array_val_add(sb->strm_keys, static_cast<int64_t>(key));
  osm_hashmap_set_objpt(sb->strm_map, &key, sizeof(key), ctx);
  osm_obj_release(ctx, kTag, "--", __LINE__);  // the map holds it
  OSM_LOG(OSM_LOG_INFO, kTag, "Registered a stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
          static_cast<long long>(key));
  return true;
}

bool cir_rc_sender_base_del_strm_ctx(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt) {
  const uint64_t key = cir_rc_strm_key(ssrc, pt);
  if (!find_ctx(sb, key)) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Not found registered stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
            static_cast<long long>(key));
    return false;
  }
  const int32_t n = _rc_sender_base_strm_count(sb);
  for (int32_t i = 0; i < n; ++i) {
    if (key_at(sb, i) == key) {
      osm_array_val_del(sb->strm_keys, i);
      break;
    }
  }
  osm_hashmap_remove(sb->strm_map, &key, sizeof(key));
  OSM_LOG(OSM_LOG_INFO, kTag, "Unregistered a stream, ssrc=%u, pt=%u --> key:%lld", ssrc, pt,
          static_cast<long long>(key));
  return true;
}

bool cir_rc_sender_base_register_stream(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt) {
  if (!sb) return false;
  OSM_LOG(OSM_LOG_INFO, kPubTag, "Register a stream, ccfs_sb id=%u, ssrc=%u, pt=%u", sb->txer_id, ssrc, pt);
  return cir_rc_sender_base_add_strm_ctx(sb, ssrc, pt);
}

bool cir_rc_sender_base_unregister_stream(cir_rc_sender_base_t* sb, uint32_t ssrc, uint8_t pt) {
  if (!sb) return false;
  OSM_LOG(OSM_LOG_INFO, kPubTag, "Unregister a stream, ccfs_sb id=%u, ssrc=%u, pt=%u", sb->txer_id, ssrc, pt);
  return cir_rc_sender_base_del_strm_ctx(sb, ssrc, pt);
}

cir_rc_pkt_rec_t* cir_rc_sender_base_proc_tx_frame(cir_rc_sender_base_t* sb, cir_frame_t* frame, int64_t tx_time) {
  const cir_frame_desc_t* d = cir_frame_get_desc(frame);
  if (!d) return nullptr;
  cir_rc_sb_strm_ctx_t* ctx = find_ctx(sb, cir_rc_strm_key(d->rtp_desc.ssrc, d->rtp_desc.pt));
  if (!ctx) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Didn't be registered stream, ssrc=%u, pt=%u", d->rtp_desc.ssrc, d->rtp_desc.pt);
    return nullptr;
  }
  auto* rec = static_cast<cir_rc_pkt_rec_t*>(_osm_mempool_calloc(sb->pkt_pool));
  if (!rec) return nullptr;
  rec->xts = d->rtp_desc.xts;
  rec->xseq = d->rtp_desc.xseq;
  rec->size = cir_frame_get_pkt_len(frame);
  rec->tx_time = tx_time;
  osm_list_init(&rec->link, rec);
  osm_list_insert_before(&ctx->tx_list, &rec->link);
  return rec;
}

void cir_rc_sender_base_on_tx_frame(cir_rc_sender_base_t* sb, cir_frame_t* frame, int64_t tx_time) {
  if (!sb) return;
  cir_rc_pkt_rec_t* rec = cir_rc_sender_base_proc_tx_frame(sb, frame, tx_time);
  if (rec && sb->on_tx_packet) sb->on_tx_packet(sb, cir_frame_get_desc(frame)->rtp_desc.ssrc, rec);
}

bool cir_rc_sender_base_parse_feedback(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, uint32_t fb_format,
                                       cir_rc_fb_info_t* info) {
  if (fb_format == CIR_RTPFB_FMT_CCFS_FB) return parse_fb(sb, msg, len, info);
  if (fb_format == CIR_RTPFB_FMT_CCFS_FB2) return parse_fb2(sb, msg, len, info);
  OSM_LOG(OSM_LOG_MAJ, kTag, "Unknown feedback format, fb_format=%u", fb_format);
  return false;
}

void _rc_sender_base_finish_fb(cir_rc_sender_base_t* sb) {
  const int32_t n = _rc_sender_base_strm_count(sb);
  for (int32_t i = 0; i < n; ++i) {
    cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb, i);
    if (!ctx || osm_list_is_empty(&ctx->fb_list)) continue;
    ctx->last_rpt_xseq = rec_of(ctx->fb_list.prev)->xseq;
    while (!osm_list_is_empty(&ctx->fb_list)) {
      osm_list_t* node = ctx->fb_list.next;
      osm_list_unlink(node);
      osm_list_insert_before(&ctx->hist_list, node);
    }
  }
}

bool cir_rc_sender_base_on_feedback(cir_rc_sender_base_t* sb, const uint8_t* msg, size_t len, uint32_t fb_format,
                                    int64_t now, void* result) {
  if (!sb || !msg) return false;
  cir_rc_fb_info_t info{};
  if (!cir_rc_sender_base_parse_feedback(sb, msg, len, fb_format, &info)) return false;
  bool ok = true;
  if (sb->on_feedback) ok = sb->on_feedback(sb, &info, now, result);
  _rc_sender_base_finish_fb(sb);
  return ok;
}

void cir_rc_sender_base_get_stat(cir_rc_sender_base_t* sb, cir_stat_t* stat) {
  if (sb && sb->get_stat) sb->get_stat(sb, stat);
}

void cir_rc_sender_base_purge(cir_rc_sender_base_t* sb, uint32_t age_ms, int64_t now) {
  if (!sb) return;
  const int32_t n = _rc_sender_base_strm_count(sb);
  for (int32_t i = 0; i < n; ++i) {
    cir_rc_sb_strm_ctx_t* ctx = _rc_sender_base_strm_at(sb, i);
    if (!ctx) continue;
    for (osm_list_t* head : {&ctx->tx_list, &ctx->hist_list}) {
      while (!osm_list_is_empty(head)) {
        osm_list_t* node = head->next;
        if ((now - rec_of(node)->tx_time) / 1000000 <= static_cast<int64_t>(age_ms)) break;
        osm_list_unlink(node);
        osm_mempool_free(rec_of(node));
      }
    }
  }
}

int32_t _rc_sender_base_strm_count(cir_rc_sender_base_t* sb) {
  return static_cast<int32_t>(osm_array_get_count(sb->strm_keys));
}

cir_rc_sb_strm_ctx_t* _rc_sender_base_strm_at(cir_rc_sender_base_t* sb, int32_t index) {
  return find_ctx(sb, key_at(sb, index));
}

bool cir_rc_sender_base_retain(cir_rc_sender_base_t* sb) { return osm_obj_retain(sb, "dflt-user", "--", __LINE__); }

void cir_rc_sender_base_release(cir_rc_sender_base_t* sb) {
  if (sb) osm_obj_release(sb, "dflt-user", "--", __LINE__);
}
