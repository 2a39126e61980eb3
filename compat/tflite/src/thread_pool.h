// The interpreter's worker threads (which treat denormal floats as zero, as
// the interpreter does while it runs). ParallelFor splits [0, n) into one
// stripe of chunks per thread; each thread works through its own stripe
// (so consecutive operators touch the same part of a tensor on the same
// core) and then takes unclaimed chunks from the others, so a worker the
// system has not scheduled yet delays nothing. Nothing is allocated per call.
#ifndef KESTOV_COMPAT_TFLITE_THREAD_POOL_H
#define KESTOV_COMPAT_TFLITE_THREAD_POOL_H

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace tflite {
namespace impl {

// While one lives, the calling thread treats denormal floats (magnitudes
// below 2^-126) as zero, in operands and results; the previous mode comes
// back when it goes. Products of small activations and gate values land
// there, and the processor takes a slow path for each (tens of times
// slower), for differences far below what a model's output can show.
class DenormalsAreZero {
 public:
  DenormalsAreZero();
  ~DenormalsAreZero();
  DenormalsAreZero(const DenormalsAreZero&) = delete;
  DenormalsAreZero& operator=(const DenormalsAreZero&) = delete;

 private:
  unsigned saved_ = 0;
};

class ThreadPool {
 public:
  // `thread` is the index of the running thread, below size() (0 is the
  // caller): the key for per-thread scratch space.
  using RangeFn = void (*)(void* ctx, int64_t begin, int64_t end, int thread);

  explicit ThreadPool(int threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const { return threads_; }

  // Rounds a worker polls for the next job before it sleeps. Operators
  // follow each other within microseconds, so by default workers keep
  // polling for a while; when another pool runs most of the operators in
  // between (XNNPACK's), polling here would only take its processors.
  static constexpr int kSpinRounds = 4000;
  static constexpr int kShortSpinRounds = 64;
  void SetSpinRounds(int rounds) { spin_rounds_.store(rounds, std::memory_order_relaxed); }

  // Narrow (false): every job runs on the caller alone, the workers stay
  // idle. Set by the caller between jobs.
  void SetWide(bool wide) { wide_ = wide; }

  // Splits into about n / grain chunks, at most four per thread: a job of
  // one grain or less runs on the caller alone, one of fewer grains than
  // threads on that many threads.
  void ParallelFor(int64_t n, int64_t grain, RangeFn fn, void* ctx);

  template <class F>
  void For(int64_t n, int64_t grain, F&& f) {
    using Fn = std::remove_reference_t<F>;
    auto call = [](void* c, int64_t b, int64_t e, int t) { (*static_cast<Fn*>(c))(b, e, t); };
    ParallelFor(n, grain, call, const_cast<void*>(static_cast<const void*>(&f)));
  }

 private:
  void WorkerLoop(int index);
  // Tells the workers that `wake_` moved on.
  void Announce();
  // Claims and runs chunks of the open job until none is left.
  void RunChunks(int thread);
  // Claims the next chunk of `stripe` for job `seq`; false when none is left.
  bool Claim(int stripe, uint64_t seq, int64_t* chunk);

  int threads_;
  bool wide_ = true;  // read and written by the caller only
  std::vector<std::thread> workers_;
  // The open job. `seq_` numbers jobs; each stripe's counter packs
  // (sequence << 40) | (chunks in the stripe << 20) | next chunk. A thread that claims a
  // chunk by advancing a counter of the current sequence may then read the
  // job fields, which the caller does not rewrite until `done_` reaches the
  // chunk count; counters of an older sequence are always used up.
  struct alignas(64) Stripe {
    std::atomic<uint64_t> next{0};
  };
  RangeFn fn_ = nullptr;
  void* ctx_ = nullptr;
  int64_t n_ = 0;
  int64_t per_stripe_ = 0;
  int64_t chunks_ = 0;
  std::vector<Stripe> stripes_;
  std::atomic<uint64_t> seq_{0};
  alignas(64) std::atomic<int64_t> done_{0};
  std::atomic<uint32_t> wake_{0};  // bumped for each job
  std::atomic<bool> stop_{false};
  // Workers that found no job for a while sleep on `cv_`; `sleepers_` counts
  // them so that a job is announced under `mutex_` only when someone sleeps.
  std::atomic<int> sleepers_{0};
  std::atomic<int> spin_rounds_{kSpinRounds};
  // Guards no field (the job state is atomic): it orders a sleeper's last
  // check of wake_ with Announce's notify, so no announcement is missed.
  kestov::Mutex mutex_;
  kestov::CondVar cv_;
};

}  // namespace impl
}  // namespace tflite

#endif  // KESTOV_COMPAT_TFLITE_THREAD_POOL_H
