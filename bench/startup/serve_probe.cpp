/*
 * Starts the program as an HTTP server, waits for the address and token it writes to a file, and
 * times its first successful List before reading its memory from /proc. ReadAddress, ListOnce and
 * StatusKiB are the steps of that sequence, and the large-mailbox measurement uses them too. The
 * first two return false while the server is not ready, which lets callers poll them.
 */
#include "startup/serve_probe.h"

#include <curl/curl.h>

#include <fstream>
#include <sstream>

namespace quorvel::bench {

using namespace std::chrono_literals;

namespace {

inline constexpr Code kServeFailed{"SERVE_FAILED"};

constexpr std::string_view kListArguments =
    R"([{"folder":"inbox","category":"","filter":"all","ascending":false,"query":"",)"
    R"("accountId":"","offset":0,"limit":100}])";

}  // namespace

// A missing file, a first line without the marker or an empty token gives false. The marker is 8
// characters long, so "ORIGIN/#token=abc" splits into "ORIGIN" and "abc".
bool ReadAddress(const std::string& path, std::string& origin, std::string& token) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  auto hash = line.find("/#token=");
  if (hash == std::string::npos) return false;
  origin = line.substr(0, hash);
  token = line.substr(hash + 8);
  return !token.empty();
}

namespace {

// libcurl may call this many times for one response. A return value other than the size it passed
// aborts the transfer, so a body over 8 MiB makes ListOnce return false.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  auto* text = static_cast<std::string*>(out);
  // The first page of the demo data is far below this; more means something is wrong.
  if (text->size() + size * count > (8u << 20)) return 0;
  text->append(data, size * count);
  return size * count;
}

}  // namespace

bool ListOnce(const std::string& origin, const std::string& token, std::string_view arguments) {
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return false;
  std::string url = origin + "/bridge/Mailbox/List";
  std::string authorization = "Authorization: Bearer " + token;
  curl_slist* headers = curl_slist_append(nullptr, authorization.c_str());
  headers = curl_slist_append(headers, "Content-Type: application/json");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying, so `arguments` must stay alive until the transfer
  // ends. The size is passed separately because a string_view need not end in a NUL.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, arguments.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(arguments.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  long status = 0;
  // A 200 status is not enough: the body must also hold the exact text "error":null, with no space
  // after the colon.
  bool ok = curl_easy_perform(curl) == CURLE_OK &&
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
            body.find("\"error\":null") != std::string::npos;
  // The list is freed after the transfer because the handle refers to it until then.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return ok;
}

long StatusKiB(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) {
      // For "VmRSS:\t  1234 kB" the extra 1 skips the tab, and reading the number skips the spaces
      // and stops before the unit, giving 1234.
      std::istringstream numbers(line.substr(field.size() + 1));
      long value = 0;
      numbers >> value;
      return value;
    }
  }
  return 0;
}

Result<ServeFigures> MeasureServe(const Context& ctx, const std::string& program,
                                  const Sandbox& sandbox) {
  const std::string tokenFile = (sandbox.root() / "serve-address").string();
  // An address left by an earlier run in this sandbox would otherwise be read before the new child
  // has written its own.
  std::filesystem::remove(tokenFile);
  auto environment = sandbox.Environment();
  environment["QUORVEL_MODE"] = "preview";
  environment["DISPLAY"] = "";
  environment["WAYLAND_DISPLAY"] = "";
  Error error;
  const auto started = Context::Clock::now();
  Child child = Child::Start({program, "--serve", "--port", "0", "--token-file", tokenFile},
                             environment, error);
  if (error) return error;
  auto [waiting, cancel] = WithTimeout(ctx, 20s);
  std::string origin, token;
  while (!ReadAddress(tokenFile, origin, token)) {
    if (SleepFor(waiting, 1ms)) return Error::Wrap("no bridge address", kServeFailed);
  }
  while (!ListOnce(origin, token, kListArguments)) {
    if (SleepFor(waiting, 5ms)) return Error::Wrap("List never answered", kServeFailed);
  }
  ServeFigures figures;
  figures.firstList = Context::Clock::now() - started;
  // Both figures are read while the child still runs, since its /proc entry disappears once it is
  // stopped.
  figures.rssKiB = StatusKiB(child.pid(), "VmRSS:");
  figures.peakKiB = StatusKiB(child.pid(), "VmHWM:");
  child.Stop(ctx, 5s);
  return figures;
}

}  // namespace quorvel::bench
