// A writer of shell-link files (the ".lnk" format): a link to a local
// target program with arguments, a description and a working folder.
#pragma once

#include <cstdint>
#include <string>

namespace w32 {

using HRESULT = int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline HRESULT HresultFromWin32(uint32_t error) {
  return error == 0 ? S_OK : static_cast<HRESULT>(0x80070000u | (error & 0xFFFF));
}

// Writes the link at `link_path` (replacing a file there, never following a
// link); S_OK, or the HRESULT of the Windows error that stopped it.
HRESULT WriteShellLink(const std::u16string& link_path, const std::u16string& target,
                       const std::u16string& arguments, const std::u16string& description,
                       const std::u16string& working_folder);

}  // namespace w32
