// What the peer benchmarks share: the outside queues the runtime's queues are
// measured against in the same process (a Boost.Asio strand on a one-thread
// io_context, libuv's uv_async on one loop thread), the timing and percentile
// helpers, and the table they print.
//
// Every comparison runs project and peer in one process, interleaved sample
// by sample or batch by batch, so that the load of a shared machine falls on
// both alike; the ratio printed is project / peer (below 1 is faster for
// times, above 1 is faster for rates).
#pragma once

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <uv.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace peer {

using Fn = void (*)(void*);

inline int64_t now_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// CPU time of the calling thread, from getrusage.
inline int64_t thread_cpu_ns() {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  return (static_cast<int64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1000000000 +
         (static_cast<int64_t>(ru.ru_utime.tv_usec) + ru.ru_stime.tv_usec) * 1000;
}

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Busy-waits ns nanoseconds (a sleep would take tens of microseconds).
inline void spin_for(int64_t ns) {
  const int64_t until = now_ns() + ns;
  while (now_ns() < until) cpu_relax();
}

// The q-quantile (0..1) of the values; 0 for none.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

inline double median(const std::vector<double>& v) { return quantile(v, 0.5); }

// Something tasks can be posted to: fn(arg) runs once, later, on the
// poster's serial context.
class Poster {
 public:
  virtual ~Poster() = default;
  virtual const char* name() const = 0;
  virtual void post(Fn fn, void* arg) = 0;
  // Runs fn(arg) on the context and returns once it ran.
  void run_and_wait(Fn fn, void* arg) {
    struct Call {
      Fn fn;
      void* arg;
      std::atomic<bool> done{false};
    } call{fn, arg};
    post(
        [](void* p) {
          auto* c = static_cast<Call*>(p);
          c->fn(c->arg);
          c->done.store(true, std::memory_order_release);
        },
        &call);
    while (!call.done.load(std::memory_order_acquire)) sched_yield();
  }
  // A repeating timer of period_ns on the context (for the idle-CPU check);
  // false when the poster has none of its own.
  virtual bool start_timer(int64_t /*period_ns*/) { return false; }
};

// A strand on an io_context that one thread runs.
class AsioStrand final : public Poster {
 public:
  AsioStrand()
      : io_(1), guard_(boost::asio::make_work_guard(io_)), strand_(boost::asio::make_strand(io_)), timer_(io_) {
    thread_ = std::thread([this] { io_.run(); });
  }
  ~AsioStrand() override {
    boost::asio::post(strand_, [this] { timer_.cancel(); });
    guard_.reset();
    io_.stop();
    thread_.join();
  }
  const char* name() const override { return "asio strand"; }
  void post(Fn fn, void* arg) override {
    boost::asio::post(strand_, [fn, arg] { fn(arg); });
  }
  bool start_timer(int64_t period_ns) override {
    period_ = std::chrono::nanoseconds(period_ns);
    boost::asio::post(strand_, [this] { arm(); });
    return true;
  }

 private:
  void arm() {
    timer_.expires_after(period_);
    timer_.async_wait(boost::asio::bind_executor(strand_, [this](const boost::system::error_code& ec) {
      if (!ec) arm();
    }));
  }
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  std::chrono::nanoseconds period_{0};
  std::thread thread_;
};

// uv_async on a loop that one thread runs: posters append to a list under a
// mutex and signal the handle; the loop takes the whole list per wake-up.
class UvAsync final : public Poster {
 public:
  UvAsync() {
    uv_loop_init(&loop_);
    uv_async_init(&loop_, &async_, on_async);
    async_.data = this;
    uv_async_init(&loop_, &stop_, on_stop);
    stop_.data = this;
    uv_timer_init(&loop_, &timer_);
    timer_.data = this;
    thread_ = std::thread([this] { uv_run(&loop_, UV_RUN_DEFAULT); });
  }
  ~UvAsync() override {
    uv_async_send(&stop_);
    thread_.join();
    uv_loop_close(&loop_);
  }
  const char* name() const override { return "libuv async"; }
  void post(Fn fn, void* arg) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      pending_.emplace_back(fn, arg);
    }
    uv_async_send(&async_);
  }
  bool start_timer(int64_t period_ns) override {
    timer_period_ms_ = static_cast<uint64_t>(period_ns / 1000000);
    post([](void* p) {
      auto* self = static_cast<UvAsync*>(p);
      uv_timer_start(&self->timer_, [](uv_timer_t*) {}, self->timer_period_ms_, self->timer_period_ms_);
    }, this);
    return true;
  }

 private:
  static void on_async(uv_async_t* h) {
    auto* self = static_cast<UvAsync*>(h->data);
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->running_.swap(self->pending_);
    }
    for (auto& t : self->running_) t.first(t.second);
    self->running_.clear();
  }
  static void on_stop(uv_async_t* h) {
    auto* self = static_cast<UvAsync*>(h->data);
    on_async(&self->async_);
    uv_timer_stop(&self->timer_);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->timer_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->async_), nullptr);
    uv_close(reinterpret_cast<uv_handle_t*>(&self->stop_), nullptr);
  }
  uv_loop_t loop_;
  uv_async_t async_;
  uv_async_t stop_;
  uv_timer_t timer_;
  uint64_t timer_period_ms_ = 0;
  std::mutex mu_;
  std::vector<std::pair<Fn, void*>> pending_;
  std::vector<std::pair<Fn, void*>> running_;
  std::thread thread_;
};

// ---- queue measurements ----------------------------------------------------

struct Probe {
  std::atomic<int64_t> ran{0};
};

inline void mark_run(void* p) { static_cast<Probe*>(p)->ran.store(now_ns(), std::memory_order_release); }

// One post-to-run sample in microseconds: the time from just before the post
// to the start of the task, read on the running thread. The poster yields
// while it waits: a spinning poster on the CPU where the woken context was
// placed would keep it off that CPU for a whole scheduler tick.
inline double post_to_run_us(Poster* p) {
  Probe probe;
  const int64_t posted = now_ns();
  p->post(mark_run, &probe);
  int64_t ran;
  while ((ran = probe.ran.load(std::memory_order_acquire)) == 0) sched_yield();
  return static_cast<double>(ran - posted) / 1000.0;
}

struct Latency {
  std::vector<std::vector<double>> us;  // per poster
};

// Idle: the context has slept for gap_us before every post (samples go to
// the posters in turn, each round starting with the next one, so each sleeps
// at least that long and none always comes first).
inline Latency measure_idle(const std::vector<Poster*>& posters, int samples, int gap_us) {
  Latency l;
  l.us.resize(posters.size());
  for (int i = 0; i < samples; ++i) {
    for (size_t j = 0; j < posters.size(); ++j) {
      const size_t k = (j + static_cast<size_t>(i)) % posters.size();
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
      l.us[k].push_back(post_to_run_us(posters[k]));
    }
  }
  return l;
}

// Busy: a run of posts, each gap_ns after the previous task ran, in batches
// that take turns between the posters.
inline Latency measure_busy(const std::vector<Poster*>& posters, int batches, int per_batch, int64_t gap_ns) {
  Latency l;
  l.us.resize(posters.size());
  for (int b = 0; b < batches; ++b) {
    for (size_t j = 0; j < posters.size(); ++j) {
      const size_t k = (j + static_cast<size_t>(b)) % posters.size();
      for (int w = 0; w < 20; ++w) post_to_run_us(posters[k]);  // warm the context
      for (int i = 0; i < per_batch; ++i) {
        spin_for(gap_ns);
        l.us[k].push_back(post_to_run_us(posters[k]));
      }
    }
  }
  return l;
}

inline void count_run(void* p) { static_cast<std::atomic<int64_t>*>(p)->fetch_add(1, std::memory_order_relaxed); }

// Tasks per second: one thread posts n tasks; the time runs until the last ran.
inline double throughput(Poster* p, int64_t n) {
  std::atomic<int64_t> count{0};
  p->run_and_wait([](void*) {}, nullptr);
  const int64_t t0 = now_ns();
  for (int64_t i = 0; i < n; ++i) p->post(count_run, &count);
  while (count.load(std::memory_order_relaxed) < n) sched_yield();
  const int64_t t1 = now_ns();
  return static_cast<double>(n) * 1e9 / static_cast<double>(t1 - t0);
}

// Rates per poster, rounds taking turns in a rotating order.
inline std::vector<std::vector<double>> measure_throughput(const std::vector<Poster*>& posters, int rounds,
                                                           int64_t n) {
  std::vector<std::vector<double>> r(posters.size());
  for (int round = 0; round < rounds; ++round) {
    for (size_t j = 0; j < posters.size(); ++j) {
      const size_t k = (j + static_cast<size_t>(round)) % posters.size();
      r[k].push_back(throughput(posters[k], n));
    }
  }
  return r;
}

// Share of one core the poster's thread used over `seconds` with a repeating
// timer of period_ns running and nothing else posted; -1 when it has no timer.
inline double idle_cpu_share(Poster* p, int64_t period_ns, double seconds) {
  if (!p->start_timer(period_ns)) return -1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t cpu0 = 0, cpu1 = 0;
  p->run_and_wait([](void* c) { *static_cast<int64_t*>(c) = thread_cpu_ns(); }, &cpu0);
  const int64_t t0 = now_ns();
  std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6)));
  p->run_and_wait([](void* c) { *static_cast<int64_t*>(c) = thread_cpu_ns(); }, &cpu1);
  const int64_t t1 = now_ns();
  return static_cast<double>(cpu1 - cpu0) / static_cast<double>(t1 - t0);
}

// ---- printing ----------------------------------------------------------------

inline void print_header(const char* title) {
  std::printf("\n== %s\n", title);
  std::printf("%-34s %-14s %12s %12s %9s\n", "measure", "peer", "project", "peer", "ratio");
}

// One row: the project's value, the peer's and project / peer.
inline void print_row(const std::string& what, const char* peer, double project, double peer_value,
                      const char* unit) {
  const double ratio = peer_value != 0 ? project / peer_value : 0;
  std::printf("%-34s %-14s %10.3f%-2s %10.3f%-2s %8.2fx\n", what.c_str(), peer, project, unit, peer_value, unit,
              ratio);
}

// Prints p50 and p99 rows of a latency measurement: poster 0 is the project.
inline void print_latency(const char* kind, const std::vector<Poster*>& posters, const Latency& l) {
  for (size_t k = 1; k < posters.size(); ++k) {
    print_row(std::string(kind) + " p50 (us)", posters[k]->name(), median(l.us[0]), median(l.us[k]), "");
    print_row(std::string(kind) + " p99 (us)", posters[k]->name(), quantile(l.us[0], 0.99),
              quantile(l.us[k], 0.99), "");
  }
}

// Prints the median rates and the spread of the per-round ratios.
inline void print_throughput(const std::vector<Poster*>& posters, const std::vector<std::vector<double>>& r) {
  for (size_t k = 1; k < posters.size(); ++k) {
    std::vector<double> ratios;
    for (size_t i = 0; i < r[0].size() && i < r[k].size(); ++i) ratios.push_back(r[0][i] / r[k][i]);
    print_row("throughput (M tasks/s)", posters[k]->name(), median(r[0]) / 1e6, median(r[k]) / 1e6, "");
    std::printf("%-34s %-14s per-round ratio min %.2fx max %.2fx\n", "", posters[k]->name(),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  }
}

// Reads an integer setting from the environment (sample counts), else def.
inline long env_long(const char* name, long def) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : def;
}

}  // namespace peer
