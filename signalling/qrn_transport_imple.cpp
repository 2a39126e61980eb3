/*
 * Supplies names for transport states, passes handle retain and release on to the object runtime,
 * and implements the two callback holders an implementation embeds. Both holders copy what they
 * need under their lock and call out only after dropping it, so a callback may change the same
 * holder without deadlock.
 */
#include "signalling/qrn_transport_imple.h"

#include <new>

const char* qrn_transport_state_get_name(uint32_t state) {
  switch (state) {
    case QRN_TRANSPORT_STATE_IDLE:
      return "IDLE";
    case QRN_TRANSPORT_STATE_CONNECTING:
      return "CONNECTING";
    case QRN_TRANSPORT_STATE_CONNECTED:
      return "CONNECTED";
    case QRN_TRANSPORT_STATE_DISCONNETED:
      return "DISCONNETED";
    default:
      return "unknown";
  }
}

void qrn_transport_imple_release(qrn_transport_imple_t* handle) { osm_obj_release_default(handle); }

bool qrn_transport_imple_retain(qrn_transport_imple_t* handle) { return osm_obj_retain_default(handle); }

bool qrn_transport_state_handlers::add(qrn_transport_imple_state_fn fn, void* context) {
  osm::MutexLock g(lock_);
  try {
    // Duplicates are kept: a pair added twice is called twice, and a single remove() drops both.
    entries_.push_back({fn, context});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void qrn_transport_state_handlers::clear() {
  osm::MutexLock g(lock_);
  entries_.clear();
}

void qrn_transport_state_handlers::notify(uint32_t state) {
  std::vector<entry> copy;
  {
    osm::MutexLock g(lock_);
    // The snapshot decides who is called. An entry removed while this round runs is still called
    // from the copy, so its context must outlive the round.
    copy = entries_;
  }
  for (const entry& e : copy)
    if (e.fn) e.fn(state, e.context);
}

void qrn_transport_state_handlers::remove(qrn_transport_imple_state_fn fn, void* context) {
  osm::MutexLock g(lock_);
  std::erase_if(entries_, [&](const entry& e) { return e.fn == fn && e.context == context; });
}

void qrn_transport_recv_target::deliver(const osm_sockaddr_t* from, const uint8_t* data, size_t length) {
  qrn_transport_imple_recv_fn fn;
  void* context;
  {
    osm::MutexLock g(lock_);
    fn = fn_;
    context = context_;
  }
  if (fn) fn(from, data, length, context);
}

void qrn_transport_recv_target::set(qrn_transport_imple_recv_fn fn, void* context) {
  osm::MutexLock g(lock_);
  fn_ = fn;
  context_ = context;
}
