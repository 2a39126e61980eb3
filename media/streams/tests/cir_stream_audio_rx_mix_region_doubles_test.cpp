// The receive-mix region over test doubles of its retransmission-request
// node and net analyzer (registered with a higher priority, so the region's
// factory picks them): a node that refuses, one that reports another
// statistics record, which controls reach the node, and every function of a
// region that is already being released.
#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <vector>

#include "media/core/tests/cir_mod_test_util.h"
#include "media/streams/cir_stream_audio_rx_mix_region.h"
#include "media/streams/cir_stream_audio_rx_mix_region_int.h"
#include "media/streams/tests/cir_stream_audio_rx_mix_test_util.h"
#include "runtime/osm_ova.h"
#include "runtime/tests/osm_test_log.h"

namespace {

using cirtest::InitEngine;
using cirtest::RunOn;

// What the doubles do; reset by the fixture.
struct Doubles {
  int32_t enable_result = 0;    // the answer of the request node's 0x1101
  int feedback_ctrls = 0;       // 0x107 calls the request node received
  int32_t net_stat_kind = 1;    // the kind the analyzer double writes
  // Called from inside the request node's uninit, so a test can act in the middle of a region's
  // release. Empty means nothing extra happens.
  std::function<void()> on_request_node_uninit;
} g;

// Both doubles forward frames unchanged, so putting them in the line does not cut its data path.
int32_t PassOn(cir_module_t* m, const cir_origin_t*, cir_frame_t* f) { return cir_unit_send_frame(&m->unit, f); }

// Answers with CIR_ERROR, which differs from the region's own CIR_ERROR_NOT_SUPPORTED, so the
// return value shows who refused.
int32_t ReqFeedback(cir_module_t*, uint32_t, va_list*) {
  ++g.feedback_ctrls;
  return CIR_ERROR;
}
int32_t ReqEnable(cir_module_t*, uint32_t, va_list*) { return g.enable_result; }
int32_t ReqDisable(cir_module_t*, uint32_t, va_list*) { return CIR_OK; }
bool ReqUninit(cir_module_t*) {
  if (g.on_request_node_uninit) g.on_request_node_uninit();
  return true;
}
// The definition below passes the length of this table as a literal 3; an entry added here needs
// that number changed as well.
const cir_ctrl_map_entry_t kReqCtrls[] = {
    {CIR_MOD_CTRL_FEEDBACK, ReqFeedback, nullptr}, {0x1101, ReqEnable, nullptr}, {0x1102, ReqDisable, nullptr}};

// Reports success although the record is of the wrong kind, so the region has to notice the
// mismatch from the kind field and not from the return value.
bool NetStat(cir_module_t*, void* out) {
  // Another record: its kind first, then bytes that must not reach the block.
  memset(out, 0x5a, 16);
  // Overwrites the first four of the 16 filled bytes; the other twelve stay 0x5a and would show up
  // in a block that was copied regardless.
  memcpy(out, &g.net_stat_kind, sizeof g.net_stat_kind);
  return true;
}

// The local static registers the doubles once per process, though SetUp calls this before each
// test. A failed registration is remembered too, so each later call fails the same assertion.
void RegisterDoubles() {
  static const bool done = [] {
    static const cir_module_def_t req = {
        "retx_req", "bmod", 60, CIR_MOD_FLAG_AUDIO, 0, 0,
        {nullptr, nullptr, nullptr, nullptr, nullptr, ReqUninit, nullptr, nullptr, nullptr, nullptr, PassOn},
        kReqCtrls, 3};
    static const cir_module_def_t net = {
        "net_analyzer_rx", "bmod", 60, CIR_MOD_FLAG_AUDIO, 0, 0,
        {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, NetStat, PassOn},
        nullptr, 0};
    return cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "retx_req", "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &req) &&
           cir_mod_factory_register_module(nullptr, CIR_MOD_KIND_NODE, "net_analyzer_rx", "bmod",
                                           static_cast<int32_t>(sizeof(cir_module_t)), &net);
  }();
  ASSERT_TRUE(done);
}

class RegionDoublesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngine();
    RegisterDoubles();
    // Reset before the region is created and opened, since those steps may already call into the
    // doubles.
    g = Doubles();
    ASSERT_EQ(0, kdispatch_testclock_enable());
    q_ = cir_taskqueue_create(nullptr, "regd_q", OSM_TASKQUEUE_TYPE_WORKQUEUE, OSM_TASKQUEUE_PRIO_DEFAULT);
    zone_ = cir_frame_zone_create(nullptr, "regd_test", 5, 0, 2);
    pool_ = osm_ova_pool_create(nullptr, "regd_test");
    factory_ = cir_mod_factory_create("regd_test", 1, zone_, pool_);
    ASSERT_NE(nullptr, factory_);
    region_ = cir_stream_audio_rx_mix_region_create("Region.dflt", q_, factory_, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, region_);
    bool ok = false;
    RunOn(q_, [&] {
      const cir_media_attr_t a = armtest::MixAttr(0x42, 111);
      ok = cir_stream_audio_rx_mix_region_open(region_, &a, 120, 40, 1000, 0.9);
    });
    ASSERT_TRUE(ok);
    // Proves that the factory picked the double: 60 is the priority given in its definition.
    // Without this check the tests could run against another request node.
    ASSERT_EQ(60u, region_->mods[CIR_ARM_REG_RETX_REQ]->def.priority);
  }
  void TearDown() override {
    // Null when a test has released the region itself or when SetUp stopped before creating it.
    if (region_) {
      RunOn(q_, [&] {
        cir_stream_audio_rx_mix_region_close(region_);
        cir_stream_audio_rx_mix_region_release(region_);
      });
    }
    // An empty task as a round trip: work queued earlier gets its turn before the factory, pool
    // and zone are released.
    RunOn(q_, [] {});
    cir_mod_factory_release(factory_);
    osm_obj_release_default(pool_);
    osm_obj_release_default(zone_);
    kdispatch_testclock_disable();
    osm_taskqueue_release(q_);
    // Drops the uninit hook, which captures locals of the finished test by reference and must not
    // outlive them.
    g = Doubles();
  }

  // Reads the line's own switch for the request node, which is separate from what the node
  // answered to the control.
  int32_t RetxEnabledInLine() {
    return cir_media_line_get_module_enable(region_->line, region_->mods[CIR_ARM_REG_RETX_REQ]);
  }

  osm_taskqueue_t* q_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
  osm_mempool_t* pool_ = nullptr;
  cir_mod_factory_t* factory_ = nullptr;
  cir_stream_audio_rx_mix_region_t* region_ = nullptr;
};

TEST_F(RegionDoublesTest, OnlyPretxrFeedbackReachesTheRequestNode) {
  cir_rtcp_fb_hdr_t hdr{};
  const uint8_t pkt[16] = {};
  int32_t r5 = 0;
  int32_t r17 = 0;
  RunOn(q_, [&] {
    hdr.pt = 205;
    hdr.fmt = 5;
    // Format 5 is turned down by the region itself: the node's counter stays at 0.
    r5 = cir_stream_audio_rx_mix_region_put_scp(region_, &hdr, pkt, sizeof pkt);
  });
  EXPECT_EQ(CIR_ERROR_NOT_SUPPORTED, r5);
  EXPECT_EQ(0, g.feedback_ctrls);
  RunOn(q_, [&] {
    hdr.fmt = 17;
    // Same packet type, but format 17 gets through: the counter goes to 1 and the node's CIR_ERROR
    // comes back unchanged as the result.
    r17 = cir_stream_audio_rx_mix_region_put_scp(region_, &hdr, pkt, sizeof pkt);
  });
  EXPECT_EQ(CIR_ERROR, r17);
  EXPECT_EQ(1, g.feedback_ctrls);
}

TEST_F(RegionDoublesTest, ARefusedEnableLeavesTheLineAsItWas) {
  LogCapture cap(3);
  int32_t r = 0;
  // Taken before the refused call, so the test does not depend on whether the node starts enabled.
  const int32_t before = RetxEnabledInLine();
  g.enable_result = CIR_ERROR_INVALID_VALUE;
  RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_enable_retx_req(region_, 1, 2); });
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, r);
  EXPECT_EQ(before, RetxEnabledInLine());
  EXPECT_TRUE(cap.Has("S.ARM.REG", "Failed to enable retransmission request (Node retransmission request error)"));
  // Accepted: disable and enable switch the node in the line.
  RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_disable_retx_req(region_, 0, 0); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_EQ(0, RetxEnabledInLine());
  // The refusal again, now from a known disabled state: the switch must stay 0, and only the
  // accepted enable below moves it to 1.
  RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_enable_retx_req(region_, 0, 0); });
  EXPECT_EQ(CIR_ERROR_INVALID_VALUE, r);
  EXPECT_EQ(0, RetxEnabledInLine());
  g.enable_result = CIR_OK;
  RunOn(q_, [&] { r = cir_stream_audio_rx_mix_region_enable_retx_req(region_, 0, 0); });
  EXPECT_EQ(CIR_OK, r);
  EXPECT_EQ(1, RetxEnabledInLine());
}

TEST_F(RegionDoublesTest, AnotherRecordTypeGivesAZeroBlock) {
  LogCapture cap(3);
  cir_stream_audio_rx_mix_region_stat_t st;
  // A non-zero fill, so the zeros expected below must have been written by the call.
  memset(&st, 0x77, sizeof st);
  bool ok = false;
  RunOn(q_, [&] { ok = cir_stream_audio_rx_mix_region_getstat(region_, &st); });
  // One module's unusable record does not fail the whole query; it costs only that module's block
  // and a log line.
  EXPECT_TRUE(ok);
  const cir_stat_net_rx_t zero{};
  // Compares the whole block, so neither the caller's 0x77 nor the double's 0x5a may survive in
  // it.
  EXPECT_EQ(0, memcmp(&zero, &st.net_rx, sizeof zero));
  EXPECT_TRUE(cap.Has("S.ARM.REG", "Failed to get stat from module(net_rx)"));
  // The other modules must not be reported, which ties the failure to the one record that was
  // wrong.
  EXPECT_FALSE(cap.Has("S.ARM.REG", "Failed to get stat from module(rtp_rx)"));
  EXPECT_FALSE(cap.Has("S.ARM.REG", "Failed to get stat from module(fec_rx)"));
}

TEST_F(RegionDoublesTest, EveryFunctionOfAReleasedRegionRefuses) {
  LogCapture cap(3);
  cir_stream_audio_rx_mix_region_t* r = region_;
  std::vector<int64_t> got;
  bool ran = false;
  // The request node goes while the region is being released: its uninit
  // calls every function of the region.
  g.on_request_node_uninit = [&] {
    ran = true;
    cir_media_attr_t a = armtest::MixAttr(1, 111);
    cir_rtcp_fb_hdr_t hdr{};
    hdr.pt = 205;
    hdr.fmt = 17;
    cir_stream_audio_rx_mix_region_stat_t st{};
    // A braced list is evaluated left to right, so each result sits at the position of its call in
    // the expected vector below.
    got = {cir_stream_audio_rx_mix_region_open(r, &a, 1, 1, 1, 0.5),
           cir_stream_audio_rx_mix_region_start(r),
           cir_stream_audio_rx_mix_region_stop(r),
           cir_stream_audio_rx_mix_region_close(r),
           cir_stream_audio_rx_mix_region_run(r, nullptr),
           cir_stream_audio_rx_mix_region_put_scp(r, &hdr, nullptr, 0),
           cir_stream_audio_rx_mix_region_enable_retx_req(r, 0, 0),
           cir_stream_audio_rx_mix_region_disable_retx_req(r, 0, 0),
           cir_stream_audio_rx_mix_region_get_required_delay(r),
           cir_stream_audio_rx_mix_region_getstat(r, &st),
           cir_stream_audio_rx_mix_region_add_mprobe_target(r, "region:x I", "k", nullptr),
           cir_stream_audio_rx_mix_region_remove_mprobe_target(r, "region:x I", nullptr),
           cir_stream_audio_rx_mix_region_retain(r)};
    // Returns nothing to collect, so only its log line shows that it refused.
    cir_stream_audio_rx_mix_region_print_info(r, 1);
  };
  // Close comes before release, and the hook runs within this task; that is why its results can be
  // read right after RunOn.
  RunOn(q_, [&] {
    cir_stream_audio_rx_mix_region_close(r);
    cir_stream_audio_rx_mix_region_release(r);
  });
  // The region is gone, so TearDown must not close and release it a second time.
  region_ = nullptr;
  ASSERT_TRUE(ran);
  // Run, put_scp and the two retransmission switches answer -97; the other nine give 0, which for
  // the functions returning bool means false.
  EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0, -97, -97, -97, -97, 0, 0, 0, 0, 0}), got);
  char want[64];
  // Only the pointer's value is formatted here; the released region is not read.
  snprintf(want, sizeof want, "Already released region[%p]", static_cast<void*>(r));
  int n = 0;
  for (const auto& l : cap.Lines()) n += l.tag == "S.ARM.REG" && l.text == want;
  // Of the 13 collected calls, 12 log the line, as retain stays silent; print_info adds one more,
  // which makes 13.
  EXPECT_EQ(13, n);  // every function but retain
}

}  // namespace
