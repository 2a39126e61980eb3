// The video receive stream's RTST trace against a python3 model written
// from the trace's rules, over a table of decode traces played on the
// manual clock. The pictures go straight to the stream's completed-media
// handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "media/streams/tests/cir_stream_video_rx_test_util.h"

namespace {

using VideoRxTraceTest = vrxtest::VideoRxEnv;

// What the python3 model makes of each scenario's events.
std::vector<std::pair<std::string, std::string>> Model(const std::vector<std::vector<std::string>>& scenarios) {
  char path[] = "/tmp/cir_vrx_rtst_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  for (const auto& events : scenarios) {
    for (const std::string& e : events) fprintf(f, "%s\n", e.c_str());
    fprintf(f, "end\n");
  }
  fclose(f);
  std::string out;
  FILE* p = popen((std::string(CIR_TEST_PYTHON3) + " " + CIR_TEST_RTST_MODEL + " < " + path).c_str(), "r");
  char buf[1024];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  unlink(path);
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  std::vector<std::pair<std::string, std::string>> got;
  for (size_t i = 0; i + 1 < lines.size(); i += 2) got.emplace_back(lines[i], lines[i + 1]);
  return got;
}

// Builds the events of a scenario.
struct Trace {
  std::vector<std::string> ev;
  int64_t ts = 90000;
  int64_t pid = 100;
  Trace& Start(int64_t t) { return Add("start " + std::to_string(t)); }
  Trace& Stop(int64_t t) { return Add("stop " + std::to_string(t)); }
  Trace& Pause(int64_t t) { return Add("pause " + std::to_string(t)); }
  Trace& Resume(int64_t t) { return Add("resume " + std::to_string(t)); }
  // n pictures of w x h decoded every `every` ms from t, their timestamps
  // `ts_step` apart and picture ids consecutive; returns past the last.
  Trace& Run(int64_t t, int n, int64_t every, int w = 640, int h = 480, int64_t ts_step = 3000) {
    for (int i = 0; i < n; ++i) Frame(t + i * every, w, h, ts_step);
    return *this;
  }
  Trace& Frame(int64_t t, int w = 640, int h = 480, int64_t ts_step = 3000, int64_t pid_step = 1) {
    ts += ts_step;
    pid = (pid + pid_step) % 65536;
    return Add("frame " + std::to_string(t) + " " + std::to_string(w) + " " + std::to_string(h) + " " +
               std::to_string(ts) + " " + std::to_string(pid));
  }
  Trace& Add(const std::string& s) {
    ev.push_back(s);
    return *this;
  }
};

struct Case {
  const char* name;
  std::vector<std::string> events;
};

std::vector<Case> Cases() {
  std::vector<Case> c;
  {  // steady VGA pictures 33 ms apart
    Trace t;
    t.Start(0).Run(100, 40, 33).Stop(1500);
    c.push_back({"steady", t.ev});
  }
  {  // a 250 ms gap marks a freeze, which the pictures after it absorb
    Trace t;
    t.Start(0).Run(50, 20, 33);
    t.Frame(50 + 19 * 33 + 250).Run(50 + 19 * 33 + 283, 20, 33).Stop(2000);
    c.push_back({"gap", t.ev});
  }
  {  // 300 ms of lost pictures freeze for good
    Trace t;
    t.Start(0).Run(100, 10, 33);
    for (int i = 0; i < 10; ++i) t.Frame(430 + i * 33, 640, 480, 3000, 2);
    t.Run(760, 10, 33).Stop(1400);
    c.push_back({"freeze", t.ev});
  }
  {  // picture id 65535 -> 0 is no loss; 5 -> 7 is
    Trace t;
    t.pid = 65520;
    t.Start(0).Run(100, 30, 33);
    t.pid = 4;
    t.Run(1100, 5, 33).Frame(1265, 640, 480, 3000, 2).Run(1298, 10, 33).Stop(1800);
    c.push_back({"picture ids", t.ev});
  }
  {  // a class change of 150 ms is absorbed, one of 250 ms becomes the state
    Trace t;
    t.Start(0).Run(100, 15, 33).Run(595, 5, 33, 1280, 720).Run(760, 15, 33);
    t.Run(1255, 9, 33, 1280, 720).Run(1552, 15, 33).Stop(2100);
    c.push_back({"class changes", t.ev});
  }
  {  // pause and resume
    Trace t;
    t.Start(0).Run(100, 10, 33).Pause(500).Resume(900).Run(950, 10, 33).Stop(1400);
    c.push_back({"pause and resume", t.ev});
  }
  {  // pictures decoded 10 ms apart with timestamps 33 ms apart play fast
    Trace t;
    t.Start(0).Run(100, 10, 33).Run(430, 30, 10).Run(730, 10, 33).Stop(1200);
    c.push_back({"fast play", t.ev});
  }
  {  // a lost picture that also played fast stays a freeze
    Trace t;
    t.Start(0).Run(100, 10, 33);
    for (int i = 0; i < 25; ++i) t.Frame(430 + i * 10, 640, 480, 3000, 2);
    t.Stop(900);
    c.push_back({"loss while fast", t.ev});
  }
  {  // more than 10 s fixes the initial trace
    Trace t;
    t.Start(0).Run(100, 200, 33).Run(6700, 80, 33, 320, 240).Run(9340, 200, 33).Stop(16000);
    c.push_back({"initial trace", t.ev});
  }
  {  // class changes every 264 ms: the text passes 128 characters
    Trace t;
    t.Start(0);
    int64_t at = 100;
    for (int k = 0; k < 48; ++k, at += 264) t.Run(at, 8, 33, k % 2 ? 1280 : 320, k % 2 ? 720 : 240);
    t.Stop(at + 100);
    c.push_back({"summary", t.ev});
  }
  {  // a short freeze right after the first picture, then stop
    Trace t;
    t.Start(0).Frame(100).Frame(133, 640, 480, 3000, 3).Frame(166, 640, 480, 3000, 3).Stop(300);
    c.push_back({"freeze at stop", t.ev});
  }
  return c;
}

TEST_F(VideoRxTraceTest, TraceMatchesTheModel) {
  const std::vector<Case> cases = Cases();
  std::vector<std::vector<std::string>> scenarios;
  for (const Case& c : cases) scenarios.push_back(c.events);
  const auto want = Model(scenarios);
  ASSERT_EQ(cases.size(), want.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (i > 0) {
      // A fresh stream for every case.
      TearDown();
      now_ms_ = 0;
      SetUp();
    }
    const auto got = Play(cases[i].events);
    EXPECT_EQ(want[i].first, got.first);
    EXPECT_EQ(want[i].second, got.second);
    EXPECT_FALSE(got.first.empty());
  }
}

}  // namespace
