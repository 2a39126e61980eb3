// The layer's clock (real or manual), dispatch times, and the timer thread
// that hands dispatch_after work and timer-source fires to their queues.
#include <dispatch/kdispatch_testclock.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "kd_internal.h"

namespace kd {

namespace {

// ---- clock -------------------------------------------------------------------------

uint64_t read_clock(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * NSEC_PER_SEC + static_cast<uint64_t>(ts.tv_nsec);
}

// Constant-initialised: usable from any static constructor.
std::atomic<bool> g_manual{false};
std::atomic<uint64_t> g_manual_now{0};
std::atomic<int64_t> g_offset{0};  // layer clock minus CLOCK_MONOTONIC in real time

// In manual time the wall clock is the real one shifted by how far manual
// time stands from real monotonic time. The wall clock is read first: a pause
// between the two reads then makes the result too early, never too late, so a
// wall-clock deadline converted with it can only move later (see deadline_ns).
int64_t wall_now_ns() {
  const uint64_t real_wall = read_clock(CLOCK_REALTIME);
  const uint64_t real_mono = read_clock(CLOCK_MONOTONIC);
  const int64_t shift = manual_time()
                            ? static_cast<int64_t>(g_manual_now.load(std::memory_order_acquire) - real_mono)
                            : g_offset.load(std::memory_order_relaxed);
  return static_cast<int64_t>(real_wall) + shift;
}

// ---- timers ------------------------------------------------------------------------

// mu guards map, seq, started and every source's timer fields; it is named
// timer_mutex() at every lock site and in every annotation.
struct Timers {
  kestov::Mutex mu;
  kestov::CondVar cv;
  std::map<TimerKey, TimerEntry> map KESTOV_GUARDED_BY(timer_mutex());
  uint64_t seq KESTOV_GUARDED_BY(timer_mutex()) = 0;
  bool started KESTOV_GUARDED_BY(timer_mutex()) = false;
  kestov::Mutex advance_mu;  // one manual-time change at a time; taken before mu
};

Timers& timers() {
  static Timers* t = new Timers();
  return *t;
}

struct Due {
  TimerEntry e;
  uint64_t count;
};

// Takes the earliest entry off the map (lock held). A repeating source goes
// back in for its next time; fires it missed meanwhile are counted into this
// one (in manual time every fire is walked through, so none is missed).
Due take_first_locked(Timers& t, uint64_t now) KESTOV_REQUIRES(timer_mutex()) {
  auto it = t.map.begin();
  const TimerKey k = it->first;
  Due d{it->second, 1};
  t.map.erase(it);
  if (Source* s = d.e.src) {
    s->armed = false;
    if (s->interval) {
      if (!manual_time() && now > k.deadline) d.count += (now - k.deadline) / s->interval;
      const uint64_t step = d.count * s->interval;
      const uint64_t next = k.deadline > UINT64_MAX - 1 - step ? UINT64_MAX - 1 : k.deadline + step;
      retain_internal(s);  // for the new entry; the old entry's reference goes with the fire
      s->key = timer_insert_locked(next, TimerEntry{nullptr, nullptr, nullptr, s});
      s->armed = true;
    }
  }
  return d;
}

// Hands one due entry to its queue, consuming the entry's reference. With
// `done`, returns true when the handed work will set it after running.
bool fire(const Due& d, Event* done) {
  if (Source* s = d.e.src) {
    const bool tracked = source_fire(s, d.count, done);
    release_internal(s);
    return tracked;
  }
  Node* n = node_alloc();
  n->kind = done ? kTrackedTask : kTask;
  n->fn = d.e.fn;
  n->ctx = d.e.ctx;
  n->aux = done;
  queue_push(d.e.q, n);
  release_internal(d.e.q);
  return done != nullptr;
}

void* timer_main(void*) {
  pthread_setname_np(pthread_self(), "kdispatch-timer");
  Timers& t = timers();
  kestov::MutexLock lk(timer_mutex());
  std::vector<Due> due;
  for (;;) {
    if (manual_time() || t.map.empty()) {
      t.cv.wait(timer_mutex());
      continue;
    }
    const uint64_t now = now_ns();
    const uint64_t first = t.map.begin()->first.deadline;
    if (first > now) {
      t.cv.wait_for(timer_mutex(), std::chrono::nanoseconds(first - now));
      continue;
    }
    while (!t.map.empty() && t.map.begin()->first.deadline <= now) due.push_back(take_first_locked(t, now));
    lk.unlock();
    for (const Due& d : due) fire(d, nullptr);
    due.clear();
    lk.lock();
  }
}

void start_timer_thread_locked(Timers& t) KESTOV_REQUIRES(timer_mutex()) {
  if (t.started) return;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, timer_main, nullptr);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc != 0) {
    std::fprintf(stderr, "kdispatch: cannot start the timer thread\n");
    std::abort();
  }
  t.started = true;
}

}  // namespace

uint64_t now_ns() {
  if (g_manual.load(std::memory_order_acquire)) return g_manual_now.load(std::memory_order_acquire);
  return read_clock(CLOCK_MONOTONIC) + static_cast<uint64_t>(g_offset.load(std::memory_order_relaxed));
}

bool manual_time() { return g_manual.load(std::memory_order_acquire); }

uint64_t deadline_ns(dispatch_time_t t) {
  if (t == DISPATCH_TIME_FOREVER) return UINT64_MAX;
  if (t == DISPATCH_TIME_NOW) return now_ns();
  if (static_cast<int64_t>(t) < 0) {  // wall clock
    const int64_t wall = -static_cast<int64_t>(t);
    // The wall clock is read before the layer's clock: when the thread is
    // held up between the two reads, the deadline comes out later by that
    // much. The other order made it earlier, and work ran before its time.
    const int64_t ahead = wall - wall_now_ns();
    const uint64_t now = now_ns();
    return ahead <= 0 ? now : now + static_cast<uint64_t>(ahead);
  }
  return t;
}

kestov::Mutex& timer_mutex() { return timers().mu; }

TimerKey timer_insert_locked(uint64_t deadline, const TimerEntry& e) {
  Timers& t = timers();
  start_timer_thread_locked(t);
  const TimerKey k{deadline, t.seq++};
  auto it = t.map.emplace(k, e).first;
  if (it == t.map.begin()) t.cv.notify_all();
  return k;
}

bool timer_erase_locked(const TimerKey& k) { return timers().map.erase(k) != 0; }

}  // namespace kd

using namespace kd;

extern "C" {

void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work) {
  Queue* q = as_queue(queue);
  if (!q) client_crash("dispatch_after_f with a NULL queue");
  if (!work) client_crash("dispatch_after_f with a NULL function");
  if (when == DISPATCH_TIME_FOREVER) return;
  const uint64_t deadline = deadline_ns(when);
  if (deadline <= now_ns()) {
    dispatch_async_f(queue, context, work);
    return;
  }
  retain_internal(q);
  kestov::MutexLock lk(timer_mutex());
  timer_insert_locked(deadline, TimerEntry{q, work, context, nullptr});
}

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta) {
  if (when == DISPATCH_TIME_FOREVER) return DISPATCH_TIME_FOREVER;
  if (static_cast<int64_t>(when) < 0) {  // wall clock, stored negated
    const uint64_t wall = 0 - when;
    const uint64_t moved = wall + static_cast<uint64_t>(delta);
    if (delta >= 0 && (moved < wall || moved >= static_cast<uint64_t>(INT64_MAX)))
      return DISPATCH_TIME_FOREVER;
    if (delta < 0 && (moved > wall || moved < 2)) return static_cast<dispatch_time_t>(-2);
    return 0 - moved;
  }
  const uint64_t base = when == DISPATCH_TIME_NOW ? now_ns() : when;
  if (delta >= 0) {
    const uint64_t r = base + static_cast<uint64_t>(delta);
    return (r < base || r >= static_cast<uint64_t>(INT64_MAX)) ? DISPATCH_TIME_FOREVER : r;
  }
  const uint64_t back = 0 - static_cast<uint64_t>(delta);
  return back >= base ? 1 : base - back;  // 1: long past, but not "now"
}

dispatch_time_t dispatch_walltime(const struct timespec* when, int64_t delta) {
  const int64_t base =
      when ? static_cast<int64_t>(when->tv_sec) * static_cast<int64_t>(NSEC_PER_SEC) + when->tv_nsec
           : wall_now_ns();
  int64_t w;
  if (__builtin_add_overflow(base, delta, &w) || w == INT64_MAX) return DISPATCH_TIME_FOREVER;
  if (w < 2) w = 2;  // -1 would read as FOREVER
  return static_cast<dispatch_time_t>(-w);
}

uint64_t kdispatch_now_ns(void) { return now_ns(); }

void kdispatch_testclock_advance(uint64_t ns) {
  Timers& t = timers();
  kestov::MutexLock adv(t.advance_mu);
  kestov::MutexLock lk(timer_mutex());
  if (!manual_time()) return;
  const uint64_t start = g_manual_now.load(std::memory_order_relaxed);
  const uint64_t target = start > UINT64_MAX - 1 - ns ? UINT64_MAX - 1 : start + ns;
  while (!t.map.empty() && t.map.begin()->first.deadline <= target) {
    const uint64_t when = t.map.begin()->first.deadline;
    if (when > g_manual_now.load(std::memory_order_relaxed))
      g_manual_now.store(when, std::memory_order_release);
    const Due d = take_first_locked(t, when);
    lk.unlock();
    Event done;
    if (fire(d, &done)) done.wait();
    lk.lock();
  }
  if (target > g_manual_now.load(std::memory_order_relaxed))
    g_manual_now.store(target, std::memory_order_release);
}

void kdispatch_testclock_disable(void) {
  Timers& t = timers();
  kestov::MutexLock adv(t.advance_mu);
  kestov::MutexLock lk(timer_mutex());
  if (g_manual.load(std::memory_order_relaxed)) {
    const uint64_t manual = g_manual_now.load(std::memory_order_acquire);
    g_offset.store(static_cast<int64_t>(manual - read_clock(CLOCK_MONOTONIC)), std::memory_order_relaxed);
    g_manual.store(false, std::memory_order_release);
  }
  t.cv.notify_all();
}

int kdispatch_testclock_enable(void) {
  Timers& t = timers();
  kestov::MutexLock adv(t.advance_mu);
  kestov::MutexLock lk(timer_mutex());
  if (!g_manual.load(std::memory_order_relaxed)) {
    g_manual_now.store(now_ns(), std::memory_order_release);
    g_manual.store(true, std::memory_order_release);
  }
  t.cv.notify_all();
  return 0;
}

int kdispatch_testclock_enabled(void) { return manual_time() ? 1 : 0; }

}  // extern "C"
