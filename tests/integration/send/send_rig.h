// The sending side of the application over a real data directory, as the
// composition root builds it: the store, the account vault over the Secret
// Service and the protected folders, the outgoing service with our SMTP
// sender, and the Outgoing bound object on a task group of its own; with one
// custom account that submits to localhost over implicit TLS as alice.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/credentials/vaults.h"
#include "adapters/storage/sqlite/store.h"
#include "bridge/dispatch.h"
#include "bridge/outgoing.h"
#include "core/sync.h"
#include "modules/mail/records.h"
#include "modules/outgoing/service.h"
#include "support/process.h"

namespace quorvel::outgoing::testing {

inline const std::string kAccount = "0b6a1f5e-7c1d-4a7e-9d55-3f0a8e2b4c61";

// The Secret Service of this test process, started on first use (before
// anything reaches the session bus) and kept until the process ends.
void StartKeyring();

class Rig {
  // First: the folder outlives everything that uses it.
  std::unique_ptr<testsupport::TempDir> owned_;

 public:
  // A new data directory whose account submits to localhost:`port` with
  // `password`, kept in the vault.
  Rig(int port, const std::string& password);
  // The same in `data`, which the caller keeps.
  Rig(const std::filesystem::path& data, int port, const std::string& password);
  // `data` opened again as start-up opens it: sends that were interrupted
  // are recovered before the Outgoing object is ready.
  explicit Rig(const std::filesystem::path& data);
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  nlohmann::ordered_json Call(const std::string& method, const nlohmann::ordered_json& argument);
  // A new draft to bob, saved.
  nlohmann::ordered_json Saved();
  // The draft saved again with one cached attachment of `bytes` bytes.
  nlohmann::ordered_json WithAttachment(nlohmann::ordered_json draft, std::int64_t bytes);
  static nlohmann::ordered_json RequestFor(const nlohmann::ordered_json& draft);
  nlohmann::ordered_json Send(const nlohmann::ordered_json& draft) {
    return Call("Send", RequestFor(draft));
  }
  // The draft's state column and its projected message.
  std::string Stored(const nlohmann::ordered_json& draft);
  mail::Message Projected(const nlohmann::ordered_json& draft);

  const Context ctx = Context::Background();
  std::filesystem::path data;
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::shared_ptr<Service> service;
  TaskGroup tasks{Context::Background()};
  std::atomic<bool> editorOpen{false};
  bridge::Outgoing object{tasks, editorOpen};
  bridge::DispatchTable table;

 private:
  Rig(std::unique_ptr<testsupport::TempDir> owned, int port, const std::string& password);
  void Create(int port, const std::string& password);
  void Open(bool recover);
};

}  // namespace quorvel::outgoing::testing
