// The interpreter's choice among its ways of running a model, driven by
// scripted run times: the first runs time each way, the fastest is kept,
// a change of load moves the choice, and checking the other ways costs a
// small share of the time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "../src/way_chooser.h"

namespace {

using tflite::impl::WayChooser;

struct Trace {
  std::vector<int> picked;      // way of each run
  std::vector<double> seconds;  // per way, in total
};

// `time(way, run)` gives the time of a run.
Trace Simulate(int ways, int runs, const std::function<double(int, int)>& time) {
  WayChooser c(ways);
  Trace r;
  r.seconds.assign(static_cast<size_t>(ways), 0.0);
  for (int i = 0; i < runs; ++i) {
    const int w = c.Next();
    EXPECT_GE(w, 0);
    EXPECT_LT(w, ways);
    const double t = time(w, i);
    c.Report(w, t);
    r.picked.push_back(w);
    r.seconds[static_cast<size_t>(w)] += t;
  }
  return r;
}

// The share of the time spent after the first `skip` runs that went to `way`.
double Share(const Trace& r, int way, int skip, const std::function<double(int, int)>& time) {
  double total = 0, mine = 0;
  for (size_t i = static_cast<size_t>(skip); i < r.picked.size(); ++i) {
    const double t = time(r.picked[i], static_cast<int>(i));
    total += t;
    if (r.picked[i] == way) mine += t;
  }
  return mine / total;
}

TEST(WayChooser, TimesEachWayFirstThenKeepsTheFastest) {
  struct Case {
    std::vector<double> times;  // per way, steady
    int fastest;
  };
  const Case cases[] = {
      {{5.0}, 0},
      {{2.0, 1.0}, 1},
      {{1.0, 2.0, 3.0, 4.0}, 0},
      {{4.0, 3.0, 0.5, 2.0}, 2},
      {{3.0, 800.0, 1.5, 6.0}, 2},  // one way pathologically slow
  };
  for (const Case& c : cases) {
    const int ways = static_cast<int>(c.times.size());
    auto time = [&](int w, int) { return c.times[static_cast<size_t>(w)]; };
    const Trace r = Simulate(ways, 20000, time);
    // The first runs time the ways in order, each up to three runs in a
    // row; then the fastest runs (at least kMinGap times before a check).
    size_t i = 0;
    for (int w = 0; w + 1 < ways; ++w) {
      const size_t start = i;
      while (r.picked[i] == w) ++i;
      EXPECT_GE(i - start, 1u) << "way " << w;
      EXPECT_LE(i - start, 3u) << "way " << w;
    }
    EXPECT_EQ(r.picked[i], ways - 1);
    for (size_t k = 3 * static_cast<size_t>(ways); k < 3 * static_cast<size_t>(ways) + WayChooser::kMinGap; ++k) {
      EXPECT_EQ(r.picked[k], c.fastest) << "run " << k;
    }
    // Once the checks are spread out, they cost a few percent of the time.
    EXPECT_GT(Share(r, c.fastest, 2000, time), ways == 1 ? 0.999 : 0.94) << c.times[0];
    // Each other way is checked again, the more rarely the slower it is.
    for (int w = 0; w < ways; ++w) {
      if (w == c.fastest) continue;
      const auto n = std::count(r.picked.begin(), r.picked.end(), w);
      const double slower = c.times[static_cast<size_t>(w)] / c.times[static_cast<size_t>(c.fastest)];
      EXPECT_GE(n, slower < 10 ? 2 : 1) << "way " << w;
      EXPECT_LE(n, 400) << "way " << w;
    }
  }
}

// A way that was slow while the machine was busy is found again when the
// load goes, and the other way round; a single lucky run does not keep a
// slower way for long.
TEST(WayChooser, FollowsTheLoad) {
  // Way 0: fast on an idle machine, slow on a busy one; way 1: the same
  // either way.
  auto time = [](int w, int run) {
    const bool busy = run >= 300 && run < 1500;
    if (w == 1) return 2.0;
    return busy ? 6.0 : 1.0;
  };
  const Trace r = Simulate(2, 4000, time);
  auto share_of = [&](int from, int to, int way) {
    int n = 0;
    for (int i = from; i < to; ++i) n += r.picked[static_cast<size_t>(i)] == way;
    return static_cast<double>(n) / (to - from);
  };
  EXPECT_GT(share_of(100, 300, 0), 0.9);
  EXPECT_GT(share_of(400, 1500, 1), 0.95);
  EXPECT_GT(share_of(3000, 4000, 0), 0.9);

  // A single run of the slower way that happens to be fast does not make
  // it the choice: a check counts the mean of its runs.
  WayChooser c(2);
  int slow_runs = 0;
  bool lucky_given = false;
  for (int i = 0; i < 400; ++i) {
    const int w = c.Next();
    double t = w == 1 ? 3.0 : 1.0;
    if (w == 1 && i >= 40 && !lucky_given) {
      t = 0.2;
      lucky_given = true;
    }
    if (w == 1) ++slow_runs;
    c.Report(w, t);
    EXPECT_EQ(c.best(), 0) << "run " << i;
  }
  EXPECT_TRUE(lucky_given);
  EXPECT_LT(slow_runs, 40);
}

// A check of a way that is clearly slower than the leading one stops after
// that run (after a way's very first run only when it is far slower: a cold
// run may be slow), and a way's first check leaves its cold first run out;
// a slowed-down run after one that beat the leading way does not stop the
// check, which then runs to its end and counts all its runs.
TEST(WayChooser, ChecksStopEarlyAndLeaveTheColdRunOut) {
  WayChooser c(3);
  const double first[] = {9.0, 1.0, 1.1};  // a cold first run
  for (double t : first) {
    EXPECT_EQ(c.Next(), 0);
    c.Report(0, t);
  }
  EXPECT_EQ(c.best(), 0);
  EXPECT_EQ(c.Next(), 1);
  c.Report(1, 5.0);  // more than four times way 0's 1.05, but its first run
  EXPECT_EQ(c.Next(), 1);
  c.Report(1, 5.0);  // again: the check ends here
  EXPECT_EQ(c.Next(), 2);
  c.Report(2, 20.0);  // more than sixteen times: ends at once
  EXPECT_EQ(c.best(), 0);
  EXPECT_EQ(c.Next(), 0);
  c.Report(5, 1.0);  // out of range: ignored
  c.Report(-1, 1.0);
  EXPECT_EQ(c.Next(), 0);

  // The other way's check after a way 0 of 2.0: its first run (cold, left
  // out) beats way 0, its second is slowed down beyond four times way 0's
  // time, which no longer ends the check; its mean decides.
  struct Case {
    double check[3];
    int best;
  };
  const Case cases[] = {
      {{1.0, 9.0, 1.0}, 0},  // mean 5.0
      {{1.0, 1.0, 1.5}, 1},  // mean 1.25
      {{9.0, 1.0, 1.0}, 1},  // only the cold run was slow
  };
  for (const Case& k : cases) {
    WayChooser d(2);
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(d.Next(), 0);
      d.Report(0, 2.0);
    }
    for (double t : k.check) {
      ASSERT_EQ(d.Next(), 1) << k.check[1];
      EXPECT_EQ(d.best(), 0);
      d.Report(1, t);
    }
    EXPECT_EQ(d.best(), k.best) << k.check[1];
  }
}

// A way that is fast in most runs but very slow in one of ten costs more
// on the whole than a steady way a little slower in most runs: the choice
// settles on the steady way (a median of runs would keep the other).
TEST(WayChooser, AWayWithASlowTailLosesToASteadyOne) {
  auto time = [](int w, int run) {
    if (w == 1) return 1.5;
    return run % 10 == 7 ? 50.0 : 1.0;  // mean 5.9
  };
  const Trace r = Simulate(2, 4000, time);
  EXPECT_GT(Share(r, 1, 500, time), 0.9);
  double total = 0;
  for (int i = 500; i < 4000; ++i) total += time(r.picked[static_cast<size_t>(i)], i);
  EXPECT_LT(total / 3500, 2.0);
}

}  // namespace
