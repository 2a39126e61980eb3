// The media-probe subscription control: subscribing a stream to media-probe
// events on its internal event queue, the events placing and removing probe
// targets on the stream's queue, unsubscribing. The stream's node-place
// probe operations record the calls that reach them.
#include "media/streams/cir_stream_mprobe_ctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/core/cir_mediaprobe.h"
#include "media/core/cir_task.h"
#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_priv.h"
#include "media/streams/cir_target.h"
#include "media/streams/cir_unit.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

// The stream's node-place probe operations record what reaches them.
struct Recorder {
  // SetUp sets this before the stream exists, so a recorded call can be compared with the right
  // queue.
  osm_taskqueue_t* taskq = nullptr;
  // Guards calls, which the stream's queue thread may append to while the test thread copies it
  // through Calls().
  std::mutex mu;
  std::vector<std::string> calls;  // "add <address> <key> <target>" / "remove <address> <target>"
  std::atomic<int> on_queue{0};    // calls made on the stream's task queue
};
// The stream operations have no user argument, so the recorder is reached through this global,
// which SetUp points at the current fixture's member.
Recorder* g_rec = nullptr;

// A null key is written as the word "null", because appending a null char pointer to a std::string
// is undefined. A call for "S.vtx N" with no key and a target named TGT.rec becomes "add S.vtx N
// null TGT.rec".
bool RecordAdd(cir_stream_t*, const char* address, const char* key, cir_iface_t* target) {
  std::lock_guard<std::mutex> g(g_rec->mu);
  g_rec->calls.push_back(std::string("add ") + address + " " + (key ? key : "null") + " " +
                         cir_iface_get_name(target));
  if (osm_taskqueue_compare_current(g_rec->taskq)) ++g_rec->on_queue;
  return true;
}

bool RecordRemove(cir_stream_t*, const char* address, cir_iface_t* target) {
  std::lock_guard<std::mutex> g(g_rec->mu);
  g_rec->calls.push_back(std::string("remove ") + address + " " + cir_iface_get_name(target));
  if (osm_taskqueue_compare_current(g_rec->taskq)) ++g_rec->on_queue;
  return true;
}

std::atomic<int>* g_destroyed = nullptr;
void OnStreamRelease(cir_stream_t*) { ++*g_destroyed; }

// Runs fn on the queue and waits for it.
void RunOn(osm_taskqueue_t* q, const std::function<void()>& fn) {
  // A lambda without captures converts to the plain function pointer the queue takes, so fn
  // travels by address in ctx->data. That address stays good only because the caller waits here
  // until the task has run.
  auto handler = [](cir_task_ctx_t* ctx) { (*static_cast<const std::function<void()>*>(ctx->data))(); };
  ASSERT_TRUE(cir_taskqueue_run(q, handler, nullptr, nullptr, const_cast<std::function<void()>*>(&fn), nullptr, nullptr,
                                nullptr, nullptr));
}

class MprobeCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cirtest::InitEngine();
    g_rec = &rec_;
    g_destroyed = &destroyed_;
    taskq_ = cir_taskqueue_create(nullptr, "vtx", OSM_TASKQUEUE_TYPE_THREAD, OSM_TASKQUEUE_PRIO_DEFAULT);
    ASSERT_NE(nullptr, taskq_);
    rec_.taskq = taskq_;
    cir_stream_init_with_taskqueue("vtx", nullptr, OnStreamRelease, CIR_STREAM_TYPE_NORMAL_VIDEO, CIR_DIRECTION_TX, 2,
                                   nullptr, taskq_, nullptr, nullptr, nullptr, 8, nullptr, sizeof(cir_stream_t),
                                   &stream_);
    ASSERT_NE(nullptr, stream_);
    // Replaced after init, so that node-place requests end in the recorder instead of real nodes.
    // Output-place requests do not come through these two operations.
    stream_->ops.add_mprobe_target = RecordAdd;
    stream_->ops.remove_mprobe_target = RecordRemove;
  }
  void TearDown() override {
    // This drops the fixture's own reference. Destruction may finish on another thread, hence the
    // polling, and a reference left behind by a subscription makes the wait time out. The queue is
    // released only afterwards, since the stream runs on it.
    if (stream_) osm_obj_release_default(stream_);
    EXPECT_TRUE(WaitFor([&] { return destroyed_.load() == 1; }));
    osm_taskqueue_release(taskq_);
  }
  // Builds the control pack in the order flag, count, ids, each as a uint64. Flag 1 subscribes and
  // 0 unsubscribes, so Subscribe(1, {a, b}) packs 1, 2, a, b.
  int32_t Subscribe(uint64_t flag, std::vector<uint32_t> ids) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "ctrl");
    osm_ova_put<uint64_t>(pack, flag);
    osm_ova_put<uint64_t>(pack, ids.size());
    for (uint32_t id : ids) osm_ova_put<uint64_t>(pack, id);
    const int32_t r = cir_stream_mprobe_ctrl_subscribe(stream_, CIR_STREAM_CTRL_MPROBE_SUBSCRIBE, pack);
    osm_ova_release(pack);
    return r;
  }
  // Dispatches synchronously, and the tests inspect the results right afterwards without polling.
  // A failed ASSERT here leaves only this helper, not the calling test.
  void Fire(uint32_t id, const char* address, const char* key, cir_iface_t* target) {
    osm_ova_t* pack = cir_stream_mprobe_ctrl_event_pack(nullptr, address, key, target);
    ASSERT_NE(nullptr, pack);
    cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
    ASSERT_TRUE(cir_event_dispatch_sync_with_ova_param(stream_->internal_evtq, id, &src, pack));
    osm_ova_release(pack);
  }
  // Returns a copy taken under the lock, so callers can compare it while further events arrive.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(rec_.mu);
    return rec_.calls;
  }

  Recorder rec_;
  osm_taskqueue_t* taskq_ = nullptr;
  cir_stream_t* stream_ = nullptr;
  std::atomic<int> destroyed_{0};
};

TEST_F(MprobeCtrlTest, SubscribedEventsPlaceAndRemoveTargetsOnTheStreamsQueue) {
  LogCapture cap(4);
  cir_target_t* t = cir_target_create("rec", nullptr, nullptr, nullptr);
  // Baseline taken before subscribing; the end of the test waits for the count to come back to it.
  const int32_t stream_refs = osm_obj_get_refcnt(stream_);
  ASSERT_EQ(CIR_OK, Subscribe(1, {CIR_EVENT_ADD_MEDIAPROBE, CIR_EVENT_REMOVE_MEDIAPROBE, CIR_EVENT_FBM_PEI}));
  EXPECT_GT(osm_obj_get_refcnt(stream_), stream_refs);  // the subscriptions hold the stream

  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx N", "k1", t);
  Fire(CIR_EVENT_FBM_PEI, "S.vtx N", "k2", t);  // subscribed but not a probe event: ignored
  Fire(CIR_EVENT_REMOVE_MEDIAPROBE, "S.NORMAL_VIDEO.TX N", nullptr, t);
  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx N", nullptr, t);
  const std::vector<std::string> want = {"add S.vtx N k1 TGT.rec", "remove S.NORMAL_VIDEO.TX N TGT.rec",
                                         "add S.vtx N null TGT.rec"};
  EXPECT_EQ(want, Calls());
  // Four events were fired and one was ignored, so all three recorded calls ran on the stream's
  // task queue.
  EXPECT_EQ(3, rec_.on_queue.load());
  // The output place reaches the stream's own source probe.
  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx O", "k", t);
  // The probe is read on the stream's own queue, in order with the work that changes it.
  RunOn(taskq_, [&] {
    EXPECT_EQ(1, cir_mediaprobe_get_target_count(cir_source_get_mediaprobe(cir_unit_get_source(&stream_->unit))));
  });
  Fire(CIR_EVENT_REMOVE_MEDIAPROBE, "S.vtx O", nullptr, t);
  RunOn(taskq_, [&] {
    EXPECT_EQ(0, cir_mediaprobe_get_target_count(cir_source_get_mediaprobe(cir_unit_get_source(&stream_->unit))));
  });

  // The pack keeps its own copies and a reference to the target.
  const int32_t target_refs = osm_obj_get_refcnt(t);
  std::string address = "S.vtx N";
  osm_ova_t* pack = cir_stream_mprobe_ctrl_event_pack(nullptr, address.c_str(), "k", t);
  // One pack accounts for exactly one extra reference on the target.
  EXPECT_EQ(target_refs + 1, osm_obj_get_refcnt(t));
  // The caller's buffer changes before the asynchronous event is handled, so a pack that kept only
  // the pointer would not deliver "S.vtx N".
  address.assign("overwritten");
  cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
  ASSERT_TRUE(
      cir_event_dispatch_async_with_ova_param(stream_->internal_evtq, CIR_EVENT_ADD_MEDIAPROBE, nullptr, &src, pack));
  // The test lets go of the pack while the event may still be pending, so the dispatch has to keep
  // it alive by itself.
  osm_ova_release(pack);
  // Three earlier calls plus this one make four; the two output-place events added none.
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 4; }));
  EXPECT_EQ("add S.vtx N k TGT.rec", Calls()[3]);
  // The target's count falls back once the last holder of the pack is done with it, which may be
  // after the call was recorded.
  ASSERT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(t) == target_refs; }));

  // Unsubscribed: nothing arrives any more, and the stream is free to go.
  ASSERT_EQ(CIR_OK, Subscribe(0, {CIR_EVENT_ADD_MEDIAPROBE, CIR_EVENT_REMOVE_MEDIAPROBE, CIR_EVENT_FBM_PEI}));
  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx O", "k3", t);
  EXPECT_EQ(4u, Calls().size());
  // Polled because the subscriptions' references may be dropped after the unsubscribe call has
  // returned.
  EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(stream_) == stream_refs; }));
  cir_target_release(t);
}

TEST_F(MprobeCtrlTest, Refusals) {
  LogCapture cap(4);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, nullptr));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(nullptr, 0x1006, nullptr));
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put<uint64_t>(pack, 1);
  // The pack claims 1000 ids and carries none; the count itself is refused, as the assert text
  // shows.
  osm_ova_put<uint64_t>(pack, 1000);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, pack));
  EXPECT_TRUE(HasAssert(cap, "cir_stream_mprobe_ctrl_subscribe", "Invalid event count(1000)"));
  osm_ova_release(pack);
  EXPECT_EQ(nullptr, cir_stream_mprobe_ctrl_event_pack(nullptr, nullptr, "k", nullptr));

  // A probe event whose parameter is not a pack is logged and dropped.
  ASSERT_EQ(CIR_OK, Subscribe(1, {CIR_EVENT_ADD_MEDIAPROBE}));
  cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
  // The dispatch itself succeeds although the parameter is a plain uint32; it is the subscriber
  // that rejects it, leaving a log line and no recorded call.
  ASSERT_TRUE(cir_event_dispatch_sync_with_uint32_param(stream_->internal_evtq, CIR_EVENT_ADD_MEDIAPROBE, &src, 5));
  EXPECT_TRUE(cap.Has("S.MPROBE", "Invalid parameter of ADD_MEDIAPROBE (type 1)"));
  EXPECT_TRUE(Calls().empty());
  // Ends the subscription so that it no longer holds the stream, which TearDown expects to be
  // destroyed.
  ASSERT_EQ(CIR_OK, Subscribe(0, {CIR_EVENT_ADD_MEDIAPROBE}));

  // Without an internal event queue.
  osm_evtq_t* q = stream_->internal_evtq.detach();
  pack = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put<uint64_t>(pack, 1);
  // With a count of zero the pack is complete without ids, so the missing queue is what gets
  // reported: INVALID_STATUS rather than INVALID_VALUE.
  osm_ova_put<uint64_t>(pack, 0);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, pack));
  osm_ova_release(pack);
  // The stream must own its queue again before TearDown releases it, or the detached queue would
  // be left without an owner.
  stream_->internal_evtq.adopt(q);
}

}  // namespace
