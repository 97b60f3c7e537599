// What the account service needs from its collaborators: the store's account
// statements (Repository), the protocol side's connection test (Receiver) and
// the relay service (RemoteReceiver). Every call takes the caller's Context.
#pragma once

#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/result.h"
#include "modules/accounts/records.h"

namespace quorvel::accounts {

class Repository {
 public:
  virtual ~Repository() = default;
  // NOT_FOUND when no account has the identifier.
  virtual Result<Record> AccountRecord(const Context& ctx, std::string_view id) = 0;
  // NOT_FOUND when no account has the provider and address (both exact).
  virtual Result<Record> FindAccount(const Context& ctx, std::string_view provider,
                                     std::string_view email) = 0;
  // Inserts the account connected, or reconnects the row of the same identifier.
  virtual Error CreateAccount(const Context& ctx, const Record& record) = 0;
  virtual Error RenameAccount(const Context& ctx, std::string_view id, std::string_view name) = 0;
  virtual Error DisconnectAccount(const Context& ctx, std::string_view id) = 0;
};

class Receiver {
 public:
  virtual ~Receiver() = default;
  // Logs in (for custom accounts also tests SMTP) without changing anything.
  virtual Error Check(const Context& ctx, const Profile& profile, std::string_view secret) = 0;
};

class RemoteReceiver {
 public:
  virtual ~RemoteReceiver() = default;
  // Forgets what the relay service keeps for the account.
  virtual Error DisconnectRemote(const Context& ctx, const Record& record) = 0;
};

}  // namespace quorvel::accounts
