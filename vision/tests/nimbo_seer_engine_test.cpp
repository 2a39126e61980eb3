// The engine: one pipeline on the calling thread, several on their workers,
// failures raised only after every pipeline has finished, runtime options,
// and engines built and used on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nimbo_seer.h"
#include "nimbo_seer_builder.h"
#include "nimbo_seer_engine.h"
#include "nimbo_test_stages.h"

namespace {

using namespace nimbo;
using namespace nimbo::testing;

// Sets up stages that log, sleep, fail on demand or write a face. Their hooks refer to the
// fixture's fields, and each engine is a local of its test, so its workers are gone before those
// fields are.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerProbe("EA", log);
    registerProbe("EB", log);
    registerProbe("ESlow", log, {true, true, [this](const std::string&) {
                                   // The pause comes before the flag is set, so a process call
                                   // that returned without waiting would find the flag still
                                   // false.
                                   std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                   slowFinished = true;
                                 }, {}});
    registerProbe("EFail", log, {true, true, [this](const std::string&) {
                                   // Reads and clears the flag in one step, so setting it once
                                   // makes exactly one run fail and the next frame goes through.
                                   if (failNext.exchange(false)) throw std::runtime_error("boom");
                                 }, {}});
    registerProbe("ELip", log, {true, true, {}, [](const StageOptions&, RuntimeSetting* s) {
                                  s->set(NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.5f, true);
                                }});
    registerStageForTesting("EFace", [](const std::shared_ptr<RuntimeSetting>&) {
      // Writes one face per frame.
      class FaceStage : public Stage {
       public:
        FaceStage() : Stage("EFace") {}
        bool process(const Frame&, FrameResult& result) override {
          result.faces.emplace_back().rect = {1, 2, 3, 4};
          return true;
        }
      };
      return std::make_unique<FaceStage>();
    });
  }

  // The builder ends with this function, so the engine returned must not depend on it.
  std::unique_ptr<NimboSeer> engine(const std::string& json, bool timing = false) {
    NimboSeerBuilder builder;
    builder.addPipelineGraphJson(json);
    builder.enableMesure(timing);
    return builder.build();
  }

  // Gives null for EFace, which is not a probe, so the tests ask only for the other stages.
  static ProbeStage* probe(const NimboSeer& e, size_t pipeline, size_t stage) {
    return dynamic_cast<ProbeStage*>(e.impl().pipelines().at(pipeline)->stages().at(stage).get());
  }

  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  // Atomic because a worker thread writes it while the test's own thread reads it.
  std::atomic<bool> slowFinished{false};
  std::atomic<bool> failNext{false};
  std::vector<uint8_t> pixels = std::vector<uint8_t>(16 * 8 * 3);
  // Must stay declared after pixels, whose data it is built from: 16 × 8 × 3 = 384 bytes.
  Frame frame{pixels.data(), 16, 8, NIMBO_FRAME_BGR, 0, 0};
};

TEST_F(EngineTest, OnePipelineRunsOnTheCallingThread) {
  const auto e = engine(R"([{"name":"one","pipeline":[{"name":"EA"},{"name":"EFace"}]}])");
  const FrameResult result = e->process(frame);
  EXPECT_EQ(probe(*e, 0, 0)->runThread(), std::this_thread::get_id());
  EXPECT_EQ(result.faces.size(), 1u);
}

TEST_F(EngineTest, SeveralPipelinesRunOnTheirWorkersAndAreAllAwaited) {
  const auto e = engine(R"([{"name":"p0","pipeline":[{"name":"ESlow"}]},
                            {"name":"p1","pipeline":[{"name":"EA"},{"name":"EFace"}]}])",
                        true);
  const FrameResult result = e->process(frame);
  EXPECT_TRUE(slowFinished);  // the call returned only after the slow pipeline
  // A set keeps equal ids once, so three entries mean that both pipelines ran on threads of their
  // own and neither on the caller's.
  const std::set<std::thread::id> threads{probe(*e, 0, 0)->runThread(),
                                          probe(*e, 1, 0)->runThread(),
                                          std::this_thread::get_id()};
  EXPECT_EQ(threads.size(), 3u);
  // Only p1 writes a face, so it must have been carried from that worker into the common result.
  EXPECT_EQ(result.faces.size(), 1u);
  // Collected in a set because the check concerns which stages were timed, not the order in which
  // two parallel pipelines report.
  std::set<std::string> timed;
  for (const Measurement& m : result.measurements) timed.insert(m.stageName);
  EXPECT_EQ(timed, (std::set<std::string>{"ESlow", "EA", "EFace"}));
}

TEST_F(EngineTest, FailureIsRaisedAfterEveryPipelineFinishedAndTheEngineGoesOn) {
  const auto e = engine(R"([{"pipeline":[{"name":"EFail"}]},{"pipeline":[{"name":"ESlow"}]}])");
  failNext = true;
  EXPECT_THROW(e->process(frame), std::runtime_error);
  // The failing pipeline is done long before the slow one, so a true flag here shows that the
  // exception was held back until both had finished.
  EXPECT_TRUE(slowFinished);
  // Cleared so that the last check speaks for the second frame alone.
  slowFinished = false;
  EXPECT_NO_THROW(e->process(frame));
  EXPECT_TRUE(slowFinished);
}

TEST_F(EngineTest, EarliestFailedPipelineIsTheOneRaised) {
  // Throws a different type from EFail. Neither type derives from the other, so the catch below
  // accepts only this one.
  registerProbe("EFail2", log, {true, true, [](const std::string&) {
                                  throw std::logic_error("second");
                                }, {}});
  const auto e = engine(R"([{"pipeline":[{"name":"EA"}]},{"pipeline":[{"name":"EFail2"}]},
                            {"pipeline":[{"name":"EFail"}]}])");
  // Pipelines 1 and 2 now both fail while pipeline 0 succeeds. The error from pipeline 1 has to be
  // the one raised, whichever worker finishes first.
  failNext = true;
  try {
    e->process(frame);
    FAIL() << "no failure";
  } catch (const std::logic_error& err) {
    EXPECT_STREQ(err.what(), "second");
  }
}

TEST_F(EngineTest, NoPipelinesGiveAnEmptyResult) {
  // Empty text, an empty list and a pipeline whose only stage name is unknown all build an engine
  // that processes frames and returns nothing.
  for (const char* json : {"", "[]", R"([{"pipeline":[{"name":"NoSuchStage"}]}])"}) {
    const auto e = engine(json);
    const FrameResult result = e->process(frame);
    EXPECT_TRUE(result.faces.empty());
    EXPECT_TRUE(result.measurements.empty());
    EXPECT_TRUE(result.figureSegment.data.empty());
  }
}

TEST_F(EngineTest, RuntimeOptionsBelongToOneEngine) {
  const auto with = engine(R"([{"pipeline":[{"name":"ELip"}]},{"pipeline":[{"name":"ELip"}]}])");
  const auto without = engine(R"([{"pipeline":[{"name":"EA"}]}])");
  EXPECT_EQ(with->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.5f);
  with->setRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.3f);
  EXPECT_EQ(with->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.3f);
  EXPECT_EQ(probe(*with, 0, 0)->setting(), probe(*with, 1, 0)->setting());  // one key, shared

  // No stage of this engine registered the key, so the call has no effect and the read below still
  // gives 0.
  without->setRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD, 0.3f);
  EXPECT_EQ(without->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD), 0.0f);
  EXPECT_EQ(without->getRuntimeOption(7), 0.0f);
}

TEST_F(EngineTest, HostThreadUsesOptionsWhileFramesAreProcessed) {
  const auto e = engine(R"([{"pipeline":[{"name":"ELip"},{"name":"EFace"}]},
                            {"pipeline":[{"name":"EA"}]}])");
  std::atomic<bool> stop{false};
  std::thread host([&] {
    float v = 0.0f;
    while (!stop) {
      // Feeds back each value read plus 0.01, so writes and reads keep overlapping the frames. The
      // values themselves are not checked.
      e->setRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD, v);
      v = e->getRuntimeOption(NIMBO_OPTION_LIP_SEG_THRESHOLD) + 0.01f;
    }
  });
  // EXPECT rather than ASSERT: an early return would destroy the host thread while it can still be
  // joined, which ends the program.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(e->process(frame).faces.size(), 1u);
  // Must come before join, as the host thread loops until it sees this flag.
  stop = true;
  host.join();
}

TEST_F(EngineTest, EnginesBuiltAndUsedOnSeveralThreads) {
  std::vector<std::thread> hosts;
  std::atomic<int> faces{0};
  for (int t = 0; t < 3; ++t) {
    hosts.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        nimbo_seer_builder builder = nullptr;
        nimbo_seer_builder_create(&builder);
        nimbo_seer_builder_add_pipeline_graph_json(
            builder, R"([{"pipeline":[{"name":"ELip"},{"name":"EFace"}]},
                         {"pipeline":[{"name":"EA"}]}])");
        nimbo_seer seer = nullptr;
        // A failed build adds no faces for this round, so the total at the end falls short and the
        // test fails.
        if (nimbo_seer_builder_build(builder, &seer) != NIMBO_OK) continue;
        nimbo_seer_builder_delete(builder);
        nimbo_frame f = nullptr;
        const uint8_t* planes[1] = {pixels.data()};
        nimbo_frame_create(planes, 1, 16, 8, nullptr, NIMBO_FRAME_BGR, 0, &f);
        for (int i = 0; i < 5; ++i) {
          nimbo_seer_result record{};
          if (nimbo_seer_process(seer, f, &record) == NIMBO_OK) faces += record.face_count;
        }
        float value = 0.0f;
        nimbo_seer_get_runtime_option(seer, NIMBO_OPTION_LIP_SEG_THRESHOLD, &value);
        // Every round builds a new engine, so the value is the registered default whatever the
        // other threads do.
        EXPECT_EQ(value, 0.5f);
        nimbo_frame_delete(f);
        nimbo_seer_delete(seer);
      }
    });
  }
  for (std::thread& h : hosts) h.join();
  // 3 threads × 5 rounds × 5 frames with one face each make 75. Any failed call would lower the
  // sum.
  EXPECT_EQ(faces.load(), 3 * 5 * 5);
}

}  // namespace
