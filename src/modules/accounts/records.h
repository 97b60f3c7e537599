// Account-side records: the stored account (Record), what a protocol adapter is
// given to reach it (Profile), the connection form (ConnectRequest) and a custom
// account's servers (CustomConfig, ServerEndpoint). Plain values; their JSON
// forms live in accounts/json.h.
#pragma once

#include <optional>
#include <string>

#include "modules/mail/records.h"

namespace quorvel::accounts {

struct ServerEndpoint {
  std::string Host;
  int Port = 0;
  // "tls" (implicit TLS) or "starttls".
  std::string Security;
  std::string Username;

  bool operator==(const ServerEndpoint&) const = default;
};

struct CustomConfig {
  std::string ServiceName;
  // "imap" or "pop3".
  std::string Protocol;
  ServerEndpoint Incoming;
  ServerEndpoint Outgoing;

  bool operator==(const CustomConfig&) const = default;
};

struct Record {
  mail::Account Account;
  // Always equal to the account identifier.
  std::string CredentialRef;
  std::optional<CustomConfig> Custom;

  bool operator==(const Record&) const = default;
};

struct Profile {
  std::string Provider;
  std::string Email;
  std::string Name;
  // The provider's IMAP host, a custom account's incoming host, or empty.
  std::string Host;
  // Empty while an account is only being tested.
  std::string ID;
  std::optional<CustomConfig> Custom;

  bool operator==(const Profile&) const = default;
};

struct ConnectRequest {
  std::string OperationID;
  std::string Provider;
  std::string Email;
  std::string Name;
  std::string Secret;
  // Custom accounts: the outgoing password when it differs.
  std::string SMTPSecret;
  std::optional<CustomConfig> Custom;
};

inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusDisconnected = "disconnected";

}  // namespace quorvel::accounts
