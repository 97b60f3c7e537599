// The relay's records: the device session as stored, the sign-in request, the
// catalogue of accounts an instance offers, the import request and its items,
// the credentials an instance hands over, and the client's configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "modules/accounts/failure.h"
#include "modules/mail/records.h"
#include "modules/relay/remote_api.h"

namespace quorvel::relay {

// Values fixed by the relay service that the client must agree with.
struct Config {
  // The six characters that well-formed access and refresh tokens begin with.
  std::string AccessPrefix;
  std::string RefreshPrefix;
};

struct User {
  std::string ID;
  std::string Email;
};

// A device session. The tokens are wiped when the value goes.
struct Session {
  Session() = default;
  Session(const Session&) = default;
  Session& operator=(const Session&) = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;
  ~Session();

  std::string Origin;
  std::string AccessToken;
  std::string RefreshToken;
  std::int64_t ExpiresIn = 0;
  std::int64_t ExpiresAt = 0;
  relay::User User;
};

struct LoginRequest {
  LoginRequest() = default;
  LoginRequest(const LoginRequest&) = default;
  LoginRequest(LoginRequest&&) = default;
  LoginRequest& operator=(const LoginRequest&) = default;
  LoginRequest& operator=(LoginRequest&&) = default;
  ~LoginRequest();

  std::string Origin;
  std::string Email;
  std::string Password;
  std::string MFACode;
};

struct Candidate {
  std::string ID;
  std::string Provider;
  std::string Email;
  std::string Name;
  bool Ready = false;
  std::string Note;
};

struct Catalog {
  std::string ConnectionID;
  std::vector<Candidate> Accounts;
};

struct Selection {
  std::string ID;
  std::string Provider;
};

struct ImportRequest {
  ImportRequest() = default;
  ImportRequest(const ImportRequest&) = default;
  ImportRequest(ImportRequest&&) = default;
  ImportRequest& operator=(const ImportRequest&) = default;
  ImportRequest& operator=(ImportRequest&&) = default;
  ~ImportRequest();

  std::string ConnectionID;
  std::string Password;
  std::string MFACode;
  std::vector<Selection> Accounts;
};

// What an instance hands over for one selected account. Its secrets are wiped
// when the value goes.
struct Credential {
  Credential() = default;
  Credential(const Credential&) = default;
  Credential(Credential&&) = default;
  Credential& operator=(const Credential&) = default;
  Credential& operator=(Credential&&) = default;
  ~Credential();

  relay::Candidate Candidate;
  std::string Secret;
  std::string ClientID;
  std::string Authority;
  std::string RefreshToken;
  std::string ICloudHost;
  std::string AppleID;
  std::map<std::string, std::string> Cookies;
};

struct ImportItem {
  std::string Email;
  mail::Account Account;
  std::optional<accounts::Failure> Error;
};

struct ImportOutcome {
  std::vector<ImportItem> Items;
  quorvel::Error Error;
};

// A device token: its prefix, 27 to 160 bytes, printable ASCII without spaces.
bool ValidDeviceToken(std::string_view token, std::string_view prefix);
// The user is a UUID, both tokens well formed with their prefixes, and the
// lifetime between 1 and 86,400 seconds.
bool ValidSession(const Session& session, const Config& config);

json::ObjectWriter ToJSON(const Session& value);
json::ObjectWriter ToJSON(const User& value);
json::ObjectWriter ToJSON(const Candidate& value);
json::ObjectWriter ToJSON(const Catalog& value);
json::ObjectWriter ToJSON(const Selection& value);
json::ObjectWriter ToJSON(const ImportItem& value);
void ReadJSON(json::ObjectReader& r, Session& out);
void ReadJSON(json::ObjectReader& r, User& out);
void ReadJSON(json::ObjectReader& r, Candidate& out);
void ReadJSON(json::ObjectReader& r, Catalog& out);
void ReadJSON(json::ObjectReader& r, Selection& out);
void ReadJSON(json::ObjectReader& r, LoginRequest& out);
void ReadJSON(json::ObjectReader& r, ImportRequest& out);
void ReadJSON(json::ObjectReader& r, Credential& out);

}  // namespace quorvel::relay
