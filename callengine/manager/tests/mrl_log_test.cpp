// The engine log set-up runs once per process: every case runs the probe
// program (mrl_man_probe log) in a process of its own with a configuration
// file, and reads what it printed, the lines it captured and the log files.
#include "callengine/manager/mrl_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/osm_crypto_test_tools.h"

using crypto_test::RunTool;
using crypto_test::ScratchDir;

namespace {

struct ProbeRun {
  int status = -1;
  std::string out;      // standard output (console writer lines and the result line)
  std::string capture;  // every line the logger wrote, at level 7
  unsigned result = 0;
  unsigned second = 0;
  int level = -1;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LogSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.ok()); }

  // Runs the probe with these configuration lines; base path = the scratch
  // folder with a trailing separator unless given.
  ProbeRun Run(const std::string& config_lines, const std::string* base = nullptr) {
    const std::string config = dir_.file("engine.cfg");
    std::ofstream(config) << config_lines;
    const std::string capture = dir_.file("capture.txt");
    const std::string base_path = base ? *base : dir_.path() + "/";
    ProbeRun r;
    r.out =
        RunTool(std::string(MRL_MAN_PROBE) + " log '" + config + "' '" + base_path + "' '" + capture + "'", &r.status);
    r.capture = ReadFile(capture);
    std::smatch m;
    static const std::regex kResult("result=(\\d+) second=(\\d+) level=(-?\\d+)");
    if (std::regex_search(r.out, m, kResult)) {
      r.result = static_cast<unsigned>(std::stoul(m[1]));
      r.second = static_cast<unsigned>(std::stoul(m[2]));
      r.level = std::stoi(m[3]);
    }
    return r;
  }

  // Log files "mrlMMDD_hhmmss.log" directly in `folder`.
  static std::vector<std::string> LogFiles(const std::string& folder, const std::string& prefix = "") {
    static const std::regex kName("^mrl[0-9]{4}_[0-9]{6}\\.log$");
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(prefix, 0) == 0 && std::regex_match(name.substr(prefix.size()), kName))
        files.push_back(e.path().string());
    }
    return files;
  }

  // Lines of `text` whose tag column is [tag].
  static int Tagged(const std::string& text, const std::string& tag) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.find("[" + tag + "]:") != std::string::npos;
    return n;
  }

  ScratchDir dir_;
};

TEST_F(LogSetupTest, WithoutElogKeysOnlyTheLevelIsSet) {
  const ProbeRun r = Run("# nothing for the log\n--vtx-cplx=3\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 4u);
  EXPECT_EQ(r.second, 4u);
  EXPECT_EQ(r.level, 4);
  EXPECT_EQ(Tagged(r.capture, "mLOG"), 1) << r.capture;
  EXPECT_NE(r.capture.find("Osmer Log initiated"), std::string::npos);
  EXPECT_TRUE(LogFiles(dir_.path()).empty());
}

TEST_F(LogSetupTest, FileWriterWithModuleBlock) {
  const ProbeRun r = Run("--elog-file-enable=1\n--elog-file-mod-block=mCONFIG\n--elog-level=5\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 5u);
  EXPECT_EQ(r.second, 4u);
  EXPECT_EQ(r.level, 5);
  EXPECT_NE(r.capture.find("Marlo File Log Initiated. applied-filter:FILE_FILTER_MOD_BLOCK"), std::string::npos);
  EXPECT_EQ(r.capture.find("Osmer Log initiated"), std::string::npos);
  const std::vector<std::string> files = LogFiles(dir_.path());
  ASSERT_EQ(files.size(), 1u);
  const std::string log = ReadFile(files[0]);
  EXPECT_EQ(Tagged(log, "mCONFIG"), 0) << log;
  EXPECT_EQ(Tagged(log, "mPROBE"), 2) << log;
  EXPECT_GE(Tagged(r.capture, "mCONFIG"), 1) << "the line was logged, only the file writer dropped it";
}

TEST_F(LogSetupTest, ConsoleAndFileWriters) {
  const ProbeRun r = Run("--elog-file-enable=1\n--elog-std-enable=1\n--elog-file-mod-block=mCONFIG\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 7u);
  EXPECT_NE(r.capture.find("Std Log initiated. applied-filter:STD_FILTER_NONE"), std::string::npos);
  // The console writer printed the probe's lines on standard output.
  EXPECT_EQ(Tagged(r.out, "mPROBE"), 2) << r.out;
  EXPECT_EQ(LogFiles(dir_.path()).size(), 1u);
}

TEST_F(LogSetupTest, ConsoleOnly) {
  const ProbeRun r = Run("--elog-std-enable=1\n--elog-std-mod-pass=mPROBE\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 6u);
  EXPECT_NE(r.capture.find("Std Log initiated. applied-filter:STD_FILTER_MOD_PASS"), std::string::npos);
  EXPECT_EQ(Tagged(r.out, "mPROBE"), 2) << r.out;
  EXPECT_EQ(Tagged(r.out, "mCONFIG"), 0) << r.out;
  EXPECT_TRUE(LogFiles(dir_.path()).empty());
}

TEST_F(LogSetupTest, EnableKeysSetToZero) {
  const ProbeRun r = Run("--elog-file-enable=0\n--elog-std-enable=0\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 4u);
  EXPECT_EQ(r.capture.find("Osmer Log initiated"), std::string::npos);
  EXPECT_TRUE(LogFiles(dir_.path()).empty());
}

TEST_F(LogSetupTest, UnopenableFolderLeavesFlagOneOff) {
  const ProbeRun r = Run("--elog-file-enable=1\n--elog-file-path=/nonexistent-mrl-folder/sub/\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 4u);
  EXPECT_NE(r.capture.find("cannot open log file at (/nonexistent-mrl-folder/sub/mrl"), std::string::npos) << r.capture;
  EXPECT_EQ(r.capture.find("Marlo File Log Initiated"), std::string::npos);
}

// The folder text is glued to the name: no separator is put between them.
TEST_F(LogSetupTest, FolderWithoutSeparatorIsGluedToTheName) {
  std::filesystem::create_directory(dir_.file("logs"));
  const ProbeRun r = Run("--elog-file-enable=1\n--elog-file-path=" + dir_.file("logs") + "\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.result, 5u);
  EXPECT_EQ(LogFiles(dir_.path(), "logs").size(), 1u);
  EXPECT_TRUE(LogFiles(dir_.file("logs")).empty());
}

TEST_F(LogSetupTest, ConfiguredFolderWinsOverTheBasePath) {
  std::filesystem::create_directory(dir_.file("logs"));
  const ProbeRun r = Run("--elog-file-enable=1\n--elog-file-path=" + dir_.file("logs") + "/\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(LogFiles(dir_.file("logs")).size(), 1u);
  EXPECT_TRUE(LogFiles(dir_.path()).empty());
}

TEST_F(LogSetupTest, FilterChoiceAndNameLists) {
  struct Case {
    const char* name;
    std::string config;
    const char* applied;
    std::string report;  // a piece of the runtime's writer report, or empty
    int probe_lines;     // [mPROBE] lines in the file
  };
  const std::string long_name(40, 'n');
  std::string many;
  for (int i = 0; i < 20; ++i) many += "mX" + std::to_string(i) + ",";
  const Case cases[] = {
      {"block wins over pass", "--elog-file-mod-block=mCONFIG\n--elog-file-mod-pass=mPROBE\n", "FILE_FILTER_MOD_BLOCK",
       "Filter: MODULE RuleOut count=1", 2},
      {"pass wins over queue block", "--elog-file-mod-pass=mPROBE\n--elog-file-queue-block=probe-q\n",
       "FILE_FILTER_MOD_PASS", "Filter: MODULE Pass count=1", 2},
      {"queue block", "--elog-file-queue-block=probe-q\n--elog-file-queue-pass=probe-q\n", "FILE_FILTER_QUEUE_BLOCK",
       "Filter: QUEUE RuleOut count=1", 1},
      {"queue pass", "--elog-file-queue-pass=probe-q\n", "FILE_FILTER_QUEUE_PASS", "Filter: QUEUE Pass count=1", 1},
      {"doubled and trailing commas", "--elog-file-mod-pass=,mPROBE,,mOTHER,\n", "FILE_FILTER_MOD_PASS",
       "Filter: MODULE Pass count=2", 2},
      {"name cut to 31 characters", "--elog-file-mod-pass=" + long_name + "\n", "FILE_FILTER_MOD_PASS",
       "filter string[0]:" + long_name.substr(0, 31), 0},
      {"more than 16 names", "--elog-file-mod-pass=" + many + "mPROBE\n", "FILE_FILTER_MOD_PASS",
       "Filter: MODULE Pass count=16", 0},
      {"no name at all", "--elog-file-mod-pass=,,,\n", "FILE_FILTER_NONE", "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& f : LogFiles(dir_.path())) std::filesystem::remove(f);
    const ProbeRun r = Run("--elog-file-enable=1\n" + c.config);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.result, 5u);
    EXPECT_NE(r.capture.find(std::string("applied-filter:") + c.applied), std::string::npos) << r.capture;
    if (!c.report.empty()) {
      EXPECT_NE(r.capture.find(c.report), std::string::npos) << r.capture;
    }
    const std::vector<std::string> files = LogFiles(dir_.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Tagged(ReadFile(files[0]), "mPROBE"), c.probe_lines) << ReadFile(files[0]);
  }
  const ProbeRun many_run = Run("--elog-file-enable=1\n--elog-file-mod-pass=" + many + "mPROBE\n");
  EXPECT_NE(many_run.capture.find("FILE_FILTER_MOD_PASS holds 5 names more than the 16 a filter takes"),
            std::string::npos);
  const ProbeRun empty_run = Run("--elog-file-enable=1\n--elog-file-mod-pass=,,,\n");
  EXPECT_NE(empty_run.capture.find("FILE_FILTER_MOD_PASS holds no name; no filter is applied"), std::string::npos);
}

// Without a configured folder and with an empty base path the file lands in
// the current directory.
TEST_F(LogSetupTest, EmptyBasePathUsesTheCurrentDirectory) {
  const std::string config = dir_.file("engine.cfg");
  std::ofstream(config) << "--elog-file-enable=1\n";
  int status = -1;
  const std::string out = RunTool(
      "cd '" + dir_.path() + "' && " + MRL_MAN_PROBE + " log '" + config + "' '' '" + dir_.file("capture.txt") + "'",
      &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("result=5"), std::string::npos) << out;
  EXPECT_EQ(LogFiles(dir_.path()).size(), 1u);
}

}  // namespace
