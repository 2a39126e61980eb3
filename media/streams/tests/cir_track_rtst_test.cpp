// The talk-spurt record driven by short scripts of operations, each checked
// for the text, the total and the run left in progress.
#include "media/streams/cir_track_rtst.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/tests/osm_test_log.h"

namespace {

// Script letters: T S L K U add one frame of that type, 'w' wait begin, '+'
// one more frame in the run, 's' / 'k' wait end with silence / spike, 'f'
// finish, 'u' add 5 unknown frames, '0' add 0 unknown frames, 'R' / 'r'
// restart keeping / dropping the covered frames.
void Play(cir_track_rtst_t* r, const std::string& script) {
  for (char c : script) {
    switch (c) {
      case 'w': _track_rtst_wait_begin(r); break;
      case '+': _track_rtst_extend(r); break;
      case 's': _track_rtst_wait_end_with_silence(r); break;
      case 'k': _track_rtst_wait_end_with_spike(r); break;
      case 'f': _track_rtst_finish(r); break;
      case 'u': _track_rtst_add_unknown(r, 5); break;
      case '0': _track_rtst_add_unknown(r, 0); break;
      case 'R': _track_rtst_restart(r, true); break;
      case 'r': _track_rtst_restart(r, false); break;
      default: _track_rtst_add_with_type(r, c); break;
    }
  }
}

struct RtstCase {
  const char* name;
  const char* script;
  const char* text;
  int32_t total;
  char type;  // run left in progress
  int64_t count;
};

const RtstCase kCases[] = {
    {"talk then silence", "TTTSSf", "T3S2", 5, '*', 0},
    {"four-frame wait as spike", "w+++kf", "K4", 4, '*', 0},
    {"four-frame wait as silence", "w+++sf", "S4", 4, '*', 0},
    {"wait begin writes the run before it", "TTw++kTf", "T2K3T1", 6, '*', 0},
    {"talk ignored while waiting", "w+T+", "", 0, 'W', 3},
    {"wait begin while waiting", "w+w", "", 0, 'W', 2},
    {"wait left open is silence at finish", "Tw+f", "T1S2", 3, '*', 0},
    {"frames before the first wait", "++sTf", "S2T1", 3, '*', 0},
    {"spike without a wait is refused", "Tk", "", 0, 'T', 1},
    {"silence end of a talk run writes it", "TTs", "T2", 2, 'T', 0},
    {"unknown while a run is in progress", "Tu", "", 0, 'T', 1},
    {"unknown of zero frames", "0", "U0", 0, '*', 0},
    {"unknown then talk", "uTTf", "U5T2", 7, '*', 0},
    {"finish drops an inactive run", "UUf", "", 0, '*', 0},
    {"finish with nothing in progress", "f", "", 0, '*', 0},
    {"restart keeps the covered frames", "TTTSSfR", "U5", 5, '*', 0},
    {"restart of an inactive track", "TTTSSfr", "", 0, '*', 0},
    {"restart drops the run in progress", "TTTSSR", "U3", 3, '*', 0},
};

TEST(TrackRtst, Scripts) {
  LogCapture log;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    cir_track_rtst_t r{};
    ASSERT_TRUE(_track_rtst_init(&r));
    Play(&r, c.script);
    EXPECT_STREQ(_track_rtst_text(&r), c.text);
    EXPECT_EQ(r.total, c.total);
    EXPECT_EQ(r.type, c.type);
    EXPECT_EQ(r.count, c.count);
    _track_rtst_uninit(&r);
  }
}

struct LogCase {
  const char* script;
  const char* text;
};

const LogCase kLogCases[] = {
    {"wT", "Wait type must be added another function. Ignore this."},
    {"ww", "Weired wait status: W1. Ignore"},
    {"Tk", "Weired wait status: T1. Ignore"},
    {"Tu", "Weired rtst status: T1. Ignore"},
    {"TUUf", "Weired rtst status, T1 + U2. Ignore this"},
};

TEST(TrackRtst, RefusalsAreLogged) {
  for (const auto& c : kLogCases) {
    SCOPED_TRACE(c.script);
    LogCapture log;
    cir_track_rtst_t r{};
    ASSERT_TRUE(_track_rtst_init(&r));
    Play(&r, c.script);
    EXPECT_TRUE(log.Has("TRK.RTST", c.text));
    _track_rtst_uninit(&r);
  }
}

TEST(TrackRtst, LongTextGrows) {
  cir_track_rtst_t r{};
  ASSERT_TRUE(_track_rtst_init(&r));
  std::string want;
  for (int i = 0; i < 400; ++i) {
    Play(&r, "TTSL");
    want += i ? "L1T2S1" : "T2S1";
  }
  _track_rtst_finish(&r);
  want += "L1";
  EXPECT_EQ(std::string(_track_rtst_text(&r)), want);
  EXPECT_EQ(r.total, 1600);
  _track_rtst_uninit(&r);
}

}  // namespace
