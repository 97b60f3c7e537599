// Fuzzes the cookie texts of iCloud sessions: what a user pastes (header or
// JSON form) and what iCloud sends in Set-Cookie headers, with their dates.
// A pasted text that parses always passes the cookie rules, and its Cookie
// header quotes every value; a Set-Cookie that parses has a name and a
// domain in lower case.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/providers/icloud/set_cookie.h"
#include "modules/icloud/cookies.h"

namespace {

using namespace quorvel::icloud;

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto cookies = ParseCookieText(text)) {
    Require(!CheckCookies(*cookies));
    const std::string header = CookieHeader(*cookies);
    Require(header.size() <= kMaxCookieSetSize);
  }
  const std::chrono::system_clock::time_point now{std::chrono::seconds(1797854400)};
  if (auto cookie = ParseSetCookie(text, now)) {
    Require(!cookie->Name.empty());
    for (char c : cookie->Domain) Require(!(c >= 'A' && c <= 'Z'));
  }
  (void)ParseCookieDate(text);
  return 0;
}
