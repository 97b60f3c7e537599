// The served back end beside the window: how soon `quorvel --serve` answers
// its first List, and its resident memory once it has.
#pragma once

#include <chrono>
#include <string>

#include "core/result.h"
#include "startup/launch.h"

namespace quorvel::bench {

struct ServeFigures {
  std::chrono::duration<double> firstList{};  // from spawn to the first List answered without error
  long rssKiB = 0;                            // VmRSS right after that answer
  long peakKiB = 0;                           // VmHWM at the same moment
};

/** Starts the program in preview mode over HTTP in `sandbox`, asks List once, stops it. */
Result<ServeFigures> MeasureServe(const Context& ctx, const std::string& program,
                                  const Sandbox& sandbox);

}  // namespace quorvel::bench
