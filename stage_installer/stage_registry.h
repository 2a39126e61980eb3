// A thin layer over the registry for the stage installer: the updater's
// per-product key and bounded reads and writes of its values. Results are
// Windows error numbers (0 = success).
#pragma once

#include "w32_registry.h"

namespace stage {

using w32::DWORD;
using w32::HKEY;
using w32::LONG;
using w32::REGSAM;

inline constexpr char16_t kClientStatePrefix[] = u"Software\\Kestov\\PeltoUpdate\\ClientState\\";

// Opens (never creates) "Software\Kestov\PeltoUpdate\ClientState\<app GUID>"
// in the 32-bit view under HKEY_LOCAL_MACHINE (system level) or
// HKEY_CURRENT_USER, with `access`. A key already held in *key is closed
// first. ERROR_BUFFER_OVERFLOW (111) when the path does not fit 260
// characters.
LONG OpenClientStateKey(bool system_level, const char16_t* app_guid, REGSAM access, HKEY* key);

// Reads a REG_SZ value into `buffer` of `capacity` characters: another type
// gives ERROR_NOT_SUPPORTED (50); data ending in a zero character is taken as
// it is; unterminated data is terminated when there is room, else
// ERROR_MORE_DATA (234); data shorter than two bytes gives the empty text.
LONG ReadStringValue(HKEY key, const char16_t* name, char16_t* buffer, DWORD capacity);

// Reads a REG_DWORD: another type gives 50, another size ERROR_NO_DATA (232).
LONG ReadDwordValue(HKEY key, const char16_t* name, DWORD* value);

// Writes a REG_SZ with its terminator; the result is not used.
void WriteStringValue(HKEY key, const char16_t* name, const char16_t* text);

LONG SetDwordValue(HKEY key, const char16_t* name, DWORD value);

// Closes a held key and sets the handle to none.
void CloseKey(HKEY* key);

// Opens `subkey` of `root` for reading (default view), reads a REG_SZ value
// as ReadStringValue does and closes the key; true only when that read
// succeeded.
bool ReadUserStringValue(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         DWORD capacity);

}  // namespace stage
