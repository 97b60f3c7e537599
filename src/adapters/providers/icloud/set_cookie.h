// Our own reading of Set-Cookie response headers (RFC 6265 §5.2), limited to
// what an iCloud session keeps: the name, the value, the Domain attribute and
// whether Max-Age or Expires (a cookie-date, §5.1.1) say the cookie is gone.
// Every other attribute is ignored; a header without a name-value pair is no
// cookie at all.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::icloud {

struct SetCookie {
  std::string Name;
  // Without the double quotes RFC 6265 §4.1.1 allows around it.
  std::string Value;
  // Lower case, without a leading "."; empty when the header has none.
  std::string Domain;
  // Max-Age of zero or less, or (without Max-Age) an Expires in the past.
  bool Expired = false;
};

// nullopt for a header that sets no cookie (no "=", or an empty name).
std::optional<SetCookie> ParseSetCookie(std::string_view header,
                                        std::chrono::system_clock::time_point now);

// RFC 6265 §5.1.1; nullopt when the text is no cookie-date.
std::optional<std::chrono::system_clock::time_point> ParseCookieDate(std::string_view text);

}  // namespace quorvel::icloud
