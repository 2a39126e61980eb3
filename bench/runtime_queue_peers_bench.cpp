// THREAD task queue against a Boost.Asio strand on a one-thread io_context
// and libuv's uv_async on one loop thread, in one process, interleaved.
//
// - idle post-to-run: the context has slept 1 ms or more before each post;
// - busy post-to-run: each post comes 5 us after the previous task ran, so
//   the context has just finished work when the next arrives;
// - throughput: one thread posts 200,000 tasks; the rate runs until the last
//   one ran (the median of interleaved rounds, and the spread of the
//   per-round ratios);
// - idle CPU: the share of a core the loop thread uses over two seconds with
//   a 20 ms repeating timer and nothing posted (getrusage of that thread).
//
// Targets, project / strand: busy p50 <= 1.0x, idle p50 <= 1.2x, throughput
// >= 1.0x; idle CPU under 1% of a core. Counts can be lowered through the
// environment (PEER_SAMPLES, PEER_ROUNDS) for a quick run.
#include <cstdio>

#include "bench/peer_harness.h"
#include "runtime/osm_taskqueue.h"

namespace {

struct Stopped {
  std::atomic<bool> done{false};
};

class ThreadQueue final : public peer::Poster {
 public:
  ThreadQueue() {
    osm_init();
    q_ = osm_taskqueue_create(nullptr, "peer-bench", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    osm_taskqueue_set_context(q_, &stopped_);
    osm_taskqueue_set_finalizer(q_, [](void* p) { static_cast<Stopped*>(p)->done = true; });
  }
  ~ThreadQueue() override {
    if (timer_) {
      _osm_taskqueue_cancel_sched_task(q_, timer_);
      osm_taskqueue_sync(q_, [](void*) {}, nullptr);
      osm_taskqueue_release_sched_task(q_, timer_);
    }
    osm_taskqueue_release(q_);
    while (!stopped_.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const char* name() const override { return "THREAD queue"; }
  void post(peer::Fn fn, void* arg) override { osm_taskqueue_async(q_, fn, arg); }
  bool start_timer(int64_t period_ns) override {
    timer_ = _osm_taskqueue_add_sched_task(q_, "peer-tick", [](void*) {}, period_ns, period_ns, -1, nullptr, nullptr,
                                           nullptr);
    return timer_ != nullptr;
  }

 private:
  osm_taskqueue_t* q_ = nullptr;
  osm_tasknode_t* timer_ = nullptr;
  Stopped stopped_;
};

}  // namespace

int main() {
  const int samples = static_cast<int>(peer::env_long("PEER_SAMPLES", 2000));
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 9));
  ThreadQueue tq;
  peer::AsioStrand strand;
  peer::UvAsync uv;
  std::vector<peer::Poster*> all{&tq, &strand, &uv};

  peer::print_header("THREAD task queue (runtime/osm_taskqueue) against its peers");
  peer::Latency idle = peer::measure_idle(all, samples, 1000);
  peer::print_latency("idle post-to-run", all, idle);
  peer::Latency busy = peer::measure_busy(all, samples / 100 > 0 ? samples / 100 : 1, 100, 5000);
  peer::print_latency("busy post-to-run", all, busy);
  auto rates = peer::measure_throughput(all, rounds, 200000);
  peer::print_throughput(all, rates);

  // Idle CPU last: the timers keep running until the posters go.
  for (peer::Poster* p : all) {
    const double share = peer::idle_cpu_share(p, 20000000, 2.0);
    std::printf("%-34s %-14s %10.3f%%\n", "idle CPU, 20 ms timer (% of core)", p->name(), share * 100.0);
  }
  return 0;
}
