// The process-wide stage registry: stage type name (case-sensitive) to a
// factory that makes a new stage. Every engine construction refills the
// built-in entries, whose segmentation factories capture that engine's
// runtime settings; pipeline construction looks names up.
//
// Registration and the lookups of one engine construction happen under the
// registry lock (lockStageRegistry), so engines may be built on several
// threads at once and no engine's stages receive another's settings.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "compat/sync/kestov_thread_annotations.h"
#include "nimbo_runtime_setting.h"
#include "nimbo_stage.h"

namespace nimbo {

using StageFactory = std::function<std::unique_ptr<Stage>()>;

// Held from the start of registerBuiltinStages until the engine's pipelines
// are built.
std::unique_lock<kestov::Mutex> lockStageRegistry();

// Registers the built-in factories in table order, each by assignment.
// Caller holds the registry lock.
void registerBuiltinStages(const std::shared_ptr<RuntimeSetting>& setting);

// The factory registered under name, or null. Caller holds the registry lock;
// the pointer is valid while it is held.
const StageFactory* lookupStage(const std::string& name);

// Test and benchmark support, not exported from the shared library: adds or
// replaces an entry of a stage type of their own. The factory receives the
// runtime settings of the engine being built. Entries are never removed, so
// they survive registerBuiltinStages. Takes the registry lock itself.
void registerStageForTesting(
    const std::string& name,
    std::function<std::unique_ptr<Stage>(const std::shared_ptr<RuntimeSetting>&)> factory);

}  // namespace nimbo
