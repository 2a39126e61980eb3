// The MXTP retransmission sender against a peer's acknowledgements: the input
// is a script of steps that send packets of stream data, hand N_ACK elements
// to the sender (built from the input, or parsed from payload bytes as they
// arrive), let time pass (loss detection resends under new numbers, as the
// transport does, within a budget the step gives), set the RTT or switch ACKs.
//
// After every ACK exactly the packets a reference expansion of its runs names
// leave the send list, with their data reported once; after every step the
// send list stays sorted, the over-multiple-loss count equals the packets in
// it that were resent three times or more, the queue stage follows that
// count, and both thresholds stay under their caps; a loss detection with no
// limit on resends leaves no overdue packet behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_mxtp_pkt_elem_int.h"
#include "media/transport/cir_mxtp_txer_rt.h"
#include "media/transport/cir_mxtp_txer_rt_int.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

namespace {

constexpr uint32_t kClockRate = 1000;  // 1 tick = 1 ms
constexpr size_t kMaxInflight = 256;

struct State {
  State()
      : zone(osm_zone_create("fuzz_txer")),
        fzone(cir_frame_zone_create(nullptr, "fuzz_txer", 5, 0, 4)),
        svc(osm_ostr_create_with_str(zone, "svc")) {
    frame = cir_frame_create_data(fzone, 16, "--", __LINE__);
    cir_frame_set_pkt_layout(frame, 0, 16);
  }
  osm_zone_t* zone;
  cir_frame_zone_t* fzone;
  osm_ostr_t* svc;
  cir_frame_t* frame;  // the data every packet carries
};

struct Run {
  State* st = nullptr;
  cir_mxtp_txer_rt_t* tx = nullptr;
  uint64_t now = 1;
  uint64_t next_num = 1;
  uint64_t next_offset = 0;
  int retx_budget = 0;  // resends allowed in the current tick
  std::map<uint64_t, uint64_t> packet_of_offset;  // data offset -> packet number it was last sent under
  std::vector<uint64_t> acked;                   // packet numbers whose data was reported
};

int32_t OnRetx(cir_mxtp_packet_t* p, void* user) {
  auto* r = static_cast<Run*>(user);
  if (r->retx_budget == 0) return CIR_MXTP_TXER_RETX_CANCELLED;
  if (r->retx_budget > 0) --r->retx_budget;
  // What the transport does: keep what needs resending, renumber, register again.
  if (!cir_mxtp_packet_update_retrans(p, r->next_num)) return CIR_MXTP_TXER_RETX_NOT_RESENDABLE;
  const uint64_t num = r->next_num++;
  osm_list_t* dl = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_X_STRM_DATA);
  if (dl)
    for (osm_list_t* e = dl->next; e != dl; e = e->next)
      r->packet_of_offset[static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(e->owner)->u.obj)
                              ->u.data.offset] = num;
  cir_mxtp_txer_rt_proc_send_packet(r->tx, p, r->now);
  return CIR_MXTP_TXER_RETX_SENT;
}

void OnSendElement(cir_mxtp_pkt_elem_t*, void*) {}
void OnQstage(uint32_t, void*) {}

void OnAcked(cir_mxtp_pkt_elem_t* e, void* user) {
  auto* r = static_cast<Run*>(user);
  auto it = r->packet_of_offset.find(e->u.data.offset);
  if (it == r->packet_of_offset.end()) abort();  // data that was never sent
  r->acked.push_back(it->second);
}

cir_mxtp_packet_t* PacketOf(osm_list_t* n) {
  return static_cast<cir_mxtp_packet_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
}

std::vector<uint64_t> SendList(cir_mxtp_txer_rt_t* tx) {
  std::vector<uint64_t> out;
  osm_list_t* head = osm_array_head(tx->send_list);
  for (osm_list_t* n = head->next; n != head; n = n->next) out.push_back(cir_mxtp_packet_get_packet_num(PacketOf(n)));
  return out;
}

void CheckInvariants(cir_mxtp_txer_rt_t* tx) {
  uint32_t multi = 0;
  uint64_t count = 0;
  bool first = true;
  uint64_t last = 0;
  osm_list_t* head = osm_array_head(tx->send_list);
  for (osm_list_t* n = head->next; n != head; n = n->next, ++count) {
    cir_mxtp_packet_t* p = PacketOf(n);
    if (!first && cir_mxtp_packet_get_packet_num(p) <= last) abort();
    first = false;
    last = cir_mxtp_packet_get_packet_num(p);
    if (cir_mxtp_packet_get_retrans_count(p) >= 3) ++multi;
  }
  if (count != cir_mxtp_txer_rt_get_inflight(tx)) abort();
  if (cir_mxtp_txer_rt_get_over_mul_loss_pkt_cnt(tx) != multi) abort();
  const uint32_t want_stage = multi ? CIR_MXTP_TXER_QSTAGE_EMPTY_QUEUE : CIR_MXTP_TXER_QSTAGE_DEFAULT;
  if (cir_mxtp_txer_rt_get_qstage(tx) != want_stage) abort();
  if (tx->first.threshold > 2000 || tx->repeat.threshold > 400) abort();
}

// The packet numbers among `sent` an ACK with this largest number and these
// pairs acknowledges: a plain expansion of the runs.
std::set<uint64_t> Expected(const std::vector<uint64_t>& sent, uint64_t largest,
                            const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
  std::vector<std::pair<__int128, __int128>> runs;
  __int128 c = largest;
  for (const auto& pr : pairs) {
    const __int128 hi = c - (static_cast<__int128>(pr.first) + 1);
    const __int128 lo = hi - pr.second + 1;
    if (lo < 0) break;
    runs.emplace_back(lo, hi);
    c = lo;
  }
  std::set<uint64_t> out;
  for (uint64_t n : sent) {
    if (n > largest) continue;
    bool hit = n == largest;
    for (const auto& run : runs)
      if (n >= run.first && n <= run.second) hit = true;
    if (hit) out.insert(n);
  }
  return out;
}

// Hands the packet to the sender and checks what it acknowledged.
void Deliver(Run& r, cir_mxtp_packet_t* pkt) {
  cir_mxtp_txer_rt_t* tx = r.tx;
  const std::vector<uint64_t> before = SendList(tx);
  std::set<uint64_t> want;
  bool judged = false;
  osm_list_t* al = cir_mxtp_packet_get_element_list(pkt, CIR_MXTP_PKT_ELEM_N_ACK);
  if (al && al->next != al && tx->ack_enabled) {
    auto* ack = static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(al->next->owner)->u.obj);
    const uint64_t largest = cir_mxtp_pkt_ack_get_largest_acked_pkt_num(ack);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    const uint64_t np = cir_mxtp_pkt_ack_get_gapack_pair_count(ack);
    for (uint32_t i = 0; i < np; ++i) {
      uint32_t gap = 0, count = 0;
      if (cir_mxtp_pkt_ack_get_gapack_pair(ack, i, &gap, &count)) pairs.emplace_back(gap, count);
    }
    uint64_t largest_sent = 0;
    cir_mxtp_txer_rt_get_largest_pkt_num(tx, &largest_sent, nullptr);
    if (largest <= largest_sent) want = Expected(before, largest, pairs);
    judged = true;
  }
  r.acked.clear();
  cir_mxtp_txer_rt_proc_rcvd_packet(tx, pkt, r.now);
  if (!judged) {
    if (!r.acked.empty()) abort();
    return;
  }
  const std::set<uint64_t> got(r.acked.begin(), r.acked.end());
  if (got != want || got.size() != r.acked.size()) abort();
  std::vector<uint64_t> left;
  for (uint64_t n : before)
    if (!want.count(n)) left.push_back(n);
  if (SendList(tx) != left) abort();
}

void SendPackets(Run& r, unsigned count) {
  for (unsigned i = 0; i < count && cir_mxtp_txer_rt_get_inflight(r.tx) < kMaxInflight; ++i) {
    const uint64_t num = r.next_num++;
    cir_mxtp_packet_t* p = cir_mxtp_packet_create(r.st->zone, num);
    if (!p) abort();
    cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(r.st->zone, 3, r.st->svc, r.next_offset, 0, r.st->frame, 0, 0);
    if (!e || !cir_mxtp_packet_attach_element(p, e)) abort();
    cir_mxtp_pkt_elem_release(e);
    r.packet_of_offset[r.next_offset] = num;
    r.next_offset += 16;
    cir_mxtp_txer_rt_proc_send_packet(r.tx, p, r.now);
    cir_mxtp_packet_release(p);
  }
}

// An MXTP payload from the peer, behind an RTP header with this sequence number.
cir_mxtp_packet_t* ParsePayload(State* st, uint16_t seq, const uint8_t* payload, size_t len) {
  std::vector<uint8_t> pkt(12 + len);
  cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), 100, 0, seq, 1, 0x11223344, 0, nullptr, 0,
                          nullptr, 0);
  std::copy(payload, payload + len, pkt.begin() + 12);
  cir_frame_t* f = cir_rtp_frame_create(st->fzone, pkt.data(), static_cast<uint32_t>(pkt.size()), 0);
  if (!f) return nullptr;
  cir_mxtp_packet_t* p = cir_mxtp_packet_create_with_rtp_frame(st->zone, st->fzone, f);
  cir_frame_release(f, nullptr, "fuzz");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 8192) return 0;
  Run r;
  r.st = &st;
  const cir_mxtp_txer_rt_ops_t ops{OnRetx, OnSendElement, OnQstage, OnAcked, &r};
  r.tx = cir_mxtp_txer_rt_create("fuzz", st.zone, kClockRate, 2000, &ops);
  if (!r.tx) abort();
  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t op = byte();
    switch (op % 8) {
      case 0:
      case 1:
        SendPackets(r, 1 + byte() % 32);
        break;
      case 2:
      case 3: {
        // An N_ACK made from the input: largest near the largest sent number
        // (a little above it too), any reason and late time, up to 15 pairs.
        uint64_t largest_sent = 0;
        cir_mxtp_txer_rt_get_largest_pkt_num(r.tx, &largest_sent, nullptr);
        const uint8_t back = byte();
        const uint64_t largest = (back & 0x80) ? largest_sent + (back & 3) : largest_sent - std::min<uint64_t>(back, largest_sent);
        const uint8_t shape = byte();
        const uint32_t late = (shape & 0x08) ? byte() : 0;
        cir_mxtp_packet_t* p = cir_mxtp_packet_create(st.zone, 1);
        cir_mxtp_pkt_elem_t* a = cir_mxtp_pkt_ack_create(st.zone, largest, shape & 7, late, 0);
        if (!p || !a) abort();
        for (unsigned k = 0, n = shape >> 4; k < n; ++k) {
          const uint8_t g = byte(), c = byte();
          // A high bit stands for a number near 2^32, past any real range.
          const uint32_t gap = (g & 0x80) ? 0xFFFFFF80u | g : g % 16;
          const uint32_t count = (c & 0x80) ? 0xFFFFFF80u | c : c % 32;
          cir_mxtp_pkt_ack_add_gapack_pair(a, gap, count);
        }
        cir_mxtp_packet_attach_element(p, a);
        cir_mxtp_pkt_elem_release(a);
        Deliver(r, p);
        cir_mxtp_packet_release(p);
        break;
      }
      case 4: {
        // Payload bytes as they arrive from the peer.
        const size_t len = std::min<size_t>(byte(), size - i);
        cir_mxtp_packet_t* p = ParsePayload(&st, static_cast<uint16_t>(r.next_num), data + i, len);
        i += len;
        if (p) {
          Deliver(r, p);
          cir_mxtp_packet_release(p);
        }
        break;
      }
      case 5: {
        const uint8_t lo = byte(), hi = byte(), budget = byte();
        r.now += static_cast<uint64_t>(hi & 0x3F) << 8 | lo;
        r.retx_budget = budget == 0xFF ? -1 : budget % 16;
        const uint64_t last_detect = r.tx->last_loss_detect;
        cir_mxtp_txer_rt_proc_scheduled(r.tx, r.now);
        // A detection that ran now with no limit on resends left no packet
        // that is overdue by its context's threshold.
        if (r.retx_budget < 0 && last_detect != r.now && r.tx->last_loss_detect == r.now) {
          osm_list_t* head = osm_array_head(r.tx->send_list);
          for (osm_list_t* n = head->next; n != head; n = n->next) {
            cir_mxtp_packet_t* p = PacketOf(n);
            const uint32_t retx = cir_mxtp_packet_get_retrans_count(p);
            const uint64_t thre = retx == 0 ? r.tx->first.threshold : r.tx->repeat.threshold;
            const uint64_t limit = r.tx->largest_acked > cir_mxtp_packet_get_packet_num(p) ? thre : (retx + 2ull) * thre;
            if (r.now - cir_mxtp_packet_get_timestamp(p) > limit) abort();
          }
        }
        break;
      }
      case 6: {
        const uint8_t lo = byte(), hi = byte();
        cir_mxtp_txer_rt_update_rtt(r.tx, static_cast<uint64_t>(hi) << 8 | lo);
        break;
      }
      default: {
        const uint8_t what = byte() % 3;
        if (what < 2) {
          cir_mxtp_txer_rt_enable_ack(r.tx, what == 1);
        } else if (cir_mxtp_txer_rt_proc_closing(r.tx) != cir_mxtp_txer_rt_get_inflight(r.tx)) {
          abort();
        }
        break;
      }
    }
    CheckInvariants(r.tx);
  }
  cir_mxtp_txer_rt_release(r.tx);
  return 0;
}
