/*
 * Checks the logger through its public calls by reading back what its writers received. A typical
 * test opens a LogCapture at some level, adds a user or file writer of its own, logs, compares the
 * lines and removes the writer while the data it points to is still alive. Level and options
 * belong to the whole process, so the first test has to run before anything initialises the
 * logger, and the layout test starts this program again as a child for each option combination. A
 * test that reads the lines of an asynchronous writer drains the log queue first. The later groups
 * cover the escaping of texts, the length limit and the rotation of files.
 */
#include "runtime/osm_log.h"

#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/osm_workqueue.h"
#include "runtime/tests/osm_test_log.h"

// Runs first in a fresh program: nothing works before initialisation.
TEST(OsmLogBeforeInit, EveryEntryIsANoOp) {
  EXPECT_EQ(osm_log_level.load(), 0);
  osm_log_writer_cfg_t cfg{};
  EXPECT_EQ(osm_log_add_writer_user([](void*, const osm_log_out_t*) {}, nullptr, &cfg), nullptr);
  osm_log_print(1, "T", "--", "f", 1, "dropped");
  // The level of 5 in this block must not take effect either: a zero lmax makes osm_log_init
  // reject the parameters as a whole, which the unchanged level 0 below shows.
  osm_log_param_t bad{0, 5, 0};
  osm_log_init(&bad);  // lmax 0: not initialised
  EXPECT_EQ(osm_log_level.load(), 0);
}

// The names lie back to back in one text, so level i starts at offset 4 * i: level 3 is at offset
// 12 and reads " MIN", its blank included. The shorter names are padded on the left to keep that
// step of four.
TEST(OsmLogLevels, NamesAreFourCharactersFromOneText) {
  EXPECT_STREQ(osm_log_level_names, "ZEROCRIT MAJ MININFO DBGTRACDUMP");
  const char* expected[] = {"ZERO", "CRIT", " MAJ", " MIN", "INFO", " DBG", "TRAC", "DUMP"};
  for (int i = 0; i < 8; ++i) {
    EXPECT_STREQ(osm_log_level_name(i), expected[i]);
    EXPECT_EQ(std::string(osm_log_level_names + 4 * i, 4), expected[i]);
  }
  // Both ends of the range are tested, since an index taken straight into the text would read
  // outside it for 8 or -1.
  EXPECT_STREQ(osm_log_level_name(8), "undef-level");
  EXPECT_STREQ(osm_log_level_name(-1), "undef-level");
}

TEST(OsmLogCallForm, GateSkipsFormattingBelowTheLevel) {
  LogCapture cap(3);
  int evaluated = 0;
  // The counter shows whether the macro evaluated its arguments at all. Below the gate it must
  // stay 0, so an argument with a side effect does not run when its line is not logged.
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
  // __LINE__ + 1 names the source line directly below, so the macro has to stay there with nothing
  // put in between. The same pairing is used wherever this file expects a line number in the
  // output.
  int line = __LINE__ + 1;
  OSM_LOG_ASSERT("Invalid zone-argument(%p)", static_cast<void*>(nullptr));
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 1);
  EXPECT_EQ(lines[0].tag, "ASSERT");
  char p[32];
  // The platform formats the null pointer here too, so the expected text does not depend on how it
  // chooses to print one.
  snprintf(p, sizeof(p), "%p", static_cast<void*>(nullptr));
  EXPECT_EQ(lines[0].text, AssertText("TestBody", line, std::string("Invalid zone-argument(") + p + ")"));
  cap.Clear();
  line = __LINE__ + 1;
  OSM_LOG_ASSERT_EMPTY();
  EXPECT_TRUE(cap.Has("ASSERT", AssertText("TestBody", line, "")));
}

TEST(OsmLogCallForm, AssertionIsSilentAtLevelZero) {
  // An assertion is logged at level 1, so level 0 is the one setting that holds it back.
  LogCapture cap(0);
  OSM_LOG_ASSERT("hidden");
  EXPECT_EQ(cap.Count("ASSERT"), 0);
}

// The function's own name is part of the expected trace text, so renaming it means changing the
// strings in the test below.
static void traced_function(const char* name) {
  OSM_TRACF_BEGIN_FMT("(NAME:%s)", name);
  OSM_TRACF_END();
}

TEST(OsmLogCallForm, TraceLinesNeedTheSwitchAndLevelAboveThree) {
  LogCapture cap(4);
  traced_function("x");
  EXPECT_EQ(cap.Count("TRACF"), 0);
  // With level 4 in force the first call logged nothing because the switch was off. The switch
  // alone is changed here, and later the level alone is lowered to 3, so each condition is shown
  // to be needed by itself.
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
  // The switch is global and outlives this test, so it is put back. Left on, it would let trace
  // lines into later tests that run above level 3.
  osm_log_trace_switch = false;
}

TEST(OsmLogLine, HeaderColumnsAndSequence) {
  LogCapture cap;
  // The offsets tested below add up like this: sequence and blank take 0 to 4, the time 5 to 23,
  // the level 25 to 28, the queue 30 to 41, the thread 43 to 58, the tag 60 to 77 and the line
  // number starts at 78. The text then begins at 84.
  int line = __LINE__ + 1;
  OSM_LOG(4, "HDR", "first");
  OSM_LOG(2, "HDR", "second");
  auto lines = cap.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // "0001 YYMMDD HH:MM:SS.mmm INFO " then queue:thread, tag column, ":%04d ".
  // Each writer numbers its own lines; the second line follows the first.
  int seq0 = std::stoi(lines[0].line.substr(0, 4));
  // The prefix fills the number up to four digits: after 0008 comes "000" + "9", after 0009 comes
  // "00" + "10".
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
  // The level is raised only after the writer was added. The info line at level 4 now passes the
  // global level, so its absence from the result proves that the writer kept the mask for levels 0
  // to 3 it was given when added.
  osm_log_param_t p{8192, 6, 5};
  osm_log_init(&p);
  osm_log_print(4, "M", "--", "f", 1, "info");
  osm_log_print(3, "M", "--", "f", 1, "minor");
  osm_log_print(0, "M", "--", "f", 1, "zero");
  osm_log_del_writer(w);
  EXPECT_EQ(seen, (std::vector<int>{3, 0}));
}

// One row of the filter table. The string "A" is always put in the first slot, and count alone
// decides whether it is in use, which is why a row with count 0 lets both tags through although
// the slot is filled.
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
    // A lambda without captures converts to the plain function pointer the call takes. State
    // therefore travels through the user pointer, and the vector behind it must outlive the
    // writer.
    osm_log_writer_t* w = osm_log_add_writer_user(
        [](void* d, const osm_log_out_t* o) { static_cast<std::vector<std::string>*>(d)->push_back(o->tag); },
        &tags, &cfg);
    // Adding a writer can log a report of its own, so whatever arrived before the two test lines
    // is thrown away.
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
  // The source columns of the entry are given here, at the end, while level and tag were fixed at
  // the beginning. Each piece still takes its own sequence number, as the check on the second line
  // shows.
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
  // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
  // pointer to a literal.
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
  // rfind with position 0 can match only at the very start, so this tests that the old content is
  // still the beginning of the file. Equality is not used, as the header of the new line holds the
  // time.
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
  // The sum is 5 for the sequence, 20 for the time, 5 for the level, 30 for queue and thread, 18
  // for the tag and 6 for the line number, each with its separators.
  EXPECT_EQ(osm_log_get_header_len(), 84);
}

// ---- line layout for every option combination ------------------------------------------
//
// Options are fixed for the life of a process, so each combination runs in a
// child: this test program again, told by the environment to write a sample
// file (and its thread id and header width) and exit.

namespace {

// The two helpers pad but never cut. A value wider than its column comes back unchanged, so
// callers shorten it first.
std::string PadLeft(const std::string& s, size_t w) { return s.size() >= w ? s : std::string(w - s.size(), ' ') + s; }
std::string PadRight(const std::string& s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

// A missing file and an empty one both give an empty string, so callers that need the difference
// have to check for it separately.
std::string ReadFile(const std::string& path) {
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  return ss.str();
}

// Each line keeps its newline, and a last line without one is returned as it is: "a\nb" gives
// "a\n" and "b". Tests can thus tell a complete line from a broken one. An empty input gives no
// lines.
std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < s.size()) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size() - 1;
    out.push_back(s.substr(pos, nl - pos + 1));
    pos = nl + 1;
  }
  return out;
}

// The child's part: options, sample file and info file come from the environment.
void WriteLayoutSampleIfChild() {
  // In the parent the variable is not set and the call returns at once. In the child it never
  // returns: each path ends in _exit, with 2, 3 or 4 telling the parent which step failed. _exit
  // does not flush stdio, so the info file is closed before it.
  const char* spec = getenv("OSM_LOG_LAYOUT_CHILD");
  if (!spec) return;
  int options = 0;
  char path[256] = {}, info[256] = {};
  // The fields are separated by blanks and %s stops at white space, so the paths handed over must
  // contain none. The width of 255 leaves room for the terminating zero.
  if (sscanf(spec, "%d %255s %255s", &options, path, info) != 3) _exit(2);
  // Level 3 keeps the level 4 report about the added writer out of the sample, which must hold
  // exactly three lines starting at 0001. The level 4 message below is still written, because the
  // direct calls do not pass the macro's gate and the writer's mask admits it.
  osm_log_param_t p{8192, 3, options};
  osm_log_init(&p);
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = 1;
  osm_log_writer_t* w = osm_log_add_writer_file(path, true, &cfg);
  if (!w) _exit(3);
  // The arguments are chosen to be shortened: the path has backslashes and must come out as
  // "file.cpp", and the function name is longer than its 16 columns.
  osm_log_print(2, "LAYOUT", "dir\\sub\\file.cpp", "layout_function_long_name", 42, "hello %d", 7);
  osm_log_mmsg_t mm{};
  osm_log_msg_begin(&mm, 4, "LAYOUT");
  osm_log_msg_add(&mm, "first");
  osm_log_msg_add(&mm, "second");
  osm_log_msg_end(&mm, "--", "mm_func", 1234);
  osm_log_del_writer(w);
  FILE* f = fopen(info, "w");
  if (!f) _exit(4);
  // The id is taken on the thread that logged, so the parent can build the exact thread column it
  // expects.
  fprintf(f, "%ld %d\n", static_cast<long>(gettid()), osm_log_get_header_len());
  fclose(f);
  _exit(0);
}

int RunLayoutChild(int options, const std::string& path, const std::string& info) {
  // Everything the child needs is prepared before the fork: between fork and
  // exec it only calls async-signal-safe functions.
  std::string spec = "OSM_LOG_LAYOUT_CHILD=" + std::to_string(options) + " " + path + " " + info;
  // The vector holds bare pointers into environ and into spec, so both must stay unchanged until
  // execve. The new entry can go at the end, since a parent that got this far has no earlier entry
  // of that name for getenv to find first.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(spec.data());
  env.push_back(nullptr);
  // The filter must name the test that begins with WriteLayoutSampleIfChild. If the two drift
  // apart, the child runs no such test and leaves no sample behind.
  char filter[] = "--gtest_filter=OsmLogLayout.FileLinesForEveryOptionCombination";
  char name[] = "osm_log_test";
  char* argv[] = {name, filter, nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 1);
    // The program is executed anew rather than merely forked, because a forked copy would inherit
    // a logger whose options are already fixed. Code 5 is reached only when execve itself fails.
    execve("/proc/self/exe", argv, env.data());
    _exit(5);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1, which cannot be mistaken for one of
  // its own codes.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsStamp(const std::string& s) {  // "YYMMDD HH:MM:SS.mmm"
  // A 'd' in the shape stands for any digit and every other character for itself. The length is
  // 19, the same width the layout test cuts out of a line.
  static const char kShape[] = "dddddd dd:dd:dd.ddd";
  if (s.size() != sizeof(kShape) - 1) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    if (kShape[i] == 'd' ? !isdigit(static_cast<unsigned char>(s[i])) : s[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

TEST(OsmLogLayout, FileLinesForEveryOptionCombination) {
  // This has to be the first statement. In the child everything after it is skipped, otherwise
  // each child would start children of its own.
  WriteLayoutSampleIfChild();
  // A thread on no work queue shows the dispatch layer's label: cut to 31
  // characters, and longer than 12, so "~" and its last 11.
  std::string label = std::string(dispatch_queue_get_label(DISPATCH_CURRENT_QUEUE_LABEL)).substr(0, 31);
  const std::string qcol = label.size() <= 12 ? label : "~" + label.substr(label.size() - 11);
  // Indexed by the option bits: 52 with none, 13 more for the queue column (1), 34 more for the
  // file and function columns (2) and 19 more for the tag column (4). Options 5 give 52 + 13 + 19
  // = 84. The column where the text really starts is measured from the line itself further down.
  const int kHeaderLen[8] = {52, 65, 86, 99, 71, 84, 105, 118};
  for (int opt = 0; opt < 8; ++opt) {
    SCOPED_TRACE("options " + std::to_string(opt));
    // Process id and option number make the names unique, so runs at the same time do not write
    // into each other's samples.
    const std::string base = testing::TempDir() + "osm_log_layout_" + std::to_string(getpid()) + "_" +
                             std::to_string(opt);
    ASSERT_EQ(RunLayoutChild(opt, base + ".log", base + ".info"), 0);
    long tid = 0;
    int header_len = 0;
    std::istringstream(ReadFile(base + ".info")) >> tid >> header_len;
    EXPECT_EQ(header_len, kHeaderLen[opt]);
    char tt[32];
    snprintf(tt, sizeof(tt), "t%lx", tid);
    std::vector<std::string> lines = SplitLines(ReadFile(base + ".log"));
    unlink((base + ".log").c_str());
    unlink((base + ".info").c_str());
    ASSERT_EQ(lines.size(), 3u);

    // Rebuilds the front part of a line for the current options. The thread column changes sides:
    // it is left-aligned after a queue column and right-aligned without one. The time cannot be
    // predicted, so it is copied from the line after its shape has been checked.
    auto head = [&](const std::string& seq, const std::string& stamp, const char* level) {
      std::string h = seq + " " + stamp + " " + level + " ";
      h += (opt & 1) ? PadLeft(qcol, 12) + ":" + PadRight(tt, 16) + " " : PadLeft(tt, 16) + " ";
      if (opt & 4) h += PadLeft("[LAYOUT]", 18);
      return h;
    };
    const std::string stamp0 = lines[0].substr(5, 19);
    EXPECT_TRUE(IsStamp(stamp0)) << lines[0];
    std::string want0 = head("0001", stamp0, " MAJ");
    if (opt & 2) want0 += PadLeft("file.cpp", 12) + ":" + "layout_function_" /* cut to 16 */;
    want0 += ":0042 hello 7\n";
    EXPECT_EQ(lines[0], want0);

    const std::string stamp1 = lines[1].substr(5, 19);
    EXPECT_TRUE(IsStamp(stamp1)) << lines[1];
    std::string want1 = head("0002", stamp1, "INFO");
    if (opt & 2) want1 += PadLeft("--", 12) + ":" + PadLeft("mm_func", 16);
    want1 += ":1234 first\n";
    EXPECT_EQ(lines[1], want1);

    // The continuation piece: no time, thread or columns, its text under the first's.
    const size_t text_col = want1.size() - std::string("first\n").size();
    // The four digits of the sequence count towards the column, so the blanks are text_col - 4.
    // With options 5 the text starts at 84 and 80 blanks follow "0003".
    EXPECT_EQ(lines[2], "0003" + std::string(text_col - 4, ' ') + "second\n");
  }
}

// ---- columns, sequence and filters --------------------------------------------------------

namespace {

// Records what a user writer receives.
struct Sink {
  // An asynchronous writer calls Out from the log queue while the test runs on its own thread, so
  // the lists are guarded. Tests that read the lists directly do so once the writing is known to
  // be over.
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::string> texts;
  std::vector<std::string> queues;
  static void Out(void* d, const osm_log_out_t* o) {
    auto* s = static_cast<Sink*>(d);
    std::lock_guard<std::mutex> g(s->mu);
    s->lines.emplace_back(o->line, static_cast<size_t>(o->length));
    // The text's length is what remains from its start to the end of the line, less the newline.
    // With an 84-column header and the text "first" the line has 90 characters, and 90 - 84 - 1
    // gives 5.
    s->texts.emplace_back(o->text, static_cast<size_t>(o->line + o->length - o->text - 1));
    s->queues.emplace_back(o->queue);
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(mu);
    return texts;
  }
};

osm_log_writer_cfg_t Cfg(uint8_t sync, int kind = OSM_LOG_FILTER_NONE, uint8_t pass = 0,
                         std::vector<std::string> filters = {}) {
  // Builds a configuration that takes all levels. Sync 1 writes during the log call and 0 goes
  // through the log queue. At most 16 filter strings are copied, each cut to 31 characters, while
  // the count is set from the whole list.
  osm_log_writer_cfg_t cfg{};
  cfg.lmask = 0xff;
  cfg.sync = sync;
  cfg.filter_kind = kind;
  cfg.pass = pass;
  cfg.filter_count = static_cast<int32_t>(filters.size());
  for (size_t i = 0; i < filters.size() && i < 16; ++i) snprintf(cfg.filters[i], 32, "%s", filters[i].c_str());
  return cfg;
}

// Everything logged so far has reached the asynchronous writers.
void DrainLogQueue() { osm_workqueue_sync(osm_log_get_queue(), [](void*) {}, nullptr); }

template <typename F>
void OnQueue(osm_workqueue_t* q, F fn) {
  // The callable lives in this call's frame and only its address is passed on. That works because
  // the synchronous call has run it by the time it returns, so an asynchronous variant could not
  // be used here.
  osm_workqueue_sync(q, [](void* p) { (*static_cast<F*>(p))(); }, &fn);
}

}  // namespace

TEST(OsmLogLine, QueueColumnCutsLongLabelsToTheirEnd) {
  LogCapture keep;  // options 5: queue column present
  Sink sink;
  osm_log_writer_cfg_t cfg = Cfg(1);
  osm_log_writer_t* w = osm_log_add_writer_user(Sink::Out, &sink, &cfg);
  struct Case {
    const char* label;
    const char* column;
  };
  // The limit is 12: a label of 13 characters becomes "~" and its last 11, while one of exactly 12
  // is left whole.
  const Case cases[] = {{"thirteen-char", "~irteen-char"}, {"twelve-chars", "twelve-chars"}, {"q", "q"}};
  for (const Case& c : cases) {
    osm_workqueue_t* q = osm_workqueue_create(nullptr, c.label, OSM_WQ_PRIO_DEFAULT);
    ASSERT_NE(q, nullptr);
    OnQueue(q, [] { OSM_LOG(2, "QCOL", "from the queue"); });
    osm_workqueue_release(q);
    ASSERT_FALSE(sink.lines.empty());
    EXPECT_EQ(sink.queues.back(), c.column);
    EXPECT_EQ(sink.lines.back().substr(30, 13), PadLeft(c.column, 12) + ":");
  }
  osm_log_del_writer(w);
}

TEST(OsmLogWriters, SequenceWrapsAfter9999AndIsPerWriter) {
  LogCapture keep;
  struct Seq {
    int count = 0;
    std::string last;
    std::string at10000;
  } a, b;
  auto out = [](void* d, const osm_log_out_t* o) {
    auto* s = static_cast<Seq*>(d);
    s->last.assign(o->line, 4);
    if (++s->count == 10000) s->at10000 = s->last;
  };
  // The tag filter keeps every other entry out, so reports about added writers do not disturb the
  // counts.
  osm_log_writer_cfg_t cfg = Cfg(1, OSM_LOG_FILTER_MODULE, 1, {"SEQ"});
  osm_log_writer_t* wa = osm_log_add_writer_user(out, &a, &cfg);
  for (int i = 0; i < 5; ++i) OSM_LOG(3, "SEQ", "x");
  osm_log_writer_t* wb = osm_log_add_writer_user(out, &b, &cfg);
  for (int i = 5; i < 10001; ++i) OSM_LOG(3, "SEQ", "x");
  // Writer a receives 10001 lines. The first is 0001, the ten thousandth wraps to 0000 and the
  // last is 0001 again. Writer b joined after five of them, so it gets 9996 lines and ends on that
  // number.
  EXPECT_EQ(a.at10000, "0000");
  EXPECT_EQ(a.last, "0001");
  EXPECT_EQ(b.count, 9996);
  EXPECT_EQ(b.last, "9996");
  osm_log_del_writer(wa);
  osm_log_del_writer(wb);
}

TEST(OsmLogWriters, QueueFiltersPassOrRuleOutByLabel) {
  struct Case {
    uint8_t pass;
    std::vector<std::string> filters;
    bool from_queue_written;
    bool from_thread_written;
  };
  const Case cases[] = {
      {1, {"other", "flt-queue"}, true, false},
      {0, {"flt-queue"}, false, true},
      {1, {"flt-queu"}, false, false},  // exact match only
      {0, {}, true, true},              // no strings: no filter
  };
  LogCapture keep;
  osm_workqueue_t* q = osm_workqueue_create(nullptr, "flt-queue", OSM_WQ_PRIO_DEFAULT);
  ASSERT_NE(q, nullptr);
  for (const Case& c : cases) {
    Sink sink;
    osm_log_writer_cfg_t cfg = Cfg(1, OSM_LOG_FILTER_QUEUE, c.pass, c.filters);
    osm_log_writer_t* w = osm_log_add_writer_user(Sink::Out, &sink, &cfg);
    // The same writer sees one line from the queue and one from the test's own thread, whose label
    // is a different one. Each row states which of the two must pass.
    OnQueue(q, [] { OSM_LOG(2, "QF", "queued"); });
    OSM_LOG(2, "QF", "plain");
    osm_log_del_writer(w);
    auto texts = sink.Texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "queued"), c.from_queue_written ? 1 : 0) << int(c.pass);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "plain"), c.from_thread_written ? 1 : 0) << int(c.pass);
  }
  osm_workqueue_release(q);
}

// More filter strings than the table holds are cut to the first 16.
TEST(OsmLogWriters, FilterCountIsClampedToTheTable) {
  LogCapture cap(4);
  struct Big {
    osm_log_writer_cfg_t cfg;
    char beyond[64][32];  // what a caller's count of 80 would point at
  } big{};
  // The helper sets a count of 0 from its empty list, so the table is filled by hand and the count
  // overwritten afterwards. With 80 cut down to 16, "T15" in the last slot still matches while
  // "T16" does not.
  big.cfg = Cfg(1, OSM_LOG_FILTER_MODULE, 1);
  for (int i = 0; i < 16; ++i) snprintf(big.cfg.filters[i], 32, "T%d", i);
  snprintf(big.beyond[0], 32, "T16");
  big.cfg.filter_count = 80;
  Sink sink;
  osm_log_writer_t* w = osm_log_add_writer_user(Sink::Out, &sink, &big.cfg);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(cap.Has("LOG", "User output is added."));
  OSM_LOG(2, "T15", "kept");
  OSM_LOG(2, "T16", "dropped");
  osm_log_del_writer(w);
  EXPECT_EQ(sink.Texts(), std::vector<std::string>{"kept"});
}

TEST(OsmLogAsync, LinesKeepEachThreadsOrder) {
  LogCapture keep;
  Sink sink;
  osm_log_writer_cfg_t cfg = Cfg(0, OSM_LOG_FILTER_MODULE, 1, {"ASYNC"});
  osm_log_writer_t* w = osm_log_add_writer_user(Sink::Out, &sink, &cfg);
  constexpr int kThreads = 4, kEach = 500;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) OSM_LOG(3, "ASYNC", "%d %d", t, i);
    });
  // The threads have to be joined before the drain. Only then is every line already queued ahead
  // of the drain's own item, which makes the list complete when it is read.
  for (auto& t : ts) t.join();
  DrainLogQueue();
  auto texts = sink.Texts();
  ASSERT_EQ(texts.size(), size_t(kThreads * kEach));
  // Holds the next number expected from each thread. Lines of different threads may interleave
  // freely, but within a thread each number must follow the one before, so a lost, doubled or
  // swapped line shows up.
  int next[kThreads] = {};
  for (const auto& s : texts) {
    int t = -1, i = -1;
    ASSERT_EQ(sscanf(s.c_str(), "%d %d", &t, &i), 2);
    EXPECT_EQ(i, next[t]) << "thread " << t;
    next[t] = i + 1;
  }
  // Sequence numbers follow the order of the lines.
  for (size_t k = 0; k < sink.lines.size(); ++k)
    EXPECT_EQ(std::stoi(sink.lines[k].substr(0, 4)), int(k + 1) % 10000);
  osm_log_del_writer(w);
}

// An output function that logs gets its line written once after the current
// one; what that write logs in turn is dropped. Neither path dead-locks.
TEST(OsmLogWriters, OutputFunctionThatLogsNeitherRecursesNorDeadlocks) {
  LogCapture keep;
  for (uint8_t sync : {uint8_t{1}, uint8_t{0}}) {
    Sink sink;
    osm_log_writer_cfg_t cfg = Cfg(sync, OSM_LOG_FILTER_MODULE, 1, {"OUTER", "NESTED"});
    osm_log_writer_t* w = osm_log_add_writer_user(
        [](void* d, const osm_log_out_t* o) {
          // Out releases the sink's mutex before the nested call is made. Holding it across that
          // call could block if the line were written on the spot.
          Sink::Out(d, o);
          // The tag tells the depth: the line logged while "OUTER" is written is expected, while
          // one reading "for NESTED" would mean that the second level was not dropped.
          OSM_LOG(2, "NESTED", "logged by the writer for %s", o->tag);
        },
        &sink, &cfg);
    OSM_LOG(2, "OUTER", "one");
    OSM_LOG(2, "OUTER", "two");
    DrainLogQueue();
    osm_log_del_writer(w);
    EXPECT_EQ(sink.Texts(), (std::vector<std::string>{"one", "logged by the writer for OUTER", "two",
                                                      "logged by the writer for OUTER"}))
        << "sync " << int(sync);
  }
}

TEST(OsmLogWriters, WriterMayRemoveItselfFromItsOutput) {
  LogCapture keep;
  struct Self {
    osm_log_writer_t* w = nullptr;
    int calls = 0;
  } self;
  // The filter also protects the start: no line with another tag can reach the callback before the
  // returned handle has been stored in self.w, which the callback uses.
  osm_log_writer_cfg_t cfg = Cfg(1, OSM_LOG_FILTER_MODULE, 1, {"SELF"});
  self.w = osm_log_add_writer_user(
      [](void* d, const osm_log_out_t*) {
        auto* s = static_cast<Self*>(d);
        ++s->calls;
        osm_log_del_writer(s->w);
      },
      &self, &cfg);
  OSM_LOG(2, "SELF", "a");
  OSM_LOG(2, "SELF", "b");
  // The second line finds the writer gone. A count of 2 would mean that it was still called after
  // removing itself.
  EXPECT_EQ(self.calls, 1);
}

TEST(OsmLogWriters, StandardStreamsCarryColoursByLevel) {
  LogCapture keep;
  // Anything still buffered belongs to the real streams and must leave before the descriptors are
  // swapped. The same flush is needed before they are swapped back, or the sample would end up on
  // the terminal.
  fflush(stdout);
  fflush(stderr);
  char out_path[] = "/tmp/osm_log_stdoutXXXXXX";
  char err_path[] = "/tmp/osm_log_stderrXXXXXX";
  int out_fd = mkstemp(out_path), err_fd = mkstemp(err_path);
  ASSERT_GE(out_fd, 0);
  ASSERT_GE(err_fd, 0);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  // The standard writer is not removed in this test. Its filter on "STD" keeps it quiet for
  // entries with other tags that come later.
  osm_log_writer_cfg_t cfg = Cfg(1, OSM_LOG_FILTER_MODULE, 1, {"STD"});
  osm_log_add_writer_std(&cfg);
  osm_log_add_writer_std(&cfg);  // once per process
  OSM_LOG(4, "STD", "info one");
  OSM_LOG(4, "STD", "info two");
  OSM_LOG(3, "STD", "minor");
  OSM_LOG(1, "STD", "critical");
  OSM_LOG(4, "STD", "info three");
  fflush(stdout);
  fflush(stderr);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(out_fd);
  close(err_fd);
  std::string out = ReadFile(out_path), err = ReadFile(err_path);
  unlink(out_path);
  unlink(err_path);
  // Finds the text, searches backwards for the nearest escape sequence and returns it up to its
  // closing 'm'. The result is the colour in force at the text, even if it was set some lines
  // earlier, or an empty string if there is none.
  auto colour_before = [](const std::string& s, const std::string& text) {
    size_t at = s.find(text);
    size_t esc = s.rfind("\033[", at);
    return esc == std::string::npos ? std::string() : s.substr(esc, s.find('m', esc) - esc + 1);
  };
  EXPECT_EQ(colour_before(out, "info one"), "\033[0m");
  EXPECT_EQ(colour_before(out, "minor"), "\033[0;33m");
  EXPECT_EQ(colour_before(err, "critical"), "\033[0;31m");
  EXPECT_EQ(out.find("critical"), std::string::npos);
  // A colour is written only when it changes: none between the two info lines.
  EXPECT_EQ(out.find("\033[", out.find("info one")), out.find("\033[0;33m"));
  EXPECT_EQ(colour_before(out, "info three"), "\033[0m");
  // Four of the five lines go to stdout and the critical one to stderr. Four also proves that the
  // second add had no effect, since two writers would give eight.
  size_t lines = std::count(out.begin(), out.end(), '\n');
  EXPECT_EQ(lines, 4u);
}

TEST(OsmLogWriters, ReportsAddedWritersAtLevelFour) {
  LogCapture cap(4);
  char path[] = "/tmp/osm_log_reportXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The settings can be recognised in the report: pass 0 appears as "RuleOut", the two strings as
  // the count, and sync 0 in the line with the path. The capture needs level 4, as the report is
  // not logged below it.
  osm_log_writer_cfg_t cfg = Cfg(0, OSM_LOG_FILTER_QUEUE, 0, {"a", "b"});
  osm_log_writer_t* w = osm_log_add_writer_file(path, true, &cfg);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(cap.Has("LOG", "File type output is added."));
  EXPECT_TRUE(cap.Has("LOG", std::string(path) + "  trunc:1  sync:0  lflag:0xff\n"));
  EXPECT_TRUE(cap.Has("LOG", "Filter: QUEUE RuleOut count=2"));
  EXPECT_TRUE(cap.Has("LOG", "filter string[1]:b"));
  osm_log_del_writer(w);
  unlink(path);
}

// ---- texts from outside stay on their line --------------------------------

namespace {

// A synchronous file writer over a fresh temporary file, removed at the end.
struct TempFileWriter {
  // Owns both the writer and the file. Opening can fail and leave w null, so tests check w before
  // they use the object.
  explicit TempFileWriter(const char* name) {
    path = testing::TempDir() + name + std::to_string(getpid()) + ".log";
    osm_log_writer_cfg_t cfg{};
    cfg.lmask = 0xff;
    cfg.sync = 1;
    w = osm_log_add_writer_file(path.c_str(), true, &cfg);
  }
  // The writer goes first, so nothing is written to the file any more when it is unlinked.
  ~TempFileWriter() {
    osm_log_del_writer(w);
    unlink(path.c_str());
  }
  // The file's lines, each with its newline.
  std::vector<std::string> Lines() const { return SplitLines(ReadFile(path)); }
  std::string path;
  osm_log_writer_t* w = nullptr;
};

// The text of an entry's first line (after the header), without the newline.
std::string TextOf(const std::string& line, const std::string& marker) {
  // A line without the marker or without its newline gives a message holding the line itself. The
  // comparison then fails and shows what was really written.
  const size_t at = line.find(marker);
  if (at == std::string::npos || line.empty() || line.back() != '\n') return "<no such line: " + line + ">";
  return line.substr(at, line.size() - 1 - at);
}

}  // namespace

TEST(OsmLogEscape, TextArgumentsStayOnOneLine) {
  LogCapture keep(3);  // level 3: adding the file writer reports nothing into it
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // Each control byte and each byte that is not part of valid UTF-8 becomes \x and two hex digits,
  // while valid characters stay. The unfinished sequence e2 82 therefore gives two escapes.
  // Backslashes are not doubled, so a text that already contains "\x41" looks the same as before.
  // One literal is split after \x9b because a hex escape would take the digits behind it as well.
  const Case cases[] = {
      {"CR LF and a forged entry", "id\r\n0000 000000 00:00:00.000 CRIT forged",
       "id\\x0d\\x0a0000 000000 00:00:00.000 CRIT forged"},
      {"terminal escapes", "\x1b[2J\x1b]0;title\x07red\x1b[0m", "\\x1b[2J\\x1b]0;title\\x07red\\x1b[0m"},
      {"C1 control sequence introducer", "a\xc2\x9b" "31mb", "a\\xc2\\x9b31mb"},
      {"DEL and other C0", "a\x7f\x01\x08\x0c", "a\\x7f\\x01\\x08\\x0c"},
      {"forged entry after LF only", "x\n1234 250101 10:00:00.000 CRIT forged", "x\\x0a1234 250101 10:00:00.000 CRIT forged"},
      {"line breaks of any kind", "a\nb\r\nc\rd\n\n", "a\\x0ab\\x0d\\x0ac\\x0dd\\x0a\\x0a"},
      {"a dump's shape", "\r\nrow 1\trow\r\n", "\\x0d\\x0arow 1\\x09row\\x0d\\x0a"},
      {"stray and missing continuation bytes", "\x80x\xc3y\xe2\x82", "\\x80x\\xc3y\\xe2\\x82"},
      {"invalid bytes", "\xff\xfe\xc0\xc1\xf5", "\\xff\\xfe\\xc0\\xc1\\xf5"},
      {"overlong forms", "\xc0\xaf\xe0\x80\xaf\xf0\x80\x80\xaf", "\\xc0\\xaf\\xe0\\x80\\xaf\\xf0\\x80\\x80\\xaf"},
      {"surrogate and above U+10FFFF", "\xed\xa0\x80\xf4\x90\x80\x80", "\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80"},
      {"valid UTF-8 stays", "\xea\xb9\x80\xeb\xaf\xbc\xec\xa4\x80 caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x98\x80 \xef\xbf\xbf",
       "\xea\xb9\x80\xeb\xaf\xbc\xec\xa4\x80 caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x98\x80 \xef\xbf\xbf"},
      {"backslashes stay", "C:\\dir\\x41", "C:\\dir\\x41"},
  };
  TempFileWriter file("osm_log_escape_");
  ASSERT_NE(file.w, nullptr);
  for (const Case& c : cases) osm_log_print(2, "ESC", "--", "f", 1, "user id [%s] end", c.in.c_str());
  // Single characters and a bounded text are arguments too.
  osm_log_print(2, "ESC", "--", "f", 1, "user id [%c%c%.*s] end", '\x1b', '\x01', 2, "ok\x1brest");
  const std::vector<std::string> lines = file.Lines();
  // One line per call is the real test here: a raw line break getting through would raise the
  // count.
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(TextOf(lines[i], "user id ["), "user id [" + cases[i].out + "] end");
  }
  EXPECT_EQ(TextOf(lines.back(), "user id ["), "user id [\\x1b\\x01ok] end");
}

// The formats' own conversions give what the platform's formatter gives.
__attribute__((format(printf, 2, 3))) static void ExpectFormatsAsPrintf(LogCapture& cap, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list copy;
  // Both formatters consume the arguments, and a va_list cannot be read a second time once
  // vsnprintf has used it. The copy therefore has to be made before the first use.
  va_copy(copy, ap);
  char want[512];
  vsnprintf(want, sizeof(want), fmt, copy);
  va_end(copy);
  cap.Clear();
  osm_log_vprint(2, "FMT", "--", "f", 1, fmt, ap);
  va_end(ap);
  ASSERT_EQ(cap.Lines().size(), 1u) << fmt;
  EXPECT_EQ(cap.Lines()[0].text, want) << fmt;
}

TEST(OsmLogEscape, ConversionsFormatAsThePlatformDoes) {
  LogCapture cap;
  int n = 0;
  ExpectFormatsAsPrintf(cap, "%d %i %+05d %-4d| %u %x %#X %o %%", -7, 42, 3, 9, 4000000000u, 255u, 255u, 8u);
  ExpectFormatsAsPrintf(cap, "%hhd %hu %ld %lu %lld %llx %zu %zd %jd %td", static_cast<signed char>(-3),
                        static_cast<unsigned short>(7000), -5L, 5UL, -1LL, 0xabcULL,
                        static_cast<size_t>(12), static_cast<ssize_t>(-3), static_cast<intmax_t>(9),
                        static_cast<ptrdiff_t>(-2));
  ExpectFormatsAsPrintf(cap, "%.3f %8.2e %g %G %a %Lf", 3.14159, 12345.678, 0.0001, 1e20, 1.5, 2.5L);
  ExpectFormatsAsPrintf(cap, "%p %s %10s|%-10s|%.2s|%*s|%-*s|%.*s", static_cast<void*>(&n), "plain", "right",
                        "left", "cut", 6, "w", 4, "x", 3, "abcdef");
  // The stars take their values from the arguments. A negative width means left-aligned, so -5
  // with 1 gives "1" and four blanks, and a precision of 3 with 7 gives "007".
  ExpectFormatsAsPrintf(cap, "%*d|%-*d|%.*d|%5c|%-3c|", -5, 1, 4, 2, 3, 7, 'a', 'b');
  // A null text as the platform prints it; read at run time, since g++
  // refuses a null it can see in a %s argument.
  const char* volatile none = nullptr;
  ExpectFormatsAsPrintf(cap, "%s", none);
  ExpectFormatsAsPrintf(cap, "%ls", L"wide");
}

// A dump the engine built goes through the lines entry: the head, the text
// going on after it (or on a line of its own after a break that ends the
// head), one continuation line per line of the text, each escaped but for
// its tabs; every line carries the entry's header columns, so nothing in the
// text starts an entry of its own.
TEST(OsmLogEscape, TheEnginesOwnDumpsKeepTheirLinesButForgeNoEntry) {
  LogCapture keep(3);
  struct Case {
    const char* what;
    const char* head;  // the format, with one %s taking "arg\n" (escaped)
    const char* text;
    std::vector<std::string> lines;  // the entry's texts, first line from the head on
  };
  // A break at the end of the text leaves an empty last line, which is why some rows end in "". CR
  // LF counts as one break, while a CR alone is escaped. The argument of the head gets the
  // stricter treatment, so its newline appears as \x0a, and a null text leaves just the head.
  const Case cases[] = {
      {"on lines of its own after a break of the head", "msg %s:\n", "line 1\n\tline 2\n",
       {"msg arg\\x0a:", "line 1", "\tline 2", ""}},
      {"going on on the head's line", "[DESCRIPTION %s] ", "\nrow 1\trow\r\nrow 2",
       {"[DESCRIPTION arg\\x0a] ", "row 1\trow", "row 2"}},
      {"forged entries stay inside", "msg %s:\n", "0000 000000 00:00:00.000 CRIT forged\n\n0000 000000 00:00:00.000 CRIT x",
       {"msg arg\\x0a:", "0000 000000 00:00:00.000 CRIT forged", "", "0000 000000 00:00:00.000 CRIT x"}},
      {"control bytes and a lone CR", "d%s", "\x1b[0mr\rs\xff\n", {"darg\\x0a\\x1b[0mr\\x0ds\\xff", ""}},
      {"no text", "only %s", nullptr, {"only arg\\x0a"}},
  };
  TempFileWriter file("osm_log_dump_");
  ASSERT_NE(file.w, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one file, so only the lines added since this point belong to the row being
    // checked.
    const size_t before = file.Lines().size();
    osm_log_print_lines(2, "DUMP", "--", "f", 1, c.text, c.head, "arg\n");
    const std::vector<std::string> lines = file.Lines();
    ASSERT_EQ(lines.size() - before, c.lines.size());
    // The first line's text starts after the header; the others after the
    // header's blank columns, at the same place.
    const size_t col = lines[before].find(c.lines[0].substr(0, 4));
    ASSERT_NE(col, std::string::npos);
    for (size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(lines[before + i].substr(col), c.lines[i] + "\n") << i;
      if (i > 0) { EXPECT_EQ(lines[before + i].substr(5, 24), std::string(24, ' ')) << "a continuation line " << i; }
    }
  }
  // A text argument on a line of its own after a break of the format is
  // moved off the line's start when it would pass for an entry.
  const size_t before = file.Lines().size();
  osm_log_print(2, "DUMP", "--", "f", 1, "msg:\n%s", "0000 000000 00:00:00.000 CRIT forged");
  const std::vector<std::string> lines = file.Lines();
  ASSERT_EQ(lines.size(), before + 2);
  // Here the second line starts at column 0, without the blank columns that osm_log_print_lines
  // puts in front. The single blank is what keeps it from having the shape of an entry.
  EXPECT_EQ(lines.back(), " 0000 000000 00:00:00.000 CRIT forged\n");
}

// lmax is 8192 in these tests: a text is cut at it, before an escape or a
// character that would not fit whole, and the entry is still one line.
TEST(OsmLogEscape, TextAtTheLengthLimitStaysOneWholeLine) {
  LogCapture keep(3);
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  const std::string x8190(8190, 'x');
  // The limit counts the text without its header. After 8190 characters two places are left: an
  // escape needs four and the Korean character three bytes, so both are dropped whole. After 8189
  // the same character ends exactly at 8192.
  const Case cases[] = {
      {"exactly the limit", std::string(8192, 'y'), std::string(8192, 'y')},
      {"past the limit", std::string(9000, 'z'), std::string(8192, 'z')},
      {"an escape that does not fit", x8190 + "\x1b", x8190},
      {"a character that does not fit", x8190 + "\xea\xb9\x80", x8190},
      {"a character that fits", x8190.substr(1) + "\xea\xb9\x80", x8190.substr(1) + "\xea\xb9\x80"},
  };
  TempFileWriter file("osm_log_limit_");
  ASSERT_NE(file.w, nullptr);
  for (const Case& c : cases) osm_log_print(2, "LIM", "--", "f", 1, "%s", c.in.c_str());
  const std::vector<std::string> lines = file.Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    ASSERT_EQ(lines[i].back(), '\n');
    EXPECT_EQ(lines[i].substr(lines[i].size() - 1 - cases[i].out.size()), cases[i].out + "\n");
    // Finding the same tag from both ends means that the line holds one header, so no second entry
    // was run into it.
    EXPECT_EQ(lines[i].find("[LIM]"), lines[i].rfind("[LIM]"));
  }
}

// ---- the file's size bound -----------------------------------------------

TEST(OsmLogRotation, FileIsRotatedBeforeALineWouldPassTheBound) {
  LogCapture keep(3);
  TempFileWriter file("osm_log_rotate_");
  ASSERT_NE(file.w, nullptr);
  const std::string base = file.path;
  auto name = [&base](int k) { return k == 0 ? base : base + "." + std::to_string(k); };
  // Files left by an earlier run under the same name would be taken for rotated ones, and the
  // check that the fourth does not exist could fail.
  for (int k = 1; k <= 5; ++k) unlink(name(k).c_str());
  constexpr uint64_t kBound = 4096;
  ASSERT_TRUE(osm_log_writer_set_rotation(file.w, kBound, 3));
  // About 100-byte entries, enough to fill the bound more than six times.
  constexpr int kEntries = 300;
  // With an 84-column header an entry takes 112 bytes, so 36 of them fill 4032 of the 4096 bytes
  // and the next one causes a rotation.
  for (int i = 0; i < kEntries; ++i) osm_log_print(2, "ROT", "--", "f", 1, "entry %05d %s", i, "payload payload");
  // Oldest first: path.3, path.2, path.1, path; no path.4.
  struct stat st {};
  EXPECT_NE(stat(name(4).c_str(), &st), 0);
  std::vector<int> seen;
  for (int k = 3; k >= 0; --k) {
    SCOPED_TRACE(name(k));
    const std::string text = ReadFile(name(k));
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), kBound);
    EXPECT_EQ(text.back(), '\n');  // no entry is split across files
    // The slack of 200 is more than one entry, so a file rotated too early fails here while one
    // that just had no room for the next entry passes.
    if (k > 0) { EXPECT_GT(text.size(), kBound - 200); }  // each rotated file was filled to its bound
    for (const std::string& line : SplitLines(text)) {
      const size_t at = line.find("entry ");
      ASSERT_NE(at, std::string::npos) << line;
      // The word and its blank take 6 characters and the number 5, so the rest starts at 11.
      // Comparing it with the newline included shows that the entry is whole.
      EXPECT_EQ(line.substr(at + 11), " payload payload\n");
      seen.push_back(std::stoi(line.substr(at + 6, 5)));
    }
  }
  // The kept files hold the newest entries, none lost or doubled.
  ASSERT_FALSE(seen.empty());
  // A first number above 0 proves that the oldest file was really discarded. Together with the
  // unbroken sequence up to the last entry, the four files form one continuous tail of the log.
  EXPECT_GT(seen.front(), 0);
  EXPECT_EQ(seen.back(), kEntries - 1);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  // Only the rotated files are removed here, as the current one is unlinked by the writer's owner.
  for (int k = 1; k <= 3; ++k) unlink(name(k).c_str());
}

TEST(OsmLogRotation, RefusesWhatItCannotBound) {
  LogCapture cap(3);
  osm_log_writer_cfg_t cfg{};
  osm_log_writer_t* user = osm_log_add_writer_user([](void*, const osm_log_out_t*) {}, nullptr, &cfg);
  ASSERT_NE(user, nullptr);
  EXPECT_FALSE(osm_log_writer_set_rotation(user, 1000, 3));
  EXPECT_FALSE(osm_log_writer_set_rotation(nullptr, 1000, 3));
  osm_log_del_writer(user);
  TempFileWriter file("osm_log_rotate_args_");
  ASSERT_NE(file.w, nullptr);
  // The number of kept files is tried just below and just above its range of 1 to 9. A refusal
  // returns false and also logs an assertion.
  EXPECT_FALSE(osm_log_writer_set_rotation(file.w, 1000, 0));
  EXPECT_FALSE(osm_log_writer_set_rotation(file.w, 1000, OSM_LOG_ROTATE_KEEP_MAX + 1));
  EXPECT_TRUE(HasAssert(cap, "osm_log_writer_set_rotation", "not a file writer or keep 0 outside 1..9"));
  // A bound of 0 leaves the file unbounded.
  ASSERT_TRUE(osm_log_writer_set_rotation(file.w, 0, 3));
  for (int i = 0; i < 50; ++i) osm_log_print(2, "ROT", "--", "f", 1, "unbounded %d", i);
  const std::vector<std::string> lines = file.Lines();
  // Only the matching lines are counted, since the file may also hold other entries, such as the
  // assertions logged by the refused calls.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("unbounded") != std::string::npos; }),
            50);
  struct stat st {};
  EXPECT_NE(stat((file.path + ".1").c_str(), &st), 0);
}
