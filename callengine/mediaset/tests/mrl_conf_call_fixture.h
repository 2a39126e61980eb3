// Test fixture of the conference modules: a real call object with its work
// queue and callback queue, whose channel updates and completions the
// fixture records as text. Needs no test framework.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "callengine/call/mrl_call.h"
#include "runtime/osm_mem.h"
#include "runtime/osm_workqueue.h"

class ConfCallFixture {
 public:
  ConfCallFixture() {
    osm_init();
    zone_ = osm_zone_create("conf-test");
    cbq_ = osm_workqueue_create(nullptr, "mrl-cbq", OSM_WQ_PRIO_DEFAULT);
    osm_error_t err{};
    static int inst;
    call_ = _mrl_call_create(zone_, cbq_, reinterpret_cast<cir_inst_t*>(&inst), &err);
  }
  virtual ~ConfCallFixture() {
    Drain();
    if (call_) osm_obj_release(call_, "test", __FILE__, __LINE__);
    call_ = nullptr;
    osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    osm_workqueue_release(cbq_);
    osm_obj_release(zone_, "test", __FILE__, __LINE__);
  }
  ConfCallFixture(const ConfCallFixture&) = delete;
  ConfCallFixture& operator=(const ConfCallFixture&) = delete;

  mrl_call_t* call() { return call_; }
  osm_zone_t* zone() { return zone_; }

  template <typename F>
  void OnCallQueue(F fn) {
    struct Ctx {
      F* fn;
    } ctx{&fn};
    osm_workqueue_sync(_mrl_call_get_wq(call_), [](void* c) { (*static_cast<Ctx*>(c)->fn)(); }, &ctx);
  }
  // Everything posted to the call's queue and then to the callback queue has run.
  void Drain() {
    for (int i = 0; i < 3; ++i) {
      if (call_) osm_workqueue_sync(_mrl_call_get_wq(call_), [](void*) {}, nullptr);
      osm_workqueue_sync(cbq_, [](void*) {}, nullptr);
    }
  }

  // What reached the application, in order: "parti chan +a -b",
  // "media chan a 1>3", "done OK 1".
  std::vector<std::string> Seen() {
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  void Forget() {
    Drain();
    std::lock_guard<std::mutex> g(mu_);
    seen_.clear();
  }

  static void OnParticipants(mrl_call_t*, const mrl_call_chan_participants_t* u, void* user) {
    std::string s = std::string("parti ") + u->chan;
    for (uint32_t i = 0; i < u->subscribed_cnt; ++i) s += std::string(" +") + u->subscribed[i].userid;
    for (uint32_t i = 0; i < u->unsubscribed_cnt; ++i) s += std::string(" -") + u->unsubscribed[i].userid;
    static_cast<ConfCallFixture*>(user)->Add(s);
  }
  static void OnMedia(mrl_call_t*, const mrl_call_chan_media_update_t* u, void* user) {
    std::string s = std::string("media ") + u->chan;
    for (uint32_t i = 0; i < u->count; ++i)
      s += std::string(" ") + u->updates[i].userid + " " + std::to_string(u->updates[i].prev_media) + ">" +
           std::to_string(u->updates[i].media);
    static_cast<ConfCallFixture*>(user)->Add(s);
  }
  static void OnDone(mrl_call_t*, int32_t result, int32_t reason, void* user) {
    static_cast<ConfCallFixture*>(user)->Add(std::string("done ") + (result == 0 ? "OK " : "NOK ") +
                                             std::to_string(reason));
  }
  void Add(const std::string& s) {
    std::lock_guard<std::mutex> g(mu_);
    seen_.push_back(s);
  }

 protected:
  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* cbq_ = nullptr;
  mrl_call_t* call_ = nullptr;
  std::mutex mu_;
  std::vector<std::string> seen_;
};
