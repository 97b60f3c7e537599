// Starting this program's own executable again, and waiting for another
// process to end (the two halves of a restart).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::platform {

// The process named by a wait no longer exists (it has already ended).
inline constexpr Code kNoSuchProcess{"no such process"};

std::uint32_t CurrentProcessId();

// Starts the running executable with `arguments` (argv[1..]) and this process's
// environment with `environment` set on top. The new process is not waited for.
Result<void> SpawnSelf(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::string>>& environment);

// Waits until process `pid` has ended. kNoSuchProcess when there is no such
// process; DeadlineExceeded when `timeout` passes first; the context's error
// when it ends first.
Result<void> WaitForProcessExit(const Context& ctx, std::uint32_t pid,
                                std::chrono::milliseconds timeout);

}  // namespace quorvel::platform
