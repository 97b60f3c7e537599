#include "shell/http_token.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/crypto.h"

namespace quorvel::shell {
namespace {

constexpr std::size_t kTokenBytes = 32;

Error SystemError(const std::string& what, int code) {
  return Error::Message(what + ": " + std::strerror(code));
}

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
  const std::filesystem::path target(path);
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return SystemError("token file " + path, errno);
  std::string content(url);
  content += '\n';
  Error err;
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) err = SystemError("token file mode", errno);
  std::size_t written = 0;
  while (!err && written < content.size()) {
    ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = SystemError("token file write", n < 0 ? errno : EIO);
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  Wipe(content);
  if (!err && fsync(fd) != 0) err = SystemError("token file sync", errno);
  if (close(fd) != 0 && !err) err = SystemError("token file close", errno);
  if (!err && rename(temp.c_str(), path.c_str()) != 0)
    err = SystemError("token file rename", errno);
  if (err) unlink(temp.c_str());
  return err;
}

}  // namespace quorvel::shell
