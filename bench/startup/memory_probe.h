// Resident memory of `quorvel --serve` over a large mailbox: a store filled
// with synthetic messages (derived structures complete), the served back end
// started on it, its RSS once idle and again after searches.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "startup/launch.h"

namespace quorvel::bench {

struct MemoryFigures {
  std::chrono::duration<double> fill{};       // writing the mailbox and its derived structures
  std::chrono::duration<double> firstList{};  // from spawn to the first List answered
  long idleKiB = 0;                           // VmRSS after the first List and a quiet spell
  long searchedKiB = 0;                       // VmRSS after the searches
  long peakKiB = 0;                           // VmHWM at the end
};

/** Fills `messages` messages into the sandbox's default data directory and measures. */
Result<MemoryFigures> MeasureLargeMailbox(const Context& ctx, const std::string& program,
                                          const Sandbox& sandbox, int messages);

}  // namespace quorvel::bench
