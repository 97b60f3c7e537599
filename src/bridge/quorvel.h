// The Quorvel bound object: signing in to a relay instance (Login), importing
// the accounts it offers (Import) and releasing a connection nothing imported
// from (Release), each behind the ready gate under its own deadline.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "modules/accounts/failure.h"
#include "modules/relay/service.h"

namespace quorvel::bridge {

struct QuorvelCatalogResult {
  relay::Catalog Data;
  std::optional<accounts::Failure> Error;
};
// Data is null for a whole-call failure; a cancelled import lists the items
// it made before the cancellation.
struct QuorvelImportResult {
  std::optional<std::vector<relay::ImportItem>> Data;
  std::optional<accounts::Failure> Error;
};
struct QuorvelOperationResult {
  std::optional<accounts::Failure> Error;
};

std::string EnvelopeOf(const QuorvelCatalogResult& result);
std::string EnvelopeOf(const QuorvelImportResult& result);
std::string EnvelopeOf(const QuorvelOperationResult& result);

class Quorvel {
 public:
  static constexpr auto kLoginLimit = std::chrono::seconds(45);
  static constexpr auto kImportLimit = std::chrono::seconds(300);
  static constexpr auto kReleaseLimit = std::chrono::seconds(30);

  explicit Quorvel(Context app);

  // End of start-up: a null service leaves every call ACCOUNT_DISCONNECTED.
  void Ready(std::shared_ptr<relay::Service> service);

  QuorvelCatalogResult Login(const relay::LoginRequest& request);
  QuorvelImportResult Import(const relay::ImportRequest& request);
  QuorvelOperationResult Release(const std::string& connectionID);

  // Registers "Quorvel.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  Binding<relay::Service> service_;
};

}  // namespace quorvel::bridge
