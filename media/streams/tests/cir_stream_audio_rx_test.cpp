// The audio receive stream, case by case, on a real stream whose play timer
// the test drives by hand on the dispatch layer's test clock: the target
// delay, the player states, concealment, the discard rules, the talk-spurt
// text, the statistics, the controls, the open and stop paths, received
// feedback, module events and the device pull.
#include "media/streams/cir_stream_audio_rx.h"

#include <dispatch/kdispatch_testclock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/core/cir_event.h"
#include "media/flows/cir_flow_fec_receiver.h"
#include "media/flows/cir_flow_rtp_receiver.h"
#include "media/nodes/cir_node_resampler.h"
#include "media/streams/tests/cir_stream_audio_rx_harness.h"
#include "runtime/osm_mvwnd.h"
#include "runtime/osm_obj.h"
#include "runtime/osm_time.h"
#include "runtime/tests/osm_test_log.h"
#include "runtime/tests/osm_test_wait.h"

namespace {

using rxtest::kFrameTs;
using rxtest::kMs;
using rxtest::kTs0;

constexpr uint32_t kVoiced = CIR_AUDIO_SIGNAL_TYPE_VOICED;
constexpr uint32_t kSilent = CIR_AUDIO_SIGNAL_TYPE_SILENCE;

// A frame of the talker's marks for direct use in the buffer.
struct Mark {
  // Which discard rule may touch a frame depends on this pair. A voiced frame stays at the head, a
  // silent frame with sid 0 may be dropped, and a silent frame with sid 1 is kept like speech by
  // the length rules.
  uint32_t sig;
  uint8_t sid;
};

// Shared fixture. The stream is opened and started on the test clock, then its own play timer is
// stopped, so a play step happens only when a test calls Tick or pulls. Time moves only through
// AtMs, buffer contents come from Feed, Insert or Arrived, and state is read back on the stream's
// queue through On and Read.
class RxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is switched before the stream exists, so that the start time and the timers the
    // stream sets up all read the same test time. TearDown undoes this in reverse order.
    ASSERT_EQ(0, kdispatch_testclock_enable());
    rx_ = std::make_unique<rxtest::Rx>();
    ASSERT_NE(nullptr, rx_->s_);
    ASSERT_TRUE(rx_->Open());
    ASSERT_TRUE(rx_->Start());
    // Taken after Start and before anything advances the clock. The millisecond arguments of AtMs
    // count from here.
    t0_ = Now();
    rx_->StopPlayTimer();  // the test ticks by hand
  }
  void TearDown() override {
    // The stream goes first, while the test clock it was started on is still in force; only then
    // is the clock given back.
    rx_.reset();
    kdispatch_testclock_disable();
  }

  static int64_t Now() { return static_cast<int64_t>(kdispatch_now_ns()); }
  // Moves to an absolute time after t0_, not by a step. A time already passed leaves the clock
  // alone and only syncs. The Sync lets work that fell due on the stream's queue finish before the
  // test looks at the result.
  void AtMs(int64_t ms) {
    const int64_t to = t0_ + ms * kMs;
    if (to > Now()) kdispatch_testclock_advance(static_cast<uint64_t>(to - Now()));
    rx_->Sync();
  }
  cir_stream_audio_rx_t* R() { return rx_->rec(); }
  cir_stream_t* S() { return rx_->s_; }
  void On(const std::function<void()>& fn) { rx_->On(fn); }

  // The talker's frame `i` (timestamp kTs0 + 960 i) through the network,
  // arriving now.
  void Feed(uint32_t i, uint32_t sig, uint8_t sid = 0, uint32_t chunk = 1, uint8_t marker = 0) {
    // Sequence number and timestamp both follow from `i`, so skipping an index in the caller looks
    // to the stream like a lost packet: without i = 5 the numbers go from 1004 to 1006 and the
    // timestamps jump by 1920.
    rxtest::SrcFrame f{};
    f.ts = kTs0 + i * kFrameTs;
    f.seq = static_cast<uint16_t>(1000 + i);
    f.sent = true;
    f.sig = sig;
    f.sid = sid;
    f.chunk = chunk;
    f.marker = marker;
    // The marks, not the audio, decide how the player treats the frame. Talk frames all carry pool
    // frame 0, and silent ones carry the frame at index kVoiced.
    const std::vector<uint8_t> pkt =
        rxtest::Packet(f, rxtest::Pool().Frame(sig == kSilent ? rxtest::OpusPool::kVoiced : 0),
                       cir_stream_get_frame_zone(S()));
    // A failed ASSERT in a helper returns from the helper only. The calling test goes on, with the
    // failure recorded.
    ASSERT_EQ(0, rx_->Put(pkt, Now()));
    rx_->Sync();
  }
  // A frame straight into the buffer (timestamp kTs0 + 960 i), arrived at `at`.
  void Insert(uint32_t i, Mark m, int64_t at) {
    // This path skips receiver and decoder and leaves the payload unwritten, so it suits tests
    // that count or remove frames rather than play them.
    cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(S()), CIR_MEDIA_TYPE_AUDIO, 16, "fsb");
    f->desc.format |= CIR_FRAME_FMT_RTP | CIR_FRAME_FMT_AUDIO;
    f->desc.rtp_desc.xts = kTs0 + i * kFrameTs;
    f->desc.rtp_desc.xseq = 1000 + i;
    // The stay-time rule measures from this value: a frame inserted with `at` and examined at `at`
    // + 15001 ms has waited 15001 ms.
    f->desc.media_time = at;
    cir_audio_frame_set_signal_type(f, m.sig);
    cir_audio_frame_set_silence_indication(f, m.sid);
    cir_audio_frame_set_chunk_id(f, 1);
    On([&] { cir_frame_stream_buff_insert(R()->fsb, f); });
    // Drops the helper's own reference. It has to come after On, which runs the insert with `f`
    // captured by reference and has finished when it returns.
    cir_frame_release(f, nullptr, "fsb");
  }
  // Runs one timer callback on the stream's queue at the current test time. It doesn't move the
  // clock, so a test that wants ticks 10 ms apart calls AtMs before each one.
  void Tick() {
    On([&] { _rx_play_timer_on_schedule(R()); });
  }
  // Empties the sample buffer, so that the next tick takes a play step.
  void Drain() { rx_->Drain(); }
  // Packets in the received-frame list: arrived now with these extra delays.
  void Arrived(const std::vector<uint32_t>& xods) {
    // These frames carry no payload and go only into the list that the next tick reads for its
    // delay samples. They change the target delay without putting anything into the playout
    // buffer.
    On([&] {
      for (uint32_t x : xods) {
        cir_frame_t* f = cir_frame_create(cir_stream_get_frame_zone(S()), CIR_MEDIA_TYPE_AUDIO, 0, "rx");
        f->desc.media_time = Now();
        f->desc.rtp_desc.media_xod_ms = x;
        osm_array_obj_add(R()->pkt_frames, f);
        cir_frame_release(f, nullptr, "rx");
      }
    });
  }
  template <typename T>
  T Read(const std::function<T()>& fn) {
    // The value is copied out on the stream's queue, so a test never reads a half-updated record.
    // Reading a whole struct in one call also gives fields that belong to the same moment.
    T v{};
    On([&] { v = fn(); });
    return v;
  }
  int32_t State() { return Read<int32_t>([&] { return R()->state; }); }
  uint32_t Target() { return Read<uint32_t>([&] { return R()->target_fsd; }); }

  std::unique_ptr<rxtest::Rx> rx_;
  int64_t t0_ = 0;
};

// A control with a pack of values; the handler's result (also for posted ones).
template <typename... A>
int32_t Ctrl(cir_stream_t* s, uint32_t id, A... values) {
  // The values go into the pack in argument order with the type the caller wrote, so an int, an
  // unsigned and a double are different arguments here: the volume controls are given 9.0-style
  // literals, the fade-out time an unsigned one.
  osm_ova_t* pack = osm_ova_create(nullptr, 1, "test");
  (osm_ova_put(pack, values), ...);
  struct Done {
    // Raised after `result` is stored. A waiter that sees 1 can therefore read `result` without a
    // lock, even when the completion ran on another thread.
    std::atomic<int> calls{0};
    int32_t result = 0;
  } done;
  int32_t r = cir_stream_ctrl_with_completion(s, id, pack, &done, [](void* ud, uint32_t result, osm_ova_t*) {
    static_cast<Done*>(ud)->result = static_cast<int32_t>(result);
    ++static_cast<Done*>(ud)->calls;
  });
  osm_ova_release(pack);
  // Any other answer is already the handler's result. Only a queued control needs the wait, and
  // the wait also keeps `done`, which lives on this stack frame, in place for the completion.
  if (r == CIR_QUEUED_TASK) {
    EXPECT_TRUE(WaitFor([&] { return done.calls.load() == 1; }));
    r = done.result;
  }
  return r;
}

// A control without an argument pack; the handler's result.
int32_t CtrlNoPack(cir_stream_t* s, uint32_t id) {
  // Passes a null pack rather than an empty one, which is what reaches the handlers' "ova is NULL"
  // refusals. The waiting works as in Ctrl.
  struct Done {
    std::atomic<int> calls{0};
    int32_t result = 0;
  } done;
  int32_t r = cir_stream_ctrl_with_completion(s, id, nullptr, &done, [](void* ud, uint32_t result, osm_ova_t*) {
    static_cast<Done*>(ud)->result = static_cast<int32_t>(result);
    ++static_cast<Done*>(ud)->calls;
  });
  if (r == CIR_QUEUED_TASK) {
    EXPECT_TRUE(WaitFor([&] { return done.calls.load() == 1; }));
    r = done.result;
  }
  return r;
}

// ---- the target delay -----------------------------------------------------------------

TEST_F(RxTest, TargetFromTheLatencyHistogram) {
  // Fewer than 10 samples: max(initial 40, minimum 40) + guard 60.
  AtMs(10);
  // Five samples are below the ten the histogram needs, so their zero delays have no say and the
  // target is 40 + 60 = 100.
  Arrived({0, 0, 0, 0, 0});
  Tick();
  EXPECT_EQ(100u, Target());
  // Every sample in [40, 50): extra delay 39 plus the rounded-up
  // scheduling error (0 here): 50 -> next multiple of 20 above, 60; + 60.
  AtMs(20);
  // Twelve samples are enough on their own. Even if the five zeros from before still count, they
  // are 5 of 17, about 29 %, far short of the default cover of 0.97, so the bin of the larger
  // delays decides.
  Arrived(std::vector<uint32_t>(12, 39));
  Tick();
  // This is the wanted latency before the guard is added. The target checked next is 60 + 60 =
  // 120, reached in one tick because a rise isn't smoothed.
  EXPECT_EQ(60u, Read<uint32_t>([&] { return _rx_get_target_frame_latency(R(), Now()); }));
  EXPECT_EQ(120u, Target());
}

// The wanted target is 100 throughout the loop. A fall keeps 95 % of the old value and takes 5 %
// of the wanted one, cut to whole milliseconds: 0.95 x 300 + 5 = 290, then 280.5 gives 280, then
// 271, and 271 gives 262.45, so 262.
TEST_F(RxTest, TargetFallsByFivePercentPerTickWithPacketsAndRisesAtOnce) {
  AtMs(10);
  Arrived(std::vector<uint32_t>(12, 0));
  Tick();
  ASSERT_EQ(100u, Target());
  // Set by hand, so that the fall starts well above the wanted value without first building up a
  // history of large delays, which would stay in the histogram and hold the wanted value up.
  On([&] { R()->target_fsd = 300; });
  struct Step {
    int packets;
    uint32_t target;
  } steps[] = {{1, 290}, {1, 280}, {1, 271}, {0, 271}, {0, 271}, {1, 262}};
  int64_t ms = 20;
  for (const Step& st : steps) {
    AtMs(ms += 10);
    // A step with 0 packets adds an empty list. Such a tick leaves the target alone, which is why
    // 271 stands for three rows before falling again.
    Arrived(std::vector<uint32_t>(static_cast<size_t>(st.packets), 0));
    Tick();
    EXPECT_EQ(st.target, Target()) << "at " << ms << " ms";
  }
  // A larger guard makes the wanted target 40 + 400: taken at once.
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, CIR_STREAM_AUDIO_RX_KEY_FSBUFF_GD, 400));
  // One packet is needed here as well: the new guard takes effect in the target on a tick that has
  // something received.
  AtMs(ms += 10);
  Arrived({0});
  Tick();
  EXPECT_EQ(440u, Target());
}

// ---- player states and concealment ------------------------------------------------------

TEST_F(RxTest, OneFrameGapInRunIsConcealedOnceAndTheNextFramePlaysOnTime) {
  // Frames 0..9 but 5 arrive at once; the target (100 ms) is reached.
  AtMs(10);
  // Nine frames of 20 ms make 180 ms, above the target of 100, so the first tick can leave
  // BUFFERING. Only frame 0 carries the marker.
  for (uint32_t i = 0; i < 10; ++i)
    if (i != 5) Feed(i, kVoiced, 0, 1, i == 0);
  struct Seen {
    std::string kind;
    int64_t ts, seq;
    int32_t state;
  };
  std::vector<Seen> seen;
  // Each step plays 20 ms of audio while the clock moves 10 ms, so without Drain a tick would find
  // enough audio and play nothing. Nine ticks leave frame 9 in the buffer, which keeps the player
  // from running dry.
  for (int k = 0; k < 9; ++k) {
    AtMs(20 + 10 * k);
    Drain();
    Tick();
    seen.push_back(Read<Seen>([&] { return Seen{R()->last_kind, R()->last_ts, R()->last_seq, R()->state}; }));
  }
  // The first tick buffers (INIT -> BUFFERING -> RUN at once: the buffer
  // holds 180 ms), then frames 0..4, one concealment at 5, frames 6..8.
  // No step waited, so the text starts with the talk.
  const std::vector<std::pair<std::string, int64_t>> want = {
      {"FRAME", 0}, {"FRAME", 1}, {"FRAME", 2}, {"FRAME", 3}, {"FRAME", 4},
      {"P-PLC", 5}, {"FRAME", 6}, {"FRAME", 7}, {"FRAME", 8}};
  ASSERT_EQ(want.size(), seen.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(want[k].first, seen[k].kind) << k;
    // The concealment moves the timeline to the lost frame's timestamp. That makes frame 6 the
    // expected one on the next step; if last_ts stayed at frame 4, a second concealment would be
    // due.
    EXPECT_EQ(kTs0 + want[k].second * kFrameTs, seen[k].ts) << k;
    EXPECT_EQ(CIR_AUDIO_RX_ST_RUN, seen[k].state) << k;
  }
  EXPECT_EQ(-1, seen[5].seq) << "a played concealment frame has no sequence number";
  EXPECT_EQ(1006, seen[6].seq);
  // Five talk frames, one loss, three talk frames. The last run is still open in the counters, so
  // the finish call has to come before the text is read.
  EXPECT_EQ("T5L1T3", Read<std::string>([&] {
              _rx_rtst_finish(R());
              return std::string(_rx_rtst_text(R()));
            }));
}

TEST_F(RxTest, PendingNeedsFiveExpectedFramesToRunAgain) {
  AtMs(10);
  // Six frames, 120 ms, are just over the target of 100, so the player runs from the first tick
  // and the six ticks below use them all up.
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  int64_t ms = 10;
  for (int k = 0; k < 6; ++k) {
    AtMs(ms += 10);
    Drain();
    Tick();
  }
  ASSERT_EQ(CIR_AUDIO_RX_ST_RUN, State());
  // The buffer runs dry: PENDING with a concealment frame for frame 6.
  AtMs(ms += 10);
  Drain();
  Tick();
  ASSERT_EQ(CIR_AUDIO_RX_ST_PENDING, State());
  // Frame 6 is never sent. Its concealment puts the timeline at 6, and so frame 7, fed next,
  // counts as the expected one.
  EXPECT_EQ(kTs0 + 6 * kFrameTs, Read<int64_t>([&] { return R()->last_ts; }));
  // Frames 7.. arrive one by one, each the expected one: PENDING for four
  // of them (20 to 80 ms), RUN with the fifth.
  const int32_t want[] = {CIR_AUDIO_RX_ST_PENDING, CIR_AUDIO_RX_ST_PENDING, CIR_AUDIO_RX_ST_PENDING,
                          CIR_AUDIO_RX_ST_PENDING, CIR_AUDIO_RX_ST_RUN};
  // One frame is fed and played per round, so the buffer is empty again after each step. What
  // brings RUN back is the count of expected frames in a row, not the buffer's fill.
  for (uint32_t k = 0; k < 5; ++k) {
    AtMs(ms += 10);
    Feed(7 + k, kVoiced);
    Drain();
    Tick();
    EXPECT_EQ(want[k], State()) << "frame " << 7 + k;
    EXPECT_STREQ("FRAME", Read<const char*>([&] { return R()->last_kind; }));
  }
}

TEST_F(RxTest, PendingGivesUpAfterFourConcealmentFrames) {
  AtMs(10);
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  int64_t ms = 10;
  // Six ticks play the six frames and the seventh finds the buffer empty. So the loop ends on the
  // first of the four concealment frames, with the state already PENDING.
  for (int k = 0; k < 7; ++k) {
    AtMs(ms += 10);
    Drain();
    Tick();
  }
  ASSERT_EQ(CIR_AUDIO_RX_ST_PENDING, State());
  // Three more played concealment frames (80 ms in all), then BUFFERING with
  // a generated one.
  const char* const kinds[] = {"P-PLC", "P-PLC", "P-PLC", "G-PLC"};
  // The giving-up step generates its audio without moving the timeline, hence G-PLC in place of a
  // fifth P-PLC.
  for (const char* k : kinds) {
    AtMs(ms += 10);
    Drain();
    Tick();
    EXPECT_STREQ(k, Read<const char*>([&] { return R()->last_kind; }));
  }
  EXPECT_EQ(CIR_AUDIO_RX_ST_BUFFERING, State());
  // One concealment on entering PENDING plus the three from the loop above. The same 4 is handed
  // to the talk-spurt call below.
  EXPECT_EQ(4, Read<int32_t>([&] { return R()->pending_cnt; }));
  // The same chunk resumes after 10 waiting steps over 6 frames' worth of
  // timestamps: a talk spike of the waiting steps beyond them.
  On([&] {
    R()->rtst.run = 10;
    _rx_rtst_wait_end_with_spike(R(), 4, kTs0 + 6 * kFrameTs, kTs0 + 12 * kFrameTs, 48000);
  });
  // The wait lasted 10 steps and the timestamps moved by 12 - 6 = 6 frames, so 10 - 6 = 4 steps
  // are extra delay and become the open run, under the code K.
  EXPECT_EQ('K', Read<int32_t>([&] { return R()->rtst.code; }));
  EXPECT_EQ(4, Read<int64_t>([&] { return R()->rtst.run; }));
}

TEST_F(RxTest, AnOlderFrameThanExpectedIsPlayedAndLogged) {
  AtMs(10);
  // After the tick at 20 ms has played frame 0, frame 1 is the head of the buffer. Moving last_ts
  // to frame 2 makes frame 3 the expected one, so the head is two frames behind.
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  AtMs(20);
  Drain();
  Tick();
  ASSERT_EQ(CIR_AUDIO_RX_ST_RUN, State());
  LogCapture cap(3);
  // As if the timeline had moved past the next frame.
  On([&] { R()->last_ts = kTs0 + 2 * kFrameTs; });
  AtMs(30);
  Drain();
  Tick();
  EXPECT_TRUE(cap.Has("S.A.RX", "Frame ts(" + std::to_string(kTs0 + kFrameTs) + ") smaller than exp_ts(" +
                                   std::to_string(kTs0 + 3 * kFrameTs) + ")"));
  EXPECT_STREQ("FRAME", Read<const char*>([&] { return R()->last_kind; }));
  // The timeline follows the played frame back from 2 to 1. An old frame is neither dropped nor
  // played under the expected timestamp.
  EXPECT_EQ(kTs0 + kFrameTs, Read<int64_t>([&] { return R()->last_ts; }));
}

TEST_F(RxTest, SampleBufferMustCoverOneFrameEvenForShortPulls) {
  // 15 ms in the buffer, recent pulls of 10 ms, no lateness: a step all the same.
  On([&] {
    // 720 samples are 15 ms at 48 kHz: more than the 480 of a recent pull and less than the 960 of
    // a frame. The two limits thus give different answers, and the test shows that the larger one
    // holds.
    std::vector<float> z(720, 0.f);
    cir_audio_sample_buff_write(R()->asb, 720, z.data());
    const int64_t now = Now();
    // Records a pull of 480 samples by hand at the current time, without taking anything out of
    // the sample buffer as a real pull would.
    osm_mvwnd_val_update(R()->pull_wnd, &now, 480, nullptr);
  });
  AtMs(10);
  Tick();
  const rxtest::Snapshot n = rx_->Snap();
  EXPECT_EQ(0, n.enough);
  // No packet has come in, so the step has nothing to play and generates 20 ms. The buffer then
  // holds 720 + 960 = 1680 samples, 35 ms.
  EXPECT_EQ(1, n.gplc);
  EXPECT_EQ(720u + 960u, n.asb);
  // 35 ms now: enough.
  AtMs(20);
  Tick();
  EXPECT_EQ(1, rx_->Snap().enough);
}

TEST_F(RxTest, ConcealmentTimelines) {
  // Gives the timeline a known starting point, as no frame has been played yet.
  On([&] {
    R()->last_ts = kTs0;
    R()->last_seq = 1000;
  });
  struct Case {
    // A played concealment stands for a lost frame: it moves the timestamp on by one frame and has
    // no sequence number, so -1. A generated one only fills time and leaves both as they were,
    // which is why the last row repeats the third row's values.
    bool played;  // P-PLC, else G-PLC
    int64_t ts, seq;
    const char* kind;
  } cases[] = {
      {false, kTs0, 1000, "G-PLC"},
      {true, kTs0 + kFrameTs, -1, "P-PLC"},
      {true, kTs0 + 2 * kFrameTs, -1, "P-PLC"},
      {false, kTs0 + 2 * kFrameTs, -1, "G-PLC"},
  };
  // Nothing drains the buffer between the rows, so the expected fill grows by 960 per call, to
  // 3840 after four.
  uint32_t asb = 0;
  for (const Case& c : cases) {
    On([&] {
      if (c.played)
        _rx_playout_plc_frame(R(), Now());
      else
        _rx_playout_gen_plc(R());
    });
    const rxtest::Snapshot n = rx_->Snap();
    EXPECT_EQ(c.ts, n.last_ts);
    EXPECT_EQ(c.seq, Read<int64_t>([&] { return R()->last_seq; }));
    EXPECT_EQ(c.kind, n.kind);
    EXPECT_EQ(asb += 960, n.asb) << "20 ms of concealment audio at 48 kHz";
  }
  EXPECT_EQ(2, rx_->Snap().pplc);
  EXPECT_EQ(2, rx_->Snap().gplc);
}

// ---- discard rules --------------------------------------------------------------------------

TEST_F(RxTest, DiscardRules) {
  const Mark quiet{kSilent, 0};
  const Mark talk{kVoiced, 0};
  const Mark sid{kSilent, 1};
  // Each row sets up the player's state, fills the buffer with equal frames of 20 ms, and gives
  // the frames removed and the milliseconds left. The two always add up to the start: 60 frames
  // are 1200 ms, and 4 removed leave 56 x 20 = 1120.
  struct Case {
    const char* name;
    int32_t state;
    int frames;
    Mark mark;
    int speech_at;         // index of one talk frame among them, -1 none
    int64_t since_ms;      // last discard this long ago, -1 none
    int32_t staytime_thre;
    int64_t wait_ms;       // how long the frames waited
    uint32_t want_removed;
    uint32_t want_fsb_ms;
  } cases[] = {
      // RUN, target 100: 200 ms of non-speech, excess 100 > 80: one goes.
      {"normal", CIR_AUDIO_RX_ST_RUN, 10, quiet, -1, -1, 15000, 0, 1, 180},
      {"normal, 10 ms after the last", CIR_AUDIO_RX_ST_RUN, 10, quiet, -1, 10, 15000, 0, 0, 200},
      // 900 ms, excess 800 > 760: one goes despite the interval.
      {"aggressive", CIR_AUDIO_RX_ST_RUN, 45, quiet, -1, 50, 15000, 0, 1, 880},
      // 1200 ms: down to 1000.
      {"heavy", CIR_AUDIO_RX_ST_RUN, 60, quiet, -1, 50, 15000, 0, 10, 1000},
      {"heavy, stops at speech", CIR_AUDIO_RX_ST_RUN, 60, quiet, 4, 50, 15000, 0, 4, 1120},
      {"speech head kept", CIR_AUDIO_RX_ST_RUN, 250, talk, -1, -1, 15000, 0, 0, 5000},
      {"SID head kept", CIR_AUDIO_RX_ST_RUN, 10, sid, -1, -1, 15000, 0, 0, 200},
      // SRUN keeps 40 ms.
      {"silence run", CIR_AUDIO_RX_ST_SRUN, 5, quiet, -1, -1, 15000, 0, 3, 40},
      {"silence run stops at speech", CIR_AUDIO_RX_ST_SRUN, 5, quiet, 1, -1, 15000, 0, 1, 80},
      // Waited more than 15 s: gone whatever they carry.
      {"stay time", CIR_AUDIO_RX_ST_RUN, 250, talk, -1, -1, 15000, 15001, 250, 0},
      {"stay time exactly", CIR_AUDIO_RX_ST_RUN, 250, talk, -1, -1, 15000, 15000, 0, 5000},
      {"stay time off", CIR_AUDIO_RX_ST_RUN, 250, talk, -1, -1, 0, 16000, 0, 5000},
      // A target above the threshold raises the limit to the target (120).
      {"stay time below target", CIR_AUDIO_RX_ST_RUN, 3, talk, -1, -1, 100, 110, 0, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one stream, so everything a rule reads or counts is put back first. A last
    // discard of 0 stands for none so far, which lets the normal rule act without waiting for its
    // interval of 200 ms.
    On([&] {
      cir_frame_stream_buff_reset(R()->fsb);
      R()->st.removed = 0;
      R()->state = c.state;
      R()->target_fsd = c.name == std::string("stay time below target") ? 120 : 100;
      R()->param.ms_fsbuff_staytime_thre = c.staytime_thre;
      R()->last_discard_ns = c.since_ms < 0 ? 0 : Now() - c.since_ms * kMs;
    });
    // One arrival time for the whole row. The clock itself isn't advanced; the wait is made by
    // handing the rules a later `now`, so that the rows don't affect each other through time.
    const int64_t arrived = Now();
    // The talk frame at speech_at is a barrier, not just a frame to skip. With talk at index 4,
    // frames 0 to 3 go and the silent ones behind it stay, although the buffer is still over its
    // limit.
    for (int i = 0; i < c.frames; ++i)
      Insert(static_cast<uint32_t>(i), i == c.speech_at ? talk : c.mark, arrived);
    uint32_t fsb = 0;
    // The stay-time rule goes first. In its own row it takes all 250 frames, talk included, and
    // the length rule then sees an empty buffer and answers 0.
    On([&] {
      const int64_t now = arrived + c.wait_ms * kMs;
      _rx_shrink_fsb_by_staytime(R(), now);
      if (c.state == CIR_AUDIO_RX_ST_RUN)
        fsb = _rx_shrink_fsb_length_in_run(R(), R()->target_fsd, 0, now);
      else
        fsb = _rx_shrink_fsb_length_in_silence_run(R(), now);
    });
    EXPECT_EQ(c.want_removed, Read<int64_t>([&] { return R()->st.removed; }));
    EXPECT_EQ(c.want_fsb_ms, fsb);
  }
}

TEST_F(RxTest, RemovingAFrameMovesTheTimelinePastIt) {
  // Two frames, so that one remains after the first removal to show that the head went and not the
  // tail.
  Insert(0, {kSilent, 0}, Now());
  Insert(1, {kSilent, 0}, Now());
  On([&] { EXPECT_TRUE(_rx_remove_head_frame(R(), Now())); });
  const rxtest::Snapshot n = rx_->Snap();
  EXPECT_EQ("REM-FRAME", n.kind);
  // The removed frame counts as passed. Frame 1 is now the expected one, and the gap isn't
  // concealed as a loss.
  EXPECT_EQ(kTs0, n.last_ts);
  EXPECT_EQ(1, n.removed);
  EXPECT_EQ(std::vector<int64_t>{kTs0 + kFrameTs}, n.fsb);
  On([&] {
    // Takes the second and last frame, so that the call after it meets an empty buffer and must
    // answer false without touching the timeline.
    EXPECT_TRUE(_rx_remove_head_frame(R(), Now()));
    EXPECT_FALSE(_rx_remove_head_frame(R(), Now())) << "an empty buffer has nothing to remove";
  });
}

// ---- the talk-spurt text -----------------------------------------------------------------------

TEST_F(RxTest, TalkSpurtText) {
  // Each row drives the run-length writer directly. mark_len is the length of the text in front of
  // the first talk run: 3 for "S12T50...", 2 for "I2T2S1", and 0 where no talk came.
  struct Case {
    const char* name;
    std::function<void(cir_stream_audio_rx_t*)> ops;
    std::string text;       // after finish
    int64_t mark_len;
  } cases[] = {
      {"waits, talks, loses three, talks",
       [](cir_stream_audio_rx_t* r) {
         for (int i = 0; i < 12; ++i) _rx_rtst_track(r, 'S');
         for (int i = 0; i < 50; ++i) _rx_rtst_add_talk(r);
         for (int i = 0; i < 3; ++i) _rx_rtst_track(r, 'L');
         for (int i = 0; i < 40; ++i) _rx_rtst_add_talk(r);
       },
       "S12T50L3T40", 3},
      {"the same code twice is one run of 2",
       [](cir_stream_audio_rx_t* r) {
         _rx_rtst_add_with_type(r, 'S');
         _rx_rtst_add_with_type(r, 'S');
         // A run is written out only when another code follows or at the finish. Until then it
         // exists just as a code and a count, so the text is still empty here.
         EXPECT_STREQ("", _rx_rtst_text(r));
         EXPECT_EQ(2, r->rtst.run);
       },
       "S2", 0},
      {"a pending run ends as silence",
       [](cir_stream_audio_rx_t* r) {
         // The code @ marks a run whose meaning isn't settled yet. If the text is finished before
         // anything resolves it, it's written as S.
         for (int i = 0; i < 4; ++i) _rx_rtst_add_with_type(r, '@');
       },
       "S4", 0},
      {"talk spike",
       [](cir_stream_audio_rx_t* r) {
         _rx_rtst_add_with_type(r, '@');
         // One step from the call above and nine here make a wait of 10. Of these, 4 were
         // concealed, which gives L4, and the timestamps account for 6, which leaves a spike of 4.
         for (int i = 0; i < 9; ++i) _rx_rtst_add_current(r);
         _rx_rtst_wait_end_with_spike(r, 4, kTs0, kTs0 + 6 * kFrameTs, 48000);
         EXPECT_STREQ("L4", _rx_rtst_text(r));
         EXPECT_EQ('K', r->rtst.code);
         EXPECT_EQ(4, r->rtst.run);
         EXPECT_EQ(4, r->rtst.total_k);
       },
       "L4K4", 0},
      {"no spike when the timestamps account for the wait",
       [](cir_stream_audio_rx_t* r) {
         _rx_rtst_add_with_type(r, '@');
         for (int i = 0; i < 5; ++i) _rx_rtst_add_current(r);
         _rx_rtst_wait_end_with_spike(r, 4, kTs0, kTs0 + 6 * kFrameTs, 48000);
       },
       "L4L4", 0},
      {"inactive frames before the first talk",
       [](cir_stream_audio_rx_t* r) {
         // One frame serves for all five adds, with its marks changed in between; the writer looks
         // at the marks at the time of the call. It starts without a signal type, which counts as
         // inactive.
         cir_frame_t* f = cir_frame_create(cir_frame_pool_get_default_zone(), CIR_MEDIA_TYPE_AUDIO, 0, "t");
         cir_audio_frame_set_silence_indication(f, 0);
         _rx_rtst_add(r, f);  // no signal type: inactive
         cir_audio_frame_set_signal_type(f, kSilent);
         _rx_rtst_add(r, f);
         cir_audio_frame_set_signal_type(f, kVoiced);
         _rx_rtst_add(r, f);  // talk
         cir_audio_frame_set_signal_type(f, kSilent);
         _rx_rtst_add(r, f);  // after the first talk frame: talk as well
         cir_audio_frame_set_silence_indication(f, 1);
         _rx_rtst_add(r, f);  // SID
         cir_frame_release(f, nullptr, "t");
       },
       "I2T2S1", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    int64_t mark = -1;
    // The writer is reset, driven, finished and read in a single task on the stream's queue, and
    // the text is copied before the next row resets it.
    On([&] {
      _rx_rtst_init(R());
      c.ops(R());
      _rx_rtst_finish(R());
      text = _rx_rtst_text(R());
      mark = R()->rtst.mark_len;
    });
    EXPECT_EQ(c.text, text);
    EXPECT_EQ(c.mark_len, mark);
  }
}

TEST_F(RxTest, TalkSpurtTextIsSummarizedOncePast128Characters) {
  std::string before, after;
  cir_audio_rx_rtst_t r{};
  On([&] {
    // Starts with one waiting step and one talk frame, so there is a history in front of the first
    // talk, S1, that the summary has to keep.
    _rx_rtst_init(R());
    _rx_rtst_track(R(), 'S');
    _rx_rtst_add_talk(R());
    // Alternate concealment and talk runs, one run per step, until an
    // append makes the text shorter: the summary (bounded: the text grows
    // by at least two characters per append).
    for (int k = 0; k < 200; ++k) {
      // Text and counters are both taken before the step, since the step itself may replace the
      // text. Each step closes a run of one frame, two characters such as L1, so the text grows to
      // about 2k + 4 and 200 steps lead well past 128.
      before = _rx_rtst_text(R());
      r = R()->rtst;  // the summary is written before the step counts its own frame
      if (k % 2 == 0)
        _rx_rtst_track(R(), 'L');
      else
        _rx_rtst_add_talk(R());
      after = _rx_rtst_text(R());
      if (after.size() < before.size()) break;
    }
  });
  EXPECT_LE(before.size(), 128u) << "never summarized below 129 characters";
  // Shows that `before` was still the plain list of runs. The summary keeps S1 and puts the totals
  // in place of the runs: talk after A, concealment after C.
  EXPECT_EQ("S1T1L1", before.substr(0, 6));
  // History up to the first talk frame, then the totals since it.
  EXPECT_EQ("S1A" + std::to_string(r.total_t) + "B0C" + std::to_string(r.total_l) + "D0", after);
}

// ---- statistics -------------------------------------------------------------------------------

TEST_F(RxTest, DelayHistogramBins) {
  struct Case {
    int64_t ms;
    const char* bin;
  } cases[] = {{-1, "U"}, {0, "0"}, {19, "0"}, {20, "20"}, {239, "200"}, {999, "900"}, {1000, "O"}, {5000, "O"}};
  // The values sit on the bin edges: 19 and 20 fall in different bins, 239 still belongs to 200
  // and 999 to 900, while a negative delay goes to U and 1000 or more to O.
  for (const Case& c : cases) On([&] { _rx_stat_add_delay(R(), c.ms); });
  cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t));
  On([&] { ASSERT_TRUE(cir_stream_audio_rx_iface_getstat(S(), st)); });
  const auto* rec = static_cast<const cir_stream_audio_rx_stat_t*>(st->data);
  std::map<std::string, uint32_t> want;
  // Bins that no row names are created with 0 by the lookup below, so the loop also checks that no
  // other bin was touched.
  for (const Case& c : cases) ++want[c.bin];
  for (const auto& b : rec->delay_hist) EXPECT_EQ(want[b.label], b.count) << b.label;
  EXPECT_STREQ("U", rec->delay_hist[0].label);
  EXPECT_STREQ("O", rec->delay_hist[23].label);
  cir_stat_release(st);
}

TEST_F(RxTest, StatisticsRecord) {
  LogCapture cap(4);
  // One byte short: refused.
  cir_stat_t* small = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t) - 1);
  On([&] { EXPECT_FALSE(cir_stream_audio_rx_iface_getstat(S(), small)); });
  EXPECT_TRUE(cap.Has("S.A.RX", "Invalid buffer size"));
  cir_stat_release(small);
  // Played audio: every part from its module.
  AtMs(10);
  // All six packets arrive before the one tick. Figures taken per packet are therefore 6, and
  // those taken per tick or per played frame are 1.
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  AtMs(20);
  Drain();
  Tick();
  cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t) + 8);
  On([&] { ASSERT_TRUE(cir_stream_audio_rx_iface_getstat(S(), st)); });
  // The buffer was made 8 bytes larger than the record. The call accepts that and sets the size to
  // what it wrote, and the log function below depends on this exact size.
  ASSERT_EQ(sizeof(cir_stream_audio_rx_stat_t), st->size);
  const auto* rec = static_cast<const cir_stream_audio_rx_stat_t*>(st->data);
  EXPECT_EQ(6u, rec->rtp_rx.packets);
  EXPECT_EQ(0u, rec->fec_rx.rtp_packets) << "without a FEC payload type the receiver passes packets uncounted";
  EXPECT_EQ(6, rec->aud_fsb.rx_normal);
  EXPECT_EQ(6u, rec->net_rx.xod_entire.count);
  EXPECT_EQ(1u, rec->target_fsd.count);
  EXPECT_EQ(1u, rec->frame_play_delay.count);
  EXPECT_EQ(6u, rec->base.input_frames);
  // The log of a record of another size is refused; of this one, written.
  cap.Clear();
  On([&] { cir_stream_audio_rx_iface_logstat(S(), st, "title"); });
  EXPECT_TRUE(cap.HasPart("[DESCRIPTION cir_stream_audio_rx_stat_t] title"));
  EXPECT_TRUE(cap.HasPart("Histogram of frame's experienced delay including xod(msec)(cir_stat_hist_bin_t):"));
  // The size is changed on an otherwise good record, so the refusal can only come from the size
  // check.
  st->size -= 1;
  On([&] { cir_stream_audio_rx_iface_logstat(S(), st, "title"); });
  EXPECT_TRUE(cap.Has("S.A.RX", "Invalid data size"));
  cir_stat_release(st);
}

// The FEC receiver's part comes only from an answer of its own kind: a
// receiver that cannot report, or answers with another kind, leaves the
// part zero, and the record is still made.
TEST_F(RxTest, StatisticsTakeAModulePartOnlyFromItsOwnKind) {
  // The three handlers differ only in the return value and the kind. The last one fills in 77
  // packets under a wrong kind, so a copy made without looking at the kind would show up as 77.
  struct Case {
    const char* name;
    bool (*getstat)(cir_module_t*, void*);
    uint32_t want_packets;
  } cases[] = {
      {"answers",
       [](cir_module_t*, void* out) {
         auto* r = static_cast<cir_flow_fec_receiver_stat_rec_t*>(out);
         r->kind = CIR_FEC_RECEIVER_STAT_KIND;
         r->stat.rtp_packets = 77;
         return true;
       },
       77},
      {"cannot report", [](cir_module_t*, void*) { return false; }, 0},
      {"another kind",
       [](cir_module_t*, void* out) {
         auto* r = static_cast<cir_flow_fec_receiver_stat_rec_t*>(out);
         r->kind = CIR_FEC_RECEIVER_STAT_KIND + 1;
         r->stat.rtp_packets = 77;
         return true;
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture cap(3);
    cir_stat_t* st = cir_stat_create(nullptr, "stat", sizeof(cir_stream_audio_rx_stat_t));
    bool made = false;
    On([&] {
      // The handler is swapped, used and put back within one task on the stream's queue. No other
      // task on that queue can meet the replaced one, and the next row starts from the real one.
      auto* const saved = R()->fec_rx->def.ops.getstat;
      R()->fec_rx->def.ops.getstat = c.getstat;
      made = cir_stream_audio_rx_iface_getstat(S(), st);
      R()->fec_rx->def.ops.getstat = saved;
    });
    EXPECT_TRUE(made);
    const auto* rec = static_cast<const cir_stream_audio_rx_stat_t*>(st->data);
    EXPECT_EQ(c.want_packets, rec->fec_rx.rtp_packets);
    if (c.want_packets == 0) {
      // Every byte is looked at, not just the packet count, because a part copied before its kind
      // was checked could leave traces in other fields.
      const auto* bytes = reinterpret_cast<const uint8_t*>(&rec->fec_rx);
      EXPECT_TRUE(std::all_of(bytes, bytes + sizeof rec->fec_rx, [](uint8_t b) { return b == 0; }));
    }
    EXPECT_EQ(c.want_packets == 0, cap.Has("S.A.RX", "Failed to get stat from module(fec_rx)"));
    cir_stat_release(st);
  }
}

TEST_F(RxTest, PeriodicAccumulatorsEmptyEvery200Ticks) {
  LogCapture cap(4);
  // k starts at 1, so tick k falls on 10 k ms and the 200th on 2000 ms. One packet per tick makes
  // the target count in every tick.
  for (int k = 1; k <= 200; ++k) {
    AtMs(10 * k);
    Arrived({0});
    if (k == 150) On([&] {
        const int64_t now = Now();
        osm_mvwnd_val_update(R()->pull_wnd, &now, 480, nullptr);
      });
    Tick();
    if (k == 199) {
      // One tick before the turn nothing has been emptied. Without this check, an earlier reset
      // would go unnoticed.
      EXPECT_EQ(199u, Read<uint32_t>([&] { return R()->st.target.per.count; }));
    }
  }
  // One copy for all the checks, so the periodic and the cumulative counts come from the same
  // moment. The periodic ones restart at 0; the cumulative ones keep all 200.
  const cir_audio_rx_stats_t st = Read<cir_audio_rx_stats_t>([&] { return R()->st; });
  EXPECT_EQ(0u, st.target.per.count);
  EXPECT_EQ(0u, st.reqd_delay.per.count);
  EXPECT_EQ(0u, st.fsb_asb_delay.per.count);
  EXPECT_EQ(200u, st.target.cum.count);
  EXPECT_EQ(200u, st.reqd_delay.cum.count);
  EXPECT_EQ(1, st.describes);
  EXPECT_EQ(200, st.mark_rx);
  EXPECT_TRUE(cap.HasPart("[001] AudRxStream describe state("));
  EXPECT_TRUE(cap.HasPart("      TargetFSB delay "));
  // And they count on.
  AtMs(2010);
  Arrived({0});
  Tick();
  EXPECT_EQ(1u, Read<uint32_t>([&] { return R()->st.target.per.count; }));
  EXPECT_EQ(201u, Read<uint32_t>([&] { return R()->st.target.cum.count; }));
}

TEST_F(RxTest, LateTimerTicksAreCountedAsAbnormal) {
  LogCapture cap(3);
  // The intervals are 10, 25 and 10 ms. Only the middle one is off the 10 ms period, and the first
  // tick has no earlier one to be compared with.
  for (int64_t ms : {10, 20, 45, 55}) {
    AtMs(ms);
    Tick();
  }
  const cir_audio_rx_stats_t st = Read<cir_audio_rx_stats_t>([&] { return R()->st; });
  EXPECT_EQ(1u, st.abnormal_cum.count);
  // This is the whole interval, 45 - 20, while the running average below is fed the deviation from
  // the period, 15.
  EXPECT_EQ(25, st.last_abnormal_ms);
  EXPECT_TRUE(cap.Has("S.A.RX", "Abnormal timer elapased 25 msec"));
  // Deviations 0, 15, 0: 0.1 x 15 after one step, 0.9 x that after the next.
  EXPECT_NEAR(0.9 * 1.5, Read<double>([&] { return R()->sch_err_avg; }), 1e-12);
}

// ---- controls ------------------------------------------------------------------------------------

TEST_F(RxTest, PlayerParametersModifyAndGet) {
  LogCapture cap(4);
  struct Case {
    // Zero is a valid value for the guard and for the stay time, where it switches the rule off,
    // so these two rows use -1 as the refused value.
    int32_t key;
    const char* name;
    int32_t def, accepted, refused;
  } cases[] = {
      {66638, "ms_init_tfsbd", 40, 60, 0},         {66639, "ms_fsbuff_mn", 40, 20, 0},
      {66640, "ms_fsbuff_mx", 1160, 2000, 0},      {66641, "ms_fsbuff_gd", 60, 0, -1},
      {66642, "ms_fsbuff_staytime_thre", 15000, 0, -1}, {66645, "ms_heavy_fsb_len_thre", 1000, 500, 0},
      {66651, "ms_dscd_intv_thre", 200, 100, 0},   {66652, "ms_normal_dscd_distance", 80, 40, 0},
      {66653, "ms_aggressive_dscd_distance", 760, 500, -5}, {66654, "ms_fsb_len_thre_srun", 40, 60, 0},
  };
  auto get = [&](int32_t key) {
    // A value no parameter has by default, so a get that answers 0 without writing its result is
    // noticed.
    int32_t v = -12345;
    EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, key, &v));
    return v;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.def, get(c.key));
    // A refused value still answers 0. The caller can tell only from the log, or by reading the
    // parameter back, that the old value stayed.
    EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, c.key, c.refused));
    EXPECT_TRUE(cap.Has("S.A.RX", std::string("Wrong control value(") + c.name + " = " + std::to_string(c.refused) +
                                      "). Ignore this"));
    EXPECT_EQ(c.def, get(c.key));
    EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, c.key, c.accepted));
    EXPECT_TRUE(cap.Has("S.A.RX", std::string("Audio rx config value is modified(") + c.name + " = " +
                                      std::to_string(c.accepted) + ")."));
    EXPECT_EQ(c.accepted, get(c.key));
  }
  // The ratio is a double.
  double cover = 0;
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER, &cover));
  EXPECT_DOUBLE_EQ(0.97, cover);
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER, 0.0));
  EXPECT_TRUE(cap.Has("S.A.RX", "Wrong control value(rt_reqd_cover = 0.000000). Ignore this"));
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER, 0.5));
  EXPECT_TRUE(cap.Has("S.A.RX", "Audio rx config value is modified(rt_reqd_cover = 0.500000)."));
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER, &cover));
  EXPECT_DOUBLE_EQ(0.5, cover);
  // Keys outside the table.
  int32_t v = 0;
  // This number lies between the valid keys. Unlike a bad value, an unknown key is an error for
  // the caller, -100, for modify and get alike.
  EXPECT_EQ(-100, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, 66643, 5));
  EXPECT_EQ(-100, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, 66643, &v));
  EXPECT_TRUE(cap.Has("S.A.RX", "Fail to get audio rx player param, undefined control key(66643)"));
}

TEST_F(RxTest, FadeOutTimeControl) {
  LogCapture cap(4);
  // 10000 is the largest time accepted. One more is refused and the stored time stays, as the
  // second read shows.
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME, 10000u));
  EXPECT_EQ(10000u, Read<uint32_t>([&] { return R()->fadeout_ms; }));
  EXPECT_TRUE(cap.HasPart("It will take 10000(ms) to close this stream"));
  EXPECT_EQ(-100, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME, 10001u));
  EXPECT_TRUE(cap.Has("S.A.RX", "Fail to control fadeout time. 10001 is exceed the maximum(10000)"));
  EXPECT_EQ(10000u, Read<uint32_t>([&] { return R()->fadeout_ms; }));
  EXPECT_EQ(-100, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME));
  EXPECT_TRUE(cap.Has("S.A.RX", "Fail to control fadeout time. ova is NULL. fadeout time is needed"));
}

TEST_F(RxTest, ModuleControlsByKey) {
  LogCapture cap(4);
  double db = 0;
  // The user volume is saturated into [-90.309, 9] dB.
  struct Case {
    // The lower limit is kept as a float: the float nearest to -90.309 reads back as
    // -90.30899810791016 in a double. 9 and -6 are exact in both types, so they come back
    // unchanged.
    double in, out;
  } cases[] = {{12.0, 9.0}, {-100.0, -90.30899810791016}, {-6.0, -6.0}};
  for (const Case& c : cases) {
    EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_MODIFY, CIR_STREAM_AUDIO_RX_KEY_USR_VOLUME, c.in));
    EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET, CIR_STREAM_AUDIO_RX_KEY_USR_VOLUME, &db));
    EXPECT_DOUBLE_EQ(c.out, db) << c.in;
  }
  EXPECT_TRUE(cap.Has("S.A.RX", "Volume dB(12.000000) is out of range. This value will be saturated in -90.3~9.0."));
  // A voice-quality key set (staged), applied, read back.
  int32_t v = -1;
  // SET only stages a value and needs the APPLY of the module it belongs to. MODIFY, used for the
  // volume above, takes effect by itself.
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_SET, 66337, 1));
  EXPECT_EQ(0, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_APPLY_VQE));
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET, 66337, &v));
  EXPECT_EQ(1, v);
  // The user volume's mute through set and apply.
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_SET, CIR_STREAM_AUDIO_RX_KEY_USR_MUTE, 1));
  EXPECT_EQ(0, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_APPLY_USR_VOL));
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET, CIR_STREAM_AUDIO_RX_KEY_USR_MUTE, &v));
  EXPECT_EQ(1, v);
  // The decoder flow takes no module controls: its answer comes back.
  EXPECT_EQ(-100, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_APPLY_DECODER));
  // A key that maps to no module: -96; an id outside the table: -99.
  EXPECT_EQ(-96, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_SET, 66999, 1));
  EXPECT_EQ(-99, CtrlNoPack(S(), 0x1000D));
  // Voice-quality reset while opened.
  EXPECT_EQ(0, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_RESET_VQE));
}

TEST_F(RxTest, MixerControlsNeedTheSource) {
  LogCapture cap(4);
  cir_source_t* src = cir_source_create(nullptr, "file", CIR_MEDIA_TYPE_AUDIO, this, nullptr, nullptr);
  cir_source_set_ssrc(src, 0x77);
  // The mixer handlers expect the source as the first entry of the pack, ahead of the plain
  // values. No completion is passed, so a posted control answers only that it was queued.
  auto with_source = [&](uint32_t id, auto... values) {
    osm_ova_t* pack = osm_ova_create(nullptr, 1, "test");
    osm_ova_put_obj(pack, src);
    (osm_ova_put(pack, values), ...);
    const int32_t r = cir_stream_ctrl(S(), id, pack);
    osm_ova_release(pack);
    return r;
  };
  EXPECT_EQ(0, with_source(CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN, 0u, 0u));
  // The same source a second time: it's refused, and the first plug-in stays valid for the track
  // controls that follow.
  EXPECT_EQ(-100, with_source(CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN, 0u, 0u));
  EXPECT_TRUE(cap.HasPart("is already pluged in"));
  EXPECT_EQ(CIR_QUEUED_TASK, with_source(CIR_STREAM_AUDIO_RX_CTRL_MIXER_TRACK, CIR_STREAM_AUDIO_RX_KEY_MIX_VOLUME, 20.0));
  // An unknown key is queued just like a good one. Its failure shows only in the log, once the
  // task has run, hence the Sync before the log is read.
  EXPECT_EQ(CIR_QUEUED_TASK, with_source(CIR_STREAM_AUDIO_RX_CTRL_MIXER_TRACK, 66545, 1u));
  rx_->Sync();
  EXPECT_TRUE(cap.Has("S.A.RX", "Failed to ctrl mixer, invalid ctrl key:66545, ssrc:119"));
  EXPECT_TRUE(cap.HasPart("Volume dB(20.000000) is out of range"));
  EXPECT_EQ(0, with_source(CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGOUT, 0u));
  EXPECT_EQ(-100, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_MIXER_PLUGIN));
  EXPECT_TRUE(cap.Has("S.A.RX", "ova is NULL. source info is needed to mix"));
  cir_source_release(src);
}

TEST_F(RxTest, RetransmissionRequestsOnAndOff) {
  EXPECT_EQ(0, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_ENABLE_RETX_REQ));
  EXPECT_EQ(1, Read<int32_t>([&] { return cir_media_line_get_module_enable(S()->line, R()->retx_req); }));
  EXPECT_EQ(0, CtrlNoPack(S(), CIR_STREAM_AUDIO_RX_CTRL_DISABLE_RETX_REQ));
  EXPECT_EQ(0, Read<int32_t>([&] { return cir_media_line_get_module_enable(S()->line, R()->retx_req); }));
}

TEST_F(RxTest, ControlTableModes) {
  // The set, get and player get controls answer on the caller's thread;
  // the mixer's plug controls wait; the others are posted.
  std::map<uint32_t, uint32_t> modes;
  // Mode 0 answers on the caller's thread, 1 waits for the queue and 2 is posted. Keyed by id, so
  // two entries with one id would fall together here.
  for (uint32_t i = 0; i < S()->ctrl_count; ++i) modes[S()->ctrl_map[i].id] = S()->ctrl_map[i].mode;
  EXPECT_EQ(18u, modes.size());
  const std::map<uint32_t, uint32_t> want = {
      {0x1001, 0},  {0x1002, 0},  {0x1003, 2},  {0x10001, 2}, {0x10002, 2}, {0x10003, 2},
      {0x10004, 2}, {0x10007, 1}, {0x10008, 1}, {0x10009, 2}, {0x1000A, 2}, {0x1000B, 2},
      {0x1000C, 0}, {0x1007, 2},  {0x100A, 0},  {0x100B, 2},  {0x1000F, 2}, {0x10010, 2}};
  EXPECT_EQ(want, modes);
}

// ---- open, make_attr, stop, pause ----------------------------------------------------------------

TEST(RxOpen, OutputBandwidthAndClockRate) {
  rxtest::Rx rx;
  ASSERT_NE(nullptr, rx.s_);
  LogCapture cap(4);
  cir_media_attr_t in, out;
  rxtest::Attrs(&in, &out);
  // A receive clock rate below 1000 Hz would make one frame's timestamp step 0.
  in.rtp.clock_rate = 0;
  EXPECT_FALSE(cir_stream_open(rx.s_, &in, &out));
  EXPECT_TRUE(cap.Has("S.A.RX", "Failed to open stream [S.arx]"));
  // Counted in whole kHz, 999 Hz is 0, and so would be the timestamp step of a frame. 1000 is the
  // lowest rate that gives a step.
  in.rtp.clock_rate = 999;
  EXPECT_FALSE(cir_stream_open(rx.s_, &in, &out));
  in.rtp.clock_rate = 48000;
  // SWB output is not built: FB instead, the receive side as given.
  out.u.audio.bw_type = CIR_AUDIO_BW_TYPE_SWB;
  // The same stream opens after two refusals, so a failed open leaves it usable.
  ASSERT_TRUE(cir_stream_open(rx.s_, &in, &out));
  EXPECT_TRUE(cap.Has("S.A.RX", "SWB is not supported yet. Bandwidth will be changed to FB"));
  rx.On([&] {
    EXPECT_EQ(48000u, cir_audio_sample_buff_get_sample_rate(rx.rec()->asb));
    EXPECT_EQ(48000u, cir_node_resampler_get_out_sampling_rate(rx.rec()->resampler));
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_BW_TYPE_FB), rx.rec()->out_attr.u.audio.bw_type);
    // Compared as a whole record: the change from SWB to FB touches the output side only, and what
    // the caller gave for receiving stays byte for byte.
    EXPECT_EQ(0, memcmp(&in, &rx.rec()->rx_attr, sizeof in));
  });
  // Close puts the defaults back.
  ASSERT_TRUE(cir_stream_close_with_completion(rx.s_));
  rx.On([&] {
    EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_CODEC_TYPE_TQA2), rx.rec()->rx_attr.u.audio.codec_type);
    EXPECT_EQ(0u, rx.rec()->rx_attr.ssrc);
    EXPECT_EQ(nullptr, rx.rec()->asb);
  });
}

TEST(RxOpen, MakeAttr) {
  rxtest::Rx rx;
  LogCapture cap(4);
  cir_media_attr_t in, out;
  uint8_t key[30];
  // Every byte is different, so a key copied short, shifted or in the wrong order fails the
  // comparison below.
  for (uint8_t i = 0; i < sizeof key; ++i) key[i] = i;
  ASSERT_TRUE(cir_stream_audio_rx_make_attr(rx.s_, 0x1234, CIR_AUDIO_CODEC_TYPE_TQA2, CIR_AUDIO_BW_TYPE_WB,
                                            CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1, 111, 112, 1, key, sizeof key, &in, &out));
  EXPECT_EQ(0x1234u, in.ssrc);
  EXPECT_EQ(static_cast<uint32_t>(CIR_MEDIA_TYPE_AUDIO), in.media_type);
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_BW_TYPE_WB), in.u.audio.bw_type);
  EXPECT_EQ(1, in.rtp.enabled);
  EXPECT_EQ(111u, in.rtp.pt);
  EXPECT_EQ(48000u, in.rtp.clock_rate);
  EXPECT_EQ(112u, in.fec.pt);
  EXPECT_EQ(30u, in.rtp.key_len);
  EXPECT_EQ(0, memcmp(key, in.rtp.key, sizeof key));
  EXPECT_EQ(0x1234u, out.ssrc);
  // The output record describes decoded audio for the device: PCM, no RTP and no key. The key
  // appears on the receive side only.
  EXPECT_EQ(static_cast<uint32_t>(CIR_AUDIO_CODEC_TYPE_PCM), out.u.audio.codec_type);
  EXPECT_EQ(0, out.rtp.enabled);
  EXPECT_EQ(0u, out.rtp.key_len);
  // Either record may be left out; a key of 32 bytes is refused.
  EXPECT_TRUE(cir_stream_audio_rx_make_attr(rx.s_, 1, 3, 3, 2, 1, 111, 0, 0, nullptr, 0, nullptr, &out));
  uint8_t big[32] = {};
  EXPECT_FALSE(cir_stream_audio_rx_make_attr(rx.s_, 1, 3, 3, 2, 1, 111, 0, 1, big, sizeof big, &in, &out));
  EXPECT_TRUE(cap.Has("S.A.RX", "Invalid key size"));
  EXPECT_FALSE(cir_stream_audio_rx_make_attr(nullptr, 1, 3, 3, 2, 1, 111, 0, 0, nullptr, 0, &in, &out));
  EXPECT_TRUE(cap.Has("S.A.RX", "Invalid stream"));
}

TEST_F(RxTest, StopWithFadeOutRunsAfterTheFadeOut) {
  LogCapture cap(4);
  ASSERT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME, 300u));
  AtMs(100);
  // Answers true at once, although the stop itself is still to come at 100 + 300 = 400 ms.
  ASSERT_TRUE(cir_stream_stop(S(), nullptr));
  EXPECT_TRUE(cap.HasPart("will be stop after 300 ms for fadeout"));
  // Muted with a fade-out, still running (and pulled) until the time is over.
  int32_t mute = 0;
  EXPECT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_GET, CIR_STREAM_AUDIO_RX_KEY_USR_MUTE, &mute));
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STARTED), cir_stream_get_status(S()));
  EXPECT_EQ(0, rx_->Pull(480));
  // One millisecond before the end and then the end itself, which pins the delay to exactly 300
  // ms.
  AtMs(399);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STARTED), cir_stream_get_status(S()));
  AtMs(400);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_STOPPED), cir_stream_get_status(S()));
  EXPECT_TRUE(cap.HasPart("StopLog: Internal Audio Rx Stream Stat"));
  EXPECT_EQ(-100, rx_->Pull(480));
}

TEST_F(RxTest, DelayedStopSkipsAStreamClosedMeanwhile) {
  LogCapture cap(3);
  ASSERT_EQ(0, Ctrl(S(), CIR_STREAM_AUDIO_RX_CTRL_FADEOUT_TIME, 300u));
  ASSERT_TRUE(cir_stream_stop(S(), nullptr));
  // The close overtakes the pending stop, which was due at 300 ms. When that fires it finds an
  // idle stream and must leave it as it is.
  ASSERT_TRUE(cir_stream_close_with_completion(S()));
  AtMs(400);
  EXPECT_EQ(static_cast<uint32_t>(CIR_STREAM_STATUS_IDLE), cir_stream_get_status(S()));
  EXPECT_TRUE(cap.HasPart("skip the stop after fadeout"));
}

TEST_F(RxTest, PauseEmptiesTheBuffers) {
  AtMs(10);
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  AtMs(20);
  Tick();
  // Makes sure there is something to empty; otherwise the zero after the pause would prove
  // nothing.
  ASSERT_GT(rx_->Snap().asb, 0u);
  ASSERT_TRUE(cir_stream_pause_with_completion(S()));
  const rxtest::Snapshot n = rx_->Snap();
  EXPECT_EQ(0u, n.asb);
  EXPECT_TRUE(n.fsb.empty());
  EXPECT_EQ(-100, rx_->Pull(480)) << "only a started stream is pulled";
  ASSERT_TRUE(cir_stream_resume_with_completion(S()));
  EXPECT_EQ(0, rx_->Pull(480));
}

// ---- received feedback and module events ------------------------------------------------------------

TEST_F(RxTest, ReceivedFeedbackGoesToTheRequestNodeOrTheBase) {
  struct Case {
    uint8_t pt, fmt;
    int32_t want;
  } cases[] = {
      {206, 1, CIR_PASS},
      {205, 1, CIR_PASS},
      {205, 15, CIR_PASS},
      // PRETXR: the request node's answer (it takes no feedback control).
      {205, 17, CIR_ERROR},
  };
  for (const Case& c : cases) {
    // The smallest RTCP feedback packet. 0x80 is version 2 with the format in the low five bits,
    // so format 17 gives 0x91. The length field counts 32-bit words less one: 2 means (2 + 1) x 4
    // = 12 bytes. Sender 1 and media source 2 follow.
    uint8_t pkt[12] = {static_cast<uint8_t>(0x80 | c.fmt), c.pt, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2};
    cir_stat_t* scp = cir_stat_create_with_data(nullptr, "scp", pkt, sizeof pkt);
    int32_t r = 0;
    On([&] { r = cir_stream_audio_rx_iface_on_scp(S(), nullptr, scp); });
    EXPECT_EQ(c.want, r) << int{c.pt} << "/" << int{c.fmt};
    cir_stat_release(scp);
  }
}

TEST_F(RxTest, ModuleEventsAreForwardedFromTheirModulesOnly) {
  struct Got {
    // The events are delivered through the delegate queue while the test thread polls the list, so
    // both sides take the lock.
    std::mutex mu;
    std::vector<std::pair<uint32_t, uint32_t>> events;
    static void On(osm_evtq_event_t* ev) {
      auto* g = static_cast<Got*>(ev->user_data);
      const cir_event_t* e = cir_event_from_evtq(ev);
      std::lock_guard<std::mutex> l(g->mu);
      g->events.push_back({e->id, e->param_type == CIR_EVENT_PARAM_UINT32 ? e->param.u32 : 0});
    }
  } got;
  osm_evtq_t* deleg = osm_evtq_create(nullptr, "deleg");
  cir_stream_set_delegate_evtqueue_with_completion(S(), deleg);
  for (uint32_t id : {CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET, CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED,
                      CIR_EVENT_STREAM_AUDIO_BW_CHANGED, CIR_EVENT_STREAM_REQUEST_SEND_SCP})
    osm_evtq_regist_int(deleg, nullptr, id, Got::On, &got, nullptr);
  cir_stat_t* data = cir_stat_create(nullptr, "rrr", 8);
  struct Case {
    uint32_t id;
    cir_module_t* from;
    uint32_t value;
  };
  // A module that is the proper sender of none of the four events. Each event is sent once by its
  // own module and once by this one, and only the first may be forwarded.
  cir_module_t* other = R()->vqe;
  const Case cases[] = {
      {CIR_EVENT_RECEIVED_FIRST_PACKET, R()->rtp_rx, 0}, {CIR_EVENT_RECEIVED_FIRST_PACKET, other, 0},
      {CIR_EVENT_AUDIO_PLAY_FINSHED, R()->mixer, 77},    {CIR_EVENT_AUDIO_PLAY_FINSHED, other, 78},
      {CIR_EVENT_AUDIO_BW_CHANGED, R()->decoder, 3},     {CIR_EVENT_AUDIO_BW_CHANGED, other, 2},
      {CIR_EVENT_FBM_RRR, R()->retx_req, 0},             {CIR_EVENT_FBM_RRR, other, 0},
  };
  On([&] {
    for (const Case& c : cases) {
      const cir_event_src_t src{CIR_EVENT_SRC_MODULE, c.from};
      if (c.id == CIR_EVENT_FBM_RRR)
        cir_event_dispatch_sync_with_data_param(S()->internal_evtq, c.id, &src, data);
      else
        cir_event_dispatch_sync_with_uint32_param(S()->internal_evtq, c.id, &src, c.value);
    }
  });
  // The order matters as well as the content. If the mixer event of the wrong module were let
  // through, its 78 would stand between 77 and 3.
  const std::vector<std::pair<uint32_t, uint32_t>> want = {{CIR_EVENT_STREAM_RECEIVED_FIRST_PACKET, 0},
                                                           {CIR_EVENT_STREAM_AUDIO_PLAY_FINSHED, 77},
                                                           {CIR_EVENT_STREAM_AUDIO_BW_CHANGED, 3},
                                                           {CIR_EVENT_STREAM_REQUEST_SEND_SCP, 0}};
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> l(got.mu);
    return got.events.size() >= want.size();
  }));
  {
    std::lock_guard<std::mutex> l(got.mu);
    EXPECT_EQ(want, got.events);
  }
  cir_stat_release(data);
  // The stream is detached, and the call has completed, before the queue is released and `got`
  // goes out of scope. The callbacks hold a plain pointer to it.
  cir_stream_set_delegate_evtqueue_with_completion(S(), nullptr);
  osm_evtq_release(deleg);
}

// ---- the device pull -----------------------------------------------------------------------------

TEST_F(RxTest, PullInAnotherFormatResetsTheBufferAndTheResamplerOnce) {
  LogCapture cap(4);
  AtMs(10);
  for (uint32_t i = 0; i < 6; ++i) Feed(i, kVoiced, 0, 1, i == 0);
  std::vector<uint8_t> pcm;
  EXPECT_EQ(0, rx_->Pull(480, &pcm, 48000, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT));
  EXPECT_EQ(480u * 2 * 4, pcm.size());
  // Counts only changes to 48 kHz stereo. The later change to 16 kHz mono writes a different text
  // and is checked through the resampler's rate.
  auto resets = [&] {
    int n = 0;
    for (const auto& l : cap.Lines()) n += l.text.find("output format changes to 48000Hz 2ch") != std::string::npos;
    return n;
  };
  EXPECT_EQ(1, resets());
  On([&] {
    EXPECT_EQ(2u, cir_audio_sample_buff_get_channel_count(R()->asb));
    EXPECT_EQ(2u, cir_node_resampler_get_out_channel(R()->resampler));
  });
  // The on-demand step played into the new format: 960 stereo samples, 480 read.
  EXPECT_EQ(480u, rx_->Snap().asb);
  // The second pull takes exactly the 480 samples left over. The format is unchanged, so there
  // must be no second reset, which would have thrown them away.
  EXPECT_EQ(0, rx_->Pull(480, &pcm, 48000, 2, CIR_AUDIO_SAMPLE_TYPE_FLOAT));
  EXPECT_EQ(1, resets());
  // SHORT mono: again.
  EXPECT_EQ(0, rx_->Pull(160, &pcm, 16000, 1, CIR_AUDIO_SAMPLE_TYPE_SHORT));
  EXPECT_EQ(160u * 2, pcm.size());
  On([&] { EXPECT_EQ(16000u, cir_node_resampler_get_out_sampling_rate(R()->resampler)); });
}

TEST(RxPull, NotStartedStreamAnswersMinus100) {
  rxtest::Rx rx;
  EXPECT_EQ(-100, rx.Pull(480)) << "created";
  ASSERT_TRUE(rx.Open());
  EXPECT_EQ(-100, rx.Pull(480)) << "opened";
}

TEST_F(RxTest, PullRefusesAFrameTooSmallForTheRequest) {
  On([&] {
    // The buffer holds more than the request, so the refusal below can come only from the size of
    // the frame.
    std::vector<float> z(960, 0.25f);
    cir_audio_sample_buff_write(R()->asb, 960, z.data());
  });
  // 480 FLOAT samples need 1920 bytes.
  EXPECT_EQ(-98, rx_->Pull(480, nullptr, 48000, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1919));
  // The size is checked before anything is taken out or played. The refused audio is still there
  // for the next pull.
  EXPECT_EQ(960u, rx_->Snap().asb) << "nothing read";
  EXPECT_EQ(0, rx_->Snap().ondemand);
  std::vector<uint8_t> pcm;
  EXPECT_EQ(0, rx_->Pull(480, &pcm, 48000, 1, CIR_AUDIO_SAMPLE_TYPE_FLOAT, 1920));
  ASSERT_EQ(1920u, pcm.size());
  float f = 0;
  // Offset 1916 is the last of the 480 floats, 479 x 4. Reading it shows that a frame of exactly
  // the needed size is filled to its end.
  memcpy(&f, pcm.data() + 1916, 4);
  EXPECT_EQ(0.25f, f);
}

// ---- threads ---------------------------------------------------------------------------------------

// Real time: a device thread pulls 10 ms every 10 ms for 10 s while a
// talker's packets arrive, other threads run controls and pause and resume
// the stream, and at the end one of them stops it with the pulls still
// going. The sanitizers watch; the play counts still add up.
TEST(RxThreads, PullsWhileControlsPauseResumeAndStopRunElsewhere) {
  rxtest::Rx rx;
  ASSERT_NE(nullptr, rx.s_);
  ASSERT_TRUE(rx.Open());
  ASSERT_TRUE(rx.Start());
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::seconds(10);
  // Two flags, since the threads end at different times: `stopped` ends the controls, while `quit`
  // lets talker and device go on against the stopped stream.
  std::atomic<bool> stopped{false}, quit{false};
  std::atomic<int> ok{0}, refused{0}, other{0};
  std::thread talker([&] {
    auto next = Clock::now();
    for (uint32_t i = 0; !quit; ++i) {
      rxtest::SrcFrame f{};
      f.ts = kTs0 + i * kFrameTs;
      f.seq = static_cast<uint16_t>(1000 + i);
      f.sent = true;
      // A cycle of 150 frames, 3 s: 100 frames of talk and 50 of silence, with the marker on the
      // first talk frame and a single SID frame 10 frames into the silence.
      f.talk = i % 150 < 100;
      f.marker = i % 150 == 0;
      f.sig = f.talk ? kVoiced : kSilent;
      // A new number for each cycle, kept to four bits, so it starts again at 0 after 16 cycles.
      f.chunk = (i / 150) & 0xF;
      f.sid = !f.talk && i % 150 == 110;
      const int frame = f.talk ? static_cast<int>(i % rxtest::OpusPool::kVoiced) : rxtest::OpusPool::kVoiced;
      rx.Put(rxtest::Packet(f, rxtest::Pool().Frame(frame), cir_stream_get_frame_zone(rx.s_)),
             static_cast<int64_t>(osm_time_get_mono_ns()));
      // Sleeping until a computed time keeps the pace at 20 ms on average, even when a packet took
      // long to build. A plain sleep would add each delay to the next.
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
  });
  std::thread device([&] {
    auto next = Clock::now();
    while (!quit) {
      // 0 and -100 are the two answers a pull may give here, played or not started. Anything else
      // lands in `other`, which must stay at 0.
      const int32_t r = rx.Pull(480);
      (r == 0 ? ok : r == -100 ? refused : other)++;
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  std::thread controls([&] {
    for (int k = 0; !stopped; ++k) {
      int32_t v = 0;
      double cover = 0;
      // Goes through 40, 60 and 80 ms, so the target keeps rising and falling while the timer and
      // the pulls use it.
      Ctrl(rx.s_, CIR_STREAM_AUDIO_RX_CTRL_MODIFY_PLAYER, CIR_STREAM_AUDIO_RX_KEY_FSBUFF_GD, 40 + 20 * (k % 3));
      Ctrl(rx.s_, CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, CIR_STREAM_AUDIO_RX_KEY_FSBUFF_GD, &v);
      Ctrl(rx.s_, CIR_STREAM_AUDIO_RX_CTRL_GET_PLAYER, CIR_STREAM_AUDIO_RX_KEY_RT_REQD_COVER, &cover);
      Ctrl(rx.s_, CIR_STREAM_AUDIO_RX_CTRL_MODIFY, CIR_STREAM_AUDIO_RX_KEY_USR_VOLUME, -3.0 * (k % 4));
      CtrlNoPack(rx.s_, CIR_STREAM_AUDIO_RX_CTRL_REPORT_STAT);
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
    }
  });
  std::thread life([&] {
    // A round takes about 750 ms and none begins in the last second, so the stream has normally
    // been resumed again when the stop comes.
    while (Clock::now() < end - std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
      EXPECT_TRUE(cir_stream_pause_with_completion(rx.s_));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_TRUE(cir_stream_resume_with_completion(rx.s_));
    }
    std::this_thread::sleep_until(end);
    EXPECT_TRUE(cir_stream_stop(rx.s_, nullptr));
    stopped = true;
  });
  // The order of the joins matters. `life` sets the flag that ends `controls`, and the device must
  // still be pulling for 100 ms afterwards to meet the stopped stream; only then are the last two
  // told to quit.
  life.join();
  controls.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // pulls of a stopped stream
  quit = true;
  device.join();
  talker.join();
  EXPECT_EQ(0, other.load());
  // Ten seconds at 10 ms are about 1000 pulls, and pauses take 150 ms of every 750, so some 800
  // could be answered. The low limit leaves room for slow sanitizer runs.
  EXPECT_GT(ok.load(), 200) << "pulls of the 10 s are answered";
  EXPECT_GT(refused.load(), 0) << "paused and stopped";
  const cir_audio_rx_stats_t st = [&] {
    cir_audio_rx_stats_t v{};
    rx.On([&] { v = rx.rec()->st; });
    return v;
  }();
  printf("[ threads ] pulls %d answered, %d refused; ticks %lld, on-demand %lld, played %lld, P-PLC %lld, G-PLC %lld, "
         "enough %lld, removed %lld, received %lld\n",
         ok.load(), refused.load(), static_cast<long long>(st.ticks), static_cast<long long>(st.ondemand),
         static_cast<long long>(st.played), static_cast<long long>(st.pplc), static_cast<long long>(st.gplc),
         static_cast<long long>(st.enough), static_cast<long long>(st.removed), static_cast<long long>(st.rx_pkts));
  EXPECT_GT(st.played, 0);
  // Each timer tick and each on-demand step ends in exactly one of the four outcomes. A step lost
  // or counted twice between the timer and the pulling thread would break the sum.
  EXPECT_EQ(st.ticks + st.ondemand, st.enough + st.played + st.gplc + st.pplc);
}

// ---- real audio ------------------------------------------------------------------------------------

void WriteWav16(const std::string& path, const std::vector<float>& x, uint32_t rate) {
  std::ofstream f(path, std::ios::binary);
  // Writes the value's bytes as they lie in memory. WAV is little-endian, so this holds on
  // little-endian hosts.
  auto u32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<uint32_t>(x.size() * 2);
  f.write("RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file: the header has 44, so 44 - 8 = 36 plus
  // the samples.
  u32(36 + bytes);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(bytes);
  // The upper clamp is one step below 1. A sample of 1.0 would otherwise scale to 32768, which
  // doesn't fit into 16 bits, while -1.0 gives -32768, which does.
  for (float v : x) u16(static_cast<uint16_t>(static_cast<int16_t>(std::lround(std::clamp(v, -1.f, 32767.f / 32768) * 32768))));
}

std::string RunText(const std::string& cmd) {
  std::string out;
  // If the command can't be started the text stays empty. Field then gives NAN, and since no
  // comparison with NAN holds, the checks on it fail instead of passing unnoticed.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Takes the first place where the name stands and reads the number right behind it. atof skips
// leading blanks, so the column padding in sox's output does no harm.
double Field(const std::string& text, const std::string& name) {
  const size_t at = text.find(name);
  return at == std::string::npos ? NAN : atof(text.c_str() + at + name.size());
}

// A 1 kHz tone at -20 dBFS, Opus-coded, through a link that loses 5 % of
// the packets, pulled at 48 kHz on the test clock: sox and numpy hear the
// tone at its frequency and level once the open's 1000 ms fade-in is over,
// and concealment leaves no gap of silence.
TEST(RxTone, OpusToneThroughALossyLinkIsPlayedAsTheTone) {
  ASSERT_EQ(0, kdispatch_testclock_enable());
  constexpr int kFrames = 250;  // 5 s
  // 460 pulls of 10 ms end 400 ms before the 5 s of tone do, so the end of the talk stays out of
  // the recording.
  constexpr int kTicks = 460;   // 4.6 s of playout
  std::vector<float> played;
  int64_t pplc = 0;
  size_t delivered = 0;
  {
    rxtest::Rx rx;
    ASSERT_NE(nullptr, rx.s_);
    ASSERT_TRUE(rx.Open());
    const auto start = static_cast<int64_t>(kdispatch_now_ns());
    ASSERT_TRUE(rx.Start());
    const rxtest::Tone tone = rxtest::ToneTalk(kFrames, start + 3 * kMs, 64000);
    ASSERT_EQ(static_cast<size_t>(kFrames), tone.opus.size());
    cir_link_sim_params_t link{};
    link.base_delay_ms = 50;
    link.loss = 0.05;
    const std::vector<rxtest::Arrival> arrivals = rxtest::Deliver(
        tone.src, link, {}, 21, cir_stream_get_frame_zone(rx.s_), [&](size_t i) { return tone.opus[i]; });
    delivered = arrivals.size();
    rxtest::DeviceThread device;
    const bool ok = rxtest::Play(rx, device, rxtest::Schedule(start, kTicks, arrivals), arrivals, 480,
                                 [&](const rxtest::Event& e, const std::vector<uint8_t>& bytes) {
                                   // Ticks and arrivals bring no audio. They only need the queue
                                   // to finish what fell due, so that the next pull meets a
                                   // settled stream.
                                   if (e.kind != rxtest::kPull) {
                                     rx.Sync();
                                     return;
                                   }
                                   const size_t n = bytes.size() / sizeof(float);
                                   const size_t at = played.size();
                                   played.resize(at + n);
                                   memcpy(played.data() + at, bytes.data(), n * sizeof(float));
                                 });
    ASSERT_TRUE(ok);
    pplc = rx.Snap(false).pplc;
  }
  kdispatch_testclock_disable();
  // 98 % of 250 is 245. At 5 % loss about 237 packets arrive, so the check fails if the link drops
  // next to nothing.
  EXPECT_LT(delivered, static_cast<size_t>(kFrames) * 98 / 100) << "the link lost packets";
  EXPECT_GT(pplc, 0) << "losses were concealed";
  // Each of the 460 pulls gave its full 480 samples, so a position in the recording is also a
  // time: sample 57600 is at 1.2 s.
  ASSERT_EQ(static_cast<size_t>(kTicks) * 480, played.size());

  char dir_tmpl[] = "/tmp/cir_arx_tone.XXXXXX";
  // mkdtemp writes the name it chose into the template, so the path is read from there afterwards.
  ASSERT_NE(nullptr, mkdtemp(dir_tmpl));
  const std::string dir = dir_tmpl;
  const std::string wav = dir + "/tone.wav";
  WriteWav16(wav, played, rxtest::kRate);
  // From 1.2 s (the fade-in ends 1 s after the first played sample) to 4.5 s.
  const std::string mine =
      RunText(std::string(CIR_TEST_PYTHON) + " " + CIR_TEST_TONE_CHECK + " " + wav + " 1.2 4.5 2>&1");
  // sox's trim takes a start and a length: 3.3 s from 1.2 s on ends at 4.5 s, the same stretch the
  // other check looks at.
  const std::string sox = RunText(std::string(CIR_TEST_SOX) + " " + wav + " -n trim 1.2 3.3 stat 2>&1");
  // The files are removed before the checks, so a failing run leaves nothing behind. The text of
  // both tools is attached to the failures instead.
  std::remove(wav.c_str());
  rmdir(dir.c_str());
  printf("[ tone ] delivered %zu of %d, P-PLC %lld; numpy: %s", delivered, kFrames, static_cast<long long>(pplc),
         mine.c_str());
  SCOPED_TRACE(mine + sox);
  EXPECT_NEAR(1000.0, Field(mine, "freq="), 10.0);
  EXPECT_NEAR(-20.0, Field(mine, "level="), 3.0);
  EXPECT_LE(Field(mine, "quiet_ms="), 60.0) << "no run of more than 60 ms below -60 dBFS";
  EXPECT_NEAR(1000.0, Field(sox, "Rough   frequency:"), 10.0);
  // sox gives the RMS, and a sine's peak is that times the square root of 2. A peak of 0.1 has an
  // RMS of 0.0707, and 20 log10(0.0707 x 1.414) is -20.
  EXPECT_NEAR(-20.0, 20 * std::log10(Field(sox, "RMS     amplitude:") * std::sqrt(2.0)), 3.0);
}

// The largest value of a moving window kept between reads is the one a full
// scan finds, as samples come in and leave: runs of rising and falling
// values, repeats of the largest, several samples at one time, reads after
// each sample and after several.
TEST(RxWindowMax, KeptLargestValueIsTheFullScansAsSamplesComeAndGo) {
  osm_mvwnd_t* w = osm_mvwnd_create(nullptr, "test-wnd", 1000 * OSM_NS_PER_MS);
  ASSERT_NE(w, nullptr);
  // The reference answer: walks the window's whole list, starting from the floor, with nothing
  // remembered from one call to the next.
  auto full_scan = [&](int64_t floor) {
    int64_t most = floor;
    for (osm_list_t* n = osm_mvwnd_head(w)->next; n != osm_mvwnd_head(w); n = n->next) {
      const auto* el = static_cast<const osm_mvwnd_elem_t*>(static_cast<osm_array_elem_t*>(n->owner)->u.obj);
      most = std::max(most, el->u.val);
    }
    return most;
  };
  // What is remembered between reads. It must start zeroed and belong to one window only, as it
  // describes the samples seen there so far.
  cir_audio_rx_wnd_max_t kept{};
  EXPECT_EQ(_rx_wnd_max(w, &kept, 7), 7) << "an empty window gives the floor";
  uint64_t seed = 12345;
  int64_t t = 0;
  for (int i = 0; i < 3000; ++i) {
    // A linear congruential step from a fixed seed, so each run sees the same samples. The upper
    // bits are used because the low ones of such a generator repeat after short periods.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint32_t r = static_cast<uint32_t>(seed >> 33);
    // Mostly 10 ms apart, now and then at the same time or after a long gap.
    t += (r % 17 == 0) ? 0 : (r % 29 == 0) ? 700 * OSM_NS_PER_MS : 10 * OSM_NS_PER_MS;
    // Blocks of 50: random values below 400, then a fall from 1000 to 510. In a fall the largest
    // sample is also the oldest, so as it leaves the window the answer has to step down to a later
    // one.
    const int64_t v = (i / 50) % 2 ? 1000 - i % 50 * 10 : static_cast<int64_t>(r % 400);
    ASSERT_TRUE(osm_mvwnd_val_update(w, &t, v, nullptr));
    if (r % 3 == 0) continue;  // some reads see several new samples
    ASSERT_EQ(_rx_wnd_max(w, &kept, 0), full_scan(0)) << "sample " << i;
    // Both floors share the same kept record, so a floor must not be stored as if it were a
    // sample. With 390 as the largest value this read gives 500, and the next one with floor 0
    // must give 390 again.
    ASSERT_EQ(_rx_wnd_max(w, &kept, 500), full_scan(500)) << "sample " << i << ", floor 500";
  }
  osm_mvwnd_release(w);
}

}  // namespace
