// A writer of shell-link files (the ".lnk" format): a link to a local
// target program with arguments, a description and a working folder.
#pragma once

#include <string>

#include "compat/win32/w32_com.h"

namespace w32 {

// Writes the link at `link_path` (replacing a file there, never following a
// link); S_OK, or the HRESULT of the Windows error that stopped it.
HRESULT WriteShellLink(const std::u16string& link_path, const std::u16string& target,
                       const std::u16string& arguments, const std::u16string& description,
                       const std::u16string& working_folder);

}  // namespace w32
