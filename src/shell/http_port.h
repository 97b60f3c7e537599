// The HTTP bridge's port across launches. The page keeps its preferences in
// web storage, which belongs to its origin http://127.0.0.1:PORT: serving on
// the previous launch's port again keeps them. The port lives in a small
// owner-only file of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"

namespace quorvel::shell {

// The port recorded in `path`; nothing when the file is missing, too long or
// does not hold a port from 1 to 65535.
std::optional<std::uint16_t> RememberedPort(const std::string& path);

// Records `port` in `path` (written whole, 0600); the folder must exist.
Error RememberPort(const std::string& path, std::uint16_t port);

}  // namespace quorvel::shell
