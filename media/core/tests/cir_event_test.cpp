/*
 * Sends events through a queue and checks what a listener receives, for asynchronous and
 * synchronous dispatch and several kinds of parameter. The listener copies each record into shared
 * state under a mutex and raises an atomic count last. A test therefore waits for the count, or
 * reads it at once after a synchronous dispatch, and only then inspects the records. Other checks
 * cover the references an event holds and the names given to event ids.
 */
#include "media/core/cir_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/osm_obj.h"
#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// The object header comes first, so header and struct share one address: tests pass a Tracked
// pointer as the object, and the listener casts the data pointer back.
struct Tracked {
  osm_obj_t obj;
  std::atomic<int> destroyed{0};
};

// Only notes that the last reference went; the storage is a local of the test, so nothing is
// freed.
void tracked_destroy(void* p) { static_cast<Tracked*>(p)->destroyed = 1; }

struct Got {
  std::mutex mu;
  std::vector<cir_event_t> events;
  std::vector<int> data_alive;  // data objects' state when the listener ran
  std::atomic<int> count{0};
};

// The record is copied because the test looks at it later. Whether the data object is still alive
// must be noted here, since its last reference may go once the listener is done.
void listener(osm_evtq_event_t* ev) {
  auto* got = static_cast<Got*>(ev->user_data);
  cir_event_t* rec = cir_event_from_evtq(ev);
  std::lock_guard<std::mutex> g(got->mu);
  got->events.push_back(*rec);
  if (rec->param_type == CIR_EVENT_PARAM_DATA && rec->param.data)
    got->data_alive.push_back(reinterpret_cast<Tracked*>(rec->param.data)->destroyed ? 0 : 1);
  got->count++;
}

class EventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osm_init();
    q_ = osm_evtq_create(nullptr, "evtq.test");
    ASSERT_NE(nullptr, q_);
  }
  void TearDown() override { osm_evtq_release(q_); }
  void Listen(uint32_t id) { osm_evtq_regist_int(q_, nullptr, id, listener, &got_, nullptr); }
  osm_evtq_t* q_ = nullptr;
  Got got_;
};

// The event must hold its own references to data and owner, because the test drops both right
// after the dispatch, perhaps before the listener has run.
TEST_F(EventTest, AsyncDataObjectOutlivesItsCreator) {
  Listen(CIR_EVENT_DROPPED_FRAME);
  Tracked data;
  osm_obj_init(&data, "stat", tracked_destroy, &data);
  Tracked owner;
  osm_obj_init(&owner, "owner", tracked_destroy, &owner);
  ASSERT_TRUE(cir_event_dispatch_async_with_data_param(q_, CIR_EVENT_DROPPED_FRAME, &owner, nullptr, &data));
  osm_obj_release_default(&data);   // the creator lets go at once
  osm_obj_release_default(&owner);
  ASSERT_TRUE(WaitFor([&] { return got_.count.load() == 1; }));
  // This second wait is needed because the count rises inside the listener, before the event has
  // given its references back.
  ASSERT_TRUE(WaitFor([&] { return data.destroyed.load() == 1 && owner.destroyed.load() == 1; }));
  std::lock_guard<std::mutex> g(got_.mu);
  ASSERT_EQ(1u, got_.data_alive.size());
  EXPECT_EQ(1, got_.data_alive[0]);
  const cir_event_t& e = got_.events[0];
  EXPECT_EQ(CIR_EVENT_DROPPED_FRAME, e.id);
  EXPECT_EQ(CIR_EVENT_SRC_NONE, e.src.kind);
  EXPECT_EQ(nullptr, e.src.obj);
  EXPECT_EQ(CIR_EVENT_PARAM_DATA, e.param_type);
}

TEST_F(EventTest, AsyncValueParameters) {
  Listen(CIR_EVENT_AUDIO_BW_CHANGED);
  cir_event_src_t src = {CIR_EVENT_SRC_MODULE, this};
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "evt");
  osm_ova_put<uint64_t>(pack, 5);
  int dummy = 0;
  ASSERT_TRUE(cir_event_dispatch_async_with_uint32_param(q_, CIR_EVENT_AUDIO_BW_CHANGED, nullptr, &src, 3));
  ASSERT_TRUE(cir_event_dispatch_async_with_float_param(q_, CIR_EVENT_AUDIO_BW_CHANGED, nullptr, &src, -2.5f));
  ASSERT_TRUE(cir_event_dispatch_async_with_void_param(q_, CIR_EVENT_AUDIO_BW_CHANGED, nullptr, &src, &dummy));
  ASSERT_TRUE(cir_event_dispatch_async_with_ova_param(q_, CIR_EVENT_AUDIO_BW_CHANGED, nullptr, &src, pack));
  osm_ova_release(pack);
  ASSERT_TRUE(WaitFor([&] { return got_.count.load() == 4; }));
  std::lock_guard<std::mutex> g(got_.mu);
  // Records are checked by position, so the four events have to arrive in the order of their
  // dispatch.
  EXPECT_EQ(CIR_EVENT_PARAM_UINT32, got_.events[0].param_type);
  EXPECT_EQ(3u, got_.events[0].param.u32);
  EXPECT_EQ(CIR_EVENT_PARAM_FLOAT, got_.events[1].param_type);
  EXPECT_FLOAT_EQ(-2.5f, got_.events[1].param.f);
  EXPECT_EQ(&dummy, got_.events[2].param.ptr);
  EXPECT_EQ(CIR_EVENT_PARAM_OVA, got_.events[3].param_type);
  for (const auto& e : got_.events) {
    EXPECT_EQ(CIR_EVENT_SRC_MODULE, e.src.kind);
    EXPECT_EQ(this, e.src.obj);
  }
}

TEST_F(EventTest, SyncDeliveryBeforeReturn) {
  Listen(CIR_EVENT_STREAM_START);
  cir_event_src_t src = {CIR_EVENT_SRC_STREAM, this};
  ASSERT_TRUE(cir_event_dispatch_sync_with_uint32_param(q_, CIR_EVENT_STREAM_START, &src, 9));
  EXPECT_EQ(1, got_.count.load());
  ASSERT_TRUE(cir_event_dispatch_sync_with_float_param(q_, CIR_EVENT_STREAM_START, nullptr, 1.5f));
  ASSERT_TRUE(cir_event_dispatch_sync_with_void_param(q_, CIR_EVENT_STREAM_START, nullptr, nullptr));
  ASSERT_TRUE(cir_event_dispatch_sync_with_ova_param(q_, CIR_EVENT_STREAM_START, nullptr, nullptr));
  Tracked data;
  osm_obj_init(&data, "stat", tracked_destroy, &data);
  ASSERT_TRUE(cir_event_dispatch_sync_with_data_param(q_, CIR_EVENT_STREAM_START, nullptr, &data));
  EXPECT_EQ(5, got_.count.load());
  EXPECT_EQ(1, osm_obj_get_refcnt(&data));
  // Locked only after the last dispatch: the listener takes the same mutex, so a synchronous
  // dispatch made while holding it could not finish.
  std::lock_guard<std::mutex> g(got_.mu);
  EXPECT_EQ(CIR_EVENT_SRC_STREAM, got_.events[0].src.kind);
  EXPECT_EQ(9u, got_.events[0].param.u32);
  EXPECT_EQ(CIR_EVENT_SRC_NONE, got_.events[1].src.kind);
}

// Probes the edges of the id groups: 270 is named and 271 is not, likewise 1049 and 1050, 4109 and
// 4110. The constants compared at the end tie the enumeration to the same numbers, so a value
// inserted in the middle of a group shows up.
TEST(EventNames, Table) {
  struct Case {
    uint32_t id;
    const char* name;
  };
  const Case cases[] = {{271, "undef-event-id"},
                        {1050, "undef-event-id"},
                        {0, "undef-event-id"},
                        {0x0FFFFFFF, "UNKNOWN"},
                        {256, "STREAM_CLASS"},
                        {257, "STREAM_OPEN"},
                        {270, "STREAM_AUDIO_REPORT_VQE_STAT"},
                        {516, "SOURCE_STOPPED"},
                        {1027, "DROPPED_FRAME"},
                        {1049, "VQE_RENDER_LEVEL_ADJ"},
                        {2054, "AGENT_UPDATED_RTT"},
                        {4096, "MXTP_CLASS"},
                        {4109, "MXTP_SESS_REPORT_STAT"},
                        {4110, "undef-event-id"}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, cir_event_id_name(c.id)) << c.id;
  EXPECT_EQ(270u, CIR_EVENT_STREAM_AUDIO_REPORT_VQE_STAT);
  EXPECT_EQ(1049u, CIR_EVENT_VQE_RENDER_LEVEL_ADJ);
  EXPECT_EQ(4109u, CIR_EVENT_MXTP_SESS_REPORT_STAT);
}

}  // namespace
