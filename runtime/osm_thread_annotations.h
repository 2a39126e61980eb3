// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// the mutex, scoped lock and condition variable they are checked against.
//
// A field a mutex guards is declared `T field OSM_GUARDED_BY(mu);`; a helper
// that runs with the lock taken by its caller is declared OSM_REQUIRES(mu).
// clang then reports at build time every read or write of the field, and
// every call of the helper, on a path where `mu` is not held. Other
// compilers see the macros as empty, and osm::Mutex as a plain std::mutex.
//
// The analysis follows osm::Mutex, osm::MutexLock and osm::CondVar only: a
// std::mutex, std::lock_guard or std::unique_lock is invisible to it, so a
// guarded field's mutex is an osm::Mutex and its lock sites are MutexLock.
// A lambda is analysed as a function of its own and does not see a lock
// its caller holds: wait on a condition in a loop at the call site, not
// through a predicate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define OSM_THREAD_ATTR_(x) __attribute__((x))
#else
#define OSM_THREAD_ATTR_(x)
#endif

// A type whose objects are locks; `x` names the kind in clang's messages.
#define OSM_CAPABILITY(x) OSM_THREAD_ATTR_(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define OSM_SCOPED_CAPABILITY OSM_THREAD_ATTR_(scoped_lockable)
// The field is read and written only with `x` held.
#define OSM_GUARDED_BY(x) OSM_THREAD_ATTR_(guarded_by(x))
// What the pointer field points to is read and written only with `x` held.
#define OSM_PT_GUARDED_BY(x) OSM_THREAD_ATTR_(pt_guarded_by(x))
// The function is called with the locks held, and returns with them held.
#define OSM_REQUIRES(...) OSM_THREAD_ATTR_(requires_capability(__VA_ARGS__))
// The function takes the locks (none named: the object it is called on).
#define OSM_ACQUIRE(...) OSM_THREAD_ATTR_(acquire_capability(__VA_ARGS__))
// The function takes the locks when it returns its first argument.
#define OSM_TRY_ACQUIRE(...) OSM_THREAD_ATTR_(try_acquire_capability(__VA_ARGS__))
// The function gives the locks back (none named: the object it is called on).
#define OSM_RELEASE(...) OSM_THREAD_ATTR_(release_capability(__VA_ARGS__))
// The function takes the locks itself: calling it with one held deadlocks.
#define OSM_EXCLUDES(...) OSM_THREAD_ATTR_(locks_excluded(__VA_ARGS__))
// The function's body is not checked; say next to it why it is safe.
#define OSM_NO_THREAD_SAFETY_ANALYSIS OSM_THREAD_ATTR_(no_thread_safety_analysis)

namespace osm {

class CondVar;

// A non-recursive mutex the analysis knows. Also meets BasicLockable and
// Lockable, for the rare caller that needs the standard lock helpers; those
// helpers are not checked.
class OSM_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() OSM_ACQUIRE() { mu_.lock(); }
  void unlock() OSM_RELEASE() { mu_.unlock(); }
  bool try_lock() OSM_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds `mu` from construction to the end of the scope; unlock() and lock()
// let a caller drop the lock around a call out (a callback, a send) and take
// it again, and the destructor releases it only if it is held then.
class OSM_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) OSM_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() OSM_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() OSM_RELEASE() {
    held_ = false;
    mu_.unlock();
  }
  void lock() OSM_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// A condition variable over osm::Mutex. Each wait is called with the mutex
// held, gives it up while it sleeps, and returns with it held again; wakeups
// may be spurious, so the caller re-checks its condition in a loop:
//
//   osm::MutexLock hold(mu);
//   while (pending != 0) cv.wait(mu);
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(Mutex& mu) OSM_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.mu_, std::adopt_lock);
    cv_.wait(lk);
    lk.release();  // the caller still holds mu
  }

  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
      OSM_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.mu_, std::adopt_lock);
    const std::cv_status st = cv_.wait_until(lk, deadline);
    lk.release();
    return st;
  }

  template <class Rep, class Period>
  std::cv_status wait_for(Mutex& mu, const std::chrono::duration<Rep, Period>& d) OSM_REQUIRES(mu) {
    return wait_until(mu, std::chrono::steady_clock::now() + d);
  }

 private:
  std::condition_variable cv_;
};

}  // namespace osm
