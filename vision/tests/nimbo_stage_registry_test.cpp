// The stage registry: lookups by exact name, replacement by assignment, test
// entries surviving the built-in registration, and the engine's settings
// reaching the stages made during its construction.
#include <gtest/gtest.h>

#include <memory>

#include "nimbo_stage_registry.h"
#include "nimbo_test_stages.h"

namespace {

using namespace nimbo;
using namespace nimbo::testing;

TEST(StageRegistry, LookupIsByExactName) {
  auto log = std::make_shared<EventLog>();
  registerProbe("RegistryProbe", log);
  // The lock is held for as long as the pointer from lookupStage is in use, since that pointer
  // leads into the registry itself.
  const auto lock = lockStageRegistry();
  const StageFactory* factory = lookupStage("RegistryProbe");
  ASSERT_NE(factory, nullptr);
  const std::unique_ptr<Stage> stage = (*factory)();
  ASSERT_NE(stage, nullptr);
  EXPECT_EQ(stage->name(), "RegistryProbe");
  EXPECT_EQ(lookupStage("registryprobe"), nullptr);
  EXPECT_EQ(lookupStage("NoSuchStage"), nullptr);
  EXPECT_EQ(lookupStage(""), nullptr);
}

TEST(StageRegistry, EachCallMakesANewStage) {
  registerProbe("RegistryTwice", std::make_shared<EventLog>());
  const auto lock = lockStageRegistry();
  const StageFactory* factory = lookupStage("RegistryTwice");
  ASSERT_NE(factory, nullptr);
  // Both temporaries live until the end of the full expression, so two equal addresses could only
  // mean a shared stage, never memory that was freed and used again.
  EXPECT_NE((*factory)(), (*factory)());
}

TEST(StageRegistry, RegistrationByAssignmentReplacesAnEntry) {
  auto first = std::make_shared<EventLog>();
  auto second = std::make_shared<EventLog>();
  registerProbe("RegistryReplaced", first);
  registerProbe("RegistryReplaced", second);
  const auto lock = lockStageRegistry();
  (*lookupStage("RegistryReplaced"))().reset();
  // Making a probe logs nothing and destroying it logs one event, so the log that holds an event
  // tells which of the two factories was called.
  EXPECT_TRUE(first->events().empty());
  EXPECT_EQ(second->events().size(), 1u);  // its destroy event
}

TEST(StageRegistry, TestEntriesSurviveBuiltinRegistrationAndSeeTheEnginesSettings) {
  registerProbe("RegistrySettings", std::make_shared<EventLog>());
  const auto lock = lockStageRegistry();
  const auto a = std::make_shared<RuntimeSetting>();
  const auto b = std::make_shared<RuntimeSetting>();
  registerBuiltinStages(a);
  // This stage has to be made before the second registration, because a factory is handed the
  // setting of the latest registerBuiltinStages call: first a, then b.
  const std::unique_ptr<Stage> first = (*lookupStage("RegistrySettings"))();
  registerBuiltinStages(b);
  const std::unique_ptr<Stage> second = (*lookupStage("RegistrySettings"))();
  // The cast is valid because registerProbe's factory makes nothing but ProbeStage objects.
  // Pointers are compared, so an equal copy of the setting would not pass.
  EXPECT_EQ(static_cast<ProbeStage*>(first.get())->setting(), a.get());
  EXPECT_EQ(static_cast<ProbeStage*>(second.get())->setting(), b.get());
}

}  // namespace
