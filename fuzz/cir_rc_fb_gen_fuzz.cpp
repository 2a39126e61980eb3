// The receive side of CCFS: received RTP packets through the feedback
// generator and its messages back through the feedback readers. The first
// byte picks the format and how many of four streams are registered; then
// every step is one packet (which stream, a sequence number the peer chose
// relative to that stream's last one, the ECN bits, the arrival time moving
// on), a feedback tick with a size limit, a packet of an unknown stream, a
// stream leaving or joining, or a reset.
//
// Every message parses with the readers to exactly its length, has one block
// per registered stream in registration order, says as many packets as it
// carries elements for, reports as received only packets the generator took
// since the stream's last report, and carries no byte it did not write.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "media/streams/cir_stat.h"
#include "media/transport/cir_fci.h"
#include "media/transport/cir_rc_fb_gen.h"
#include "runtime/osm_time.h"

namespace {

constexpr int64_t kMs = OSM_NS_PER_MS;
constexpr int64_t kBase = 1000 * kMs;
constexpr uint8_t kPt = 96;
constexpr uint32_t kSsrcs[4] = {0x1111, 0x2222, 0x3333, 0x4444};
constexpr uint8_t kCanary = 0xEE;  // no element of either format is 0xEE 0xEE

struct State {
  State() : zone(cir_frame_zone_create(nullptr, "fuzz_fbgen", 5, 0, 4)), out(cir_stat_create(nullptr, "fb", 1600)) {}
  cir_frame_zone_t* zone;
  cir_stat_t* out;
};

struct Stream {
  bool registered = false;
  uint16_t last_seq = 0;
  std::set<uint16_t> taken;  // accepted since the stream's last report
};

struct Block {
  uint32_t ssrc;
  uint16_t cnt;
  std::vector<uint16_t> received;
};

// The blocks of a message, or abort when it does not parse to its length.
std::vector<Block> Parse(uint32_t fmt, const uint8_t* p, size_t len, uint32_t* elements) {
  std::vector<Block> blocks;
  *elements = 0;
  if (fmt == CIR_RTPFB_FMT_CCFS_FB) {
    cir_fci_ccfs_fb_hdr_t h{};
    size_t remain = len;
    if (!cir_fci_parse_ccfs_fb_hdr(p, &remain, &h)) abort();
    const uint8_t* rb = h.first_rb;
    while (remain > 0) {
      cir_fci_ccfs_rb_t b{};
      const uint8_t* next = nullptr;
      if (!cir_fci_parse_ccfs_fb_report_block(rb, &remain, &b, &next)) abort();
      Block blk{b.ssrc, b.pkt_cnt, {}};
      for (uint32_t i = 0; i < b.pkt_cnt; ++i) {
        uint16_t e = 0;
        if (!cir_fci_ccfs_fb_get_pkt_element(&b, i, &e)) abort();
        if ((e & 0xFF) == kCanary && (e >> 8) == kCanary) abort();  // a slot never written
        if (e & 1) blk.received.push_back(static_cast<uint16_t>(b.seq - b.pkt_cnt + 1 + i));
      }
      *elements += b.pkt_cnt;
      blocks.push_back(blk);
      rb = next;
    }
    return blocks;
  }
  cir_fci_ccfs_fb_hdr_t h{};
  size_t off = static_cast<size_t>(cir_fci_parse_ccfs_feedback2_hdr(p, len, &h));
  if (off == 0) abort();
  while (off < len) {
    cir_fci_ccfs_rb_t b{};
    const int n = cir_fci_parse_ccfs_report_block(p + off, len - off, &b);
    if (n <= 0) abort();
    off += static_cast<size_t>(n);
    Block blk{b.ssrc, b.pkt_cnt, {}};
    if (b.pkt_cnt) {
      std::vector<uint16_t> elems(b.pkt_cnt);
      const int m = cir_fci_parse_ccfs_pkt_elements(p + off, len - off, elems.data(), b.pkt_cnt);
      if (m <= 0) abort();
      off += static_cast<size_t>(m);
      for (uint32_t i = 0; i < b.pkt_cnt; ++i)
        if (elems[i] != 0x01) blk.received.push_back(static_cast<uint16_t>(b.seq + i));
    }
    *elements += b.pkt_cnt;
    blocks.push_back(blk);
  }
  if (off != len) abort();
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size < 1 || size > 8192) return 0;
  const uint32_t fmt = (data[0] & 1) ? CIR_RTPFB_FMT_CCFS_FB2 : CIR_RTPFB_FMT_CCFS_FB;
  cir_rc_fb_gen_t* gen = cir_rc_fb_gen_create(nullptr, "fuzz", 8, kBase);
  if (!gen || !cir_rc_fb_gen_init(gen, kBase, fmt)) abort();
  Stream streams[4];
  std::vector<int> order;  // registration order
  for (int s = 0; s <= (data[0] >> 1) % 4; ++s) {
    if (!cir_rc_fb_gen_register_stream(gen, kSsrcs[s], kPt)) abort();
    streams[s].registered = true;
    order.push_back(s);
  }
  int64_t now = kBase;
  size_t i = 1;
  auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t op = byte();
    switch (op % 8) {
      default: {
        // One packet; the sequence number moves by a signed step the peer chose.
        const int s = (op >> 3) % 4;
        const uint8_t lo = byte(), hi = byte(), meta = byte();
        const int16_t step = static_cast<int16_t>((hi & 0x80) ? (hi << 8 | lo) : ((hi & 0x0F) << 4 | lo % 16) - 8);
        const uint16_t seq = static_cast<uint16_t>(streams[s].last_seq + step);
        now += (meta >> 3) * kMs / 2;
        cir_frame_t* f = cir_frame_create(st.zone, CIR_MEDIA_TYPE_AUDIO, 164, "fuzz");
        if (!f) abort();
        cir_frame_set_pkt_layout(f, 12, 88);
        cir_frame_desc_t* d = cir_frame_get_desc(f);
        d->rtp_desc.ssrc = kSsrcs[s];
        d->rtp_desc.pt = kPt;
        d->rtp_desc.seq = seq;
        d->rtp_desc.xseq = seq;
        d->rtp_desc.rx_ecn = (meta & 4) ? meta & 7 : meta & 3;
        const int32_t r = cir_rc_fb_gen_put_frame(gen, f, now);
        cir_frame_release(f, nullptr, "fuzz");
        if (!streams[s].registered && r != CIR_RC_FB_GEN_PUT_UNREGISTERED && r != CIR_RC_FB_GEN_PUT_BAD_ECN) abort();
        if (r == CIR_RC_FB_GEN_PUT_OK || r == CIR_RC_FB_GEN_PUT_FIRST) streams[s].taken.insert(seq);
        streams[s].last_seq = seq;
        break;
      }
      case 5: {
        // A feedback tick.
        const uint8_t dt = byte(), lim = byte();
        now += dt * kMs;
        const uint32_t limit = 20 + lim * 8u;
        memset(st.out->data, kCanary, st.out->capacity);
        st.out->size = 0;
        uint32_t count = 0;
        if (cir_rc_fb_gen_make_feedback(gen, 7, 8, now, limit, &count, st.out)) {
          if (st.out->size > st.out->capacity) abort();
          uint32_t elements = 0;
          const std::vector<Block> blocks = Parse(fmt, static_cast<const uint8_t*>(st.out->data), st.out->size, &elements);
          if (blocks.size() != order.size()) abort();
          if (count != elements) abort();
          for (size_t b = 0; b < blocks.size(); ++b) {
            Stream& s = streams[order[b]];
            if (blocks[b].ssrc != kSsrcs[order[b]]) abort();
            for (uint16_t seq : blocks[b].received)
              if (!s.taken.count(seq)) abort();
          }
        }
        // Made or refused, what was pending is reported or forgotten.
        for (Stream& s : streams) s.taken.clear();
        break;
      }
      case 6: {
        const int s = (op >> 3) % 4;
        if (streams[s].registered) {
          if (!cir_rc_fb_gen_unregister_stream(gen, kSsrcs[s], kPt)) abort();
          order.erase(std::find(order.begin(), order.end(), s));
        } else {
          if (!cir_rc_fb_gen_register_stream(gen, kSsrcs[s], kPt)) abort();
          order.push_back(s);
        }
        streams[s] = Stream{!streams[s].registered, streams[s].last_seq, {}};
        break;
      }
      case 7:
        if (op & 0x80)
          cir_rc_fb_gen_reset(gen, now);
        else
          cir_rc_fb_gen_clear(gen);
        for (Stream& s : streams) s.taken.clear();
        break;
    }
  }
  cir_rc_fb_gen_release(gen);
  return 0;
}
