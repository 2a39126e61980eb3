// Test helpers for the path selector: an event recorder for the selector's
// notifier, a finalizer probe, a user agent and start arguments with a
// candidate list.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_wait.h"

// One selector event as the notifier saw it.
struct SelEvent {
  uint32_t event = 0;
  uint32_t state = 0;  // the selector's state when the notifier ran (events are posted: it may have moved on)
  qrn_lumo_channel_t* channel = nullptr;  // not retained: compare only
  uint32_t channel_type = 0;
  std::string channel_desc;
  std::chrono::steady_clock::time_point when;
  uint64_t mono_ns = 0;
};

class SelRecorder {
 public:
  void Attach(qrn_lumo_selector_t* sel) { qrn_lumo_selector_set_event_notifier(sel, &SelRecorder::Fn, this); }

  static void Fn(qrn_lumo_selector_t* sel, uint32_t event, void* param, void* user) {
    auto* self = static_cast<SelRecorder*>(user);
    SelEvent e;
    e.event = event;
    e.state = qrn_lumo_selector_get_state(sel);
    e.channel = static_cast<qrn_lumo_channel_t*>(param);
    if (e.channel != nullptr) {
      e.channel_type = qrn_lumo_channel_get_type(e.channel);
      e.channel_desc = qrn_lumo_channel_get_desc(e.channel);
    }
    e.when = std::chrono::steady_clock::now();
    e.mono_ns = static_cast<uint64_t>(osm_time_get_mono_ns());
    {
      std::lock_guard<std::mutex> g(self->mu_);
      self->events_.push_back(e);
    }
    if (self->hook) self->hook(sel, e);
  }

  std::vector<SelEvent> Events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  size_t Count(uint32_t event) {
    size_t n = 0;
    for (const auto& e : Events()) n += e.event == event;
    return n;
  }
  bool WaitCount(uint32_t event, size_t n, int timeout_ms = 5000) {
    return WaitFor([&] { return Count(event) >= n; }, timeout_ms);
  }
  SelEvent Last(uint32_t event) {
    SelEvent out;
    for (const auto& e : Events())
      if (e.event == event) out = e;
    return out;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(mu_);
    events_.clear();
  }

  // Runs on the selector's queue inside the notifier, after recording.
  std::function<void(qrn_lumo_selector_t*, const SelEvent&)> hook;

 private:
  std::mutex mu_;
  std::vector<SelEvent> events_;
};

// Counts finalizer calls and the events recorded before the first one.
struct SelFinalizer {
  std::atomic<int> calls{0};
  std::atomic<size_t> events_before{0};
  SelRecorder* rec = nullptr;
  static void Fn(qrn_lumo_selector_t*, void* user) {
    auto* self = static_cast<SelFinalizer*>(user);
    // Recorded before the count moves: a waiter that sees the count sees it.
    if (self->calls.load() == 0 && self->rec != nullptr) self->events_before = self->rec->Events().size();
    self->calls++;
  }
  void Attach(qrn_lumo_selector_t* sel, SelRecorder* r) {
    rec = r;
    qrn_lumo_selector_set_finalizer(sel, &SelFinalizer::Fn, this);
  }
};

// Candidate records linked into a list for the start arguments.
class CandList {
 public:
  CandList() { osm_list_init(&head_, nullptr); }
  CandList(const CandList&) = delete;
  CandList& operator=(const CandList&) = delete;
  void Add(const char* desc, uint32_t type, float weight = 1.0f, const qrn_lumo_addr_t* local = nullptr) {
    auto* c = new qrn_lumo_path_cand_t{};
    snprintf(c->desc, sizeof c->desc, "%s", desc);
    c->cand_type = type;
    c->weight = weight;
    if (local != nullptr) c->local_addr = *local;
    osm_list_init(&c->link, c);
    osm_list_insert_before(&head_, &c->link);
    owned_.push_back(c);
  }
  ~CandList() {
    for (auto* c : owned_) delete c;
  }
  osm_list_t* head() { return &head_; }

 private:
  osm_list_t head_;
  std::vector<qrn_lumo_path_cand_t*> owned_;
};

inline qrn_user_agent_t* TestUserAgent() {
  return qrn_user_agent_create("Windows", "10.0", "desk-7", "450-05", "4.2.0", "e-1.9", "rel-3", "Kestov");
}

inline qrn_lumo_selector_config_t SelConfig(uint32_t wait_s, uint32_t max_iter, uint32_t duration_s = 5,
                                            uint8_t skip_p2p = 0) {
  qrn_lumo_selector_config_t c;
  qrn_lumo_selector_config_init(&c);
  c.iter_wait = wait_s;
  c.max_iter_count = max_iter;
  c.est_duration = duration_s;
  c.skip_p2p = skip_p2p;
  c.channel.keepalive_interval = 200;
  c.channel.conn_timeout = 5000;
  return c;
}

// The number of rounds in the statistics table.
inline size_t TableRows(const std::string& table) {
  size_t n = 0;
  for (size_t p = table.find(") \r\n"); p != std::string::npos; p = table.find(") \r\n", p + 1)) ++n;
  return n;
}
