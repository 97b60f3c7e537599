// A cheap structural bound taken before the MIME reader builds its tree: the
// reader has no part-count limit of its own, and a small message of a few
// hundred thousand empty parts would cost hundreds of megabytes to build.
#pragma once

#include <cstddef>
#include <string_view>

namespace quorvel::mime {

// Far above the 200 leaf parts a message may have, to leave room for the
// multipart containers and embedded messages around them.
inline constexpr std::size_t kMaxEntities = 2000;

// Counts the lines that delimit a body part (RFC 2046 §5.1.1) of any boundary
// the message declares; false when they, or the declared boundaries, exceed
// kMaxEntities. Over-counts rather than under-counts.
bool WithinEntityBound(std::string_view raw);

}  // namespace quorvel::mime
