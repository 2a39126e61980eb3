#include "w32_file.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>

#include "w32_text.h"

namespace w32 {

bool CreateDirectoryW(const char16_t* path, unsigned mode) {
  std::string native;
  if (!NativePath(path, &native)) return false;
  if (::mkdir(native.c_str(), static_cast<mode_t>(mode)) != 0) {
    SetLastErrorFromErrno(errno, native.c_str());
    return false;
  }
  // The umask may have taken bits away; the caller asked for these exactly.
  ::chmod(native.c_str(), static_cast<mode_t>(mode));
  return true;
}

DWORD GetFileAttributesW(const char16_t* path) {
  std::string native;
  if (!NativePath(path, &native)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::lstat(native.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno, native.c_str());
    return INVALID_FILE_ATTRIBUTES;
  }
  DWORD attributes = 0;
  if (S_ISLNK(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    struct stat target;
    if (::stat(native.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
      attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
  } else if (S_ISDIR(st.st_mode)) {
    attributes |= FILE_ATTRIBUTE_DIRECTORY;
  } else {
    attributes |= FILE_ATTRIBUTE_ARCHIVE;
  }
  if (!S_ISLNK(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    attributes |= FILE_ATTRIBUTE_READONLY;
  }
  const size_t slash = native.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (base < native.size() && native[base] == '.') attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes;
}

bool NativePath(const char16_t* path, std::string* out) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  return Utf16ToUtf8(std::u16string_view(path), out);
}

BOOL PathFileExistsA(const char* path) {
  if (path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat st;
  if (::stat(path, &st) != 0) {
    SetLastErrorFromErrno(errno, path);
    return 0;
  }
  return 1;
}

void Sleep(DWORD milliseconds) {
  struct timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace w32
