// Fixtures for the stage installer's tests: a stand-in stage installer file
// carrying a chosen payload, the updater's ClientState key in a temporary
// registry, and the stand-in setup program's record of its arguments.
#pragma once

#include <string>
#include <vector>

#include "stage_config.h"
#include "w32_registry.h"
#include "w32_resource.h"
#include "../../compat/win32/tests/w32_test_support.h"

namespace stagetest {

using w32test::TempDir;
using w32test::U16;
using w32test::U8;

// A cabinet "SETUP.EX_" made with gcab -z, holding the stand-in setup
// program as "setup.exe"; returns its path inside `dir`.
std::string MakeSetupCabinet(const std::string& dir);

// Writes `path` as a stand-in program (a few bytes) carrying `entries`, and
// loads it as a module (null on failure).
w32::HMODULE MakeStageModule(const std::string& path, const std::vector<w32::PackEntry>& entries);

w32::PackEntry Resource(w32::ResourceName type, w32::ResourceName name, std::string data);
w32::PackEntry ResourceFile(w32::ResourceName type, w32::ResourceName name, std::string file);

// Creates the ClientState key of `guid` (32-bit view) under the root.
void CreateClientState(bool system_level, const char16_t* guid);
// The jq path of a ClientState value in a store file.
std::string ClientStateJq(bool system_level, const std::string& guid_utf8, const std::string& value);

// The arguments the stand-in setup program recorded (empty when it never ran).
std::vector<std::string> RecordedArguments(const std::string& record_file);

// Sets an environment variable for the object's life (unset when null).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

// Names of the entries of a folder.
std::vector<std::string> ListFolder(const std::string& dir);

}  // namespace stagetest
