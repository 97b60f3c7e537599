/*
 * Reads the arguments in one pass from left to right, filling a CommandLine whose action stays Run
 * unless something ends the pass early. Help, version and the first problem return at once, so
 * "--help --bogus" shows the help while "--bogus --help" is refused. Options that take a value may
 * consume the following argument as well, which is why the index moves inside the loop body.
 * Toolkit options are only checked for their form and then dropped, because GTK reads them itself.
 */
#include "app/command_line.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace quorvel::app {

namespace {

// GTK 3's and GDK's own options (gtk_get_option_group), with whether each
// takes a value; GTK removes them from the command line itself.
struct ToolkitOption {
  std::string_view name;
  bool takesValue;
};
constexpr ToolkitOption kToolkitOptions[] = {
    {"--display", true},
    {"--class", true},
    {"--name", true},
    {"--gtk-module", true},
    {"--g-fatal-warnings", false},
    {"--gtk-debug", true},
    {"--gtk-no-debug", true},
    {"--gdk-debug", true},
    {"--gdk-no-debug", true},
};

// Accepts decimal digits only, and the whole text must be used up: "80x" stops before the end,
// "65536" overflows the 16-bit type, and "-1", "+80" and an empty text all give nullopt. Zero is a
// valid result.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

// Starts from a fresh CommandLine, so serve options read before the problem are not carried into
// the refusal.
CommandLine Refused(std::string problem) {
  CommandLine line;
  line.action = CommandLine::Action::Refuse;
  line.problem = std::move(problem);
  return line;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--help" || argument == "-h") {
      line.action = CommandLine::Action::Help;
      return line;
    }
    if (argument == "--version") {
      line.action = CommandLine::Action::Version;
      return line;
    }
    if (argument == "--serve") {
      line.serve.serve = true;
      continue;
    }
    if (argument == kRestartFlag) {
      // Among three or more arguments the restart pair is ignored (a restart
      // has exactly two); its process identifier goes with it.
      if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("-")) ++i;
      continue;
    }
    // An option with a value: "--name value" or "--name=value".
    const std::size_t equals = argument.find('=');
    // Without an equals sign the position is npos and the name is the whole argument.
    // "--port=8080" splits into "--port" and "8080", and only the first equals sign counts, so a
    // path may contain more.
    const std::string_view name = argument.substr(0, equals);
    std::optional<std::string_view> value;
    if (equals != std::string_view::npos) value = argument.substr(equals + 1);
    // An inline value wins, even an empty one, and the next argument is then left alone. Otherwise
    // the next argument is taken whatever it looks like, and advancing i keeps it from being
    // parsed again as an option.
    auto takeValue = [&]() -> bool {
      if (value) return true;
      if (i + 1 >= arguments.size()) return false;
      value = arguments[++i];
      return true;
    };
    if (name == "--port" || name == "--token-file") {
      if (!takeValue()) return Refused("quorvel: option '" + std::string(name) + "' needs a value");
      if (name == "--token-file") {
        if (value->empty()) return Refused("quorvel: option '--token-file' needs a path");
        line.serve.tokenFile = std::string(*value);
        continue;
      }
      auto port = ParsePort(*value);
      if (!port) return Refused("quorvel: option '--port' needs a number from 0 to 65535");
      // A repeated option overwrites the earlier one, so the last port given is used.
      line.serve.port = *port;
      continue;
    }
    bool toolkit = false;
    for (const auto& option : kToolkitOptions) {
      if (name != option.name) continue;
      toolkit = true;
      if (option.takesValue && !takeValue()) {
        return Refused("quorvel: option '" + std::string(name) + "' needs a value");
      }
      if (!option.takesValue && value) {
        return Refused("quorvel: option '" + std::string(name) + "' takes no value");
      }
    }
    if (toolkit) continue;
    // Also reached by "--serve=1" or "--help=x", since those flags are matched above as whole
    // arguments.
    if (argument.starts_with("-")) {
      return Refused("quorvel: unknown option '" + std::string(argument) + "'");
    }
    return Refused("quorvel: unexpected argument '" + std::string(argument) + "'");
  }
  return line;
}

std::string UsageText() {
  return "Usage: quorvel [OPTION...]\n"
         "A desktop mail client. With a display it opens its window; without one, or\n"
         "with --serve, it serves its page on 127.0.0.1 for a browser.\n"
         "\n"
         "  --serve              serve over HTTP on 127.0.0.1 instead of opening the window\n"
         "  --port N             the port to serve on (default: the one used last time if\n"
         "                       it is free, else any free port; 0 for any free port)\n"
         "  --token-file PATH    also write the address with its access token to PATH\n"
         "                       (readable by the owner only)\n"
         "  -h, --help           show this help and exit\n"
         "  --version            show the version and exit\n"
         "\n"
         "The window also takes GTK's own options, such as --display=DISPLAY.\n"
         "QUORVEL_MODE=preview runs on demo data, kept apart from the real mailbox.\n";
}

}  // namespace quorvel::app
