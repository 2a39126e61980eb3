// Stage types of the tests' own, registered under names of their own, that
// record what the framework does to them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"
#include "nimbo_stage_registry.h"

namespace nimbo::testing {

// Events in the order they happened, from any thread.
class EventLog {
 public:
  void add(std::string event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(event));
  }
  // Returns a copy made under the lock, so the caller can go through it while other threads keep
  // adding.
  std::vector<std::string> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// The counters are plain ints without a lock, unlike EventLog, so read them only when no other
// thread is still running a stage that uses the skipper.
class CountingSkipper : public Skipper {
 public:
  explicit CountingSkipper(bool skipAll = false) : skipAll_(skipAll) {}
  void setSkip(bool skip) override { skipAll_ = skip; }
  bool skip(const std::string&, const Frame&, FrameResult&) override {
    ++asked;
    return skipAll_;
  }
  void store(const std::string&, const Frame&, FrameResult&) override { ++stored; }
  int asked = 0;
  int stored = 0;

 private:
  bool skipAll_;
};

// The tests fill this with positional braces, so a new or moved field changes the meaning of every
// such list.
struct ProbeBehaviour {
  bool runResult = true;
  bool shouldRun = true;
  // Called after the "run" event is logged and before run() returns. If it throws, the event stays
  // in the log and runResult is not used.
  std::function<void(const std::string& name)> duringRun;  // may throw
  // The setting is null when the probe was built without one.
  std::function<void(const StageOptions&, RuntimeSetting*)> duringInit;
};

// An internal, skippable stage that logs "<event>:<name>" for each call.
class ProbeStage : public InternalStage, public Skippable {
 public:
  ProbeStage(std::string name, std::shared_ptr<EventLog> log, ProbeBehaviour behaviour = {},
             std::shared_ptr<RuntimeSetting> setting = nullptr)
      : InternalStage(std::move(name)),
        log_(std::move(log)),
        behaviour_(std::move(behaviour)),
        setting_(std::move(setting)) {}
  // The shared pointer keeps the log alive up to this last event, even if the test has already let
  // go of its own.
  ~ProbeStage() override { log_->add("destroy:" + name()); }

  void init(const StageOptions& options, const ModelSource* model) override {
    // Has to come first: it initialises the base stage, and the tests expect the base's event
    // before the owner's.
    Stage::init(options, model);
    log_->add("init:" + name());
    options_ = options;
    // A null model leaves model_ as it was, so on a first init an empty optional means that no
    // model was passed.
    if (model) model_ = *model;
    if (behaviour_.duringInit) behaviour_.duringInit(options, setting_.get());
  }
  bool shouldRun(const Frame& frame, FrameResult& result) override {
    log_->add("shouldRun:" + name());
    // The order matters: when the behaviour says no, the skippers are not asked and their counters
    // do not move.
    return behaviour_.shouldRun && !anySkip(name(), frame, result);
  }
  bool run(const Frame&, FrameResult&) override {
    log_->add("run:" + name());
    // Stays at the default id, which stands for no thread, until the first run.
    runThread_ = std::this_thread::get_id();
    if (behaviour_.duringRun) behaviour_.duringRun(name());
    return behaviour_.runResult;
  }
  void afterRun(const Frame& frame, FrameResult& result) override {
    log_->add("afterRun:" + name());
    notifyAll(name(), frame, result);
  }
  void finish() override {
    // Finishing goes the other way round from init: this stage logs first, then its base is
    // finished.
    log_->add("finish:" + name());
    Stage::finish();
  }

  Stage* baseStage() const { return base(); }
  const StageOptions& options() const { return options_; }
  const std::optional<ModelSource>& model() const { return model_; }
  std::thread::id runThread() const { return runThread_; }
  RuntimeSetting* setting() const { return setting_.get(); }

 private:
  std::shared_ptr<EventLog> log_;
  ProbeBehaviour behaviour_;
  std::shared_ptr<RuntimeSetting> setting_;
  StageOptions options_;
  std::optional<ModelSource> model_;
  std::thread::id runThread_;
};

// A plain stage that provides a skipper.
class SkipperSource : public Stage, public SkipperFactory {
 public:
  SkipperSource(std::string name, std::shared_ptr<CountingSkipper> skipper)
      : Stage(std::move(name)), skipper_(std::move(skipper)) {}
  // Every call hands out the same skipper, so the test can keep its own pointer and read the
  // counts.
  std::shared_ptr<Skipper> getSkipper() override { return skipper_; }

 private:
  std::shared_ptr<CountingSkipper> skipper_;
};

inline void registerProbe(const std::string& name, std::shared_ptr<EventLog> log,
                          ProbeBehaviour behaviour = {}) {
  // The factory holds its own copies of the name and behaviour, so the caller's may go away.
  // Stages made from one entry write to one shared log, and each receives the setting passed to
  // the factory at that moment.
  registerStageForTesting(name, [name, log, behaviour](const std::shared_ptr<RuntimeSetting>& s) {
    return std::make_unique<ProbeStage>(name, log, behaviour, s);
  });
}

}  // namespace nimbo::testing
