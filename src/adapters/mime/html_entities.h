// The HTML5 named character references ("amp;", "lt", "NotEqualTilde;" …),
// sorted by name in byte order, with their UTF-8 replacement text.
#pragma once

#include <cstddef>

namespace quorvel::mime {

struct NamedReference {
  const char* name;  // without the leading "&"; ends in ";" unless a legacy form
  const char* text;  // UTF-8
};

extern const NamedReference kNamedReferences[];
extern const std::size_t kNamedReferenceCount;

}  // namespace quorvel::mime
