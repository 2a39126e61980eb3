// Timer sources: a timer on the timer thread whose fires become handler
// calls on the target queue, one at a time, with cancellation.
#include "kd_internal.h"

namespace kd {

// Turns timer expiries into handler calls on a source's queue. A fire adds to a pending count
// under the source mutex, and at most one event node is in flight, so fires that arrive meanwhile
// merge into the next call. Suspension holds submissions back, and cancellation waits for a
// running event before its own node is queued. Where both locks are needed, the source mutex is
// taken before the timer mutex; nodes are pushed and references released after both are dropped.
const struct dispatch_source_type_s* const kTimerType = &kdispatch_source_type_timer;

namespace {

Source* as_source(dispatch_source_t h) {
  if (!h) client_crash("NULL dispatch source");
  Object* o = reinterpret_cast<Object*>(h);
  if (o->kind != Kind::Source) client_crash("object is not a dispatch source");
  return static_cast<Source*>(o);
}

// The queued node holds its own reference to the source; source_run_event or source_run_cancel
// releases it as its last step.
void submit(Source* s, uint32_t kind, Event* done) {
  retain_internal(s);
  Node* n = node_alloc();
  n->kind = kind;
  n->ctx = s;
  n->aux = done;
  queue_push(s->q, n);
}

// Removes the timer's map entry (timer mutex held); the entry's reference is
// returned to the caller to release outside the lock.
bool disarm_locked(Source* s) KESTOV_REQUIRES(timer_mutex()) {
  if (!s->armed) return false;
  s->armed = false;
  return timer_erase_locked(s->key);
}

// Puts the configured timer on the map (timer mutex held). In manual time a
// start that is already due fires at once: returns the number of fires that
// the caller hands over outside the locks.
uint64_t arm_locked(Source* s) KESTOV_REQUIRES(timer_mutex()) {
  if (s->start == UINT64_MAX) return 0;
  uint64_t deadline = s->start;
  uint64_t due_now = 0;
  if (manual_time()) {
    const uint64_t now = now_ns();
    if (deadline <= now) {
      // A one-shot that is already due gets no map entry, so it takes no reference and leaves
      // armed false.
      if (!s->interval) return 1;
      // Counts the start itself plus each full interval since. With start 100, interval 30 and now
      // 170 this gives 70 / 30 + 1 = 3 fires, and the deadline moves to 190, the first one after
      // now.
      due_now = (now - deadline) / s->interval + 1;
      deadline += due_now * s->interval;
    }
  }
  retain_internal(s);
  s->key = timer_insert_locked(deadline, TimerEntry{nullptr, nullptr, nullptr, s});
  s->armed = true;
  return due_now;
}

// Source mutex held: what the delivery state asks to be submitted now.
struct Pending {
  bool event = false;
  bool cancel = false;
};
// Claims the step as well as reporting it: inflight or cancel_submitted is set here, so the caller
// must pass the result to submit_steps or the source stalls. Cancellation takes precedence over
// pending data and is handed out once.
Pending next_steps_locked(Source* s) KESTOV_REQUIRES(s->mu) {
  Pending p;
  if (s->suspend > 0 || s->inflight) return p;
  if (s->cancelled) {
    if (!s->cancel_submitted) {
      s->cancel_submitted = true;
      p.cancel = true;
    }
    return p;
  }
  if (s->data > 0 && !s->released) {
    s->inflight = true;
    p.event = true;
  }
  return p;
}

void submit_steps(Source* s, const Pending& p) {
  if (p.event) submit(s, kSourceEvent, nullptr);
  if (p.cancel) submit(s, kSourceCancel, nullptr);
}

}  // namespace

// Returns true only if done travels with a newly queued node and will be set. On false nobody will
// signal it, even though the count may have been added for a later call.
bool source_fire(Source* s, uint64_t count, Event* done) {
  {
    kestov::MutexLock lk(s->mu);
    if (s->cancelled || s->released) return false;
    s->data += count;
    // The count stays in data; the end of the running event or the final resume picks it up.
    if (s->inflight || s->suspend > 0) return false;
    s->inflight = true;
  }
  submit(s, kSourceEvent, done);
  return done != nullptr;
}

void source_run_event(Node* n) {
  auto* s = static_cast<Source*>(n->ctx);
  auto* done = static_cast<Event*>(n->aux);
  node_free(n);
  uint64_t data;
  dispatch_function_t h;
  {
    kestov::MutexLock lk(s->mu);
    data = s->data;
    s->data = 0;
    // Checked again at run time, since a cancel or last release may have come after the node was
    // queued.
    h = (s->cancelled || s->released) ? nullptr : s->handler;
  }
  if (h && data) {
    s->last_data.store(data, std::memory_order_relaxed);
    h(s->ctx.load(std::memory_order_acquire));
  }
  Pending p;
  {
    kestov::MutexLock lk(s->mu);
    // Cleared only after the handler returns, which keeps calls from overlapping and makes a
    // cancel issued during the handler wait until here.
    s->inflight = false;
    p = next_steps_locked(s);
  }
  submit_steps(s, p);
  if (done) done->set();
  release_internal(s);
}

void source_run_cancel(Node* n) {
  auto* s = static_cast<Source*>(n->ctx);
  node_free(n);
  dispatch_function_t h;
  {
    kestov::MutexLock lk(s->mu);
    h = s->cancel_handler;
    // Both handlers are dropped under the lock, but the cancel handler is called outside it, so it
    // can call back into this source without deadlocking.
    s->cancel_handler = nullptr;
    s->handler = nullptr;
  }
  if (h) h(s->ctx.load(std::memory_order_acquire));
  release_internal(s);
}

void source_suspend(Source* s) {
  kestov::MutexLock lk(s->mu);
  ++s->suspend;
}

void source_resume(Source* s) {
  bool activate = false;
  Pending p;
  {
    kestov::MutexLock lk(s->mu);
    if (s->suspend == 0) client_crash("Over-resume of an object");
    // Nested suspends must all be undone first; the first drop to zero also activates the source
    // and arms a timer configured earlier.
    if (--s->suspend == 0) {
      activate = !s->activated;
      s->activated = true;
      p = next_steps_locked(s);
    }
  }
  if (activate) {
    uint64_t due_now = 0;
    {
      kestov::MutexLock lk(s->mu);
      // The lock was released in between, so a cancel, release or set_timer may have intervened;
      // armed prevents a second map entry.
      if (!s->cancelled && !s->released) {
        kestov::MutexLock tl(timer_mutex());
        if (s->configured && !s->armed) due_now = arm_locked(s);
      }
    }
    if (due_now) source_fire(s, due_now, nullptr);
  }
  submit_steps(s, p);
}

void source_xref_dispose(Source* s) {
  bool dropped;
  {
    kestov::MutexLock lk(s->mu);
    if (s->suspend > 0) {
      client_crash(s->activated ? "Release of a suspended object" : "Release of an inactive object");
    }
    // Set before the timer is disarmed, so a fire already on its way is discarded by source_fire.
    s->released = true;
    kestov::MutexLock tl(timer_mutex());
    dropped = disarm_locked(s);
  }
  if (dropped) release_internal(s);
}

Queue* source_dispose(Source* s) { return s->q; }

}  // namespace kd

using namespace kd;

const struct dispatch_source_type_s { int unused; } kdispatch_source_type_timer = {0};

extern "C" {

void dispatch_source_cancel(dispatch_source_t source) {
  Source* s = as_source(source);
  bool dropped;
  Pending p;
  {
    kestov::MutexLock lk(s->mu);
    if (s->cancelled) return;
    s->cancelled = true;
    s->cancelled_flag.store(true, std::memory_order_release);
    // Fires not yet delivered are discarded. An event already queued then finds no data and skips
    // its handler.
    s->data = 0;
    {
      kestov::MutexLock tl(timer_mutex());
      dropped = disarm_locked(s);
    }
    // Yields the cancel step only if nothing is in flight and the source is not suspended;
    // otherwise source_run_event or source_resume submits it later.
    p = next_steps_locked(s);
  }
  if (dropped) release_internal(s);
  submit_steps(s, p);
}

dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         dispatch_queue_t queue) {
  if (type != kTimerType || handle != 0 || (mask & ~DISPATCH_TIMER_STRICT) != 0) return nullptr;
  Queue* q = queue ? as_queue(queue) : default_global();
  retain_internal(q);
  auto* s = new Source();
  s->q = q;
  return reinterpret_cast<dispatch_source_t>(static_cast<Object*>(s));
}

uintptr_t dispatch_source_get_data(dispatch_source_t source) {
  // Holds the fire count of the latest handler call, stored just before that call: 3 if three
  // fires were merged.
  return static_cast<uintptr_t>(as_source(source)->last_data.load(std::memory_order_relaxed));
}

void dispatch_source_set_cancel_handler_f(dispatch_source_t source, dispatch_function_t handler) {
  Source* s = as_source(source);
  kestov::MutexLock lk(s->mu);
  s->cancel_handler = handler;
}

void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler) {
  Source* s = as_source(source);
  kestov::MutexLock lk(s->mu);
  s->handler = handler;
}

void dispatch_source_set_timer(dispatch_source_t source, dispatch_time_t start, uint64_t interval,
                               uint64_t leeway) {
  (void)leeway;
  Source* s = as_source(source);
  bool dropped = false;
  uint64_t due_now = 0;
  {
    kestov::MutexLock lk(s->mu);
    if (s->cancelled || s->released) return;
    kestov::MutexLock tl(timer_mutex());
    // The old entry must go first, because arming overwrites the key needed to erase it.
    dropped = disarm_locked(s);
    s->configured = true;
    s->start = deadline_ns(start);
    // Zero marks a one-shot, so an interval of INT64_MAX or more fires once.
    s->interval = (interval >= static_cast<uint64_t>(INT64_MAX)) ? 0 : interval;
    // Before activation the settings are only recorded, and source_resume arms them.
    if (s->activated) due_now = arm_locked(s);
  }
  if (dropped) release_internal(s);
  if (due_now) source_fire(s, due_now, nullptr);
}

intptr_t dispatch_source_testcancel(dispatch_source_t source) {
  return as_source(source)->cancelled_flag.load(std::memory_order_acquire) ? 1 : 0;
}

}  // extern "C"
