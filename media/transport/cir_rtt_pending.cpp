#include "media/transport/cir_rtt_pending.h"

#include <algorithm>

#include "media/transport/cir_fci.h"
#include "runtime/osm_time.h"

namespace {


void forget_old(cir_rtt_pending_t* p, int64_t now_ns) {
  uint32_t kept = 0;
  for (uint32_t i = 0; i < p->count; ++i)
    if (now_ns - p->req[i].sent_ns <= static_cast<int64_t>(CIR_FCI_RTT_MAX_MS) * OSM_NS_PER_MS)
      p->req[kept++] = p->req[i];
  p->count = kept;
}

void remove_at(cir_rtt_pending_t* p, uint32_t i) {
  std::copy(p->req + i + 1, p->req + p->count, p->req + i);
  --p->count;
}

}  // namespace

void cir_rtt_pending_add(cir_rtt_pending_t* p, uint32_t t1, int64_t now_ns) {
  if (!p) return;
  forget_old(p, now_ns);
  for (uint32_t i = 0; i < p->count; ++i)
    if (p->req[i].t1 == t1) return;
  if (p->count == CIR_RTT_PENDING_MAX) remove_at(p, 0);
  p->req[p->count++] = {t1, now_ns};
}

void cir_rtt_pending_clear(cir_rtt_pending_t* p) {
  if (p) p->count = 0;
}

bool cir_rtt_pending_take(cir_rtt_pending_t* p, uint32_t t1, int64_t now_ns) {
  if (!p) return false;
  forget_old(p, now_ns);
  for (uint32_t i = 0; i < p->count; ++i) {
    if (p->req[i].t1 != t1) continue;
    remove_at(p, i);
    return true;
  }
  return false;
}
