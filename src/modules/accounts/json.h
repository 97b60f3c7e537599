// JSON forms of the account records: CustomConfig (the custom_config column and
// the connection form), ConnectRequest (the form as the page sends it) and the
// customPasswords pair stored for custom accounts. Lenient decoding like the
// mail records: unknown keys ignored, missing members zero, a wrong type fails.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "modules/accounts/records.h"
#include "modules/mail/json.h"

namespace quorvel::accounts {

void to_json(mail::Json& j, const ServerEndpoint& value);
void to_json(mail::Json& j, const CustomConfig& value);
Error FromJSON(const mail::Json& j, ServerEndpoint& out);
Error FromJSON(const mail::Json& j, CustomConfig& out);
Error FromJSON(const mail::Json& j, ConnectRequest& out);

std::string EncodeCustomConfig(const CustomConfig& config);
Error DecodeCustomConfig(std::string_view text, CustomConfig& out);

// {"Incoming": ..., "Outgoing": ...}, keys exactly so.
std::string EncodeCustomPasswords(std::string_view incoming, std::string_view outgoing);

}  // namespace quorvel::accounts
