// The value rules of the assistant's configuration: model identifiers, API
// keys, custom service names and base URLs, and the normalised form of a
// configuration that every read and every request goes through.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/assistant/records.h"

namespace quorvel::assistant {

inline constexpr std::size_t kMinKeyBytes = 8;
// Current provider keys run past 128 bytes.
inline constexpr std::size_t kMaxKeyBytes = 512;

// 1 to 120 of A-Z a-z 0-9 . _ : -, the first a letter or digit (no trimming).
bool ValidModel(std::string_view model);
bool ValidStyle(std::string_view style);
// Trims white space, then 8 to 512 bytes of printable ASCII without space;
// AI_INVALID otherwise.
Result<std::string> CheckKey(std::string_view key);
// Valid UTF-8, 1 to 40 characters, no control character.
bool ValidCustomName(std::string_view name);
// The normalised base URL (scheme and host lower-cased, trailing slashes of
// the path removed), or AI_INVALID. https to any host; plain http only to a
// loopback host (127.0.0.0/8, [::1], localhost), for local model servers.
Result<std::string> NormalizeBaseURL(std::string_view url);
// True for the loopback hosts that plain http may reach (host as in a URL,
// IPv6 in brackets).
bool LoopbackHost(std::string_view host);
// Applied to whatever configuration is read or received; AI_INVALID for an
// unknown provider or a bad custom service.
Result<Config> Normalize(Config config);
// The same endpoint: the same provider and, for "custom", the same base URL
// (both already normalised).
bool SameEndpoint(const Config& a, const Config& b);

}  // namespace quorvel::assistant
