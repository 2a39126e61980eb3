#include "stage_config.h"

#include <cstdlib>
#include <cstring>

#include "stage_registry.h"
#include "stage_settings.h"
#include "stage_text.h"
#include "w32_cmdline.h"

namespace stage {

struct SwitchRow {
  const char16_t* text;
  enum { kSystemLevel, kGuidBeta, kGuidDev, kGuidSxs, kInvalid } effect;
};

static const SwitchRow kSwitches[] = {
    {u"--system-level", SwitchRow::kSystemLevel}, {u"--zirozu-beta", SwitchRow::kGuidBeta},
    {u"--zirozu-dev", SwitchRow::kGuidDev},       {u"--zirozu-sxs", SwitchRow::kGuidSxs},
    {u"--cleanup", SwitchRow::kInvalid},          {u"--zirozu-frame", SwitchRow::kInvalid},
};

// Whole-text comparison folding A-Z.
static bool EqualsIgnoreCase(const std::u16string& a, const char16_t* b) {
  return StartsWithIgnoreCase(a.c_str(), b) && a.size() == std::char_traits<char16_t>::length(b);
}

// The previous version: resource 1 of type RT_RCDATA, used in place when it
// is a non-empty zero-terminated UTF-16 text.
static const char16_t* FindPreviousVersion(w32::HMODULE module) {
  w32::HRSRC resource = w32::FindResourceW(module, static_cast<uint16_t>(1), w32::RT_RCDATA);
  if (resource == nullptr) return nullptr;
  const DWORD size = w32::SizeofResource(module, resource);
  const void* data = w32::LockResource(w32::LoadResource(module, resource));
  if (data == nullptr || size == 0 || size % 2 != 0) return nullptr;
  const auto* bytes = static_cast<const uint8_t*>(data);
  if (bytes[size - 1] != 0 || bytes[size - 2] != 0) return nullptr;
  // Resource data is 8-byte aligned in the mapping (see w32_resource.h).
  if (reinterpret_cast<uintptr_t>(data) % alignof(char16_t) != 0) return nullptr;
  return static_cast<const char16_t*>(data);
}

bool LoadStageConfiguration(StageConfiguration* configuration, w32::HMODULE module) {
  ResetStageConfiguration(configuration);
  configuration->previous_version = FindPreviousVersion(module);
  char16_t preference[kCleanupPreferenceSize] = {};
  if (ReadUserStringValue(w32::HKEY_CURRENT_USER, u"Software\\Kestov Pelto", u"PeltoInstallerCleanup",
                          preference, kCleanupPreferenceSize) &&
      preference[0] == u'0') {
    configuration->clean_up = false;
  }
  return ParseStageSwitches(configuration, w32::GetCommandLineW());
}

bool ParseStageSwitches(StageConfiguration* configuration, const char16_t* command_line) {
  configuration->command_line = command_line;
  if (!w32::CommandLineToArgv(command_line, &configuration->arguments)) return false;
  configuration->argument_count = static_cast<int>(configuration->arguments.size());
  bool system_level_switch = false;
  for (size_t i = 1; i < configuration->arguments.size(); ++i) {
    for (const auto& row : kSwitches) {
      if (!EqualsIgnoreCase(configuration->arguments[i], row.text)) continue;
      switch (row.effect) {
        case SwitchRow::kSystemLevel:
          configuration->system_level = true;
          system_level_switch = true;
          break;
        case SwitchRow::kGuidBeta: configuration->app_guid = kAppGuidBeta; break;
        case SwitchRow::kGuidDev: configuration->app_guid = kAppGuidDev; break;
        case SwitchRow::kGuidSxs: configuration->app_guid = kAppGuidSxs; break;
        case SwitchRow::kInvalid: configuration->invalid_switch = true; break;
      }
      break;
    }
  }
  if (!system_level_switch) {
    // Exactly the one character "1" counts; "11" or "true" do not.
    const char* machine = std::getenv("DaveroUpdateIsMachine");
    if (machine != nullptr && std::strcmp(machine, "1") == 0) configuration->system_level = true;
  }
  return true;
}

void ResetStageConfiguration(StageConfiguration* configuration) {
  configuration->arguments.clear();
  configuration->arguments.shrink_to_fit();
  configuration->app_guid = kAppGuid;
  configuration->command_line = nullptr;
  configuration->argument_count = 0;
  configuration->system_level = false;
  configuration->invalid_switch = false;
  configuration->clean_up = true;
  configuration->previous_version = nullptr;
}

}  // namespace stage
