/*
 * Checks a first-in, first-out byte buffer that keeps its data in a list of entries with a fixed
 * largest size. The tests look at it from two sides: the bytes that read and peek return, and the
 * inner list and total, which must agree with them after each step. One test compares it with a
 * plain byte queue under random traffic. The fixture gives each test its own zone and, where the
 * address sanitizer is on, looks for leaks once that zone is released.
 */
#include "runtime/osm_stream_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <random>
#include <vector>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define OSM_TEST_ASAN 1
#endif

namespace {

// Entry repeats the layout of the buffer's own list entries, so its fields must stay in step with
// them, or len reads something else. The list is circular with sb->entries as its head: the walk
// ends on coming back to it, and an empty buffer gives an empty vector.
std::vector<size_t> EntryLengths(osm_stream_buffer_t* sb) {
  struct Entry {
    osm_list_t link;
    uint8_t* buf;
    size_t len;
  };
  std::vector<size_t> out;
  for (osm_list_t* n = sb->entries.next; n != &sb->entries; n = n->next) out.push_back(static_cast<Entry*>(n->owner)->len);
  return out;
}

class OsmStreamBuffer : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = osm_zone_create("sbuf"); }
  void TearDown() override {
    // The zone goes first, so that the leak check below counts only memory that nothing holds any
    // more.
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
};

// Each value equals its index, so a lost, repeated or swapped byte shows up at once.
const uint8_t kTen[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

}  // namespace

TEST_F(OsmStreamBuffer, WritesStartNewEntries) {
  LogCapture cap;
  osm_stream_buffer_t* sb = osm_stream_buffer_create(zone_, "tcp", 4);
  ASSERT_NE(sb, nullptr);
  char want[96];
  snprintf(want, sizeof(want), "Create Completed(tcp:%p) zone(sbuf)", static_cast<void*>(sb));
  EXPECT_TRUE(cap.Has("STREAM_BUFFER", want));
  EXPECT_EQ(osm_stream_buffer_write(sb, kTen, 10), 10u);
  EXPECT_EQ(EntryLengths(sb), (std::vector<size_t>{4, 4, 2}));
  // The last entry holds 2 of 4 bytes, yet this byte gets an entry of its own: a write never fills
  // up an earlier one.
  EXPECT_EQ(osm_stream_buffer_write(sb, kTen, 1), 1u);
  EXPECT_EQ(EntryLengths(sb), (std::vector<size_t>{4, 4, 2, 1}));
  EXPECT_EQ(sb->total, 11u);
  osm_stream_buffer_release(sb);
}

TEST_F(OsmStreamBuffer, PartialReadShiftsTheEntry) {
  osm_stream_buffer_t* sb = osm_stream_buffer_create(zone_, "tcp", 4);
  osm_stream_buffer_write(sb, kTen, 10);
  uint8_t out[100] = {};
  // Reading 5 bytes uses up the first entry of 4 and takes one byte from the second, which leaves
  // lengths of 3 and 2.
  EXPECT_EQ(osm_stream_buffer_read(sb, out, 5), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(EntryLengths(sb), (std::vector<size_t>{3, 2}));
  EXPECT_EQ(sb->total, 5u);
  // A peek for 100 returns the 5 bytes there are and removes none, so the read that follows gets
  // the same count.
  EXPECT_EQ(osm_stream_buffer_peek(sb, out, 100), 5u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{5, 6, 7, 8, 9}));
  EXPECT_EQ(sb->total, 5u);
  EXPECT_EQ(osm_stream_buffer_read(sb, out, 100), 5u);
  EXPECT_EQ(sb->total, 0u);
  EXPECT_TRUE(EntryLengths(sb).empty());
  EXPECT_EQ(osm_stream_buffer_read(sb, out, 100), 0u);
  osm_stream_buffer_release(sb);
}

TEST_F(OsmStreamBuffer, MatchesAByteQueueUnderRandomTraffic) {
  std::mt19937 rng(1234);
  // Entry sizes run from one byte for each entry to 1500, so writes of up to 2999 bytes split into
  // many entries or few.
  for (size_t entry : {size_t{1}, size_t{7}, size_t{64}, size_t{1500}}) {
    SCOPED_TRACE(entry);
    osm_stream_buffer_t* sb = osm_stream_buffer_create(zone_, "rand", entry);
    ASSERT_NE(sb, nullptr);
    std::deque<uint8_t> model;
    std::vector<uint8_t> buf(5000);
    uint8_t next = 0;
    for (int op = 0; op < 400; ++op) {
      size_t n = rng() % 3000;
      switch (rng() % 3) {
        case 0: {
          // The counter runs on across writes and wraps after 255, so bytes from different writes
          // can be told apart in the comparison with the model.
          for (size_t i = 0; i < n; ++i) buf[i] = next++;
          ASSERT_EQ(osm_stream_buffer_write(sb, buf.data(), n), n);
          model.insert(model.end(), buf.begin(), buf.begin() + static_cast<long>(n));
          break;
        }
        case 1: {
          size_t got = osm_stream_buffer_read(sb, buf.data(), n);
          ASSERT_EQ(got, std::min(n, model.size()));
          ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got), model.begin()));
          model.erase(model.begin(), model.begin() + static_cast<long>(got));
          break;
        }
        default: {
          size_t got = osm_stream_buffer_peek(sb, buf.data(), n);
          ASSERT_EQ(got, std::min(n, model.size()));
          ASSERT_TRUE(std::equal(buf.begin(), buf.begin() + static_cast<long>(got), model.begin()));
        }
      }
      ASSERT_EQ(sb->total, model.size());
    }
    osm_stream_buffer_release(sb);
  }
}

TEST_F(OsmStreamBuffer, OverflowingTotalIsRefused) {
  LogCapture cap;
  osm_stream_buffer_t* sb = osm_stream_buffer_create(nullptr, "big", 4);
  osm_stream_buffer_write(sb, kTen, 2);
  // Pretend the buffer already holds nearly SIZE_MAX bytes.
  const size_t real = sb->total;
  // Adding 10 to this total would wrap around to 4. The write must be refused before it adds any
  // entry, so the list still holds the one entry of 2 bytes.
  sb->total = SIZE_MAX - 5;
  EXPECT_EQ(osm_stream_buffer_write(sb, kTen, 10), 0u);
  char want[128];
  snprintf(want, sizeof(want), "stream buffer[big] total size(%zu) will exceed size of size_t for size(10)",
           SIZE_MAX - 5);
  EXPECT_TRUE(cap.Has("STREAM_BUFFER", want));
  EXPECT_EQ(EntryLengths(sb), (std::vector<size_t>{2}));
  // Puts back the count that matches the 2 bytes really held before the buffer is released.
  sb->total = real;
  osm_stream_buffer_release(sb);
}

TEST_F(OsmStreamBuffer, BadArguments) {
  LogCapture cap;
  EXPECT_EQ(osm_stream_buffer_create(zone_, "zero", 0), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_stream_buffer_create", "stream_buffer entry size is zero"));
  uint8_t out[4];
  EXPECT_EQ(osm_stream_buffer_write(nullptr, kTen, 1), 0u);
  EXPECT_EQ(osm_stream_buffer_read(nullptr, out, 1), 0u);
  EXPECT_EQ(osm_stream_buffer_peek(nullptr, out, 1), 0u);
  osm_stream_buffer_t* sb = osm_stream_buffer_create(zone_, "x", 4);
  EXPECT_EQ(osm_stream_buffer_write(sb, nullptr, 3), 0u);
  // Null data is turned down with a length of zero too, and the total stays at 0.
  EXPECT_EQ(osm_stream_buffer_write(sb, nullptr, 0), 0u);
  EXPECT_EQ(sb->total, 0u);
  osm_stream_buffer_release(sb);
  osm_stream_buffer_release(nullptr);
}
