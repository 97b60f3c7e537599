// The Microsoft bound object: browser sign-in as jobs the page starts, polls,
// opens again in the browser and cancels. One job runs at a time; each waits
// for the browser's callback for at most five minutes, then tests and saves
// the account through the account service.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/providers/microsoft/login.h"
#include "bridge/dispatch.h"
#include "bridge/ready.h"
#include "core/sync.h"
#include "modules/accounts/failure.h"
#include "modules/accounts/service.h"
#include "modules/mail/records.h"

namespace quorvel::bridge {

struct MicrosoftRequest {
  std::string OperationID;
  std::string Email;
  std::string Name;
};

struct MicrosoftStatus {
  std::string ID;
  bool Running = false;
  std::string Stage;
  mail::Account Account;
  std::optional<accounts::Failure> Error;
};

struct MicrosoftResult {
  MicrosoftStatus Data;
  std::optional<accounts::Failure> Error;
};

struct MicrosoftOperationResult {
  std::optional<accounts::Failure> Error;
};

// Opens an authorization URL in the user's browser (the desktop's default
// handler in the window, the page's link over the HTTP bridge).
using OpenBrowser = std::function<void(const std::string& url)>;

struct MicrosoftServices {
  std::shared_ptr<accounts::Service> accounts;
  std::shared_ptr<const microsoft::TokenClient> tokens;
  OpenBrowser openBrowser;
};

// The sign-in conversion: the flow's own codes with their texts, a refused
// IMAP login as MICROSOFT_IMAP_DENIED, everything else through FailureOf.
std::optional<accounts::Failure> microsoftFailure(const Error& err);

Json ToJson(const MicrosoftResult& result);
Json ToJson(const MicrosoftOperationResult& result);

class Microsoft {
 public:
  static constexpr auto kGateLimit = std::chrono::seconds(10);
  static constexpr std::size_t kPruneAt = 50;

  Microsoft(TaskGroup& tasks);
  ~Microsoft();

  // End of start-up: null services leave Start DISCONNECTED.
  void Ready(std::shared_ptr<MicrosoftServices> services);

  MicrosoftResult Start(const MicrosoftRequest& request);
  MicrosoftResult Status(const std::string& id);
  MicrosoftOperationResult OpenBrowser(const std::string& id);
  MicrosoftOperationResult Cancel(const std::string& id);

  // Registers "Microsoft.<Method>"; this object must outlive the table.
  void Register(DispatchTable& table);

 private:
  struct Job {
    MicrosoftStatus status;
    std::shared_ptr<microsoft::Login> login;
    Context ctx;
    CancelFunc cancel;
  };
  void finish(const std::string& id, const MicrosoftRequest& request,
              std::shared_ptr<microsoft::Login> login, Context ctx);

  TaskGroup& tasks_;
  Binding<MicrosoftServices> services_;
  std::mutex mu_;
  std::map<std::string, Job> jobs_;
};

}  // namespace quorvel::bridge
