#include "callengine/stream/mrl_fps_regulator.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "callengine/stream/mrl_fps_regulator_int.h"
#include "runtime/osm_workqueue.h"

namespace {

struct Snap {
  uint32_t state;
  int64_t fps;
  int64_t tpf;
  int64_t carried;
  int32_t drops;
};

struct Step {
  char op;  // G send, D drop, R reset, E end
  int64_t tick;
  bool answer;
  Snap before;
};

class FpsRegulator : public ::testing::Test {
 protected:
  void SetUp() override {
    zone_ = osm_zone_create("fps-test");
    wq_ = osm_workqueue_create(nullptr, "fps-test-wq", 1);
    ASSERT_NE(wq_, nullptr);
  }
  void TearDown() override {
    if (reg_) mrl_fps_regulator_release(reg_);
    Flush();
    osm_workqueue_release(wq_);
    osm_obj_release_default(zone_);
  }
  mrl_fps_regulator_t* Make(int64_t clock, int64_t fps, int64_t min_fps = 0, int64_t max_drop = 0,
                            int64_t mon = 2, int64_t stable = 3, int32_t msc = 3) {
    mrl_fps_regulator_param_t p{clock, fps, min_fps, max_drop, mon, stable, msc};
    if (reg_) mrl_fps_regulator_release(reg_);
    reg_ = mrl_fps_regulator_create(zone_, "cam", wq_, &p);
    return reg_;
  }
  void Flush() {
    osm_workqueue_sync(wq_, [](void*) {}, nullptr);
  }
  // The send path: ask, and record the frame when allowed.
  bool Send(int64_t tick) {
    bool ok = mrl_fps_regulator_get_timing(reg_, tick);
    if (ok) mrl_fps_regulator_record_tx_op(reg_, tick);
    return ok;
  }
  void Drop(int64_t tick) { mrl_fps_regulator_notify_encoder_frame_drop(reg_, tick); }
  void Reset() {
    osm_workqueue_sync(wq_, [](void* r) { mrl_fps_regulator_reset(static_cast<mrl_fps_regulator_t*>(r)); }, reg_);
  }
  Snap Read() {
    Snap s{};
    struct Arg {
      mrl_fps_regulator_t* r;
      Snap* s;
    } a{reg_, &s};
    osm_workqueue_sync(
        wq_,
        [](void* p) {
          auto* a = static_cast<Arg*>(p);
          *a->s = Snap{a->r->state, a->r->cur_fps, a->r->tick_per_frm, a->r->carried, a->r->drop_cnt};
        },
        &a);
    return s;
  }

  osm_zone_t* zone_ = nullptr;
  osm_workqueue_t* wq_ = nullptr;
  mrl_fps_regulator_t* reg_ = nullptr;
};

// Pacing at 90 kHz and 30 fps (3000 ticks per frame): each row sends a first
// frame at `first`, then asks for a frame `gap` ticks later.
struct PacingCase {
  const char* what;
  int64_t first;
  int64_t gap;
  bool allowed;
};
const PacingCase kPacing[] = {
    {"one tick short of a frame period", 90000, 2999, false},
    {"exactly a frame period", 90000, 3000, true},
    {"an equal tick", 90000, 0, false},
    {"an earlier tick", 90000, -3000, false},
    {"a long pause", 90000, 900000, true},
};

TEST_F(FpsRegulator, PacesByFramePeriod) {
  for (const PacingCase& c : kPacing) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(Make(90000, 30), nullptr);
    EXPECT_TRUE(Send(c.first)) << "the first frame after creation is always allowed";
    EXPECT_EQ(Send(c.first + c.gap), c.allowed);
  }
}

TEST_F(FpsRegulator, CarriesTheRemainderToTheNextFrame) {
  ASSERT_NE(Make(90000, 30), nullptr);
  ASSERT_TRUE(Send(90000));
  ASSERT_TRUE(Send(94500));  // 1500 ticks beyond a frame period are carried
  EXPECT_EQ(Read().carried, 1500);
  EXPECT_FALSE(Send(95999));
  EXPECT_TRUE(Send(96000));
}

TEST_F(FpsRegulator, FirstFrameAfterResetIsAllowed) {
  ASSERT_NE(Make(90000, 30), nullptr);
  ASSERT_TRUE(Send(90000));
  EXPECT_FALSE(Send(90001));
  Reset();
  EXPECT_TRUE(Send(90001));
}

// Steps with a 2-second window: `drops` drops inside the window, then a frame
// past the window applies the step.
struct StepCase {
  int32_t drops;
  int64_t max_drop;
  int64_t step;
};
const StepCase kSteps[] = {
    {5, 0, 3},  // 2.5 drops a second, rounded up
    {4, 0, 2},
    {1, 0, 1},  // 0.5 rounded up
    {5, 2, 2},  // the cap turns 3 into 2
};

TEST_F(FpsRegulator, StepsByRoundedDropsPerSecond) {
  const int64_t cr = 90000;
  for (const StepCase& c : kSteps) {
    SCOPED_TRACE(testing::Message() << c.drops << " drops, max drop " << c.max_drop);
    ASSERT_NE(Make(cr, 30, 0, c.max_drop, 2, 10, 0), nullptr);
    EXPECT_EQ(Read().state, MRL_FPS_REG_MEASURING) << "a measure-start count of 0 starts measuring";
    for (int32_t i = 0; i < c.drops; ++i) Drop(cr + 100 * (i + 1));
    ASSERT_TRUE(Send(cr));
    EXPECT_EQ(Read().fps, 30) << "no step inside the first window";
    // Past the window from the measure start (0), the drops still inside it.
    ASSERT_TRUE(Send(cr * 2 + 1));
    Snap s = Read();
    EXPECT_EQ(s.fps, 30 - c.step);
    EXPECT_EQ(s.tpf, cr / (30 - c.step));
    EXPECT_EQ(s.drops, 0);
    EXPECT_EQ(s.state, MRL_FPS_REG_MEASURING);
  }
}

TEST_F(FpsRegulator, DropsOutsideTheWindowAreTrimmed) {
  const int64_t cr = 90000;
  ASSERT_NE(Make(cr, 30, 0, 0, 2, 100, 0), nullptr);
  // Two drops older than the 2-second window at the frame's tick and one
  // inside: a step of 1 (three drops would give 2).
  Drop(cr / 4);
  Drop(cr / 2);
  Drop(cr * 2);
  ASSERT_TRUE(Send(cr * 2 + cr / 2 + 1));
  EXPECT_EQ(Read().fps, 29);
}

TEST_F(FpsRegulator, InitMovesToMeasuringOrStable) {
  const int64_t cr = 90000;
  ASSERT_NE(Make(cr, 30, 0, 0, 2, 3, 2), nullptr);
  EXPECT_EQ(Read().state, MRL_FPS_REG_INIT);
  Drop(cr);
  EXPECT_EQ(Read().state, MRL_FPS_REG_INIT);
  Drop(cr + 10);
  EXPECT_EQ(Read().state, MRL_FPS_REG_MEASURING);

  ASSERT_NE(Make(cr, 30, 0, 0, 2, 3, 2), nullptr);
  ASSERT_TRUE(Send(cr));
  Drop(cr + 1);
  ASSERT_TRUE(Send(cr * 4 - 1));
  EXPECT_EQ(Read().state, MRL_FPS_REG_INIT) << "one tick short of the stable window";
  ASSERT_TRUE(Send(cr * 4));
  EXPECT_EQ(Read().state, MRL_FPS_REG_STABLE);
  Drop(cr * 5);
  Drop(cr * 5 + 1);
  EXPECT_EQ(Read().state, MRL_FPS_REG_STABLE) << "stable is left only through a new regulator";
}

TEST_F(FpsRegulator, ReachingTheMinimumEndsMeasuring) {
  const int64_t cr = 90000;
  ASSERT_NE(Make(cr, 10, 8, 0, 1, 100, 0), nullptr);
  for (int i = 0; i < 5; ++i) Drop(cr / 2 + i);
  ASSERT_TRUE(Send(cr + cr / 2 - 1));  // past the 1-second window, drops inside it
  Snap s = Read();
  EXPECT_EQ(s.fps, 8) << "a step of 5 stops at the minimum";
  EXPECT_EQ(s.state, MRL_FPS_REG_STABLE);
}

TEST_F(FpsRegulator, WithoutMinimumTheRateStopsAtOneFps) {
  // Also at a clock slower than the frame rate, where a frame period would
  // round to 0 ticks: the remainder step must never divide by it.
  for (int64_t cr : {int64_t{90000}, int64_t{1000000}, int64_t{3}}) {
    SCOPED_TRACE(cr);
    ASSERT_NE(Make(cr, 5, 0, 0, 1, 1000, 0), nullptr);
    int64_t measure_start = 0;
    for (int round = 0; round < 3; ++round) {
      for (int i = 0; i < 10; ++i) Drop(measure_start + cr / 2 + 1);
      measure_start += cr + 1;  // past the 1-second window, the drops inside it
      ASSERT_TRUE(Send(measure_start));
    }
    Snap s = Read();
    EXPECT_EQ(s.fps, 1);
    EXPECT_EQ(s.tpf, cr);
    EXPECT_EQ(s.state, MRL_FPS_REG_MEASURING);
  }
}

TEST_F(FpsRegulator, RefusesBadCreateRecords) {
  const mrl_fps_regulator_param_t bad[] = {
      {0, 30, 0, 0, 2, 3, 1}, {90000, 0, 0, 0, 2, 3, 1}, {90000, 30, 0, 0, 0, 3, 1}, {90000, 30, 0, 0, 2, 0, 1},
      {INT64_MAX / 2, 30, 0, 0, 3, 3, 1},  // the window would overflow
  };
  for (const auto& p : bad) EXPECT_EQ(mrl_fps_regulator_create(zone_, "bad", wq_, &p), nullptr);
  EXPECT_EQ(mrl_fps_regulator_create(zone_, "bad", wq_, nullptr), nullptr);
  const mrl_fps_regulator_param_t good{90000, 30, 0, 0, 2, 3, 1};
  EXPECT_EQ(mrl_fps_regulator_create(zone_, "bad", nullptr, &good), nullptr);
}

TEST_F(FpsRegulator, PostedTasksKeepTheRegulatorAlive) {
  ASSERT_NE(Make(90000, 30), nullptr);
  // Hold the queue so the posted tasks wait behind the release.
  std::atomic<bool> go{false};
  osm_workqueue_async(
      wq_, [](void* g) { while (!static_cast<std::atomic<bool>*>(g)->load()) std::this_thread::yield(); }, &go);
  mrl_fps_regulator_record_tx_op(reg_, 90000);
  mrl_fps_regulator_notify_encoder_frame_drop(reg_, 90001);
  mrl_fps_regulator_release(reg_);
  reg_ = nullptr;
  go = true;
  Flush();  // ASan reports a use after free if a task outlived its reference
}

// Random send, drop and reset sequences against the Python model: answer,
// state, rate, frame period, remainder and listed drops after every step.
TEST_F(FpsRegulator, AgreesWithModelOverRandomSequences) {
  std::mt19937_64 rng(20261218);
  std::ostringstream trace, mine;
  for (int64_t cr : {int64_t{90000}, int64_t{1000000}}) {
    for (int seq = 0; seq < 5000; ++seq) {
      const int64_t fps = 5 + static_cast<int64_t>(rng() % 26);
      const int64_t min_fps = (rng() % 2) ? 0 : static_cast<int64_t>(rng() % fps);
      const int64_t max_drop = static_cast<int64_t>(rng() % 4);
      const int64_t mon = 1 + static_cast<int64_t>(rng() % 3);
      const int64_t stable = 1 + static_cast<int64_t>(rng() % 4);
      const int32_t msc = static_cast<int32_t>(rng() % 4);
      ASSERT_NE(Make(cr, fps, min_fps, max_drop, mon, stable, msc), nullptr);
      trace << "P " << cr << ' ' << fps << ' ' << min_fps << ' ' << max_drop << ' ' << mon << ' ' << stable << ' '
            << msc << '\n';
      int64_t t = 1 + static_cast<int64_t>(rng() % cr);
      const int64_t tpf = cr / fps;
      const int ops = 10 + static_cast<int>(rng() % 40);
      // The steps run as a chain of tasks on the regulator's queue, as the
      // send path would: each reads the state the previous step left (its
      // posted record or drop ran in between), runs its own step with the
      // timing asked inline, then posts the next step.
      struct Chain {
        mrl_fps_regulator_t* r;
        osm_workqueue_t* wq;
        std::vector<Step> steps;
        size_t i;
        std::promise<void> done;
      };
      static const osm_workqueue_fn run = [](void* p) {
        auto* c = static_cast<Chain*>(p);
        Step& st = c->steps[c->i];
        mrl_fps_regulator_t* r = c->r;
        st.before = Snap{r->state, r->cur_fps, r->tick_per_frm, r->carried, r->drop_cnt};
        if (st.op == 'G') {
          st.answer = mrl_fps_regulator_get_timing(r, st.tick);
          if (st.answer) mrl_fps_regulator_record_tx_op(r, st.tick);
        } else if (st.op == 'D') {
          mrl_fps_regulator_notify_encoder_frame_drop(r, st.tick);
        } else if (st.op == 'R') {
          mrl_fps_regulator_reset(r);
        }
        if (++c->i < c->steps.size()) {
          osm_workqueue_async(c->wq, run, c);
        } else {
          c->done.set_value();
        }
      };
      Chain chain{reg_, wq_, {}, 0, {}};
      for (int i = 0; i <= ops; ++i) {
        const uint64_t pick = rng() % 100;
        chain.steps.push_back(Step{i == ops ? 'E' : (pick < 2 ? 'R' : (pick < 40 ? 'D' : 'G')), t, false, {}});
        if (chain.steps.back().op == 'R') trace << "R\n";
        else if (chain.steps.back().op != 'E') trace << chain.steps.back().op << ' ' << t << '\n';
        // Mostly about a frame period, sometimes a jump of seconds.
        t += (rng() % 10 == 0) ? static_cast<int64_t>(rng() % (3 * cr)) : static_cast<int64_t>(rng() % (2 * tpf + 1));
      }
      std::future<void> finished = chain.done.get_future();
      osm_workqueue_async(wq_, run, &chain);
      finished.wait();
      for (size_t i = 1; i < chain.steps.size(); ++i) {
        const Snap& b = chain.steps[i].before;
        mine << (chain.steps[i - 1].answer ? 1 : 0) << ' ' << b.state << ' ' << b.fps << ' ' << b.tpf << ' '
             << b.carried << ' ' << b.drops << '\n';
      }
    }
  }
  char in_path[] = "/tmp/fps-trace-XXXXXX";
  int fd = mkstemp(in_path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string out_path = std::string(in_path) + ".out";
  { std::ofstream(in_path) << trace.str(); }
  std::string cmd = std::string(MRL_TEST_PYTHON) + " " + MRL_TEST_FPS_MODEL + " < " + in_path + " > " + out_path;
  int rc = std::system(cmd.c_str());
  std::ifstream got(out_path);
  std::stringstream model;
  model << got.rdbuf();
  std::remove(in_path);
  std::remove(out_path.c_str());
  ASSERT_EQ(rc, 0);
  // Compare line by line so a failure names the first differing step.
  std::istringstream a(mine.str()), b(model.str());
  std::string la, lb;
  int line = 0;
  while (std::getline(a, la)) {
    ++line;
    ASSERT_TRUE(std::getline(b, lb)) << "model ended early at step " << line;
    ASSERT_EQ(la, lb) << "step " << line;
  }
  EXPECT_FALSE(std::getline(b, lb)) << "model gave more steps";
  EXPECT_GT(line, 100000);
}

}  // namespace
