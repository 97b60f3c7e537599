// The per-user application-data directory that the storage root lives in, and
// the final (resolved) path of an open file or directory.
#pragma once

#include <string>

#include "core/result.h"

namespace quorvel::platform {

// $APPDATA when set and not empty, else $XDG_DATA_HOME when absolute, else
// $HOME/.local/share. Fails when none of them gives an absolute directory.
Result<std::string> ApplicationDataDirectory();

// The path the kernel has for an open descriptor: links resolved, as the file
// system spells it.
Result<std::string> FinalPath(int fd);

}  // namespace quorvel::platform
