/*
 * Drives the string object through its C functions and checks the returned text, length and buffer
 * size after each kind of change. The fixture gives every test its own zone, and a test releases
 * its strings before the zone goes. The buffer size is checked beside the text because inserting,
 * setting and formatting keep a buffer that is large enough and otherwise grow it to length + 1.
 * Refused calls are checked by their return value and, in places, by the captured assertion line.
 */
#include "runtime/osm_ostr.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Set only where the compiler announces AddressSanitizer, since the leak check in TearDown needs
// its runtime.
#define OSM_TEST_ASAN 1
#endif

class OsmOstr : public ::testing::Test {
 protected:
  void SetUp() override { zone_ = osm_zone_create("ostr-test"); }
  void TearDown() override {
    // The fixture's own reference goes first. The check then looks for blocks that nothing points
    // to any more, and 0 means it found none.
    osm_obj_release_default(zone_);
#ifdef OSM_TEST_ASAN
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
  }
  osm_zone_t* zone_ = nullptr;
};

TEST_F(OsmOstr, InsertAtPositions) {
  // Position 1 splits "abc" into "a" and "bc". A negative position, the length itself (3) and
  // anything beyond it (10) append.
  struct {
    int pos;
    const char* want;
  } cases[] = {{0, "XYabc"}, {1, "aXYbc"}, {2, "abXYc"}, {-1, "abcXY"}, {3, "abcXY"}, {10, "abcXY"}};
  for (auto c : cases) {
    osm_ostr_t* s = osm_ostr_create_with_str(zone_, "abc");
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(osm_ostr_add(s, c.pos, "XY"), c.want) << c.pos;
    EXPECT_EQ(osm_ostr_get_buffsz(s), 6u);  // no room before: exactly length + 1
    osm_ostr_release(s);
  }
}

TEST_F(OsmOstr, InsertWithRoomKeepsTheBuffer) {
  osm_ostr_t* s = osm_ostr_create(zone_);
  EXPECT_EQ(osm_ostr_get_str(s), nullptr);
  EXPECT_EQ(osm_ostr_get_len(s), 0u);
  ASSERT_TRUE(osm_ostr_alloc(s, 32));
  // A string that already has a buffer refuses a second alloc, even a larger one, so the size
  // stays 32 below.
  EXPECT_FALSE(osm_ostr_alloc(s, 64));
  EXPECT_EQ(osm_ostr_set(s, "abc"), 3u);
  EXPECT_STREQ(osm_ostr_add(s, 1, "XY"), "aXYbc");
  EXPECT_EQ(osm_ostr_get_buffsz(s), 32u);
  // Inserting part of the string's own text.
  EXPECT_STREQ(osm_ostr_add(s, 0, osm_ostr_get_str(s) + 3), "bcaXYbc");
  osm_ostr_release(s);
}

TEST_F(OsmOstr, EmptyStringInsertIsASet) {
  osm_ostr_t* s = osm_ostr_create(zone_);
  // Position 5 lies past the end of a string with no text, and the insert still succeeds.
  EXPECT_STREQ(osm_ostr_add(s, 5, "hello"), "hello");
  EXPECT_EQ(osm_ostr_get_len(s), 5u);
  osm_ostr_release(s);
}

TEST_F(OsmOstr, SetGrowsAndRefusesASharedBuffer) {
  osm_ostr_t* s = osm_ostr_create_with_str(zone_, "ab");
  EXPECT_EQ(osm_ostr_set(s, "longer text"), 11u);
  EXPECT_STREQ(osm_ostr_get_str(s), "longer text");
  // A shorter text keeps the larger buffer: 11 characters + 1 gave 12 bytes, and "x" leaves it at
  // 12.
  EXPECT_EQ(osm_ostr_set(s, "x"), 1u);
  EXPECT_EQ(osm_ostr_get_buffsz(s), 12u);
  // Setting a tail of its own text.
  osm_ostr_set(s, "abcdef");
  // Source and destination overlap here, as four characters move two places down in the same
  // buffer.
  EXPECT_EQ(osm_ostr_set(s, osm_ostr_get_str(s) + 2), 4u);
  EXPECT_STREQ(osm_ostr_get_str(s), "cdef");

  const char* buf = osm_ostr_get_str(s);
  // The extra reference makes the buffer shared. The next text needs 27 bytes, so the string would
  // have to grow, which is refused with 0 and the old text kept.
  ASSERT_TRUE(osm_mem_retain(const_cast<char*>(buf)));
  EXPECT_EQ(osm_ostr_set(s, "this needs a bigger buffer"), 0u);
  EXPECT_STREQ(osm_ostr_get_str(s), "cdef");
  osm_mem_release(const_cast<char*>(buf));
  osm_ostr_release(s);
}

TEST_F(OsmOstr, FormatAndAddFormat) {
  osm_ostr_t* s = osm_ostr_create(zone_);
  EXPECT_STREQ(osm_ostr_format(s, "%d-%s", 7, "x"), "7-x");
  EXPECT_STREQ(osm_ostr_add_format(s, 1, "[%02d]", 3), "7[03]-x");
  EXPECT_STREQ(osm_ostr_format(s, "%s and %s", "a much longer", "text"), "a much longer and text");
  // 22 characters and the terminator.
  EXPECT_EQ(osm_ostr_get_buffsz(s), 23u);
  // Formatting the string's own text into more room than it has.
  EXPECT_STREQ(osm_ostr_format(s, "<%s><%s>", osm_ostr_get_str(s), "!"), "<a much longer and text><!>");
  osm_ostr_release(s);
}

TEST_F(OsmOstr, TrimRemovesExactlyTheFiveWhiteSpaceCharacters) {
  osm_ostr_t* s = osm_ostr_create_with_str(zone_, " \t abc \r\n");
  EXPECT_EQ(osm_ostr_trim(s), 3u);
  EXPECT_STREQ(osm_ostr_get_str(s), "abc");
  osm_ostr_set(s, "\vabc\v\f");
  // The vertical tab is not trimmed but the form feed is, which leaves "\vabc\v" with 5
  // characters.
  EXPECT_EQ(osm_ostr_trim(s), 5u);
  EXPECT_STREQ(osm_ostr_get_str(s), "\vabc\v");
  osm_ostr_set(s, " \n ");
  EXPECT_EQ(osm_ostr_trim(s), 0u);
  EXPECT_STREQ(osm_ostr_get_str(s), "");
  osm_ostr_release(s);
  osm_ostr_t* empty = osm_ostr_create(zone_);
  EXPECT_EQ(osm_ostr_trim(empty), 0u);
  osm_ostr_release(empty);
}

TEST_F(OsmOstr, Comparisons) {
  osm_ostr_t* s = osm_ostr_create_with_str(zone_, "Hello");
  EXPECT_TRUE(osm_ostr_is_same(s, "Hello"));
  EXPECT_FALSE(osm_ostr_is_same(s, "hello"));
  EXPECT_TRUE(osm_ostr_is_same_case_insens(s, "hELLO"));
  EXPECT_FALSE(osm_ostr_is_same_case_insens(s, "hELL"));
  osm_ostr_t* empty = osm_ostr_create(zone_);
  // A string that was never set has no text, and that does not equal "".
  EXPECT_FALSE(osm_ostr_is_same(empty, ""));
  EXPECT_FALSE(osm_ostr_is_same_case_insens(empty, ""));
  osm_ostr_release(empty);
  osm_ostr_release(s);
}

TEST_F(OsmOstr, ArgumentFaultsAreAssertions) {
  LogCapture cap;
  osm_ostr_t* s = osm_ostr_create(zone_);
  EXPECT_EQ(osm_ostr_set(s, nullptr), 0u);
  char msg[96];
  // The expected line is built with the same %p conversions because the printed form of a null
  // pointer depends on the platform.
  snprintf(msg, sizeof(msg), "invalid param. ostr=%p string=%p", static_cast<void*>(s), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_ostr_set", msg));
  EXPECT_EQ(osm_ostr_add(nullptr, 0, "x"), nullptr);
  EXPECT_EQ(osm_ostr_format(s, nullptr), nullptr);
  snprintf(msg, sizeof(msg), "invalid param. ostr=%p format=%p", static_cast<void*>(s), nullptr);
  EXPECT_TRUE(HasAssert(cap, "osm_ostr_format", msg));
  EXPECT_EQ(osm_ostr_trim(nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "osm_ostr_trim", "ostr is null"));
  EXPECT_FALSE(osm_ostr_is_same(nullptr, "x"));
  EXPECT_EQ(osm_ostr_get_buffsz(nullptr), 0u);
  EXPECT_TRUE(HasAssert(cap, "osm_ostr_get_buffsz", "ostr is null"));
  osm_ostr_release(nullptr);
  osm_ostr_release(s);
}

TEST_F(OsmOstr, StringKeepsItsZoneAlive) {
  osm_zone_t* z = osm_zone_create("own");
  osm_ostr_t* s = osm_ostr_create_with_str(z, "text");
  osm_obj_release_default(z);
  // The creator has let go, so the one reference left is the string's.
  EXPECT_EQ(std::atomic_ref<int32_t>(z->obj.refcnt).load(), 1);
  EXPECT_STREQ(osm_ostr_get_str(s), "text");
  osm_ostr_release(s);  // frees text, record, then the zone
}
