// What the relay mailbox operations need from outside: an authorised call on
// a relay connection (Connections), the store's statements for relay
// accounts (RemoteStore), the link of a local account to its connection, and
// the relay's failure with the HTTP status that produced it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/mail/records.h"

namespace quorvel::relay {

inline constexpr std::string_view kProvider = "quorvel";
// The largest attachment the relay may send.
inline constexpr std::size_t kMaxDownload = 20971520;  // 20 MiB

// The link of a local relay account to the connection it was imported from.
struct Link {
  std::string AccountID;
  std::string ConnectionID;
  // The mailbox's address on the instance.
  std::string RemoteID;
  std::string Provider;
  // The paging position: the last page's next cursor, empty at the start.
  std::string Cursor;
};

// A session authorised for use: the instance's origin and a fresh access
// token. The token is wiped with the value.
struct Bearer {
  Bearer() = default;
  Bearer(std::string origin, std::string accessToken)
      : Origin(std::move(origin)), AccessToken(std::move(accessToken)) {}
  Bearer(Bearer&&) = default;
  Bearer& operator=(Bearer&&) = default;
  Bearer(const Bearer&) = delete;
  Bearer& operator=(const Bearer&) = delete;
  ~Bearer();

  std::string Origin;
  std::string AccessToken;
};

// Decodes a 2xx JSON answer; an error it records makes the call
// MESSAGE_INVALID.
using AnswerReader = std::function<void(json::ObjectReader&)>;

class Connections {
 public:
  virtual ~Connections() = default;
  // The connection's stored session, refreshed first when it is within a
  // minute of expiry. CREDENTIAL_UNAVAILABLE for a missing or unusable one.
  virtual Result<Bearer> Authorize(const Context& ctx, std::string_view connectionID) = 0;
  // One request with the bearer token; `body` null sends none, `read` null
  // accepts any 2xx answer unread. A status outside 2xx is a relay failure
  // (FailureStatus), a transport failure CONNECTION_FAILED or the context's
  // own error, an answer over 16 MiB MESSAGE_TOO_LARGE.
  virtual Error JSON(const Context& ctx, const Bearer& bearer, std::string_view method,
                     std::string_view path, const json::ObjectWriter* body,
                     const AnswerReader* read) = 0;
  // A GET whose answer is raw bytes, at most `limit` of them.
  virtual Result<std::string> Download(const Context& ctx, const Bearer& bearer,
                                       std::string_view path, std::size_t limit) = 0;
  // The HTTP status of a relay failure within `err`, 0 when it holds none.
  virtual int FailureStatus(const Error& err) const = 0;
};

class RemoteStore {
 public:
  virtual ~RemoteStore() = default;
  // NOT_FOUND when no account has the identifier.
  virtual Result<accounts::Record> AccountRecord(const Context& ctx, std::string_view id) = 0;
  // NOT_FOUND when the account has no link.
  virtual Result<Link> QuorvelLink(const Context& ctx, std::string_view accountID) = 0;
  // Inserts a relay message; on a second page that lists it again only its
  // unread flag changes. Nothing is written for an account that is not a
  // connected relay account.
  virtual Error SaveRemoteMessage(const Context& ctx, const mail::Message& message) = 0;
  // ACCOUNT_INVALID above 512 bytes, NOT_FOUND without the link.
  virtual Error SaveQuorvelCursor(const Context& ctx, std::string_view accountID,
                                  std::string_view cursor) = 0;
  virtual Result<mail::Message> Get(const Context& ctx, const mail::MessageKey& key) = 0;
  virtual Error SaveContent(const Context& ctx, std::string_view accountID, std::string_view id,
                            const mail::Message& message) = 0;
  virtual Error FinishSync(const Context& ctx, std::string_view accountID) = 0;
};

}  // namespace quorvel::relay
