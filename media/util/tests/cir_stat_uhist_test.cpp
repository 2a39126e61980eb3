#include "media/util/cir_stat_uhist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/tests/osm_test_log.h"

namespace {

// The typical delay table: "U", "0", "20", ... "900", "O".
std::vector<std::string> g_labels;
std::vector<cir_stat_uhist_def_t> TypicalTable() {
  g_labels.clear();
  std::vector<double> starts = {-1};  // ignored
  for (int v = 0; v <= 900; v += (v < 100 ? 20 : 100)) starts.push_back(v);
  starts.push_back(1000);
  g_labels.push_back("U");
  for (size_t i = 1; i + 1 < starts.size(); ++i) g_labels.push_back(std::to_string(static_cast<int>(starts[i])));
  g_labels.push_back("O");
  std::vector<cir_stat_uhist_def_t> t;
  for (size_t i = 0; i < starts.size(); ++i) t.push_back({g_labels[i].c_str(), starts[i]});
  return t;
}

uint32_t CountOf(cir_stat_uhist_t* h, const std::string& label) {
  for (size_t i = 0; i < h->bin_count; ++i)
    if (label == h->bins[i].label) return h->bins[i].count;
  return 0xFFFFFFFFu;
}

TEST(Uhist, TypicalTableCounts) {
  auto table = TypicalTable();
  cir_stat_uhist_t* h = cir_stat_uhist_create(table.data(), table.size());
  ASSERT_NE(nullptr, h);
  for (double v : {-5.0, 0.0, 19.9, 20.0, 999.9, 1000.0, 5000.0}) cir_stat_uhist_add(h, v);
  EXPECT_EQ(1u, CountOf(h, "U"));
  EXPECT_EQ(2u, CountOf(h, "0"));
  EXPECT_EQ(1u, CountOf(h, "20"));
  EXPECT_EQ(1u, CountOf(h, "900"));
  EXPECT_EQ(2u, CountOf(h, "O"));
  cir_stat_uhist_add(h, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(3u, CountOf(h, "O"));
  cir_stat_uhist_reset(h);
  for (size_t i = 0; i < h->bin_count; ++i) EXPECT_EQ(0u, h->bins[i].count);
  cir_stat_uhist_add(nullptr, 1);
  cir_stat_uhist_release(h);
  cir_stat_uhist_release(nullptr);
}

TEST(Uhist, TableChecks) {
  LogCapture cap(5);
  cir_stat_uhist_def_t one[] = {{"a", 0}};
  EXPECT_EQ(nullptr, cir_stat_uhist_create(one, 1));
  EXPECT_TRUE(cap.Has("STAT_UHIST",
                      "Failed to create cir_stat_uhist_t. Table length is too short(1). The minimum length is 2."));
  // The first start point takes no part in the order test.
  cir_stat_uhist_def_t first_big[] = {{"a", 100}, {"b", 0}, {"c", 10}};
  cir_stat_uhist_t* h = cir_stat_uhist_create(first_big, 3);
  ASSERT_NE(nullptr, h);
  cir_stat_uhist_release(h);
  cir_stat_uhist_def_t equal[] = {{"a", 0}, {"b", 10}, {"c", 10}};
  EXPECT_EQ(nullptr, cir_stat_uhist_create(equal, 3));
  EXPECT_TRUE(cap.Has("STAT_UHIST", "Failed to create cir_stat_uhist_t. The table must be sorted in ascending order"));
}

TEST(Uhist, LabelsAreCutAndBinsCopied) {
  const std::string longl(40, 'x');
  auto table = TypicalTable();
  table[1].label = longl.c_str();
  cir_stat_uhist_t* h = cir_stat_uhist_create(table.data(), table.size());
  ASSERT_NE(nullptr, h);
  EXPECT_EQ(std::string(30, 'x'), h->bins[1].label);
  EXPECT_EQ(16u, h->bin_count);
  cir_stat_uhist_add(h, 5);
  cir_stat_hist_bin_t out[4] = {};
  out[3].count = 99;
  cir_stat_uhist_get_bins(h, out, 3);
  EXPECT_STREQ("U", out[0].label);
  EXPECT_EQ(1u, out[1].count);
  EXPECT_STREQ("20", out[2].label);
  EXPECT_EQ(99u, out[3].count);  // untouched beyond the capacity
  cir_stat_uhist_get_bins(h, nullptr, 3);
  cir_stat_uhist_release(h);

  // Capacity 4 on a 24-bin histogram copies the first 4 bins only.
  std::vector<std::string> names;
  std::vector<cir_stat_uhist_def_t> t24;
  // GCC 12 at -O2/-O3 reports a bogus -Wrestrict inside std::string for
  // "literal" + std::string&& (GCC bug 105329); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  for (int i = 0; i < 24; ++i) names.push_back("b" + std::to_string(i));
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
  for (int i = 0; i < 24; ++i) t24.push_back({names[i].c_str(), static_cast<double>(i)});
  cir_stat_uhist_t* h24 = cir_stat_uhist_create(t24.data(), t24.size());
  ASSERT_NE(nullptr, h24);
  for (int i = 0; i < 24; ++i) cir_stat_uhist_add(h24, i + 0.5);
  cir_stat_uhist_add(h24, -3);
  cir_stat_hist_bin_t five[5] = {};
  five[4].count = 77;
  cir_stat_uhist_get_bins(h24, five, 4);
  EXPECT_STREQ("b3", five[3].label);
  EXPECT_EQ(2u, five[0].count);  // -3 and 0.5: the underflow bin
  EXPECT_EQ(1u, five[3].count);
  EXPECT_EQ(77u, five[4].count);
  EXPECT_STREQ("", five[4].label);
  cir_stat_uhist_release(h24);
}

#ifdef CIR_TEST_PYTHON
// 10,000 random values (with NaNs and out-of-range ones) against numpy.digitize
// over the same start points.
TEST(Uhist, MatchesNumpyDigitize) {
  auto table = TypicalTable();
  cir_stat_uhist_t* h = cir_stat_uhist_create(table.data(), table.size());
  ASSERT_NE(nullptr, h);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<double> dist(-200.0, 1300.0);
  const std::string path = ::testing::TempDir() + "uhist_values.txt";
  {
    std::ofstream f(path);
    f.precision(17);
    for (size_t i = 1; i < table.size(); ++i) f << table[i].start << (i + 1 < table.size() ? " " : "\n");
    for (int i = 0; i < 10000; ++i) {
      double v = (i % 997 == 0) ? std::numeric_limits<double>::quiet_NaN() : dist(rng);
      if (i % 101 == 0) v = std::round(v / 20) * 20;  // land on bin edges too
      cir_stat_uhist_add(h, v);
      f << v << "\n";
    }
  }
  const std::string script =
      "import sys, numpy as np\n"
      "lines = open(sys.argv[1]).read().split('\\n')\n"
      "edges = np.array([float(x) for x in lines[0].split()])\n"
      "vals = np.array([float(x) for x in lines[1:] if x])\n"
      "print(' '.join(str(c) for c in np.bincount(np.digitize(vals, edges), minlength=len(edges) + 1)))\n";
  const std::string spath = ::testing::TempDir() + "uhist_digitize.py";
  std::ofstream(spath) << script;
  const std::string cmd = std::string(CIR_TEST_PYTHON) + " " + spath + " " + path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(nullptr, p);
  char buf[4096] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, p);
  ASSERT_EQ(0, pclose(p)) << "python3 with numpy is needed (deps/apt/media_core.txt)";
  std::istringstream in(std::string(buf, n));
  std::vector<uint32_t> expect;
  uint32_t c;
  while (in >> c) expect.push_back(c);
  ASSERT_EQ(h->bin_count, expect.size());
  for (size_t i = 0; i < h->bin_count; ++i) EXPECT_EQ(expect[i], h->bins[i].count) << h->bins[i].label;
  cir_stat_uhist_release(h);
  std::remove(path.c_str());
  std::remove(spath.c_str());
}
#endif

}  // namespace
