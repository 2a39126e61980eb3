/*
 * Covers the shared helpers of the signalling code: default transaction timeouts, the lazily made
 * global queue and zone, port list parsing and printing, and transport names. Port tests feed text
 * through the parser and print the resulting list again, so both halves are checked against each
 * other. Misuse is checked through captured log text, since the helpers log an assertion and
 * return to the caller.
 */
#include "signalling/qrn_common.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/tests/osm_test_log.h"

TEST(QrnCommon, DefaultTsxTimeout) {
  qrn_tsx_timeout_t t;
  // Filling with 0xff first makes a timer that the call does not write show up as 4294967295
  // instead of some lucky leftover.
  memset(&t, 0xff, sizeof t);
  qrn_get_default_tsx_timeout(&t);
  const uint32_t want[9] = {500, 2000, 500, 10000, 10000, 10000, 10000, 5000, 10000};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(t.timer[i], want[i]) << i;

  // The capture has to exist before the null call, or the assertion text would be missed.
  LogCapture cap;
  qrn_get_default_tsx_timeout(nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_get_default_tsx_timeout", "cannot get default timeout. timeout is null"));
}

// Many first callers at once still get one queue and one zone.
TEST(QrnCommon, GlobalQueueAndZoneMadeOnce) {
  osm_init();
  std::vector<std::thread> threads;
  // Both vectors get their full size before the threads start, and thread i writes only slot i, so
  // no lock is needed.
  std::vector<osm_workqueue_t*> queues(8);
  std::vector<osm_zone_t*> zones(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      // Odd threads ask for the zone first and even ones for the queue first, so creation is raced
      // from both entry points.
      if (i % 2)
        zones[i] = qrn_get_shared_zone(), queues[i] = qrn_get_global_queue();
      else
        queues[i] = qrn_get_global_queue(), zones[i] = qrn_get_shared_zone();
    });
  for (auto& t : threads) t.join();
  // Without the null checks, eight null results would pass as equal.
  ASSERT_NE(queues[0], nullptr);
  ASSERT_NE(zones[0], nullptr);
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(queues[i], queues[0]);
    EXPECT_EQ(zones[i], zones[0]);
  }
  EXPECT_STREQ(osm_workqueue_get_label(queues[0]), "qrn-gq");
  EXPECT_STREQ(osm_zone_get_label(zones[0]), "qrn-gq-z");
  EXPECT_EQ(queues[0]->zone, zones[0]);
}

// The printed text is kept apart from the input because parsing is lenient and the round trip need
// not give the input back.
struct PortCase {
  const char* text;
  std::vector<qrn_port_entry_t> entries;
  const char* printed;
};

// Text without digits yields an entry with port 0, junk after digits is dropped, and an empty item
// between commas adds no entry. A number above 65535 becomes 0 and does not wrap: 70000 would
// otherwise read as 4464.
TEST(QrnCommon, ParseAndPrintPorts) {
  const PortCase cases[] = {
      {"5000", {{5000, 0, 0}}, "5000"},
      {"5000-5010,6000", {{5000, 5010, 1}, {6000, 0, 0}}, "5000-5010,6000"},
      {"", {}, ""},
      {"abc", {{0, 0, 0}}, "0"},
      {"12x-34y,,7", {{12, 34, 1}, {7, 0, 0}}, "12-34,7"},
      {"70000,65535", {{0, 0, 0}, {65535, 0, 0}}, "0,65535"},
  };
  for (const auto& c : cases) {
    qrn_port_list_t list;
    // The 0x5a fill proves that the parser sets the count itself, also when there is nothing to
    // parse.
    memset(&list, 0x5a, sizeof list);
    qrn_parse_port(&list, c.text);
    ASSERT_EQ(list.count, c.entries.size()) << c.text;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(list.entry[i].first, c.entries[i].first) << c.text;
      EXPECT_EQ(list.entry[i].is_range, c.entries[i].is_range) << c.text;
      // The end port is compared for ranges only; for a single port its content is not part of
      // what is checked.
      if (c.entries[i].is_range) {
        EXPECT_EQ(list.entry[i].last, c.entries[i].last) << c.text;
      }
    }
    char out[256];
    qrn_print_port(out, sizeof out, &list);
    EXPECT_STREQ(out, c.printed);
  }
}

TEST(QrnCommon, PortListKeepsFirst128) {
  std::string text;
  // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
  // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  for (int i = 0; i < 200; ++i) text += (i ? "," : "") + std::to_string(1000 + i);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  qrn_port_list_t list;
  qrn_parse_port(&list, text.c_str());
  // The input holds 200 ports, 1000 to 1199. Index 127 is the last one kept, hence 1127, and the
  // other 72 are dropped.
  ASSERT_EQ(list.count, 128);
  EXPECT_EQ(list.entry[0].first, 1000);
  EXPECT_EQ(list.entry[127].first, 1127);
}

TEST(QrnCommon, PrintPortCutsAndTerminates) {
  qrn_port_list_t list;
  qrn_parse_port(&list, "5000-5010,6000");
  // Eight bytes leave room for seven characters and the terminator, so the text is cut inside the
  // first range.
  char out[8];
  memset(out, 'z', sizeof out);
  qrn_print_port(out, sizeof out, &list);
  EXPECT_STREQ(out, "5000-50");
  char one[1] = {'z'};
  qrn_print_port(one, 1, &list);
  EXPECT_EQ(one[0], '\0');
}

TEST(QrnCommon, PortNullArguments) {
  LogCapture cap;
  qrn_port_list_t list{};
  char out[8];
  qrn_parse_port(nullptr, "1");
  qrn_parse_port(&list, nullptr);
  qrn_print_port(nullptr, 8, &list);
  qrn_print_port(out, sizeof out, nullptr);
  EXPECT_TRUE(HasAssert(cap, "qrn_parse_port", "cannot parse port str, port is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_parse_port", "cannot parse port str, str is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_print_port", "cannot print port, buffer is null"));
  EXPECT_TRUE(HasAssert(cap, "qrn_print_port", "cannot print port, port is null"));
}

TEST(QrnCommon, TransportKindNames) {
  EXPECT_STREQ(qrn_transport_kind_get_name(1), "UDP");
  EXPECT_STREQ(qrn_transport_kind_get_name(2), "TCP");
  EXPECT_STREQ(qrn_transport_kind_get_name(0), "invalid-transport");
  EXPECT_STREQ(qrn_transport_kind_get_name(3), "invalid-transport");
}
