/*
 * Checks the conversion to local time against the system's date command, the wall clock against
 * CLOCK_REALTIME and the monotonic clock against its own earlier readings. The zone tests switch
 * the process-wide TZ through TzScope, which puts the old value back when the test ends.
 */
#include "runtime/osm_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

// Restores the process time zone when a test ends.
class TzScope {
 public:
  // The old value is copied into a string because the pointer from getenv may not survive the
  // setenv that follows.
  explicit TzScope(const char* tz) {
    const char* old = getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TzScope() {
    if (had_)
      setenv("TZ", old_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  bool had_ = false;
  std::string old_;
};

// Gives an empty string when the command cannot be started; the caller compares it with non-empty
// text, so that case fails too.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), p)) out += buf;
  pclose(p);
  return out;
}

}  // namespace

// Seconds around the epoch, DST changes in both hemispheres, a leap day and
// the far end of 32-bit time.
TEST(OsmTime, ToLocalAgreesWithDateForTwoZones) {
  const long long kTimes[] = {0, 1, 951782400, 1710054000, 1710053999, 1730613600, 1743868800,
                              1696089600, 1700000000, 2147483647, -86400};
  for (const char* zone : {"America/New_York", "Australia/Adelaide"}) {
    TzScope tz(zone);
    std::string ours, cmd = "for t in";
    for (long long t : kTimes) {
      osm_time_fields_t f{};
      // For -86400 the argument is -86399.876543211 s, so the seconds must round down, not towards
      // zero, for nsec to stay 123456789.
      osm_time_to_local(t * 1000000000LL + 123456789, &f);
      EXPECT_EQ(f.nsec, 123456789);
      char line[96];
      // The sign is printed apart from the digits: 34200 gives + with 34200 / 3600 = 9 and 1800 /
      // 60 = 30, so +0930, and -18000 gives -0500.
      int off = f.utcoff;
      snprintf(line, sizeof(line), "%04d %02d %02d %02d %02d %02d %d %c%02d%02d\n", f.year, f.mon, f.mday, f.hour,
               f.min, f.sec, f.wday, off < 0 ? '-' : '+', std::abs(off) / 3600, std::abs(off) % 3600 / 60);
      ours += line;
      cmd += ' ';
      cmd += std::to_string(t);
    }
    cmd += "; do TZ=" + std::string(zone) + " date -d @$t '+%Y %m %d %H %M %S %w %z'; done";
    EXPECT_EQ(ours, run(cmd)) << zone;
  }
}

TEST(OsmTime, EpochIsShiftedByTheLocalOffset) {
  TzScope tz("Asia/Kolkata");
  osm_time_fields_t f{};
  osm_time_to_local(0, &f);
  EXPECT_EQ(f.year, 1970);
  EXPECT_EQ(f.mon, 1);
  EXPECT_EQ(f.mday, 1);
  EXPECT_EQ(f.hour, 5);
  EXPECT_EQ(f.min, 30);
  EXPECT_EQ(f.nsec, 0);
  // 5 h 30 min is 5 * 3600 + 30 * 60 = 19800 seconds.
  EXPECT_EQ(f.utcoff, 19800);
}

TEST(OsmTime, WallClockMatchesTheSystemClock) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  int64_t sys = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  int64_t ours = osm_time_get_ns();
  // The system clock is read first, so the runtime's later reading may not lie below it.
  EXPECT_GE(ours, sys);
  EXPECT_LT(ours - sys, 1000000000LL);
}

// Each thread compares only its own successive readings; equal ones pass.
TEST(OsmTime, MonotonicNeverDecreasesOnAnyThread) {
  auto check = [] {
    int64_t last = osm_time_get_mono_ns();
    for (int i = 0; i < 100000; ++i) {
      int64_t now = osm_time_get_mono_ns();
      ASSERT_GE(now, last);
      last = now;
    }
  };
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i) ts.emplace_back(check);
  for (auto& t : ts) t.join();
}
