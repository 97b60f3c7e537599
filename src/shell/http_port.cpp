/*
 * Keeps the port as one decimal line in a small file and reads it back strictly, treating unusable
 * content as no port at all.
 */
#include "shell/http_port.h"

#include <charconv>
#include <string_view>

#include "shell/private_file.h"

namespace quorvel::shell {

namespace {

// "65535\n" with room to spare.
constexpr std::size_t kMaxPortFileBytes = 16;

}  // namespace

std::optional<std::uint16_t> RememberedPort(const std::string& path) {
  auto text = ReadSmallFile(path, kMaxPortFileBytes);
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.ends_with('\n')) digits.remove_suffix(1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // 70000 does not fit and sets ec; "80a" leaves end before the last byte; 0 would ask for a free
  // port.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port == 0) {
    return std::nullopt;
  }
  return port;
}

Error RememberPort(const std::string& path, std::uint16_t port) {
  return WritePrivateFile(path, std::to_string(port) + "\n");
}

}  // namespace quorvel::shell
