#include "thread_pool.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace tflite {
namespace impl {
namespace {


inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

#if defined(__x86_64__) || defined(__i386__)
// MXCSR bits: flush denormal results to zero (FTZ), read denormal operands
// as zero (DAZ).
constexpr unsigned kFlushToZero = 0x8000u;
constexpr unsigned kDenormalsAreZero = 0x0040u;

DenormalsAreZero::DenormalsAreZero() : saved_(_mm_getcsr()) {
  _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero);
}
DenormalsAreZero::~DenormalsAreZero() { _mm_setcsr(saved_); }
#else
DenormalsAreZero::DenormalsAreZero() {}
DenormalsAreZero::~DenormalsAreZero() {}
#endif

ThreadPool::ThreadPool(int threads) : threads_(std::max(1, threads)), stripes_(threads_) {
  workers_.reserve(threads_ - 1);
  for (int i = 1; i < threads_; ++i) workers_.emplace_back([this, i] { WorkerLoop(i); });
}

ThreadPool::~ThreadPool() {
  stop_.store(true);
  Announce();
  for (auto& t : workers_) t.join();
}

void ThreadPool::Announce() {
  // Sequentially consistent with the sleeper's count-then-check: either the
  // sleeper sees the new value, or we see the sleeper and wake it.
  wake_.fetch_add(1);
  if (sleepers_.load() > 0) {
    kestov::MutexLock lock(mutex_);
    cv_.notify_all();
  }
}

bool ThreadPool::Claim(int stripe, uint64_t seq, int64_t* chunk) {
  std::atomic<uint64_t>& counter = stripes_[stripe].next;
  uint64_t v = counter.load(std::memory_order_acquire);
  for (;;) {
    const uint64_t next = v & 0xfffffu, limit = (v >> 20) & 0xfffffu;
    if ((v >> 40) != seq || next >= limit) return false;
    if (counter.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel,
                                      std::memory_order_acquire)) {
      *chunk = static_cast<int64_t>(stripe) * static_cast<int64_t>(limit) + static_cast<int64_t>(next);
      return true;
    }
  }
}

void ThreadPool::RunChunks(int thread) {
  const uint64_t seq = seq_.load(std::memory_order_acquire);
  for (int k = 0; k < threads_; ++k) {
    const int stripe = (thread + k) % threads_;
    int64_t chunk;
    // The job fields are read only after a successful claim, which proves
    // the job `seq` is still open.
    while (Claim(stripe, seq, &chunk)) {
      const int64_t begin = n_ * chunk / chunks_;
      const int64_t end = n_ * (chunk + 1) / chunks_;
      if (begin < end) fn_(ctx_, begin, end, thread);
      done_.fetch_add(1, std::memory_order_acq_rel);
    }
  }
}

void ThreadPool::ParallelFor(int64_t n, int64_t grain, RangeFn fn, void* ctx) {
  if (n <= 0) return;
  grain = std::max<int64_t>(1, grain);
  const int64_t by_grain = (n + grain - 1) / grain;
  if (threads_ == 1 || !wide_ || by_grain <= 1) {
    fn(ctx, 0, n, 0);
    return;
  }
  const int64_t wanted = std::min<int64_t>(by_grain, int64_t{4} * threads_);
  fn_ = fn;
  ctx_ = ctx;
  n_ = n;
  // Fewer chunks than threads: one chunk each on the first stripes, the
  // others stay empty, so a small job wakes no more threads than it can use.
  per_stripe_ = (wanted + threads_ - 1) / threads_;
  chunks_ = wanted < threads_ ? wanted : per_stripe_ * threads_;
  done_.store(0, std::memory_order_relaxed);
  const uint64_t seq = (seq_.load(std::memory_order_relaxed) + 1) & 0xffffffu;
  for (int i = 0; i < threads_; ++i) {
    const uint64_t limit = wanted < threads_ ? (i < wanted ? 1 : 0) : static_cast<uint64_t>(per_stripe_);
    stripes_[i].next.store(seq << 40 | limit << 20, std::memory_order_relaxed);
  }
  seq_.store(seq, std::memory_order_release);
  Announce();

  RunChunks(0);
  // What is left runs on workers that claimed it; give the processor away
  // now and then in case one of them was descheduled.
  for (int spins = 0; done_.load(std::memory_order_acquire) < chunks_; ++spins) {
    if (spins < kSpinRounds) {
      CpuRelax();
    } else {
      std::this_thread::yield();
    }
  }
}

void ThreadPool::WorkerLoop(int index) {
  const DenormalsAreZero denormals;
  // Jobs and the stop request may come before this thread first runs: start
  // from the count the pool was made with.
  uint32_t seen = 0;
  for (;;) {
    int spins = 0;
    uint32_t now;
    while ((now = wake_.load(std::memory_order_acquire)) == seen) {
      if (++spins < spin_rounds_.load(std::memory_order_relaxed)) {
        CpuRelax();
        continue;
      }
      kestov::MutexLock lock(mutex_);
      sleepers_.fetch_add(1);
      while (wake_.load() == seen && !stop_.load()) cv_.wait(mutex_);
      sleepers_.fetch_sub(1);
    }
    seen = now;
    if (stop_.load()) return;
    RunChunks(index);
  }
}

}  // namespace impl
}  // namespace tflite
