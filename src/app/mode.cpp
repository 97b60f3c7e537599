#include "app/mode.h"

namespace quorvel::app {

Mode ModeOf(const char* value) {
  // Compared exactly: "Preview" or " preview" run the real mailbox.
  return value && std::string_view(value) == "preview" ? Mode::Preview : Mode::Normal;
}

std::string_view ModeName(Mode mode) {
  return mode == Mode::Preview ? "local-preview" : "local-mail";
}

}  // namespace quorvel::app
