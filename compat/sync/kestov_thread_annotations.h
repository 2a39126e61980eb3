// Lock annotations for clang's thread-safety analysis (-Wthread-safety), and
// the mutexes, scoped locks and condition variable they are checked against.
// Header only, with nothing below it, so every library of the tree can use
// it: the runtime gives the same things under its own names
// (runtime/osm_thread_annotations.h); compat and the towers over it use
// these.
//
// A field a mutex guards is declared `T field KESTOV_GUARDED_BY(mu);`; a
// helper that runs with the lock taken by its caller is declared
// KESTOV_REQUIRES(mu). clang then reports at build time every read or write
// of the field, and every call of the helper, on a path where `mu` is not
// held. Other compilers see the macros as empty, and the classes as the
// standard mutexes they wrap.
//
// The analysis follows these classes only: a std::mutex, std::lock_guard or
// std::unique_lock is invisible to it, so a guarded field's mutex is one of
// the classes below and its lock sites are their scoped locks. A lambda is
// analysed as a function of its own and does not see a lock its caller
// holds: wait on a condition in a loop at the call site, not through a
// predicate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define KESTOV_THREAD_ATTR_(x) __attribute__((x))
#else
#define KESTOV_THREAD_ATTR_(x)
#endif

// A type whose objects are locks; `x` names the kind in clang's messages.
#define KESTOV_CAPABILITY(x) KESTOV_THREAD_ATTR_(capability(x))
// A type whose objects hold a lock from construction to destruction.
#define KESTOV_SCOPED_CAPABILITY KESTOV_THREAD_ATTR_(scoped_lockable)
// The field is read and written only with `x` held (read: held at least
// shared; written: held exclusively).
#define KESTOV_GUARDED_BY(x) KESTOV_THREAD_ATTR_(guarded_by(x))
// What the pointer field points to is read and written only with `x` held.
#define KESTOV_PT_GUARDED_BY(x) KESTOV_THREAD_ATTR_(pt_guarded_by(x))
// The function is called with the locks held, and returns with them held.
#define KESTOV_REQUIRES(...) KESTOV_THREAD_ATTR_(requires_capability(__VA_ARGS__))
// The same, with the locks held at least shared.
#define KESTOV_REQUIRES_SHARED(...) KESTOV_THREAD_ATTR_(requires_shared_capability(__VA_ARGS__))
// The function takes the locks (none named: the object it is called on).
#define KESTOV_ACQUIRE(...) KESTOV_THREAD_ATTR_(acquire_capability(__VA_ARGS__))
// The function takes the locks shared.
#define KESTOV_ACQUIRE_SHARED(...) KESTOV_THREAD_ATTR_(acquire_shared_capability(__VA_ARGS__))
// The function takes the locks when it returns its first argument.
#define KESTOV_TRY_ACQUIRE(...) KESTOV_THREAD_ATTR_(try_acquire_capability(__VA_ARGS__))
// The function gives the locks back (none named: the object it is called on).
#define KESTOV_RELEASE(...) KESTOV_THREAD_ATTR_(release_capability(__VA_ARGS__))
// The function gives back locks it holds shared.
#define KESTOV_RELEASE_SHARED(...) KESTOV_THREAD_ATTR_(release_shared_capability(__VA_ARGS__))
// The function takes the locks itself: calling it with one held deadlocks
// (or, for a recursive mutex, is what the caller must not rely on).
#define KESTOV_EXCLUDES(...) KESTOV_THREAD_ATTR_(locks_excluded(__VA_ARGS__))
// The function's body is not checked; say next to it why it is safe.
#define KESTOV_NO_THREAD_SAFETY_ANALYSIS KESTOV_THREAD_ATTR_(no_thread_safety_analysis)

namespace kestov {

class CondVar;

// A non-recursive mutex the analysis knows. Also meets BasicLockable and
// Lockable, for the rare caller that needs the standard lock helpers; those
// helpers are not checked.
class KESTOV_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() KESTOV_ACQUIRE() { mu_.lock(); }
  void unlock() KESTOV_RELEASE() { mu_.unlock(); }
  bool try_lock() KESTOV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// A mutex its holder may take again, for code whose callbacks re-enter it.
// The analysis follows one function at a time, so a nested take in a
// function that a locked caller calls is not reported; a second take in the
// same function is, since that is never needed.
class KESTOV_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() KESTOV_ACQUIRE() { mu_.lock(); }
  void unlock() KESTOV_RELEASE() { mu_.unlock(); }
  bool try_lock() KESTOV_TRY_ACQUIRE(true) { return mu_.try_lock(); }

 private:
  std::recursive_mutex mu_;
};

// A reader-writer mutex: many holders shared, or one exclusively.
class KESTOV_CAPABILITY("mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() KESTOV_ACQUIRE() { mu_.lock(); }
  void unlock() KESTOV_RELEASE() { mu_.unlock(); }
  bool try_lock() KESTOV_TRY_ACQUIRE(true) { return mu_.try_lock(); }
  void lock_shared() KESTOV_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void unlock_shared() KESTOV_RELEASE_SHARED() { mu_.unlock_shared(); }
  bool try_lock_shared() KESTOV_THREAD_ATTR_(try_acquire_shared_capability(true)) { return mu_.try_lock_shared(); }

 private:
  std::shared_mutex mu_;
};

// Holds `mu` exclusively from construction to the end of the scope; unlock()
// and lock() let a caller drop the lock around a call out (a callback, a
// send) and take it again, and the destructor releases it only if it is held
// then. One template for the three mutexes, so each lock site reads alike.
template <class M>
class KESTOV_SCOPED_CAPABILITY ScopedLock {
 public:
  explicit ScopedLock(M& mu) KESTOV_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~ScopedLock() KESTOV_RELEASE() {
    if (held_) mu_.unlock();
  }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void unlock() KESTOV_RELEASE() {
    held_ = false;
    mu_.unlock();
  }
  void lock() KESTOV_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  M& mu_;
  bool held_ = true;
};

using MutexLock = ScopedLock<Mutex>;
using RecursiveMutexLock = ScopedLock<RecursiveMutex>;
using WriterLock = ScopedLock<SharedMutex>;

// Holds a SharedMutex shared from construction to the end of the scope.
class KESTOV_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) KESTOV_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.lock_shared(); }
  ~ReaderLock() KESTOV_RELEASE() { mu_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// A condition variable over Mutex. Each wait is called with the mutex held,
// gives it up while it sleeps, and returns with it held again; wakeups may
// be spurious, so the caller re-checks its condition in a loop:
//
//   kestov::MutexLock hold(mu);
//   while (pending != 0) cv.wait(mu);
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(Mutex& mu) KESTOV_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.mu_, std::adopt_lock);
    cv_.wait(lk);
    lk.release();  // the caller still holds mu
  }

  template <class Clock, class Duration>
  std::cv_status wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline)
      KESTOV_REQUIRES(mu) {
    std::unique_lock<std::mutex> lk(mu.mu_, std::adopt_lock);
    const std::cv_status st = cv_.wait_until(lk, deadline);
    lk.release();
    return st;
  }

  template <class Rep, class Period>
  std::cv_status wait_for(Mutex& mu, const std::chrono::duration<Rep, Period>& d) KESTOV_REQUIRES(mu) {
    return wait_until(mu, std::chrono::steady_clock::now() + d);
  }

 private:
  std::condition_variable cv_;
};

}  // namespace kestov
