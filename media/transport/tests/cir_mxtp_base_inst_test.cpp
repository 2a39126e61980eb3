// MXTP base instance: the resources it makes or holds, and its events before
// and after a delegate event queue is set.
#include "media/transport/cir_mxtp_base_inst.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "media/core/cir_event.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

struct Got {
  std::mutex mu;
  std::vector<cir_event_t> events;
  std::atomic<int> count{0};
};

void listener(osm_evtq_event_t* ev) {
  auto* got = static_cast<Got*>(ev->user_data);
  std::lock_guard<std::mutex> g(got->mu);
  got->events.push_back(*cir_event_from_evtq(ev));
  got->count++;
}

TEST(MxtpBaseInst, MakesItsOwnQueueAndFrameZone) {
  cir_mxtp_base_inst_t* b = cir_mxtp_base_inst_create("mx.base", nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, b);
  osm_taskqueue_t* q = cir_mxtp_base_inst_get_taskqueue(b);
  ASSERT_NE(nullptr, q);
  EXPECT_STREQ("mx.base", osm_taskqueue_get_label(q));
  EXPECT_EQ(OSM_TASKQUEUE_TYPE_THREAD, osm_taskqueue_get_type(q));
  EXPECT_EQ(OSM_TASKQUEUE_PRIO_DEFAULT, osm_taskqueue_get_prio(q));
  cir_frame_zone_t* fz = cir_mxtp_base_inst_get_frame_zone(b);
  ASSERT_NE(nullptr, fz);
  EXPECT_STREQ("mx.base", reinterpret_cast<osm_obj_t*>(fz)->label);
  EXPECT_NE(nullptr, cir_mxtp_base_inst_get_ova_pool(b));
  cir_mxtp_base_inst_release(b);
}

TEST(MxtpBaseInst, HoldsWhatItIsGiven) {
  osm_zone_t* zone = osm_zone_create("mx.zone");
  cir_frame_zone_t* fz = cir_frame_zone_create(zone, "mx.fz", 5, 0, 2);
  osm_taskqueue_t* q = osm_taskqueue_create(zone, "mx.q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_LOW);
  const int32_t zone_refs = osm_obj_get_refcnt(zone);
  cir_mxtp_base_inst_t* b = cir_mxtp_base_inst_create("mx.base2", zone, q, fz);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(q, cir_mxtp_base_inst_get_taskqueue(b));
  EXPECT_EQ(fz, cir_mxtp_base_inst_get_frame_zone(b));
  EXPECT_EQ(zone, cir_mxtp_base_inst_get_zone(b));
  EXPECT_EQ(2, osm_obj_get_refcnt(fz));
  cir_mxtp_base_inst_release(b);
  EXPECT_EQ(1, osm_obj_get_refcnt(fz));
  EXPECT_EQ(zone_refs, osm_obj_get_refcnt(zone));
  osm_taskqueue_release(q);
  osm_obj_release_default(fz);
  osm_obj_release_default(zone);
}

TEST(MxtpBaseInst, EventsNeedADelegateQueue) {
  osm_init();
  LogCapture log(4);
  cir_mxtp_base_inst_t* b = cir_mxtp_base_inst_create("mx.ev", nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, b);
  osm_evtq_t* evq = osm_evtq_create_with_taskq(nullptr, "mx.evq", cir_mxtp_base_inst_get_taskqueue(b));
  Got got;
  osm_evtq_regist_int(evq, nullptr, CIR_EVENT_MXTP_SESS_REPORT_STAT, listener, &got, nullptr);
  osm_obj_t src;
  osm_obj_init(&src, "mx.src", nullptr, nullptr);

  _cir_mxtp_base_inst_fire_event_with_void_param(b, &src, CIR_EVENT_MXTP_SESS_REPORT_STAT, nullptr);
  EXPECT_TRUE(log.HasPart("[mx.src] Can't fire event"));
  EXPECT_TRUE(log.HasPart("because the delegate evtq is null"));

  cir_mxtp_base_inst_set_delegate_evtqueue(b, evq);
  EXPECT_EQ(2, osm_obj_get_refcnt(evq));
  _cir_mxtp_base_inst_fire_event_with_void_param(b, &src, CIR_EVENT_MXTP_SESS_REPORT_STAT, &got);
  ASSERT_TRUE(WaitFor([&] { return got.count.load() == 1; }));
  {
    std::lock_guard<std::mutex> g(got.mu);
    EXPECT_EQ(CIR_EVENT_MXTP_SESS_REPORT_STAT, got.events[0].id);
    EXPECT_EQ(CIR_EVENT_SRC_MXTP, got.events[0].src.kind);
    EXPECT_EQ(&src, got.events[0].src.obj);
  }
  cir_mxtp_base_inst_set_delegate_evtqueue(b, nullptr);
  EXPECT_EQ(1, osm_obj_get_refcnt(evq));
  cir_mxtp_base_inst_set_delegate_evtqueue(nullptr, nullptr);
  EXPECT_TRUE(log.HasPart("base_inst is invalid"));
  osm_evtq_release(evq);
  cir_mxtp_base_inst_release(b);
}

}  // namespace
