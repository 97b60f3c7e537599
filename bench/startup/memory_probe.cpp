/*
 * Fills a sandboxed data directory with a synthetic mailbox, starts the program on it as a server
 * without a display, and reads its memory figures from /proc. The mailbox is written through a
 * store opened in this process and closed again before the program starts, so the child finds a
 * finished database. The child's address and token come from a file that is polled, and List calls
 * then serve first as the readiness test and later as the load.
 */
#include "startup/memory_probe.h"

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "adapters/storage/location/config.h"
#include "adapters/storage/location/manager.h"
#include "adapters/storage/sqlite/store.h"
#include "startup/serve_probe.h"
#include "store/synthetic_mailbox.h"

namespace quorvel::bench {

using namespace std::chrono_literals;

namespace {

inline constexpr Code kMemoryProbeFailed{"MEMORY_PROBE_FAILED"};

// Time the back end is left alone before its idle figure is read: the
// start-up work (the index check, the first counts) is over by then.
constexpr auto kQuietSpell = 3s;

// The query goes into the JSON text without escaping, so it must hold no quote, backslash or
// control character.
std::string ListArguments(std::string_view query) {
  return std::string(R"([{"folder":"inbox","category":"","filter":"all","ascending":false,)") +
         R"("query":")" + std::string(query) + R"(","accountId":"","offset":0,"limit":50}])";
}

// Writes the mailbox where the program looks by default (APPDATA/Quorvel/data).
Error FillMailbox(const Context& ctx, const Sandbox& sandbox, int messages) {
  namespace fs = std::filesystem;
  fs::path directory =
      sandbox.root() / "appdata" / "Quorvel" / std::string(location::kDefaultDataFolder);
  std::error_code ec;
  fs::create_directories(directory, ec);
  if (ec) return Error::Wrap("data directory: " + ec.message(), kMemoryProbeFailed);
  // Climbs one parent at a time and ends on reaching appdata itself, so `directory` has to lie
  // below it.
  for (fs::path p = directory; p != sandbox.root() / "appdata"; p = p.parent_path()) {
    ::chmod(p.c_str(), 0700);
  }
  std::string path = (directory / std::string(location::kDatabaseFileName)).string();
  auto opened = sqlite::Store::Open(ctx, path, "");
  if (!opened.has_value()) return opened.error();
  auto store = *opened;
  if (!FillSyntheticMailbox(path, messages, "disconnected")) {
    (void)store->Close();
    return Error::Wrap("the synthetic mailbox was not written", kMemoryProbeFailed);
  }
  // Each call does a part of the work and yields true once nothing is left; the server must not be
  // started earlier, or its idle figure would include index building.
  for (;;) {
    auto complete = store->FillIndexes(ctx, 1000);
    if (!complete.has_value()) {
      (void)store->Close();
      return complete.error();
    }
    if (*complete) break;
  }
  return store->Close();
}

}  // namespace

Result<MemoryFigures> MeasureLargeMailbox(const Context& ctx, const std::string& program,
                                          const Sandbox& sandbox, int messages) {
  MemoryFigures figures;
  const auto filling = Context::Clock::now();
  if (auto err = FillMailbox(ctx, sandbox, messages)) return err;
  figures.fill = Context::Clock::now() - filling;

  const std::string tokenFile = (sandbox.root() / "serve-address").string();
  auto environment = sandbox.Environment();
  environment["QUORVEL_MODE"] = "";
  environment["DISPLAY"] = "";
  environment["WAYLAND_DISPLAY"] = "";
  Error error;
  const auto started = Context::Clock::now();
  Child child = Child::Start({program, "--serve", "--port", "0", "--token-file", tokenFile},
                             environment, error);
  if (error) return error;
  // One deadline covers both waits: if the address takes 50 s to appear, List has 10 s left. It is
  // checked between attempts, so a running ListOnce can overrun it.
  auto [waiting, cancel] = WithTimeout(ctx, 60s);
  std::string origin, token;
  while (!ReadAddress(tokenFile, origin, token)) {
    if (SleepFor(waiting, 1ms)) return Error::Wrap("no bridge address", kMemoryProbeFailed);
  }
  while (!ListOnce(origin, token, ListArguments(""))) {
    if (SleepFor(waiting, 5ms)) return Error::Wrap("List never answered", kMemoryProbeFailed);
  }
  // Counted from before the spawn, so refused attempts and the sleeps between polls are included.
  figures.firstList = Context::Clock::now() - started;
  (void)SleepFor(ctx, kQuietSpell);
  figures.idleKiB = StatusKiB(child.pid(), "VmRSS:");
  for (std::string_view query : {std::string_view(kRareWord), std::string_view(kRareChinese),
                                 std::string_view("to: user17@example.com")}) {
    if (!ListOnce(origin, token, ListArguments(query))) {
      return Error::Wrap("a search failed", kMemoryProbeFailed);
    }
  }
  figures.searchedKiB = StatusKiB(child.pid(), "VmRSS:");
  // VmHWM is the highest resident size of the process so far, covering start-up as well as the
  // searches. It has to be read before Stop, as the /proc entry goes with the process.
  figures.peakKiB = StatusKiB(child.pid(), "VmHWM:");
  child.Stop(ctx, 5s);
  return figures;
}

}  // namespace quorvel::bench
