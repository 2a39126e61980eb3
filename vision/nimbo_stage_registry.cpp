#include "nimbo_stage_registry.h"

#include <unordered_map>
#include <utility>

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
}

void registerStageForTesting(
    const std::string& name,
    std::function<std::unique_ptr<Stage>(const std::shared_ptr<RuntimeSetting>&)> factory) {
  std::lock_guard<std::mutex> lock(g_registryMutex);
  g_stageRegistry[name] = [factory = std::move(factory)] { return factory(g_engineSetting); };
}

}  // namespace nimbo
