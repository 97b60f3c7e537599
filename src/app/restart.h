// The two halves of a restart: the new process waits for the old one to end
// (so that the storage lock and the database are free), and the serve options
// of a restarted HTTP-bridge instance travel through the environment, since
// the restart command line must be exactly "--quorvel-restart <pid>".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::app {

inline constexpr std::string_view kRestartFlag = "--quorvel-restart";
inline constexpr std::string_view kRestartFailedLine = "无法完成重启，请手动打开 Quorvel。";
inline constexpr Code kInvalidRestartProcess{"invalid restart process"};
inline constexpr Code kRestartWaitFailed{"restart wait failed"};

// `arguments` are the program's own (argv[1..]), counted before any toolkit
// removes its options. Returns at once unless they are exactly the restart
// flag and a process identifier; then waits up to 60 s for that process.
Result<void> WaitForRestart(const Context& ctx, const std::vector<std::string>& arguments);

// The command line of the new process: the flag and this process's identifier.
std::vector<std::string> RestartArguments();

// How the HTTP bridge was asked to serve.
struct ServeOptions {
  bool serve = false;
  // Given with --port (0: any free port); else the last launch's port is
  // tried first.
  std::optional<std::uint16_t> port;
  std::string tokenFile;
};

// Environment entries that hand `options` to a restarted process.
std::vector<std::pair<std::string, std::string>> ServeEnvironment(const ServeOptions& options);
// The serve options a restarting process left in the environment, if any.
std::optional<ServeOptions> ServeOptionsFromEnvironment();

}  // namespace quorvel::app
