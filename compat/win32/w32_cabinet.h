// Expansion of a Microsoft cabinet (over libmspack), with the rules the
// cabinet library's copy callbacks give the stage installer: every file of
// the cabinet is written to the one destination, a later file replacing an
// earlier one; a file continued from or into another cabinet aborts the
// expansion; on any failure the partly written destination is deleted.
#pragma once

#include <string>

namespace w32 {

// Expands `cabinet` into `destination` (created without following a link,
// mode 0700; a file marked read-only loses its write permission bits; the
// stored times are not applied). True when every file was expanded and at
// least one was written. On failure nothing is left at `destination` and
// `error` (when given) says why.
bool ExpandCabinetToFile(const std::string& cabinet, const std::string& destination,
                         std::string* error);

}  // namespace w32
