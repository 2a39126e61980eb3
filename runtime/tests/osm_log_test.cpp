#include "runtime/osm_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/tests/osm_test_log.h"

// Runs first in a fresh program: nothing works before initialisation.
TEST(OsmLogBeforeInit, EveryEntryIsANoOp) {
  EXPECT_EQ(osm_log_level.load(), 0);
  osm_log_writer_cfg_t cfg{};
  EXPECT_EQ(osm_log_add_writer_user([](void*, const osm_log_out_t*) {}, nullptr, &cfg), nullptr);
  osm_log_print(1, "T", "--", "f", 1, "dropped");
  osm_log_param_t bad{0, 5, 0};
  osm_log_init(&bad);  // lmax 0: not initialised
  EXPECT_EQ(osm_log_level.load(), 0);
}

TEST(OsmLogLevels, NamesAreFourCharactersFromOneText) {
  EXPECT_STREQ(osm_log_level_names, "ZEROCRIT MAJ MININFO DBGTRACDUMP");
  const char* expected[] = {"ZERO", "CRIT", " MAJ", " MIN", "INFO", " DBG", "TRAC", "DUMP"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(osm_log_level_name(i), expected[i]);
    EXPECT_EQ(std::string(osm_log_level_names + 4 * i, 4), expected[i]);
  }
  EXPECT_STREQ(osm_log_level_name(8), "undef-level");
  EXPECT_STREQ(osm_log_level_name(-1), "undef-level");
}

TEST(OsmLogCallForm, GateSkipsFormattingBelowTheLevel) {
  LogCapture cap(3);
  int evaluated = 0;
  auto arg = [&] { return ++evaluated; };
  OSM_LOG(4, "GATE", "not shown %d", arg());
  EXPECT_EQ(evaluated, 0);
  OSM_LOG(3, "GATE", "shown %d", arg());
  EXPECT_EQ(evaluated, 1);
  EXPECT_TRUE(cap.Has("GATE", "shown 1"));
  EXPECT_FALSE(cap.HasPart("not shown"));
}

TEST(OsmLogCallForm, AssertionLineFormat) {
  LogCapture cap;
  int line = __LINE__ + 1;
  OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(nullptr));
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].tag, "ASSERT");
  char p[32];
  snprintf(p, sizeof(p), "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(lines[0].text, AssertText("TestBody", line, std::string("Invalid zone-argument(") + p + ")"));
  cap.Clear();
  line = __LINE__ + 1;
  OSM_LOG_ASSERT_EMPTY();
  EXPECT_TRUE(cap.Has("ASSERT", AssertText("TestBody", line, "")));
}

TEST(OsmLogCallForm, AssertionIsSilentAtLevelZero) {
  LogCapture cap(0);
  OSM_LOG_ASSERT("hidden");
  EXPECT_EQ(cap.Count("ASSERT"), 0);
}

static void traced_function(const char* name) {
  OSM_TRACF_BEGIN_FMT("(NAME:%s)", name);
  OSM_TRACF_END();
}

TEST(OsmLogCallForm, TraceLinesNeedTheSwitchAndLevelAboveThree) {
  LogCapture cap(4);
  traced_function("x");
  EXPECT_EQ(cap.Count("TRACF"), 0);
  osm_log_trace_switch = true;
  traced_function("x");
  // Tracer depth is -1 while the queue tracer is off: width 0, no indent.
  EXPECT_TRUE(cap.Has("TRACF", "traced_function() BEGIN(NAME:x)"));
  EXPECT_TRUE(cap.Has("TRACF", "traced_function() END"));
  cap.Clear();
  osm_log_param_t p{8192, 3, 5};
  osm_log_init(&p);
  traced_function("x");
  EXPECT_EQ(cap.Count("TRACF"), 0);
  osm_log_trace_switch = false;
}

TEST(OsmLogLine, HeaderColumnsAndSequence) {
  LogCapture cap;
  int line = __LINE__ + 1;
  OSM_LOG(4, "HDR", "first");
  OSM_LOG(2, "HDR", "second");
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // "0001 YYMMDD HH:MM:SS.mmm INFO " then queue:thread, tag column, ":%04d ".
  // Each writer numbers its own lines; the second line follows the first.
  int seq0 = std::stoi(lines[0].line.substr(0, 4));
  EXPECT_EQ(lines[1].line.substr(0, 5), (seq0 < 9 ? "000" : "00") + std::to_string(seq0 + 1) + " ");
  EXPECT_EQ(lines[0].line.substr(25, 5), "INFO ");
  EXPECT_EQ(lines[1].line.substr(25, 5), " MAJ ");
  EXPECT_EQ(lines[0].line[4], ' ');
  EXPECT_EQ(lines[0].line[11], ' ');
  EXPECT_EQ(lines[0].line[14], ':');
  EXPECT_EQ(lines[0].line[20], '.');
  // Queue column (12) ':' thread (16) ' ' = 30, tag column right-aligned in 18.
  EXPECT_EQ(lines[0].line.substr(60, 18), std::string(13, ' ') + "[HDR]");
  char num[16];
  snprintf(num, sizeof(num), ":%04d ", line);
  EXPECT_EQ(lines[0].line.substr(78, 6), num);
  EXPECT_EQ(lines[0].line.back(), '\n');
  EXPECT_EQ(lines[0].text, "first");
}

TEST(OsmLogWriters, MaskZeroMeansLevelsUpToTheLevelAtAddTime) {
  LogCapture keep(3);  // level 3 in force
  std::vector<int> seen;
  osm_log_writer_cfg_t cfg{};
  cfg.sync = 1;
  osm_log_writer_t* w = osm_log_add_writer_user(
      [](void* d, const osm_log_out_t* o) { static_cast<std::vector<int>*>(d)->push_back(o->level); }, &seen, &cfg);
  ASSERT_NE(w, nullptr);
  osm_log_param_t p{8192, 6, 5};
  osm_log_init(&p);
  osm_log_print(4, "M", "--", "f", 1, "info");
  osm_log_print(3, "M", "--", "f", 1, "minor");
  osm_log_print(0, "M", "--", "f", 1, "zero");
  osm_log_del_writer(w);
  EXPECT_EQ(seen, (std::vector<int>{3, 0}));
}

struct FilterCase {
  int kind;
  uint8_t pass;
  int count;
  bool a_written;
  bool b_written;
};

TEST(OsmLogWriters, ModuleFilters) {
  const FilterCase cases[] = {
      {OSM_LOG_FILTER_MODULE, 1, 1, true, false},  // Pass "A"
      {OSM_LOG_FILTER_MODULE, 0, 1, false, true},  // RuleOut "A"
      {OSM_LOG_FILTER_MODULE, 1, 0, true, true},   // no strings: no filter
      {OSM_LOG_FILTER_NONE, 1, 1, true, true},
  };
  LogCapture keep;
  for (const auto& c : cases) {
    std::vector<std::string> tags;
    osm_log_writer_cfg_t cfg{};
    cfg.lmask = 0xff;
    cfg.sync = 1;
    cfg.filter_kind = c.kind;
    cfg.pass = c.pass;
    cfg.filter_count = c.count;
    strcpy(cfg.filters[0], "A");
    osm_log_writer_t* w = osm_log_add_writer_user(
        [](void* d, const osm_log_out_t* o) { static_cast<std::vector<std::string>*>(d)->push_back(o->tag); },
        &tags, &cfg);
    tags.clear();
    osm_log_print(2, "A", "--", "f", 1, "a");
    osm_log_print(2, "B", "--", "f", 1, "b");
    osm_log_del_writer(w);
    bool a = std::find(tags.begin(), tags.end(), "A") != tags.end();
    bool b = std::find(tags.begin(), tags.end(), "B") != tags.end();
    EXPECT_EQ(a, c.a_written) << "kind " << c.kind << " pass " << int(c.pass) << " count " << c.count;
    EXPECT_EQ(b, c.b_written) << "kind " << c.kind << " pass " << int(c.pass) << " count " << c.count;
  }
}

TEST(OsmLogWriters, MultiPartPrintsAlignedContinuationLines) {
  LogCapture cap;
  osm_log_mmsg_t mm{};
  osm_log_msg_begin(&mm, 4, "MM");
  osm_log_msg_add(&mm, "one");
  osm_log_msg_add(&mm, "two %d", 2);
  osm_log_msg_add(&mm, "three");
  osm_log_msg_end(&mm, "--", "fn", 7);
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two 2");
  EXPECT_EQ(lines[2].text, "three");
  size_t col = lines[0].line.find("one");
  EXPECT_EQ(lines[1].line.find("two 2"), col);
  EXPECT_EQ(lines[2].line.find("three"), col);
  EXPECT_EQ(std::stoi(lines[1].line.substr(0, 4)), std::stoi(lines[0].line.substr(0, 4)) + 1);
  // Continuations carry no time: 24 blanks where the first line has it.
  EXPECT_EQ(lines[1].line.substr(5, 24), std::string(24, ' '));
  // A handle that was never begun produces nothing.
  osm_log_mmsg_t idle{};
  osm_log_msg_end(&idle, "--", "fn", 1);
  EXPECT_EQ(cap.Lines().size(), 3u);
}

TEST(OsmLogWriters, FileWriterAppendsAndTruncates) {
  LogCapture keep;
  char path[] = "/tmp/osm_log_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "old\n", 4), 4);
  close(fd);
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = 1;
  osm_log_writer_t* w = osm_log_add_writer_file(path, false, &cfg);
  ASSERT_NE(w, nullptr);
  osm_log_print(2, "FILE", "--", "f", 1, "appended line");
  osm_log_del_writer(w);
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  EXPECT_EQ(ss.str().rfind("old\n", 0), 0u);
  EXPECT_NE(ss.str().find("appended line\n"), std::string::npos);

  w = osm_log_add_writer_file(path, true, &cfg);
  ASSERT_NE(w, nullptr);
  osm_log_print(2, "FILE", "--", "f", 1, "fresh");
  osm_log_del_writer(w);
  std::stringstream s2;
  s2 << std::ifstream(path).rdbuf();
  EXPECT_EQ(s2.str().find("old"), std::string::npos);
  EXPECT_NE(s2.str().find("fresh\n"), std::string::npos);
  unlink(path);
}

TEST(OsmLogWriters, UnopenableFileIsReported) {
  LogCapture cap;
  osm_log_writer_cfg_t cfg{};
  EXPECT_EQ(osm_log_add_writer_file("/nonexistent-dir/x.log", false, &cfg), nullptr);
  EXPECT_TRUE(cap.Has("LOG", "cannot open log file at (/nonexistent-dir/x.log) err (1, 2)"));
}

TEST(OsmLogHeader, LengthForQueueAndTagColumns) {
  LogCapture keep;  // options 5: queue and tag columns
  EXPECT_EQ(osm_log_get_header_len(), 84);
}
