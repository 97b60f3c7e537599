// The embedded page as the HTTP bridge serves it: files looked up among the
// resources under "page/", the index page marked so the page knows it runs
// over the HTTP bridge, and the page's Content-Security-Policy.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel::shell {

struct PageFile {
  std::string body;
  std::string contentType;
};

// "/" and "/index.html" give the marked index page; "/assets/…" and other
// paths give the resource "page/…". Unknown paths (and the policy file) give nullopt.
std::optional<PageFile> ServePageFile(std::string_view path);

// Inserts the bridge marker right after the opening <head> tag, or, when the
// document has none, after the doctype and <html> tag (the parser then opens
// the head implicitly around it).
std::string InjectBridgeMarker(std::string_view html);

// The single line of the "page/csp.txt" resource, or a strict default; always
// refusing to be framed.
std::string PageContentSecurityPolicy();

}  // namespace quorvel::shell
