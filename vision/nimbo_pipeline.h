// One ordered chain of stages built from one PipelineDesc. Construction makes
// the stages through the stage registry (the caller holds the registry lock),
// gives each its options and model, wires the skippers and starts a worker
// pool of one thread. Per frame the stages run in order until one says stop,
// on the calling thread (run) or on the pipeline's worker (submit).
#pragma once

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "compat/sync/kestov_thread_annotations.h"
#include "nimbo_frame.h"
#include "nimbo_pipeline_graph.h"
#include "nimbo_result.h"
#include "nimbo_stage.h"
#include "nimbo_thread_pool.h"

namespace nimbo {

// Copied into every pipeline.
struct EngineSettings {
  int32_t numThreads = -1;  // -1: no thread count is passed to the stages
  bool enableMesure = false;
  std::string modelsRootPath;
};

// What all pipelines of one processing call write into. The mutex guards only
// the appending of measurements; every other part of the result is written
// by the stages of one pipeline, so `result` carries no annotation.
struct ResultAccumulator {
  kestov::Mutex mutex;
  FrameResult result;
};

class Pipeline {
 public:
  // An unregistered stage or base name is left out without an error; a
  // stage's failing init fails the construction.
  Pipeline(const PipelineDesc& desc, const ModelMap& models, const EngineSettings& settings);
  // finish on every stage, then the pool stops, then the stages go, in order.
  virtual ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  void run(const Frame& frame, ResultAccumulator& accumulator);
  // The same work on the pipeline's worker, with a copy of the frame that
  // shares its pixels; the future carries a stage's failure.
  std::future<void> submit(const Frame& frame, ResultAccumulator& accumulator);

  static void addMeasurement(const std::string& stageName, float milliseconds,
                             ResultAccumulator& accumulator);

  const std::vector<std::unique_ptr<Stage>>& stages() const { return stages_; }
  const ThreadPool& pool() const { return *pool_; }

 private:
  std::vector<std::unique_ptr<Stage>> stages_;
  std::unique_ptr<ThreadPool> pool_;
  EngineSettings settings_;
};

}  // namespace nimbo
