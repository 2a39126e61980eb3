/*
 * Runs queued tasks on worker threads that share one locked queue and one stop flag. push adds a
 * task and wakes one worker; workerLoop takes the oldest task and runs it after releasing the
 * lock, so tasks can overlap. stopAndJoin sets the flag, wakes all workers and joins them.
 */
#include "nimbo_thread_pool.h"

#include <system_error>

namespace nimbo {

namespace {

thread_local std::string t_workerName;

}  // namespace

ThreadPool::ThreadPool(size_t threads, std::string name)
    : threadCount_(threads), name_(std::move(name)) {
  workers_.reserve(threads);
  try {
    for (size_t i = 0; i < threads; ++i) workers_.emplace_back(&ThreadPool::workerLoop, this, i);
  } catch (...) {
    // A constructor that throws gets no destructor call, and destroying a joinable std::thread
    // ends the process, so the workers already started are joined here.
    stopAndJoin();
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  }
}

ThreadPool::~ThreadPool() { stopAndJoin(); }

const std::string& ThreadPool::currentWorkerName() { return t_workerName; }

void ThreadPool::push(std::function<void()> task) {
  {
    kestov::MutexLock lock(mutex_);
    if (stop_) throw std::runtime_error("ThreadPool stopped");
    tasks_.push(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::stopAndJoin() {
  {
    kestov::MutexLock lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void ThreadPool::workerLoop(size_t index) {
  if (!name_.empty()) t_workerName = name_ + "-" + std::to_string(index);
  for (;;) {
    std::function<void()> task;
    {
      kestov::MutexLock lock(mutex_);
      while (!stop_ && tasks_.empty()) wake_.wait(mutex_);
      // Stopping ends a worker only once the queue is empty.
      if (stop_ && tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop();
    }
    // The packaged task stores whatever the call throws in its future.
    task();
  }
}

}  // namespace nimbo
