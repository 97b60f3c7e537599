/*
 * Decides which configuration values are accepted and brings them to one form. Normalize trims the
 * custom name and base URL, drops an incomplete custom service from a built-in provider, and
 * passes the rest to ValidCustomName and NormalizeBaseURL. It does not look at the model or the
 * style; callers check those with ValidModel and ValidStyle. SameEndpoint compares strings
 * exactly, so it gives meaningful answers only for configurations that Normalize has returned.
 */
#include "modules/assistant/validation.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/utf8.h"
#include "modules/assistant/errors.h"

namespace quorvel::assistant {
namespace {

constexpr std::size_t kMaxModel = 120;
constexpr std::size_t kMaxCustomName = 40;
constexpr std::size_t kMinBaseURL = 10;
constexpr std::size_t kMaxBaseURL = 512;

constexpr std::array<std::string_view, 6> kProviders = {"deepseek", "openai", "gemini",
                                                        "qwen",     "zhipu",  "custom"};

bool alnum(char c) {
  // The cast is needed because std::isalnum is undefined for negative char values, which non-ASCII
  // bytes can be.
  return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// Four dotted decimal parts, each 0-255, the first 127.
bool loopbackIPv4(std::string_view host) {
  int parts = 0;
  std::size_t i = 0;
  std::string_view first;
  // The bound is inclusive so that a trailing dot yields one more, empty part: "127.0.0.1." is
  // refused at the fifth part.
  while (i <= host.size()) {
    std::size_t end = host.find('.', i);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(i, end - i);
    // At most three digits also keeps std::stoi below within range.
    if (part.empty() || part.size() > 3) return false;
    if (!std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return false;
    }
    if (part.size() > 1 && part[0] == '0') return false;
    if (std::stoi(std::string(part)) > 255) return false;
    if (parts == 0) first = part;
    ++parts;
    i = end + 1;
    if (end == host.size()) break;
  }
  // Short forms fail on the count: "127.1" has two parts.
  return parts == 4 && first == "127";
}

// Characters a URL may carry unescaped in its authority and path (RFC 3986
// unreserved, sub-delims, ":", "@", "/", "%" and "[" "]" for IPv6 hosts), plus
// any non-ASCII byte of an internationalised name.
bool urlChar(unsigned char c) {
  // Bytes from 0x80 up pass here; NormalizeBaseURL has already checked the whole text as UTF-8.
  // "?" and "#" are missing from the set below, which is what keeps queries and fragments out.
  if (c >= 0x80) return true;
  if (std::isalnum(c)) return true;
  return std::string_view("-._~!$&'()*+,;=:@/%[]").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

bool validPort(std::string_view port) {
  // Five digits at most, so std::stoi cannot overflow; "65536" gets past this test and fails the
  // range test below.
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int value = std::stoi(std::string(port));
  return value > 0 && value <= 65535;
}

}  // namespace

bool ValidModel(std::string_view model) {
  // The empty test must come before model[0] is read.
  if (model.empty() || model.size() > kMaxModel || !alnum(model[0])) return false;
  return std::all_of(model.begin(), model.end(), [](char c) {
    return alnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
  });
}

bool ValidStyle(std::string_view style) {
  return style == "concise" || style == "balanced" || style == "detailed";
}

Result<std::string> CheckKey(std::string_view key) {
  std::string_view trimmed = utf8::Trim(key);
  if (trimmed.size() < kMinKeyBytes || trimmed.size() > kMaxKeyBytes) return kInvalid;
  for (char c : trimmed) {
    auto u = static_cast<unsigned char>(c);
    // 33 to 126 is "!" to "~", so a space or line break inside the key is refused, while those
    // around it were trimmed.
    if (u < 33 || u > 126) return kInvalid;
  }
  return std::string(trimmed);
}

bool ValidCustomName(std::string_view name) {
  if (!utf8::IsValid(name)) return false;
  // Counts code points, not bytes: 40 Chinese characters fit although they take 120 bytes.
  std::size_t count = utf8::CountCodePoints(name);
  if (count < 1 || count > kMaxCustomName) return false;
  bool clean = true;
  utf8::ForEachCodePoint(name, [&](char32_t cp, bool) {
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) clean = false;
  });
  return clean;
}

bool LoopbackHost(std::string_view host) {
  return host == "localhost" || host == "[::1]" || loopbackIPv4(host);
}

Result<std::string> NormalizeBaseURL(std::string_view url) {
  std::string_view text = utf8::Trim(url);
  if (text.size() < kMinBaseURL || text.size() > kMaxBaseURL || !utf8::IsValid(text)) {
    return kInvalid;
  }
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return kInvalid;
  std::string scheme = utf8::AsciiLower(text.substr(0, colon));
  if (scheme != "https" && scheme != "http") return kInvalid;
  std::string_view rest = text.substr(colon + 1);
  // No opaque form ("https:host"): the authority must follow.
  if (rest.substr(0, 2) != "//") return kInvalid;
  rest.remove_prefix(2);
  if (!std::all_of(rest.begin(), rest.end(),
                   [](char c) { return urlChar(static_cast<unsigned char>(c)); })) {
    return kInvalid;  // a query, a fragment, spaces or controls
  }
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  // User information such as "user:pass@host" is refused, so no login ends up in the stored URL.
  if (authority.find('@') != std::string_view::npos) return kInvalid;
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    // The brackets must enclose at least two characters: in "[::]" the closing one is at index 3.
    if (close == std::string_view::npos || close < 3) return kInvalid;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return kInvalid;
      port = after.substr(1);
      if (!validPort(port)) return kInvalid;
    }
  } else {
    std::size_t portColon = authority.rfind(':');
    if (portColon != std::string_view::npos) {
      host = authority.substr(0, portColon);
      port = authority.substr(portColon + 1);
      if (!validPort(port)) return kInvalid;
    }
    // Brackets are valid only around a whole host, which the branch above handles.
    if (host.find_first_of("[]") != std::string_view::npos) return kInvalid;
  }
  if (host.empty()) return kInvalid;
  std::string lowerHost = utf8::Lower(host);
  // Must test the lower-cased host, because LoopbackHost compares exactly and would miss
  // "LOCALHOST".
  if (scheme == "http" && !LoopbackHost(lowerHost)) return kInvalid;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string out = scheme + "://" + lowerHost;
  if (!port.empty()) out += ":" + std::string(port);
  out += path;
  return out;
}

Result<Config> Normalize(Config config) {
  if (config.Provider.empty()) config.Provider = "deepseek";
  if (std::find(kProviders.begin(), kProviders.end(), config.Provider) == kProviders.end()) {
    return kInvalid;
  }
  config.CustomName = std::string(utf8::Trim(config.CustomName));
  config.BaseURL = std::string(utf8::Trim(config.BaseURL));
  // For a built-in provider a custom service is kept only when name and URL are both present; a
  // half-filled one is cleared instead of failing the whole configuration.
  if (config.Provider != "custom" && (config.CustomName.empty() || config.BaseURL.empty())) {
    config.CustomName.clear();
    config.BaseURL.clear();
  }
  // A complete custom service is checked even while a built-in provider is selected. For "custom"
  // empty fields reach the checks too and are refused.
  if (!config.CustomName.empty() || !config.BaseURL.empty() || config.Provider == "custom") {
    if (!ValidCustomName(config.CustomName)) return kInvalid;
    Result<std::string> base = NormalizeBaseURL(config.BaseURL);
    if (!base) return base.error();
    config.BaseURL = std::move(*base);
  }
  return config;
}

bool SameEndpoint(const Config& a, const Config& b) {
  if (a.Provider != b.Provider) return false;
  return a.Provider != "custom" || a.BaseURL == b.BaseURL;
}

}  // namespace quorvel::assistant
