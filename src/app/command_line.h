// The program's command line: its own options (--serve, --port, --token-file,
// --help, --version), the restart pair, and the toolkit's options, which are
// left for GTK. Anything else is refused, so that a mistyped option never
// starts the program on the default data directory.
#pragma once

#include <string>
#include <vector>

#include "app/restart.h"

namespace quorvel::app {

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  ServeOptions serve;
  // For Refuse: what is wrong, as one line for the standard error output.
  std::string problem;
};

// `arguments` are argv[1..] before the toolkit has removed its own.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The text --help prints.
std::string UsageText();

}  // namespace quorvel::app
