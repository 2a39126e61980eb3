// The registry, kept in files: one JSON store per root (HKEY_LOCAL_MACHINE
// and HKEY_CURRENT_USER). Key paths and value names compare without regard to
// ASCII case and keep the case they were created with; values keep their type
// and exact bytes.
//
// Store format: one JSON object whose members are key paths (backslash
// separated, "" for the root itself), each an object of values keyed by name
// ("" is the default value):
//   {"Software\\Kestov\\PeltoUpdate": {"ap": {"type": "REG_SZ", "data": "-full"},
//                                      "n": {"type": "REG_DWORD", "data": 196610}}}
// A REG_SZ or REG_EXPAND_SZ made of valid UTF-16 text with exactly one
// terminator at its end is kept as "data" text (without the terminator); a
// REG_DWORD of four bytes, and a REG_QWORD of eight up to 2^53, as a "data"
// number; every other value as "hex" (its bytes, lower-case hexadecimal).
// Types are named (REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
// REG_DWORD_BIG_ENDIAN, REG_LINK, REG_MULTI_SZ, REG_QWORD) or numbers.
//
// Store locations: SetRegistryStoreFile, else the folder named by the
// environment variable KESTOV_REGISTRY_DIR (files HKEY_LOCAL_MACHINE.json and
// HKEY_CURRENT_USER.json), else /var/lib/kestov/registry/ for the machine and
// $XDG_CONFIG_HOME (or ~/.config)/kestov/registry/ for the user.
//
// Views: under HKEY_LOCAL_MACHINE the 32-bit view keeps "Software\..." under
// "Software\WOW6432Node\..." as 64-bit Windows does; HKEY_CURRENT_USER's
// Software is shared by both views. A key opened with KEY_WOW64_32KEY or
// KEY_WOW64_64KEY uses that view, otherwise the program's default view
// (SetDefaultRegistryView; 64-bit unless set).
//
// Several processes may use one store: readers take a shared lock, writers an
// exclusive one on "<store>.lock", and a writer writes the whole store to a
// temporary file and renames it over the old one, so a killed writer never
// leaves a torn store. A store that cannot be parsed is never overwritten:
// every operation on it fails with ERROR_BADDB.
//
// Results are Windows error numbers (ERROR_SUCCESS = 0): ERROR_FILE_NOT_FOUND
// for a missing key or value, ERROR_ACCESS_DENIED for an operation the
// handle's access does not allow (or a store file that cannot be written),
// ERROR_MORE_DATA when the buffer is too small, ERROR_INVALID_HANDLE,
// ERROR_KEY_DELETED, ERROR_BADDB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "w32_error.h"

namespace w32 {

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

using REGSAM = DWORD;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;

struct RegistryKey;
using HKEY = RegistryKey*;

extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_CURRENT_USER;

enum class RegistryView { k64Bit, k32Bit };

// The view a key uses when its access names none (the program's bitness).
void SetDefaultRegistryView(RegistryView view);
// Points a root at a store file; an empty path restores the default.
void SetRegistryStoreFile(HKEY root, std::string path);
// The store file a root uses now.
std::string RegistryStoreFile(HKEY root);

// Opens an existing key below `parent` (a root or an open key); a null or
// empty subkey opens `parent` again. Never creates anything.
LONG RegOpenKeyExW(HKEY parent, const char16_t* subkey, DWORD options, REGSAM access, HKEY* result);
// Opens a key, creating it and any missing keys above it.
LONG RegCreateKeyExW(HKEY parent, const char16_t* subkey, REGSAM access, HKEY* result,
                     DWORD* disposition);
// As on Windows: with `data` null only the type and size are given; a buffer
// smaller than the value gives ERROR_MORE_DATA with the size needed.
LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, uint8_t* data, DWORD* size);
LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const uint8_t* data, DWORD size);
LONG RegDeleteValueW(HKEY key, const char16_t* name);
LONG RegCloseKey(HKEY key);

// The store format itself (also the reader behind every operation).
struct RegistryValue {
  std::u16string name;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};
struct RegistryStoredKey {
  std::u16string path;
  std::vector<RegistryValue> values;
};
struct RegistryStore {
  std::vector<RegistryStoredKey> keys;
};

// Parses store text; false with a reason for malformed text (not JSON, wrong
// shapes, bad hex, two keys or two values that differ only in ASCII case).
bool ParseRegistryStore(std::string_view text, RegistryStore* out, std::string* error);
// Formats a store as described above (two-space indented JSON).
std::string FormatRegistryStore(const RegistryStore& store);

}  // namespace w32
