#include "stage_test_support.h"

#include <algorithm>
#include <dirent.h>
#include <gtest/gtest.h>

#include "stage_registry.h"

namespace stagetest {

void CreateClientState(bool system_level, const char16_t* guid) {
  w32::HKEY key = nullptr;
  const std::u16string path = std::u16string(stage::kClientStatePrefix) + guid;
  w32::RegCreateKeyExW(system_level ? w32::HKEY_LOCAL_MACHINE : w32::HKEY_CURRENT_USER, path.c_str(),
                       w32::KEY_ALL_ACCESS | w32::KEY_WOW64_32KEY, &key, nullptr);
  w32::RegCloseKey(key);
}

std::string ClientStateJq(bool system_level, const std::string& guid_utf8, const std::string& value) {
  const std::string prefix = system_level ? "Software\\\\WOW6432Node\\\\" : "Software\\\\";
  return ".[\"" + prefix + "Kestov\\\\PeltoUpdate\\\\ClientState\\\\" + guid_utf8 + "\"][\"" + value + "\"]";
}

std::vector<std::string> ListFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string MakeSetupCabinet(const std::string& dir) {
  const std::string staging = dir + "/cabinet-staging";
  ::mkdir(staging.c_str(), 0700);
  w32test::Run("cp '" STAGE_TEST_SETUP "' '" + staging + "/setup.exe'");
  const std::string cab = dir + "/SETUP.EX_";
  w32test::Run("cd '" + staging + "' && gcab -c -z '" + cab + "' setup.exe");
  w32test::Run("rm -rf '" + staging + "'");
  return cab;
}

w32::HMODULE MakeStageModule(const std::string& path, const std::vector<w32::PackEntry>& entries) {
  const std::string bare = path + ".bare";
  w32test::WriteFile(bare, "stand-in stage installer");
  std::string error;
  if (!w32::PackResources(bare, entries, path, &error)) {
    ADD_FAILURE() << error;
    return nullptr;
  }
  ::unlink(bare.c_str());
  return w32::LoadModuleFile(path);
}

std::vector<std::string> RecordedArguments(const std::string& record_file) {
  std::vector<std::string> args;
  const std::string text = w32test::ReadFile(record_file);
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\0', start);
    if (end == std::string::npos) break;
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

w32::PackEntry Resource(w32::ResourceName type, w32::ResourceName name, std::string data) {
  w32::PackEntry e;
  e.type = std::move(type);
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

w32::PackEntry ResourceFile(w32::ResourceName type, w32::ResourceName name, std::string file) {
  w32::PackEntry e;
  e.type = std::move(type);
  e.name = std::move(name);
  e.file = std::move(file);
  return e;
}

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    had_ = true;
    old_ = old;
  }
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (had_) {
    ::setenv(name_.c_str(), old_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace stagetest
