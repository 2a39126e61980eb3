// Files and folders with Windows-style results: attribute bits from lstat,
// folder creation, and the conversion of UTF-16 paths to this platform's
// UTF-8 paths.
#pragma once

#include <string>

#include "w32_error.h"

namespace w32 {

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// Converts a zero-terminated UTF-16 path; false with
// ERROR_NO_UNICODE_TRANSLATION (or ERROR_INVALID_PARAMETER for null).
bool NativePath(const char16_t* path, std::string* out);

// Attributes of the path itself (a link is not followed): DIRECTORY for a
// folder, ARCHIVE for a file, READONLY when no write permission bit is set,
// HIDDEN for a name beginning with a dot, REPARSE_POINT for a symbolic link.
// INVALID_FILE_ATTRIBUTES with the last error set when the path is missing.
DWORD GetFileAttributesW(const char16_t* path);

// Creates one folder with the given permission bits (0700 for an owner-only
// folder); fails with ERROR_ALREADY_EXISTS when the name is taken.
bool CreateDirectoryW(const char16_t* path, unsigned mode);

// Whether a file or folder exists at the narrow path (links followed);
// FALSE for null, with the last error of the failed look-up.
BOOL PathFileExistsA(const char* path);

// Sleeps for `milliseconds`, resuming after signals.
void Sleep(DWORD milliseconds);

}  // namespace w32
