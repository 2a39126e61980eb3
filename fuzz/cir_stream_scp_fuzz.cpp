// Received feedback through the stream base's own feedback handler
// (cir_stream_super_on_scp) with the stream's open RTT requests. A run of
// records lets time pass, sends requests as the request timer does (t1 the
// send time in ms), and receives feedback packets: fuzzed ones, and RTT
// answers built for a request sent earlier (or for none) with a fuzzed hold
// time, each possibly replayed. A measurement may come only from the first
// answer to a request the stream sent, within the answer time-out, and never
// exceeds the longest plausible round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "media/core/cir_inst.h"
#include "media/core/cir_media_line.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stat.h"
#include "media/streams/cir_stream_priv.h"
#include "media/transport/cir_fci.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"
#include "runtime/osm_workqueue.h"

namespace {


void NoRelease(cir_stream_t*) {}

struct Env {
  cir_inst_t* inst = nullptr;  // the engine, for the life of the process
  osm_taskqueue_t* q = nullptr;
  cir_stream_t* s = nullptr;
};

Env* Setup() {
  osm_init();
  auto* e = new Env();
  e->inst = cir_create(nullptr, CIR_MEDIA_TYPE_ALL);
  e->q = cir_taskqueue_create(nullptr, "fuzz_scp_q", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
  cir_stream_init_with_taskqueue("fuzz_scp", nullptr, NoRelease, CIR_STREAM_TYPE_NORMAL_AUDIO, CIR_DIRECTION_TX, 1u,
                                 nullptr, e->q, nullptr, nullptr, nullptr, 8, nullptr, sizeof(cir_stream_t), &e->s);
  if (!e->inst || !e->q || !e->s) return nullptr;
  return e;
}

struct Run {
  const uint8_t* data;
  size_t size;
  cir_stream_t* s;
};

void Receive(cir_stream_t* s, const uint8_t* pkt, size_t len, int64_t now) {
  cir_stat_t* scp = cir_stat_create_with_data(nullptr, "scp", pkt, static_cast<uint32_t>(len));
  if (!scp) return;
  scp->rx_time = now;
  cir_stream_super_on_scp(s, nullptr, scp);
  cir_stat_release(scp);
}

void RunOnQueue(cir_task_ctx_t* ctx) {
  const Run* r = static_cast<const Run*>(ctx->data);
  cir_stream_t* s = r->s;
  s->rttrq_pending = cir_rtt_pending_t{};
  s->stat.rtt = osm_math_stu32_t{};
  // Requests sent (t1 -> send time) and those already answered.
  std::vector<std::pair<uint32_t, int64_t>> sent;
  std::set<uint32_t> answered;
  int64_t now = 1000 * OSM_NS_PER_MS;
  size_t pos = 0;
  while (pos < r->size) {
    const uint8_t op = r->data[pos++];
    const uint32_t before = s->stat.rtt.count;
    uint32_t t1 = 0;
    bool has_t1 = false;
    switch (op % 4) {
      case 0: {  // time passes: up to 65 s
        if (pos + 2 > r->size) return;
        now += static_cast<int64_t>(r->data[pos] << 8 | r->data[pos + 1]) * OSM_NS_PER_MS;
        pos += 2;
        continue;
      }
      case 1: {  // a request, as the request timer sends one
        const auto t = static_cast<uint32_t>(now / OSM_NS_PER_MS);
        cir_rtt_pending_add(&s->rttrq_pending, t, now);
        sent.emplace_back(t, now);
        answered.erase(t);
        continue;
      }
      case 2: {  // a fuzzed feedback packet
        if (pos >= r->size) return;
        const size_t len = r->data[pos++];
        if (pos + len > r->size) return;
        const uint8_t* pkt = r->data + pos;
        pos += len;
        uint32_t dslrq = 0;
        has_t1 = cir_fci_parse_rttrs(pkt, len, &t1, &dslrq);
        Receive(s, pkt, len, now);
        break;
      }
      default: {  // an answer to request k (or to none), held for a fuzzed time, sent `copies` times
        if (pos + 3 > r->size) return;
        const uint8_t k = r->data[pos];
        const uint32_t dslrq = static_cast<uint32_t>(r->data[pos + 1] << 8 | r->data[pos + 2]);
        pos += 3;
        t1 = k < sent.size() ? sent[k].first : static_cast<uint32_t>(now / OSM_NS_PER_MS) - k;
        has_t1 = true;
        uint8_t pkt[20];
        const int len = cir_fci_make_rttrs(pkt, 0x1111, 0x2222, t1, dslrq);
        if (len <= 0) abort();
        for (int copies = 1 + (op >> 6); copies > 0; --copies) Receive(s, pkt, static_cast<size_t>(len), now);
        break;
      }
    }
    const uint32_t after = s->stat.rtt.count;
    if (after == before) continue;
    // One measurement at most, from the first answer to a request this
    // stream sent and had not given up on.
    if (after != before + 1 || !has_t1 || answered.count(t1) > 0) abort();
    bool open = false;
    for (const auto& [t, at] : sent)
      if (t == t1 && now - at <= static_cast<int64_t>(CIR_FCI_RTT_MAX_MS) * OSM_NS_PER_MS) open = true;
    if (!open || s->stat.rtt.last > CIR_FCI_RTT_MAX_MS) abort();
    answered.insert(t1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env* env = Setup();
  if (!env) return 0;
  Run run{data, size, env->s};
  cir_taskqueue_run(env->q, RunOnQueue, nullptr, nullptr, &run, nullptr, nullptr, nullptr, nullptr);
  return 0;
}
