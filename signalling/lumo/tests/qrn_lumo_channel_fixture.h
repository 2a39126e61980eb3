// Test helpers for the media channel: an event recorder that copies what
// the notifier gets, a finalizer counter, a channel on its own work queue,
// and a way to let the sessions' pending timers run out under the test clock
// so that a released channel's memory goes before the test ends.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"
#include "signalling/lumo/qrn_lumo_channel_int.h"

// One event as the notifier saw it.
struct ChEvent {
  uint32_t event = 0;
  bool has_result = false;
  uint32_t nok = 0;
  uint32_t rel_code = 0;
  std::string phrase;
  uint32_t req_state = 0;
  qrn_lumo_msg_t* req = nullptr;  // retained
  qrn_lumo_msg_t* rsp = nullptr;  // retained
  qrn_lumo_msg_t* msg = nullptr;  // retained
  std::chrono::steady_clock::time_point when;
};

class ChRecorder {
 public:
  ChRecorder() = default;
  ChRecorder(const ChRecorder&) = delete;
  ChRecorder& operator=(const ChRecorder&) = delete;
  ~ChRecorder() { Clear(); }

  void Attach(qrn_lumo_channel_t* ch) { qrn_lumo_channel_add_event_notifier(ch, &ChRecorder::Fn, this); }

  static void Fn(qrn_lumo_channel_t*, uint32_t event, void* data, void* user) {
    auto* self = static_cast<ChRecorder*>(user);
    ChEvent e;
    e.event = event;
    e.when = std::chrono::steady_clock::now();
    if (event == QRN_LUMO_CHANNEL_EVT_CLOSED || (event == QRN_LUMO_CHANNEL_EVT_BRIDGED && data != nullptr)) {
      const auto* r = static_cast<const qrn_lumo_result_t*>(data);
      e.has_result = true;
      e.nok = r->nok;
      e.rel_code = r->rel_code;
      e.phrase = r->rel_phrase != nullptr ? r->rel_phrase : "";
    } else if (event == QRN_LUMO_CHANNEL_EVT_UPDATED_REQ_ST) {
      const auto* r = static_cast<const qrn_lumo_channel_reqst_t*>(data);
      e.req_state = r->state;
      e.req = r->req;
      e.rsp = r->rsp;
      qrn_lumo_msg_retain(e.req);
      qrn_lumo_msg_retain(e.rsp);
    } else if (event == QRN_LUMO_CHANNEL_EVT_RECVED_MSG) {
      e.msg = static_cast<qrn_lumo_msg_t*>(data);
      qrn_lumo_msg_retain(e.msg);
    }
    std::function<void(const ChEvent&)> hook;
    {
      std::lock_guard<std::mutex> g(self->mu_);
      hook = self->hook_;
    }
    if (hook) hook(e);
    std::lock_guard<std::mutex> g(self->mu_);
    self->events_.push_back(e);
  }

  std::vector<ChEvent> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  std::vector<uint32_t> Kinds() {
    std::vector<uint32_t> out;
    for (const auto& e : Events()) out.push_back(e.event);
    return out;
  }
  size_t Count(uint32_t event) {
    size_t n = 0;
    for (const auto& e : Events()) n += e.event == event;
    return n;
  }
  bool WaitCount(uint32_t event, size_t n, int timeout_ms = 5000) {
    return WaitFor([&] { return Count(event) >= n; }, timeout_ms);
  }
  // The first event of that kind (a copy; the messages stay owned here).
  ChEvent First(uint32_t event) {
    for (const auto& e : Events())
      if (e.event == event) return e;
    return ChEvent{};
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    for (auto& e : events_) {
      qrn_lumo_msg_release(e.req);
      qrn_lumo_msg_release(e.rsp);
      qrn_lumo_msg_release(e.msg);
    }
    events_.clear();
  }

  // Runs on the channel's queue inside the notifier, before recording. Set
  // under the lock: the channel may be delivering while the test sets it.
  void SetHook(std::function<void(const ChEvent&)> hook) {
    std::lock_guard<std::mutex> g(mu_);
    hook_ = std::move(hook);
  }

 private:
  std::function<void(const ChEvent&)> hook_;
  std::mutex mu_;
  std::vector<ChEvent> events_;
};

// Counts finalizer calls; `after` records the notifier calls seen before it.
struct FinalizerProbe {
  std::atomic<int> calls{0};
  static void Fn(qrn_lumo_channel_t*, void* user) { static_cast<FinalizerProbe*>(user)->calls++; }
  void Attach(qrn_lumo_channel_t* ch) { qrn_lumo_channel_set_finalizer(ch, &FinalizerProbe::Fn, this); }
};

// The captured log on stderr when the current test failed (network tests
// are best understood from it).
inline void DumpLogOnFailure(LogCapture& log) {
  if (!::testing::Test::HasFailure() && getenv("LUMO_DUMP") == nullptr) return;
  for (const auto& l : log.Lines()) fprintf(stderr, "%s", l.line.c_str());
}

// Runs fn on the queue and waits.
inline void RunOn(osm_workqueue_t* q, const std::function<void()>& fn) {
  osm_workqueue_sync(
      q, [](void* arg) { (*static_cast<const std::function<void()>*>(arg))(); },
      const_cast<std::function<void()>*>(&fn));
}

// Sessions keep running transactions and timers for up to the transaction
// time-out (10 s) after their last user let them go; under the test clock
// those run out at once. Waits until pred holds.
inline bool RunOutTimers(const std::function<bool()>& pred) {
  if (pred()) return true;
  if (!kdispatch_testclock_enabled() && kdispatch_testclock_enable() != 0) return WaitFor(pred, 15000);
  // Work that a fired timer posts runs on its queue soon after; what it
  // schedules in turn fires on a later step. How much real time the queues
  // need for a step depends on the machine's load, so the steps go on for a
  // span of real time, not for a number of steps (40 steps of 2 ms ran out
  // under a loaded CI machine before the last finaliser).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    kdispatch_testclock_advance(500000000ull);
    WaitFor(pred, 20);
  }
  return true;
}

inline qrn_lumo_channel_config_t ChConfig(uint32_t keepalive_ms, uint32_t conn_timeout_ms, uint32_t policy = 0) {
  qrn_lumo_channel_config_t c;
  qrn_lumo_channel_config_init(&c);
  c.keepalive_interval = keepalive_ms;
  c.conn_timeout = conn_timeout_ms;
  c.private_policy = policy;
  return c;
}

// A work queue and a zone for a channel, released at the end of the test.
struct ChEnv {
  osm_workqueue_t* q = nullptr;
  osm_zone_t* zone = nullptr;
  explicit ChEnv(const char* name = "lumo-ch-q") {
    q = osm_workqueue_create(nullptr, name, OSM_WQ_PRIO_DEFAULT);
    zone = osm_zone_create("lumo-ch-test");
  }
  ~ChEnv() {
    osm_obj_release_default(zone);
    osm_workqueue_release(q);
  }
  ChEnv(const ChEnv&) = delete;
  ChEnv& operator=(const ChEnv&) = delete;
};
