// Charset labels of mail and the web resolved to decoders, and conversion of
// labelled bytes to UTF-8 with U+FFFD for every undecodable sequence. Labels
// come from the IANA registry (names and aliases, also with the "cs" prefix)
// and the WHATWG encoding labels; lookups are ASCII case-insensitive.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::mime {

// A resolved charset. `converter` names the ICU converter (or the iconv name
// where ICU has no table); the pointer refers to static storage.
struct Charset {
  enum class Engine { kUTF8, kICU, kIconv };
  Engine engine;
  const char* converter;
};

// The decoder for a label, or nullopt for a label outside the table.
// Surrounding white space and quotes are ignored, as is an RFC 2231 language
// suffix ("utf-8*en").
std::optional<Charset> ResolveCharset(std::string_view label);

// Converts to UTF-8. Never fails: undecodable input becomes U+FFFD.
std::string Decode(const Charset& charset, std::string_view bytes);

// Unlabelled 8-bit text: UTF-8 when valid, invalid runs replaced with U+FFFD.
// Valid text is handed back as it came, so a caller that moves its buffer in
// pays no copy.
std::string DecodeUnlabelled(std::string bytes);

}  // namespace quorvel::mime
