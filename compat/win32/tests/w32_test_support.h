// Small helpers shared by the tests of the Windows stand-ins and of the
// installers that use them: temporary folders, files, shell commands and
// registry stores pointed at a temporary folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "w32_registry.h"
#include "w32_text.h"

namespace w32test {

// A fresh folder under TMPDIR (or /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kestov-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (!path_.empty()) {
      // Restore write permission first so read-only leftovers go too.
      std::system(("chmod -R u+w '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'").c_str());
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Runs a shell command; returns its exit status and, when `out` is given,
// its standard output.
inline int Run(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return -1;
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
  const int status = ::pclose(p);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

inline std::u16string U16(const std::string& s) { return w32::Utf8ToUtf16Lossy(s); }
inline std::string U8(const std::u16string& s) { return w32::Utf16ToUtf8Lossy(s); }

// Points both registry roots at store files in a temporary folder for the
// life of the object.
class ScopedRegistry {
 public:
  ScopedRegistry() {
    w32::SetRegistryStoreFile(w32::HKEY_LOCAL_MACHINE, dir_ / "HKEY_LOCAL_MACHINE.json");
    w32::SetRegistryStoreFile(w32::HKEY_CURRENT_USER, dir_ / "HKEY_CURRENT_USER.json");
  }
  ~ScopedRegistry() {
    w32::SetRegistryStoreFile(w32::HKEY_LOCAL_MACHINE, "");
    w32::SetRegistryStoreFile(w32::HKEY_CURRENT_USER, "");
  }
  std::string machine() const { return dir_ / "HKEY_LOCAL_MACHINE.json"; }
  std::string user() const { return dir_ / "HKEY_CURRENT_USER.json"; }
  const std::string& dir() const { return dir_.path(); }

  // jq's output for `filter` on a store file, trimmed.
  static std::string Jq(const std::string& filter, const std::string& file) {
    std::string out;
    Run("jq -r '" + filter + "' '" + file + "' 2>&1", &out);
    return Trim(out);
  }

 private:
  TempDir dir_;
};

}  // namespace w32test
