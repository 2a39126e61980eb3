/*
 * Exercises media frames from creation to release: the choice of buffer size, the movable packet
 * window, duplication, audio and signal descriptors, and the reference counts behind them. A frame
 * keeps its zone alive and is counted as live there, so most tests end with a check that the count
 * is back to zero. Later tests look at reuse: a block freed by one frame serves the next, also
 * when another thread releases it or the thread that made it is ending.
 */
#include "media/core/cir_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "media/core/cir_frame_ext.h"
#include "media/core/cir_frame_int.h"
#include "media/streams/cir_audio_contributors.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_test_log.h"

namespace {

// Gives each test its own memory zone with a frame zone in it, so counts and pools start fresh.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mz_ = osm_zone_create("frm_test");
    zone_ = cir_frame_zone_create(mz_, "test_zone", 7, 0, 3);
    ASSERT_NE(nullptr, zone_);
  }
  void TearDown() override {
    // A frame that a test forgets to release, copies included, fails here. The check comes first
    // because the zone may be gone after the next line.
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
    osm_obj_release_default(zone_);
    osm_obj_release_default(mz_);
  }
  osm_zone_t* mz_ = nullptr;
  cir_frame_zone_t* zone_ = nullptr;
};

// The buffer is the smallest class that holds the payload plus 256 bytes of head room. 2048 + 256
// = 2304 fits the first class exactly, while 2049 needs 2305 and moves up to 6400.
TEST_F(FrameTest, SizeClassChoice) {
  struct Case {
    uint32_t payload;
    uint32_t buf_size;
  };
  const Case cases[] = {{1, 2304}, {2048, 2304}, {2049, 6400}, {6144, 6400}, {6145, 33024}, {32768, 33024},
                        {32769, 1048832}};
  for (const auto& c : cases) {
    cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, c.payload, "frame");
    ASSERT_NE(nullptr, f) << c.payload;
    EXPECT_EQ(c.buf_size, cir_frame_get_buffer_size(f)) << c.payload;
    EXPECT_TRUE(cir_frame_has_pool_buffer(f));
    EXPECT_EQ(f->buf_x + 256, cir_frame_get_pkt(f));
    EXPECT_EQ(c.buf_size - 256, cir_frame_get_pkt_bufsize(f));
    // Both extended RTP fields start at -1 rather than zero, unlike the rest of the descriptor.
    EXPECT_EQ(-1, f->desc.rtp_desc.xseq);
    EXPECT_EQ(-1, f->desc.rtp_desc.xts);
    // Exactly one, since each frame is released before the next case makes its own.
    EXPECT_EQ(1, cir_frame_zone_get_live_frames(zone_));
    cir_frame_release(f, nullptr, "test");
  }
}

TEST(FrameZone, LargestClassLimits) {
  LogCapture cap(5);
  osm_zone_t* mz = osm_zone_create("frm_limits");
  cir_frame_zone_t* z3 = cir_frame_zone_create(mz, "audio_zone", 3, 0, 1);
  ASSERT_NE(nullptr, z3);
  // One byte too many: 1048577 + 256 = 1048833 exceeds the largest buffer of 1048832. The create
  // returns null and logs the payload size as it was asked for, without the head room.
  EXPECT_EQ(nullptr, cir_frame_create(z3, CIR_MEDIA_TYPE_AUDIO, 1048577, "frame"));
  char expect[200];
  // Built at run time because the message contains the zone's address.
  snprintf(expect, sizeof(expect),
           "Framezone[audio_zone:%p]) can not allocate buffer because too large size[1048577] is requested "
           "(max_size is 1048832)",
           static_cast<void*>(z3));
  EXPECT_TRUE(cap.Has("CIR-FRM", expect));
  cir_frame_t* ok = cir_frame_create(z3, CIR_MEDIA_TYPE_AUDIO, 1048576, "frame");
  ASSERT_NE(nullptr, ok);
  EXPECT_EQ(1048832u, ok->buf_size);
  cir_frame_release(ok, nullptr, "test");
  // The head room is added without wrap-around.
  EXPECT_EQ(nullptr, cir_frame_create(z3, CIR_MEDIA_TYPE_AUDIO, 0xFFFFFF80u, "frame"));
  // In 32 bits 0xFFFFFF80 + 256 would wrap to 128 and seem to fit the smallest class. Refused
  // creations must not be counted as live either.
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(z3));

  cir_frame_zone_t* z8 = cir_frame_zone_create(mz, "z8", 8, 0, 1);
  ASSERT_NE(nullptr, z8);
  EXPECT_EQ(5, z8->largest_class);
  // The same edge for the larger zone: 4194304 + 256 = 4194560 fits exactly, and one byte more is
  // refused.
  cir_frame_t* big = cir_frame_create(z8, CIR_MEDIA_TYPE_VIDEO, 4194304, "frame");
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(4194560u, big->buf_size);
  cir_frame_release(big, nullptr, "test");
  EXPECT_EQ(nullptr, cir_frame_create(z8, CIR_MEDIA_TYPE_VIDEO, 4194305, "frame"));

  // 8, used above, is accepted; 9 and -1 lie outside the range and give no zone.
  EXPECT_EQ(nullptr, cir_frame_zone_create(mz, "bad", 9, 0, 1));
  EXPECT_EQ(nullptr, cir_frame_zone_create(mz, "bad", -1, 0, 1));
  EXPECT_EQ(nullptr, cir_frame_create(nullptr, CIR_MEDIA_TYPE_AUDIO, 10, "frame"));
  EXPECT_TRUE(HasAssert(cap, "_cir_frame_create", "FrameZone should not be NULL"));
  osm_obj_release_default(z3);
  osm_obj_release_default(z8);
  osm_obj_release_default(mz);
}

TEST(FrameZone, DeadMemoryZoneAndReleaseNotification) {
  LogCapture cap(5);
  osm_zone_t* mz = osm_zone_create("frm_dead");
  static int notified;
  // A static is initialised once per process, so it is reset here in case the test is repeated.
  notified = 0;
  cir_frame_zone_t* z = cir_frame_zone_create(mz, "notify", 0, 0, 1);
  ASSERT_NE(nullptr, z);
  // The lambda captures nothing; the counter reaches it through release_user.
  z->release_cb = [](void* user) { *static_cast<int*>(user) += 1; };
  z->release_user = &notified;
  cir_frame_t* f = cir_frame_create(z, CIR_MEDIA_TYPE_AUDIO, 10, "frame");
  // Gives up the creator's reference only. The notification has to wait for the frame, whose
  // release drops the last one.
  osm_obj_release_default(z);
  EXPECT_EQ(0, notified);  // the frame holds the zone
  cir_frame_release(f, nullptr, "test");
  EXPECT_EQ(1, notified);
  osm_obj_release_default(mz);
}

TEST_F(FrameTest, MovePacketHead) {
  LogCapture cap(5);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "frame");
  ASSERT_NE(nullptr, f);
  // The packet starts 256 bytes into the buffer, so 257 cannot be had. A refused move returns
  // 0xFFFFFFFF and changes nothing, which is why the full 256 still succeed next.
  EXPECT_EQ(0xFFFFFFFFu, cir_frame_move_pkt_head_left(f, 257));
  EXPECT_TRUE(cap.Has("CIR-FRM", "Failed to move payload head (Not enough buffer head offset 256)"));
  EXPECT_EQ(256u, cir_frame_move_pkt_head_left(f, 256));
  EXPECT_EQ(f->buf_x, f->pkt);
  // With the head room used up, the packet may take the whole buffer.
  EXPECT_EQ(f->buf_size, cir_frame_get_pkt_bufsize(f));

  // Right: first the head, then the payload; never past the packet.
  cir_frame_set_pkt_layout(f, 12, 100);
  uint8_t* start = f->pkt;
  // The 20 bytes consume the 12 of the head and then 8 of the payload, leaving 100 - 8 = 92.
  EXPECT_EQ(20u, cir_frame_move_pkt_head_right(f, 20));
  EXPECT_EQ(start + 20, f->pkt);
  EXPECT_EQ(0u, f->pkt_head_len);
  EXPECT_EQ(92u, f->payload_len);
  // 93 is one more than the packet still has. The move is refused as a whole rather than cut down
  // to 92.
  EXPECT_EQ(0xFFFFFFFFu, cir_frame_move_pkt_head_right(f, 93));
  EXPECT_TRUE(cap.Has("CIR-FRM", "Failed to move payload head (Not enough buffer size)"));
  EXPECT_EQ(92u, f->payload_len);
  cir_frame_set_pkt_layout(f, 8, 4);
  // Here the head alone covers the move: 8 - 5 = 3 remain and the payload is untouched. The 3 + 4
  // = 7 bytes left are then taken in one move, which shows that emptying the packet is allowed.
  EXPECT_EQ(5u, cir_frame_move_pkt_head_right(f, 5));
  EXPECT_EQ(3u, f->pkt_head_len);
  EXPECT_EQ(4u, f->payload_len);
  EXPECT_EQ(7u, cir_frame_move_pkt_head_right(f, 7));  // the whole packet
  EXPECT_EQ(0u, cir_frame_get_pkt_len(f));
  cir_frame_release(f, nullptr, "test");
}

TEST_F(FrameTest, FrameWithoutBuffer) {
  // A payload size of 0 means no buffer at all, not the smallest class. The accessors then answer
  // null or 0, a head move fails even for one byte, and a copy has no buffer either.
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 0, "frame");
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(nullptr, cir_frame_get_pkt(f));
  EXPECT_EQ(nullptr, cir_frame_get_payload(f));
  EXPECT_EQ(0u, cir_frame_get_pkt_len(f));
  EXPECT_EQ(0u, cir_frame_get_buffer_size(f));
  EXPECT_FALSE(cir_frame_has_pool_buffer(f));
  EXPECT_EQ(0xFFFFFFFFu, cir_frame_move_pkt_head_left(f, 1));
  cir_frame_t* d = cir_frame_dup(zone_, f);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(nullptr, cir_frame_get_pkt(d));
  EXPECT_FALSE(cir_frame_has_pool_buffer(d));
  cir_frame_release(d, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
}

TEST_F(FrameTest, AttachedBufferDuplicatesIntoPool) {
  LogCapture cap(5);
  std::vector<uint8_t> outside(300);
  // The pattern repeats only after 256 bytes, so a copy that is shifted by a few bytes would not
  // compare equal.
  for (size_t i = 0; i < outside.size(); ++i) outside[i] = static_cast<uint8_t>(i * 7);
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_UNKNOWN, 0, "rtp_frame");
  ASSERT_TRUE(cir_frame_set_buf_with_offset(f, outside.data(), 300));
  cir_frame_set_pkt_layout(f, 12, 288);
  EXPECT_FALSE(cir_frame_has_pool_buffer(f));
  cir_frame_t* d = cir_frame_dup(zone_, f);
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(cir_frame_has_pool_buffer(d));
  // The copy gets a buffer from the pool whatever the source used: 300 + 256 = 556 bytes fall into
  // the smallest class.
  EXPECT_EQ(2304u, d->buf_size);
  EXPECT_EQ(12u, d->pkt_head_len);
  EXPECT_EQ(288u, d->payload_len);
  EXPECT_EQ(0, memcmp(outside.data(), cir_frame_get_pkt(d), 300));
  EXPECT_STREQ("rtp_frame", d->obj.label);
  // A pooled frame cannot take outside memory.
  EXPECT_FALSE(cir_frame_set_buf_with_offset(d, outside.data(), 300));
  EXPECT_TRUE(HasAssert(cap, "cir_frame_set_buf_with_offset", "Invalid frame"));
  // A packet longer than its buffer is refused.
  cir_frame_set_pkt_layout(f, 12, 289);
  // The layout is stored as given; it is the copy that compares 12 + 289 = 301 with the 300 bytes
  // of the buffer and refuses.
  EXPECT_EQ(nullptr, cir_frame_dup(zone_, f));
  EXPECT_TRUE(HasAssert(cap, "_cir_frame_dup", "Invalid pkt len(301), buff size(300)"));
  cir_frame_release(d, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
}

TEST_F(FrameTest, DuplicateCarriesPacketExtensionsAndCount) {
  // 480 mono samples of 2 bytes make up the 960 bytes of payload.
  cir_frame_t* f = cir_audio_frame_create(zone_, 960, 48000, 1, 480, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  ASSERT_NE(nullptr, f);
  f->desc.ssrc = 0x1234;
  f->desc.media_time = 777;
  f->dup_cnt = 2;
  cir_frame_set_pkt_layout(f, 4, 960);
  for (uint32_t i = 0; i < 964; ++i) cir_frame_get_pkt(f)[i] = static_cast<uint8_t>(i);
  auto* ext = static_cast<uint32_t*>(cir_frame_make_extension(f, 3, 104, false));
  ASSERT_NE(nullptr, ext);
  // The first two words hold the entry's own head, so the caller's data begins at index 2.
  ext[2] = 0xCAFE;
  cir_frame_t* d = cir_frame_dup(zone_, f);
  ASSERT_NE(nullptr, d);
  // The copy counts one more than its source: 2 becomes 3.
  EXPECT_EQ(3, d->dup_cnt);
  EXPECT_EQ(f->x_flags, d->x_flags);
  // Compares the whole extension area, not just the entry made above. Since entries are found by
  // their place in the area, the copied flags and bytes are enough for the lookup below.
  EXPECT_EQ(0, memcmp(f->ext, d->ext, sizeof(f->ext)));
  auto* dext = static_cast<uint32_t*>(cir_frame_get_extension(d, 3));
  ASSERT_NE(nullptr, dext);
  EXPECT_EQ(0xCAFEu, dext[2]);
  EXPECT_EQ(964u, cir_frame_get_pkt_len(d));
  EXPECT_EQ(0, memcmp(cir_frame_get_pkt(f), cir_frame_get_pkt(d), 964));
  // The packet bytes are equal but lie in a buffer of the copy's own.
  EXPECT_NE(cir_frame_get_pkt(f), cir_frame_get_pkt(d));
  EXPECT_EQ(0x1234u, d->desc.ssrc);
  EXPECT_EQ(777, d->desc.media_time);
  EXPECT_EQ(48000u, d->desc.u.audio.format.sample_rate);
  EXPECT_STREQ("audio_frame", d->obj.label);
  cir_frame_release(d, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
}

// The source packet fills its entire 2304-byte buffer, head room included. A copy of the same
// class with its usual 256 bytes of head room would have space for only 2048, so the size must
// follow the packet's length and not the payload's.
TEST_F(FrameTest, DuplicateOfPacketGrownIntoHeadRoom) {
  cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 2048, "frame");
  ASSERT_EQ(256u, cir_frame_move_pkt_head_left(f, 256));
  cir_frame_set_pkt_layout(f, 256, 2048);
  memset(cir_frame_get_pkt(f), 0x5A, 2304);
  cir_frame_t* d = cir_frame_dup(zone_, f);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(2304u, cir_frame_get_pkt_len(d));
  EXPECT_GE(cir_frame_get_pkt_bufsize(d), 2304u);
  EXPECT_EQ(0, memcmp(cir_frame_get_pkt(f), cir_frame_get_pkt(d), 2304));
  cir_frame_release(d, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
}

TEST_F(FrameTest, AudioFields) {
  LogCapture cap(5);
  cir_frame_t* f = cir_audio_frame_create(zone_, 320, 16000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  ASSERT_NE(nullptr, f);
  EXPECT_EQ(CIR_FRAME_FMT_AUDIO, f->desc.format);
  uint32_t u = 0;
  uint8_t b = 0;
  float lv = 0;
  // A field that was never set reads as -97, so a caller can tell it from one set to 0; a null
  // output pointer gives -100 instead.
  EXPECT_EQ(-97, cir_audio_frame_get_signal_type(f, &u));
  EXPECT_EQ(-97, cir_audio_frame_get_chunk_id(f, &u));
  EXPECT_EQ(-97, cir_audio_frame_get_no_data(f, &b));
  EXPECT_EQ(-97, cir_audio_frame_get_silence_indication(f, &b));
  EXPECT_EQ(-97, cir_audio_frame_get_high_prio(f, &b));
  EXPECT_EQ(-97, cir_audio_frame_get_audio_processed_level(f, &lv));
  EXPECT_EQ(-100, cir_audio_frame_get_audio_processed_level(f, nullptr));

  cir_audio_frame_set_signal_type(f, CIR_AUDIO_SIGNAL_TYPE_VOICED);
  cir_audio_frame_set_chunk_id(f, 42);
  cir_audio_frame_set_no_data(f, 1);
  cir_audio_frame_set_silence_indication(f, 1);
  cir_audio_frame_set_audio_processed_level(f, -20.5f);
  EXPECT_EQ(0, cir_audio_frame_get_signal_type(f, &u));
  // The voiced type reads back as the number 2.
  EXPECT_EQ(2u, u);
  EXPECT_EQ(0, cir_audio_frame_get_chunk_id(f, &u));
  EXPECT_EQ(42u, u);
  EXPECT_EQ(0, cir_audio_frame_get_no_data(f, &b));
  EXPECT_EQ(1, b);
  EXPECT_EQ(0, cir_audio_frame_get_audio_processed_level(f, &lv));
  EXPECT_FLOAT_EQ(-20.5f, lv);

  // Mute is sticky and marks the high-prio and input-level flags.
  cir_audio_frame_set_audio_mute_status(f, 1);
  // Clearing has no effect once the mute is set; the status below stays 1.
  cir_audio_frame_set_audio_mute_status(f, 0);
  EXPECT_EQ(1, f->desc.u.audio.audio_mute_status);
  // The mask picks 0x40 and 0x80, and both must be on. The other bits were set by the calls above
  // and are left out of the comparison.
  EXPECT_EQ(0xC0u, f->desc.u.audio.flags & 0xC0u);

  // A setter called with no frame logs the failure and returns.
  cir_audio_frame_set_chunk_id(nullptr, 1);
  EXPECT_TRUE(cap.Has("AUD-FRM", "Failed to set chunk_id. audio_frame is NULL"));
  cir_audio_frame_set_audio_mute_status(nullptr, 1);
  EXPECT_TRUE(cap.Has("AUD-FRM", "Failed to set audio level. audio_frame is NULL"));
  cir_frame_release(f, nullptr, "test");
}

// Follows the reference counts of two contributor lists through set, replace and copy. Each list
// starts with the one reference of its creator, and each frame that carries it adds one.
TEST_F(FrameTest, ContributorsAreRetainedReplacedAndCopied) {
  LogCapture cap(5);
  osm_mempool_t* pool = _osm_mempool_pool_create("dp.pl.contributors", mz_, 4, 2048);
  cir_audio_contributor_t e[2] = {{1, -10.f, 0, 0}, {2, -20.f, 0, 0}};
  cir_audio_contributors_t* c1 = cir_audio_contributors_create(pool, 2, e);
  cir_audio_contributors_t* c2 = cir_audio_contributors_create(pool, 1, e);
  ASSERT_TRUE(c1 && c2);
  cir_frame_t* f = cir_audio_frame_create(zone_, 320, 16000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  cir_frame_t* g = cir_audio_frame_create(zone_, 320, 16000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);

  cir_audio_frame_set_contributors(f, c1);
  EXPECT_EQ(2, osm_obj_get_refcnt(c1));
  cir_audio_frame_set_contributors(f, c2);  // replaces and releases c1
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  EXPECT_EQ(2, osm_obj_get_refcnt(c2));
  cir_audio_contributors_t* got = nullptr;
  // The getter lends the pointer without adding a reference; the count of 3 checked further down
  // leaves no room for one.
  EXPECT_EQ(0, cir_audio_frame_get_contributors(f, &got));
  EXPECT_EQ(c2, got);

  cir_audio_frame_set_contributors(g, c1);
  cir_frame_copy_desc(g, f);  // g gives c1 back and holds c2
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  // Three holders: the creator, f and g. The copy has to release what g held before as well as
  // retain what it takes over, or c1 would stay at 2.
  EXPECT_EQ(3, osm_obj_get_refcnt(c2));

  // A video frame cannot carry contributors.
  cir_frame_t* v = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 10, "frame");
  cir_audio_frame_set_contributors(v, c1);
  // Still 1, so the refused call took no reference.
  EXPECT_EQ(1, osm_obj_get_refcnt(c1));
  cir_audio_frame_set_contributors(f, nullptr);
  char expect[128];
  // The printed form of a null pointer depends on the C library, so the expected text goes through
  // the same kind of formatting.
  snprintf(expect, sizeof(expect), "Failed to set contributors. audio_frame(%p), contributors(%p)",
           static_cast<void*>(f), static_cast<void*>(nullptr));
  EXPECT_TRUE(cap.Has("AUD-FRM", expect));

  cir_frame_release(v, nullptr, "test");
  cir_frame_release(f, nullptr, "test");
  cir_frame_release(g, nullptr, "test");
  // Releasing f and g gave back their references, and only the creator's is left.
  EXPECT_EQ(1, osm_obj_get_refcnt(c2));
  osm_obj_release_default(c1);
  osm_obj_release_default(c2);
  // The pool goes after the lists that were allocated from it.
  osm_mempool_release(pool);
}

// Frames that hold a pack or contributors are released on a thread that made none of them, with
// copies living in a second zone. The references and both live counts must still come out even.
TEST_F(FrameTest, SignalAndContributorsReleasedOnAnotherThread) {
  osm_mempool_t* pool = _osm_mempool_pool_create("dp.pl.contributors", mz_, 2, 2048);
  cir_audio_contributor_t e = {9, -3.f, 1, 2};
  cir_audio_contributors_t* c = cir_audio_contributors_create(pool, 1, &e);
  ASSERT_NE(nullptr, c);

  cir_frame_t* s = cir_frame_create_signal(zone_, CIR_SIGNAL_TYPE_EVENT, "--", 0);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(CIR_FRAME_FMT_SIGNAL, s->desc.format);
  EXPECT_STREQ("frame_s", s->obj.label);
  // The pack mixes a plain number with an object, so the duplicate has to carry over both kinds.
  osm_ova_put<uint64_t>(s->desc.signal_pack, 0xABCDu);
  osm_ova_put_obj(s->desc.signal_pack, c);

  osm_zone_t* mz2 = osm_zone_create("frm_other");
  cir_frame_zone_t* other = cir_frame_zone_create(mz2, "other_zone", 3, 0, 3);
  cir_frame_t* sd = cir_frame_dup(other, s);
  ASSERT_NE(nullptr, sd);
  ASSERT_NE(nullptr, sd->desc.signal_pack);
  // The copy has a pack of its own, so either frame can be released first.
  EXPECT_NE(s->desc.signal_pack, sd->desc.signal_pack);
  EXPECT_EQ(0xABCDu, osm_ova_next(sd->desc.signal_pack));
  // The copy counts in the zone passed to the duplicate call, not in the zone of its source.
  EXPECT_EQ(1, cir_frame_zone_get_live_frames(other));

  cir_frame_t* a = cir_audio_frame_create(zone_, 320, 16000, 1, 160, CIR_AUDIO_SAMPLE_TYPE_SHORT, "--", 0);
  cir_audio_frame_set_contributors(a, c);
  cir_frame_t* ad = cir_frame_dup(other, a);
  ASSERT_NE(nullptr, ad);
  // From here on the list lives only through references held for the frames, and the last of those
  // goes on the other thread.
  osm_obj_release_default(c);  // the creator's reference

  std::thread t([&] {
    cir_frame_release(s, nullptr, "test");
    cir_frame_release(sd, nullptr, "test");
    cir_frame_release(a, nullptr, "test");
    cir_frame_release(ad, nullptr, "test");
  });
  // The counts below are meaningful only after the thread has finished its releases.
  t.join();
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_));
  EXPECT_EQ(0, cir_frame_zone_get_live_frames(other));
  osm_obj_release_default(other);
  osm_obj_release_default(mz2);
  osm_mempool_release(pool);
}

// Four threads ask for the same size class at once while its pool does not exist yet. The pool is
// made on first use, and that first use is the race under test.
TEST_F(FrameTest, PoolsAreCreatedOnceUnderContention) {
  std::atomic<int> go{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i) {
    ts.emplace_back([&] {
      // Spins so that the threads start as close together as possible and meet at the first
      // creation.
      while (!go.load()) {
      }
      for (int k = 0; k < 200; ++k) {
        // With head room the sizes run from 10256 to 10455, above 6400 and below 33024, so every
        // request goes to class 2.
        cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, 10000 + k, "frame");
        ASSERT_NE(nullptr, f);
        cir_frame_release(f, nullptr, "test");
      }
    });
  }
  go = 1;
  for (auto& t : ts) t.join();
  EXPECT_NE(nullptr, zone_->buf_pools[2]);
  // Class 1 was never asked for and so has no pool.
  EXPECT_EQ(nullptr, zone_->buf_pools[1]);
}

TEST_F(FrameTest, DataFrameAndTimestampUpdate) {
  cir_frame_t* d = cir_frame_create_data(zone_, 100, "--", 0);
  ASSERT_NE(nullptr, d);
  EXPECT_EQ(CIR_MEDIA_TYPE_MXTP, d->desc.media_type);
  EXPECT_EQ(CIR_FRAME_FMT_DATA, d->desc.format);
  EXPECT_STREQ("frame_data", d->obj.label);
  EXPECT_EQ(0u, d->desc.u.data.stream_offset);
  cir_frame_t* s = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 10, "frame");
  s->desc.media_time = 55;
  // The media time is copied in any case. The RTP timestamp is taken over only when the source's
  // format has the RTP flag, and the target then gets the flag too.
  cir_frame_update_timestamp(d, s);
  EXPECT_EQ(55, d->desc.media_time);
  EXPECT_EQ(0u, d->desc.format & CIR_FRAME_FMT_RTP);
  s->desc.format |= CIR_FRAME_FMT_RTP;
  s->desc.rtp_desc.xts = 90000;
  cir_frame_update_timestamp(d, s);
  EXPECT_EQ(90000, d->desc.rtp_desc.xts);
  EXPECT_NE(0u, d->desc.format & CIR_FRAME_FMT_RTP);
  cir_frame_release(s, nullptr, "test");
  cir_frame_release(d, nullptr, "test");
}

TEST(FrameMisc, SignalNamesAndAudioSizes) {
  struct Case {
    uint32_t v;
    const char* name;
  };
  // Ids with no entry, such as 6, share one fallback name, while 0 has a name of its own.
  const Case cases[] = {{0, "UNKNOWN"}, {1, "START_DTX"}, {3, "REMOTE_RESTARTED"}, {5, "REQ_RETRANS_RTP"},
                        {0xFFFF, "PING"}, {6, "undef-cir-signal-type"}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, cir_signal_type_to_str(c.v));
  // 960 samples at 48000 per second last 960 / 48000 = 0.02 seconds, and the next line goes the
  // other way.
  EXPECT_DOUBLE_EQ(20.0, cir_util_samples_to_ms(48000, 960));
  EXPECT_EQ(960u, cir_util_ms_to_samples(48000, 20));
  cir_audio_format_t fmt = {48000, 480, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT};
  // 480 samples in 2 channels of 4-byte floats: 480 * 2 * 4 = 3840.
  EXPECT_EQ(3840u, cir_audio_format_get_payload_size(&fmt));
}

TEST(FrameMisc, DefaultZoneOnce) {
  cir_frame_pool_init();
  cir_frame_zone_t* z = cir_frame_pool_get_default_zone();
  ASSERT_NE(nullptr, z);
  // A second call must keep the existing zone, since others may already hold its pointer.
  cir_frame_pool_init();
  EXPECT_EQ(z, cir_frame_pool_get_default_zone());
  EXPECT_STREQ("default_frame_z", z->obj.label);
  EXPECT_EQ(4, z->largest_class);
  for (int i = 0; i <= 3; ++i) EXPECT_NE(nullptr, z->buf_pools[i]);
  // The pools of classes 0 to 3 are made in advance and the largest is left for its first use.
  // This holds only while nothing else in the process has asked the default zone for a frame of
  // that class.
  EXPECT_EQ(nullptr, z->buf_pools[4]);
  EXPECT_EQ(nullptr, z->ova_pool);
}

}  // namespace

// A frame taken from a block that an earlier frame with extensions used
// shows none of them, and its new extensions start zeroed.
TEST_F(FrameTest, ReusedBlockCarriesNoOldExtensions) {
  cir_frame_t* first = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "frame");
  ASSERT_NE(nullptr, first);
  // Fills 4 * (8 + 96) = 416 bytes of the area with a value that is easy to spot if it survives
  // into the next frame.
  for (uint32_t id = 1; id <= 4; ++id) {
    auto* data = static_cast<uint8_t*>(cir_frame_make_extension(first, id, 96, false));
    ASSERT_NE(nullptr, data);
    memset(data, 0xAB, 96);
  }
  // Kept for the address comparison only; the frame itself is gone after the release.
  cir_frame_t* const used = first;
  cir_frame_release(first, nullptr, "test");
  cir_frame_t* again = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100, "frame");
  ASSERT_NE(nullptr, again);
  EXPECT_EQ(used, again);  // the block freed last comes back first
  EXPECT_EQ(0u, again->x_flags);
  for (uint32_t id = 1; id <= 4; ++id) EXPECT_EQ(nullptr, cir_frame_get_extension(again, id));
  auto* veo = static_cast<uint8_t*>(cir_frame_make_extension(again, 2, 20, false));
  ASSERT_NE(nullptr, veo);
  // Starts at 8 because the make call writes the first two words itself.
  for (int i = 8; i < 20; ++i) EXPECT_EQ(0, veo[i]) << i;
  // The whole area is still usable: four 96-byte entries fit behind the first.
  int made = 0;
  for (uint32_t id = 5; id <= 9; ++id)
    if (cir_frame_make_extension(again, id, 96, false)) ++made;
  // The 20-byte entry takes at least 28 bytes and four more take 416, about 444 of the 512. A
  // fifth would pass the end.
  EXPECT_EQ(4, made);
  cir_frame_release(again, nullptr, "test");
}

// Frames keep their zone and its memory zone after both owners let go; the
// last frame's release frees them, and the zone's notification comes once.
TEST(FrameZone, FramesOutliveTheZoneAndItsMemoryZone) {
  osm_zone_t* mz = osm_zone_create("frm_outlive");
  static int notified;
  notified = 0;
  cir_frame_zone_t* z = cir_frame_zone_create(mz, "outlive", 1, 0, 2);
  ASSERT_NE(nullptr, z);
  z->release_cb = [](void* user) { *static_cast<int*>(user) += 1; };
  z->release_user = &notified;
  cir_frame_t* a = cir_frame_create(z, CIR_MEDIA_TYPE_AUDIO, 1000, "frame");
  ASSERT_NE(nullptr, a);
  // After these two releases the frame is all that keeps the zone and its memory zone alive, so
  // the test reaches the zone through the frame from here on.
  osm_obj_release_default(z);
  osm_obj_release_default(mz);
  EXPECT_EQ(0, notified);
  memset(cir_frame_get_pkt(a), 0x11, 1000);
  // A new frame has a packet length of 0; without this the copy would have no bytes to take over.
  cir_frame_set_payload_len(a, 1000);
  // A copy made through the frame's own zone joins it.
  cir_frame_t* b = cir_frame_dup(a->zone, a);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(2, cir_frame_zone_get_live_frames(a->zone));
  cir_frame_release(a, nullptr, "test");
  EXPECT_EQ(0, notified);
  // The last of the 1000 bytes, read after the source is gone, shows that the copy is complete and
  // independent.
  EXPECT_EQ(0x11, cir_frame_get_pkt(b)[999]);
  // The last live frame goes, which ends the zone. No further release of either zone follows, as
  // the test gave up both above.
  cir_frame_release(b, nullptr, "test");
  EXPECT_EQ(1, notified);
}

// A block reused for a new frame shows none of the old frame's descriptor:
// it is zero but for the extended sequence number and timestamp.
TEST_F(FrameTest, ReusedBlockStartsWithACleanDescriptor) {
  // With head room the sizes are 1280 and 6256, which select the 2304 and 6400 buffers.
  for (const uint32_t size : {1024u, 6000u}) {  // the two classes kept as one block
    cir_frame_t* first = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, size, "frame");
    ASSERT_NE(nullptr, first);
    // Dirties every byte of the descriptor, so that anything the next creation fails to reset
    // shows up.
    memset(static_cast<void*>(&first->desc), 0xAB, sizeof(first->desc));
    first->desc.signal_pack = nullptr;  // no references to give back
    first->desc.format = 0;
    first->pkt_head_len = 7;
    first->payload_len = 9;
    first->dup_cnt = 4;
    cir_frame_t* const used = first;
    cir_frame_release(first, nullptr, "test");
    cir_frame_t* again = cir_frame_create(zone_, CIR_MEDIA_TYPE_VIDEO, size, "again");
    // Asserted rather than expected, since the comparisons below prove nothing if a different
    // block came back.
    ASSERT_EQ(used, again);
    cir_frame_desc_t expect;
    // Cleared with memset because memcmp also compares padding bytes, which setting the members
    // alone would leave undefined.
    memset(static_cast<void*>(&expect), 0, sizeof(expect));
    expect.media_type = CIR_MEDIA_TYPE_VIDEO;
    expect.rtp_desc.xseq = -1;
    expect.rtp_desc.xts = -1;
    EXPECT_EQ(0, memcmp(&expect, &again->desc, sizeof(expect))) << size;
    EXPECT_EQ(0u, cir_frame_get_pkt_len(again));
    EXPECT_EQ(0, again->dup_cnt);
    EXPECT_STREQ("again", again->obj.label);
    EXPECT_EQ(again->buf_x + 256, cir_frame_get_pkt(again));
    cir_frame_release(again, nullptr, "test");
  }
}

// Frames released on another thread go back to the cache of the thread that
// made them, whether that thread still runs (it takes them again) or has
// ended (they are freed, and its cache with the last of them).
TEST_F(FrameTest, BlocksReturnToTheMakersCacheAcrossThreads) {
  // The two threads take turns by means of step. The frame pointers and the vector are plain
  // variables; they are written before a step is announced and read after it was seen, and the
  // mutex orders the two.
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;  // 1: first frame made, 2: released here, 3: made again, 4: the maker may end
  cir_frame_t* handed = nullptr;
  cir_frame_t* again = nullptr;
  std::vector<cir_frame_t*> left;
  auto wait_step = [&](int s) {
    std::unique_lock<std::mutex> lk(mu);
    // Waits for at least s, so a thread that arrives late does not miss its step.
    cv.wait(lk, [&] { return step >= s; });
  };
  auto set_step = [&](int s) {
    std::lock_guard<std::mutex> g(mu);
    step = s;
    cv.notify_all();
  };
  std::thread maker([&] {
    handed = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1024, "frame");
    set_step(1);
    wait_step(2);
    again = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 1024, "frame");
    // Even rounds ask for 200 bytes and odd ones for 6100. With head room these are 456 and 6356,
    // so the 40 frames are split evenly between the 2304 and 6400 classes.
    for (int i = 0; i < 40; ++i) left.push_back(cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, 100 + 100 * (i % 2 ? 60 : 1), "frame"));
    set_step(3);
    wait_step(4);
  });
  wait_step(1);
  ASSERT_NE(nullptr, handed);
  cir_frame_t* const block = handed;
  // Released here, not on the thread that made it, so the block has to find its way back to the
  // maker.
  cir_frame_release(handed, nullptr, "test");
  set_step(2);
  wait_step(3);
  EXPECT_EQ(block, again);  // the maker took it back from its return list
  // Half of the rest come back while the maker runs, half after it ended.
  for (size_t i = 0; i < left.size() / 2; ++i) cir_frame_release(left[i], nullptr, "test");
  // Only now may the maker end; 20 of its frames and the one in again are still out.
  set_step(4);
  maker.join();
  // 40 / 2 + 1 = 21 frames: the unreleased half and the one in again.
  EXPECT_EQ(static_cast<int32_t>(left.size() / 2 + 1), cir_frame_zone_get_live_frames(zone_));
  for (size_t i = left.size() / 2; i < left.size(); ++i) {
    // Writes to the packet to show that the memory is still valid after its maker has ended.
    memset(cir_frame_get_pkt(left[i]), 0x33, 100);
    cir_frame_release(left[i], nullptr, "test");
  }
  cir_frame_release(again, nullptr, "test");
}

// A maker that ends while another thread is still releasing its frames: each
// release either reaches the maker's return list before the exit closes it or
// frees its block after, and the cache goes with the last of them (a block
// lost or freed twice shows in the sanitizers, a cache left behind as a leak).
TEST_F(FrameTest, MakerEndsWhileItsFramesAreReleasedElsewhere) {
  // The outcome depends on timing, so the race is run many times.
  constexpr int kRounds = 20;
  constexpr int kFrames = 300;
  for (int round = 0; round < kRounds; ++round) {
    std::mutex mu;
    std::vector<cir_frame_t*> handed;
    std::atomic<bool> maker_done{false};
    // Needs no atomic: only the releaser writes it, and it is read after the join.
    int released = 0;
    std::thread releaser([&] {
      // The flag is read before the batch is taken. Read the other way round, a frame handed over
      // between the two steps would be left behind when the loop stops.
      for (bool last = false; !last;) {
        // Once the maker is done, one more batch takes what it handed last.
        last = maker_done.load();
        std::vector<cir_frame_t*> batch;
        {
          // The lock covers just the swap, so the maker can go on handing over frames while this
          // batch is released.
          std::lock_guard<std::mutex> g(mu);
          batch.swap(handed);
        }
        for (cir_frame_t* f : batch) {
          memset(cir_frame_get_pkt(f), 0x5A, 64);
          cir_frame_release(f, nullptr, "test");
        }
        released += static_cast<int>(batch.size());
        if (batch.empty()) std::this_thread::yield();
      }
    });
    std::thread maker([&] {
      // Raises the flag from a destructor, so it is also set when an assertion leaves the lambda
      // early; otherwise the releaser would loop for ever. It runs before the thread itself exits,
      // so the final batch can overlap that exit.
      struct Done {
        std::atomic<bool>* flag;
        ~Done() { flag->store(true); }
      } done{&maker_done};
      for (int i = 0; i < kFrames; ++i) {
        // Both cached classes, and a pool frame now and then.
        const uint32_t size = i % 7 == 0 ? 7000 : i % 2 ? 1024 : 5000;
        // With head room 7000 needs the 33024 class, 5000 the 6400 class and 1024 the 2304 class.
        // The test for 7 comes first, so round 7 asks for 7000 although it is odd.
        cir_frame_t* f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, size, "frame");
        ASSERT_NE(nullptr, f);
        // The maker takes some back itself before it ends.
        if (i % 5 == 0) {
          // The frame is replaced by a new one of the same size, so each round still hands over
          // exactly one and the releaser's total stays at kFrames.
          cir_frame_release(f, nullptr, "test");
          f = cir_frame_create(zone_, CIR_MEDIA_TYPE_AUDIO, size, "frame");
          ASSERT_NE(nullptr, f);
        }
        std::lock_guard<std::mutex> g(mu);
        handed.push_back(f);
      }
    });
    maker.join();
    releaser.join();
    // Both threads are joined by now, so the total and the live count are final.
    EXPECT_EQ(kFrames, released) << round;
    EXPECT_EQ(0, cir_frame_zone_get_live_frames(zone_)) << round;
  }
}
