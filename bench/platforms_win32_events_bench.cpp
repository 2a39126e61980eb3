// The event window: how long an event takes from Post on another thread to
// its handler on the window's thread while that thread idles in its message
// loop (target: p99 under 1 ms), and how many events per second one window
// carries when a poster keeps it busy (target: 200,000 or more). The events
// are operation results, the commonest kind; every entry point composes its
// log entries as in the product, and this program's sonavi_log stands for
// the core dropping them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "sdk/core/sonavicore.h"
#include "sonavidefine.h"
#include "sonavieventmanager.h"
#include "w32_window.h"

namespace {

using Clock = std::chrono::steady_clock;

const w32::UINT kResult = w32::RegisterWindowMessageA(Sonavi::kMsgResultHandler);

// The application's thread: initialises the event window, then pumps.
class Pump {
 public:
  Pump() {
    auto ready = std::make_shared<std::promise<bool>>();
    auto started = ready->get_future();
    thread_ = std::thread([ready] {
      ready->set_value(Sonavi::EventManager::Initialize());
      w32::MSG msg;
      while (w32::GetMessageA(&msg, nullptr, 0, 0) > 0) {
        w32::TranslateMessage(&msg);
        w32::DispatchMessageA(&msg);
      }
    });
    id_ = thread_.get_id();
    ok_ = started.get();
  }
  ~Pump() {
    w32::PostThreadMessageTo(id_, w32::Message{0, 0, 0, [](const w32::Message&) { w32::PostQuitMessage(0); }});
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
  bool ok_ = false;
};

Pump& ThePump() {
  static Pump* pump = new Pump();  // one window per process, as in the product
  return *pump;
}

class Stamp : public Sonavi::IResultHandler {
 public:
  void OnResult(void*, bool) override {
    at.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    count.fetch_add(1, std::memory_order_release);
  }
  std::atomic<Clock::rep> at{0};
  std::atomic<uint64_t> count{0};
};

void BM_PostToDispatchLatencyIdlePump(benchmark::State& state) {
  if (!ThePump().ok()) {
    state.SkipWithError("event window not initialised");
    return;
  }
  Sonavi::EventManager* events = Sonavi::EventManager::GetInstance();
  Stamp stamp;
  std::vector<double> latencies;
  for (auto _ : state) {
    const uint64_t before = stamp.count.load(std::memory_order_acquire);
    // Let the pump fall asleep in its loop before the next event.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Sonavi::SResultHandlerParam result{&stamp, nullptr, true};
    const Clock::time_point posted = Clock::now();
    events->Post(kResult, nullptr, &result);
    while (stamp.count.load(std::memory_order_acquire) == before) {
    }
    const Clock::time_point handled(Clock::duration(stamp.at.load(std::memory_order_acquire)));
    latencies.push_back(std::chrono::duration<double, std::micro>(handled - posted).count());
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_us"] = latencies.back();
  }
}
BENCHMARK(BM_PostToDispatchLatencyIdlePump)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SustainedEventsThroughOneWindow(benchmark::State& state) {
  if (!ThePump().ok()) {
    state.SkipWithError("event window not initialised");
    return;
  }
  Sonavi::EventManager* events = Sonavi::EventManager::GetInstance();
  const int posters = static_cast<int>(state.range(0));
  constexpr uint64_t kPerPoster = 50000;
  Stamp stamp;
  uint64_t expected = 0;
  for (auto _ : state) {
    expected += kPerPoster * static_cast<uint64_t>(posters);
    std::vector<std::thread> threads;
    for (int p = 0; p < posters; ++p) {
      threads.emplace_back([events, &stamp] {
        for (uint64_t i = 0; i < kPerPoster; ++i) {
          // Stay below the queue's limit, as a poster that must not lose
          // events would.
          if ((i & 255) == 0) {
            while (w32::ThreadQueueLength(ThePump().id()) > w32::kThreadQueueLimit / 2) std::this_thread::yield();
          }
          Sonavi::SResultHandlerParam result{&stamp, nullptr, true};
          events->Post(kResult, nullptr, &result);
        }
      });
    }
    for (auto& t : threads) t.join();
    while (stamp.count.load(std::memory_order_acquire) < expected) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(expected));
}
BENCHMARK(BM_SustainedEventsThroughOneWindow)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
