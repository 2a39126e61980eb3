// Test support of the retransmission, required-delay, raw-image, test and
// probe nodes: the engine with its default registrations, a task queue with
// an event queue and a frame zone large enough for HD pictures, a sink that
// keeps every frame it receives, nodes made, driven and freed on the queue,
// and the runtime's test clock when a test asks for it.
#pragma once

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

#include "media/core/cir_frame.h"
#include "media/core/cir_mod_factory.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_target.h"
#include "runtime/osm_evtq.h"
#include "runtime/osm_time.h"

namespace nodeenv {

constexpr int64_t kMs = OSM_NS_PER_MS;

class NodeEnv : public ::testing::Test {
 protected:
  // With test_clock, time stands still until AdvanceMs.
  void SetUpEnv(bool test_clock) {
    cirtest::InitEngine();
    if (test_clock) {
      ASSERT_EQ(0, kdispatch_testclock_enable());
      clock_ = true;
    }
    q_ = cirtest::MakeQueue("nodeenv_q");
    evtq_ = osm_evtq_create(nullptr, "nodeenv_evtq");
    zone_ = cir_frame_zone_create(nullptr, "nodeenv_zone", 6, 0, 4);
    ASSERT_NE(nullptr, q_);
    ASSERT_NE(nullptr, evtq_);
    ASSERT_NE(nullptr, zone_);
    sink_ = cir_target_create("sink", this, &NodeEnv::OnSink, nullptr);
    ASSERT_NE(nullptr, sink_);
  }
  void SetUp() override { SetUpEnv(false); }
  void TearDown() override {
    for (cir_module_t* m : made_) Free(m);
    made_.clear();
    ClearOut();
    cir_target_release(sink_);
    osm_obj_release_default(zone_);
    osm_evtq_release(evtq_);
    osm_taskqueue_release(q_);
    if (clock_) kdispatch_testclock_disable();
  }

  void On(const std::function<void()>& fn) { cirtest::RunOn(q_, fn); }
  void AdvanceMs(int64_t ms) {
    kdispatch_testclock_advance(static_cast<uint64_t>(ms * kMs));
    On([] {});
  }

  cir_module_t* Node(const char* name, void* arg = nullptr) {
    cir_module_t* m = nullptr;
    On([&] { m = cir_mod_factory_create_node(nullptr, name, "bmod", false, q_, evtq_, arg, "t"); });
    if (!m) return nullptr;
    made_.push_back(m);
    cir_unit_attach_target(&m->unit, sink_);
    return m;
  }
  bool Open(cir_module_t* m, const cir_media_attr_t* a) {
    bool ok = false;
    On([&] { ok = cir_module_open(m, const_cast<cir_media_attr_t*>(a)); });
    return ok;
  }
  bool Start(cir_module_t* m) {
    bool ok = false;
    On([&] { ok = cir_module_start(m); });
    return ok;
  }
  int32_t Run(cir_module_t* m, cir_frame_t* f) {
    int32_t r = 0;
    On([&] { r = m->def.ops.on_media(m, nullptr, f); });
    return r;
  }
  template <typename... A>
  int32_t Ctrl(cir_module_t* m, uint32_t id, A... args) {
    int32_t r = 0;
    On([&] { r = cir_module_ctrl(m, id, args...); });
    return r;
  }
  void Free(cir_module_t* m) {
    On([&] {
      if (m->status == CIR_MOD_STATUS_STARTED || m->status == CIR_MOD_STATUS_PAUSED) cir_module_stop(m);
      if (m->status == CIR_MOD_STATUS_OPENED) cir_module_close(m);
      cir_module_release(m);
    });
  }

  // What reached the sink (each retained), in order.
  std::vector<cir_frame_t*> Out() {
    std::lock_guard<std::mutex> g(mu_);
    return out_;
  }
  void ClearOut() {
    std::lock_guard<std::mutex> g(mu_);
    for (cir_frame_t* f : out_) cir_frame_release(f, nullptr, "sink");
    out_.clear();
  }

  static void Release(cir_frame_t* f) { cir_frame_release(f, nullptr, "test"); }

  osm_taskqueue_t* q_ = nullptr;
  osm_evtq_t* evtq_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  cir_target_t* sink_ = nullptr;
  std::vector<cir_module_t*> made_;

 private:
  static int32_t OnSink(void* user, const cir_origin_t*, cir_frame_t* f) {
    auto* self = static_cast<NodeEnv*>(user);
    if (!cir_frame_retain(f, nullptr, "sink")) return CIR_ERROR;
    std::lock_guard<std::mutex> g(self->mu_);
    self->out_.push_back(f);
    return CIR_OK;
  }
  std::mutex mu_;
  std::vector<cir_frame_t*> out_;
  bool clock_ = false;
};

}  // namespace nodeenv
