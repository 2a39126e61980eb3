#include "w32_cabinet.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "w32_test_support.h"

namespace {

class CabinetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    payload_.resize(200000);
    uint32_t x = 12345;
    for (auto& c : payload_) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>((x >> 16) % 7 == 0 ? x >> 8 : 'a' + (x >> 20) % 4);
    }
    w32test::WriteFile(dir_ / "setup.exe", payload_);
    w32test::WriteFile(dir_ / "other.bin", "the second file");
  }
  // A cabinet written by our script: NAME=FILE[:FOLDER[:ATTRIBS]] items.
  std::string Script(const std::string& out, const std::string& args) {
    const std::string path = dir_ / out;
    EXPECT_EQ(w32test::Run("cd '" + dir_.path() + "' && python3 '" W32_TEST_HELPER_DIR "/make_cabinet.py' '" +
                           path + "' " + args),
              0);
    return path;
  }
  w32test::TempDir dir_;
  std::string payload_;
  std::string out_ = dir_ / "expanded.exe";
};

TEST_F(CabinetTest, GcabMszipCabinetExpandsByteForByte) {
  const std::string cab = dir_ / "SETUP.EX_";
  ASSERT_EQ(w32test::Run("cd '" + dir_.path() + "' && gcab -c -z '" + cab + "' setup.exe"), 0);
  std::string listing;
  ASSERT_EQ(w32test::Run("cabextract -t '" + cab + "' 2>&1", &listing), 0) << listing;
  EXPECT_NE(listing.find("setup.exe"), std::string::npos);
  std::string error;
  ASSERT_TRUE(w32::ExpandCabinetToFile(cab, out_, &error)) << error;
  EXPECT_EQ(w32test::ReadFile(out_), payload_);
  struct stat st;
  ASSERT_EQ(::lstat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CabinetTest, ScriptCabinetsAgreeWithCabextract) {
  // Our fixture writer is checked by the outside reader first.
  const std::string cab = Script("plain.cab", "setup.exe=setup.exe");
  std::string listing;
  ASSERT_EQ(w32test::Run("cabextract -t '" + cab + "' 2>&1", &listing), 0) << listing;
  ASSERT_TRUE(w32::ExpandCabinetToFile(cab, out_, nullptr));
  EXPECT_EQ(w32test::ReadFile(out_), payload_);
}

// Reserved areas and the names of chained cabinets come before the file
// entries: the split check finds the entries behind them.
TEST_F(CabinetTest, ReservedAreasAndChainNamesAreSteppedOver) {
  const std::string cab = Script("reserved.cab", "--reserve 255,9,1 --prev p.cab --next n.cab other=other.bin setup.exe=setup.exe");
  std::string listing;
  ASSERT_EQ(w32test::Run("cabextract -t '" + cab + "' 2>&1", &listing), 0) << listing;
  std::string error;
  ASSERT_TRUE(w32::ExpandCabinetToFile(cab, out_, &error)) << error;
  EXPECT_EQ(w32test::ReadFile(out_), payload_);
  ::unlink(out_.c_str());
  const std::string split = Script("reserved-split.cab", "--reserve 16,4,4 --next n.cab setup.exe=setup.exe:0xFFFE");
  EXPECT_FALSE(w32::ExpandCabinetToFile(split, out_, nullptr));
  EXPECT_FALSE(w32test::Exists(out_));
}

TEST_F(CabinetTest, LaterFileReplacesEarlierAndReadOnlyDropsWriteBits) {
  const std::string cab = Script("two.cab", "setup.exe=setup.exe other=other.bin:0:0x21");
  ASSERT_TRUE(w32::ExpandCabinetToFile(cab, out_, nullptr));
  EXPECT_EQ(w32test::ReadFile(out_), "the second file");
  struct stat st;
  ASSERT_EQ(::lstat(out_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0500u);
}

TEST_F(CabinetTest, FailuresLeaveNoFile) {
  struct Case {
    const char* what;
    std::string cabinet;
  };
  const std::string gcab = dir_ / "full.cab";
  ASSERT_EQ(w32test::Run("cd '" + dir_.path() + "' && gcab -c -z '" + gcab + "' setup.exe"), 0);
  const std::string full = w32test::ReadFile(gcab);
  w32test::WriteFile(dir_ / "cut.cab", full.substr(0, full.size() / 2));
  w32test::WriteFile(dir_ / "header-only.cab", full.substr(0, 20));
  w32test::WriteFile(dir_ / "notcab.cab", "not a cabinet at all, just text");
  const Case cases[] = {
      {"cut off", dir_ / "cut.cab"},
      {"header only", dir_ / "header-only.cab"},
      {"not a cabinet", dir_ / "notcab.cab"},
      {"missing", dir_ / "missing.cab"},
      {"continues into next", Script("next.cab", "--next next2.cab setup.exe=setup.exe:0xFFFE")},
      {"continued from previous", Script("prev.cab", "--prev prev0.cab setup.exe=setup.exe:0xFFFD")},
      {"complete file, then one continued into next",
       Script("mixed.cab", "--next next2.cab other=other.bin setup.exe=setup.exe:0xFFFE")},
      {"no files", Script("empty.cab", "")},
      // The header points at harmless copies while the entries behind the
      // folder, which the expansion reads, continue into a next cabinet.
      {"continued file behind decoy entries", Script("decoy.cab", "--decoy --next n.cab setup.exe=setup.exe:0xFFFE")},
      {"decoy entries alone", Script("decoy-plain.cab", "--decoy setup.exe=setup.exe")},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(w32::ExpandCabinetToFile(c.cabinet, out_, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
    EXPECT_FALSE(w32test::Exists(out_)) << c.what;
    ::unlink(out_.c_str());
  }
}

TEST_F(CabinetTest, DestinationLinkIsNotFollowed) {
  const std::string cab = Script("plain.cab", "setup.exe=setup.exe");
  w32test::WriteFile(dir_ / "victim", "keep me");
  ASSERT_EQ(::symlink((dir_ / "victim").c_str(), out_.c_str()), 0);
  EXPECT_FALSE(w32::ExpandCabinetToFile(cab, out_, nullptr));
  EXPECT_EQ(w32test::ReadFile(dir_ / "victim"), "keep me");
}

}  // namespace
