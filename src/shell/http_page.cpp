/*
 * Finds the embedded page's files among the resources and prepares them for HTTP. ServePageFile
 * maps a request path to a resource, marks the index page through InjectBridgeMarker and picks the
 * content type by extension for the rest. PageContentSecurityPolicy builds the policy text on its
 * own. Nothing is kept between calls, so their order does not matter.
 */
#include "shell/http_page.h"

#include <array>
#include <cctype>

#include "core/resources.h"

namespace quorvel::shell {
namespace {

constexpr std::string_view kMarker = R"(<meta name="quorvel-bridge" content="http">)";
// Used when the policy resource is missing or its first line is blank.
constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

struct Type {
  std::string_view extension;
  std::string_view contentType;
};

constexpr std::array<Type, 12> kTypes{{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".webp", "image/webp"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".txt", "text/plain; charset=utf-8"},
}};

// Compares the end of the path, dot included, so "x.mjs" does not match ".js". Case matters:
// "x.JS" gets the fallback type.
std::string ContentTypeOf(std::string_view path) {
  for (const auto& type : kTypes) {
    if (path.size() >= type.extension.size() &&
        path.substr(path.size() - type.extension.size()) == type.extension) {
      return std::string(type.contentType);
    }
  }
  return "application/octet-stream";
}

// Works byte by byte and keeps the length, so positions found in the lowered text also hold in the
// original. The cast matters because std::tolower is undefined for negative char values.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Position just after the tag `<name…>` that begins at or after `from`, or npos.
std::size_t AfterTag(const std::string& lowered, std::string_view name, std::size_t from = 0) {
  std::string open = "<" + std::string(name);
  for (std::size_t at = lowered.find(open, from); at != std::string::npos;
       at = lowered.find(open, at + 1)) {
    std::size_t next = at + open.size();
    // The name must end here, or "<header>" would pass for "<head>".
    if (next < lowered.size() &&
        (lowered[next] == '>' || std::isspace(static_cast<unsigned char>(lowered[next])))) {
      std::size_t close = lowered.find('>', next);
      return close == std::string::npos ? std::string::npos : close + 1;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string InjectBridgeMarker(std::string_view html) {
  const std::string lowered = Lower(html);
  std::size_t at = AfterTag(lowered, "head");
  if (at == std::string::npos) {
    // With no doctype or html tag either, the marker goes at the very front. For "<!doctype
    // html><p>" it goes at 15, right after the doctype.
    at = 0;
    if (lowered.rfind("<!doctype", 0) == 0) {
      std::size_t close = lowered.find('>');
      if (close != std::string::npos) at = close + 1;
    }
    std::size_t afterHtml = AfterTag(lowered, "html", at);
    if (afterHtml != std::string::npos) at = afterHtml;
  }
  std::string out(html.substr(0, at));
  out += kMarker;
  out += html.substr(at);
  return out;
}

std::string PageContentSecurityPolicy() {
  auto resource = Resource("page/csp.txt");
  if (!resource) return std::string(kDefaultPolicy);
  std::string_view line = *resource;
  line = line.substr(0, line.find_first_of("\r\n"));
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
    line.remove_suffix(1);
  }
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) {
    line.remove_prefix(1);
  }
  if (line.empty()) return std::string(kDefaultPolicy);
  std::string policy(line);
  // Directive names ignore case, hence the lowered search. Trailing semicolons are dropped before
  // joining, so "default-src 'self';" does not end up with two in a row.
  if (Lower(policy).find("frame-ancestors") == std::string::npos) {
    while (!policy.empty() && policy.back() == ';') policy.pop_back();
    policy += "; frame-ancestors 'none'";
  }
  return policy;
}

std::optional<PageFile> ServePageFile(std::string_view path) {
  if (path == "/" || path == "/index.html") {
    auto index = Resource("page/index.html");
    if (!index) return std::nullopt;
    return PageFile{InjectBridgeMarker(*index), "text/html; charset=utf-8"};
  }
  // The index page was handled above, so it does not leave here without its marker.
  if (path.empty() || path.front() != '/' || path == "/csp.txt") return std::nullopt;
  // The path is used as it stands: "/assets/app.js" looks up "page/assets/app.js".
  auto file = Resource("page" + std::string(path));
  if (!file) return std::nullopt;
  return PageFile{std::string(*file), ContentTypeOf(path)};
}

}  // namespace quorvel::shell
