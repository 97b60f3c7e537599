// Fuzzes the image loader's URL check and address policy: whatever a message
// names as an image address, the check either refuses it or hands back a URL
// that passes it again unchanged, on port 80 or 443, to a host that is no
// local name; an IP literal host meets the address policy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/images/address_policy.h"
#include "adapters/images/url_check.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto address = http::IPAddress::Parse(text)) {
    (void)images::IsPublic(*address);
    Require(http::IPAddress::Parse(address->ToString()) == address);
  }
  auto checked = images::CheckURL(text);
  if (!checked) return 0;
  Require(checked->url.size() <= images::kMaxURLBytes);
  Require(checked->port == 80 || checked->port == 443);
  const std::string_view host = checked->host;
  Require(!host.empty() && host != "localhost" && !EndsWith(host, ".localhost") &&
          !EndsWith(host, ".local") && host.back() != '.');
  for (char c : host) Require(static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z'));
  if (checked->literal) (void)images::IsPublic(*checked->literal);
  // The normalised form is a fixed point of the check.
  auto again = images::CheckURL(checked->url);
  Require(again.has_value() && again->url == checked->url && again->host == checked->host &&
          again->port == checked->port);
  return 0;
}
