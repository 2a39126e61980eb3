// Media engine core paths against outside peers, in one process, interleaved.
//
// Engine task (cir_taskqueue_async on a THREAD engine task queue) against a
// Boost.Asio strand on a one-thread io_context and libuv's uv_async on one
// loop thread: idle and busy post-to-run and throughput, measured as in
// runtime_queue_peers_bench. Target: throughput >= 0.8x the strand's.
//
// Frame create + release of a 1 KB audio frame against malloc(1024) + free,
// in rounds that take turns: on one thread, and with the create on one
// thread and the release on another (handed over through a ring of
// pointers, the same for both). Target: at most 2.0x, the median of the
// per-round ratios, in both. For reference also against malloc + free of
// one block the size of what the frame occupies (its record and a buffer of
// its size class), of those two blocks separately, and of the three atomic
// read-modify-writes a create and a release make on the counts the frame
// shares (the zone's reference count and live-frame count, one 64-bit word
// taken up by a compare-and-swap and down by an add, and the frame's own
// reference count down), which any thread may change at the same time,
// alone and with the clearing of a descriptor that every new frame shows
// zeroed: the floor of a frame's cost on this machine.
//
// PEER_SAMPLES and PEER_ROUNDS lower the counts for a quick run;
// PEER_FRAMES_ONLY=1 measures the frames only.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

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

// One round of the atomic count changes of a frame's create and release:
// the zone's two counts as one word, up only while alive, and down with
// the frame's own count.
struct FrameCounts {
  std::atomic<uint64_t> zone_word{1};
  std::atomic<int32_t> frame_refs{0};

  void up() {
    uint64_t cur = zone_word.load(std::memory_order_relaxed);
    while (static_cast<int32_t>(cur) > 0 &&
           !zone_word.compare_exchange_weak(cur, cur + (uint64_t{1} << 32) + 1, std::memory_order_acq_rel,
                                            std::memory_order_relaxed)) {
    }
    frame_refs.store(1, std::memory_order_relaxed);
  }
  void down() {
    frame_refs.fetch_sub(1, std::memory_order_acq_rel);
    zone_word.fetch_sub((uint64_t{1} << 32) + 1, std::memory_order_acq_rel);
  }
};

// Nanoseconds per round of the three atomic count changes, over n rounds.
double counts_ns(int n) {
  static FrameCounts counts;
  const int64_t t0 = peer::now_ns();
  for (int i = 0; i < n; ++i) {
    counts.up();
    asm volatile("" : : : "memory");
    counts.down();
  }
  return static_cast<double>(peer::now_ns() - t0) / n;
}

// The same counts and the clearing of one descriptor (64-aligned in a heap
// block, as in a frame's block), per round over n rounds.
double counts_and_clear_ns(int n) {
  static FrameCounts counts;
  void* block = std::aligned_alloc(64, 1024);
  auto* desc = static_cast<uint8_t*>(block);
  const int64_t t0 = peer::now_ns();
  for (int i = 0; i < n; ++i) {
    counts.up();
    size_t bytes = sizeof(cir_frame_desc_t);
    __asm__("" : "+r"(bytes));
    memset(desc, 0, bytes);
    asm volatile("" : : "r"(desc) : "memory");
    counts.down();
  }
  const double ns = static_cast<double>(peer::now_ns() - t0) / n;
  std::free(block);
  return ns;
}

// A single-producer single-consumer ring of pointers.
class Ring {
 public:
  bool push(void* p) {
    const uint64_t t = tail_.load(std::memory_order_relaxed);
    if (t - head_.load(std::memory_order_acquire) == kSize) return false;
    slots_[t % kSize] = p;
    tail_.store(t + 1, std::memory_order_release);
    return true;
  }
  void* pop() {
    const uint64_t h = head_.load(std::memory_order_relaxed);
    if (h == tail_.load(std::memory_order_acquire)) return nullptr;
    void* p = slots_[h % kSize];
    head_.store(h + 1, std::memory_order_release);
    return p;
  }

 private:
  static constexpr uint64_t kSize = 1024;
  void* slots_[kSize];
  alignas(64) std::atomic<uint64_t> head_{0};
  alignas(64) std::atomic<uint64_t> tail_{0};
};

// Nanoseconds per object over n objects made on this thread by make() and
// given back on another thread by drop(), from the first make to the last drop.
template <class Make, class Drop>
double across_ns(int n, Make make, Drop drop) {
  Ring ring;
  std::atomic<bool> go{false};
  std::thread consumer([&] {
    while (!go.load(std::memory_order_acquire)) peer::cpu_relax();
    for (int i = 0; i < n;) {
      if (void* p = ring.pop()) {
        drop(p);
        ++i;
      } else {
        peer::cpu_relax();
      }
    }
  });
  const int64_t t0 = peer::now_ns();
  go.store(true, std::memory_order_release);
  for (int i = 0; i < n; ++i) {
    void* p = make();
    while (!ring.push(p)) peer::cpu_relax();
  }
  consumer.join();
  return static_cast<double>(peer::now_ns() - t0) / n;
}

void print_ratio_row(const char* what, const char* peer_name, const std::vector<double>& ours,
                     const std::vector<double>& theirs) {
  std::vector<double> ratios;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) ratios.push_back(ours[i] / theirs[i]);
  peer::print_row(what, peer_name, peer::median(ours), peer::median(theirs), "");
  std::printf("%-34s %-14s median of per-round ratios %.2fx (min %.2fx max %.2fx)\n", "", peer_name,
              peer::median(ratios), *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
}

}  // namespace

int main() {
  const int samples = static_cast<int>(peer::env_long("PEER_SAMPLES", 2000));
  const int rounds = static_cast<int>(peer::env_long("PEER_ROUNDS", 9));
  if (peer::env_long("PEER_FRAMES_ONLY", 0) == 0) {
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
  std::vector<double> ours, one_kb, footprint, two_blocks, ours_across, one_kb_across, counts, counts_clear;
  auto make_frame = [zone] { return static_cast<void*>(cir_frame_create(zone, CIR_MEDIA_TYPE_AUDIO, 1024, "frame")); };
  auto drop_frame = [](void* p) { cir_frame_release(static_cast<cir_frame_t*>(p), nullptr, "b"); };
  auto make_kb = [] { return std::malloc(1024); };
  auto drop_kb = [](void* p) { std::free(p); };
  for (int r = 0; r < rounds * 3; ++r) {
    // A different one goes first in every round.
    for (int k = 0; k < 8; ++k) {
      switch ((k + r) % 8) {
        case 0:
          ours.push_back(frame_ns(zone, kPerRound));
          break;
        case 1:
          one_kb.push_back(malloc_ns(1024, kPerRound));
          break;
        case 2:
          footprint.push_back(malloc_ns(record + buffer, kPerRound));
          break;
        case 3:
          two_blocks.push_back(malloc2_ns(record, buffer, kPerRound));
          break;
        case 4:
          ours_across.push_back(across_ns(kPerRound, make_frame, drop_frame));
          break;
        case 5:
          counts.push_back(counts_ns(kPerRound));
          break;
        case 6:
          counts_clear.push_back(counts_and_clear_ns(kPerRound));
          break;
        default:
          one_kb_across.push_back(across_ns(kPerRound, make_kb, drop_kb));
          break;
      }
    }
  }
  peer::print_header("1 KB frame create + release (media/core/cir_frame) against malloc + free");
  std::printf("(the frame occupies a %zu-byte record and a %zu-byte buffer)\n", record, buffer);
  print_ratio_row("create+release, 1 thread (ns)", "malloc 1024", ours, one_kb);
  print_ratio_row("create here, release there (ns)", "malloc 1024", ours_across, one_kb_across);
  char what[32];
  snprintf(what, sizeof(what), "malloc %zu", record + buffer);
  peer::print_row("create+release, frame's size (ns)", what, peer::median(ours), peer::median(footprint), "");
  peer::print_row("create+release, 2 blocks (ns)", "2 mallocs", peer::median(ours), peer::median(two_blocks), "");
  peer::print_row("create+release, its counts (ns)", "3 atomic ops", peer::median(ours), peer::median(counts), "");
  print_ratio_row("3 atomic ops alone (ns)", "malloc 1024", counts, one_kb);
  print_ratio_row("3 atomic ops + clear desc (ns)", "malloc 1024", counts_clear, one_kb);
  osm_obj_release_default(zone);
  osm_obj_release_default(mz);
  return 0;
}
