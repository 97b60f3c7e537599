// The account module's pure rules: identifiers, addresses and display names
// (Resolve), the app-password rules of the preset providers, custom server
// configurations (NormalizeCustom, ValidServerHost) and the stored custom
// password pair (CustomPassword). Every refusal is an error code, never text.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/accounts/records.h"

namespace quorvel::accounts {

// Account and operation identifiers: the 36-character UUID form only.
bool ValidID(std::string_view id);

// A normalised address and name checked against the provider's row; the
// profile has no identifier. ACCOUNT_INVALID otherwise.
Result<Profile> Resolve(std::string_view provider, std::string_view email, std::string_view name);

// The value to test and store for a preset provider's secret, or
// ACCOUNT_INVALID, GMAIL_APP_PASSWORD_INVALID or MICROSOFT_OAUTH_REQUIRED.
Result<std::string> presetSecret(std::string_view provider, std::string_view secret);

// 1 to 512 bytes of valid UTF-8 without control characters.
bool validCustomPassword(std::string_view password);

Result<CustomConfig> NormalizeCustom(std::string_view email, const CustomConfig& config);

bool ValidServerHost(std::string_view host);

// The incoming (outgoing false) or outgoing password of a stored custom secret,
// or CREDENTIAL_UNAVAILABLE.
Result<std::string> CustomPassword(std::string_view secret, bool outgoing);

}  // namespace quorvel::accounts
