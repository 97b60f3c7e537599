/*
 * Makes the random bridge token, builds the address that carries it and stores that address
 * through WritePrivateFile, wiping the raw bytes and the file buffer after use.
 */
#include "shell/http_token.h"

#include "core/crypto.h"
#include "shell/private_file.h"

namespace quorvel::shell {
namespace {

constexpr std::size_t kTokenBytes = 32;

}  // namespace

Result<std::string> NewBridgeToken() {
  auto bytes = RandomBytes(kTokenBytes);
  if (!bytes) return bytes.error();
  std::string token = Base64Encode(*bytes, Base64::UrlRaw);
  Wipe(*bytes);
  return token;
}

std::string BridgeURL(std::uint16_t port, std::string_view token) {
  return "http://127.0.0.1:" + std::to_string(port) + "/#token=" + std::string(token);
}

std::string BridgeURLLine(std::uint16_t port, std::string_view token) {
  return "Quorvel: " + BridgeURL(port, token);
}

Error WriteTokenFile(const std::string& path, std::string_view url) {
  std::string content(url);
  content += '\n';
  Error err = WritePrivateFile(path, content);
  // Runs after a failed write too, so the buffer holding the token is cleared either way.
  Wipe(content);
  return err;
}

}  // namespace quorvel::shell
