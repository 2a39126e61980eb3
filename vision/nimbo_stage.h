// The stage class family. A stage is made by name from the stage registry,
// initialised once with its string options and an optional model, then called
// once per frame with the frame and the frame's result. Skippers let a stage
// that sees an unchanged frame tell the others to reuse their previous output.
//
// Calling order, fixed by the pipeline: construction, optionally setBase,
// init once, setSkippers, process per frame, finish, destruction. A stage is
// called from one thread at a time; init reports failure by throwing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_result.h"

namespace nimbo {

using StageOptions = std::unordered_map<std::string, std::string>;

// Sets value from options[key] when the key is given, else leaves it: a flag
// is true only for "true"; numbers are read as std::stoi, std::stof and
// std::stod read them (malformed text throws std::invalid_argument).
template <class T>
void readOption(const StageOptions& options, const char* key, T& value) {
  const auto it = options.find(key);
  if (it == options.end()) return;
  if constexpr (std::is_same_v<T, bool>) {
    value = it->second == "true";
  } else if constexpr (std::is_same_v<T, float>) {
    value = std::stof(it->second);
  } else if constexpr (std::is_same_v<T, double>) {
    value = std::stod(it->second);
  } else {
    static_assert(std::is_same_v<T, int>, "flags, float, double or int");
    value = std::stoi(it->second);
  }
}

// The model the host registered for a stage name.
struct ModelSource {
  static constexpr int kBytes = 0;
  static constexpr int kPath = 1;

  int kind = kBytes;
  std::string path;                          // kind 1
  std::optional<std::vector<uint8_t>> bytes;  // kind 0: owned copy
};

using ModelMap = std::unordered_map<std::string, ModelSource>;

class Stage {
 public:
  explicit Stage(std::string name);
  virtual ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // Defaults forward to the base stage when there is one.
  virtual void init(const StageOptions& options, const ModelSource* model);
  // False stops the rest of the pipeline for this frame.
  virtual bool process(const Frame& frame, FrameResult& result);
  virtual void finish();
  // Takes ownership; a base stage held before is destroyed.
  virtual void setBase(std::unique_ptr<Stage> base);

  const std::string& name() const { return name_; }

 protected:
  Stage* base() const { return base_.get(); }

 private:
  const std::string name_;
  std::unique_ptr<Stage> base_;
};

// Splits a frame's work into a test, the work and a follow-up.
class InternalStage : public Stage {
 public:
  using Stage::Stage;

  // shouldRun false: true without run or afterRun. Otherwise run, then
  // afterRun whatever run returned, and run's result.
  bool process(const Frame& frame, FrameResult& result) override;

  virtual bool shouldRun(const Frame& frame, FrameResult& result);
  virtual bool run(const Frame& frame, FrameResult& result);
  virtual void afterRun(const Frame& frame, FrameResult& result);
};

class Skipper {
 public:
  // Whether the following stages may reuse their previous output.
  virtual void setSkip(bool skip) = 0;
  // True: the stage must not run; the skipper has put back its kept output.
  virtual bool skip(const std::string& stageName, const Frame& frame, FrameResult& result) = 0;
  // Records the stage's output from the result for later reuse.
  virtual void store(const std::string& stageName, const Frame& frame, FrameResult& result) = 0;
  virtual ~Skipper() = default;
};

// Second base of a stage that provides a skipper.
class SkipperFactory {
 public:
  virtual std::shared_ptr<Skipper> getSkipper() = 0;

 protected:
  ~SkipperFactory() = default;
};

// Second base of every stage that can be skipped.
class Skippable {
 public:
  virtual void setSkippers(std::vector<std::shared_ptr<Skipper>> skippers);
  // True at the first skipper that says skip; later ones are not asked.
  virtual bool anySkip(const std::string& stageName, const Frame& frame, FrameResult& result);
  // store on every skipper, in list order.
  virtual void notifyAll(const std::string& stageName, const Frame& frame, FrameResult& result);

  const std::vector<std::shared_ptr<Skipper>>& skippers() const { return skippers_; }

 protected:
  ~Skippable() = default;

 private:
  std::vector<std::shared_ptr<Skipper>> skippers_;
};

}  // namespace nimbo
