// Media engine core paths against outside peers, in one process, interleaved.
//
// Engine task (cir_taskqueue_async on a THREAD engine task queue) against a
// Boost.Asio strand on a one-thread io_context and libuv's uv_async on one
// loop thread: idle and busy post-to-run and throughput, measured as in
// runtime_queue_peers_bench. Target: throughput >= 0.8x the strand's.
//
// Frame create + release of a 1 KB audio frame from a warm zone against
// malloc + free, in rounds that take turns on one thread: of one block the
// size of what the frame occupies (its record and a buffer of its size
// class; the target, <= 2.5x, applies to this one), of those two blocks
// separately, and of the 1 KB payload alone (which glibc serves from its
// per-thread cache, a faster path than the larger sizes take).
//
// PEER_SAMPLES and PEER_ROUNDS lower the counts for a quick run.
#include <cstdio>
#include <cstdlib>

#include "bench/peer_harness.h"
#include "media/core/cir_frame.h"
#include "media/core/cir_task.h"
#include "runtime/osm_workqueue.h"

namespace {

struct Stopped {
  std::atomic<bool> done{false};
};

// The handler gets the function in the context's object and its argument in
// the data.
void run_fn(cir_task_ctx_t* ctx) { reinterpret_cast<peer::Fn>(ctx->obj)(ctx->data); }

class EngineQueue final : public peer::Poster {
 public:
  EngineQueue() {
    osm_init();
    q_ = cir_taskqueue_create(nullptr, "peer-engine", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    osm_taskqueue_set_context(q_, &stopped_);
    osm_taskqueue_set_finalizer(q_, [](void* p) { static_cast<Stopped*>(p)->done = true; });
  }
  ~EngineQueue() override {
    osm_taskqueue_release(q_);
    while (!stopped_.done.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const char* name() const override { return "engine task"; }
  void post(peer::Fn fn, void* arg) override {
    cir_taskqueue_async(q_, run_fn, reinterpret_cast<void*>(fn), nullptr, arg, nullptr, nullptr, nullptr);
  }

 private:
  osm_taskqueue_t* q_ = nullptr;
  Stopped stopped_;
};

// Nanoseconds per frame create + release over n frames.
double frame_ns(cir_frame_zone_t* zone, int n) {
  const int64_t t0 = peer::now_ns();
  for (int i = 0; i < n; ++i) {
    cir_frame_t* f = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame");
    asm volatile("" : : "r"(f) : "memory");
    cir_frame_release(f, nullptr, "b");
  }
  return static_cast<double>(peer::now_ns() - t0) / n;
}

// Nanoseconds per malloc + free of `bytes` over n blocks.
double malloc_ns(size_t bytes, int n) {
  const int64_t t0 = peer::now_ns();
  for (int i = 0; i < n; ++i) {
    void* p = std::malloc(bytes);
    asm volatile("" : : "r"(p) : "memory");
    std::free(p);
  }
  return static_cast<double>(peer::now_ns() - t0) / n;
}

// The same with two blocks per round: the frame's record and its buffer.
double malloc2_ns(size_t record, size_t buffer, int n) {
  const int64_t t0 = peer::now_ns();
  for (int i = 0; i < n; ++i) {
    void* p = std::malloc(record);
    void* q = std::malloc(buffer);
    asm volatile("" : : "r"(p), "r"(q) : "memory");
    std::free(q);
    std::free(p);
  }
  return static_cast<double>(peer::now_ns() - t0) / n;
}

}  // namespace

int main() {
  const int samples = static_cast<int>(peer::env_long("PEER_SAMPLES", 2000));
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 9));
  {
    EngineQueue eq;
    peer::AsioStrand strand;
    peer::UvAsync uv;
    std::vector<peer::Poster*> all{&eq, &strand, &uv};
    peer::print_header("engine task (media/core/cir_task) against its peers");
    peer::Latency idle = peer::measure_idle(all, samples, 1000);
    peer::print_latency("idle post-to-run", all, idle);
    peer::Latency busy = peer::measure_busy(all, samples / 100 > 0 ? samples / 100 : 1, 100, 5000);
    peer::print_latency("busy post-to-run", all, busy);
    auto rates = peer::measure_throughput(all, rounds, 200000);
    peer::print_throughput(all, rates);
  }

  osm_zone_t* mz = osm_zone_create("bench_frames");
  cir_frame_zone_t* zone = cir_frame_zone_create(mz, "bench_zone", 3, 0, 10);
  // What a 1 KB frame occupies: its record and a buffer of its size class.
  cir_frame_t* probe = cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame");
  const size_t record = sizeof(cir_frame_t);
  const size_t buffer = cir_frame_get_buffer_size(probe);
  cir_frame_release(probe, nullptr, "b");
  constexpr int kPerRound = 200000;
  frame_ns(zone, 10000);
  std::vector<double> ours, one_kb, footprint, two_blocks;
  for (int r = 0; r < rounds * 3; ++r) {
    // A different one goes first in every round.
    for (int k = 0; k < 4; ++k) {
      switch ((k + r) % 4) {
        case 0:
          ours.push_back(frame_ns(zone, kPerRound));
          break;
        case 1:
          one_kb.push_back(malloc_ns(1024, kPerRound));
          break;
        case 2:
          footprint.push_back(malloc_ns(record + buffer, kPerRound));
          break;
        default:
          two_blocks.push_back(malloc2_ns(record, buffer, kPerRound));
          break;
      }
    }
  }
  peer::print_header("1 KB frame create + release (media/core/cir_frame) against malloc + free");
  std::printf("(the frame occupies a %zu-byte record and a %zu-byte buffer)\n", record, buffer);
  char what[32];
  snprintf(what, sizeof(what), "malloc %zu", record + buffer);
  peer::print_row("create+release, frame's size (ns)", what, peer::median(ours), peer::median(footprint), "");
  peer::print_row("create+release, 2 blocks (ns)", "2 mallocs", peer::median(ours), peer::median(two_blocks), "");
  peer::print_row("create+release, 1 KB (ns)", "malloc 1024", peer::median(ours), peer::median(one_kb), "");
  osm_obj_release_default(zone);
  osm_obj_release_default(mz);
  return 0;
}
