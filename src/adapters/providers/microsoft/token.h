// The Microsoft token set (the token endpoint's answer and the JSON that the
// token vault stores), the checks of an answer, and the application, tenant
// and scope rules shared by the sign-in flow and the token vault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/providers/microsoft/config.h"
#include "core/json.h"
#include "core/result.h"

namespace quorvel::microsoft {

inline constexpr std::size_t kMaxTokenText = 65536;
inline constexpr std::size_t kMaxTokenBody = 131072;
inline constexpr std::int64_t kMinExpiresIn = 60;
inline constexpr std::int64_t kMaxExpiresIn = 86400;
inline constexpr char kCommonTenant[] = "common";

struct Token {
  std::string ClientID;
  std::string Authority;
  std::string Access;
  std::string Refresh;
  std::string Type;
  std::int64_t ExpiresIn = 0;
  std::int64_t ExpiresAt = 0;
  std::string Scope;

  // Overwrites the secrets with zeros.
  void Wipe();
};

json::ObjectWriter ToJSON(const Token& token);
void ReadJSON(json::ObjectReader& reader, Token& token);

// 1 to `max` printable ASCII characters ("!" to "~"); an empty text passes
// only when `allowEmpty`.
bool PrintableToken(std::string_view text, bool allowEmpty = false,
                    std::size_t max = kMaxTokenText);

// A 36-character GUID application and a tenant that is "common", "consumers",
// "organizations" or a 36-character GUID.
bool validApplication(std::string_view application, std::string_view tenant);

// The scope text names, ignoring case, "SMTP.Send" or the send scope under
// one of the Exchange Online resource hosts.
bool hasSendScope(const Config& config, std::string_view scope);

// The application and tenant a token set belongs to: its own, or the built-in
// application with "common" when it names neither.
std::pair<std::string, std::string> EffectiveApplication(const Config& config, const Token& token);

// A status-200 body of the token endpoint: its checks (MICROSOFT_RESPONSE
// when one fails), then expires_at from `now` and the application and tenant
// that were asked.
Result<Token> DecodeAnswer(std::string_view body, std::string_view application,
                           std::string_view tenant, std::int64_t now);

// The error member of another status's body, through the token endpoint's
// error table.
Error AnswerError(std::string_view body);

// application/x-www-form-urlencoded, in the given order.
std::string FormEncode(const std::vector<std::pair<std::string, std::string>>& form);

}  // namespace quorvel::microsoft
