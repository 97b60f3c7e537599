// Fuzzes what a relay instance answers and what the user types as its
// address: the session, catalogue and credential answers decoded leniently as
// the relay client does, the stored session read back, and the origin rules.
// A decoded session must survive its own stored form; a normalised origin
// must normalise to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"
#include "modules/relay/interfaces.h"
#include "modules/relay/origin.h"
#include "modules/relay/records.h"

namespace {

using namespace quorvel;

template <class T>
bool decodeAnswer(std::string_view text, T& out) {
  auto reader = json::Parse(text, relay::kMaxAnswer, json::Mode::Lenient);
  if (!reader) return false;
  relay::ReadJSON(*reader, out);
  return !reader->Finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  relay::Session session;
  if (decodeAnswer(text, session)) {
    relay::Session again;
    if (json::Decode(json::Encode(session), relay::kMaxAnswer, again) ||
        again.AccessToken != session.AccessToken || again.User.ID != session.User.ID ||
        again.ExpiresAt != session.ExpiresAt) {
      std::abort();
    }
    (void)relay::ValidSession(session, {"qvdat_", "qvdrt_"});
  }
  relay::Catalog catalog;
  (void)decodeAnswer(text, catalog);
  if (auto reader = json::Parse(text, relay::kMaxAnswer, json::Mode::Lenient)) {
    std::vector<relay::Credential> credentials;
    reader->Get("accounts", credentials);
    (void)reader->Finish();
  }

  if (auto origin = relay::NormalizeOrigin(text)) {
    auto again = relay::NormalizeOrigin(*origin);
    if (!again || *again != *origin) std::abort();
  }
  return 0;
}
