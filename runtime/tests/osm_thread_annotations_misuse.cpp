// Compiled by clang with -Xclang -verify (test osm_thread_annotations_check),
// never linked: each misuse of a guarded field or a lock-requiring helper
// must be reported on its line with the text its comment names, and the
// correct uses around them must pass without a word. A macro that lost its
// attribute, or a lock holder the analysis does not follow, fails the test.
#include "runtime/osm_thread_annotations.h"

struct Counter {
  osm::Mutex mu;
  osm::CondVar cv;
  int n OSM_GUARDED_BY(mu) = 0;
  int* slot OSM_PT_GUARDED_BY(mu) = nullptr;
};

// A table read by many and written by one, and a list whose callbacks may
// take its lock again.
struct Table {
  osm::SharedMutex smu;
  int v OSM_GUARDED_BY(smu) = 0;
  osm::RecursiveMutex rmu;
  int items OSM_GUARDED_BY(rmu) = 0;
};

int peek(Table& t) OSM_REQUIRES_SHARED(t.smu) { return t.v; }

void bump(Counter& c) OSM_REQUIRES(c.mu) { ++c.n; }

void take(Counter& c) OSM_ACQUIRE(c.mu) { c.mu.lock(); }
void give(Counter& c) OSM_RELEASE(c.mu) { c.mu.unlock(); }
void outside(Counter& c) OSM_EXCLUDES(c.mu) {
  osm::MutexLock hold(c.mu);
  ++c.n;
}

// ---- uses the analysis accepts ------------------------------------------------

void scoped(Counter& c) {
  osm::MutexLock hold(c.mu);
  ++c.n;
  bump(c);
  *c.slot = 1;
}

void dropped_and_retaken(Counter& c) {
  osm::MutexLock hold(c.mu);
  hold.unlock();
  outside(c);
  hold.lock();
  ++c.n;
}

void tried(Counter& c) {
  if (!c.mu.try_lock()) return;
  ++c.n;
  c.mu.unlock();
}

void by_hand(Counter& c) {
  take(c);
  ++c.n;
  give(c);
}

void waited(Counter& c) {
  osm::MutexLock hold(c.mu);
  while (c.n != 0) c.cv.wait(c.mu);
}

int unchecked(Counter& c) OSM_NO_THREAD_SAFETY_ANALYSIS { return c.n; }

int read_shared(Table& t) {
  osm::ReaderLock hold(t.smu);
  return t.v + peek(t);
}

void write_exclusive(Table& t) {
  osm::WriterLock hold(t.smu);
  t.v = peek(t) + 1;
}

void recursive_scoped(Table& t) {
  osm::RecursiveMutexLock hold(t.rmu);
  ++t.items;
  hold.unlock();
  hold.lock();
  --t.items;
}

// ---- misuses it reports ---------------------------------------------------------

void unlocked_write(Counter& c) {
  c.n = 1;  // expected-warning {{writing variable 'n' requires holding mutex 'c.mu' exclusively}}
}

int unlocked_read(Counter& c) {
  return c.n;  // expected-warning {{reading variable 'n' requires holding mutex 'c.mu'}}
}

void unlocked_pointee(Counter& c) {
  *c.slot = 2;  // expected-warning {{writing the value pointed to by 'slot' requires holding mutex 'c.mu' exclusively}}
}

void after_unlock(Counter& c) {
  osm::MutexLock hold(c.mu);
  hold.unlock();
  ++c.n;  // expected-warning {{writing variable 'n' requires holding mutex 'c.mu' exclusively}}
}

void helper_unlocked(Counter& c) {
  bump(c);  // expected-warning {{calling function 'bump' requires holding mutex 'c.mu' exclusively}}
}

void excluded_held(Counter& c) {
  osm::MutexLock hold(c.mu);
  outside(c);  // expected-warning {{cannot call function 'outside' while mutex 'c.mu' is held}}
}

void wait_unlocked(Counter& c) {
  c.cv.wait(c.mu);  // expected-warning {{calling function 'wait' requires holding mutex 'c.mu' exclusively}}
}

void not_released(Counter& c) {
  c.mu.lock();  // expected-note {{mutex acquired here}}
}  // expected-warning {{mutex 'c.mu' is still held at the end of function}}

void twice(Counter& c) {
  osm::MutexLock hold(c.mu);  // expected-note {{mutex acquired here}}
  c.mu.lock();  // expected-warning {{acquiring mutex 'c.mu' that is already held}}
  c.mu.unlock();
}

void write_under_reader(Table& t) {
  osm::ReaderLock hold(t.smu);
  t.v = 1;  // expected-warning {{writing variable 'v' requires holding mutex 't.smu' exclusively}}
}

int peek_unlocked(Table& t) {
  return peek(t);  // expected-warning {{calling function 'peek' requires holding mutex 't.smu'}}
}

void recursive_unlocked(Table& t) {
  ++t.items;  // expected-warning {{writing variable 'items' requires holding mutex 't.rmu' exclusively}}
}

// Keeps the functions above from being unused.
void osm_thread_annotations_misuse_uses(Counter* c, Table* t) {
  scoped(*c);
  dropped_and_retaken(*c);
  tried(*c);
  by_hand(*c);
  waited(*c);
  (void)unchecked(*c);
  unlocked_write(*c);
  (void)unlocked_read(*c);
  unlocked_pointee(*c);
  after_unlock(*c);
  helper_unlocked(*c);
  excluded_held(*c);
  wait_unlocked(*c);
  not_released(*c);
  twice(*c);
  (void)read_shared(*t);
  write_exclusive(*t);
  recursive_scoped(*t);
  write_under_reader(*t);
  (void)peek_unlocked(*t);
  recursive_unlocked(*t);
}
