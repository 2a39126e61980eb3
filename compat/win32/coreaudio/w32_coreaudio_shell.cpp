#include "compat/win32/coreaudio/w32_coreaudio_shell.h"

#include <cstring>

namespace w32::coreaudio_internal {

char16_t* TaskString(const std::u16string& text) {
  auto* out = static_cast<char16_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return out;
}

}  // namespace w32::coreaudio_internal
