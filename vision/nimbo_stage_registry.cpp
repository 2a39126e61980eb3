#include "nimbo_stage_registry.h"

#include <unordered_map>
#include <utility>

#include "nimbo_aligner.h"
#include "nimbo_detector.h"
#include "nimbo_face3d_reconstructor.h"
#include "nimbo_frame_skipper.h"
#include "nimbo_landmarker.h"
#include "nimbo_mask_classifier.h"
#include "nimbo_recognizer.h"
#include "nimbo_spoof_classifier.h"
#include "segment/nimbo_figure_segmenter.h"
#include "segment/nimbo_hair_skin_segmenter.h"
#include "segment/nimbo_lip_segmenter.h"
#include "segment/nimbo_occlusion.h"

namespace nimbo {

namespace {

// Held by callers through the std::unique_lock that lockStageRegistry hands
// out, which the analysis does not follow: the functions that run under it
// (lookupStage, registerBuiltinStages, the test entries' factories) are not
// checked.
kestov::Mutex g_registryMutex;

std::unordered_map<std::string, StageFactory> g_stageRegistry KESTOV_GUARDED_BY(g_registryMutex);

// The runtime settings of the engine being built: what the test entries'
// factories receive, as the built-in segmentation factories capture it.
std::shared_ptr<RuntimeSetting> g_engineSetting KESTOV_GUARDED_BY(g_registryMutex);

}  // namespace

std::unique_lock<kestov::Mutex> lockStageRegistry() {
  return std::unique_lock<kestov::Mutex>(g_registryMutex);
}

// Caller holds the registry lock (lockStageRegistry).
const StageFactory* lookupStage(const std::string& name) KESTOV_NO_THREAD_SAFETY_ANALYSIS {
  const auto it = g_stageRegistry.find(name);
  return it == g_stageRegistry.end() ? nullptr : &it->second;
}

// Caller holds the registry lock (lockStageRegistry).
void registerBuiltinStages(const std::shared_ptr<RuntimeSetting>& setting) KESTOV_NO_THREAD_SAFETY_ANALYSIS {
  g_engineSetting = setting;
  // The built-in stages, in table order: each stage type adds its factory at
  // its place here, by assignment, so a later engine replaces the entries of
  // an earlier one.
  g_stageRegistry["Detector"] = [] { return std::make_unique<face::Detector>(); };
  g_stageRegistry["LandMarker"] = [] { return std::make_unique<face::LandMarker>(); };
  g_stageRegistry["LipSegmenter"] = [setting] {
    return std::make_unique<face::LipSegmenter>(setting, "LipSegmenter");
  };
  g_stageRegistry["FigureSegmenter"] = [setting] {
    return std::make_unique<segment::FigureSegmenter>(setting, "FigureSegmenter");
  };
  g_stageRegistry["HairSkinSegmenter"] = [setting] {
    return std::make_unique<segment::HairSkinSegmenter>(setting, "HairSkinSegmenter");
  };
  g_stageRegistry["FrameSkipper"] = [] {
    return std::make_unique<face::optimizer::FrameSkipperStage>();
  };
  g_stageRegistry["Occlusion"] = [setting] {
    return std::make_unique<face::Occlusion>(setting, "Occlusion");
  };
  g_stageRegistry["Aligner"] = [] { return std::make_unique<face::Aligner>(); };
  g_stageRegistry["Recognizer"] = [] { return std::make_unique<face::Recognizer>(); };
  g_stageRegistry["MaskClassifier"] = [] { return std::make_unique<face::MaskClassifier>(); };
  g_stageRegistry["SpoofClassifier"] = [] { return std::make_unique<face::SpoofClassifier>(); };
  g_stageRegistry["Face3dReconstructor"] = [] {
    return std::make_unique<face::reconstructor::Face3dReconstructor>();
  };
}

void registerStageForTesting(
    const std::string& name,
    std::function<std::unique_ptr<Stage>(const std::shared_ptr<RuntimeSetting>&)> factory) {
  kestov::MutexLock lock(g_registryMutex);
  // The factory runs where lookupStage's caller makes the stage, under the
  // registry lock.
  g_stageRegistry[name] = [factory = std::move(factory)]() KESTOV_NO_THREAD_SAFETY_ANALYSIS {
    return factory(g_engineSetting);
  };
}

}  // namespace nimbo
