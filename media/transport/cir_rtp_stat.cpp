#include "media/transport/cir_rtp_stat.h"

#include <cassert>
#include <climits>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_stat_int.h"
#include "runtime/osm_log.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_time.h"

namespace {

const char kTag[] = "RTPSTAT";
const char kTagTx[] = "RTPSTATTX";
const char kTagRx[] = "RTPSTATRX";
constexpr uint32_t kDefaultWndSec = 10;
constexpr uint32_t kDefaultLeastPkts = 100;
constexpr uint64_t kNodesPerChunk = 128;

// The extra one-way delay bins in ms; each counts from its start up to the
// next one's. "U" (below 0) never counts an unsigned delay.
const cir_stat_uhist_def_t kXodBins[] = {
    {"U", -1},    {"0", 0},     {"20", 20},   {"40", 40},   {"60", 60},   {"80", 80},   {"100", 100}, {"120", 120},
    {"140", 140}, {"160", 160}, {"180", 180}, {"200", 200}, {"240", 240}, {"280", 280}, {"320", 320}, {"360", 360},
    {"400", 400}, {"480", 480}, {"560", 560}, {"640", 640}, {"720", 720}, {"800", 800}, {"900", 900}, {"O", 1000},
};
static_assert(sizeof(kXodBins) / sizeof(kXodBins[0]) == CIR_STAT_HIST_BINS);

cir_rtp_stat_rx_t* rx_of(cir_rtp_stat_t* st) { return reinterpret_cast<cir_rtp_stat_rx_t*>(st); }

template <typename T>
T* node_of(osm_list_t* n) {
  return static_cast<T*>(n->owner);
}

// ---- bit-rate window (both sides) --------------------------------------

void wnd_expire(cir_rtp_stat_t* st, int64_t now) {
  const int64_t life = static_cast<int64_t>(st->wnd_sec) * OSM_NS_PER_S;
  while (!osm_list_is_empty(&st->wnd_list)) {
    auto* node = node_of<cir_rtp_stat_wnd_node_t>(st->wnd_list.next);
    if (now - node->time < life) break;
    st->wnd_bytes -= node->bytes;
    osm_list_unlink(&node->link);
    osm_mempool_free(node);
  }
}

void wnd_append(cir_rtp_stat_t* st, uint32_t bytes, int64_t now) {
  if (now < st->wnd_last_time) {
    OSM_LOG(OSM_LOG_MIN, kTag, "Invalid update time for rtp bitrate window, update time:%lld, last append time:%lld",
            static_cast<long long>(now), static_cast<long long>(st->wnd_last_time));
    return;
  }
  auto* node = static_cast<cir_rtp_stat_wnd_node_t*>(_osm_mempool_malloc(st->wnd_pool));
  if (!node) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc bitrate window node");
    return;
  }
  osm_list_init(&node->link, node);
  node->bytes = bytes;
  node->time = now;
  osm_list_insert_before(&st->wnd_list, &node->link);
  st->wnd_bytes += bytes;
  st->wnd_last_time = now;
}

void wnd_clear(cir_rtp_stat_t* st) {
  while (!osm_list_is_empty(&st->wnd_list)) {
    osm_list_t* n = st->wnd_list.next;
    osm_list_unlink(n);
    osm_mempool_free(node_of<cir_rtp_stat_wnd_node_t>(n));
  }
  st->wnd_bytes = 0;
}

void recent_rate(cir_rtp_stat_t* st, int64_t now) {
  int64_t span = now - st->start_time;
  const int64_t wnd = static_cast<int64_t>(st->wnd_sec) * OSM_NS_PER_S;
  if (span > wnd) span = wnd;
  if (span < OSM_NS_PER_S) return;
  const auto rate =
      static_cast<uint32_t>(static_cast<double>(st->wnd_bytes) * 8.0 / (static_cast<double>(span) / 1e9));
  if (rate < st->br_min) st->br_min = rate;
  if (rate > st->br_max) st->br_max = rate;
  st->br_recent = rate;
}

uint32_t entire_rate(const cir_rtp_stat_t* st, int64_t now) {
  int64_t elapsed = (st->stop_time ? st->stop_time : now) - st->start_time - st->paused_total;
  if (st->pause_start) elapsed -= now - st->pause_start;
  if (elapsed < OSM_NS_PER_S) return 0;
  return static_cast<uint32_t>(static_cast<double>(st->bytes) * 8.0 / (static_cast<double>(elapsed) / 1e9));
}

void common_reset_counters(cir_rtp_stat_t* st) {
  wnd_clear(st);
  st->br_min = UINT32_MAX;
  st->br_max = 0;
  st->br_recent = 0;
  st->wnd_last_time = 0;
  st->bytes = 0;
  st->count = 0;
  st->last_xseq = -1;
  st->last_xts = -1;
  st->duration_ms = 0;
}

// ---- send side -----------------------------------------------------------

bool tx_update(cir_rtp_stat_t* st, const cir_frame_rtp_desc_t* rtp, uint32_t bytes, int64_t now) {
  wnd_expire(st, now);
  wnd_append(st, bytes, now);
  recent_rate(st, now);
  st->count++;
  st->bytes += bytes;
  if (rtp) {
    if (st->last_xseq >= 0 && rtp->xseq == st->last_xseq + 1 && st->clock_rate >= 1000)
      st->duration_ms =
          static_cast<double>(rtp->xts - st->last_xts) / (static_cast<double>(st->clock_rate) / 1000.0);
    st->last_xseq = rtp->xseq;
    st->last_xts = rtp->xts;
  }
  return true;
}

void fill_common(cir_rtp_stat_t* st, int64_t now, int64_t* bytes, uint32_t* packets, uint32_t* total,
                 uint32_t* recent, uint32_t* min, uint32_t* max, double* duration) {
  wnd_expire(st, now);
  recent_rate(st, now);
  *bytes = st->bytes;
  *packets = st->count;
  *total = entire_rate(st, now);
  *recent = st->br_recent;
  // No window rate yet: the minimum reads 0, not the empty marker.
  *min = st->br_min == UINT32_MAX ? 0 : st->br_min;
  *max = st->br_max;
  *duration = st->duration_ms;
}

bool tx_fill(cir_rtp_stat_t* st, void* out, int64_t now) {
  auto* rec = static_cast<cir_stat_rtp_tx_t*>(out);
  if (!rec) {
    OSM_LOG(OSM_LOG_MIN, kTagTx, "Failed to fill RTP tx stat, stat_buff_ptr is null");
    return false;
  }
  fill_common(st, now, &rec->bytes, &rec->packets, &rec->bitrate_total, &rec->bitrate_recent, &rec->bitrate_min,
              &rec->bitrate_max, &rec->ts_step);
  return true;
}

void tx_reset(cir_rtp_stat_t* st) {
  st->last_xseq = -1;
  st->last_xts = -1;
}

void tx_clear(cir_rtp_stat_t*) {}

// ---- receive side ----------------------------------------------------------

void seq_remove(cir_rtp_stat_rx_t* rx, cir_rtp_stat_seq_node_t* node) {
  osm_list_unlink(&node->tlink);
  osm_list_unlink(&node->olink);
  rx->seq_cnt--;
  osm_mempool_free(node);
}

void seq_clear(cir_rtp_stat_rx_t* rx) {
  while (!osm_list_is_empty(&rx->seq_tlist)) seq_remove(rx, node_of<cir_rtp_stat_seq_node_t>(rx->seq_tlist.next));
  rx->seq_cnt = 0;
  rx->seq_wnd_min = INT64_MAX;
  rx->seq_wnd_max = 0;
}

// The first node of the ordered list whose number is not larger than xseq
// (the list head when none is): a new node goes in front of it.
osm_list_t* seq_find_pos(cir_rtp_stat_rx_t* rx, int64_t xseq) {
  osm_list_t* n = rx->seq_olist.next;
  while (n != &rx->seq_olist && node_of<cir_rtp_stat_seq_node_t>(n)->xseq > xseq) n = n->next;
  return n;
}

void seq_window_update(cir_rtp_stat_rx_t* rx, osm_list_t* pos, int64_t xseq, int64_t now) {
  if (now < rx->seq_last_time) {
    OSM_LOG(OSM_LOG_MIN, kTagRx, "Invalid update time for xseq window, update time:%lld, last append time:%lld",
            static_cast<long long>(now), static_cast<long long>(rx->seq_last_time));
  } else if (auto* node = static_cast<cir_rtp_stat_seq_node_t*>(_osm_mempool_malloc(rx->seq_pool))) {
    osm_list_init(&node->tlink, node);
    osm_list_init(&node->olink, node);
    node->xseq = xseq;
    node->time = now;
    osm_list_insert_before(&rx->seq_tlist, &node->tlink);
    osm_list_insert_before(pos, &node->olink);
    rx->seq_cnt++;
    rx->seq_last_time = now;
  } else {
    OSM_LOG(OSM_LOG_MAJ, kTagRx, "Failed to alloc xseq window node");
  }
  const int64_t life = static_cast<int64_t>(rx->seq_wnd_sec) * OSM_NS_PER_S;
  while (!osm_list_is_empty(&rx->seq_tlist)) {
    auto* oldest = node_of<cir_rtp_stat_seq_node_t>(rx->seq_tlist.next);
    if (now - oldest->time < life) break;
    seq_remove(rx, oldest);
  }
  if (rx->seq_cnt == 0) {
    rx->seq_wnd_min = INT64_MAX;
    rx->seq_wnd_max = 0;
    return;
  }
  rx->seq_wnd_max = node_of<cir_rtp_stat_seq_node_t>(rx->seq_olist.next)->xseq;
  rx->seq_wnd_min = node_of<cir_rtp_stat_seq_node_t>(rx->seq_olist.prev)->xseq;
  if (rx->seq_cnt < rx->least_pkts) return;
  const double span = static_cast<double>(rx->seq_wnd_max - rx->seq_wnd_min + 1);
  double loss = (span - rx->seq_cnt) / span;
  if (loss < 0) loss = 0;
  if (loss > 1) loss = 1;
  if (loss < rx->loss_min) rx->loss_min = loss;
  if (loss > rx->loss_max) rx->loss_max = loss;
  rx->loss_recent = loss;
}

bool rx_update(cir_rtp_stat_t* st, const cir_frame_rtp_desc_t* rtp, uint32_t bytes, int64_t now) {
  cir_rtp_stat_rx_t* rx = rx_of(st);
  if (!rtp) {
    OSM_LOG(OSM_LOG_MIN, kTagRx, "Failed to update RTP rx stat, rtp_desc ptr is null");
    return false;
  }
  const uint32_t status = rtp->rx_status.status;
  if (status & CIR_RTP_RX_STATUS_BAD) {
    if (status & CIR_RTP_RX_STATUS_OUT) rx->misorder_cnt++;
    if (status & CIR_RTP_RX_STATUS_DUP) rx->dup_cnt++;
  } else {
    osm_list_t* pos = seq_find_pos(rx, rtp->xseq);
    const bool held = pos != &rx->seq_olist && node_of<cir_rtp_stat_seq_node_t>(pos)->xseq == rtp->xseq;
    if ((status & CIR_RTP_RX_STATUS_DUP) || held) {
      rx->dup_cnt++;
    } else {
      tx_update(st, rtp, bytes, now);
      seq_window_update(rx, pos, rtp->xseq, now);
      if (rtp->xseq < rx->xseq_min) rx->xseq_min = rtp->xseq;
      if (rtp->xseq > rx->xseq_max) rx->xseq_max = rtp->xseq;
    }
  }
  osm_math_stu32_update(&rx->xod, rtp->media_xod_ms);
  cir_stat_uhist_add(rx->xod_hist, static_cast<double>(rtp->media_xod_ms));
  return true;
}

bool seen_since_reset(const cir_rtp_stat_rx_t* rx) { return rx->xseq_min != INT64_MAX && rx->xseq_max != 0; }

bool rx_fill(cir_rtp_stat_t* st, void* out, int64_t now) {
  cir_rtp_stat_rx_t* rx = rx_of(st);
  auto* rec = static_cast<cir_stat_rtp_rx_t*>(out);
  if (!rec) {
    OSM_LOG(OSM_LOG_MIN, kTagRx, "Failed to fill RTP rx stat, stat_buff_ptr ptr is null");
    return false;
  }
  fill_common(st, now, &rec->bytes, &rec->packets, &rec->bitrate_total, &rec->bitrate_recent, &rec->bitrate_min,
              &rec->bitrate_max, &rec->ts_step);
  rec->xod = rx->xod;
  int64_t expected = rx->expected_acc;
  if (seen_since_reset(rx)) expected += rx->xseq_max - rx->xseq_min + 1;
  double loss = 0;
  if (st->count > 0 && expected > 0) {
    loss = static_cast<double>(expected - static_cast<int64_t>(st->count)) / static_cast<double>(expected);
    if (loss < 0) loss = 0;
    if (loss > 1) loss = 1;
  }
  rec->loss_total = loss;
  rec->loss_recent = rx->loss_recent;
  rec->loss_min = rx->loss_min;
  rec->loss_max = rx->loss_max;
  rec->duplicated = rx->dup_cnt;
  rec->misordered = rx->misorder_cnt;
  cir_stat_uhist_get_bins(rx->xod_hist, rec->xod_hist, CIR_STAT_HIST_BINS);
  return true;
}

void rx_reset(cir_rtp_stat_t* st) {
  cir_rtp_stat_rx_t* rx = rx_of(st);
  seq_clear(rx);
  if (seen_since_reset(rx)) rx->expected_acc += rx->xseq_max - rx->xseq_min + 1;
  rx->xseq_min = INT64_MAX;
  rx->xseq_max = 0;
  st->last_xseq = -1;
  st->last_xts = -1;
}

void rx_clear(cir_rtp_stat_t* st) {
  cir_rtp_stat_rx_t* rx = rx_of(st);
  rx->loss_min = 1.0;
  rx->loss_max = 0;
  rx->loss_recent = 0;
  seq_clear(rx);
  rx->seq_last_time = 0;
  rx->xseq_min = INT64_MAX;
  rx->xseq_max = 0;
  rx->dup_cnt = 0;
  rx->misorder_cnt = 0;
  rx->xod = osm_math_stu32_t{};
  rx->expected_acc = 0;
  cir_stat_uhist_reset(rx->xod_hist);
  common_reset_counters(st);
}

void rx_destroy(cir_rtp_stat_t* st) {
  cir_rtp_stat_rx_t* rx = rx_of(st);
  if (rx->seq_pool) seq_clear(rx);
  osm_mempool_release(rx->seq_pool);
  rx->seq_pool = nullptr;
  cir_stat_uhist_release(rx->xod_hist);
  rx->xod_hist = nullptr;
}

// ---- object --------------------------------------------------------------

void rtp_stat_obj_release(void* p) {
  OSM_TRACF_BEGIN();
  auto* st = static_cast<cir_rtp_stat_t*>(p);
  if (st->destroy) st->destroy(st);
  if (st->wnd_pool) wnd_clear(st);
  osm_mempool_release(st->wnd_pool);
  osm_mem_release(st);
  OSM_TRACF_END();
}

cir_rtp_stat_t* stat_alloc(size_t size, const char* name, int32_t dir, uint32_t clock_rate, uint32_t wnd_sec) {
  auto* st = static_cast<cir_rtp_stat_t*>(osm_mem_calloc(nullptr, 8, 1, size));
  if (!st) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to alloc rtp_stat");
    return nullptr;
  }
  osm_obj_init(st, name ? name : "rtp_stat", rtp_stat_obj_release, st);
  osm_list_init(&st->wnd_list, nullptr);
  st->dir = dir;
  st->clock_rate = clock_rate;
  st->wnd_sec = wnd_sec ? wnd_sec : kDefaultWndSec;
  common_reset_counters(st);
  st->wnd_pool = _osm_mempool_pool_create("rtpstat.wnd", nullptr, kNodesPerChunk, sizeof(cir_rtp_stat_wnd_node_t));
  if (!st->wnd_pool) {
    OSM_LOG(OSM_LOG_MAJ, kTag, "Failed to create pool for bitrate window");
    osm_obj_release_default(st);
    return nullptr;
  }
  return st;
}

}  // namespace

cir_rtp_stat_t* cir_rtp_stat_tx_create(const char* name, uint32_t clock_rate, uint32_t wnd_sec) {
  cir_rtp_stat_t* st = stat_alloc(sizeof(cir_rtp_stat_t), name, CIR_RTP_STAT_DIR_TX, clock_rate, wnd_sec);
  if (!st) return nullptr;
  st->update = tx_update;
  st->fill = tx_fill;
  st->reset = tx_reset;
  st->clear = tx_clear;
  return st;
}

cir_rtp_stat_t* cir_rtp_stat_rx_create(const char* name, uint32_t clock_rate, uint32_t wnd_sec, uint32_t seq_wnd_sec,
                                       uint32_t least_pkts) {
  cir_rtp_stat_t* st = stat_alloc(sizeof(cir_rtp_stat_rx_t), name, CIR_RTP_STAT_DIR_RX, clock_rate, wnd_sec);
  if (!st) return nullptr;
  cir_rtp_stat_rx_t* rx = rx_of(st);
  osm_list_init(&rx->seq_tlist, nullptr);
  osm_list_init(&rx->seq_olist, nullptr);
  rx->seq_wnd_sec = seq_wnd_sec ? seq_wnd_sec : kDefaultWndSec;
  rx->least_pkts = least_pkts ? least_pkts : kDefaultLeastPkts;
  rx->loss_min = 1.0;
  rx->seq_wnd_min = INT64_MAX;
  rx->xseq_min = INT64_MAX;
  st->destroy = rx_destroy;
  rx->seq_pool = _osm_mempool_pool_create("rtpstat.seq", nullptr, kNodesPerChunk, sizeof(cir_rtp_stat_seq_node_t));
  rx->xod_hist = cir_stat_uhist_create(kXodBins, CIR_STAT_HIST_BINS);
  if (!rx->seq_pool || !rx->xod_hist) {
    OSM_LOG(OSM_LOG_MAJ, kTagRx, "Failed to create rx stat members");
    osm_obj_release_default(st);
    return nullptr;
  }
  st->update = rx_update;
  st->fill = rx_fill;
  st->reset = rx_reset;
  st->clear = rx_clear;
  return st;
}

bool cir_rtp_stat_update(cir_rtp_stat_t* st, const cir_frame_rtp_desc_t* rtp, uint32_t bytes, int64_t now_ns) {
  if (!st || !st->update) return false;
  return st->update(st, rtp, bytes, now_ns);
}

bool cir_rtp_stat_fill_stat(cir_rtp_stat_t* st, void* out, int64_t now_ns) {
  if (!st || !st->fill) return false;
  return st->fill(st, out, now_ns);
}

void cir_rtp_stat_reset(cir_rtp_stat_t* st) {
  if (st && st->reset) st->reset(st);
}

void cir_rtp_stat_clear(cir_rtp_stat_t* st) {
  if (st && st->clear) st->clear(st);
}

void cir_rtp_stat_set_start_time(cir_rtp_stat_t* st, int64_t time_ns) {
  if (!st) return;
  st->start_time = time_ns;
  st->stop_time = 0;
}

void cir_rtp_stat_set_stop_time(cir_rtp_stat_t* st, int64_t time_ns) {
  if (!st) return;
  st->stop_time = time_ns;
  if (st->pause_start) {
    st->paused_total += time_ns - st->pause_start;
    st->pause_start = 0;
  }
}

void cir_rtp_stat_pause(cir_rtp_stat_t* st, int64_t now_ns) {
  if (!st) return;
  if (st->stop_time) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Failed to pause rtp stat, already rtp_stat was stopped, dir:%d, name:%s, past times from stop:%lld sec",
            st->dir, st->obj.label, static_cast<long long>((now_ns - st->stop_time) / OSM_NS_PER_S));
    return;
  }
  if (st->pause_start) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Failed to pause rtp stat, already rtp_stat was paused, dir:%d, name:%s, past times from pause:%lld sec",
            st->dir, st->obj.label, static_cast<long long>((now_ns - st->pause_start) / OSM_NS_PER_S));
    return;
  }
  st->pause_start = now_ns;
}

void cir_rtp_stat_resume(cir_rtp_stat_t* st, int64_t now_ns) {
  if (!st) return;
  if (st->stop_time) {
    OSM_LOG(OSM_LOG_INFO, kTag,
            "Failed to resume rtp stat, already rtp_stat was stopped, dir:%d, name:%s, past times from stop:%lld sec",
            st->dir, st->obj.label, static_cast<long long>((now_ns - st->stop_time) / OSM_NS_PER_S));
    return;
  }
  if (!st->pause_start) {
    OSM_LOG(OSM_LOG_MIN, kTag, "rtp_stat was not paused, dir:%d, name:%s", st->dir, st->obj.label);
    return;
  }
  st->paused_total += now_ns - st->pause_start;
  st->pause_start = 0;
}

int32_t cir_rtp_stat_get_dir(cir_rtp_stat_t* st) { return st ? st->dir : 0; }

bool cir_rtp_stat_retain(cir_rtp_stat_t* st) { return st && osm_obj_retain_default(st); }

void cir_rtp_stat_release(cir_rtp_stat_t* st) {
  if (st) osm_obj_release_default(st);
}
