// MXTP flow control against a peer's window elements: the input is a script
// of steps that hand the send side's and the receive side's flow control
// what a peer sends (payload bytes parsed as they arrive, or update, request
// and stream-data elements made from the input with any offset the wire can
// carry), take send credit, consume received data, build outgoing packets and
// let time pass.
//
// The send side hands out credit exactly while its offset stays within the
// largest maximum the peer announced, its state follows NORMAL -> RUNOUT ->
// REQUESTED (with a request in the next packet) -> NORMAL, and the maximum
// never shrinks. The receive side keeps a window of 327680 bytes (less only
// where the offset space ends), announces maximums that never shrink and
// always encode for the wire, and reports data beyond its window at most
// once a second.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/transport/cir_mxtp_fc.h"
#include "media/transport/cir_mxtp_packet.h"
#include "media/transport/cir_mxtp_pkt_elem.h"
#include "media/transport/cir_rtp.h"
#include "media/transport/cir_rtp_frame.h"
#include "runtime/osm_array.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_ostr.h"

namespace {

constexpr uint32_t kClockRate = 1000;  // 1 tick = 1 ms
constexpr uint64_t kWireMax = (1ull << 62) - 1;  // the largest varint the wire carries

struct State {
  State()
      : zone(osm_zone_create("fuzz_fc")),
        fzone(cir_frame_zone_create(nullptr, "fuzz_fc", 5, 0, 4)),
        svc(osm_ostr_create_with_str(zone, "svc")) {
    frame = cir_frame_create_data(fzone, 1400, "--", __LINE__);
    cir_frame_set_pkt_layout(frame, 0, 1400);
  }
  osm_zone_t* zone;
  cir_frame_zone_t* fzone;
  osm_ostr_t* svc;
  cir_frame_t* frame;  // the bytes stream-data elements point into
};

struct Run {
  State* st = nullptr;
  cir_mxtp_txer_fc_t* tx = nullptr;
  cir_mxtp_rxer_fc_t* rx = nullptr;
  uint64_t tick = 1;
  // Send side model.
  uint64_t tx_offset = 0;
  uint64_t tx_max = CIR_MXTP_FC_INITIAL_WINDOW;
  uint32_t tx_state = CIR_MXTP_TXER_FC_NORMAL;
  // Receive side: the last maximum announced and the last over-window report.
  uint64_t rx_announced = 0;
  bool reported = false;
  uint64_t last_report = 0;
  bool rx_data = false;  // stream data has arrived, so consuming is possible
  uint64_t rx_end = 0;   // the end of the furthest data received
};

// Every update the receive side announces: never below the one before and
// always encodable.
void Announced(Run* r, cir_mxtp_pkt_elem_t* e) {
  if (cir_mxtp_pkt_elem_get_type(e) != CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES) abort();
  const uint64_t v = cir_mxtp_pkt_fumrb_get_max_receivable_bytes(e);
  if (v < r->rx_announced) abort();
  r->rx_announced = v;
  if (cir_mxtp_pkt_elem_encode(e) == 0) abort();
}

void OnRxSink(void* user, cir_mxtp_pkt_elem_t* e) { Announced(static_cast<Run*>(user), e); }
void OnTxSink(void*, cir_mxtp_pkt_elem_t*) {}

void OnOver(void* user) {
  auto* r = static_cast<Run*>(user);
  if (r->reported && r->tick >= r->last_report && r->tick - r->last_report <= CIR_MXTP_FC_OVER_REPORT_MS) abort();
  r->reported = true;
  r->last_report = r->tick;
}

// Hands one received element to both sides, as the sessions of its stream do.
void Receive(Run& r, cir_mxtp_pkt_elem_t* e) {
  const uint32_t type = cir_mxtp_pkt_elem_get_type(e);
  cir_mxtp_txer_fc_proc_rcvd_element(r.tx, e, r.tick);
  if (type == CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES) {
    const uint64_t v = cir_mxtp_pkt_fumrb_get_max_receivable_bytes(e);
    if (v > r.tx_max) r.tx_max = v;
    if (r.tx_state == CIR_MXTP_TXER_FC_REQUESTED) r.tx_state = CIR_MXTP_TXER_FC_NORMAL;
  }
  cir_mxtp_rxer_fc_proc_rcvd_element(r.rx, e, r.tick);
  if (type == CIR_MXTP_PKT_ELEM_X_STRM_DATA) {
    r.rx_data = true;
    r.rx_end = std::max(r.rx_end, cir_mxtp_pkt_strmdata_get_offset(e) + cir_mxtp_pkt_strmdata_get_media_data_len(e));
  }
}

void Check(Run& r) {
  if (cir_mxtp_txer_fc_get_offset(r.tx) != r.tx_offset) abort();
  if (cir_mxtp_txer_fc_get_max_receivable_bytes(r.tx) != r.tx_max) abort();
  if (cir_mxtp_txer_fc_get_state(r.tx) != r.tx_state) abort();
  if (r.tx_offset > r.tx_max) abort();
  // The window never grows; it shrinks only where the offset space ends.
  const uint64_t window = cir_mxtp_rxer_fc_get_window(r.rx);
  if (window > CIR_MXTP_FC_INITIAL_WINDOW) abort();
  if (window != CIR_MXTP_FC_INITIAL_WINDOW && cir_mxtp_rxer_fc_get_max_receivable_bytes(r.rx) != kWireMax) abort();
}

// A packet going out: the send side may add a request, the receive side an update.
void SendPacket(Run& r) {
  cir_mxtp_packet_t* p = cir_mxtp_packet_create(r.st->zone, 1);
  if (!p) abort();
  cir_mxtp_txer_fc_proc_send_packet(r.tx, p, r.tick);
  const bool requested = cir_mxtp_packet_has_element(p, CIR_MXTP_PKT_ELEM_R_FREQ_MAX_RECVABLE_BYTES);
  if (requested != (r.tx_state == CIR_MXTP_TXER_FC_RUNOUT)) abort();
  if (requested) r.tx_state = CIR_MXTP_TXER_FC_REQUESTED;
  cir_mxtp_rxer_fc_proc_send_packet(r.rx, p, r.tick);
  osm_list_t* ul = cir_mxtp_packet_get_element_list(p, CIR_MXTP_PKT_ELEM_N_FUP_MAX_RECVABLE_BYTES);
  if (ul)
    for (osm_list_t* n = ul->next; n != ul; n = n->next)
      Announced(&r, static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj));
  // Whatever the flow control put in, the packet builds.
  cir_frame_t* f = cir_frame_create_data(r.st->fzone, 1400, "--", __LINE__);
  if (!f || !cir_mxtp_packet_build(p, f)) abort();
  cir_frame_release(f, nullptr, "fuzz");
  cir_mxtp_packet_release(p);
}

// An MXTP payload from the peer, behind an RTP header.
cir_mxtp_packet_t* ParsePayload(State* st, const uint8_t* payload, size_t len) {
  std::vector<uint8_t> pkt(12 + len);
  cir_rtp_helper_make_hdr(pkt.data(), static_cast<uint32_t>(pkt.size()), 100, 0, 7, 1, 0x11223344, 0, nullptr, 0,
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
  r.tx = cir_mxtp_txer_fc_create("fuzz", st.zone, st.svc, 3, kClockRate, OnTxSink, &r);
  r.rx = cir_mxtp_rxer_fc_create("fuzz", st.zone, st.svc, 3, kClockRate, OnRxSink, OnOver, &r);
  if (!r.tx || !r.rx) abort();
  size_t i = 0;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  // A number of up to 62 bits: the first byte says how many more follow;
  // with all seven, the number counts down from the largest.
  auto number = [&]() -> uint64_t {
    const uint8_t head = byte();
    uint64_t v = head & 0x1F;
    const unsigned n = head >> 5;
    for (unsigned k = 0; k < n; ++k) v = v << 8 | byte();
    return n == 7 ? kWireMax - (v & 0xFFFFFF) : v;
  };
  while (i < size) {
    const uint8_t op = byte();
    switch (op % 10) {
      case 0: {
        // Payload bytes as they arrive from the peer: every element of the packet.
        const size_t len = std::min<size_t>(byte(), size - i);
        cir_mxtp_packet_t* p = ParsePayload(&st, data + i, len);
        i += len;
        if (!p) break;
        for (uint32_t type = 1; type <= CIR_MXTP_PKT_ELEM_TYPE_MAX; ++type) {
          osm_list_t* l = cir_mxtp_packet_get_element_list(p, static_cast<int32_t>(type));
          if (!l) continue;
          for (osm_list_t* n = l->next; n != l; n = n->next)
            Receive(r, static_cast<cir_mxtp_pkt_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj));
        }
        cir_mxtp_packet_release(p);
        break;
      }
      case 1: {
        // The peer's new maximum: near the current one, or anywhere.
        const uint8_t how = byte();
        const uint64_t v = (how & 1) ? number() : std::min(r.tx_max + (how >> 1) * uint64_t{1000}, kWireMax);
        cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_fumrb_create(st.zone, 3, st.svc, v);
        if (!e) abort();
        Receive(r, e);
        cir_mxtp_pkt_elem_release(e);
        break;
      }
      case 2: {
        // Stream data at an offset near the furthest data, or anywhere.
        const uint8_t how = byte();
        const uint32_t len = (static_cast<uint32_t>(byte()) << 3) % 1400;
        const uint64_t off = (how & 1) ? number() : std::min(r.rx_end + (how >> 1) * uint64_t{100}, kWireMax);
        cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_strmdata_create(st.zone, 3, st.svc, off, 0, st.frame, 0, len);
        if (!e) abort();
        Receive(r, e);
        cir_mxtp_pkt_elem_release(e);
        break;
      }
      case 3: {
        cir_mxtp_pkt_elem_t* e = cir_mxtp_pkt_frmrb_create(st.zone, 3, st.svc);
        if (!e) abort();
        Receive(r, e);
        cir_mxtp_pkt_elem_release(e);
        break;
      }
      case 4: {
        const uint64_t n = (op & 0x80) ? number() : static_cast<uint64_t>(byte()) * 997;
        const bool fits = r.tx_offset + n >= r.tx_offset && r.tx_offset + n <= r.tx_max;
        if (cir_mxtp_txer_fc_alloc_send_bytes(r.tx, n) != fits) abort();
        if (fits)
          r.tx_offset += n;
        else if (r.tx_state == CIR_MXTP_TXER_FC_NORMAL)
          r.tx_state = CIR_MXTP_TXER_FC_RUNOUT;
        break;
      }
      case 5:
        SendPacket(r);
        break;
      case 6: {
        // The user takes data up to some point of what arrived.
        const uint8_t back = byte();
        if (r.rx_data) cir_mxtp_rxer_fc_consume_data(r.rx, r.rx_end - std::min<uint64_t>(r.rx_end, back * uint64_t{64}));
        break;
      }
      case 7: {
        const uint8_t lo = byte(), hi = byte();
        r.tick += static_cast<uint64_t>(hi & 0x3F) << 8 | lo;
        cir_mxtp_txer_fc_proc_scheduled(r.tx, r.tick);
        cir_mxtp_rxer_fc_proc_scheduled(r.rx, r.tick);
        break;
      }
      case 8: {
        const uint8_t what = byte();
        if (what % 3 == 0)
          cir_mxtp_rxer_fc_enable_ack(r.rx, what & 0x10);
        else if (what % 3 == 1)
          cir_mxtp_rxer_fc_update_rtt(r.rx, what);
        else
          cir_mxtp_rxer_fc_report_over(r.rx, r.tick);
        break;
      }
      default:
        // A restart of the stream on either side.
        if (op & 0x80) {
          cir_mxtp_txer_fc_reset(r.tx);
          r.tx_offset = 0;
          r.tx_max = CIR_MXTP_FC_INITIAL_WINDOW;
          if (r.tx_state == CIR_MXTP_TXER_FC_REQUESTED) r.tx_state = CIR_MXTP_TXER_FC_NORMAL;
        } else {
          cir_mxtp_rxer_fc_reset(r.rx);
          r.rx_announced = 0;
          r.rx_end = 0;
        }
        break;
    }
    Check(r);
  }
  cir_mxtp_txer_fc_release(r.tx);
  cir_mxtp_rxer_fc_release(r.rx);
  return 0;
}
