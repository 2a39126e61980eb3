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

std::mutex g_registryMutex;  // guards g_stageRegistry and g_engineSetting

std::unordered_map<std::string, StageFactory> g_stageRegistry;

// The runtime settings of the engine being built: what the test entries'
// factories receive, as the built-in segmentation factories capture it.
std::shared_ptr<RuntimeSetting> g_engineSetting;

}  // namespace

std::unique_lock<std::mutex> lockStageRegistry() {
  return std::unique_lock<std::mutex>(g_registryMutex);
}

const StageFactory* lookupStage(const std::string& name) {
  const auto it = g_stageRegistry.find(name);
  return it == g_stageRegistry.end() ? nullptr : &it->second;
}

void registerBuiltinStages(const std::shared_ptr<RuntimeSetting>& setting) {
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
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_stageRegistry[name] = [factory = std::move(factory)] { return factory(g_engineSetting); };
}

}  // namespace nimbo
