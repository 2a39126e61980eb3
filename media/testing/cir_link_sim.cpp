#include "media/testing/cir_link_sim.h"

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

struct change {
  int64_t at;
  cir_link_sim_params_t params;
};

struct direction {
  cir_link_sim_params_t params{};
  std::vector<change> pending;  // ascending by time
  int64_t busy_until = 0;       // when the bottleneck finishes its queue
  uint64_t dropped = 0;
};

struct in_flight {
  int32_t dir;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct cir_link_sim {
  direction dirs[2];
  std::multimap<int64_t, in_flight> flight;  // by arrival time; equal times keep their order
  std::mt19937_64 rng;
};

cir_link_sim_t* cir_link_sim_create(const cir_link_sim_params_t* fwd, const cir_link_sim_params_t* bwd, uint64_t seed) {
  auto* sim = new cir_link_sim();
  if (fwd) sim->dirs[0].params = *fwd;
  if (bwd) sim->dirs[1].params = *bwd;
  sim->rng.seed(seed);
  return sim;
}

bool cir_link_sim_put(cir_link_sim_t* sim, int32_t dir, const uint8_t* pkt, size_t len, int64_t now_ns) {
  if (!sim || dir < 0 || dir > 1 || !pkt) return false;
  direction& d = sim->dirs[dir];
  while (!d.pending.empty() && d.pending.front().at <= now_ns) {
    d.params = d.pending.front().params;
    d.pending.erase(d.pending.begin());
  }
  const cir_link_sim_params_t& p = d.params;
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t leave = now_ns;
  if (p.rate_bps > 0) {
    const int64_t start = std::max(now_ns, d.busy_until);
    const double backlog_bytes = static_cast<double>(start - now_ns) * static_cast<double>(p.rate_bps) / 8e9;
    if (p.queue_bytes > 0 && backlog_bytes + static_cast<double>(len) > p.queue_bytes) {
      ++d.dropped;
      return false;
    }
    leave = start + static_cast<int64_t>(static_cast<double>(len) * 8e9 / static_cast<double>(p.rate_bps));
    d.busy_until = leave;
  }
  if (p.loss > 0 && u(sim->rng) < p.loss) {
    ++d.dropped;
    return false;
  }
  int64_t arrival = leave + static_cast<int64_t>(p.base_delay_ms) * 1000000;
  if (p.jitter_ms > 0) arrival += static_cast<int64_t>(u(sim->rng) * p.jitter_ms * 1e6);
  if (p.reorder > 0 && u(sim->rng) < p.reorder) arrival += (2 * static_cast<int64_t>(p.jitter_ms) + 5) * 1000000;
  const int copies = (p.dup > 0 && u(sim->rng) < p.dup) ? 2 : 1;
  for (int i = 0; i < copies; ++i) sim->flight.emplace(arrival, in_flight{dir, std::vector<uint8_t>(pkt, pkt + len)});
  return true;
}

size_t cir_link_sim_deliver(cir_link_sim_t* sim, int64_t now_ns, cir_link_sim_deliver_fn fn, void* user) {
  if (!sim) return 0;
  size_t n = 0;
  while (!sim->flight.empty() && sim->flight.begin()->first <= now_ns) {
    auto node = sim->flight.extract(sim->flight.begin());
    if (fn) fn(user, node.mapped().dir, node.mapped().bytes.data(), node.mapped().bytes.size(), node.key());
    ++n;
  }
  return n;
}

void cir_link_sim_change_at(cir_link_sim_t* sim, int32_t dir, int64_t at_ns, const cir_link_sim_params_t* params) {
  if (!sim || dir < 0 || dir > 1 || !params) return;
  auto& v = sim->dirs[dir].pending;
  v.push_back({at_ns, *params});
  std::stable_sort(v.begin(), v.end(), [](const change& a, const change& b) { return a.at < b.at; });
}

int64_t cir_link_sim_next_due(cir_link_sim_t* sim) {
  return sim && !sim->flight.empty() ? sim->flight.begin()->first : -1;
}

uint64_t cir_link_sim_dropped(cir_link_sim_t* sim, int32_t dir) {
  return sim && dir >= 0 && dir <= 1 ? sim->dirs[dir].dropped : 0;
}

void cir_link_sim_release(cir_link_sim_t* sim) { delete sim; }
