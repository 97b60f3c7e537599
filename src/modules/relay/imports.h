// What an import needs beyond the API: the store's link statements, the
// account service's three ways of creating an account, the Microsoft token
// import and the iCloud alias service's session custody.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "core/context.h"
#include "core/result.h"
#include "modules/accounts/records.h"
#include "modules/mail/records.h"
#include "modules/relay/records.h"

namespace quorvel::relay {

class LinkRepository {
 public:
  virtual ~LinkRepository() = default;
  // NOT_FOUND when no account has the provider and address.
  virtual Result<accounts::Record> FindAccount(const Context& ctx, std::string_view provider,
                                               std::string_view email) = 0;
  // The relay account's row and its link, in one transaction.
  virtual Error CreateQuorvelAccount(const Context& ctx, const accounts::Record& record,
                                     const Link& link) = 0;
  // NOT_FOUND when the account has no link.
  virtual Result<Link> QuorvelLink(const Context& ctx, std::string_view accountID) = 0;
  struct Deleted {
    std::string ConnectionID;  // empty when there was no link
    bool Last = false;         // no other link uses the connection
  };
  virtual Result<Deleted> DeleteQuorvelLink(const Context& ctx, std::string_view accountID) = 0;
  virtual Result<bool> QuorvelConnectionUsed(const Context& ctx, std::string_view connectionID) = 0;
};

class AccountConnector {
 public:
  virtual ~AccountConnector() = default;
  // Checks the login at the provider and keeps the password in the vault.
  virtual Result<mail::Account> Connect(const Context& ctx,
                                        const accounts::ConnectRequest& request) = 0;
  virtual Result<mail::Account> ConnectMicrosoft(const Context& ctx, std::string_view email,
                                                 std::string_view name,
                                                 std::string_view accessToken,
                                                 std::string_view tokenSet) = 0;
  // Calls `save` with the relay account's record (a reused identifier for a
  // disconnected one); ACCOUNT_DUPLICATE when it is connected.
  using SaveRemote = std::function<Error(const Context&, const accounts::Record&)>;
  virtual Result<mail::Account> ConnectRemote(const Context& ctx, std::string_view email,
                                              std::string_view name, const SaveRemote& save) = 0;
};

// The access token and the serialised token set for a redeemed refresh token.
struct MicrosoftTokens {
  MicrosoftTokens() = default;
  MicrosoftTokens(MicrosoftTokens&&) = default;
  ~MicrosoftTokens();
  std::string AccessToken;
  std::string TokenSet;
};
using MicrosoftImport = std::function<Result<MicrosoftTokens>(
    const Context& ctx, std::string_view clientID, std::string_view authority,
    std::string_view refreshToken)>;

// The iCloud alias service's custody of web sessions. Forgetting one when its
// account is disconnected is the alias service's own hook, which the
// composition root runs before the relay's.
class ICloudSessions {
 public:
  virtual ~ICloudSessions() = default;
  virtual Error ImportSession(const Context& ctx, std::string_view accountID, std::string_view host,
                              std::string_view appleID,
                              const std::map<std::string, std::string>& cookies) = 0;
};

}  // namespace quorvel::relay
