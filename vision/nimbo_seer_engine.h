// The engine: a thin facade over its implementation, which owns the engine's
// pipelines and runtime settings and runs the pipelines on each frame, one
// inline or several in parallel, gathering everything into one FrameResult.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbo_frame.h"
#include "nimbo_pipeline.h"
#include "nimbo_pipeline_graph.h"
#include "nimbo_result.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"

namespace nimbo {

class NimboSeerImpl {
 public:
  // Refills the stage registry with this engine's runtime settings and builds
  // one pipeline per description, all under the registry lock.
  NimboSeerImpl(const PipelineGraphParser& parser, const ModelMap& models,
                const EngineSettings& settings);
  virtual ~NimboSeerImpl();
  NimboSeerImpl(const NimboSeerImpl&) = delete;
  NimboSeerImpl& operator=(const NimboSeerImpl&) = delete;

  // One pipeline runs on the calling thread; several run on their workers,
  // and the call waits for all of them before it raises the failure of the
  // earliest failed pipeline.
  FrameResult process(const Frame& frame);
  float getRuntimeOption(int32_t key) const;
  void setRuntimeOption(int32_t key, float value);

  const std::vector<std::unique_ptr<Pipeline>>& pipelines() const { return pipelines_; }

 private:
  std::vector<std::unique_ptr<Pipeline>> pipelines_;
  std::shared_ptr<RuntimeSetting> runtimeSetting_;
  bool multiPipeline_ = false;
};

// The object behind a nimbo_seer handle. Calls of process on one engine do
// not overlap; the runtime options may be used from any thread at any time.
class NimboSeer {
 public:
  NimboSeer(const PipelineGraphParser& parser, const ModelMap& models,
            const EngineSettings& settings);
  virtual ~NimboSeer() = default;

  FrameResult process(const Frame& frame) { return impl_->process(frame); }
  float getRuntimeOption(int32_t key) const { return impl_->getRuntimeOption(key); }
  void setRuntimeOption(int32_t key, float value) { impl_->setRuntimeOption(key, value); }

  const NimboSeerImpl& impl() const { return *impl_; }

 private:
  std::unique_ptr<NimboSeerImpl> impl_;
};

}  // namespace nimbo
