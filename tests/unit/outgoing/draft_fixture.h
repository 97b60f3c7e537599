// A real store file with three accounts (a sending one, a relay one, one of
// a provider that cannot send), the outgoing service over it with an
// in-memory vault and a scripted sender, and helpers to arrange received
// messages, cached draft attachments and raw draft rows.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/mime/address_list_parser.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/outgoing/service.h"
#include "unit/store/store_fixture.h"

namespace quorvel::outgoing::testing {

inline const std::string kAccount = "6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14";
inline const std::string kRelayAccount = "0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60";
inline const std::string kFaxAccount = "c3e9f1a2-5b6d-4e8f-a7c0-1d2b3e4f5a69";

// Stands in for the account service: the stored message as it is (that
// service fetches missing reply headers from the server first).
class StoredReplies : public ReplySource {
 public:
  explicit StoredReplies(std::shared_ptr<sqlite::Store> store) : store_(std::move(store)) {}
  Result<mail::Message> Source(const Context& ctx, const mail::MessageKey& key) override {
    return store_->Get(ctx, key);
  }

 private:
  std::shared_ptr<sqlite::Store> store_;
};

// Secrets by credential reference; Microsoft references give their access
// token through GetForSending.
class MemoryVault : public accounts::Vault, public accounts::SendingVault {
 public:
  Result<std::string> Get(const Context& ctx, std::string_view ref) override;
  Error Put(const Context&, std::string_view ref, std::string_view secret) override;
  Error Delete(const Context&, std::string_view ref) override;
  Result<std::string> GetForSending(const Context& ctx, std::string_view ref) override;

  std::mutex mu;
  std::map<std::string, std::string, std::less<>> secrets;
  Error sendingError;
  int reads = 0;
};

// The sender's side of the state machine's contract, scripted: every call is
// recorded with the stored state of its draft at that moment, then `script`
// (when set) decides the outcome, else `outcome` is returned.
class ScriptedSender : public Sender {
 public:
  struct Call {
    Delivery delivery;
    std::string secret;
  };
  Error Send(const Context& ctx, const Delivery& delivery, std::string_view secret) override;
  std::size_t Count();

  std::mutex mu;
  std::vector<Call> calls;
  Error outcome;
  std::function<Error(const Context&, const Delivery&)> script;
};

// A new draft of kAccount that passes every check, also for sending.
Draft NewDraft();

class DraftStore : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A received inbox message of kAccount.
  void InsertReceived(const std::string& id, const std::string& subject, const std::string& address,
                      std::optional<mail::ReplyHeaders> replyHeaders = std::nullopt);
  // A file imported into the draft; `cached` false leaves its data NULL.
  void InsertFile(const std::string& draftID, const std::string& fileID, std::int64_t bytes,
                  bool cached = true);
  long long Count(const std::string& table);

  const Context ctx_ = Context::Background();
  sqlite::testing::TempDir dir_;
  std::string path_;
  std::shared_ptr<sqlite::Store> store_;
  std::unique_ptr<sqlite::testing::Raw> raw_;
  std::shared_ptr<MemoryVault> vault_ = std::make_shared<MemoryVault>();
  std::shared_ptr<ScriptedSender> sender_ = std::make_shared<ScriptedSender>();
  std::unique_ptr<Service> service_;
};

}  // namespace quorvel::outgoing::testing
