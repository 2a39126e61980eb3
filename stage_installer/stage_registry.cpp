#include "stage_registry.h"

#include "stage_text.h"

#include <string>
#include <vector>

namespace stage {

static constexpr size_t kMaxPath = 260;

void CloseKey(HKEY* key) {
  if (key != nullptr && *key != nullptr) {
    w32::RegCloseKey(*key);
    *key = nullptr;
  }
}

LONG OpenClientStateKey(bool system_level, const char16_t* app_guid, REGSAM access, HKEY* key) {
  if (key == nullptr) return static_cast<LONG>(w32::ERROR_INVALID_PARAMETER);
  char16_t path[kMaxPath];
  if (!SafeCopy(path, kMaxPath, kClientStatePrefix) || !SafeAppend(path, kMaxPath, app_guid)) {
    return static_cast<LONG>(w32::ERROR_BUFFER_OVERFLOW);
  }
  CloseKey(key);
  return w32::RegOpenKeyExW(system_level ? w32::HKEY_LOCAL_MACHINE : w32::HKEY_CURRENT_USER, path, 0,
                            access | w32::KEY_WOW64_32KEY, key);
}

LONG ReadDwordValue(HKEY key, const char16_t* name, DWORD* value) {
  if (value == nullptr) return static_cast<LONG>(w32::ERROR_INVALID_PARAMETER);
  DWORD type = 0;
  DWORD size = 0;
  LONG rc = w32::RegQueryValueExW(key, name, &type, nullptr, &size);
  if (rc != 0) return rc;
  if (type != w32::REG_DWORD) return static_cast<LONG>(w32::ERROR_NOT_SUPPORTED);
  if (size != sizeof(DWORD)) return static_cast<LONG>(w32::ERROR_NO_DATA);
  uint8_t bytes[sizeof(DWORD)];
  rc = w32::RegQueryValueExW(key, name, &type, bytes, &size);
  if (rc != 0) return rc;
  if (type != w32::REG_DWORD) return static_cast<LONG>(w32::ERROR_NOT_SUPPORTED);
  if (size != sizeof(DWORD)) return static_cast<LONG>(w32::ERROR_NO_DATA);
  *value = static_cast<DWORD>(bytes[0]) | (static_cast<DWORD>(bytes[1]) << 8) |
           (static_cast<DWORD>(bytes[2]) << 16) | (static_cast<DWORD>(bytes[3]) << 24);
  return 0;
}

LONG ReadStringValue(HKEY key, const char16_t* name, char16_t* buffer, DWORD capacity) {
  if (buffer == nullptr || capacity == 0) return static_cast<LONG>(w32::ERROR_INVALID_PARAMETER);
  // The value's bytes land in a byte buffer first: UTF-16 units are then
  // assembled little-endian, whatever the data's length.
  std::vector<uint8_t> bytes(static_cast<size_t>(capacity) * 2);
  DWORD type = 0;
  auto size = static_cast<DWORD>(bytes.size());
  const LONG rc = w32::RegQueryValueExW(key, name, &type, bytes.data(), &size);
  if (rc != 0) return rc;
  if (type != w32::REG_SZ) return static_cast<LONG>(w32::ERROR_NOT_SUPPORTED);
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  const DWORD units = size / 2;
  for (DWORD i = 0; i < units; ++i) {
    buffer[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  if (buffer[units - 1] == 0) return 0;
  if (units >= capacity) return static_cast<LONG>(w32::ERROR_MORE_DATA);
  buffer[units] = 0;
  return 0;
}

bool ReadUserStringValue(HKEY root, const char16_t* subkey, const char16_t* name, char16_t* buffer,
                         DWORD capacity) {
  HKEY key = nullptr;
  if (w32::RegOpenKeyExW(root, subkey, 0, w32::KEY_QUERY_VALUE, &key) != 0) return false;
  const LONG rc = ReadStringValue(key, name, buffer, capacity);
  CloseKey(&key);
  return rc == 0;
}

LONG SetDwordValue(HKEY key, const char16_t* name, DWORD value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return w32::RegSetValueExW(key, name, w32::REG_DWORD, bytes, sizeof bytes);
}

void WriteStringValue(HKEY key, const char16_t* name, const char16_t* text) {
  if (text == nullptr) return;
  size_t length = 0;
  while (text[length] != 0) ++length;
  std::u16string copy(text, length + 1);
  std::basic_string<uint8_t> bytes;
  for (char16_t c : copy) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  w32::RegSetValueExW(key, name, w32::REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()));
}

}  // namespace stage
