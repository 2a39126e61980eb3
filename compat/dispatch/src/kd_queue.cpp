// Queues: task nodes, worker pools, serial queues (an intrusive multi-producer
// single-consumer list per queue), the global and main queues, and the
// asynchronous and synchronous calls.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kd_internal.h"
#include <dispatch/kdispatch_inline.h>

namespace kd {

// ---- node pool ------------------------------------------------------------------

// Nodes are allocated in chunks that are never returned to the heap. Each
// thread keeps a private free list; surplus goes to a shared stack of fixed
// batches, so producer threads (which allocate) and worker threads (which
// free) meet the shared lock once per batch.
namespace {

constexpr uint32_t kBatch = 64;

struct NodeDepot {
  kestov::Mutex mu;  // guards batches and chunks
  std::vector<Node*> batches KESTOV_GUARDED_BY(mu);  // each a list of kBatch nodes linked by next
  std::vector<Node*> chunks KESTOV_GUARDED_BY(mu);   // every chunk, kept for the life of the process
};

NodeDepot& depot() {
  static NodeDepot* d = new NodeDepot();
  return *d;
}

struct NodeCache {
  Node* head = nullptr;
  uint32_t count = 0;

  Node* take_batch() {
    Node* first = head;
    Node* last = head;
    for (uint32_t i = 1; i < kBatch; ++i) last = last->next.load(std::memory_order_relaxed);
    head = last->next.load(std::memory_order_relaxed);
    last->next.store(nullptr, std::memory_order_relaxed);
    count -= kBatch;
    return first;
  }

  ~NodeCache() {
    NodeDepot& d = depot();
    while (count >= kBatch) {
      Node* b = take_batch();
      kestov::MutexLock lk(d.mu);
      d.batches.push_back(b);
    }
    // A short remainder stays in its chunk; chunks are never freed.
  }
};

thread_local NodeCache t_cache;

void refill(NodeCache& c) {
  NodeDepot& d = depot();
  {
    kestov::MutexLock lk(d.mu);
    if (!d.batches.empty()) {
      c.head = d.batches.back();
      d.batches.pop_back();
      c.count = kBatch;
      return;
    }
  }
  Node* chunk = new Node[kBatch];
  for (uint32_t i = 0; i + 1 < kBatch; ++i) chunk[i].next.store(&chunk[i + 1], std::memory_order_relaxed);
  chunk[kBatch - 1].next.store(nullptr, std::memory_order_relaxed);
  {
    kestov::MutexLock lk(d.mu);
    d.chunks.push_back(chunk);
  }
  c.head = chunk;
  c.count = kBatch;
}

}  // namespace

Node* node_alloc() {
  NodeCache& c = t_cache;
  if (!c.head) refill(c);
  Node* n = c.head;
  c.head = n->next.load(std::memory_order_relaxed);
  --c.count;
  n->next.store(nullptr, std::memory_order_relaxed);
  n->aux = nullptr;
  return n;
}

void node_free(Node* n) {
  NodeCache& c = t_cache;
  n->next.store(c.head, std::memory_order_relaxed);
  c.head = n;
  if (++c.count >= 2 * kBatch) {
    Node* b = c.take_batch();
    NodeDepot& d = depot();
    kestov::MutexLock lk(d.mu);
    d.batches.push_back(b);
  }
}

// ---- process-wide queues --------------------------------------------------------------

namespace {

struct Attr final : Object {
  Attr() : Object(Kind::Attr, true) {}
  dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
  int relpri = 0;
};

constexpr dispatch_qos_class_t kQosClasses[] = {
    QOS_CLASS_UNSPECIFIED, QOS_CLASS_BACKGROUND,     QOS_CLASS_UTILITY,
    QOS_CLASS_DEFAULT,     QOS_CLASS_USER_INITIATED, QOS_CLASS_USER_INTERACTIVE,
};
constexpr int kNumQos = sizeof(kQosClasses) / sizeof(kQosClasses[0]);
constexpr int kNumRelpri = 1 - QOS_MIN_RELATIVE_PRIORITY;

enum PoolIndex { kPoolBackground, kPoolLow, kPoolDefault, kPoolHigh, kPoolMain, kNumPools };

struct Runtime {
  Pool pools[kNumPools];
  Queue* globals[4] = {};
  Queue* main = nullptr;
  Attr attrs[kNumQos][kNumRelpri];

  Runtime() {
    static const char* const kPoolNames[kNumPools] = {"kdispatch-bg", "kdispatch-low", "kdispatch-dflt",
                                                      "kdispatch-high", "kdispatch-main"};
    static const char* const kGlobalLabels[4] = {"com.apple.root.background-qos",
                                                 "com.apple.root.utility-qos", "com.apple.root.default-qos",
                                                 "com.apple.root.user-initiated-qos"};
    static const dispatch_qos_class_t kGlobalQos[4] = {QOS_CLASS_BACKGROUND, QOS_CLASS_UTILITY,
                                                       QOS_CLASS_DEFAULT, QOS_CLASS_USER_INITIATED};
    for (int i = 0; i < kNumPools; ++i) pools[i].name = kPoolNames[i];
    for (int i = 0; i < 4; ++i) {
      Queue* g = new Queue(true);
      g->label = kGlobalLabels[i];
      g->qos = kGlobalQos[i];
      g->pool = &pools[i];
      g->serial = false;
      pools[i].global = g;
      globals[i] = g;
    }
    Pool& mp = pools[kPoolMain];
    mp.max_threads = 1;
    mp.keep_threads = true;
    mp.global = globals[kPoolDefault];
    main = new Queue(true);
    main->label = "com.apple.main-thread";
    main->pool = &mp;
    main->target = globals[kPoolDefault];
    main->thread_bound = true;
    main->link.kind = kQueueLink;
    main->link.ctx = main;
    for (int c = 0; c < kNumQos; ++c) {
      for (int r = 0; r < kNumRelpri; ++r) {
        attrs[c][r].qos = kQosClasses[c];
        attrs[c][r].relpri = -r;
      }
    }
  }
};

Runtime& rt() {
  static Runtime* r = new Runtime();
  return *r;
}

int pool_for_qos(dispatch_qos_class_t qos) {
  switch (qos) {
    case QOS_CLASS_BACKGROUND:
      return kPoolBackground;
    case QOS_CLASS_UTILITY:
      return kPoolLow;
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_USER_INTERACTIVE:
      return kPoolHigh;
    default:
      return kPoolDefault;
  }
}

dispatch_queue_t handle(Queue* q) { return reinterpret_cast<dispatch_queue_t>(static_cast<Object*>(q)); }

thread_local Frame* t_frame = nullptr;

struct FrameScope {
  Frame f;
  Frame* saved;
  FrameScope(Queue* q, Frame* parent) : f{q, parent}, saved(t_frame) { t_frame = &f; }
  ~FrameScope() { t_frame = saved; }
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;
};

// ---- worker pools ----------------------------------------------------------------------

constexpr uint64_t kIdleExitNs = 5 * NSEC_PER_SEC;
constexpr unsigned kDrainBudget = 512;  // tasks of one queue before others get a turn

}  // namespace

struct Worker {
  Pool* pool;
  // next_idle and parked are guarded by pool->mu. They are reached through
  // the pool whose stack holds the worker, a lock the analysis cannot tie to
  // `pool`, so they carry no annotation.
  Worker* next_idle = nullptr;
  bool parked = false;  // on the pool's idle stack
  // 0 parked and about to sleep, 1 claimed by a producer, 2 parked and asleep.
  std::atomic<uint32_t> wake{0};
};

namespace {

struct SyncWaiter {
  dispatch_function_t fn;
  void* ctx;
  Frame* parent;
  Event done;
};

void drain(Queue* q);

// Runs one node taken from q (q: the serial queue, or the global queue of a
// pool task). The node goes back to the pool before the work runs.
void run_node(Queue* q, Node* n) {
  const uint32_t kind = n->kind;
  dispatch_function_t fn = n->fn;
  void* ctx = n->ctx;
  void* aux = n->aux;
  switch (kind) {
    case kTask:
      node_free(n);
      fn(ctx);
      return;
    case kGroupTask:
      node_free(n);
      fn(ctx);
      group_leave(static_cast<Group*>(aux));
      return;
    case kTrackedTask:
      node_free(n);
      fn(ctx);
      static_cast<Event*>(aux)->set();
      return;
    case kSync: {
      node_free(n);
      auto* w = static_cast<SyncWaiter*>(ctx);
      {
        FrameScope scope(q, w->parent);
        w->fn(w->ctx);
      }
      w->done.set();
      return;
    }
    case kSourceEvent:
      source_run_event(n);
      return;
    case kSourceCancel:
      source_run_cancel(n);
      return;
    default:
      client_crash("corrupt task node");
  }
}

void run_pool_item(Pool* p, Node* n) {
  if (n->kind == kQueueLink) {
    drain(static_cast<Queue*>(n->ctx));
    return;
  }
  FrameScope scope(p->global, nullptr);
  run_node(p->global, n);
}

void* worker_main(void* arg) {
  Worker w;
  w.pool = static_cast<Pool*>(arg);
  Pool* p = w.pool;
  pthread_setname_np(pthread_self(), p->name.c_str());
  kestov::MutexLock lk(p->mu);
  for (;;) {
    if (Node* n = p->head) {
      p->head = n->next.load(std::memory_order_relaxed);
      if (!p->head) p->tail = nullptr;
      lk.unlock();
      run_pool_item(p, n);
      lk.lock();
      continue;
    }
    w.parked = true;
    w.wake.store(0, std::memory_order_relaxed);
    w.next_idle = p->idle;
    p->idle = &w;
    lk.unlock();
    // Sleep at once: work mostly reaches a pool far apart (a packet, a frame,
    // a timer), where spinning first would find none and cost its length on
    // top of the sleep and wake-up.
    bool timed_out = false;
    uint32_t awake = 0;
    if (w.wake.compare_exchange_strong(awake, 2, std::memory_order_acq_rel)) {
      if (p->keep_threads) {
        while (w.wake.load(std::memory_order_acquire) == 2) futex_wait(&w.wake, 2, nullptr);
      } else {
        struct timespec rel = {static_cast<time_t>(kIdleExitNs / NSEC_PER_SEC), 0};
        timed_out = !futex_wait(&w.wake, 2, &rel);
      }
    }
    lk.lock();
    if (w.parked) {  // not claimed by a producer: timed out or woken spuriously
      for (Worker** pp = &p->idle; *pp; pp = &(*pp)->next_idle) {
        if (*pp == &w) {
          *pp = w.next_idle;
          break;
        }
      }
      w.parked = false;
      if (timed_out && !p->head) {
        --p->threads;
        return nullptr;
      }
    }
  }
}

void start_worker(Pool* p) {
  // Workers take no asynchronous signals; those belong to the process's own
  // threads.
  sigset_t all, old;
  sigfillset(&all);
  for (int s : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigdelset(&all, s);
  pthread_sigmask(SIG_BLOCK, &all, &old);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  const int rc = pthread_create(&tid, &attr, worker_main, p);
  pthread_attr_destroy(&attr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (rc == 0) return;
  bool none;
  {
    kestov::MutexLock lk(p->mu);
    none = --p->threads == 0;
  }
  std::fprintf(stderr, "kdispatch: cannot start a worker thread for %s: %s\n", p->name.c_str(),
               std::strerror(rc));
  if (none) std::abort();  // nothing would ever run the queued work
}

void pool_enqueue(Pool* p, Node* n) {
  n->next.store(nullptr, std::memory_order_relaxed);
  Worker* w = nullptr;
  bool spawn = false;
  {
    kestov::MutexLock lk(p->mu);
    if (p->tail) {
      p->tail->next.store(n, std::memory_order_relaxed);
    } else {
      p->head = n;
    }
    p->tail = n;
    if (p->idle) {
      w = p->idle;
      p->idle = w->next_idle;
      w->parked = false;
      // Claimed under the lock: the worker cannot end before seeing this.
      if (w->wake.exchange(1, std::memory_order_acq_rel) != 2) w = nullptr;  // not asleep yet
    } else if (p->threads < p->max_threads) {
      ++p->threads;
      spawn = true;
    }
  }
  if (w) {
    futex_wake(&w->wake, 1);  // a system call on the address: no access to w
  } else if (spawn) {
    start_worker(p);
  }
}

// ---- serial queues ------------------------------------------------------------------

void schedule(Queue* q) { pool_enqueue(q->pool, &q->link); }

// Claims the queue for draining if it has work and nobody runs it.
void try_activate(Queue* q, uint64_t s) {
  while ((s & (kActive | kSuspendMask)) == 0 && (s & kPendingMask) != 0) {
    if (q->state.compare_exchange_weak(s, s | kActive, std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      retain_internal(q);
      schedule(q);
      return;
    }
  }
}

void serial_push(Queue* q, Node* n) {
  n->next.store(nullptr, std::memory_order_relaxed);
  Node* prev = q->tail.exchange(n, std::memory_order_acq_rel);
  prev->next.store(n, std::memory_order_release);
  const uint64_t s = q->state.fetch_add(1, std::memory_order_acq_rel) + 1;
  if ((s & (kActive | kSuspendMask)) == 0) try_activate(q, s);
}

// Takes the oldest node. Only called when the pending count says one is
// there; a producer may still be linking it in, so wait for the link.
Node* serial_pop(Queue* q) {
  for (;;) {
    Node* head = q->head;
    Node* next = head->next.load(std::memory_order_acquire);
    if (head == &q->stub) {
      if (!next) {
        cpu_relax();
        continue;
      }
      q->head = next;
      head = next;
      next = next->next.load(std::memory_order_acquire);
    }
    if (next) {
      q->head = next;
      return head;
    }
    if (q->tail.load(std::memory_order_acquire) != head) {
      cpu_relax();
      continue;
    }
    // head is the last node: put the stub behind it so it can be detached.
    q->stub.next.store(nullptr, std::memory_order_relaxed);
    Node* prev = q->tail.exchange(&q->stub, std::memory_order_acq_rel);
    prev->next.store(&q->stub, std::memory_order_release);
    next = head->next.load(std::memory_order_acquire);
    if (next) {
      q->head = next;
      return head;
    }
    cpu_relax();
  }
}

// Gives up the ownership that try_activate or the sync fast path took, after
// `consumed` nodes ran. When runnable work is left the queue stays active
// and goes to the back of its pool, so other queues get their turn;
// otherwise it goes idle and its internal reference is released.
void settle(Queue* q, uint64_t consumed) {
  uint64_t s = q->state.load(std::memory_order_acquire);
  for (;;) {
    uint64_t ns = s - consumed;
    const bool more = (ns & kPendingMask) != 0 && (ns & kSuspendMask) == 0;
    if (!more) ns &= ~kActive;
    if (q->state.compare_exchange_weak(s, ns, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (more) {
        schedule(q);
      } else {
        release_internal(q);
      }
      return;
    }
  }
}

void drain(Queue* q) {
  uint64_t consumed = 0;
  unsigned budget = kDrainBudget;
  {
    FrameScope scope(q, nullptr);
    while (budget) {
      const uint64_t s = q->state.load(std::memory_order_acquire);
      if ((s & kPendingMask) <= consumed || (s & kSuspendMask) != 0) break;
      run_node(q, serial_pop(q));
      ++consumed;
      --budget;
    }
  }
  settle(q, consumed);
}

bool chain_holds(Queue* q) {
  for (Frame* f = t_frame; f; f = f->parent) {
    if (f->q == q) return true;
  }
  return false;
}

void* lookup_specific(Queue* q, const void* key) {
  kestov::MutexLock lk(q->spec_mu);
  for (const Specific& s : q->specifics) {
    if (s.key == key) return s.value;
  }
  return nullptr;
}

Queue* checked_queue(dispatch_queue_t h, const char* what) {
  Queue* q = as_queue(h);
  if (!q) client_crash(what);
  return q;
}

}  // namespace

Queue* as_queue(dispatch_queue_t h) {
  if (!h) return nullptr;
  Object* o = reinterpret_cast<Object*>(h);
  if (o->kind != Kind::Queue) client_crash("object is not a queue");
  return static_cast<Queue*>(o);
}

Queue* default_global() { return rt().globals[kPoolDefault]; }

void queue_push(Queue* q, Node* n) {
  if (q->serial) {
    serial_push(q, n);
  } else {
    pool_enqueue(q->pool, n);
  }
}

void queue_suspend(Queue* q) {
  if (!q->serial) return;
  q->state.fetch_add(kSuspendOne, std::memory_order_acq_rel);
}

void queue_resume(Queue* q) {
  if (!q->serial) return;
  uint64_t s = q->state.load(std::memory_order_acquire);
  for (;;) {
    if ((s & kSuspendMask) == 0) client_crash("Over-resume of an object");
    uint64_t ns = s - kSuspendOne;
    const bool start = (ns & (kSuspendMask | kActive)) == 0 && (ns & kPendingMask) != 0;
    if (start) ns |= kActive;
    if (q->state.compare_exchange_weak(s, ns, std::memory_order_acq_rel, std::memory_order_acquire)) {
      if (start) {
        retain_internal(q);
        schedule(q);
      }
      return;
    }
  }
}

void queue_xref_dispose(Queue* q) {
  if ((q->state.load(std::memory_order_acquire) & kSuspendMask) != 0) {
    client_crash("Release of a suspended object");
  }
}

Queue* queue_dispose(Queue* q) {
  std::vector<Specific> specifics;
  {
    kestov::MutexLock lk(q->spec_mu);
    specifics.swap(q->specifics);
  }
  for (const Specific& s : specifics) {
    if (s.value && s.destructor) dispatch_async_f(handle(default_global()), s.value, s.destructor);
  }
  return q->target ? q->target : default_global();
}

}  // namespace kd

using namespace kd;

extern "C" {

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  Queue* q = checked_queue(queue, "dispatch_async_f with a NULL queue");
  if (!work) client_crash("dispatch_async_f with a NULL function");
  Node* n = node_alloc();
  n->kind = kTask;
  n->fn = work;
  n->ctx = context;
  queue_push(q, n);
}

dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags) {
  if (flags != 0) return nullptr;
  Runtime& r = rt();
  switch (identifier) {
    case DISPATCH_QUEUE_PRIORITY_HIGH:
    case QOS_CLASS_USER_INITIATED:
    case QOS_CLASS_USER_INTERACTIVE:
      return handle(r.globals[kPoolHigh]);
    case DISPATCH_QUEUE_PRIORITY_DEFAULT:
    case QOS_CLASS_DEFAULT:
      return handle(r.globals[kPoolDefault]);
    case DISPATCH_QUEUE_PRIORITY_LOW:
    case QOS_CLASS_UTILITY:
      return handle(r.globals[kPoolLow]);
    case DISPATCH_QUEUE_PRIORITY_BACKGROUND:
    case QOS_CLASS_BACKGROUND:
      return handle(r.globals[kPoolBackground]);
    default:
      return nullptr;
  }
}

dispatch_queue_t dispatch_get_main_queue(void) { return handle(rt().main); }

void* dispatch_get_specific(const void* key) {
  Frame* f = t_frame;
  if (!f || !key) return nullptr;
  void* v = lookup_specific(f->q, key);
  if (!v && f->q->target) v = lookup_specific(f->q->target, key);
  return v;
}

dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr,
                                                              dispatch_qos_class_t qos_class,
                                                              int relative_priority) {
  (void)attr;  // only serial attributes exist; the class replaces the old one
  if (relative_priority > 0 || relative_priority < QOS_MIN_RELATIVE_PRIORITY) return nullptr;
  for (int c = 0; c < kNumQos; ++c) {
    if (kQosClasses[c] == qos_class) {
      Object* o = &rt().attrs[c][-relative_priority];
      return reinterpret_cast<dispatch_queue_attr_t>(o);
    }
  }
  return nullptr;
}

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  dispatch_qos_class_t qos = QOS_CLASS_UNSPECIFIED;
  int relpri = 0;
  if (attr) {
    Object* o = reinterpret_cast<Object*>(attr);
    if (o->kind != Kind::Attr) return nullptr;
    qos = static_cast<Attr*>(o)->qos;
    relpri = static_cast<Attr*>(o)->relpri;
  }
  Runtime& r = rt();
  auto* q = new Queue(false);
  q->label = label ? label : "";
  q->qos = qos;
  q->relpri = relpri;
  const int pi = pool_for_qos(qos);
  q->pool = &r.pools[pi];
  q->target = r.globals[pi];
  q->link.kind = kQueueLink;
  q->link.ctx = q;
  return handle(q);
}

const char* dispatch_queue_get_label(dispatch_queue_t queue) {
  Queue* q = as_queue(queue);
  if (!q) {
    Frame* f = t_frame;
    if (!f) return "com.apple.root.default-qos.overcommit";
    q = f->q;
  }
  return q->label.c_str();
}

dispatch_qos_class_t dispatch_queue_get_qos_class(dispatch_queue_t queue, int* relative_priority) {
  Queue* q = as_queue(queue);
  if (relative_priority) *relative_priority = q ? q->relpri : 0;
  return q ? q->qos : QOS_CLASS_UNSPECIFIED;
}

void* dispatch_queue_get_specific(dispatch_queue_t queue, const void* key) {
  Queue* q = as_queue(queue);
  if (!q || !key) return nullptr;
  return lookup_specific(q, key);
}

void dispatch_queue_set_specific(dispatch_queue_t queue, const void* key, void* context,
                                 dispatch_function_t destructor) {
  Queue* q = as_queue(queue);
  if (!q || !key) return;
  Specific old{nullptr, nullptr, nullptr};
  {
    kestov::MutexLock lk(q->spec_mu);
    auto it = std::find_if(q->specifics.begin(), q->specifics.end(),
                           [key](const Specific& s) { return s.key == key; });
    if (it != q->specifics.end()) {
      old = *it;
      if (context) {
        *it = Specific{key, context, destructor};
      } else {
        q->specifics.erase(it);
      }
    } else if (context) {
      q->specifics.push_back(Specific{key, context, destructor});
    }
  }
  if (old.value && old.destructor) dispatch_async_f(handle(default_global()), old.value, old.destructor);
}

void kdispatch_async_or_run_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  Queue* q = checked_queue(queue, "kdispatch_async_or_run_f with a NULL queue");
  if (!work) client_crash("kdispatch_async_or_run_f with a NULL function");
  if (q->serial && !q->thread_bound) {
    // Claimed as dispatch_sync_f's fast path claims it: idle means no
    // pending node, no suspension and nobody draining.
    uint64_t idle = 0;
    if (q->state.compare_exchange_strong(idle, kActive, std::memory_order_acq_rel, std::memory_order_relaxed)) {
      retain_internal(q);
      {
        FrameScope scope(q, t_frame);
        work(context);
      }
      settle(q, 0);
      return;
    }
  } else if (!q->serial) {
    // A concurrent queue starts its work in submission order: the work may
    // start here and now only when nothing submitted before it still waits
    // for a worker.
    bool waiting;
    {
      kestov::MutexLock lk(q->pool->mu);
      waiting = q->pool->head != nullptr;
    }
    if (!waiting) {
      FrameScope scope(q, t_frame);
      work(context);
      return;
    }
  }
  dispatch_async_f(queue, context, work);
}

void dispatch_sync_f(dispatch_queue_t queue, void* context, dispatch_function_t work) {
  Queue* q = checked_queue(queue, "dispatch_sync_f with a NULL queue");
  if (!work) client_crash("dispatch_sync_f with a NULL function");
  if (!q->serial) {
    FrameScope scope(q, t_frame);
    work(context);
    return;
  }
  // Waiting for a queue that this thread (or a sync caller it runs for) is
  // running would never end: run the work here and now.
  if (chain_holds(q)) {
    work(context);
    return;
  }
  if (!q->thread_bound) {
    uint64_t idle = 0;
    if (q->state.compare_exchange_strong(idle, kActive, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
      retain_internal(q);
      {
        FrameScope scope(q, t_frame);
        work(context);
      }
      settle(q, 0);
      return;
    }
  }
  SyncWaiter w{work, context, t_frame, {}};
  Node* n = node_alloc();
  n->kind = kSync;
  n->ctx = &w;
  serial_push(q, n);
  w.done.wait();
}

}  // extern "C"
