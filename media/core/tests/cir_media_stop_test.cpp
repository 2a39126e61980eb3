#include "media/core/cir_media_stop.h"

#include <gtest/gtest.h>

#include "media/core/cir_media_stop_int.h"
#include "media/core/tests/cir_mod_test_util.h"

namespace {

using cirtest::ModEnv;
using cirtest::RunOn;
using cirtest::Sink;

class MediaStopTest : public ModEnv {
 protected:
  void SetUp() override {
    ModEnv::SetUp();
    head_ = cir_media_stop_create("N.head", q_, zone_, nullptr, nullptr, nullptr);
    next_ = cir_media_stop_create("LN.line", q_, zone_, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, head_);
    cir_media_stop_set_next(head_, next_);
    cir_media_stop_attach_callback(head_, &out_, Sink::OnMedia, false);
  }
  void TearDown() override {
    cir_media_stop_release(head_);
    cir_media_stop_release(next_);
    ModEnv::TearDown();
  }

  cir_media_stop_t* head_ = nullptr;
  cir_media_stop_t* next_ = nullptr;
  Sink out_;
};

TEST_F(MediaStopTest, NamesAndFlags) {
  EXPECT_STREQ("T.head", cir_media_stop_get_name(head_));
  EXPECT_STREQ("T.line", cir_media_stop_get_name(next_));
  EXPECT_STREQ("nil", cir_media_stop_get_name(nullptr));
  EXPECT_EQ(1, head_->unit.iface.accept_signal);  // a stop takes SIGNAL frames
  EXPECT_STREQ("TGT.IF.T.head", cir_iface_get_name(cir_unit_get_target(&head_->unit)));
  EXPECT_EQ(0, cir_unit_get_target(&head_->unit)->accept_signal);
  EXPECT_EQ(next_, cir_media_stop_get_next(head_));
  EXPECT_EQ(nullptr, cir_media_stop_get_user(nullptr));
  uint32_t pkts = 7;
  uint32_t bytes = 7;
  cir_media_stop_get_rx_stat(nullptr, &pkts, &bytes);
  EXPECT_EQ(0u, pkts + bytes);
}

TEST_F(MediaStopTest, RunHandsOnOneFrameInArrivalOrder) {
  LogCapture cap(5);
  RunOn(q_, [&] {
    EXPECT_EQ(-1, cir_media_stop_run_z(head_));  // empty: -1, no counter moves
    cir_frame_t* a = Frame(1);
    cir_frame_t* b = Frame(2);
    EXPECT_EQ(1, cir_media_stop_add_frame(head_, a));
    EXPECT_EQ(2, cir_media_stop_add_frame(head_, b));
    EXPECT_EQ(2, osm_obj_get_refcnt(a));  // the stop's reference
    EXPECT_EQ(1, cir_media_stop_run_z(head_));
    EXPECT_EQ(std::vector<uint32_t>{1}, out_.Ssrc());
    EXPECT_EQ(1, osm_obj_get_refcnt(a));
    EXPECT_EQ(0, cir_media_stop_run_z(head_));
    EXPECT_EQ((std::vector<uint32_t>{1, 2}), out_.Ssrc());
    EXPECT_EQ(CIR_ORIGIN_STOP, out_.origins[0]->kind);
    EXPECT_EQ(head_, out_.origins[0]->obj);
    cir_frame_release(a, nullptr, "test");
    cir_frame_release(b, nullptr, "test");
  });
  EXPECT_TRUE(cap.Has("MSTOP", "RUN-STOP [T.head] frame is null"));
  EXPECT_TRUE(cap.Has("MSTOP", "RUN-STOP [T.head] frame is not null"));
  uint32_t pkts = 0;
  uint32_t bytes = 0;
  cir_media_stop_get_rx_stat(head_, &pkts, &bytes);
  EXPECT_EQ(2u, pkts);
  EXPECT_EQ(20u, bytes);
  cir_media_stop_get_tx_stat(head_, &pkts, nullptr);
  EXPECT_EQ(2u, pkts);

  // From another thread the push runs on the stop's queue while the caller waits.
  cir_frame_t* c = Frame(3);
  EXPECT_EQ(1, cir_media_stop_add_frame(head_, c));
  cir_frame_release(c, nullptr, "test");
  RunOn(q_, [&] { cir_media_stop_clear_z(head_); });
  EXPECT_EQ(0, cir_media_stop_get_queue_len(head_));
  EXPECT_TRUE(cap.Has("MSTOP", "[T.head] will clear frame queue[size = 1]"));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
}

TEST_F(MediaStopTest, SignalFramesAndBypass) {
  LogCapture cap(4);
  RunOn(q_, [&] {
    // The target does not take SIGNAL frames: the frame goes to the next stop, uncounted.
    cir_frame_t* sig = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", __LINE__);
    cir_media_stop_add_frame(head_, sig);
    EXPECT_EQ(0, cir_media_stop_run_z(head_));
    EXPECT_EQ(0, out_.count.load());
    EXPECT_EQ(1, cir_media_stop_get_queue_len(next_));
    uint32_t pkts = 9;
    cir_media_stop_get_tx_stat(head_, &pkts, nullptr);
    EXPECT_EQ(0u, pkts);
    cir_frame_release(sig, nullptr, "test");

    // Bypassed: the next stop gets it, counted as sent.
    EXPECT_TRUE(cir_media_stop_set_bypass(head_, true));
    EXPECT_TRUE(cir_media_stop_get_bypass(head_));
    cir_frame_t* f = Frame(4);
    cir_media_stop_add_frame(head_, f);
    cir_media_stop_run_z(head_);
    EXPECT_EQ(0, out_.count.load());
    EXPECT_EQ(2, cir_media_stop_get_queue_len(next_));
    cir_media_stop_get_tx_stat(head_, &pkts, nullptr);
    EXPECT_EQ(1u, pkts);

    // Bypassed without a next stop: dropped, uncounted.
    cir_media_stop_set_next(head_, nullptr);
    cir_media_stop_add_frame(head_, f);
    cir_media_stop_run_z(head_);
    cir_media_stop_get_tx_stat(head_, &pkts, nullptr);
    EXPECT_EQ(1u, pkts);
    EXPECT_EQ(0, cir_media_stop_get_queue_len(head_));
    cir_frame_release(f, nullptr, "test");
  });
  EXPECT_TRUE(cap.Has("MSTOP", "T.head set bypass_flag to TRUE"));
  cir_media_stop_set_next(head_, next_);
}

int32_t Refuse(void*, const cir_origin_t*, cir_frame_t*) { return CIR_ERROR_INVALID_STATUS; }

TEST_F(MediaStopTest, ANegativeTargetResultIsLoggedAndTheFrameConsumed) {
  LogCapture cap(5);
  cir_media_stop_t* stop = cir_media_stop_create("N.refuse", q_, zone_, nullptr, nullptr, nullptr);
  cir_media_stop_attach_callback(stop, nullptr, Refuse, true);
  EXPECT_EQ(1, cir_unit_get_target(&stop->unit)->accept_signal);
  RunOn(q_, [&] {
    cir_frame_t* f = Frame(1);
    cir_media_stop_add_frame(stop, f);
    EXPECT_EQ(0, cir_media_stop_run_z(stop));
    EXPECT_EQ(1, osm_obj_get_refcnt(f));
    cir_media_stop_add_frame(stop, f);  // left queued for the release below
    cir_frame_release(f, nullptr, "test");
  });
  EXPECT_TRUE(cap.HasPart("STOP[T.refuse] Target(TGT.IF.T.refuse:"));
  EXPECT_TRUE(cap.HasPart("returned not-ok(ERROR_INVALID_STATUS)"));
  cap.Clear();
  cir_media_stop_release(stop);
  EXPECT_TRUE(cap.Has("MSTOP",
                      "Stop[T.refuse] Stat (targetname[TGT.IF.T.refuse]) stat rx[bytes:20,pkts:2], "
                      "tx[bytes:10,pkts:1]"));
  EXPECT_TRUE(cap.HasPart("[T.refuse] released object "));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
}

}  // namespace
