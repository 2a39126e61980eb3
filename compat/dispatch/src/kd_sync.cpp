// Semaphores, groups and run-once guards.
#include <cerrno>

#include "kd_internal.h"

namespace kd {

namespace {

Semaphore* as_semaphore(dispatch_semaphore_t h) {
  if (!h) client_crash("NULL dispatch semaphore");
  Object* o = reinterpret_cast<Object*>(h);
  if (o->kind != Kind::Semaphore) client_crash("object is not a dispatch semaphore");
  return static_cast<Semaphore*>(o);
}

Group* as_group(dispatch_group_t h) {
  if (!h) client_crash("NULL dispatch group");
  Object* o = reinterpret_cast<Object*>(h);
  if (o->kind != Kind::Group) client_crash("object is not a dispatch group");
  return static_cast<Group*>(o);
}

intptr_t timed_out() {
  errno = ETIMEDOUT;
  return -1;
}

// Run-once guards wait here while another thread runs the initialiser.
// Never destroyed: guards may run from static constructors and destructors.
// The mutex orders a guard's change to done with the waiters' checks; the
// guard word itself is atomic, read with and without it.
struct OnceWait {
  kestov::Mutex mu;
  kestov::CondVar cv;
};
OnceWait& once_wait() {
  static OnceWait* w = new OnceWait();
  return *w;
}

constexpr intptr_t kOnceDone = ~intptr_t{0};
constexpr intptr_t kOnceRunning = 1;

}  // namespace

void group_leave(Group* g) {
  // A leave that cannot empty the group goes without the lock.
  intptr_t c = g->count.load(std::memory_order_acquire);
  while (c > 1) {
    if (g->count.compare_exchange_weak(c, c - 1, std::memory_order_acq_rel, std::memory_order_acquire)) return;
  }
  std::vector<Group::Note> notes;
  {
    // The group empties under the lock, together with its generation step:
    // a waiter that found members (under the same lock) is woken only by an
    // emptying after that, never by one that had already happened while its
    // leaver had not yet taken the lock.
    kestov::MutexLock lk(g->mu);
    const intptr_t n = g->count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n < 0) client_crash("Unbalanced call to dispatch_group_leave()");
    if (n > 0) return;  // a member entered meanwhile: the group never emptied
    ++g->gen;
    notes.swap(g->notes);
  }
  g->cv.notify_all();
  for (const Group::Note& note : notes) {
    dispatch_async_f(reinterpret_cast<dispatch_queue_t>(static_cast<Object*>(note.q)), note.ctx, note.fn);
    release_internal(note.q);
  }
  release_internal(g);  // taken when the group stopped being empty
}

}  // namespace kd

using namespace kd;

extern "C" {

void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void* context,
                            dispatch_function_t work) {
  Group* g = as_group(group);
  Queue* q = as_queue(queue);
  if (!q) client_crash("dispatch_group_async_f with a NULL queue");
  if (!work) client_crash("dispatch_group_async_f with a NULL function");
  dispatch_group_enter(group);
  Node* n = node_alloc();
  n->kind = kGroupTask;
  n->fn = work;
  n->ctx = context;
  n->aux = g;
  queue_push(q, n);
}

dispatch_group_t dispatch_group_create(void) {
  return reinterpret_cast<dispatch_group_t>(static_cast<Object*>(new Group()));
}

void dispatch_group_enter(dispatch_group_t group) {
  Group* g = as_group(group);
  // A group with members stays alive until they leave.
  if (g->count.fetch_add(1, std::memory_order_acq_rel) == 0) retain_internal(g);
}

void dispatch_group_leave(dispatch_group_t group) { group_leave(as_group(group)); }

void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void* context,
                             dispatch_function_t work) {
  Group* g = as_group(group);
  Queue* q = as_queue(queue);
  if (!q) client_crash("dispatch_group_notify_f with a NULL queue");
  if (!work) client_crash("dispatch_group_notify_f with a NULL function");
  {
    kestov::MutexLock lk(g->mu);
    if (g->count.load(std::memory_order_acquire) != 0) {
      retain_internal(q);
      g->notes.push_back(Group::Note{q, work, context});
      return;
    }
  }
  dispatch_async_f(queue, context, work);
}

intptr_t dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout) {
  Group* g = as_group(group);
  kestov::MutexLock lk(g->mu);
  if (g->count.load(std::memory_order_acquire) == 0) return 0;
  const uint64_t gen = g->gen;
  TimedWait w(timeout);
  while (g->gen == gen && w.sleep(g->cv, g->mu)) {
  }
  return g->gen != gen ? 0 : timed_out();
}

void dispatch_once_f(dispatch_once_t* predicate, void* context, dispatch_function_t function) {
  std::atomic_ref<intptr_t> state(*predicate);
  if (state.load(std::memory_order_acquire) == kOnceDone) return;
  intptr_t expected = 0;
  if (state.compare_exchange_strong(expected, kOnceRunning, std::memory_order_acq_rel)) {
    function(context);
    OnceWait& w = once_wait();
    {
      kestov::MutexLock lk(w.mu);
      state.store(kOnceDone, std::memory_order_release);
    }
    w.cv.notify_all();
    return;
  }
  OnceWait& w = once_wait();
  kestov::MutexLock lk(w.mu);
  while (state.load(std::memory_order_acquire) != kOnceDone) w.cv.wait(w.mu);
}

dispatch_semaphore_t dispatch_semaphore_create(intptr_t value) {
  if (value < 0) return nullptr;
  auto* s = new Semaphore();
  s->value.store(value, std::memory_order_relaxed);
  s->orig = value;
  return reinterpret_cast<dispatch_semaphore_t>(static_cast<Object*>(s));
}

intptr_t dispatch_semaphore_signal(dispatch_semaphore_t dsema) {
  Semaphore* s = as_semaphore(dsema);
  if (s->value.fetch_add(1, std::memory_order_acq_rel) >= 0) return 0;
  // Notify under the lock: once the waiter sees the wake-up it may release
  // the semaphore, so nothing may touch it after the unlock.
  kestov::MutexLock lk(s->mu);
  ++s->wakeups;
  s->cv.notify_one();
  return 1;
}

intptr_t dispatch_semaphore_wait(dispatch_semaphore_t dsema, dispatch_time_t timeout) {
  Semaphore* s = as_semaphore(dsema);
  if (s->value.fetch_sub(1, std::memory_order_acq_rel) > 0) return 0;
  kestov::MutexLock lk(s->mu);
  TimedWait w(timeout);
  while (s->wakeups <= 0 && w.sleep(s->cv, s->mu)) {
  }
  if (s->wakeups > 0) {
    --s->wakeups;
    return 0;
  }
  // Timed out: give the count back, unless a signal already counted this
  // waiter in; then its wake-up is on the way and is taken instead.
  intptr_t v = s->value.load(std::memory_order_acquire);
  while (v < 0) {
    if (s->value.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) return timed_out();
  }
  while (s->wakeups <= 0) s->cv.wait(s->mu);
  --s->wakeups;
  return 0;
}

}  // extern "C"
