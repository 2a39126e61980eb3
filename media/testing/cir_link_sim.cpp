/*
 * Simulates a two-way packet link on the caller's clock, with no timers or threads of its own.
 * Putting a packet settles its fate at once: it passes the rate queue, random loss, delay, jitter,
 * reordering and duplication, and each copy is filed under its arrival time. Delivering hands over
 * what is due, straight to the callback or through loopback UDP sockets. Each direction has its
 * own state, but both share one flight map and one random generator, so a run repeats only with
 * the same seed and the same sequence of calls. Nothing is locked.
 */
#include "media/testing/cir_link_sim.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

// A change replaces the whole parameter set, not single fields.
struct change {
  int64_t at;
  cir_link_sim_params_t params;
};

struct direction {
  cir_link_sim_params_t params{};
  std::vector<change> pending;  // ascending by time
  int64_t busy_until = 0;       // when the bottleneck finishes its queue
  bool keep_order = false;      // jitter keeps the order (cir_link_sim_keep_order)
  int64_t last_in_order = 0;    // arrival of the latest packet not held for reordering
  // The wandering delay of keep_order: from `wander_from` at `wander_t` to
  // `wander_to` one period later (ns).
  bool wander_started = false;
  int64_t wander_t = 0;
  double wander_from = 0, wander_to = 0;
  // Counts both queue overflow and random loss.
  uint64_t dropped = 0;
};

// Holds its own copy of the bytes, so the caller may reuse its buffer after the put.
struct in_flight {
  int32_t dir;
  std::vector<uint8_t> bytes;
};

}  // namespace

struct cir_link_sim {
  direction dirs[2];
  std::multimap<int64_t, in_flight> flight;  // by arrival time; equal times keep their order
  std::mt19937_64 rng;
  int out_fd[2] = {-1, -1};  // per direction: sender socket
  int in_fd[2] = {-1, -1};   // per direction: receiving peer socket
  ~cir_link_sim() {
    for (int fd : {out_fd[0], out_fd[1], in_fd[0], in_fd[1]})
      if (fd >= 0) close(fd);
  }
};

namespace {

// Port 0 lets the system choose a free port, which getsockname reads back for the caller.
// Non-blocking mode is what ends the receive loop in cir_link_sim_deliver.
int loopback_socket(sockaddr_in* bound) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  if (bound) *bound = a;
  return fd;
}

}  // namespace

bool cir_link_sim_use_udp(cir_link_sim_t* sim) {
  if (!sim) return false;
  for (int d = 0; d < 2; ++d) {
    sockaddr_in peer{};
    sim->in_fd[d] = loopback_socket(&peer);
    sim->out_fd[d] = loopback_socket(nullptr);
    // The sender is connected to its peer, so a plain send needs no address.
    if (sim->in_fd[d] < 0 || sim->out_fd[d] < 0 ||
        connect(sim->out_fd[d], reinterpret_cast<sockaddr*>(&peer), sizeof(peer)) != 0)
      return false;
  }
  return true;
}

cir_link_sim_t* cir_link_sim_create(const cir_link_sim_params_t* fwd, const cir_link_sim_params_t* bwd, uint64_t seed) {
  auto* sim = new cir_link_sim();
  if (fwd) sim->dirs[0].params = *fwd;
  if (bwd) sim->dirs[1].params = *bwd;
  sim->rng.seed(seed);
  return sim;
}

namespace {

constexpr int64_t kWanderNs = 50 * 1000000;

// The keep_order jitter at `now`: straight lines between values drawn every
// kWanderNs; after an idle time longer than two periods it starts afresh.
int64_t wander_delay(direction& d, std::mt19937_64& rng, int64_t now, uint32_t jitter_ms) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double range = static_cast<double>(jitter_ms) * 1e6;
  // After this test `now` is less than two periods past `wander_t`, so the loop below steps at
  // most once.
  if (!d.wander_started || now >= d.wander_t + 2 * kWanderNs) {
    d.wander_started = true;
    d.wander_t = now;
    d.wander_from = u(rng) * range;
    d.wander_to = u(rng) * range;
  }
  while (now >= d.wander_t + kWanderNs) {
    d.wander_t += kWanderNs;
    d.wander_from = d.wander_to;
    d.wander_to = u(rng) * range;
  }
  // Halfway through a period that runs from 4 ms to 12 ms the delay is 8 ms.
  const double frac = static_cast<double>(now - d.wander_t) / static_cast<double>(kWanderNs);
  return static_cast<int64_t>(d.wander_from + (d.wander_to - d.wander_from) * frac);
}

}  // namespace

bool cir_link_sim_put(cir_link_sim_t* sim, int32_t dir, const uint8_t* pkt, size_t len, int64_t now_ns) {
  if (!sim || dir < 0 || dir > 1 || !pkt) return false;
  direction& d = sim->dirs[dir];
  // Changes take effect when a packet is put, not by themselves. If several are due, the latest
  // wins.
  while (!d.pending.empty() && d.pending.front().at <= now_ns) {
    d.params = d.pending.front().params;
    d.pending.erase(d.pending.begin());
  }
  const cir_link_sim_params_t& p = d.params;
  // A draw is made only for a feature that is switched on, so enabling one shifts the random
  // values of all later steps.
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int64_t leave = now_ns;
  if (p.rate_bps > 0) {
    const int64_t start = std::max(now_ns, d.busy_until);
    // The waiting time turned into bytes: 8 ms at 1 Mbit/s is 1000 bytes, so with a 1500-byte
    // queue a 600-byte packet is dropped.
    const double backlog_bytes = static_cast<double>(start - now_ns) * static_cast<double>(p.rate_bps) / 8e9;
    if (p.queue_bytes > 0 && backlog_bytes + static_cast<double>(len) > p.queue_bytes) {
      ++d.dropped;
      return false;
    }
    // 1250 bytes at 1 Mbit/s occupy the link for 10 ms.
    leave = start + static_cast<int64_t>(static_cast<double>(len) * 8e9 / static_cast<double>(p.rate_bps));
    d.busy_until = leave;
  }
  // Loss comes after the bottleneck, so a lost packet has still used its link time.
  if (p.loss > 0 && u(sim->rng) < p.loss) {
    ++d.dropped;
    return false;
  }
  int64_t arrival = leave + static_cast<int64_t>(p.base_delay_ms) * 1000000;
  if (p.jitter_ms > 0 && d.keep_order) {
    arrival += wander_delay(d, sim->rng, now_ns, p.jitter_ms);
  } else if (p.jitter_ms > 0) {
    arrival += static_cast<int64_t>(u(sim->rng) * p.jitter_ms * 1e6);
  }
  if (p.reorder > 0 && u(sim->rng) < p.reorder) {
    // With 10 ms of jitter this adds 25 ms, enough for packets sent shortly after to overtake.
    // `last_in_order` is left alone, so those packets are not held back too.
    arrival += (2 * static_cast<int64_t>(p.jitter_ms) + 5) * 1000000;
  } else if (d.keep_order) {
    // A packet never arrives before the previous ordered one; on a tie the map keeps the order of
    // insertion.
    arrival = std::max(arrival, d.last_in_order);
    d.last_in_order = arrival;
  }
  const int copies = (p.dup > 0 && u(sim->rng) < p.dup) ? 2 : 1;
  for (int i = 0; i < copies; ++i) sim->flight.emplace(arrival, in_flight{dir, std::vector<uint8_t>(pkt, pkt + len)});
  return true;
}

size_t cir_link_sim_deliver(cir_link_sim_t* sim, int64_t now_ns, cir_link_sim_deliver_fn fn, void* user) {
  if (!sim) return 0;
  size_t n = 0;
  const bool udp = sim->out_fd[0] >= 0;
  while (!sim->flight.empty() && sim->flight.begin()->first <= now_ns) {
    // The packet leaves the map before the callback runs, so the callback may put new ones; those
    // already due go out in this same loop.
    auto node = sim->flight.extract(sim->flight.begin());
    const in_flight& p = node.mapped();
    if (udp) {
      (void)send(sim->out_fd[p.dir], p.bytes.data(), p.bytes.size(), 0);
      // Not counted here: over UDP a packet counts once it is received below.
      continue;
    }
    if (fn) fn(user, p.dir, p.bytes.data(), p.bytes.size(), node.key());
    ++n;
  }
  if (udp) {
    // Larger than any UDP datagram, so none is cut.
    std::vector<uint8_t> buf(65536);
    for (int d = 0; d < 2; ++d) {
      for (;;) {
        const ssize_t r = recv(sim->in_fd[d], buf.data(), buf.size(), 0);
        if (r < 0) break;
        // The datagram carries no arrival time, so the callback gets the current time instead.
        if (fn) fn(user, d, buf.data(), static_cast<size_t>(r), now_ns);
        ++n;
      }
    }
  }
  return n;
}

void cir_link_sim_keep_order(cir_link_sim_t* sim, int32_t dir, bool on) {
  if (sim && dir >= 0 && dir <= 1) sim->dirs[dir].keep_order = on;
}

void cir_link_sim_change_at(cir_link_sim_t* sim, int32_t dir, int64_t at_ns, const cir_link_sim_params_t* params) {
  if (!sim || dir < 0 || dir > 1 || !params) return;
  auto& v = sim->dirs[dir].pending;
  v.push_back({at_ns, *params});
  // The stable sort keeps changes for the same time in call order, so the last one made applies.
  std::stable_sort(v.begin(), v.end(), [](const change& a, const change& b) { return a.at < b.at; });
}

int64_t cir_link_sim_next_due(cir_link_sim_t* sim) {
  // -1 means that nothing is in flight.
  return sim && !sim->flight.empty() ? sim->flight.begin()->first : -1;
}

uint64_t cir_link_sim_dropped(cir_link_sim_t* sim, int32_t dir) {
  return sim && dir >= 0 && dir <= 1 ? sim->dirs[dir].dropped : 0;
}

void cir_link_sim_release(cir_link_sim_t* sim) { delete sim; }
