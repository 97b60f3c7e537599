/*
 * Feeds argument lists to ParseCommandLine and checks what comes back: the action, the exact
 * problem text, and the serve settings. The lists hold no program name, so the first element is
 * already an option. One table pairs accepted and refused lists with their outcome, a second test
 * reads the port and token file out of accepted lists, and the last searches the usage text for
 * the option names.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace quorvel::app {
namespace {

using Action = CommandLine::Action;

TEST(CommandLine, ActionsAndRefusals) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    Action action;
    // Stays empty for accepted lists, so those rows also check that no message is left behind.
    std::string problem = "";
  };
  // Messages quote an unknown argument whole, '--bogus=1' included, but name only the option when
  // its value is at fault. 65536 is one past the largest port, and '+80' shows that a sign is
  // refused even before a number in range. In the last row '--bogus' is not swallowed as the
  // restart flag's value: it is reported as an option of its own.
  const Case cases[] = {
      {"nothing", {}, Action::Run},
      {"help", {"--help"}, Action::Help},
      {"short help", {"-h"}, Action::Help},
      {"help after other options", {"--serve", "--help"}, Action::Help},
      {"version", {"--version"}, Action::Version},
      {"unknown option", {"--halp"}, Action::Refuse, "quorvel: unknown option '--halp'"},
      {"unknown short option", {"-x"}, Action::Refuse, "quorvel: unknown option '-x'"},
      {"unknown option after ours",
       {"--serve", "--bogus=1"},
       Action::Refuse,
       "quorvel: unknown option '--bogus=1'"},
      {"flag with a value",
       {"--serve=yes"},
       Action::Refuse,
       "quorvel: unknown option '--serve=yes'"},
      {"stray argument", {"inbox"}, Action::Refuse, "quorvel: unexpected argument 'inbox'"},
      {"port without value", {"--port"}, Action::Refuse, "quorvel: option '--port' needs a value"},
      {"port out of range",
       {"--port", "65536"},
       Action::Refuse,
       "quorvel: option '--port' needs a number from 0 to 65535"},
      {"signed port",
       {"--port=+80"},
       Action::Refuse,
       "quorvel: option '--port' needs a number from 0 to 65535"},
      {"empty token file",
       {"--token-file="},
       Action::Refuse,
       "quorvel: option '--token-file' needs a path"},
      {"toolkit display, both forms", {"--display", ":1", "--display=:2"}, Action::Run},
      {"toolkit options",
       {"--class=Q", "--name", "q", "--g-fatal-warnings", "--gtk-module=m"},
       Action::Run},
      {"toolkit debug options", {"--gtk-debug=all", "--gdk-debug", "events"}, Action::Run},
      {"toolkit option without its value",
       {"--display"},
       Action::Refuse,
       "quorvel: option '--display' needs a value"},
      {"toolkit flag with a value",
       {"--g-fatal-warnings=1"},
       Action::Refuse,
       "quorvel: option '--g-fatal-warnings' takes no value"},
      {"unknown toolkit-like option",
       {"--gtk-foo"},
       Action::Refuse,
       "quorvel: unknown option '--gtk-foo'"},
      {"restart pair among three arguments", {"--quorvel-restart", "42", "--serve"}, Action::Run},
      {"restart pair", {"--quorvel-restart", "42"}, Action::Run},
      {"restart flag before an option",
       {"--quorvel-restart", "--bogus", "x"},
       Action::Refuse,
       "quorvel: unknown option '--bogus'"},
  };
  for (const auto& c : cases) {
    auto line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.action, c.action) << c.name;
    EXPECT_EQ(line.problem, c.problem) << c.name;
  }
}

TEST(CommandLine, ServeOptions) {
  auto line = ParseCommandLine({"--serve", "--port", "8123", "--token-file=/tmp/url"});
  // Stops here on a refusal, since the serve fields below only mean something for a list that was
  // accepted.
  ASSERT_EQ(line.action, Action::Run);
  EXPECT_TRUE(line.serve.serve);
  EXPECT_EQ(line.serve.port, 8123);
  EXPECT_EQ(line.serve.tokenFile, "/tmp/url");

  EXPECT_EQ(ParseCommandLine({"--port=0"}).serve.port, 0) << "0 asks for any free port";
  auto plain = ParseCommandLine({"--serve"});
  // The port is optional so that a missing one and an explicit 0 stay distinct.
  EXPECT_FALSE(plain.serve.port.has_value()) << "no --port: the last launch's port is tried";
  EXPECT_FALSE(ParseCommandLine({}).serve.serve);
}

TEST(CommandLine, UsageNamesEveryOption) {
  std::string usage = UsageText();
  for (const char* option : {"--serve", "--port", "--token-file", "--help", "--version"}) {
    // A plain substring search: it proves the option is mentioned, not how it is described.
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace quorvel::app
