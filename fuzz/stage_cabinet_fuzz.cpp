// The stage installer's cabinet reader: the setup cabinet from the program's
// resources, any bytes, written to a file and expanded as the installer
// expands it (the file-entry walk that refuses files split across cabinets,
// then the expansion of every file to the one destination).
//
// An expansion that succeeds leaves a regular file without write permission
// for others at the destination; one that fails leaves nothing there; either
// way no descriptor stays open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    unlink(cabinet.c_str());
    unlink(target.c_str());
    rmdir(dir.c_str());
  }
  std::string dir, cabinet, target;
};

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
  return 0;
}
