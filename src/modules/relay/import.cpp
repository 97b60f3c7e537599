// Importing an instance's accounts, releasing a connection that no account
// uses, and forgetting a relay account's link when it is disconnected.
#include <mutex>
#include <regex>
#include <set>

#include "core/codes.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/accounts/failure_codes.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/validation.h"
#include "modules/relay/origin.h"
#include "modules/relay/service.h"

namespace quorvel::relay {
namespace {

// The password and code limits are in bytes and refuse the request; a name over kMaxName is
// clipped instead.
constexpr std::size_t kMaxPassword = 1024;
constexpr std::size_t kMaxMFACode = 128;
constexpr std::size_t kMaxName = 40;
constexpr std::string_view kICloud = "icloud";

// The instance's identifier of an account of another provider.
bool validRemoteID(const std::string& id) {
  // One letter or digit plus up to 99 more characters, so 1 to 100 in all; a leading "-" or "_" is
  // refused. Being static, the pattern is compiled once.
  static const std::regex pattern("^[a-zA-Z0-9][a-zA-Z0-9_-]{0,99}$");
  return std::regex_match(id, pattern);
}

// The answer as a whole, before anything is imported.
Error checkAnswer(const std::vector<Selection>& selections,
                  const std::vector<Credential>& credentials) {
  // Equal counts plus one successful erase per credential prove that the answer matches the
  // selections one to one, in any order. If A and B were asked for and A came back twice, the
  // second erase returns 0 and the answer is refused.
  if (credentials.size() != selections.size()) return kMessageInvalid;
  std::set<std::pair<std::string, std::string>> wanted;
  for (const Selection& s : selections) {
    if (!wanted.insert({s.ID, s.Provider}).second) return kAccountInvalid;
  }
  for (const Credential& c : credentials) {
    const Candidate& candidate = c.Candidate;
    if (wanted.erase({candidate.ID, candidate.Provider}) == 0) return kMessageInvalid;
    if (candidate.Provider == accounts::kQuorvel) {
      // For a relay account the ID is the address itself, so the two may differ in ASCII letter
      // case only.
      if (!utf8::AsciiEqualFold(candidate.ID, candidate.Email)) return kMessageInvalid;
    } else if (!validRemoteID(candidate.ID)) {
      return kMessageInvalid;
    }
  }
  return {};
}

}  // namespace

void Service::AttachICloud(std::shared_ptr<ICloudSessions> icloud) {
  std::lock_guard lock(icloudMu_);
  icloud_ = std::move(icloud);
}

// Returns a copy of the pointer, so an import can go on using the sessions after the lock is
// released, even if AttachICloud replaces them meanwhile.
std::shared_ptr<ICloudSessions> Service::icloud() {
  std::lock_guard lock(icloudMu_);
  return icloud_;
}

ImportOutcome Service::Import(const Context& ctx, const ImportRequest& request) {
  if (request.Accounts.empty() || request.Accounts.size() > kMaxSelections ||
      request.Password.size() > kMaxPassword || request.MFACode.size() > kMaxMFACode) {
    return {{}, kAccountInvalid};
  }
  if (!deps_.links || !deps_.accounts) return {{}, kAccountDisconnected};
  // Held until return and shared with Release, so one of them runs at a time; a second caller is
  // refused instead of waiting.
  std::unique_lock busy(importMu_, std::try_to_lock);
  if (!busy.owns_lock()) return {{}, kOperationBusy};
  auto session = authorize(ctx, request.ConnectionID);
  if (!session) return {{}, session.error()};

  json::ObjectWriter body;
  body.Field("accounts", request.Accounts)
      .Field("password", request.Password)
      .Field("mfaCode", request.MFACode);
  std::vector<Credential> credentials;
  Reader read = [&credentials](json::ObjectReader& r) { r.Get("accounts", credentials); };
  if (Error err = deps_.api->JSON(ctx, session->Origin, session->AccessToken, "POST",
                                  "/api/desktop/credentials", &body, &read)) {
    return {{}, err};
  }
  if (Error err = checkAnswer(request.Accounts, credentials)) return {{}, err};

  std::vector<ImportItem> items;
  // From here a failed account is recorded in its item and the loop goes on; a cancelled context
  // ends it, and the items finished so far come back beside the error.
  for (const Credential& credential : credentials) {
    if (Error err = ctx.Err()) return {std::move(items), err};
    auto account = importOne(ctx, request.ConnectionID, credential);
    ImportItem item;
    item.Email = credential.Candidate.Email;
    if (account) {
      item.Account = *account;
    } else {
      item.Error = accounts::FailureOf(account.error());
    }
    items.push_back(std::move(item));
  }
  return {std::move(items), {}};
}

Result<mail::Account> Service::importOne(const Context& ctx, std::string_view connectionID,
                                         const Credential& credential) {
  const Candidate& candidate = credential.Candidate;
  auto profile =
      accounts::Resolve(candidate.Provider, candidate.Email, utf8::Clip(candidate.Name, kMaxName));
  if (!profile) return profile.error();
  auto found = deps_.links->FindAccount(ctx, profile->Provider, profile->Email);
  if (!found && !found.error().Is(kNotFound)) return found.error();

  mail::Account account;
  // A connected relay account is a duplicate. One of another provider is kept as it is, without
  // using the new credential, though an iCloud account still goes through the session step below.
  // An account found but not connected is connected again like a new one.
  if (found && found->Account.Status == accounts::kStatusConnected) {
    if (profile->Provider == accounts::kQuorvel) return accounts::kAccountDuplicate;
    account = found->Account;
  } else if (profile->Provider == accounts::kMicrosoft) {
    if (!deps_.microsoft) return kAccountDisconnected;
    auto tokens =
        deps_.microsoft(ctx, credential.ClientID, credential.Authority, credential.RefreshToken);
    if (!tokens) return tokens.error();
    auto connected = deps_.accounts->ConnectMicrosoft(ctx, profile->Email, profile->Name,
                                                      tokens->AccessToken, tokens->TokenSet);
    if (!connected) return connected.error();
    account = *connected;
  } else if (profile->Provider == accounts::kQuorvel) {
    std::string connection(connectionID);
    // The account and its link go to the store in one call, made from the callback. It refers to
    // connection and candidate in this frame, so it must run before ConnectRemote returns.
    auto connected = deps_.accounts->ConnectRemote(
        ctx, profile->Email, profile->Name,
        [this, &connection, &candidate](const Context& saveCtx, const accounts::Record& record) {
          Link link{record.Account.ID, connection, candidate.ID, std::string(accounts::kQuorvel),
                    ""};
          return deps_.links->CreateQuorvelAccount(saveCtx, record, link);
        });
    if (!connected) return connected.error();
    account = *connected;
  } else {
    accounts::ConnectRequest connect;
    connect.OperationID = NewUUID();
    connect.Provider = profile->Provider;
    connect.Email = profile->Email;
    connect.Name = profile->Name;
    connect.Secret = credential.Secret;
    auto connected = deps_.accounts->Connect(ctx, connect);
    Wipe(connect.Secret);
    if (!connected) return connected.error();
    account = *connected;
  }

  // The session is imported before the link is removed, so a failure there leaves the link in
  // place. The account connected above is not undone; once it is stored as connected, a repeated
  // import skips to this step.
  if (profile->Provider == kICloud) {
    if (!credential.Cookies.empty()) {
      auto sessions = icloud();
      if (!sessions) return kAccountDisconnected;
      if (Error err = sessions->ImportSession(ctx, account.ID, credential.ICloudHost,
                                              credential.AppleID, credential.Cookies)) {
        return err;
      }
    }
    if (Error err = removeLink(ctx, account.ID)) return err;
  }
  return account;
}

Error Service::Release(const Context& ctx, std::string_view connectionID) {
  if (!ValidUUID(connectionID)) return kAccountInvalid;
  if (!deps_.links) return kAccountDisconnected;
  // Import holds the same lock, so no import can add an account to this connection between the
  // usage check and the deletion.
  std::unique_lock busy(importMu_, std::try_to_lock);
  if (!busy.owns_lock()) return kOperationBusy;
  auto used = deps_.links->QuorvelConnectionUsed(ctx, connectionID);
  if (!used) return used.error();
  if (*used) return {};
  std::lock_guard lock(sessionMu_);
  auto session = readSession(ctx, connectionID);
  // Revoking needs a valid session with a usable origin; without one the stored session is still
  // deleted.
  if (session && ValidSession(*session, deps_.config)) {
    if (auto origin = NormalizeOrigin(session->Origin)) {
      revoke(ctx, *origin, session->RefreshToken);
    }
  }
  return deps_.sessions->Delete(ctx, connectionID);
}

// Callers make sure deps_.links is set. The link goes first because the store's answer tells
// whether it was the connection's last; otherwise the session is kept for the remaining accounts.
// Under Import, sessionMu_ is taken while importMu_ is held, the same order as in Release.
Error Service::removeLink(const Context& ctx, std::string_view accountID) {
  auto deleted = deps_.links->DeleteQuorvelLink(ctx, accountID);
  if (!deleted) return deleted.error();
  if (!deleted->Last || deleted->ConnectionID.empty()) return {};
  std::lock_guard lock(sessionMu_);
  return deps_.sessions->Delete(ctx, deleted->ConnectionID);
}

Error Service::DisconnectRemote(const Context& ctx, const accounts::Record& record) {
  // Without a link store there is nothing to forget, so this counts as success.
  if (!deps_.links) return {};
  return removeLink(ctx, record.Account.ID);
}

}  // namespace quorvel::relay
