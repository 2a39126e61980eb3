// The stage installer's cabinet reader: the setup cabinet from the program's
// resources, any bytes, written to a file and expanded as the installer
// expands it (the file-entry walk that refuses files split across cabinets,
// then the expansion of every file to the one destination).
//
// An expansion that succeeds leaves a regular file without write permission
// for others at the destination, and came from a cabinet whose file entries
// (read where the format puts them: behind the header, its reserved area, the
// chained cabinets' names and the folder entries) hold no file continued from
// or into another cabinet; one that fails leaves nothing there; either way no
// descriptor stays open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "stage_payload.h"

namespace {

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct State {
  State() {
    // On tmpfs when there is one: the writes are flushed, and a flush to a
    // disk would set the pace of the run.
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/stage_cabinet_fuzz_XXXXXX" : "/tmp/stage_cabinet_fuzz_XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    dir = pattern;
    cabinet = dir + "/SETUP.EX_";
    target = dir + "/setup.exe";
  }
  ~State() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  std::string dir, cabinet, target;
};

uint32_t Le(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = v << 8 | p[k];
  return v;
}

// Whether any file entry behind the folder entries is continued from or into
// another cabinet; true also when the entries cannot be walked.
bool HasSplitFile(const uint8_t* d, size_t size) {
  if (size < 36) return true;
  const uint32_t folders = Le(d + 26, 2), files = Le(d + 28, 2), flags = Le(d + 30, 2);
  size_t at = 36, folder_reserve = 0;
  if (flags & 4) {
    if (at + 4 > size) return true;
    folder_reserve = d[at + 2];
    at += 4 + Le(d + at, 2);
  }
  for (int k = ((flags & 1) ? 2 : 0) + ((flags & 2) ? 2 : 0); k > 0; --k) {
    const void* zero = at < size ? memchr(d + at, 0, size - at) : nullptr;
    if (!zero) return true;
    at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - d) + 1;
  }
  at += folders * (8 + folder_reserve);
  for (uint32_t i = 0; i < files; ++i) {
    if (at + 16 > size) return true;
    if (Le(d + at + 8, 2) >= 0xFFFD) return true;
    const void* zero = memchr(d + at + 16, 0, size - at - 16);
    if (!zero) return true;
    at = static_cast<size_t>(static_cast<const uint8_t*>(zero) - d) + 1;
  }
  return false;
}

// The lowest free descriptor: the same before and after when nothing leaked.
int LowestFreeDescriptor() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) abort();
  close(fd);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static State st;
  if (size > 65536) return 0;
  FILE* f = fopen(st.cabinet.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  unlink(st.target.c_str());
  const int free_fd = LowestFreeDescriptor();
  const bool ok = stage::ExpandCabinetFile(U16(st.cabinet).c_str(), U16(st.target).c_str());
  if (LowestFreeDescriptor() != free_fd) abort();
  struct stat sb;
  const bool there = lstat(st.target.c_str(), &sb) == 0;
  if (ok != there) abort();
  if (ok && (!S_ISREG(sb.st_mode) || (sb.st_mode & S_IWOTH))) abort();
  if (ok && HasSplitFile(data, size)) abort();
  return 0;
}
