// Test harness for the agents: an event queue on a task queue of its own, a
// listener that copies every delivered event, and flushing of the agents'
// queues so that posted work has run. Time is the dispatch layer's manual
// clock.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_task.h"
#include "media/streams/cir_stat.h"
#include "media/transport/cir_agent.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_taskqueue.h"
#include "runtime/osm_time.h"

namespace cir_agent_test {

struct Event {
  uint32_t id;
  void* src;
  uint32_t u32;
  std::vector<uint8_t> data;
};

class Listener {
 public:
  static void OnEvent(osm_evtq_event_t* e) {
    auto* self = static_cast<Listener*>(e->user_data);
    cir_event_t* ce = cir_event_from_evtq(e);
    if (!ce) return;
    Event ev{ce->id, ce->src.obj, 0, {}};
    if (ce->param_type == CIR_EVENT_PARAM_UINT32) ev.u32 = ce->param.u32;
    if (ce->param_type == CIR_EVENT_PARAM_DATA && ce->param.data) {
      auto* s = reinterpret_cast<cir_stat_t*>(ce->param.data);
      const auto* p = static_cast<const uint8_t*>(s->data);
      ev.data.assign(p, p + s->size);
    }
    std::lock_guard<std::mutex> g(self->mu_);
    self->events_.push_back(ev);
  }
  std::vector<Event> Take() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<Event> out;
    out.swap(events_);
    return out;
  }

 private:
  std::mutex mu_;
  std::vector<Event> events_;
};

inline void Noop(void*) {}

class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, kdispatch_testclock_enable());
    evq_tq_ = cir_taskqueue_create(nullptr, "agent_evq", OSM_TASKQUEUE_TYPE_THREAD, 1);
    tx_q_ = cir_taskqueue_create(nullptr, "txer_q", OSM_TASKQUEUE_TYPE_THREAD, 1);
    rx_q_ = cir_taskqueue_create(nullptr, "rxer_q", OSM_TASKQUEUE_TYPE_THREAD, 1);
    evq_ = osm_evtq_create_with_taskq(nullptr, "agent_evq", evq_tq_);
    subscriber_ = cir_stat_create(nullptr, "listener", 0);
    ASSERT_TRUE(evq_ && tx_q_ && rx_q_ && subscriber_);
  }
  void TearDown() override {
    Flush();
    osm_evtq_release(evq_);
    cir_stat_release(subscriber_);
    for (osm_taskqueue_t* q : {evq_tq_, tx_q_, rx_q_}) osm_obj_release(q, "dflt-user", "--", __LINE__);
    kdispatch_testclock_disable();
  }
  void Flush() {
    for (int round = 0; round < 2; ++round)
      for (osm_taskqueue_t* q : {tx_q_, rx_q_, evq_tq_}) osm_taskqueue_sync(q, Noop, nullptr);
  }
  void Advance(int64_t ms) {
    kdispatch_testclock_advance(static_cast<uint64_t>(ms) * 1000000u);
    Flush();
  }
  static int64_t NowMs() { return osm_time_get_mono_ns() / 1000000; }
  void Subscribe(cir_agent_t* a, uint32_t id, Listener* l) {
    ASSERT_EQ(1, cir_agent_subscribe_event(a, id, subscriber_, Listener::OnEvent, l));
  }
  // Creates an agent on one of the fixture's queues with the delegate queue set.
  cir_agent_t* Make(int32_t type, uint32_t id, uint32_t peer, uint32_t version) {
    cir_agent_t* a = cir_create_agent_with_params(nullptr, type == 1 ? "ccfs_tx" : "ccfs_rx", type, id,
                                                  type == 1 ? tx_q_ : rx_q_, nullptr);
    if (!a) return nullptr;
    cir_agent_set_delegate_evtqueue(a, evq_);
    Ctrl(a, 0x10001, {peer});
    Ctrl(a, 0x10002, {version});
    return a;
  }
  static int32_t Ctrl(cir_agent_t* a, uint32_t id, std::vector<uint64_t> args) {
    osm_ova_t* ova = osm_ova_create(cir_agent_get_ova_pool_z(a), 1, "test_ctrl");
    for (uint64_t v : args) osm_ova_put(ova, v);
    const int32_t r = cir_agent_ctrl(a, id, ova);
    osm_ova_release(ova);
    return r;
  }

  osm_taskqueue_t* evq_tq_ = nullptr;
  osm_taskqueue_t* tx_q_ = nullptr;
  osm_taskqueue_t* rx_q_ = nullptr;
  osm_evtq_t* evq_ = nullptr;
  cir_stat_t* subscriber_ = nullptr;
};

}  // namespace cir_agent_test
