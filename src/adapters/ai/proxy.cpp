/*
 * Chooses a request's proxy from variables read through the given lookup. Loopback hosts go
 * direct, then the scheme picks the variable, and NO_PROXY can still cancel it. An empty result
 * means no proxy.
 */
#include "adapters/ai/proxy.h"

#include <cstdlib>

#include "core/utf8.h"
#include "modules/assistant/validation.h"

namespace quorvel::ai {
namespace {

std::optional<std::string> either(const Environment& env, const char* upper, const char* lower) {
  // The lower-case form wins, as in curl and most tools.
  if (auto value = env(lower); value && !value->empty()) return value;
  // An empty value counts as unset, so an empty lower-case variable falls back to the upper-case
  // one.
  if (auto value = env(upper); value && !value->empty()) return value;
  return std::nullopt;
}

// NO_PROXY: comma-separated host names or domain suffixes (a leading dot
// optional), "*" for every host; a ":port" on an entry is ignored.
bool excluded(std::string_view host, std::string_view noProxy) {
  std::string_view bare = host;
  // Brackets are removed here and from entries, so "[::1]" matches "::1".
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  while (!noProxy.empty()) {
    std::size_t comma = noProxy.find(',');
    std::string entryText(utf8::Trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view{} : noProxy.substr(comma + 1);
    std::string entry = utf8::AsciiLower(entryText);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // "[::1]:8080" becomes "::1". Without brackets a single colon marks a port, while several mean
    // an IPv6 address, kept whole.
    if (entry.front() == '[') {
      std::size_t close = entry.find(']');
      if (close != std::string::npos) entry = entry.substr(1, close - 1);
    } else if (std::size_t colon = entry.find(':');
               colon != std::string::npos && entry.find(':', colon + 1) == std::string::npos) {
      entry.resize(colon);
    }
    if (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (bare == entry) return true;
    // The dot keeps suffixes to whole labels: "example.com" covers "mail.example.com" but not
    // "notexample.com".
    if (bare.size() > entry.size() && bare.ends_with(entry) &&
        bare[bare.size() - entry.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

Environment ProcessEnvironment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): read-only use
    if (value == nullptr) return std::nullopt;
    // Copied, because the memory getenv returns belongs to the environment.
    return std::string(value);
  };
}

std::string ProxyFor(std::string_view scheme, std::string_view host, const Environment& env) {
  if (assistant::LoopbackHost(host)) return {};
  // Any scheme other than https uses the HTTP_PROXY pair.
  std::optional<std::string> proxy = scheme == "https" ? either(env, "HTTPS_PROXY", "https_proxy")
                                                       : either(env, "HTTP_PROXY", "http_proxy");
  if (!proxy) return {};
  if (auto noProxy = either(env, "NO_PROXY", "no_proxy"); noProxy && excluded(host, *noProxy)) {
    return {};
  }
  return *proxy;
}

}  // namespace quorvel::ai
