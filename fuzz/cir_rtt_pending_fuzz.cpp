// Received RTT answers against the open requests: a run of records sends
// requests, lets time pass and receives feedback packets (RTTRS, or CCFS_CTRL
// command lists) whose RTT answers are looked up in the table. A simple
// model of the open requests says which answers may count; the table must
// agree with it, never hold more than its size and never take one answer
// twice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/transport/cir_fci.h"
#include "media/transport/cir_rtt_pending.h"
#include "runtime/osm_byteio.h"
#include "runtime/osm_time.h"

namespace {

constexpr uint32_t kCmdRttResponse = 4;

struct Model {
  std::vector<cir_rtt_pending_req_t> open;
  void expire(int64_t now) {
    std::vector<cir_rtt_pending_req_t> kept;
    for (const auto& r : open)
      if (now - r.sent_ns <= static_cast<int64_t>(CIR_FCI_RTT_MAX_MS) * OSM_NS_PER_MS) kept.push_back(r);
    open.swap(kept);
  }
  void add(uint32_t t1, int64_t now) {
    expire(now);
    for (const auto& r : open)
      if (r.t1 == t1) return;
    if (open.size() == CIR_RTT_PENDING_MAX) open.erase(open.begin());
    open.push_back({t1, now});
  }
  bool take(uint32_t t1, int64_t now) {
    expire(now);
    for (size_t i = 0; i < open.size(); ++i)
      if (open[i].t1 == t1) {
        open.erase(open.begin() + static_cast<long>(i));
        return true;
      }
    return false;
  }
};

void answer(cir_rtt_pending_t* p, Model* m, uint32_t t1, int64_t now) {
  const bool taken = cir_rtt_pending_take(p, t1, now);
  if (taken != m->take(t1, now)) abort();
  if (taken && cir_rtt_pending_take(p, t1, now)) abort();
  if (p->count > CIR_RTT_PENDING_MAX || p->count != m->open.size()) abort();
}

void receive(cir_rtt_pending_t* p, Model* m, const uint8_t* pkt, size_t len, int64_t now) {
  uint32_t t1 = 0;
  uint32_t dslrq = 0;
  if (cir_fci_parse_rttrs(pkt, len, &t1, &dslrq)) answer(p, m, t1, now);
  cir_fci_ccfs_ctrl_msg_t msg{};
  const int first = cir_fci_parse_ccfs_ctrl(pkt, len, &msg);
  if (first <= 0 || static_cast<size_t>(first) > len) return;
  size_t pos = static_cast<size_t>(first);
  for (int guard = 0; guard < 64; ++guard) {
    const uint32_t data_len = msg.hdr >> 6;
    const uint32_t cmd = (msg.hdr >> 1) & 0x1F;
    if (cmd == kCmdRttResponse && data_len == 8) answer(p, m, osm_be_read32(msg.data, 0), now);
    if (!(msg.hdr & 1) || pos >= len) return;
    const int n = cir_fci_parse_ccfs_ctrl_msg(pkt + pos, len - pos, &msg);
    if (n <= 0 || static_cast<size_t>(n) > len - pos) return;
    pos += static_cast<size_t>(n);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cir_rtt_pending_t pending{};
  Model model;
  int64_t now = 0;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t op = data[pos++];
    if ((op & 3) == 0 && size - pos >= 4) {  // a request sent now
      const uint32_t t1 = osm_be_read32(data, pos);
      pos += 4;
      cir_rtt_pending_add(&pending, t1, now);
      model.add(t1, now);
      if (pending.count != model.open.size()) abort();
    } else if ((op & 3) == 3 && size - pos >= 1) {  // time passes
      now += static_cast<int64_t>(data[pos++]) * 100 * OSM_NS_PER_MS;
    } else if (size - pos >= 1) {  // a feedback packet of the next len bytes
      size_t len = data[pos++];
      if (len > size - pos) len = size - pos;
      receive(&pending, &model, data + pos, len, now);
      pos += len;
    }
  }
  return 0;
}
