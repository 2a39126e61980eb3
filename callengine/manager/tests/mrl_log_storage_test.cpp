#include "callengine/manager/mrl_log_storage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/osm_log.h"
#include "runtime/osm_obj.h"
#include "runtime/tests/osm_crypto_test_tools.h"
#include "runtime/tests/osm_test_log.h"

using crypto_test::RunTool;
using crypto_test::ScratchDir;

namespace {

constexpr const char* kTestTag = "mTEST";

// The logger runs at MIN (3): writers added now take levels 0..3, and adding
// one logs nothing (its INFO line is below the gate), so storages created
// together see the very same lines.
class LogStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const osm_log_param_t p{8192, OSM_LOG_MIN, OSM_LOG_OPT_QUEUE | OSM_LOG_OPT_TAG};
    osm_log_init(&p);
  }

  static void Log(const std::string& text, int level = OSM_LOG_MIN) {
    osm_log_print(level, kTestTag, "--", "LogStorageTest", 100, "%s", text.c_str());
  }

  static std::string Flush(mrl_log_storage_t* s, int32_t kind, uint64_t capacity, uint64_t* result) {
    std::string out(capacity, '\xee');
    *result = mrl_log_storage_flush(s, kind, out.data(), capacity);
    out.resize(*result);
    return out;
  }

  // Width of the line header under the test's options (a line of text "x"
  // counts header + 2 bytes).
  static size_t HeaderWidth() {
    mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_DUMP, 1 << 20);
    EXPECT_NE(s, nullptr);
    Log("x");
    uint64_t n = 0;
    Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
    mrl_log_storage_release(s);
    return static_cast<size_t>(n) - 2;
  }

  // Logs a line whose counted length (header, text, line feed) is `length`.
  static void LogLineOf(size_t length, size_t header, int index) {
    std::string text = "#" + std::to_string(index) + " ";
    text.resize(length - header - 1, 'z');
    Log(text);
  }

  static std::vector<std::string> Lines(const std::string& joined) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < joined.size(); ++i) {
      if (joined[i] == '\n' || joined[i] == '\0') {
        lines.push_back(joined.substr(start, i - start));
        start = i + 1;
      }
    }
    return lines;
  }
};

TEST_F(LogStorageTest, BudgetKeepsTheNewestLines) {
  const size_t header = HeaderWidth();
  ASSERT_GT(header, 20u);
  ASSERT_LT(header, 90u);
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 10000);
  ASSERT_NE(s, nullptr);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 100; ++i) LogLineOf(100, header, i);
    uint64_t n = 0;
    const std::string joined = Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 20000, &n);
    // 99 lines: the 100th needs 9900 + 100 + 1 bytes, so the oldest goes.
    ASSERT_EQ(n, 9900u) << "round " << round;
    EXPECT_EQ(joined.back(), '\0');
    const std::vector<std::string> lines = Lines(joined);
    ASSERT_EQ(lines.size(), 99u);
    // Oldest first, every line whole.
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find("#" + std::to_string(i + 1) + " "), std::string::npos) << lines[i];
      EXPECT_EQ(lines[i].size(), 99u);
    }
  }
  mrl_log_storage_release(s);
}

// The flush walks the lines from both ends: every count comes out whole and
// in order.
TEST_F(LogStorageTest, FlushKeepsTheOrderForOddAndEvenCounts) {
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
  ASSERT_NE(s, nullptr);
  for (int count = 1; count <= 6; ++count) {
    for (int i = 0; i < count; ++i) Log("entry-" + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '.'));
    uint64_t n = 0;
    const std::vector<std::string> lines = Lines(Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 1 << 16, &n));
    ASSERT_EQ(lines.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const std::string want = "entry-" + std::to_string(i) + std::string(static_cast<size_t>(i * 7), '.');
      EXPECT_EQ(lines[static_cast<size_t>(i)].substr(lines[static_cast<size_t>(i)].size() - want.size()), want);
    }
  }
  mrl_log_storage_release(s);
}

TEST_F(LogStorageTest, LinesAboveTheStorageLevelAreNotKept) {
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_CRIT, 1 << 20);
  ASSERT_NE(s, nullptr);
  Log("kept line", OSM_LOG_CRIT);
  Log("dropped line", OSM_LOG_MIN);
  Log("dropped line too", OSM_LOG_MAJ);
  uint64_t n = 0;
  const std::string joined = Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  const std::vector<std::string> lines = Lines(joined);
  ASSERT_EQ(lines.size(), 1u) << joined;
  EXPECT_NE(lines[0].find("kept line"), std::string::npos);
  EXPECT_NE(lines[0].find("CRIT"), std::string::npos);
  mrl_log_storage_release(s);
}

TEST_F(LogStorageTest, PlainFlushIntoASmallBufferAndWithoutBuffer) {
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
  ASSERT_NE(s, nullptr);
  for (int i = 0; i < 10; ++i) Log("line " + std::to_string(i));
  uint64_t n = 0;
  const std::string head = Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 50, &n);
  EXPECT_EQ(n, 50u);
  EXPECT_EQ(head.find('\n'), std::string::npos) << "the oldest line comes first";
  // A line begins with the writer's 4-digit sequence number.
  EXPECT_EQ(head.find_first_not_of("0123456789"), 4u) << head;
  Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  EXPECT_EQ(n, 0u) << "the flush emptied the storage";

  for (int i = 0; i < 10; ++i) Log("line " + std::to_string(i));
  EXPECT_EQ(mrl_log_storage_flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, nullptr, 4096), 0u);
  EXPECT_EQ(mrl_log_storage_flush(s, MRL_LOG_STORAGE_FLUSH_ZLIB, nullptr, 0), 0u);
  Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  EXPECT_EQ(n, 0u) << "a flush without a buffer empties too";

  // A zero capacity with a buffer empties as well.
  Log("one more");
  char byte = 'q';
  EXPECT_EQ(mrl_log_storage_flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, &byte, 0), 0u);
  EXPECT_EQ(byte, 'q');
  Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  EXPECT_EQ(n, 0u);
  mrl_log_storage_release(s);
}

// Two storages made together hold the same lines: one is flushed plain, the
// other compressed; Python's zlib must give back the plain text.
TEST_F(LogStorageTest, ZlibFlushDecompressesToThePlainText) {
  struct Case {
    const char* name;
    int lines;
    bool random_text;
  };
  const Case cases[] = {{"fifty similar lines", 50, false}, {"one short random line", 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mrl_log_storage_t* plain = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
    mrl_log_storage_t* packed = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(packed, nullptr);
    for (int i = 0; i < c.lines; ++i) {
      if (c.random_text) {
        uint8_t bytes[12];
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rand());
        Log(crypto_test::Hex(bytes, sizeof(bytes)));
      } else {
        Log("connection state changed, attempt " + std::to_string(i));
      }
    }
    // Too small for the stream: nothing handed out, the lines stay.
    uint64_t n = 1;
    Flush(packed, MRL_LOG_STORAGE_FLUSH_ZLIB, 10, &n);
    EXPECT_EQ(n, 0u);

    uint64_t plain_n = 0, packed_n = 0;
    const std::string text = Flush(plain, MRL_LOG_STORAGE_FLUSH_PLAIN, 1 << 20, &plain_n);
    const std::string stream = Flush(packed, MRL_LOG_STORAGE_FLUSH_ZLIB, 1 << 20, &packed_n);
    ASSERT_GT(plain_n, 0u);
    ASSERT_GT(packed_n, 2u);
    EXPECT_EQ(static_cast<uint8_t>(stream[0]), 0x78);
    EXPECT_EQ(static_cast<uint8_t>(stream[1]), 0xDA);

    ScratchDir dir;
    ASSERT_TRUE(dir.ok());
    std::ofstream(dir.file("plain"), std::ios::binary) << text;
    std::ofstream(dir.file("packed"), std::ios::binary) << stream;
    int status = -1;
    const std::string out = RunTool(std::string(MRL_TEST_PYTHON) +
                                        " -c 'import sys, zlib; a = open(sys.argv[1], \"rb\").read(); "
                                        "b = open(sys.argv[2], \"rb\").read(); "
                                        "sys.exit(0 if zlib.decompress(a) == b else 3)' " +
                                        dir.file("packed") + " " + dir.file("plain") + " 2>&1",
                                    &status);
    EXPECT_EQ(status, 0) << out;

    Flush(packed, MRL_LOG_STORAGE_FLUSH_ZLIB, 1 << 20, &n);
    EXPECT_EQ(n, 0u) << "the successful flush emptied the storage";
    mrl_log_storage_release(plain);
    mrl_log_storage_release(packed);
  }
}

TEST_F(LogStorageTest, UnsupportedKindEmptiesAndGivesNothing) {
  LogCapture cap(OSM_LOG_MIN);
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
  ASSERT_NE(s, nullptr);
  Log("some line");
  uint64_t n = 1;
  Flush(s, 5, 4096, &n);
  EXPECT_EQ(n, 0u);
  EXPECT_TRUE(cap.HasPart("cannot compress, unsupported kind(5)"));
  Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  EXPECT_EQ(n, 0u);
  mrl_log_storage_release(s);
}

// A line over 8192 bytes counts 8192 and keeps its first 8191 characters.
TEST_F(LogStorageTest, LongLineIsCut) {
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
  ASSERT_NE(s, nullptr);
  Log(std::string(9000, 'L'));
  uint64_t n = 0;
  const std::string joined = Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 1 << 16, &n);
  ASSERT_EQ(n, 8192u);
  EXPECT_EQ(joined[8191], '\0');
  EXPECT_EQ(joined.find('\0'), 8191u);
  EXPECT_EQ(joined[8190], 'L');
  mrl_log_storage_release(s);
}

// A line bigger than the whole budget is kept while nothing else is stored.
TEST_F(LogStorageTest, LineOverTheBudgetAloneIsKept) {
  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 10);
  ASSERT_NE(s, nullptr);
  Log("first line over the budget");
  Log("second line over the budget");
  uint64_t n = 0;
  const std::string joined = Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  const std::vector<std::string> lines = Lines(joined);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("second line"), std::string::npos);
  mrl_log_storage_release(s);
}

TEST_F(LogStorageTest, ReferencesAndRefusals) {
  LogCapture cap(OSM_LOG_MIN);
  EXPECT_EQ(mrl_log_storage_flush(nullptr, MRL_LOG_STORAGE_FLUSH_PLAIN, nullptr, 0), 0u);
  EXPECT_TRUE(HasAssert(cap, "mrl_log_storage_flush", "invalid parameter - storage is null"));
  EXPECT_FALSE(mrl_log_storage_retain(nullptr));
  EXPECT_TRUE(HasAssert(cap, "mrl_log_storage_retain", "invalid param"));
  mrl_log_storage_release(nullptr);
  EXPECT_TRUE(HasAssert(cap, "mrl_log_storage_release", "invalid param"));

  mrl_log_storage_t* s = mrl_log_storage_create(OSM_LOG_INFO, 1 << 20);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(osm_obj_get_refcnt(s), 1);
  EXPECT_TRUE(mrl_log_storage_retain(s));
  EXPECT_EQ(osm_obj_get_refcnt(s), 2);
  mrl_log_storage_release(s);
  Log("still collecting");
  uint64_t n = 0;
  Flush(s, MRL_LOG_STORAGE_FLUSH_PLAIN, 4096, &n);
  EXPECT_GT(n, 0u);
  mrl_log_storage_release(s);
  // The writer is gone with the storage: logging goes on safely.
  Log("after release");
}

}  // namespace
