/*
 * Carries the page's account calls to the account and sync services and returns failures as data
 * in the result. Connect and TestConnection first register under the page's identifier, so that
 * CancelOperation can reach them while they run; the other service calls go through RunCall, which
 * sets a deadline but registers nothing. Both ways pass the gate before touching a service. mu_
 * guards the maps of running and pre-cancelled operations, and no service method is called while
 * it is held. Register wraps the methods in JSON decoding and encoding.
 */
#include "bridge/account_manager.h"

#include <nlohmann/json.hpp>

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "core/codes.h"
#include "core/json_detail.h"
#include "modules/accounts/json.h"
#include "modules/accounts/validation.h"
#include "modules/mail/json.h"

namespace quorvel::bridge {

// Owns one entry in operations_. Its destructor removes the entry on each return path of the call,
// so an early failure cannot leave one of the four places taken.
class AccountManager::Operation {
 public:
  Operation(AccountManager& owner, std::string id, Context ctx, CancelFunc cancel)
      : owner_(owner), id_(std::move(id)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}
  ~Operation() {
    // finish takes mu_, so an Operation must not be destroyed while that mutex is held.
    cancel_();
    owner_.finish(id_);
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  const Context& context() const { return ctx_; }

 private:
  AccountManager& owner_;
  std::string id_;
  Context ctx_;
  CancelFunc cancel_;
};

AccountManager::AccountManager(Context app)
    : services_(std::move(app), Error(kAccountDisconnected)) {}

void AccountManager::Ready(std::shared_ptr<AccountServices> services) {
  // A half-filled set counts as none, which lets the calls use both pointers without checking
  // them.
  if (services && (!services->accounts || !services->sync)) services.reset();
  services_.Ready(std::move(services));
}

// Admits a connect or test and returns its guard. The checks run in order: an invalid identifier,
// a cancel that came first, then a duplicate or a full table, so a cancelled call reports Canceled
// even when four others are running.
Result<std::unique_ptr<AccountManager::Operation>> AccountManager::operation(
    const std::string& operationID) {
  if (!accounts::ValidID(operationID)) return kAccountInvalid;
  std::lock_guard lock(mu_);
  const auto now = Context::Clock::now();
  // Expiry happens here and not on a timer: a cancel stored 31 s ago is dropped, one stored 20 s
  // ago still counts.
  std::erase_if(canceled_, [&](const auto& entry) { return now - entry.second > kPreCancelKept; });
  // The erase also uses the cancel up, so it stops one call only.
  if (canceled_.erase(operationID) > 0) return Canceled;
  if (operations_.count(operationID) > 0 || operations_.size() >= kMaxOperations) {
    return kOperationBusy;
  }
  // The 25 s run from registration and cover the gate wait as well as the service call.
  auto [ctx, cancel] = WithTimeout(services_.app(), kOperationLimit);
  operations_[operationID] = cancel;
  return std::make_unique<Operation>(*this, operationID, ctx, cancel);
}

void AccountManager::finish(const std::string& operationID) {
  std::lock_guard lock(mu_);
  operations_.erase(operationID);
}

AccountResult AccountManager::Connect(const accounts::ConnectRequest& request) {
  AccountResult result;
  auto op = operation(request.OperationID);
  if (!op) {
    result.Error = accounts::FailureOf(op.error());
    return result;
  }
  // ctx belongs to the guard, so op has to stay in scope until the service has returned.
  const Context& ctx = (*op)->context();
  auto services = services_.Enter(ctx);
  if (!services) {
    result.Error = accounts::FailureOf(services.error());
  } else if (auto account = (*services)->accounts->Connect(ctx, request)) {
    result.Data = std::move(*account);
  } else {
    result.Error = accounts::FailureOf(account.error());
  }
  return result;
}

OperationResult AccountManager::TestConnection(const accounts::ConnectRequest& request) {
  OperationResult result;
  auto op = operation(request.OperationID);
  if (!op) {
    result.Error = accounts::FailureOf(op.error());
    return result;
  }
  const Context& ctx = (*op)->context();
  auto services = services_.Enter(ctx);
  // Check yields an error and no account, so one conversion serves both the gate's failure and the
  // test's outcome.
  result.Error =
      accounts::FailureOf(services ? (*services)->accounts->Check(ctx, request) : services.error());
  return result;
}

// Answers a valid identifier without error whether or not it is known, and does not wait for the
// cancelled call to end.
OperationResult AccountManager::CancelOperation(const std::string& operationID) {
  if (!accounts::ValidID(operationID)) return {accounts::FailureOf(kAccountInvalid)};
  std::lock_guard lock(mu_);
  // An identifier is for one use: a cancel arriving after its call has ended is stored too, and
  // stops a later call that reuses the identifier within 30 s. With 100 entries held, a further
  // one is not stored.
  if (auto found = operations_.find(operationID); found != operations_.end()) {
    // Called under mu_, so finish cannot remove the entry meanwhile.
    found->second();
  } else if (canceled_.size() < kMaxPreCancelled) {
    // The cancel overtook its connect: that connect will fail as cancelled.
    canceled_[operationID] = Context::Clock::now();
  }
  return {};
}

// The deadline also bounds the wait for the ready gate.
template <class R, class Call>
R RunCall(const Binding<AccountServices>& binding, Call call,
          Context::Clock::duration limit = AccountManager::kCallLimit) {
  R result{};
  auto [ctx, cancel] = binding.Deadline(limit);
  auto services = binding.Enter(ctx);
  if (!services) {
    result.Error = accounts::FailureOf(services.error());
  } else {
    call(**services, ctx, result);
  }
  // Ends ctx once the call is over, so work that outlives the call must not depend on it.
  cancel();
  return result;
}

OperationResult AccountManager::Rename(const std::string& accountID, const std::string& name) {
  return RunCall<OperationResult>(
      services_, [&](AccountServices& s, const Context& ctx, OperationResult& r) {
        r.Error = accounts::FailureOf(s.accounts->Rename(ctx, accountID, name));
      });
}

OperationResult AccountManager::Disconnect(const std::string& accountID) {
  // Both steps share one 10 s deadline: a stop that takes 7 s leaves 3 s for the disconnect. If
  // the stop fails, the disconnect is not tried.
  return RunCall<OperationResult>(
      services_, [&](AccountServices& s, const Context& ctx, OperationResult& r) {
        // A running receive is stopped and awaited before the row changes.
        if (Error err = s.sync->Cancel(ctx, accountID)) {
          r.Error = accounts::FailureOf(err);
          return;
        }
        r.Error = accounts::FailureOf(s.accounts->Disconnect(ctx, accountID));
      });
}

SyncResult AccountManager::StartSync(const std::string& accountID) {
  return RunCall<SyncResult>(services_, [&](AccountServices& s, const Context&, SyncResult& r) {
    // Start is not given the call's context, which ends when RunCall returns. Its status is copied
    // even when it comes with an error.
    auto started = s.sync->Start(accountID);
    r.Data = std::move(started.Status);
    r.Error = accounts::FailureOf(started.Err);
  });
}

SyncResult AccountManager::SyncStatus(const std::string& accountID) {
  return RunCall<SyncResult>(services_, [&](AccountServices& s, const Context&, SyncResult& r) {
    if (auto status = s.sync->Status(accountID)) {
      r.Data = std::move(*status);
    } else {
      r.Error = accounts::FailureOf(status.error());
    }
  });
}

OperationResult AccountManager::CancelSync(const std::string& accountID) {
  return RunCall<OperationResult>(services_,
                                  [&](AccountServices& s, const Context& ctx, OperationResult& r) {
                                    r.Error = accounts::FailureOf(s.sync->Cancel(ctx, accountID));
                                  });
}

// Passes kContentLimit, as the default 10 s could cut off a slow download.
ContentResult AccountManager::RefreshContent(const mail::MessageKey& key) {
  return RunCall<ContentResult>(
      services_,
      [&](AccountServices& s, const Context& ctx, ContentResult& r) {
        if (auto message = s.accounts->RefreshContent(ctx, key.AccountID, key.ID)) {
          r.Data = std::move(*message);
        } else {
          r.Error = accounts::FailureOf(message.error());
        }
      },
      kContentLimit);
}

namespace {

// Missing and wrongly typed arguments both become kAccountInvalid, so the page sees one error for
// either.
Error StringArgument(const Json& args, std::size_t index, std::string& out) {
  if (DecodeArgument(args, index, out)) return kAccountInvalid;
  return {};
}

// The envelope of R for an error: empty data and the converted failure.
template <class R>
DispatchTable::Fallback FailedWith() {
  // R fixes the shape: OperationResult gives an error-only envelope, the other result types
  // include data. It must match what the registered method returns.
  return [](const Error& err) {
    R failed{};
    failed.Error = accounts::FailureOf(err);
    return Dump(ToJson(failed));
  };
}

}  // namespace

void AccountManager::Register(DispatchTable& table) {
  auto withRequest = [](auto call) {
    return [call](const Json& args) {
      accounts::ConnectRequest request;
      if (DecodeArgument(args, 0, request)) {
        // decltype only takes the return type; the method is not run with an undecoded request.
        decltype(call(request)) failed{};
        failed.Error = accounts::FailureOf(kAccountInvalid);
        return Dump(ToJson(failed));
      }
      return Dump(ToJson(call(request)));
    };
  };
  auto withID = [](auto call) {
    return [call](const Json& args) {
      std::string id;
      if (StringArgument(args, 0, id)) {
        decltype(call(id)) failed{};
        failed.Error = accounts::FailureOf(kAccountInvalid);
        return Dump(ToJson(failed));
      }
      return Dump(ToJson(call(id)));
    };
  };
  table.Register("AccountManager", "Connect",
                 withRequest([this](const auto& r) { return Connect(r); }),
                 FailedWith<AccountResult>());
  table.Register("AccountManager", "TestConnection",
                 withRequest([this](const auto& r) { return TestConnection(r); }),
                 FailedWith<OperationResult>());
  table.Register("AccountManager", "CancelOperation",
                 withID([this](const std::string& id) { return CancelOperation(id); }),
                 FailedWith<OperationResult>());
  table.Register(
      "AccountManager", "Rename",
      [this](const Json& args) {
        std::string id;
        std::string name;
        // The first bad argument ends the check, and Rename runs only with both decoded.
        if (StringArgument(args, 0, id) || StringArgument(args, 1, name)) {
          return Dump(ToJson(OperationResult{accounts::FailureOf(kAccountInvalid)}));
        }
        return Dump(ToJson(Rename(id, name)));
      },
      FailedWith<OperationResult>());
  table.Register("AccountManager", "Disconnect",
                 withID([this](const std::string& id) { return Disconnect(id); }),
                 FailedWith<OperationResult>());
  table.Register("AccountManager", "StartSync",
                 withID([this](const std::string& id) { return StartSync(id); }),
                 FailedWith<SyncResult>());
  table.Register("AccountManager", "SyncStatus",
                 withID([this](const std::string& id) { return SyncStatus(id); }),
                 FailedWith<SyncResult>());
  table.Register("AccountManager", "CancelSync",
                 withID([this](const std::string& id) { return CancelSync(id); }),
                 FailedWith<OperationResult>());
  table.Register(
      "AccountManager", "RefreshContent",
      [this](const Json& args) {
        mail::MessageKey key;
        if (DecodeArgument(args, 0, key)) {
          return Dump(ToJson(ContentResult{{}, accounts::FailureOf(kAccountInvalid)}));
        }
        return Dump(ToJson(RefreshContent(key)));
      },
      FailedWith<ContentResult>());
}

Json ToJson(const synchronization::SyncStatus& s) {
  Json j = Json::object();
  j["runId"] = s.RunID;
  j["startedAt"] = s.StartedAt;
  j["completedAt"] = s.CompletedAt;
  j["queued"] = s.Queued;
  j["cancelling"] = s.Cancelling;
  j["accountId"] = s.AccountID;
  j["running"] = s.Running;
  j["saved"] = s.Saved;
  j["skipped"] = s.Skipped;
  j["hasMore"] = s.HasMore;
  // This is the receive's own failure; the envelope around it has a separate error for the call
  // that asked.
  j["error"] = FailureJson(s.Error);
  return j;
}

Json ToJson(const AccountResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}

Json ToJson(const SyncResult& result) {
  return Envelope(ToJson(result.Data), result.Error);
}

Json ToJson(const ContentResult& result) {
  return Envelope(json::ToValue(result.Data), result.Error);
}

Json ToJson(const OperationResult& result) {
  Json j = Json::object();
  j["error"] = FailureJson(result.Error);
  return j;
}

}  // namespace quorvel::bridge
