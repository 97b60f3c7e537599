/*
 * Answers the window's page requests from resources built into the program. RegisterPageScheme
 * ties ServePage to the page scheme and has to run before a view loads the page. ServePage checks
 * the address, turns its path into a resource name under page/, and replies with the bytes, a
 * media type and a content policy. A request that fails a check ends in Refuse, so each one is
 * finished either way.
 */
#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "core/resources.h"
#include "shell/window_impl.h"

namespace quorvel::shell {

namespace {

constexpr std::string_view kDefaultPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
    "form-action 'none'";

// Uses the built-in default when the resource is absent or holds nothing but line ends. Trailing
// line ends are cut because a header value cannot contain them.
std::string ContentPolicy() {
  auto text = Resource("page/csp.txt");
  if (!text) return std::string(kDefaultPolicy);
  std::string policy(*text);
  while (!policy.empty() && (policy.back() == '\n' || policy.back() == '\r')) policy.pop_back();
  return policy.empty() ? std::string(kDefaultPolicy) : policy;
}

// Matches the end of the path, case-sensitively. A new kind of asset needs a line here: "/app.mjs"
// matches no suffix and becomes application/octet-stream, which nosniff keeps from running as a
// script.
const char* MediaType(std::string_view path) {
  auto ends = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".json")) return "application/json";
  return "application/octet-stream";
}

void Refuse(WebKitURISchemeRequest* request, const char* why) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void ServePage(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return Refuse(request, "bad address");
  // An address without an authority has a null host. Both parts are copied because g_uri_unref
  // frees the originals.
  std::string host = g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (host != "app") return Refuse(request, "unknown host");
  if (path.empty() || path == "/") path = "/index.html";
  // g_uri_parse has already decoded percent escapes, so "%2e%2e" is caught too. Names that merely
  // contain two dots in a row are refused as well.
  if (path.find("..") != std::string::npos) return Refuse(request, "bad path");
  auto bytes = Resource("page" + path);
  if (!bytes) return Refuse(request, "not found");

  // The bytes live in the binary for the life of the process: no copy needed.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes->data(), static_cast<gssize>(bytes->size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes->size()));
  webkit_uri_scheme_response_set_content_type(response, MediaType(path));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Headers set here replace the content type given above; with nosniff a
  // style sheet without one is dropped.
  soup_message_headers_append(headers, "Content-Type", MediaType(path));
  std::string policy = ContentPolicy();
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The response takes ownership of `headers`, which is why only the response and the stream are
  // released below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void RegisterPageScheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, kPageScheme, ServePage, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Module scripts and fetch need a secure, CORS-enabled scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
}

}  // namespace quorvel::shell
