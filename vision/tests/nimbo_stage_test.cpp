// The stage class family: the InternalStage split, forwarding to the base
// stage, and the skipping protocol.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbo_seer.h"
#include "nimbo_stage.h"
#include "nimbo_test_stages.h"

namespace {

using namespace nimbo;
using namespace nimbo::testing;
using Events = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so log and result start out fresh every time.
class StageTest : public ::testing::Test {
 protected:
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::vector<uint8_t> pixels = std::vector<uint8_t>(8 * 8 * 3);
  // Members are initialised in the order of their declaration, so pixels has to stay above frame,
  // which takes its data pointer.
  Frame frame{pixels.data(), 8, 8, NIMBO_FRAME_RGB, 0, 0};
  FrameResult result;
};

// process() asks shouldRun first and returns true when the answer is no, so a stage that sits out
// does not stop the pipeline. Otherwise it returns what run() returned, and afterRun is called
// even when that is false.
TEST_F(StageTest, InternalStageSplit) {
  struct Case {
    const char* what;
    ProbeBehaviour behaviour;
    bool processResult;
    Events events;
  };
  // The braces fill ProbeBehaviour in field order: runResult, shouldRun, duringRun, duringInit.
  const Case cases[] = {
      {"shouldRun false", {true, false, {}, {}}, true, {"shouldRun:S"}},
      {"run true", {true, true, {}, {}}, true, {"shouldRun:S", "run:S", "afterRun:S"}},
      {"run false", {false, true, {}, {}}, false, {"shouldRun:S", "run:S", "afterRun:S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The stage of the previous round logged its destroy event on leaving the loop body, after its
    // events had been checked. Without this the next case would begin with "destroy:S".
    log->clear();
    ProbeStage stage("S", log, c.behaviour);
    EXPECT_EQ(stage.process(frame, result), c.processResult);
    EXPECT_EQ(log->events(), c.events);
  }
}

// In a probe afterRun is what stores into the skippers, so a run that throws leaves nothing
// stored.
TEST_F(StageTest, FailingRunSkipsAfterRunAndPropagates) {
  ProbeStage stage("S", log, {true, true, [](const std::string&) { throw std::runtime_error("x"); },
                              {}});
  EXPECT_THROW(stage.process(frame, result), std::runtime_error);
  EXPECT_EQ(log->events(), (Events{"shouldRun:S", "run:S"}));
}

TEST_F(StageTest, PlainStageForwardsToItsBase) {
  Stage lone("Lone");
  EXPECT_TRUE(lone.process(frame, result));
  lone.init({}, nullptr);  // no base: nothing happens
  lone.finish();

  Stage owner("Owner");
  // The base is set to return false, whereas a stage without a base returns true, so the false
  // below can only have come from the base.
  owner.setBase(std::make_unique<ProbeStage>("Base", log, ProbeBehaviour{false, true, {}, {}}));
  const StageOptions options{{"k", "v"}};
  ModelSource model;
  model.kind = ModelSource::kPath;
  model.path = "/m";
  owner.init(options, &model);
  EXPECT_FALSE(owner.process(frame, result));  // the base's result
  owner.finish();
  EXPECT_EQ(log->events(),
            (Events{"init:Base", "shouldRun:Base", "run:Base", "afterRun:Base", "finish:Base"}));
}

TEST_F(StageTest, BaseReceivesTheOwnersOptionsAndModel) {
  auto owner = std::make_unique<ProbeStage>("Owner", log);
  auto base = std::make_unique<ProbeStage>("Base", log);
  // Taken before the move, as base is null afterwards. The view is good only until owner.reset().
  ProbeStage* baseView = base.get();
  owner->setBase(std::move(base));
  ModelSource model;
  model.kind = ModelSource::kBytes;
  model.bytes.emplace(3, uint8_t{7});
  owner->init({{"a", "1"}}, &model);
  // The base comes first because ProbeStage::init calls Stage::init before it logs its own event.
  EXPECT_EQ(log->events(), (Events{"init:Base", "init:Owner"}));
  EXPECT_EQ(baseView->options().at("a"), "1");
  ASSERT_TRUE(baseView->model().has_value());
  EXPECT_EQ(baseView->model()->bytes->size(), 3u);
  owner.reset();
  // The owner's destructor body logs "destroy:Owner" first; the base goes afterwards, together
  // with the Stage part that owns it.
  EXPECT_EQ(log->events().back(), "destroy:Base");  // the owner destroys its base
}

TEST_F(StageTest, SetBaseTwiceDestroysTheFirstBase) {
  Stage owner("Owner");
  owner.setBase(std::make_unique<ProbeStage>("First", log));
  EXPECT_TRUE(log->events().empty());
  owner.setBase(std::make_unique<ProbeStage>("Second", log));
  EXPECT_EQ(log->events(), (Events{"destroy:First"}));
}

// Skippers are asked in list order and the first yes settles it, so the second is not consulted at
// all.
TEST_F(StageTest, FirstSkipperThatSaysSkipEndsTheWalk) {
  auto first = std::make_shared<CountingSkipper>(true);
  auto second = std::make_shared<CountingSkipper>(false);
  ProbeStage stage("S", log);
  stage.setSkippers({first, second});
  EXPECT_TRUE(stage.process(frame, result));  // skipped, pipeline goes on
  EXPECT_EQ(first->asked, 1);
  EXPECT_EQ(second->asked, 0);
  EXPECT_EQ(first->stored + second->stored, 0);  // a skipped stage neither runs nor stores
  EXPECT_EQ(log->events(), (Events{"shouldRun:S"}));
}

TEST_F(StageTest, StageThatRunsStoresIntoEverySkipper) {
  auto first = std::make_shared<CountingSkipper>(false);
  auto second = std::make_shared<CountingSkipper>(false);
  ProbeStage stage("S", log);
  // This call goes straight to anySkip while the list is still empty, so it leaves both counters
  // at zero for the checks below.
  EXPECT_FALSE(stage.anySkip("S", frame, result));  // no skippers: run
  stage.setSkippers({first, second});
  EXPECT_TRUE(stage.process(frame, result));
  EXPECT_EQ(first->asked, 1);
  EXPECT_EQ(second->asked, 1);
  EXPECT_EQ(first->stored, 1);
  EXPECT_EQ(second->stored, 1);
  stage.setSkippers({second});  // replaces the list
  EXPECT_EQ(stage.skippers().size(), 1u);
}

}  // namespace
