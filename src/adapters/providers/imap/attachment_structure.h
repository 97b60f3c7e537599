// A message's attachment catalogue read from its IMAP BODYSTRUCTURE (RFC 3501
// §7.4.2): the files of the walk with their section numbers, decoded names,
// types, announced sizes and transfer encodings, under the walk's bounds.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "adapters/providers/imap/response.h"
#include "core/result.h"
#include "modules/attachments/records.h"

namespace quorvel::imap {

inline constexpr std::size_t kMaxStructureNodes = 400;
inline constexpr std::size_t kMaxStructureDepth = 20;
inline constexpr std::uint32_t kMaxSectionNumber = 10000;

// The listed parts, depth first, parents before children; message/rfc822
// parts are files and are not descended into. MESSAGE_TOO_LARGE for more
// than 400 nodes visited or more than 200 files.
Result<std::vector<attachments::File>> StructureFiles(const Value& bodyStructure);

// A section path of numbers from 1 to 10,000 joined by ".".
bool ValidSection(std::string_view section);

}  // namespace quorvel::imap
