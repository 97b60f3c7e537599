// The AccountManager bound object: connecting, testing, renaming and
// disconnecting accounts, starting, polling and cancelling their receive
// jobs, and fetching a stored message's content again, each call behind the
// ready gate under its own deadline. Connects and
// tests are registered by the page's operation identifier so that the page
// can cancel them, also before they have reached the back end.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/records.h"
#include "modules/accounts/service.h"
#include "modules/synchronization/sync_manager.h"

namespace quorvel::bridge {

struct AccountServices {
  std::shared_ptr<accounts::Service> accounts;
  std::shared_ptr<synchronization::SyncManager> sync;
};

// The zero record on failure.
struct AccountResult {
  mail::Account Data;
  std::optional<accounts::Failure> Error;
};
struct SyncResult {
  synchronization::SyncStatus Data;
  std::optional<accounts::Failure> Error;
};
struct OperationResult {
  std::optional<accounts::Failure> Error;
};
// The zero message on failure.
struct ContentResult {
  mail::Message Data;
  std::optional<accounts::Failure> Error;
};

Json ToJson(const synchronization::SyncStatus& status);
Json ToJson(const AccountResult& result);
Json ToJson(const SyncResult& result);
Json ToJson(const OperationResult& result);
Json ToJson(const ContentResult& result);

class AccountManager {
 public:
  static constexpr auto kOperationLimit = std::chrono::seconds(25);
  static constexpr auto kCallLimit = std::chrono::seconds(10);
  // Includes a whole download of the message (connect, log in, fetch).
  static constexpr auto kContentLimit = std::chrono::seconds(40);
  static constexpr std::size_t kMaxOperations = 4;
  static constexpr std::size_t kMaxPreCancelled = 100;
  static constexpr auto kPreCancelKept = std::chrono::seconds(30);

  explicit AccountManager(Context app);

  // End of start-up: null services leave every call ACCOUNT_DISCONNECTED.
  void Ready(std::shared_ptr<AccountServices> services);

  AccountResult Connect(const accounts::ConnectRequest& request);
  OperationResult TestConnection(const accounts::ConnectRequest& request);
  OperationResult CancelOperation(const std::string& operationID);
  OperationResult Rename(const std::string& accountID, const std::string& name);
  OperationResult Disconnect(const std::string& accountID);
  SyncResult StartSync(const std::string& accountID);
  SyncResult SyncStatus(const std::string& accountID);
  OperationResult CancelSync(const std::string& accountID);
  ContentResult RefreshContent(const mail::MessageKey& key);

  // Registers the methods above as "AccountManager.<Method>"; the table keeps
  // a reference to this object, which must outlive it.
  void Register(DispatchTable& table);

 private:
  // A registered connect or test: its context, cancelled and forgotten when
  // the call returns.
  class Operation;
  Result<std::unique_ptr<Operation>> operation(const std::string& operationID);
  void finish(const std::string& operationID);

  Binding<AccountServices> services_;
  std::mutex mu_;
  std::map<std::string, CancelFunc> operations_;
  std::map<std::string, Context::Clock::time_point> canceled_;
};

}  // namespace quorvel::bridge
