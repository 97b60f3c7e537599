// The ICloudPrivacy bound object: the iCloud web session of an iCloud account
// (its status, setting it, forgetting it) and the account's private relay
// addresses (listing, creating, deactivating, reactivating). Each call runs
// behind the ready gate under a 90-second deadline from the application's
// token; errors go through the shared failure mapping, which reports an
// iCloud failure's own public form first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/icloud/service.h"

namespace quorvel::bridge {

struct ICloudStatusResult {
  icloud::Status Data;
  std::optional<accounts::Failure> Error;
};
// Data is null on failure.
struct ICloudAliasResult {
  std::optional<std::vector<icloud::Alias>> Data;
  std::optional<accounts::Failure> Error;
};
struct ICloudOperationResult {
  std::optional<accounts::Failure> Error;
};

Json ToJson(const ICloudStatusResult& result);
Json ToJson(const ICloudAliasResult& result);
Json ToJson(const ICloudOperationResult& result);

class ICloudPrivacy {
 public:
  static constexpr auto kCallLimit = std::chrono::seconds(90);

  explicit ICloudPrivacy(Context app);

  // End of start-up: a null service leaves every call ACCOUNT_DISCONNECTED.
  void Ready(std::shared_ptr<icloud::Service> service);

  ICloudStatusResult Status(const std::string& accountID);
  ICloudOperationResult Connect(const icloud::SessionRequest& request);
  ICloudOperationResult Forget(const std::string& accountID);
  ICloudAliasResult Aliases(const std::string& accountID);
  ICloudOperationResult Change(const icloud::ActionRequest& request);

  // Registers "ICloudPrivacy.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  Binding<icloud::Service> service_;
};

}  // namespace quorvel::bridge
