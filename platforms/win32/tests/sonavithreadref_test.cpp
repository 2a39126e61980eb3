#include "sonavithreadref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Sonavi {
namespace {

using namespace std::chrono_literals;

// What happened to the objects, in order, outside any object.
struct Journal {
  std::mutex m;
  std::vector<std::string> events;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> hold(m);
    events.push_back(e);
  }
};

// An object whose worker thread holds a reference of its own until it is
// asked to stop, as the audio devices and desktop capturers do.
struct Worker {
  explicit Worker(Journal& j) : journal(j) {}
  ~Worker() { journal.Add("destroyed"); }

  uint32_t Release() {
    const uint32_t count = ReleaseStoppingTheThread(
        refs, releasing, [this] { return running.load(); }, [this] { Stop(); });
    if (count == 0) delete this;
    return count;
  }
  void Stop() {
    quit = true;
    // The thread now ends and drops its reference; this still works on the
    // object for a while, as a real Stop closes handles after its signal.
    std::this_thread::sleep_for(20ms);
    stopped_fields = 1;
    journal.Add("stop finished");
  }
  void Run() {
    while (!quit) std::this_thread::sleep_for(1ms);
    running = false;
    thread_release = Release();
  }

  Journal& journal;
  std::atomic<uint32_t> refs{1};
  osm::Mutex releasing;
  std::atomic<bool> running{false}, quit{false};
  int stopped_fields = 0;
  static inline std::atomic<uint32_t> thread_release{99};
};

// The holder's last release asks the thread to stop; the thread's own last
// release then destroys the object, but only once Stop has finished with
// it (a use after free under the sanitizers otherwise).
TEST(ReleaseStoppingTheThread, TheThreadsLastReleaseWaitsForAStopStillRunning) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Journal journal;
    auto* w = new Worker(journal);
    w->refs = 2;  // the holder's and the thread's
    w->running = true;
    std::thread t([w] { w->Run(); });
    EXPECT_EQ(w->Release(), 1u);
    t.join();
    EXPECT_EQ(Worker::thread_release.load(), 0u);
    EXPECT_EQ(journal.events, (std::vector<std::string>{"stop finished", "destroyed"}));
  }
}

// Stop is asked for only when the thread's reference is the last one left
// and the thread runs.
TEST(ReleaseStoppingTheThread, StopsOnlyWhenTheThreadsReferenceIsTheLast) {
  struct Case {
    uint32_t refs;
    bool running;
    uint32_t count;
    bool stopped;
  };
  const Case cases[] = {{3, true, 2, false}, {2, true, 1, true}, {2, false, 1, false}, {1, false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.refs << (c.running ? " running" : " idle"));
    std::atomic<uint32_t> refs{c.refs};
    osm::Mutex releasing;
    bool stopped = false;
    EXPECT_EQ(ReleaseStoppingTheThread(
                  refs, releasing, [&] { return c.running; }, [&] { stopped = true; }),
              c.count);
    EXPECT_EQ(refs.load(), c.count);
    EXPECT_EQ(stopped, c.stopped);
  }
}

}  // namespace
}  // namespace Sonavi
