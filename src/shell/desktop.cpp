#include "shell/desktop.h"

#include <cctype>

namespace quorvel::shell {

namespace {

bool StartsWithFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool OpenableURL(std::string_view url) {
  if (url.empty() || url.size() > 8192) return false;
  for (unsigned char c : url) {
    // Control characters and spaces would let a link smuggle arguments or
    // change meaning between our check and the desktop's parser.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  if (StartsWithFold(url, "mailto:")) return url.size() > 7;
  std::string_view rest;
  if (StartsWithFold(url, "https://")) {
    rest = url.substr(8);
  } else if (StartsWithFold(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  auto hostEnd = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, hostEnd);
  return !authority.empty() && authority.front() != ':';
}

}  // namespace quorvel::shell
