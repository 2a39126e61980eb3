// ThreadPool: worker names, queue order, draining at destruction, errors
// carried by futures, and refusal once stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_thread_pool.h"

namespace {

using nimbo::ThreadPool;

TEST(ThreadPool, WorkersOfANamedPoolAreNumberedFromZero) {
  ThreadPool pool(3, "Occlusion");
  EXPECT_EQ(pool.threadCount(), 3u);
  // Three tasks that wait for each other must run on three different workers.
  std::latch allRunning(3);
  std::vector<std::future<std::string>> names;
  for (int i = 0; i < 3; ++i) {
    names.push_back(pool.enqueue([&allRunning] {
      allRunning.arrive_and_wait();
      return ThreadPool::currentWorkerName();
    }));
  }
  // A set, because it is not fixed which worker picks up which task; only the three distinct names
  // count.
  std::set<std::string> seen;
  // Waiting for all three results also guards the latch: it is declared after the pool and so
  // destroyed before it, and by then no task may be using it.
  for (auto& name : names) seen.insert(name.get());
  EXPECT_EQ(seen, (std::set<std::string>{"Occlusion-0", "Occlusion-1", "Occlusion-2"}));
  EXPECT_EQ(ThreadPool::currentWorkerName(), "");  // not a worker

  // Without a pool name the worker has no name either, not even a bare number.
  ThreadPool unnamed(1, "");
  EXPECT_EQ(unnamed.enqueue([] { return ThreadPool::currentWorkerName(); }).get(), "");
}

TEST(ThreadPool, OneWorkerRunsTasksInQueueOrder) {
  ThreadPool pool(1, "P");
  std::vector<int> order;  // touched only by the one worker
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 20; ++i) {
    done.push_back(pool.enqueue([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means that another task
      // is between its add and its sub.
      if (running.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      running.fetch_sub(1);
    }));
  }
  // Getting a future waits for its task and makes the task's writes visible here, so order can be
  // read without a lock.
  for (auto& d : done) d.get();
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
}

TEST(ThreadPool, ArgumentsAreBoundByValue) {
  ThreadPool pool(1, "");
  std::string text = "before";
  auto result = pool.enqueue([](const std::string& s, int n) { return s + std::to_string(n); },
                             text, 5);
  // The task may run before or after this assignment. The answer is "before5" either way, since
  // the text was copied when it was queued.
  text = "after";
  EXPECT_EQ(result.get(), "before5");
}

TEST(ThreadPool, DestructionRunsEveryQueuedTask) {
  std::atomic<int> ran{0};
  std::vector<std::future<int>> results;
  std::promise<void> gate;
  // Declared outside the block, like the results, so that it outlives the pool. It must be joined
  // before it goes out of scope, as destroying a joinable thread ends the program.
  std::thread opener;
  {
    ThreadPool pool(1, "Drain");
    std::shared_future<void> opened = gate.get_future().share();
    // Occupies the only worker, so the ten tasks below pile up in the queue. A shared_future is
    // used because it can be copied into the task.
    pool.enqueue([opened] { opened.wait(); });
    for (int i = 0; i < 10; ++i) {
      results.push_back(pool.enqueue([&ran, i] {
        ++ran;
        return i * i;
      }));
    }
    // The worker is held until the destructor has begun stopping the pool.
    opener = std::thread([&gate] {
      // The gate is opened from a thread of its own because the test thread is about to block in
      // the pool's destructor, which waits for the held worker.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      gate.set_value();
    });
  }  // the destructor returns only after the ten tasks
  opener.join();
  EXPECT_EQ(ran.load(), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(results[i].get(), i * i);
}

TEST(ThreadPool, ThrowingTaskKeepsTheWorkerAndRethrowsThroughItsFuture) {
  ThreadPool pool(1, "");
  auto failing = pool.enqueue([]() -> int { throw std::runtime_error("task failed"); });
  // Queued behind the failing task on the same single worker, so its 42 proves that the worker
  // outlived the exception.
  auto next = pool.enqueue([] { return 42; });
  EXPECT_EQ(next.get(), 42);
  try {
    failing.get();
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "task failed");
  }
}

TEST(ThreadPool, EnqueueWhileStoppingFailsWithThreadPoolStopped) {
  auto pool = std::make_unique<ThreadPool>(1, "");
  // The task needs the raw pointer because unique_ptr::reset clears the smart pointer before it
  // deletes the pool, so pool.get() would be null during the very phase under test.
  ThreadPool* raw = pool.get();
  std::promise<void> started;
  // The task keeps queueing no-ops until the destructor has set the stop flag.
  auto message = raw->enqueue([raw, &started] {
    started.set_value();
    // Bounds the loop: if enqueue never refused, the test would end after ten seconds with the
    // wrong message instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        raw->enqueue([] {});
      } catch (const std::runtime_error& e) {
        return std::string(e.what());
      }
      std::this_thread::yield();
    }
    return std::string("never stopped");
  });
  // Makes sure the task is already running when the destruction starts.
  started.get_future().wait();
  pool.reset();
  EXPECT_EQ(message.get(), "ThreadPool stopped");
}

}  // namespace
