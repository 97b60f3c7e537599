#include "adapters/images/url_check.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include <cstring>
#include <memory>

#include "core/codes.h"
#include "core/utf8.h"

namespace quorvel::images {
namespace {

struct URLHandle {
  CURLU* handle = curl_url();
  ~URLHandle() { curl_url_cleanup(handle); }
};

// One part of the URL, or nullopt when it is absent.
std::optional<std::string> Part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// IDNA to ASCII with the UTS #46 mapping (non-transitional), so that
// full-width letters, capitals and ideographic full stops meet their plain
// forms; nullopt when the name is no valid IDN.
std::optional<std::string> ToASCII(const std::string& name) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (U_FAILURE(status)) return std::nullopt;
  // A name runs to 253 bytes (RFC 1035 §2.3.4); one more shows an overrun.
  char out[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(
      idna, name.data(), static_cast<int32_t>(name.size()), out, sizeof out, &info, &status);
  uidna_close(idna);
  if (U_FAILURE(status) || info.errors != 0 || length < 0 ||
      static_cast<std::size_t>(length) >= sizeof out) {
    return std::nullopt;
  }
  return std::string(out, static_cast<std::size_t>(length));
}

// "scheme://" and then an authority: curl would read "https:/x" and
// "https:///x" as naming the host "x".
bool HasAuthority(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view rest = text.substr(colon + 1);
  return rest.size() > 2 && rest.substr(0, 2) == "//" && rest[2] != '/' && rest[2] != '\\';
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Spaces and 8-bit bytes as %XX (RFC 3986 §2.1), so the request line carries
// only URL characters. The host is ASCII by now; nothing else is touched.
std::string PercentEncodeRest(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' || byte >= 0x80) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<CheckedURL> CheckURL(std::string_view text) {
  if (text.size() > kMaxURLBytes) return kInvalidArgument;
  for (char c : text) {
    // Control characters never belong in an address (this also keeps NUL out
    // of the C string); spaces do occur in mail and are encoded below.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return kInvalidArgument;
  }
  if (!HasAuthority(text)) return kInvalidArgument;
  URLHandle url;
  if (url.handle == nullptr) return Wrap("curl_url", kInvalidArgument);
  const std::string input(text);
  // No scheme guessing: "//host/x" has none and fails here.
  if (curl_url_set(url.handle, CURLUPART_URL, input.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return kInvalidArgument;
  }
  const auto scheme = Part(url.handle, CURLUPART_SCHEME);
  if (!scheme) return kInvalidArgument;
  const std::string lowerScheme = utf8::AsciiLower(*scheme);
  if (lowerScheme != "http" && lowerScheme != "https") return kInvalidArgument;
  if (Part(url.handle, CURLUPART_USER) || Part(url.handle, CURLUPART_PASSWORD) ||
      Part(url.handle, CURLUPART_OPTIONS) || Part(url.handle, CURLUPART_ZONEID)) {
    return kInvalidArgument;
  }

  CheckedURL out;
  if (const auto port = Part(url.handle, CURLUPART_PORT)) {
    if (*port == "80") {
      out.port = 80;
    } else if (*port == "443") {
      out.port = 443;
    } else {
      return kInvalidArgument;
    }
  } else {
    out.port = lowerScheme == "https" ? 443 : 80;
  }

  // Percent-decoded by curl; then IDNA to ASCII, and the checks on what remains.
  auto host = Part(url.handle, CURLUPART_HOST);
  if (!host || host->empty()) return kInvalidArgument;
  if (!utf8::IsAsciiOnly(*host)) {
    host = ToASCII(*host);
    if (!host || host->empty() || !utf8::IsAsciiOnly(*host)) return kInvalidArgument;
  }
  std::string name = utf8::AsciiLower(*host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    out.literal = http::IPAddress::Parse(std::string_view(name).substr(1, name.size() - 2));
    if (!out.literal || !out.literal->v6) return kInvalidArgument;
    out.host = out.literal->ToString();
  } else {
    // A fully qualified "x.local." is the same name as "x.local" (RFC 1034 §3.1).
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return kInvalidArgument;
    if (name == "localhost" || EndsWith(name, ".localhost") || EndsWith(name, ".local")) {
      return kInvalidArgument;
    }
    // curl made IPv4 shorthand canonical, but not where a trailing dot hid it
    // ("126." is 0.0.0.126 once the dot is gone): read it as inet_aton does.
    in_addr v4{};
    if (inet_aton(name.c_str(), &v4) != 0) {
      http::IPAddress literal;
      std::memcpy(literal.bytes.data(), &v4, 4);
      out.literal = literal;
      name = literal.ToString();
    }
    out.host = name;
  }

  const std::string hostPart = out.literal && out.literal->v6 ? "[" + out.host + "]" : out.host;
  if (curl_url_set(url.handle, CURLUPART_HOST, hostPart.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.handle, CURLUPART_SCHEME, lowerScheme.c_str(), 0) != CURLUE_OK) {
    return kInvalidArgument;
  }
  auto normalised = Part(url.handle, CURLUPART_URL);
  if (!normalised) return kInvalidArgument;
  out.url = PercentEncodeRest(*normalised);
  if (out.url.size() > kMaxURLBytes) return kInvalidArgument;
  return out;
}

}  // namespace quorvel::images
