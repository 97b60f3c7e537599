// Attachment files on the local disk: exported through a temporary file
// renamed into place, handed to the desktop's default application for an
// allow-listed type, and files the user chose read whole before any import.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"
#include "modules/attachments/records.h"

namespace quorvel::files {

// Launches `path` with the desktop's default application for `contentType`.
using Launcher = std::function<Error(const std::string& path, const std::string& contentType)>;

// Writes `data` to `path` atomically: a ".quorvel-" temporary file in the same
// folder, flushed, marked with its origin and renamed over the target. An
// absolute path outside /dev, /proc and /sys and at most 20 MiB, else
// ATTACHMENT_INVALID; any write failure is ATTACHMENT_UNAVAILABLE and leaves
// the target as it was.
Error Export(const std::string& path, std::string_view data);

// The media type of an extension that may be opened (".pdf", ".txt", …);
// empty for any other.
std::string OpenableType(std::string_view path);

// Opens `path` through `launch` when its extension is allow-listed
// (ATTACHMENT_INVALID otherwise), after marking its origin.
Error Open(const std::string& path, const Launcher& launch);

// A file the user chose, read whole: opened without following it into a
// device or FIFO, a regular file of at most 20 MiB (ATTACHMENT_TOO_LARGE), as
// a new cached File with a fresh UUID and its sniffed type.
Result<attachments::Content> ReadChosen(const std::string& path);

}  // namespace quorvel::files
