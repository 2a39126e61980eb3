// Reference counting, context and finaliser, suspension: what every dispatch
// object shares.
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kd_internal.h"

namespace kd {

// Keeps two counts per object: xref for callers' references and ref for internal ones, with all of
// xref standing as a single ref. When dispatch_release drops the last xref, it runs the queue or
// source hook and then gives up that one ref. Whoever brings ref to zero runs dispose, which
// queues the finaliser and deletes the object. Immortal objects skip the counting altogether.
static Object* obj(dispatch_object_t o) { return reinterpret_cast<Object*>(o); }

void client_crash(const char* what) {
  std::fprintf(stderr, "BUG IN CLIENT OF KDISPATCH: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

// ---- Event ------------------------------------------------------------------

bool futex_wait(std::atomic<uint32_t>* addr, uint32_t expected, const struct timespec* rel) {
  const long r =
      syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), FUTEX_WAIT_PRIVATE, expected, rel, nullptr, 0);
  return !(r == -1 && errno == ETIMEDOUT);
}

void futex_wake(std::atomic<uint32_t>* addr, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(addr), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void Event::set() {
  // An old value of 2 means the waiter has announced its sleep, so only then is the system call
  // needed; after 0 the waiter will see the 1 by itself.
  if (word.exchange(1, std::memory_order_acq_rel) == 2) futex_wake(&word, INT_MAX);
}

void Event::wait() {
  for (int i = 0; i < 200; ++i) {
    if (word.load(std::memory_order_acquire) == 1) return;
    cpu_relax();
  }
  uint32_t w = 0;
  // Announces the sleep by turning 0 into 2. If set() came after the spinning, the exchange fails
  // with w at 1 and the wait is over. If it comes after the exchange, the word no longer equals 2
  // and the futex call returns at once, so no wake-up is lost.
  if (word.compare_exchange_strong(w, 2, std::memory_order_acq_rel) || w == 2) {
    while (word.load(std::memory_order_acquire) != 1) {
      futex_wait(&word, 2, nullptr);  // EINTR and EAGAIN just loop
    }
  }
}

// ---- references --------------------------------------------------------------

static void dispose(Object* o) {
  Queue* target = nullptr;
  switch (o->kind) {
    case Kind::Queue:
      target = queue_dispose(static_cast<Queue*>(o));
      break;
    case Kind::Source:
      target = source_dispose(static_cast<Source*>(o));
      break;
    case Kind::Semaphore: {
      auto* s = static_cast<Semaphore*>(o);
      // With orig 2 and value 1 at the last release this aborts; 2 or more passes.
      if (s->value.load(std::memory_order_acquire) < s->orig) {
        client_crash("Semaphore object deallocated while in use");
      }
      target = default_global();
      break;
    }
    case Kind::Group:
    case Kind::Attr:
      target = default_global();
      break;
  }
  dispatch_function_t fin = o->finalizer.load(std::memory_order_acquire);
  void* ctx = o->ctx.load(std::memory_order_acquire);
  // The finaliser gets the context, not the object, so it may run after the delete. Without a
  // context it is not called.
  if (fin && ctx) dispatch_async_f(reinterpret_cast<dispatch_queue_t>(target), ctx, fin);
  // A source's target queue is released only after its finaliser is queued.
  if (o->kind == Kind::Source) release_internal(static_cast<Source*>(o)->q);
  delete o;
}

void retain_internal(Object* o) {
  if (o->immortal) return;
  o->ref.fetch_add(1, std::memory_order_relaxed);
}

void release_internal(Object* o) {
  if (o->immortal) return;
  // The release half publishes this thread's writes, and the acquire half lets the last holder see
  // them before it disposes.
  const int32_t n = o->ref.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 0) return;
  if (n < 0) client_crash("Over-release of an object");
  dispose(o);
}

}  // namespace kd

using namespace kd;

extern "C" {

void* dispatch_get_context(dispatch_object_t object) {
  Object* o = obj(object);
  if (!o || o->immortal) return nullptr;
  return o->ctx.load(std::memory_order_acquire);
}

void dispatch_release(dispatch_object_t object) {
  Object* o = obj(object);
  if (!o) client_crash("dispatch_release of NULL");
  if (o->immortal) return;
  const int32_t n = o->xref.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n > 0) return;
  if (n < 0) client_crash("Over-release of an object");
  if (o->kind == Kind::Queue) queue_xref_dispose(static_cast<Queue*>(o));
  if (o->kind == Kind::Source) source_xref_dispose(static_cast<Source*>(o));
  // A queue that is still scheduled or draining holds its own ref, so it outlives this call until
  // settle releases it.
  release_internal(o);
}

void dispatch_resume(dispatch_object_t object) {
  Object* o = obj(object);
  if (!o) client_crash("dispatch_resume of NULL");
  // Immortality is not checked here: the main queue can be suspended and resumed, while global
  // queues ignore both.
  if (o->kind == Kind::Queue) queue_resume(static_cast<Queue*>(o));
  if (o->kind == Kind::Source) source_resume(static_cast<Source*>(o));
}

void dispatch_retain(dispatch_object_t object) {
  Object* o = obj(object);
  if (!o) client_crash("dispatch_retain of NULL");
  if (o->immortal) return;
  // An old count of 0 means the callers' last reference is gone, even if internal ones still keep
  // the object in memory.
  if (o->xref.fetch_add(1, std::memory_order_relaxed) <= 0) {
    client_crash("Resurrection of an object");
  }
}

void dispatch_set_context(dispatch_object_t object, void* context) {
  Object* o = obj(object);
  if (!o || o->immortal) return;
  o->ctx.store(context, std::memory_order_release);
}

void dispatch_set_finalizer_f(dispatch_object_t object, dispatch_function_t finalizer) {
  Object* o = obj(object);
  if (!o || o->immortal) return;
  o->finalizer.store(finalizer, std::memory_order_release);
}

void dispatch_suspend(dispatch_object_t object) {
  Object* o = obj(object);
  if (!o) client_crash("dispatch_suspend of NULL");
  if (o->kind == Kind::Queue) queue_suspend(static_cast<Queue*>(o));
  if (o->kind == Kind::Source) source_suspend(static_cast<Source*>(o));
}

}  // extern "C"
