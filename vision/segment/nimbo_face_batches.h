// Per-face work in batches of four: in a batch of k faces the first k − 1 go
// to the pool and the last runs on the calling thread; every task of a batch
// has finished before the next batch starts or an error leaves, and the
// first error in face order is raised. Face i uses interpreter i mod 4.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <future>
#include <vector>

#include "nimbo_thread_pool.h"

namespace nimbo::segment {

constexpr size_t kFaceBatch = 4;

// task(i) for every i below n; it may run on a pool worker.
template <typename Task>
void runFaceBatches(ThreadPool& pool, size_t n, const Task& task) {
  for (size_t first = 0; first < n; first += kFaceBatch) {
    const size_t last = std::min(first + kFaceBatch, n) - 1;
    std::vector<std::future<void>> queued;
    queued.reserve(kFaceBatch - 1);
    std::exception_ptr ownError;
    try {
      for (size_t i = first; i < last; ++i) queued.push_back(pool.enqueue(task, i));
      task(last);
    } catch (...) {
      ownError = std::current_exception();
    }
    std::exception_ptr queuedError;
    for (std::future<void>& f : queued) {
      try {
        f.get();
      } catch (...) {
        if (!queuedError) queuedError = std::current_exception();
      }
    }
    if (queuedError) std::rethrow_exception(queuedError);
    if (ownError) std::rethrow_exception(ownError);
  }
}

}  // namespace nimbo::segment
