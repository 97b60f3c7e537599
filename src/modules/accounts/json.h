// JSON forms of the account records on the core JSON layer: CustomConfig (the
// custom_config column and the connection form), ConnectRequest (the form as
// the page sends it) and the customPasswords pair stored for custom accounts.
// Decoding follows the records' rules, like the mail records.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"
#include "modules/accounts/records.h"

namespace quorvel::accounts {

json::ObjectWriter ToJSON(const ServerEndpoint& value);
json::ObjectWriter ToJSON(const CustomConfig& value);
void ReadJSON(json::ObjectReader& r, ServerEndpoint& out);
void ReadJSON(json::ObjectReader& r, CustomConfig& out);
void ReadJSON(json::ObjectReader& r, ConnectRequest& out);

std::string EncodeCustomConfig(const CustomConfig& config);
Error DecodeCustomConfig(std::string_view text, CustomConfig& out);

// {"Incoming": ..., "Outgoing": ...}, keys exactly so.
std::string EncodeCustomPasswords(std::string_view incoming, std::string_view outgoing);

}  // namespace quorvel::accounts
