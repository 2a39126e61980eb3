// The media-probe subscription control: subscribing a stream to media-probe
// events on its internal event queue, the events placing and removing probe
// targets on the stream's queue, unsubscribing. The stream base's calls are
// doubled here by a small stream record with a super unit at its head.
#include "media/streams/cir_stream_mprobe_ctrl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "media/core/cir_event.h"
#include "media/streams/cir_target.h"
#include "media/streams/cir_unit.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

struct cir_stream {
  cir_unit_t unit;  // super unit at the head, as every stream has
  osm_taskqueue_t* taskq;
  osm_evtq_t* internal_evtq;
  std::mutex mu;
  std::vector<std::string> calls;  // "add <address> <key> <target>" / "remove <address> <target>"
  std::atomic<int> on_queue{0};    // calls made on the stream's task queue
  std::atomic<int>* destroyed;
};

osm_evtq_t* cir_stream_get_internal_evtq(cir_stream_t* stream) { return stream->internal_evtq; }

osm_taskqueue_t* cir_stream_get_taskqueue(cir_stream_t* stream) { return stream->taskq; }

bool cir_stream_mprobe_add_target_z(cir_stream_t* stream, const char* address, const char* key, cir_iface_t* target) {
  std::lock_guard<std::mutex> g(stream->mu);
  stream->calls.push_back(std::string("add ") + address + " " + (key ? key : "null") + " " +
                          cir_iface_get_name(target));
  if (osm_taskqueue_compare_current(stream->taskq)) ++stream->on_queue;
  return true;
}

bool cir_stream_mprobe_remove_target_z(cir_stream_t* stream, const char* address, cir_iface_t* target) {
  std::lock_guard<std::mutex> g(stream->mu);
  stream->calls.push_back(std::string("remove ") + address + " " + cir_iface_get_name(target));
  if (osm_taskqueue_compare_current(stream->taskq)) ++stream->on_queue;
  return true;
}

namespace {

void StreamDestroy(void* p) {
  auto* s = static_cast<cir_stream_t*>(p);
  cir_unit_super_uninit(&s->unit);
  osm_evtq_release(s->internal_evtq);
  osm_taskqueue_release(s->taskq);
  ++*s->destroyed;
  s->~cir_stream();
  osm_mem_release(s);
}

class MprobeCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    void* mem = osm_mem_calloc(nullptr, 8, 1, sizeof(cir_stream_t));
    stream_ = new (mem) cir_stream_t();
    stream_->destroyed = &destroyed_;
    cir_unit_super_init(&stream_->unit, "S", "vtx", StreamDestroy, stream_, nullptr, nullptr);
    stream_->taskq = osm_taskqueue_create(nullptr, "vtx", 0, 1);
    ASSERT_NE(nullptr, stream_->taskq);
    stream_->internal_evtq = osm_evtq_create_with_taskq(nullptr, "evtq.vtx", stream_->taskq);
    ASSERT_NE(nullptr, stream_->internal_evtq);
  }
  void TearDown() override {
    if (stream_) osm_obj_release_default(stream_);
    EXPECT_TRUE(WaitFor([&] { return destroyed_.load() == 1; }));
  }
  int32_t Subscribe(uint64_t flag, std::vector<uint32_t> ids) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "ctrl");
    osm_ova_put<uint64_t>(pack, flag);
    osm_ova_put<uint64_t>(pack, ids.size());
    for (uint32_t id : ids) osm_ova_put<uint64_t>(pack, id);
    const int32_t r = cir_stream_mprobe_ctrl_subscribe(stream_, CIR_STREAM_CTRL_MPROBE_SUBSCRIBE, pack);
    osm_ova_release(pack);
    return r;
  }
  void Fire(uint32_t id, const char* address, const char* key, cir_iface_t* target) {
    osm_ova_t* pack = cir_stream_mprobe_ctrl_event_pack(nullptr, address, key, target);
    ASSERT_NE(nullptr, pack);
    cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
    ASSERT_TRUE(cir_event_dispatch_sync_with_ova_param(stream_->internal_evtq, id, &src, pack));
    osm_ova_release(pack);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> g(stream_->mu);
    return stream_->calls;
  }

  cir_stream_t* stream_ = nullptr;
  std::atomic<int> destroyed_{0};
};

TEST_F(MprobeCtrlTest, SubscribedEventsPlaceAndRemoveTargetsOnTheStreamsQueue) {
  LogCapture cap(4);
  cir_target_t* t = cir_target_create("rec", nullptr, nullptr, nullptr);
  const int32_t stream_refs = osm_obj_get_refcnt(stream_);
  ASSERT_EQ(CIR_OK, Subscribe(1, {CIR_EVENT_ADD_MEDIAPROBE, CIR_EVENT_REMOVE_MEDIAPROBE, CIR_EVENT_FBM_PEI}));
  EXPECT_GT(osm_obj_get_refcnt(stream_), stream_refs);  // the subscriptions hold the stream

  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx O", "k1", t);
  Fire(CIR_EVENT_FBM_PEI, "S.vtx O", "k2", t);  // subscribed but not a probe event: ignored
  Fire(CIR_EVENT_REMOVE_MEDIAPROBE, "S.vtx:F.enc:N.x I", nullptr, t);
  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx I", nullptr, t);
  const std::vector<std::string> want = {"add S.vtx O k1 TGT.rec", "remove S.vtx:F.enc:N.x I TGT.rec",
                                         "add S.vtx I null TGT.rec"};
  EXPECT_EQ(want, Calls());
  EXPECT_EQ(3, stream_->on_queue.load());

  // The pack keeps its own copies and a reference to the target.
  const int32_t target_refs = osm_obj_get_refcnt(t);
  std::string address = "S.vtx N";
  osm_ova_t* pack = cir_stream_mprobe_ctrl_event_pack(nullptr, address.c_str(), "k", t);
  EXPECT_EQ(target_refs + 1, osm_obj_get_refcnt(t));
  address.assign("overwritten");
  cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
  ASSERT_TRUE(
      cir_event_dispatch_async_with_ova_param(stream_->internal_evtq, CIR_EVENT_ADD_MEDIAPROBE, nullptr, &src, pack));
  osm_ova_release(pack);
  ASSERT_TRUE(WaitFor([&] { return Calls().size() == 4; }));
  EXPECT_EQ("add S.vtx N k TGT.rec", Calls()[3]);
  ASSERT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(t) == target_refs; }));

  // Unsubscribed: nothing arrives any more, and the stream is free to go.
  ASSERT_EQ(CIR_OK, Subscribe(0, {CIR_EVENT_ADD_MEDIAPROBE, CIR_EVENT_REMOVE_MEDIAPROBE, CIR_EVENT_FBM_PEI}));
  Fire(CIR_EVENT_ADD_MEDIAPROBE, "S.vtx O", "k3", t);
  EXPECT_EQ(4u, Calls().size());
  EXPECT_TRUE(WaitFor([&] { return osm_obj_get_refcnt(stream_) == stream_refs; }));
  cir_target_release(t);
}

TEST_F(MprobeCtrlTest, Refusals) {
  LogCapture cap(4);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, nullptr));
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(nullptr, 0x1006, nullptr));
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put<uint64_t>(pack, 1);
  osm_ova_put<uint64_t>(pack, 1000);
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, pack));
  EXPECT_TRUE(HasAssert(cap, "cir_stream_mprobe_ctrl_subscribe", "Invalid event count(1000)"));
  osm_ova_release(pack);
  EXPECT_EQ(nullptr, cir_stream_mprobe_ctrl_event_pack(nullptr, nullptr, "k", nullptr));

  // A probe event whose parameter is not a pack is logged and dropped.
  ASSERT_EQ(CIR_OK, Subscribe(1, {CIR_EVENT_ADD_MEDIAPROBE}));
  cir_event_src_t src = {CIR_EVENT_SRC_NONE, nullptr};
  ASSERT_TRUE(cir_event_dispatch_sync_with_uint32_param(stream_->internal_evtq, CIR_EVENT_ADD_MEDIAPROBE, &src, 5));
  EXPECT_TRUE(cap.Has("S.MPROBE", "Invalid parameter of ADD_MEDIAPROBE (type 1)"));
  EXPECT_TRUE(Calls().empty());
  ASSERT_EQ(CIR_OK, Subscribe(0, {CIR_EVENT_ADD_MEDIAPROBE}));

  // Without an internal event queue.
  osm_evtq_t* q = stream_->internal_evtq;
  stream_->internal_evtq = nullptr;
  pack = osm_ova_create(nullptr, 1, "ctrl");
  osm_ova_put<uint64_t>(pack, 1);
  osm_ova_put<uint64_t>(pack, 0);
  EXPECT_EQ(CIR_ERROR_INVALID_STATUS, cir_stream_mprobe_ctrl_subscribe(stream_, 0x1006, pack));
  osm_ova_release(pack);
  stream_->internal_evtq = q;
}

}  // namespace
