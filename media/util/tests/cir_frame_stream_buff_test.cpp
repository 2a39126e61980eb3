/*
 * Checks a buffer that sorts RTP frames into slots, one per timestamp, with the frames of a slot
 * ordered by sequence number. The fixture keeps one reference to each frame it makes, so a test
 * can read from the reference count whether the buffer holds the frame too: 2 while it is stored,
 * 1 once it is refused, popped or reset. Each test releases its own buffer before tear-down, which
 * then drops the fixture's references and expects the zone to have no live frames. The max_ts and
 * last_pop_ts fields are read directly, as they decide how a late frame is treated.
 */
#include "media/util/cir_frame_stream_buff.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "media/util/cir_frame_stream_buff_int.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

class FsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = cir_frame_zone_create(nullptr, "fsb_test", 0, 0, 8);
    ASSERT_NE(nullptr, zone_);
  }
  void TearDown() override {
    // The order matters: frames go first, then the live count is checked, then the zone is
    // released. A reference leaked by the buffer keeps its frame alive and shows up in that count.
    for (auto* f : frames_) cir_frame_release(f, nullptr, "test");
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
  }
  // An RTP frame owned by the fixture (released at tear-down).
  cir_frame_t* Rtp(int64_t ts, int64_t seq) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 0, "rtp_frame");
    // The RTP flag is what makes insert accept the frame; without it the answer is
    // CIR_FSB_INSERT_NOT_RTP.
    f->desc.format |= CIR_FRAME_FMT_RTP;
    f->desc.rtp_desc.xts = ts;
    f->desc.rtp_desc.xseq = seq;
    // Frames are kept in order of creation, so tests can reach them by index or take the latest
    // with back().
    frames_.push_back(f);
    return f;
  }
  cir_frame_stream_buff_t* Make(bool allow_past = false) {
    cir_frame_stream_buff_t* b = cir_frame_stream_buff_create_with_allow_past_frame(nullptr, "fsb", allow_past);
    // A resolution has to be set before the first insert, which refuses frames without one. 48000
    // means 48 timestamp ticks per millisecond.
    cir_frame_stream_buff_set_rtpts_resolution(b, 48000);
    return b;
  }
  // Walks the circular slot list from head to tail. The head is only a marker with no slot behind
  // it, so the walk starts after it and stops on coming back to it.
  std::vector<int64_t> SlotTimestamps(cir_frame_stream_buff_t* b) {
    std::vector<int64_t> out;
    osm_list_t* head = cir_frame_stream_buff_get_slot_list(b);
    for (osm_list_t* n = head->next; n != head; n = n->next) out.push_back(static_cast<cir_fsb_slot_t*>(n->owner)->rtpts);
    return out;
  }
  cir_frame_zone_t* zone_ = nullptr;
  std::vector<cir_frame_t*> frames_;
};

TEST_F(FsbTest, SlotsInTimestampOrder) {
  cir_frame_stream_buff_t* b = Make();
  EXPECT_EQ(-1, b->max_ts);
  EXPECT_EQ(-1, b->last_pop_ts);
  // The 200 arrives last and has to be placed between two existing slots, not appended.
  for (int64_t ts : {100, 300, 200}) EXPECT_EQ(CIR_FSB_INSERT_OK, cir_frame_stream_buff_insert(b, Rtp(ts, ts)));
  EXPECT_EQ((std::vector<int64_t>{100, 200, 300}), SlotTimestamps(b));
  EXPECT_EQ(300, b->max_ts);
  EXPECT_EQ(2, osm_obj_get_refcnt(frames_[0]));  // the slot's reference
  for (int64_t ts : {100, 200, 300}) {
    cir_frame_t* f = cir_frame_stream_buff_pop_frame(b);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(ts, f->desc.rtp_desc.xts);
    // Back to the fixture's reference alone: the buffer's own is gone after the pop, and the test
    // has nothing to release.
    EXPECT_EQ(1, osm_obj_get_refcnt(f));
  }
  // Emptying the buffer resets max_ts but keeps last_pop_ts, so the buffer still knows which
  // timestamps have already gone out.
  EXPECT_EQ(-1, b->max_ts);
  EXPECT_EQ(300, b->last_pop_ts);
  EXPECT_TRUE(cir_frame_stream_buff_is_empty(b));
  EXPECT_EQ(nullptr, cir_frame_stream_buff_pop_frame(b));
  // Empty with last_pop_ts 300: 350 becomes a new tail slot.
  EXPECT_EQ(CIR_FSB_INSERT_OK, cir_frame_stream_buff_insert(b, Rtp(350, 1)));
  EXPECT_EQ(350, b->max_ts);
  cir_frame_stream_buff_release(b);
}

TEST_F(FsbTest, PacketsOfOnePictureAndDuplicates) {
  LogCapture cap(5);
  cir_frame_stream_buff_t* b = Make();
  // One timestamp with three sequence numbers makes a single slot of three frames, whatever the
  // order of arrival.
  for (int64_t seq : {7, 5, 6}) EXPECT_EQ(CIR_FSB_INSERT_OK, cir_frame_stream_buff_insert(b, Rtp(9000, seq)));
  EXPECT_EQ(1, cir_frame_stream_buff_get_slot_count(b));
  EXPECT_EQ(3, cir_frame_stream_buff_get_frame_count(b));
  cir_frame_t* dup = Rtp(9000, 6);
  EXPECT_EQ(CIR_FSB_INSERT_DUPLICATE, cir_frame_stream_buff_insert(b, dup));
  EXPECT_EQ(3, cir_frame_stream_buff_get_frame_count(b));
  // A refused duplicate gains no reference, so it still belongs to the caller alone.
  EXPECT_EQ(1, osm_obj_get_refcnt(dup));
  EXPECT_TRUE(cap.Has("FSB", "Duplicated frame(same timestamp(9000) and same seqno(6)) was received. Ignore later"));
  cir_fsb_slot_t* s = cir_frame_stream_buff_get_head_slot(b);
  ASSERT_NE(nullptr, s);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(5 + i, static_cast<cir_frame_t*>(osm_array_obj_get(s->frames, i))->desc.rtp_desc.xseq);
  // The head frame is the lowest sequence number, 5, although 7 came first.
  EXPECT_EQ(5, cir_frame_stream_buff_get_head_frame(b)->desc.rtp_desc.xseq);
  EXPECT_EQ(9000, cir_frame_stream_buff_get_tail_rtpts(b));
  cir_frame_stream_buff_release(b);
}

TEST_F(FsbTest, PastFrames) {
  LogCapture cap(5);
  for (bool allow : {false, true}) {
    // Both passes share one capture, so it is emptied to keep a line from the first pass from
    // satisfying a check in the second.
    cap.Clear();
    cir_frame_stream_buff_t* b = Make(allow);
    cir_frame_stream_buff_insert(b, Rtp(300, 1));
    cir_frame_stream_buff_insert(b, Rtp(400, 2));
    // Popping 300 leaves 400 stored and moves last_pop_ts to 300, which is what makes the 250
    // below a past frame.
    ASSERT_NE(nullptr, cir_frame_stream_buff_pop_frame(b));
    EXPECT_EQ(300, b->last_pop_ts);
    cir_frame_t* past = Rtp(250, 3);
    if (!allow) {
      EXPECT_EQ(CIR_FSB_INSERT_PAST, cir_frame_stream_buff_insert(b, past));
      EXPECT_TRUE(cap.Has("FSB", "Failed to insert into fsb (250:3), last_pop_ts=300, max_ts=400"));
      EXPECT_EQ(1, osm_obj_get_refcnt(past));
    } else {
      EXPECT_EQ(CIR_FSB_INSERT_OK, cir_frame_stream_buff_insert(b, past));
      EXPECT_TRUE(cap.Has("FSB", "Inordered past slot-frame was(250:3), last_pop_ts=300"));
      EXPECT_EQ((std::vector<int64_t>{250, 400}), SlotTimestamps(b));
      // An accepted past frame becomes the new head and must not pull max_ts down.
      EXPECT_EQ(400, b->max_ts);
    }
    // Newer than last_pop_ts but older than every slot: a future head.
    EXPECT_EQ(CIR_FSB_INSERT_OK, cir_frame_stream_buff_insert(b, Rtp(350, 4)));
    cir_frame_stream_buff_release(b);
  }
}

TEST_F(FsbTest, RefusedFrames) {
  LogCapture cap(5);
  // Created directly instead of through Make, because the resolution must still be unset for the
  // first check.
  cir_frame_stream_buff_t* b = cir_frame_stream_buff_create(nullptr, "fsb");
  EXPECT_EQ(CIR_FSB_INSERT_INVALID, cir_frame_stream_buff_insert(b, Rtp(1, 1)));
  EXPECT_TRUE(HasAssert(cap, "insert_args_ok", "rtpts_resolution need"));
  cir_frame_stream_buff_set_rtpts_resolution(b, 0);
  EXPECT_TRUE(cap.HasPart("Unexpected parameters: fsb="));
  cir_frame_stream_buff_set_rtpts_resolution(b, 90000);
  // The old value of 0 in this line covers the call before it: a resolution of 0 is reported and
  // no usable one was stored.
  EXPECT_TRUE(cap.Has("FSB", "Set RTP Timestamp Resolution: 90000(<-0)"));
  cir_frame_t* plain = Rtp(1, 1);
  plain->desc.format = 0;
  EXPECT_EQ(CIR_FSB_INSERT_NOT_RTP, cir_frame_stream_buff_insert(b, plain));
  EXPECT_EQ(CIR_FSB_INSERT_INVALID, cir_frame_stream_buff_insert(b, nullptr));
  EXPECT_EQ(CIR_FSB_INSERT_INVALID, cir_frame_stream_buff_insert(nullptr, plain));
  EXPECT_EQ(0, cir_frame_stream_buff_get_frame_count(b));
  EXPECT_EQ(0, cir_frame_stream_buff_get_frame_count(nullptr));
  EXPECT_EQ(nullptr, cir_frame_stream_buff_get_slot_list(nullptr));
  cir_frame_stream_buff_release(b);
}

TEST_F(FsbTest, LengthAcrossTheTimestampWrap) {
  cir_frame_stream_buff_t* b = Make();
  EXPECT_EQ(0, cir_frame_stream_buff_get_length_ms(b));
  // Timestamps are held in 64 bits, so they run on past 2^32 instead of starting again at 0, and
  // sorting and subtraction need no special case.
  const int64_t wrap = 1ll << 32;
  cir_frame_stream_buff_insert(b, Rtp(wrap - 960, 1));
  cir_frame_stream_buff_insert(b, Rtp(wrap + 960, 2));
  // From 960 ticks before the wrap to 960 after it is 1920 ticks, and 1920 / 48 is 40 ms.
  EXPECT_EQ(40, cir_frame_stream_buff_get_length_ms(b));
  cir_frame_stream_buff_insert(b, Rtp(wrap + 960 + 50, 3));
  EXPECT_EQ(41, cir_frame_stream_buff_get_length_ms(b));  // 41.04 ms, truncated
  cir_frame_stream_buff_release(b);
}

TEST_F(FsbTest, ResetAndPopSlot) {
  LogCapture cap(5);
  cir_frame_stream_buff_t* b = Make();
  for (auto [ts, seq] : std::vector<std::pair<int64_t, int64_t>>{{10, 1}, {10, 2}, {20, 3}, {30, 4}, {30, 5}})
    cir_frame_stream_buff_insert(b, Rtp(ts, seq));
  EXPECT_EQ(3, cir_frame_stream_buff_get_slot_count(b));
  // The return value counts frames, not slots: 5 frames in 3 slots.
  EXPECT_EQ(5, cir_frame_stream_buff_reset(b));
  EXPECT_TRUE(cap.Has("FSB", "Reset fsb done, All slots(3) and frames(5) are released"));
  EXPECT_EQ(0, cir_frame_stream_buff_get_slot_count(b));
  EXPECT_EQ(0, cir_frame_stream_buff_get_frame_count(b));
  EXPECT_EQ(-1, b->last_pop_ts);
  for (auto* f : frames_) EXPECT_EQ(1, osm_obj_get_refcnt(f));

  cir_frame_stream_buff_insert(b, Rtp(5, 1));
  cir_frame_stream_buff_insert(b, Rtp(5, 2));
  cir_frame_stream_buff_insert(b, Rtp(6, 3));
  // Drops the whole head slot, here both frames of timestamp 5, and moves last_pop_ts just as
  // popping a frame does.
  EXPECT_TRUE(cir_frame_stream_buff_pop_slot(b));
  EXPECT_EQ(1, cir_frame_stream_buff_get_frame_count(b));
  EXPECT_EQ(5, b->last_pop_ts);
  EXPECT_TRUE(cir_frame_stream_buff_pop_slot(b));
  EXPECT_EQ(-1, b->max_ts);
  // Popping from an empty buffer is an ordinary false result.
  EXPECT_FALSE(cir_frame_stream_buff_pop_slot(b));
  // Frames still held by the buffer go with its last release.
  cir_frame_stream_buff_insert(b, Rtp(7, 1));
  EXPECT_TRUE(cir_frame_stream_buff_retain(b));
  cir_frame_stream_buff_release(b);
  // The first release only undoes the retain, so the buffer still holds its frame. The second is
  // the last one and gives the frame's reference back.
  EXPECT_EQ(2, osm_obj_get_refcnt(frames_.back()));
  cir_frame_stream_buff_release(b);
  EXPECT_EQ(1, osm_obj_get_refcnt(frames_.back()));
}

}  // namespace
