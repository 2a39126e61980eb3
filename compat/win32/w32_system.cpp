#include "w32_system.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "compat/sync/kestov_thread_annotations.h"
#include "w32_text.h"

namespace w32 {

static kestov::Mutex g_disk_lock;
static std::function<bool(const std::string&, uint64_t*)> g_disk_source KESTOV_GUARDED_BY(g_disk_lock);

std::u16string ExpandEnvironmentStrings(const std::u16string& text) {
  std::u16string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find(u'%', i);
    if (open == std::u16string::npos) break;
    const size_t close = text.find(u'%', open + 1);
    if (close == std::u16string::npos) break;
    out.append(text, i, open - i);
    const std::string name = Utf16ToUtf8Lossy(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += Utf8ToUtf16Lossy(value);
      i = close + 1;
    } else {
      // Unset: the text stays, and the closing sign may open the next name.
      out.append(text, open, close - open);
      i = close;
    }
  }
  out.append(text, i, std::u16string::npos);
  return out;
}

bool GetDiskFreeBytes(const std::string& folder, uint64_t* free_bytes) {
  {
    kestov::MutexLock guard(g_disk_lock);
    if (g_disk_source) return g_disk_source(folder, free_bytes);
  }
  struct statvfs st;
  int rc;
  do {
    rc = ::statvfs(folder.c_str(), &st);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  *free_bytes = static_cast<uint64_t>(st.f_bfree) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

void SetDiskFreeSourceForTesting(std::function<bool(const std::string&, uint64_t*)> source) {
  kestov::MutexLock guard(g_disk_lock);
  g_disk_source = std::move(source);
}

std::vector<ProcessEntry> SnapshotProcesses() {
  std::vector<ProcessEntry> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != 0 || pid <= 0) continue;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    std::string path(4096, '\0');
    const ssize_t n = ::readlink(link, path.data(), path.size());
    if (n <= 0 || static_cast<size_t>(n) >= path.size()) continue;
    path.resize(static_cast<size_t>(n));
    ProcessEntry entry;
    entry.pid = static_cast<pid_t>(pid);
    entry.image_path = path;
    const size_t slash = path.rfind('/');
    entry.exe_name = slash == std::string::npos ? path : path.substr(slash + 1);
    out.push_back(std::move(entry));
  }
  ::closedir(proc);
  return out;
}

}  // namespace w32
