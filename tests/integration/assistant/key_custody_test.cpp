/*
 * Takes an assistant API key through its whole life and checks where it can be found at each step.
 * The service writes its settings to a SQLite store in a temporary folder and the key to a vault
 * behind a test Secret Service, with nothing but a credential reference joining the two. Scripted
 * chat peers record what reaches them, so the test can tell a refused call from one that was sent.
 * The steps build on each other: save, use, refuse another endpoint, replace, then clear.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "adapters/ai/client.h"
#include "adapters/credentials/vaults.h"
#include "adapters/storage/sqlite/store.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/service.h"
#include "support/chat_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"
#include "support/test_ca.h"

namespace quorvel::assistant {
namespace {

const std::string kKey = "sk-custody-key-5f3a9c1e77";
const std::string kNewKey = "sk-custody-key-second-0042";

// A file that cannot be opened gives an empty string and no error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class AssistantKeyCustody : public ::testing::Test {
 protected:
  // The suite owns the peer through a raw static pointer, so release() here pairs with the delete
  // in TearDownTestSuite.
  static void SetUpTestSuite() { keyring = testsupport::SecretServicePeer::Start().release(); }
  static void TearDownTestSuite() {
    delete keyring;
    keyring = nullptr;
  }
  void SetUp() override {
    testsupport::SharedTestCA();
    auto opened = sqlite::Store::Open(ctx, (dir.path() / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store = *opened;
    vaults = credentials::OpenVaults(dir.path().string());
    ai::ClientOptions options;
    // Answers every environment lookup with nothing, so a variable set on the developer's machine
    // cannot change the client's behaviour.
    options.Env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    service = std::make_shared<Service>(store, vaults.assistantKey,
                                        std::make_shared<ai::Client>(options));
  }

  SaveRequest Custom(const std::string& base, const std::string& key) {
    SaveRequest r;
    r.Config.Provider = "custom";
    r.Config.CustomName = "Peer";
    r.Config.BaseURL = base;
    r.Config.Model = "peer-large";
    r.APIKey = key;
    return r;
  }

  // Every byte the database left on disk.
  std::string DatabaseBytes() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      // Matches by prefix, because SQLite may keep recent pages in side files such as
      // mailbox.db-wal. A key left in one of those has to be found too.
      if (entry.path().filename().string().rfind("mailbox.db", 0) == 0)
        all += ReadAll(entry.path());
    }
    return all;
  }

  static testsupport::SecretServicePeer* keyring;
  Context ctx = Context::Background();
  testsupport::TempDir dir{"quorvel-assistant"};
  std::shared_ptr<sqlite::Store> store;
  credentials::Vaults vaults;
  std::shared_ptr<Service> service;
};

testsupport::SecretServicePeer* AssistantKeyCustody::keyring = nullptr;

TEST_F(AssistantKeyCustody, TheKeyLivesOnlyInTheSecretService) {
  testsupport::ChatPeer peer;
  // The slash after the origin and the spaces around the key are deliberate: the checks below
  // expect both to be gone from what was saved.
  auto saved = service->Save(ctx, Custom(peer.Origin() + "/", "  " + kKey + " "));
  ASSERT_FALSE(saved.Err) << saved.Err.Text();
  EXPECT_TRUE(saved.Saved->HasKey);
  EXPECT_EQ(saved.Saved->BaseURL, peer.Origin());

  Result<StoredConfig> stored = store->AIConfig(ctx);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*vaults.assistantKey->Get(ctx, stored->CredentialRef), kKey);
  EXPECT_EQ(DatabaseBytes().find(kKey), std::string::npos);

  // The stored key reaches the peer it was saved for.
  ConnectionRequest same{"", "custom", "Peer", peer.Origin(), "peer-large", ""};
  ASSERT_TRUE(service->Models(ctx, same));
  ASSERT_FALSE(service->Check(ctx, same));
  auto seen = peer.Requests();
  // One request from Models and one from Check, so seen[1] is the one Check sent.
  ASSERT_EQ(seen.size(), 2U);
  EXPECT_EQ(seen[1].headers.find("Authorization")->second, "Bearer " + kKey);

  // Another endpoint without a key: refused before any request.
  testsupport::ChatPeer other;
  ConnectionRequest elsewhere{"", "custom", "Peer", other.Origin(), "peer-large", ""};
  EXPECT_TRUE(service->Models(ctx, elsewhere).error().Is(kNotConfigured));
  EXPECT_TRUE(service->Save(ctx, Custom(other.Origin(), "")).Err.Is(kNotConfigured));
  EXPECT_TRUE(other.Requests().empty());

  // A new key replaces the old entry.
  std::string oldRef = stored->CredentialRef;
  ASSERT_FALSE(service->Save(ctx, Custom(other.Origin(), kNewKey)).Err);
  Result<std::string> old = vaults.assistantKey->Get(ctx, oldRef);
  // The lookup by the old reference fails while the new one succeeds below, so a replaced key gets
  // a new reference and its old entry is removed.
  EXPECT_FALSE(old);
  std::string newRef = store->AIConfig(ctx)->CredentialRef;
  EXPECT_EQ(*vaults.assistantKey->Get(ctx, newRef), kNewKey);

  ASSERT_FALSE(service->ClearKey(ctx));
  EXPECT_FALSE(service->Settings(ctx)->HasKey);
  EXPECT_FALSE(vaults.assistantKey->Get(ctx, newRef));
  // Read again after the replacement and the clearing, so the search covers what all the earlier
  // writes left behind.
  std::string disk = DatabaseBytes();
  EXPECT_EQ(disk.find(kKey), std::string::npos);
  EXPECT_EQ(disk.find(kNewKey), std::string::npos);
}

}  // namespace
}  // namespace quorvel::assistant
