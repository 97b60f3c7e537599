// Cookie sets of iCloud web sessions: the text a user pastes (a Cookie request
// header or a JSON object of strings), the rules every stored or received set
// must pass, and the Cookie header sent back with every request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/icloud/records.h"

namespace quorvel::icloud {

inline constexpr std::size_t kMaxCookieText = 32768;
inline constexpr std::size_t kMaxCookies = 64;
inline constexpr std::size_t kMaxCookieName = 128;
inline constexpr std::size_t kMaxCookieValue = 8192;
// Sum over the set of name length + value length + 5.
inline constexpr std::size_t kMaxCookieSetSize = 32768;

// ICLOUD_SESSION_INVALID for text that does not parse or whose cookies break
// the rules. A value written in double quotes is kept without them.
Result<Cookies> ParseCookieText(std::string_view text);

// Empty when the set passes the rules, else ICLOUD_SESSION_INVALID.
Error CheckCookies(const Cookies& cookies);

// An HTTP token (RFC 9110 §5.6.2): letters, digits and !#$%&'*+-.^_`|~.
bool IsCookieName(std::string_view name);
// 1 to 8,192 bytes from "!" to "~" except the double quote, ";", "," and "\".
bool IsCookieValue(std::string_view value);

// name="value" pairs in byte order of the names, joined with "; ". The caller
// wipes the text after sending it.
std::string CookieHeader(const Cookies& cookies);

}  // namespace quorvel::icloud
