// Small owner-only files of the shell, written whole: a temporary file in the
// same folder, flushed, renamed over the target, so a reader never sees half
// of one; and a bounded read of such a file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::shell {

// Writes `content` to `path` with mode 0600; the folder must exist.
Error WritePrivateFile(const std::string& path, std::string_view content);

// The content of the regular file `path` when it holds at most `limit` bytes;
// a link is not followed, and a larger file is an error.
Result<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace quorvel::shell
