/*
 * Hands a running instance over to its successor: the old process puts its identifier on the new
 * command line and its serve options in environment entries, and the new one waits for that
 * process and reads the entries back. Both sides share the flag and the variable names, so writer
 * and reader must change together.
 */
#include "app/restart.h"

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "platform/process.h"

namespace quorvel::app {

namespace {

constexpr auto kRestartWait = std::chrono::milliseconds(60000);
constexpr const char* kServeVariable = "QUORVEL_SERVE";
constexpr const char* kServePortVariable = "QUORVEL_SERVE_PORT";
constexpr const char* kServeTokenFileVariable = "QUORVEL_SERVE_TOKEN_FILE";

// The whole text must be one number that fits T: "12x" stops at the x and fails, and 70000 read as
// a 16-bit port is out of range.
template <class T>
bool ParseDecimal(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

Result<void> WaitForRestart(const Context& ctx, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[0] != kRestartFlag) return {};
  std::uint32_t pid = 0;
  // Zero is refused here, before it can reach the platform wait.
  if (!ParseDecimal(arguments[1], pid) || pid == 0) return Error(kInvalidRestartProcess);
  auto waited = platform::WaitForProcessExit(ctx, pid, kRestartWait);
  if (waited) return {};
  // The old process has already gone (or the number cannot name one).
  if (waited.error().Is(platform::kNoSuchProcess)) return {};
  return Wrap(waited.error().Text(), Error(kRestartWaitFailed));
}

std::vector<std::string> RestartArguments() {
  return {std::string(kRestartFlag), std::to_string(platform::CurrentProcessId())};
}

std::vector<std::pair<std::string, std::string>> ServeEnvironment(const ServeOptions& options) {
  if (!options.serve) return {};
  // Set even when empty, so that a value this process inherited is not
  // passed on.
  return {{kServeVariable, "1"},
          {kServePortVariable, options.port ? std::to_string(*options.port) : std::string()},
          {kServeTokenFileVariable, options.tokenFile}};
}

std::optional<ServeOptions> ServeOptionsFromEnvironment() {
  const char* serve = std::getenv(kServeVariable);
  if (!serve || std::string_view(serve) != "1") return std::nullopt;
  ServeOptions options;
  options.serve = true;
  if (const char* port = std::getenv(kServePortVariable)) {
    std::uint16_t value = 0;
    // A port of 0 arrives as "0" and stays 0, while an absent port was written as "" and fails to
    // parse, which leaves it unset.
    if (ParseDecimal(std::string_view(port), value)) options.port = value;
  }
  if (const char* file = std::getenv(kServeTokenFileVariable)) options.tokenFile = file;
  return options;
}

}  // namespace quorvel::app
