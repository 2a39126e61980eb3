// A fixed-size pool of worker threads with one first-in, first-out queue.
// enqueue binds a call by value and returns a future that carries the call's
// result or the error it threw. The destructor stops the pool: queued tasks
// still run, new ones are refused with "ThreadPool stopped", and every worker
// is joined. Never destroy a pool from one of its own workers.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <queue>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace nimbo {

class ThreadPool {
 public:
  // Starts `threads` workers at once. Worker i of a named pool is called
  // "<name>-<i>" for diagnostics; the operating-system thread gets no name.
  // A worker that cannot start: the ones started are stopped and joined and
  // a system error (resource unavailable, try again) is thrown.
  ThreadPool(size_t threads, std::string name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  template <typename F, typename... Args>
  auto enqueue(F&& f, Args&&... args)
      -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>>;

  size_t threadCount() const { return threadCount_; }
  const std::string& name() const { return name_; }

  // The diagnostic name of the pool worker running the caller; empty on any
  // other thread and on the workers of an unnamed pool.
  static const std::string& currentWorkerName();

 private:
  void push(std::function<void()> task);
  void stopAndJoin();
  void workerLoop(size_t index);

  const size_t threadCount_;
  std::vector<std::thread> workers_;
  std::queue<std::function<void()>> tasks_ KESTOV_GUARDED_BY(mutex_);
  kestov::CondVar wake_;
  kestov::Mutex mutex_;
  bool stop_ KESTOV_GUARDED_BY(mutex_) = false;
  const std::string name_;
};

template <typename F, typename... Args>
auto ThreadPool::enqueue(F&& f, Args&&... args)
    -> std::future<std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>> {
  using Result = std::invoke_result_t<std::decay_t<F>, std::decay_t<Args>...>;
  // Shared between the queue entry and the caller's future; the arguments are
  // copied into the task now.
  auto task = std::make_shared<std::packaged_task<Result()>>(
      [fn = std::forward<F>(f), ... bound = std::forward<Args>(args)]() mutable {
        return std::invoke(fn, bound...);
      });
  std::future<Result> future = task->get_future();
  push([task] { (*task)(); });
  return future;
}

}  // namespace nimbo
