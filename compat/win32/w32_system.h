// Small system services in Windows form: environment expansion, the free
// space of a volume, and the list of running processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace w32 {

// Replaces every "%NAME%" whose variable is set by its value; an unset name
// stays as it is, as ExpandEnvironmentStringsW leaves it.
std::u16string ExpandEnvironmentStrings(const std::u16string& text);

// Free bytes of the volume that holds `folder` (the whole volume's, not the
// caller's share: free blocks times fragment size); false when it cannot be
// asked.
bool GetDiskFreeBytes(const std::string& folder, uint64_t* free_bytes);
// Replaces the source of GetDiskFreeBytes (tests); empty restores statvfs.
void SetDiskFreeSourceForTesting(std::function<bool(const std::string&, uint64_t*)> source);

struct ProcessEntry {
  pid_t pid = 0;
  std::string image_path;  // /proc/<pid>/exe; empty when it cannot be read
  std::string exe_name;    // the image path's base name
};

// Every process whose image path can be read (a snapshot of /proc).
std::vector<ProcessEntry> SnapshotProcesses();

}  // namespace w32
