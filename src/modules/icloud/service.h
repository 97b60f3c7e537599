// The iCloud alias service: an iCloud web session per iCloud account, set by
// the user (validated with iCloud before it is stored) or by the relay import
// (stored as given), and the alias operations over it. One lock for the whole
// service: setting a session and the alias operations try it and answer
// ICLOUD_BUSY, Status and Forget wait for it, so at most one iCloud
// conversation runs at a time and no session is read while one is rewritten.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/result.h"
#include "core/sync.h"
#include "modules/accounts/interfaces.h"
#include "modules/icloud/interfaces.h"
#include "modules/icloud/records.h"

namespace quorvel::icloud {

// Status answers its record and, beside it, the error of loading the session.
struct StatusResult {
  icloud::Status Status;
  Error Err;
};

class Service {
 public:
  Service(std::shared_ptr<accounts::Repository> accounts, std::shared_ptr<SessionStore> store,
          std::shared_ptr<Remote> remote, std::shared_ptr<const outgoing::AddressParser> addresses,
          Regions regions = {});

  // Never contacts iCloud.
  StatusResult Status(const Context& ctx, std::string_view accountID);
  // Parses the cookie text, validates the session with iCloud and stores it;
  // nothing is stored when any step fails.
  Error Connect(const Context& ctx, const SessionRequest& request);
  // Stores a session without contacting iCloud (the relay import's hand-over).
  Error ImportSession(const Context& ctx, std::string_view accountID, std::string_view host,
                      std::string_view appleID, const Cookies& cookies);
  Error Forget(const Context& ctx, std::string_view accountID);
  Result<std::vector<Alias>> Aliases(const Context& ctx, std::string_view accountID);
  Error Change(const Context& ctx, const ActionRequest& request);

 private:
  Error accountCheck(const Context& ctx, std::string_view accountID);
  Error setSession(const Context& ctx, std::string_view accountID, std::string_view host,
                   std::string_view appleID, Cookies cookies, bool validate);
  Result<Session> load(const Context& ctx, std::string_view accountID);
  Error store(const Context& ctx, std::string_view accountID, const Session& session);
  bool usable(const Session& session) const;
  // Steps shared by Aliases and Change: the try-lock, the account check, the
  // stored session, its validation, `run`, and the session stored again.
  template <class Run>
  Error operation(const Context& ctx, std::string_view accountID, Run run);

  std::shared_ptr<accounts::Repository> accounts_;
  std::shared_ptr<SessionStore> store_;
  std::shared_ptr<Remote> remote_;
  std::shared_ptr<const outgoing::AddressParser> addresses_;
  Regions regions_;
  Semaphore lock_{1};
};

}  // namespace quorvel::icloud
