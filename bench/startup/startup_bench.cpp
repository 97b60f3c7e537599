// Start-up of the window: the time from spawning the program until its first
// message list is on screen, beside the time a bare WebKitGTK window of the
// same size takes to paint the same colour. Both are read from the X server's
// root window (XGetImage), under a private Xvfb, warm and cold; then the
// served back end's first List and resident memory, and its memory over a
// mailbox of --messages synthetic messages (0 leaves that out). Skips the
// window when no X server can be had.
//
// Usage: startup_bench --quorvel PATH --bare PATH [--runs N] [--cold-runs N] [--messages N]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "startup/launch.h"
#include "startup/memory_probe.h"
#include "startup/screen_probe.h"
#include "startup/serve_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quorvel::Context;
using quorvel::Error;
using quorvel::bench::Child;
using quorvel::bench::Probe;
using quorvel::bench::Sandbox;
using quorvel::bench::Screen;
using Seconds = std::chrono::duration<double>;

// The window's initial size, and the colour of the open (first) row of the
// message list in the light theme: the list is on screen when it is.
constexpr int kWidth = 1768;
constexpr int kHeight = 955;
constexpr const char* kRowColour = "eaf0fc";
constexpr std::uint32_t kRowPixel = 0xeaf0fc;
// A column inside the message list, right of its text: the sidebar's active
// folder has the same colour, the reader has none of it.
constexpr int kListColumn = 605;
constexpr auto kPaintTimeout = 30s;

struct Options {
  std::string quorvel;
  std::string bare;
  int runs = 7;
  int coldRuns = 3;
  int messages = 100000;
};

bool ParseNumber(const char* text, int& out, int min, int max) {
  std::string_view view(text);
  auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), out);
  return ec == std::errc() && end == view.data() + view.size() && out >= min && out <= max;
}

bool ParseCount(const char* text, int& out) {
  return ParseNumber(text, out, 1, 100);
}

std::optional<Options> Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view name(argv[i]);
    if (name == "--quorvel") {
      options.quorvel = argv[i + 1];
    } else if (name == "--bare") {
      options.bare = argv[i + 1];
    } else if (name == "--runs") {
      if (!ParseCount(argv[i + 1], options.runs)) return std::nullopt;
    } else if (name == "--cold-runs") {
      if (!ParseCount(argv[i + 1], options.coldRuns)) return std::nullopt;
    } else if (name == "--messages") {
      if (!ParseNumber(argv[i + 1], options.messages, 0, 1000000)) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.quorvel.empty() || options.bare.empty()) return std::nullopt;
  return options;
}

fs::path FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    auto colon = rest.find(':');
    fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return {};
}

// A private Xvfb on a display number nobody holds, with a plain root window
// and no window manager, so a toplevel maps at the origin with its own size.
struct Server {
  Child process;
  std::string display;
  std::optional<Screen> screen;
};

std::optional<Server> StartXvfb(const Context& ctx, const fs::path& xvfb) {
  for (int number = 180; number < 200; ++number) {
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock") ||
        fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
      continue;
    }
    std::string display = ":";
    display += std::to_string(number);
    Error error;
    Child process = Child::Start(
        {xvfb.string(), display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-br"}, {},
        error);
    if (error) return std::nullopt;
    auto [waiting, cancel] = quorvel::WithTimeout(ctx, 10s);
    while (!waiting.Err()) {
      if (auto screen = Screen::Open(display)) {
        return Server{std::move(process), display, std::move(screen)};
      }
      (void)quorvel::SleepFor(waiting, 20ms);
    }
    process.Stop(ctx, 2s);
  }
  return std::nullopt;
}

// Dropping the page cache needs root and a kernel that allows it; report what happened.
bool DropPageCache() {
  sync();
  int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

struct Subject {
  std::string name;
  std::vector<std::string> argv;
  std::map<std::string, std::string> environment;
};

// One launch: spawn, wait until the colour shows in the list column, stop, and
// wait until the window is gone so the next launch starts from a bare screen.
std::optional<Seconds> Launch(const Context& ctx, Screen& screen, const Subject& subject,
                              const Sandbox& sandbox, const std::string& display) {
  const Probe probe{kListColumn, 0, kHeight, kRowPixel, 32};
  // No session bus or accessibility bus: GLib settings in memory, no bridge to look for.
  std::map<std::string, std::string> environment = {{"DISPLAY", display},
                                                    {"WAYLAND_DISPLAY", ""},
                                                    {"GSETTINGS_BACKEND", "memory"},
                                                    {"NO_AT_BRIDGE", "1"}};
  environment.merge(sandbox.Environment());
  environment.merge(std::map<std::string, std::string>(subject.environment));
  if (screen.Painted(probe)) {
    std::fprintf(stderr, "startup: the screen already shows the probe colour\n");
    return std::nullopt;
  }
  Error error;
  const auto started = Context::Clock::now();
  Child child = Child::Start(subject.argv, environment, error);
  if (error) {
    std::fprintf(stderr, "startup: %s\n", error.Text().c_str());
    return std::nullopt;
  }
  auto [waiting, cancel] = quorvel::WithTimeout(ctx, kPaintTimeout);
  bool painted = screen.WaitPainted(waiting, probe);
  Seconds elapsed = Context::Clock::now() - started;
  child.Stop(ctx, 10s);
  auto [clearing, stopClearing] = quorvel::WithTimeout(ctx, 10s);
  screen.WaitCleared(clearing, probe);
  if (!painted) {
    std::fprintf(stderr, "startup: %s painted nothing within %lld s\n", subject.name.c_str(),
                 static_cast<long long>(kPaintTimeout.count()));
    return std::nullopt;
  }
  return elapsed;
}

struct Summary {
  double min = 0;
  double median = 0;
};

Summary Summarise(std::vector<Seconds> times) {
  std::sort(times.begin(), times.end());
  Summary s;
  s.min = times.front().count();
  std::size_t n = times.size();
  s.median = n % 2 ? times[n / 2].count() : (times[n / 2 - 1].count() + times[n / 2].count()) / 2;
  return s;
}

void Report(const char* label, const std::vector<Seconds>& quorvel,
            const std::vector<Seconds>& bare) {
  Summary q = Summarise(quorvel), b = Summarise(bare);
  std::printf("%s (%zu runs each)\n", label, quorvel.size());
  std::printf("  quorvel  min %.3f s  median %.3f s\n", q.min, q.median);
  std::printf("  bare     min %.3f s  median %.3f s\n", b.min, b.median);
  std::printf("  gap      min %+.3f s  median %+.3f s\n", q.min - b.min, q.median - b.median);
}

// Runs both subjects alternately so drift on a shared machine hits both alike.
bool Measure(const Context& ctx, Screen& screen, const std::vector<Subject>& subjects,
             const std::string& display, int runs, bool cold, const fs::path& scratch,
             std::vector<std::vector<Seconds>>& times) {
  times.assign(subjects.size(), {});
  std::vector<std::unique_ptr<Sandbox>> warm;
  for (std::size_t s = 0; s < subjects.size() && !cold; ++s) {
    warm.push_back(std::make_unique<Sandbox>(scratch));
    // A first launch fills the data directory and the caches; it is not counted.
    if (!Launch(ctx, screen, subjects[s], *warm[s], display)) return false;
  }
  for (int run = 0; run < runs; ++run) {
    for (std::size_t s = 0; s < subjects.size(); ++s) {
      std::unique_ptr<Sandbox> fresh;
      if (cold) {
        fresh = std::make_unique<Sandbox>(scratch);
        DropPageCache();
      }
      auto elapsed = Launch(ctx, screen, subjects[s], cold ? *fresh : *warm[s], display);
      if (!elapsed) return false;
      times[s].push_back(*elapsed);
    }
  }
  return true;
}

// The window beside the bare window, warm and cold, on a private Xvfb; true
// unless a launch failed (no Xvfb skips it).
bool MeasureWindow(const Context& ctx, const Options& options, const fs::path& scratch) {
  fs::path xvfb = FindProgram("Xvfb");
  if (xvfb.empty()) {
    std::puts("startup: skipped (no Xvfb on PATH)");
    return true;
  }
  auto server = StartXvfb(ctx, xvfb);
  if (!server) {
    std::puts("startup: skipped (Xvfb did not start)");
    return true;
  }
  auto& screen = server->screen;
  const std::vector<Subject> subjects = {
      {"quorvel", {options.quorvel}, {{"QUORVEL_MODE", "preview"}}},
      {"bare", {options.bare, std::to_string(kWidth), std::to_string(kHeight), kRowColour}, {}},
  };
  std::printf(
      "startup: first message list on screen (pixel #%s in column %d) vs a bare WebKitGTK window\n"
      "         %dx%d painting #%s; Xvfb %s 1920x1080x24, preview demo data; times from spawn\n",
      kRowColour, kListColumn, kWidth, kHeight, kRowColour, server->display.c_str());

  bool ok = true;
  std::vector<std::vector<Seconds>> times;
  if (Measure(ctx, *screen, subjects, server->display, options.runs, false, scratch, times)) {
    Report("warm: same data and cache directories, after one uncounted launch", times[0], times[1]);
  } else {
    ok = false;
  }
  bool dropped = DropPageCache();
  if (Measure(ctx, *screen, subjects, server->display, options.coldRuns, true, scratch, times)) {
    Report(dropped ? "cold: page cache dropped, fresh data and cache directories"
                   : "cold: fresh data and cache directories (page cache could not be dropped)",
           times[0], times[1]);
  } else {
    ok = false;
  }

  server->screen.reset();
  server->process.Stop(ctx, 5s);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  auto options = Parse(argc, argv);
  if (!options) {
    std::fputs(
        "usage: startup_bench --quorvel PATH --bare PATH [--runs N] [--cold-runs N] "
        "[--messages N]\n",
        stderr);
    return 2;
  }
  const Context ctx = Context::Background();
  std::string scratchPattern = (fs::temp_directory_path() / "quorvel-startup-XXXXXX").string();
  if (mkdtemp(scratchPattern.data()) == nullptr) {
    std::perror("startup: scratch directory");
    return 1;
  }
  const fs::path scratch = scratchPattern;

  int status = MeasureWindow(ctx, *options, scratch) ? 0 : 1;

  std::vector<Seconds> firstLists;
  std::vector<long> rss, peak;
  for (int run = 0; run < options->runs; ++run) {
    Sandbox sandbox(scratch);
    auto figures = quorvel::bench::MeasureServe(ctx, options->quorvel, sandbox);
    if (!figures) {
      std::fprintf(stderr, "startup: serve: %s\n", figures.error().Text().c_str());
      status = 1;
      break;
    }
    firstLists.push_back(figures->firstList);
    rss.push_back(figures->rssKiB);
    peak.push_back(figures->peakKiB);
  }
  if (!firstLists.empty()) {
    Summary first = Summarise(firstLists);
    std::sort(rss.begin(), rss.end());
    std::sort(peak.begin(), peak.end());
    std::printf(
        "serve (%zu runs, fresh data directory each): first List answered min %.3f s median "
        "%.3f s; RSS after it median %.1f MiB (peak %.1f MiB)\n",
        firstLists.size(), first.min, first.median, rss[rss.size() / 2] / 1024.0,
        peak[peak.size() / 2] / 1024.0);
  }
  if (options->messages > 0) {
    Sandbox sandbox(scratch);
    auto figures =
        quorvel::bench::MeasureLargeMailbox(ctx, options->quorvel, sandbox, options->messages);
    if (figures) {
      std::printf(
          "serve over %d messages (written and indexed in %.1f s): first List %.3f s; RSS idle "
          "%.1f MiB, after three searches %.1f MiB (peak %.1f MiB)\n",
          options->messages, figures->fill.count(), figures->firstList.count(),
          figures->idleKiB / 1024.0, figures->searchedKiB / 1024.0, figures->peakKiB / 1024.0);
    } else {
      std::fprintf(stderr, "startup: large mailbox: %s\n", figures.error().Text().c_str());
      status = 1;
    }
  }
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  return status;
}
