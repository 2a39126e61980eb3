// Internal records of the dispatch layer, shared by its source files.
#ifndef KESTOV_DISPATCH_KD_INTERNAL_H
#define KESTOV_DISPATCH_KD_INTERNAL_H

#include <dispatch/dispatch.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"

namespace kd {

[[noreturn]] void client_crash(const char* what);

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// ---- futex ------------------------------------------------------------------

// Sleeps while *addr == expected, at most rel (none: no limit). False when
// the time ran out; true on a wake-up, a changed value or a signal.
bool futex_wait(std::atomic<uint32_t>* addr, uint32_t expected, const struct timespec* rel);
void futex_wake(std::atomic<uint32_t>* addr, int count);

// ---- futex-backed one-shot event -------------------------------------------

// Set once by one thread, waited for by one thread. set() touches the word
// last, so the waiter may free it as soon as wait() returns.
struct Event {
  std::atomic<uint32_t> word{0};  // 0 unset, 1 set, 2 unset with a sleeper
  void set();
  void wait();
};

// ---- objects ------------------------------------------------------------------

enum class Kind : uint8_t { Queue, Attr, Source, Group, Semaphore };

struct Object {
  explicit Object(Kind k, bool immortal_) : kind(k), immortal(immortal_) {}
  virtual ~Object() = default;
  Kind kind;
  bool immortal;                 // global queues, main queue, attributes
  std::atomic<int32_t> xref{1};  // callers' references
  std::atomic<int32_t> ref{1};   // internal references; all of xref counts as one
  std::atomic<void*> ctx{nullptr};
  std::atomic<dispatch_function_t> finalizer{nullptr};
};

void retain_internal(Object* o);
void release_internal(Object* o);

// ---- task nodes -----------------------------------------------------------

enum NodeKind : uint32_t {
  kTask,          // fn(ctx)
  kSync,          // ctx: SyncWaiter of a dispatch_sync_f caller
  kQueueLink,     // a serial queue scheduled on a pool (embedded in Queue)
  kGroupTask,     // fn(ctx), then leave group aux
  kTrackedTask,   // fn(ctx), then set Event aux (manual time)
  kSourceEvent,   // ctx: Source; aux: Event or null
  kSourceCancel,  // ctx: Source
};

struct Node {
  std::atomic<Node*> next{nullptr};
  dispatch_function_t fn = nullptr;
  void* ctx = nullptr;
  void* aux = nullptr;
  uint32_t kind = kTask;
};

Node* node_alloc();
void node_free(Node* n);

// ---- queues -------------------------------------------------------------------

struct Queue;

// A worker pool: a FIFO of runnable items (global-queue tasks and scheduled
// serial queues) and the threads that run them.
struct Worker;
struct Pool {
  std::string name;
  int max_threads = 64;
  bool keep_threads = false;  // the main queue's thread never ends
  Queue* global = nullptr;    // the global queue whose tasks this pool runs
  kestov::Mutex mu;  // guards the FIFO, the idle stack and the thread count
  Node* head KESTOV_GUARDED_BY(mu) = nullptr;
  Node* tail KESTOV_GUARDED_BY(mu) = nullptr;
  Worker* idle KESTOV_GUARDED_BY(mu) = nullptr;
  int threads KESTOV_GUARDED_BY(mu) = 0;
};

struct Specific {
  const void* key;
  void* value;
  dispatch_function_t destructor;
};

struct Queue final : Object {
  explicit Queue(bool immortal_) : Object(Kind::Queue, immortal_) {}
  std::string label;
  dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
  int relpri = 0;
  Pool* pool = nullptr;
  Queue* target = nullptr;  // the global queue a serial queue runs on
  bool serial = true;
  bool thread_bound = false;  // main queue: only its own thread runs its work

  // Serial queues. state: pending count (bits 0-39), suspend count (40-61),
  // kActive (62): the queue is scheduled on its pool or being drained, and
  // then holds one internal reference.
  alignas(64) std::atomic<uint64_t> state{0};
  alignas(64) std::atomic<Node*> tail{&stub};  // producers' end
  alignas(64) Node* head = &stub;              // only the drainer touches head
  Node stub;
  Node link;

  kestov::Mutex spec_mu;  // guards specifics
  std::vector<Specific> specifics KESTOV_GUARDED_BY(spec_mu);
};

constexpr uint64_t kPendingMask = (uint64_t{1} << 40) - 1;
constexpr uint64_t kSuspendOne = uint64_t{1} << 40;
constexpr uint64_t kSuspendMask = ((uint64_t{1} << 22) - 1) << 40;
constexpr uint64_t kActive = uint64_t{1} << 62;

// The queue a thread is running, and for functions run on behalf of a
// dispatch_sync_f caller, the caller's chain.
struct Frame {
  Queue* q;
  Frame* parent;
};

Queue* as_queue(dispatch_queue_t q);
Queue* default_global();
void queue_push(Queue* q, Node* n);  // hands a prepared node to a queue
void queue_suspend(Queue* q);
void queue_resume(Queue* q);
void queue_xref_dispose(Queue* q);
Queue* queue_dispose(Queue* q);  // returns the queue the finaliser runs on

// ---- time ---------------------------------------------------------------------

uint64_t now_ns();
bool manual_time();
// A dispatch time as a point of the layer's monotonic clock; FOREVER stays
// UINT64_MAX.
uint64_t deadline_ns(dispatch_time_t t);

// A wait on a condition variable until a dispatch time, counting in manual
// time when that is on. The caller checks its condition in a loop, the mutex
// held, and sleeps while the time lasts:
//
//   TimedWait w(timeout);
//   while (!cond && w.sleep(cv, mu)) {}
//   if (cond) ...  // else the time passed first
class TimedWait {
 public:
  explicit TimedWait(dispatch_time_t when) : when_(when) {}

  // Sleeps once (a wake-up, a spurious one or a step of the time) and
  // returns true; returns false at once when the time has passed. The
  // deadline is read at the first call, after the caller's first check.
  bool sleep(kestov::CondVar& cv, kestov::Mutex& mu) KESTOV_REQUIRES(mu) {
    if (when_ == DISPATCH_TIME_NOW) return false;
    if (when_ == DISPATCH_TIME_FOREVER) {
      cv.wait(mu);
      return true;
    }
    if (!have_deadline_) {
      deadline_ = deadline_ns(when_);
      have_deadline_ = true;
    }
    const uint64_t now = now_ns();
    if (now >= deadline_) return false;
    // Manual time moves without telling waiters: look again every ms.
    const uint64_t step = manual_time() ? 1000000 : deadline_ - now;
    cv.wait_for(mu, std::chrono::nanoseconds(step));
    return true;
  }

 private:
  dispatch_time_t when_;
  uint64_t deadline_ = 0;
  bool have_deadline_ = false;
};

struct Source;
struct TimerKey {
  uint64_t deadline;
  uint64_t seq;
  bool operator<(const TimerKey& o) const {
    return deadline != o.deadline ? deadline < o.deadline : seq < o.seq;
  }
};
struct TimerEntry {
  Queue* q = nullptr;  // dispatch_after: retained target
  dispatch_function_t fn = nullptr;
  void* ctx = nullptr;
  Source* src = nullptr;  // timer source: the entry holds an internal reference
};

// The timer map, ordered by deadline; its mutex also guards every source's
// timer fields. Inserting starts the timer thread on first use. Every lock
// site and annotation names the mutex as timer_mutex(), so that the analysis
// sees one lock.
kestov::Mutex& timer_mutex();
TimerKey timer_insert_locked(uint64_t deadline, const TimerEntry& e) KESTOV_REQUIRES(timer_mutex());
bool timer_erase_locked(const TimerKey& k) KESTOV_REQUIRES(timer_mutex());  // false when no longer there

// ---- sources ------------------------------------------------------------------

struct Source final : Object {
  Source() : Object(Kind::Source, false) {}
  Queue* q = nullptr;  // target, retained

  kestov::Mutex mu;  // guards the delivery state below
  int suspend KESTOV_GUARDED_BY(mu) = 1;
  bool activated KESTOV_GUARDED_BY(mu) = false;
  bool cancelled KESTOV_GUARDED_BY(mu) = false;
  bool cancel_submitted KESTOV_GUARDED_BY(mu) = false;
  bool released KESTOV_GUARDED_BY(mu) = false;  // callers' references are gone
  bool inflight KESTOV_GUARDED_BY(mu) = false;  // an event node is queued or running
  uint64_t data KESTOV_GUARDED_BY(mu) = 0;      // fires not yet delivered
  dispatch_function_t handler KESTOV_GUARDED_BY(mu) = nullptr;
  dispatch_function_t cancel_handler KESTOV_GUARDED_BY(mu) = nullptr;
  std::atomic<bool> cancelled_flag{false};
  std::atomic<uint64_t> last_data{0};

  // Timer configuration, guarded by timer_mutex().
  bool configured KESTOV_GUARDED_BY(timer_mutex()) = false;
  uint64_t start KESTOV_GUARDED_BY(timer_mutex()) = 0;     // layer clock; UINT64_MAX: never
  uint64_t interval KESTOV_GUARDED_BY(timer_mutex()) = 0;  // 0: one-shot
  bool armed KESTOV_GUARDED_BY(timer_mutex()) = false;
  TimerKey key KESTOV_GUARDED_BY(timer_mutex()){};
};

// Called by the timer thread or by advance when the source's time came:
// adds count fires; returns true when an event node with `done` went out.
bool source_fire(Source* s, uint64_t count, Event* done);
void source_run_event(Node* n);
void source_run_cancel(Node* n);
void source_suspend(Source* s);
void source_resume(Source* s);
void source_xref_dispose(Source* s);
Queue* source_dispose(Source* s);

// ---- groups and semaphores -----------------------------------------------------

struct Group final : Object {
  Group() : Object(Kind::Group, false) {}
  std::atomic<intptr_t> count{0};
  kestov::Mutex mu;  // guards notes and gen
  kestov::CondVar cv;
  uint64_t gen KESTOV_GUARDED_BY(mu) = 0;  // times the group became empty
  struct Note {
    Queue* q;
    dispatch_function_t fn;
    void* ctx;
  };
  std::vector<Note> notes KESTOV_GUARDED_BY(mu);
};

struct Semaphore final : Object {
  Semaphore() : Object(Kind::Semaphore, false) {}
  std::atomic<intptr_t> value{0};
  intptr_t orig = 0;
  kestov::Mutex mu;  // guards wakeups
  kestov::CondVar cv;
  intptr_t wakeups KESTOV_GUARDED_BY(mu) = 0;
};

void group_leave(Group* g);

}  // namespace kd

#endif  // KESTOV_DISPATCH_KD_INTERNAL_H
