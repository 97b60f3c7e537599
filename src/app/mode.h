// The program's mode, decided once from QUORVEL_MODE: exactly "preview" runs
// over the demo data in a database of its own; anything else is normal mode.
#pragma once

#include <string_view>

namespace quorvel::app {

enum class Mode { Normal, Preview };

Mode ModeOf(const char* value);
// The mailbox's mode string: "local-preview" or "local-mail".
std::string_view ModeName(Mode mode);

}  // namespace quorvel::app
