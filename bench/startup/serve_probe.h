// The served back end beside the window: how soon `quorvel --serve` answers
// its first List, and its resident memory once it has.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"
#include "startup/launch.h"

namespace quorvel::bench {

struct ServeFigures {
  std::chrono::duration<double> firstList{};  // from spawn to the first List answered without error
  long rssKiB = 0;                            // VmRSS right after that answer
  long peakKiB = 0;                           // VmHWM at the same moment
};

/** The bridge's address, "http://127.0.0.1:PORT/#token=TOKEN", once the token file holds it. */
bool ReadAddress(const std::string& path, std::string& origin, std::string& token);

/** One List call with `arguments` (the JSON array); true when it came back without an error. */
bool ListOnce(const std::string& origin, const std::string& token, std::string_view arguments);

/** A size field of /proc/PID/status ("VmRSS:", "VmHWM:") in KiB, 0 when unreadable. */
long StatusKiB(pid_t pid, std::string_view field);

/** Starts the program in preview mode over HTTP in `sandbox`, asks List once, stops it. */
Result<ServeFigures> MeasureServe(const Context& ctx, const std::string& program,
                                  const Sandbox& sandbox);

}  // namespace quorvel::bench
