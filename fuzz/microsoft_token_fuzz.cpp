// Fuzzes the token endpoint's answers: a status-200 body is either refused as
// MICROSOFT_RESPONSE or gives a token set within every bound; any other body
// maps to one of the error table's codes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "adapters/providers/microsoft/errors.h"
#include "adapters/providers/microsoft/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::microsoft;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto token = DecodeAnswer(body, "3f6d2b1a-9c8e-4d7f-b6a5-0e1f2a3b4c5d", "common", 1000);
  if (token) {
    if (!PrintableToken(token->Access) || !PrintableToken(token->Refresh, true)) std::abort();
    if (token->ExpiresIn < kMinExpiresIn || token->ExpiresIn > kMaxExpiresIn) std::abort();
    if (token->ExpiresAt != 1000 + token->ExpiresIn) std::abort();
  } else if (!token.error().Is(kResponse)) {
    std::abort();
  }
  const quorvel::Error err = AnswerError(body);
  if (!err.Is(kDenied) && !err.Is(kReauthorize) && !err.Is(kConfiguration) && !err.Is(kResponse)) {
    std::abort();
  }
  return 0;
}
