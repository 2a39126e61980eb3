/*
 * Drives the selector's round statistics through their C interface, then compares the rendered
 * table and, through the internal header, the lists behind it. A round is opened by start and
 * closed by end, and its row takes both times from the dispatch test clock, so time moves only
 * where a test advances it. Paths live in a list of their own, and rounds point into it. Log lines
 * are captured as well, because a refused start shows up there and not in the table.
 */
#include "signalling/lumo/qrn_lumo_selector_stat.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "signalling/lumo/qrn_lumo_estimator.h"
#include "signalling/lumo/qrn_lumo_selector.h"
#include "signalling/lumo/qrn_lumo_selector_stat_int.h"

namespace {

constexpr uint64_t kSec = static_cast<uint64_t>(OSM_NS_PER_S);

// Fields other than desc and type stay zero. A desc longer than the array is cut but still
// terminated.
qrn_lumo_path_cand_t Cand(const char* desc, uint32_t type) {
  qrn_lumo_path_cand_t c{};
  snprintf(c.desc, sizeof c.desc, "%s", desc);
  c.cand_type = type;
  return c;
}

// The head is a sentinel in a circular list: an initialized empty list points to itself and counts
// 0.
size_t Count(const osm_list_t* head) {
  size_t n = 0;
  for (const osm_list_t* l = head->next; l != head; l = l->next) ++n;
  return n;
}

// The clock is switched to test time before the statistics object exists, and teardown runs in
// reverse: the object goes before the zone it was created in. TearDown also runs when an ASSERT in
// SetUp fails, so stat_ may still be null there.
class LumoSelectorStat : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdispatch_testclock_enable(), 0);
    zone_ = osm_zone_create("lumo-stat-test");
    stat_ = qrn_lumo_selector_stat_create("sel_stat", zone_);
    ASSERT_NE(stat_, nullptr);
  }
  void TearDown() override {
    qrn_lumo_selector_stat_release(stat_);
    osm_obj_release_default(zone_);
    kdispatch_testclock_disable();
  }

  LogCapture log_{5};
  osm_zone_t* zone_ = nullptr;
  qrn_lumo_selector_stat_t* stat_ = nullptr;
  const qrn_lumo_path_cand_t base_ = Cand("base-mux", QRN_LUMO_PATH_RELAY);
  const qrn_lumo_path_cand_t p2p_ = Cand("p2p-a", QRN_LUMO_PATH_P2P);
};

const char kHeader[] =
    "\r\n              curr path               temp path     start     end        estm          result\r\n"
    "----------------------------------------------------------------------------------------------------\r\n";

// The rows as printf formats them (checked against Python's % operator):
// times in whole seconds since the first round started, the open round's
// end as 0, "()" without a reason; the same path in another letter case
// shares its node.
TEST_F(LumoSelectorStat, TableTextByteForByte) {
  EXPECT_TRUE(log_.Has("QLMO_SLTS", "sel_stat create completed"));
  // Before the first round the text is empty, without even the header.
  EXPECT_STREQ(qrn_lumo_selector_stat_get_text(stat_), "");
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_P2P, &p2p_);
  // The rounds fall at 0 to 2.4 s and 5.4 to 6.4 s; the table shows 0, 2, 5 and 6, without the
  // fraction.
  kdispatch_testclock_advance(2 * kSec + 400000000);
  qrn_lumo_selector_stat_end(stat_, QRN_LUMO_STAT_KEEP, QRN_LUMO_ESTIMATOR_DEFAULT, "rx=1(w=1.0)<rx=1(w=2.0)");
  kdispatch_testclock_advance(3 * kSec);
  // The second row still prints p2p-a, the spelling stored with the node when the path was first
  // seen.
  const qrn_lumo_path_cand_t upper = Cand("P2P-A", QRN_LUMO_PATH_P2P);
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_P2P, &upper);
  kdispatch_testclock_advance(kSec);
  qrn_lumo_selector_stat_end(stat_, QRN_LUMO_STAT_SKIP, QRN_LUMO_ESTIMATOR_UNDEFINED, "disable_p2p");
  // Left open on purpose: an unfinished round already reads FAILED() with an undefined estimator.
  // The swapped roles add no path node.
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_P2P, &p2p_, QRN_LUMO_PATH_RELAY, &base_);
  const std::string want = std::string(kHeader) +
                           "        base-mux(RELAY)            p2p-a(  P2P)      0 s       2 s      default    "
                           "KEEP(rx=1(w=1.0)<rx=1(w=2.0)) \r\n"
                           "        base-mux(RELAY)            p2p-a(  P2P)      5 s       6 s    undefined    "
                           "SKIP(disable_p2p) \r\n"
                           "           p2p-a(  P2P)         base-mux(RELAY)      6 s       0 s    undefined    "
                           "FAILED() \r\n";
  EXPECT_EQ(qrn_lumo_selector_stat_get_text(stat_), want);
  // Two path nodes for three rounds; rounds share them.
  EXPECT_EQ(Count(&stat_->paths), 2u);
  EXPECT_EQ(Count(&stat_->rounds), 3u);
  const auto* first = static_cast<qrn_lumo_selector_stat_round_t*>(stat_->rounds.next->owner);
  const auto* second = static_cast<qrn_lumo_selector_stat_round_t*>(stat_->rounds.next->next->owner);
  EXPECT_EQ(first->temp, second->temp);
  // Ids count from 1 in the order paths are first seen, the current path before the temporary one.
  EXPECT_EQ(first->curr->id, 1u);
  EXPECT_EQ(first->temp->id, 2u);
  // New rounds are appended, so the open one is the last in the list.
  EXPECT_EQ(qrn_lumo_selector_stat_get_open(stat_), stat_->rounds.prev->owner);
}

// A second start with a round open writes the assertion and changes
// nothing; a second end does nothing.
TEST_F(LumoSelectorStat, StartWhileOpenAndEndTwice) {
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_P2P, &p2p_);
  const std::string open_text = qrn_lumo_selector_stat_get_text(stat_);
  const qrn_lumo_selector_stat_round_t* open = qrn_lumo_selector_stat_get_open(stat_);
  const qrn_lumo_path_cand_t other = Cand("p2p-b", QRN_LUMO_PATH_P2P);
  // p2p-b must not get a node either: the path count below stays at 2.
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_P2P, &other);
  bool asserted = false;
  // The source line number is left out of the match, since it shifts with edits.
  for (const auto& l : log_.Lines())
    asserted |= l.tag == "ASSERT" && l.text.find("Func:qrn_lumo_selector_stat_start Line:") != std::string::npos &&
                l.text.find("] the old node is not finished") != std::string::npos;
  EXPECT_TRUE(asserted);
  EXPECT_EQ(qrn_lumo_selector_stat_get_open(stat_), open);
  EXPECT_EQ(qrn_lumo_selector_stat_get_text(stat_), open_text);
  EXPECT_EQ(Count(&stat_->paths), 2u);

  kdispatch_testclock_advance(kSec);
  qrn_lumo_selector_stat_end(stat_, QRN_LUMO_STAT_CHANGED, QRN_LUMO_ESTIMATOR_BANDWIDTH, nullptr);
  EXPECT_EQ(qrn_lumo_selector_stat_get_open(stat_), nullptr);
  const std::string closed = qrn_lumo_selector_stat_get_text(stat_);
  EXPECT_NE(closed.find("      0 s       1 s    bandwidth    CHANGED() \r\n"), std::string::npos) << closed;
  kdispatch_testclock_advance(kSec);
  // Were this second end accepted, the row would change to 2 s and FAILED(late).
  qrn_lumo_selector_stat_end(stat_, QRN_LUMO_STAT_FAILED, 0, "late");
  EXPECT_EQ(qrn_lumo_selector_stat_get_text(stat_), closed);
}

// Paths are told apart by type and by desc without regard to letter case.
TEST_F(LumoSelectorStat, PathNodesByTypeAndDesc) {
  // Matches p2p_ in desc apart from case, so only the type separates them; with base_ that makes 3
  // nodes.
  const qrn_lumo_path_cand_t relay_named_p2p = Cand("P2P-a", QRN_LUMO_PATH_RELAY);
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_P2P, &p2p_);
  qrn_lumo_selector_stat_end(stat_, QRN_LUMO_STAT_KEEP, 2, nullptr);
  qrn_lumo_selector_stat_start(stat_, QRN_LUMO_PATH_RELAY, &base_, QRN_LUMO_PATH_RELAY, &relay_named_p2p);
  // Result 9 and estimator 7 are outside the known values and print fallback names instead of
  // failing.
  qrn_lumo_selector_stat_end(stat_, 9, 7, nullptr);
  EXPECT_EQ(Count(&stat_->paths), 3u);
  const std::string text = qrn_lumo_selector_stat_get_text(stat_);
  EXPECT_NE(text.find("P2P-a(RELAY)"), std::string::npos) << text;
  EXPECT_NE(text.find("undefined-estm-type    undefined-res-type() \r\n"), std::string::npos) << text;
}

// Needs no fixture. The array index is the result value, so reordering the results breaks it; 5 is
// the first value past the end. With null handles the text is an empty string, not null, and the
// last three calls pass by simply returning.
TEST(LumoSelectorStatNames, ResultsAndNullHandles) {
  const char* names[] = {"FAILED", "SKIP", "CANCELED", "KEEP", "CHANGED", "undefined-res-type"};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_STREQ(qrn_lumo_selector_stat_result_get_name(i), names[i]);
  EXPECT_STREQ(qrn_lumo_selector_stat_get_text(nullptr), "");
  EXPECT_EQ(qrn_lumo_selector_stat_get_open(nullptr), nullptr);
  qrn_lumo_selector_stat_start(nullptr, 0, nullptr, 0, nullptr);
  qrn_lumo_selector_stat_end(nullptr, 0, 0, nullptr);
  qrn_lumo_selector_stat_release(nullptr);
}

}  // namespace
