// Received RTP through the receive check, the one-way-delay analysis and the
// receive statistics, as the RTP decoder and the network-analysis node run
// them: the input is a script of packets (the peer's sequence and timestamp
// steps, payload type and size, our arrival time moving on) and of
// statistics reads, resets, clears, pauses and peer restarts.
//
// The short-term delay figures always equal a plain recount over the delay
// window, the one-way-delay trackers keep at most their six reference points,
// every delay sample lands in exactly one histogram bin, the packet and byte
// counts stay within what the receive check let through, and loss ratios
// stay finite and within [0, 1].
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "media/transport/cir_rtp_net_analyze_rx.h"
#include "media/transport/cir_rtp_net_analyze_rx_int.h"
#include "media/transport/cir_rtp_session.h"
#include "media/transport/cir_rtp_stat.h"
#include "media/transport/cir_rtp_stat_int.h"
#include "media/transport/cir_xod.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_time.h"

namespace {

constexpr uint32_t kClockRate = 48000;
constexpr uint8_t kMediaPt = 111;
constexpr uint8_t kFecPt = 112;
constexpr uint32_t kSsrc = 0x5EED;
constexpr int64_t kMs = OSM_NS_PER_MS;

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_rxstat", 3, 0, 4)) {}
  cir_frame_zone_t* zone;
};

struct Counts {
  uint64_t updates = 0;  // since the statistics were last cleared
  uint64_t good = 0;     // of them, not judged bad by the receive check
  int64_t good_bytes = 0;
  uint64_t analyzed = 0;  // packets through the analyzer since create
};

bool Ratio(double v) { return !std::isnan(v) && v >= 0.0 && v <= 1.0; }

void CheckAnalyzer(cir_rtp_net_analyze_rx_t* an, const Counts& c) {
  osm_math_stu32_t entire{}, shortterm{};
  cir_rtp_net_analyze_rx_get_entire_xod_stat(an, &entire);
  cir_rtp_net_analyze_rx_get_short_term_xod_stat(an, &shortterm);
  if (entire.count != c.analyzed) abort();
  // The short-term figures against a recount of the window.
  uint32_t count = 0, lo = UINT32_MAX, hi = 0;
  osm_list_t* head = osm_mvwnd_head(an->wnd_xod);
  for (osm_list_t* n = head->next; n != head; n = n->next) {
    auto* e = static_cast<osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
    const auto v = static_cast<uint32_t>(e->u.val);
    ++count;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  if (shortterm.count != count) abort();
  if (count > 0 && (shortterm.min != lo || shortterm.max != hi)) abort();
  for (cir_xod_t* x : {an->xod_media, an->xod_fec})
    if (cir_xod_get_ref_count(x) > 6) abort();
}

void CheckStat(cir_rtp_stat_t* st, const Counts& c, int64_t now) {
  cir_stat_rtp_rx_t rec{};
  if (!cir_rtp_stat_fill_stat(st, &rec, now)) abort();
  if (rec.packets > c.good || rec.bytes > c.good_bytes || rec.bytes < 0) abort();
  if (rec.xod.count != c.updates) abort();
  uint64_t binned = 0;
  for (const auto& b : rec.xod_hist) binned += b.count;
  if (binned != c.updates) abort();
  for (double v : {rec.loss_total, rec.loss_recent, rec.loss_max})
    if (!Ratio(v)) abort();
  if (!Ratio(rec.loss_min)) abort();
  if (rec.bitrate_min > rec.bitrate_max && rec.bitrate_max != 0) abort();
  auto* rx = reinterpret_cast<cir_rtp_stat_rx_t*>(st);
  if (rx->seq_cnt > c.good) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 8192) return 0;
  cir_rtp_session_t* session = cir_rtp_session_create(CIR_MEDIA_TYPE_AUDIO, 2, kClockRate, kMediaPt);
  cir_rtp_net_analyze_rx_t* an = cir_rtp_net_analyze_rx_create();
  cir_rtp_stat_t* stat = cir_rtp_stat_rx_create("fuzz", kClockRate, 0, 0, 8);
  if (!session || !an || !stat) abort();
  cir_rtp_session_reset(session, kSsrc, kMediaPt);
  cir_rtp_net_analyze_rx_init(an, kClockRate, kMediaPt, kFecPt);
  int64_t now = 5000 * kMs;
  cir_rtp_stat_set_start_time(stat, now);
  uint16_t seq = 1000;
  uint32_t ts = 0;
  Counts counts;
  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  std::vector<uint8_t> pkt;
  while (i < size) {
    const uint8_t op = byte();
    if (op < 0xE0) {
      // One packet: the peer's steps, our arrival time.
      const uint8_t a = byte(), b = byte(), c = byte();
      seq = static_cast<uint16_t>(seq + ((op & 0x40) ? (a << 8 | b) : (a % 8) - 2));
      ts += (op & 0x20) ? static_cast<uint32_t>(b << 16 | c << 8 | a) : 960u * (c % 4);
      now += (c >> 2) * kMs;
      const uint8_t pt = (op & 0x18) == 0x18 ? static_cast<uint8_t>(op & 0x7F) : (op & 0x08) ? kFecPt : kMediaPt;
      const uint32_t payload = (op & 7) * 40u;
      pkt.assign(12 + payload, 0x55);
      cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), pt, 0, seq, ts, kSsrc, 0, nullptr, 0,
                              nullptr, 0);
      cir_frame_t* f = cir_rtp_frame_create(st.zone, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
      if (!f) continue;
      cir_rtp_session_decode_frame(session, f);
      cir_frame_desc_t* d = cir_frame_get_desc(f);
      d->media_time = now;
      d->rtp_desc.media_xod_ms = cir_rtp_net_analyze_rx_update(an, &d->rtp_desc, now);
      ++counts.analyzed;
      const uint32_t bytes = cir_frame_get_payload_len(f);
      cir_rtp_stat_update(stat, &d->rtp_desc, bytes, now);
      ++counts.updates;
      if (!(d->rtp_desc.rx_status.status & CIR_RTP_RX_STATUS_BAD)) {
        ++counts.good;
        counts.good_bytes += bytes;
      }
      cir_frame_release(f, nullptr, "fuzz");
      CheckAnalyzer(an, counts);
      continue;
    }
    switch (op & 7) {
      case 0:
        now += byte() * 10 * kMs;
        CheckStat(stat, counts, now);
        break;
      case 1:
        cir_rtp_stat_reset(stat);
        break;
      case 2:
        cir_rtp_stat_clear(stat);
        counts.updates = counts.good = 0;
        counts.good_bytes = 0;
        break;
      case 3:
        cir_rtp_stat_pause(stat, now);
        break;
      case 4:
        cir_rtp_stat_resume(stat, now);
        break;
      case 5:
        // The peer restarted: new trackers, an empty window.
        if (!cir_rtp_net_analyze_rx_reset(an)) abort();
        cir_rtp_session_reset(session, kSsrc, kMediaPt);
        CheckAnalyzer(an, counts);
        break;
      default:
        CheckStat(stat, counts, now);
        break;
    }
  }
  CheckStat(stat, counts, now);
  cir_rtp_stat_release(stat);
  cir_rtp_net_analyze_rx_release(an);
  osm_mem_release(session);
  return 0;
}
