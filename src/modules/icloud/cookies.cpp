/*
 * Turns pasted cookie text into a name-to-value map, tests such maps against the size and
 * character rules, and writes them back as one header line. ParseCookieText picks the JSON or
 * header parser by the first character and passes either result through CheckCookies, so the
 * parsers themselves leave names, lengths and totals untested. Cookie values are secrets, which is
 * why they are overwritten before their memory is given up.
 */
#include "modules/icloud/cookies.h"

#include "core/crypto.h"
#include "core/json_detail.h"
#include "modules/icloud/errors.h"

namespace quorvel::icloud {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Strips every quote at both ends, paired or not; a value of quotes alone becomes empty and is
// refused later by IsCookieValue.
std::string_view TrimQuotes(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text;
}

Result<Cookies> ParseObject(std::string_view text) {
  // Strict: a name given twice is refused here as in the header form.
  auto parsed = json::ParseValue(text, kMaxCookieText, json::Mode::Strict);
  if (!parsed || !parsed->is_object()) return Failure(kSessionInvalid);
  Cookies cookies;
  for (auto& [name, value] : parsed->items()) {
    if (!value.is_string()) {
      cookies.clear();
      return Failure(kSessionInvalid);
    }
    cookies.emplace(name, value.get<std::string>());
  }
  // The result holds its own copies by now, so the parsed tree's values are zeroed before the tree
  // is freed.
  for (auto& [name, value] : parsed->items()) {
    if (value.is_string()) Wipe(value.get_ref<std::string&>());
  }
  return cookies;
}

Result<Cookies> ParseHeader(std::string_view text) {
  Cookies cookies;
  auto fail = [&cookies]() -> Result<Cookies> {
    WipeCookies(cookies);
    return Failure(kSessionInvalid);
  };
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(';', start);
    const std::string_view part = Trim(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    const std::size_t eq = part.find('=');
    // An empty part has no "=" either, so empty text, ";;" or a trailing ";" refuses the whole
    // header.
    if (eq == std::string_view::npos) return fail();
    const std::string_view name = Trim(part.substr(0, eq));
    // Only the first "=" splits, so b=x=y gives b the value x=y. Spaces go before quotes: spaces
    // inside the quotes stay and IsCookieValue then refuses them.
    const std::string_view value = TrimQuotes(Trim(part.substr(eq + 1)));
    if (!cookies.emplace(std::string(name), std::string(value)).second) return fail();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return cookies;
}

}  // namespace

void WipeCookies(Cookies& cookies) {
  // Clearing the map frees the strings without overwriting them, so the values are zeroed first.
  for (auto& entry : cookies) Wipe(entry.second);
  cookies.clear();
}

bool IsCookieName(std::string_view name) {
  if (name.empty() || name.size() > kMaxCookieName) return false;
  for (char c : name) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

bool IsCookieValue(std::string_view value) {
  if (value.empty() || value.size() > kMaxCookieValue) return false;
  for (char c : value) {
    // Bytes from 0x80 up fail whether char is signed (below "!") or unsigned (above "~").
    if (c < '!' || c > '~' || c == '"' || c == ';' || c == ',' || c == '\\') return false;
  }
  return true;
}

Error CheckCookies(const Cookies& cookies) {
  if (cookies.empty() || cookies.size() > kMaxCookies) return Failure(kSessionInvalid);
  std::size_t total = 0;
  for (const auto& [name, value] : cookies) {
    if (!IsCookieName(name) || !IsCookieValue(value)) return Failure(kSessionInvalid);
    // The 5 covers =, two quotes and the "; " separator, the same sum CookieHeader reserves.
    total += name.size() + value.size() + 5;
  }
  if (total > kMaxCookieSetSize) return Failure(kSessionInvalid);
  return {};
}

Result<Cookies> ParseCookieText(std::string_view text) {
  if (text.size() > kMaxCookieText) return Failure(kSessionInvalid);
  text = Trim(text);
  auto cookies = !text.empty() && text.front() == '{' ? ParseObject(text) : ParseHeader(text);
  if (!cookies) return cookies;
  if (Error err = CheckCookies(*cookies)) {
    WipeCookies(*cookies);
    return err;
  }
  return cookies;
}

std::string CookieHeader(const Cookies& cookies) {
  std::size_t size = 0;
  // The sum is never too small: a=1 and b=2 reserve 7 + 7 = 14 bytes for a="1"; b="2", which takes
  // 12 because the first pair has no separator.
  for (const auto& [name, value] : cookies) size += name.size() + value.size() + 5;
  std::string header;
  // Reserved once, so that no shorter copy of the secret is left behind by a
  // reallocation.
  header.reserve(size);
  for (const auto& [name, value] : cookies) {
    if (!header.empty()) header += "; ";
    header += name;
    header += "=\"";
    header += value;
    header += '"';
  }
  return header;
}

}  // namespace quorvel::icloud
