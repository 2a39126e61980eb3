#include "w32_cabinet.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

namespace w32 {

// The file-number values of a cabinet's file entry that mark a file split
// across cabinets.
static constexpr uint16_t kContinuedFromPrevious = 0xFFFD;
static constexpr uint16_t kContinuedToNext = 0xFFFE;
static constexpr uint16_t kContinuedBothWays = 0xFFFF;
static constexpr size_t kHeaderSize = 36;
static constexpr size_t kFolderEntrySize = 8;
static constexpr size_t kFileEntryFixedSize = 16;
// Header flags: names of a previous and of a next cabinet follow the header,
// and reserved areas (their sizes first) in the header, folders and blocks.
static constexpr unsigned kPreviousCabinet = 0x1;
static constexpr unsigned kNextCabinet = 0x2;
static constexpr unsigned kReservePresent = 0x4;
static constexpr int kMaxNameLength = 256;

struct CabFile {
  int fd = -1;
  bool is_output = false;
};

// Our system interface: plain descriptors, with the output descriptor kept
// open after the library "closes" it so its attributes can be set, or the
// file unlinked before it closes.
struct CabSystem {
  mspack_system sys;
  std::string destination;
  int output_fd = -1;
  bool created = false;  // the destination was created and may need deleting
  int open_error = 0;
};

static CabSystem* Self(mspack_system* sys) { return reinterpret_cast<CabSystem*>(sys); }

static mspack_file* CabOpen(mspack_system* sys, const char* name, int mode) {
  CabSystem* self = Self(sys);
  auto* f = new CabFile;
  if (mode == MSPACK_SYS_OPEN_READ) {
    do {
      f->fd = ::open(name, O_RDONLY | O_CLOEXEC);
    } while (f->fd < 0 && errno == EINTR);
  } else if (mode == MSPACK_SYS_OPEN_WRITE && self->destination == name) {
    if (self->output_fd >= 0) ::close(self->output_fd);
    self->output_fd = -1;
    do {
      f->fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0700);
    } while (f->fd < 0 && errno == EINTR);
    f->is_output = true;
    if (f->fd >= 0) {
      self->output_fd = f->fd;
      self->created = true;
    }
  }
  if (f->fd < 0) {
    self->open_error = errno;
    delete f;
    return nullptr;
  }
  return reinterpret_cast<mspack_file*>(f);
}

static void CabClose(mspack_file* file) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f == nullptr) return;
  if (!f->is_output) ::close(f->fd);
  delete f;
}

static int CabRead(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f == nullptr || bytes < 0) return -1;
  ssize_t n;
  do {
    n = ::read(f->fd, buffer, static_cast<size_t>(bytes));
  } while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int>(n);
}

static int CabWrite(mspack_file* file, void* buffer, int bytes) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f == nullptr || bytes < 0) return -1;
  const auto* p = static_cast<const char*>(buffer);
  size_t left = static_cast<size_t>(bytes);
  while (left > 0) {
    const ssize_t n = ::write(f->fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return bytes;
}

static int CabSeek(mspack_file* file, off_t offset, int mode) {
  auto* f = reinterpret_cast<CabFile*>(file);
  if (f == nullptr) return -1;
  const int whence = mode == MSPACK_SYS_SEEK_START ? SEEK_SET
                     : mode == MSPACK_SYS_SEEK_CUR ? SEEK_CUR
                                                   : SEEK_END;
  return ::lseek(f->fd, offset, whence) < 0 ? -1 : 0;
}

static off_t CabTell(mspack_file* file) {
  auto* f = reinterpret_cast<CabFile*>(file);
  return f == nullptr ? -1 : ::lseek(f->fd, 0, SEEK_CUR);
}

static void CabMessage(mspack_file*, const char*, ...) {}

static void* CabAlloc(mspack_system*, size_t bytes) { return std::malloc(bytes); }

static void CabFree(void* p) { std::free(p); }

static void CabCopy(void* src, void* dest, size_t bytes) { std::memcpy(dest, src, bytes); }

static bool ReadExactly(int fd, void* buf, size_t size, off_t at) {
  auto* p = static_cast<char*>(buf);
  while (size > 0) {
    const ssize_t n = ::pread(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}

// The offset just behind the zero-terminated text at `at` (at most 256
// bytes with its terminator), or -1.
static off_t SkipText(int fd, off_t at) {
  uint8_t text[kMaxNameLength];
  ssize_t got;
  do {
    got = ::pread(fd, text, sizeof text, at);
  } while (got < 0 && errno == EINTR);
  const void* zero = got > 0 ? std::memchr(text, 0, static_cast<size_t>(got)) : nullptr;
  return zero ? at + (static_cast<const uint8_t*>(zero) - text) + 1 : -1;
}

// Where the file entries start as the expansion reads them: right behind the
// header, its reserved area, the names of the chained cabinets and the folder
// entries (with theirs). -1 when the header runs short.
static off_t FileEntriesStart(int fd, const uint8_t* h) {
  const unsigned folder_count = h[26] | (h[27] << 8);
  const unsigned flags = h[30] | (h[31] << 8);
  off_t at = kHeaderSize;
  unsigned folder_reserve = 0;
  if (flags & kReservePresent) {
    uint8_t sizes[4];
    if (!ReadExactly(fd, sizes, sizeof sizes, at)) return -1;
    at += sizeof sizes + (sizes[0] | (sizes[1] << 8));
    folder_reserve = sizes[2];
  }
  const int texts = ((flags & kPreviousCabinet) ? 2 : 0) + ((flags & kNextCabinet) ? 2 : 0);
  for (int i = 0; i < texts && at >= 0; ++i) at = SkipText(fd, at);
  if (at < 0) return -1;
  return at + static_cast<off_t>(folder_count) * (kFolderEntrySize + folder_reserve);
}

// Walks the cabinet's file entries and reports whether any file is split
// across cabinets. False when the header cannot be read, or when it puts the
// file entries anywhere but where the expansion reads them (behind the
// folder entries): the check must see the entries that are expanded.
static bool FindSplitFiles(const std::string& cabinet, bool* split, std::string* why) {
  *split = false;
  const int fd = ::open(cabinet.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *why = std::string("cannot open the cabinet: ") + std::strerror(errno);
    return false;
  }
  uint8_t h[kHeaderSize];
  bool ok = ReadExactly(fd, h, sizeof h, 0) && std::memcmp(h, "MSCF", 4) == 0;
  if (ok) {
    const uint32_t files_offset = h[16] | (h[17] << 8) | (h[18] << 16) | (static_cast<uint32_t>(h[19]) << 24);
    const unsigned file_count = h[28] | (h[29] << 8);
    off_t at = files_offset;
    ok = FileEntriesStart(fd, h) == at;
    for (unsigned i = 0; ok && i < file_count; ++i) {
      uint8_t entry[kFileEntryFixedSize];
      ok = ReadExactly(fd, entry, sizeof entry, at);
      if (!ok) break;
      const uint16_t folder = entry[8] | (entry[9] << 8);
      if (folder == kContinuedFromPrevious || folder == kContinuedToNext ||
          folder == kContinuedBothWays) {
        *split = true;
      }
      // The name ends at its zero byte, at most 256 bytes on.
      at = SkipText(fd, at + kFileEntryFixedSize);
      ok = at >= 0;
    }
  }
  ::close(fd);
  if (!ok) *why = "not a readable cabinet";
  return ok;
}

bool ExpandCabinetToFile(const std::string& cabinet, const std::string& destination,
                         std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  int selftest;
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest != MSPACK_ERR_OK) {
    *error = "libmspack does not match this build";
    return false;
  }
  bool split = false;
  if (!FindSplitFiles(cabinet, &split, error)) return false;
  if (split) {
    *error = "a file continues from or into another cabinet";
    return false;
  }

  CabSystem system;
  system.sys = mspack_system{CabOpen,  CabClose, CabRead, CabWrite, CabSeek, CabTell,
                             CabMessage, CabAlloc, CabFree, CabCopy, nullptr};
  system.destination = destination;
  mscab_decompressor* d = mspack_create_cab_decompressor(&system.sys);
  if (d == nullptr) {
    *error = "cannot create the cabinet decompressor";
    return false;
  }
  // A larger input buffer than the library's default cuts the read calls.
  d->set_param(d, MSCABD_PARAM_DECOMPBUF, 1 << 16);
  bool extracted = false;
  bool failed = false;
  mscabd_cabinet* cab = d->open(d, cabinet.c_str());
  if (cab == nullptr) {
    *error = "cannot open the cabinet (libmspack error " + std::to_string(d->last_error(d)) + ")";
    failed = true;
  } else {
    for (mscabd_file* f = cab->files; f != nullptr && !failed; f = f->next) {
      const int rc = d->extract(d, f, destination.c_str());
      if (rc != MSPACK_ERR_OK) {
        *error = rc == MSPACK_ERR_OPEN && system.open_error != 0
                     ? "cannot create " + destination + ": " + std::strerror(system.open_error)
                     : "expanding failed (libmspack error " + std::to_string(rc) + ")";
        failed = true;
        break;
      }
      if (f->attribs & MSCAB_ATTRIB_RDONLY) {
        struct stat st;
        if (::fstat(system.output_fd, &st) == 0) {
          ::fchmod(system.output_fd, st.st_mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH) & 07777);
        }
      }
      extracted = true;
    }
    d->close(d, cab);
  }
  mspack_destroy_cab_decompressor(d);
  if (!failed && !extracted) *error = "the cabinet holds no file";
  bool ok = !failed && extracted;
  if (ok && ::fsync(system.output_fd) != 0) {
    *error = std::string("cannot flush the output: ") + std::strerror(errno);
    ok = false;
  }
  // Delete on close: the partly written file goes before its descriptor.
  if (!ok && system.created) ::unlink(destination.c_str());
  if (system.output_fd >= 0) ::close(system.output_fd);
  return ok;
}

}  // namespace w32
