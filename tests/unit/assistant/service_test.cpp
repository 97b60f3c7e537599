/*
 * Runs the assistant's Service against a store, a key vault and a provider held in memory. Save
 * puts the key into the vault under a reference and writes that reference with the configuration
 * into the store; Models and Check then hand the key to the provider. The tests look into the
 * fakes after a call to see what was kept, undone or sent. The fixture builds fresh fakes for each
 * test, so no state carries over from one to the next.
 */
#include "modules/assistant/service.h"

#include <gtest/gtest.h>

#include <map>

#include "core/uuid.h"
#include "modules/assistant/errors.h"

namespace quorvel::assistant {
namespace {

// Belongs to the fakes alone, so a test can tell an error passed through unchanged from one the
// service put in its place: a failed store write comes back as kBroken, a failed vault Put as
// kCredential.
constexpr Code kBroken{"broken on purpose"};

// In memory, with failures switched on per operation: faults a real vault or
// database does not produce on demand.
struct MemoryRepository : ConfigRepository {
  // Empty until the first successful save. AIConfig then returns a default StoredConfig rather
  // than an error, so "nothing configured" reaches the service as a plain value.
  std::optional<StoredConfig> row;
  bool failWrite = false;
  Result<StoredConfig> AIConfig(const Context&) override { return row.value_or(StoredConfig{}); }
  Error SaveAIConfig(const Context&, const StoredConfig& config) override {
    // Fails before row is assigned, so the configuration saved earlier stays as it was.
    if (failWrite) return kBroken;
    row = config;
    return {};
  }
};

struct MemoryVault : KeyVault {
  std::map<std::string, std::string> keys;
  bool failPut = false, failDelete = false;
  Error Put(const Context&, std::string_view ref, std::string_view key) override {
    if (failPut) return kBroken;
    keys[std::string(ref)] = std::string(key);
    return {};
  }
  Result<std::string> Get(const Context&, std::string_view ref) override {
    auto it = keys.find(std::string(ref));
    if (it == keys.end()) return kBroken;
    return it->second;
  }
  Error Delete(const Context&, std::string_view ref) override {
    if (failDelete) return kBroken;
    // Erasing a reference that is not there counts as success; only failDelete makes Delete fail.
    keys.erase(std::string(ref));
    return {};
  }
};

// Records the key and configuration as they arrive, so the tests see what would have been sent. An
// unchanged number of calls shows that a request was refused before it reached the provider.
struct RecordingProvider : Provider {
  std::vector<std::pair<std::string, Config>> calls;
  Result<std::vector<std::string>> Models(const Context&, std::string_view key,
                                          const Config& config) override {
    calls.emplace_back(std::string(key), config);
    return std::vector<std::string>{"m"};
  }
  Error Check(const Context&, std::string_view key, const Config& config) override {
    calls.emplace_back(std::string(key), config);
    return {};
  }
  Result<Analysis> Analyze(const Context&, std::string_view key, const Input& input,
                           const PartialHandler&) override {
    calls.emplace_back(std::string(key), input.Config);
    return Analysis{};
  }
};

class AssistantService : public ::testing::Test {
 protected:
  SaveRequest Request(std::string provider, std::string key, std::string model = "deepseek-chat") {
    SaveRequest r;
    r.Config.Provider = std::move(provider);
    r.Config.Model = std::move(model);
    r.APIKey = std::move(key);
    return r;
  }
  // Stored: deepseek with key "sk-first-key".
  void Configure() {
    auto out = service.Save(ctx, Request("deepseek", "sk-first-key"));
    ASSERT_FALSE(out.Err) << out.Err.Text();
  }

  Context ctx = Context::Background();
  std::shared_ptr<MemoryRepository> repo = std::make_shared<MemoryRepository>();
  std::shared_ptr<MemoryVault> vault = std::make_shared<MemoryVault>();
  std::shared_ptr<RecordingProvider> provider = std::make_shared<RecordingProvider>();
  // Members are initialised in the order they are declared, so the service has to come after the
  // three fakes it is given.
  Service service{repo, vault, provider};
};

// One configuration goes through four saves, each building on the state the last one left. The
// references are copied into local strings because a later save overwrites the row they come from.
TEST_F(AssistantService, SaveKeepsReplacesAndGuardsTheKey) {
  Configure();
  std::string firstRef = repo->row->CredentialRef;
  EXPECT_TRUE(ValidUUID(firstRef));
  EXPECT_EQ(vault->keys.at(firstRef), "sk-first-key");

  // Same endpoint, no key: the reference stays.
  SaveRequest styled = Request("deepseek", "");
  styled.Config.Style = "detailed";
  auto kept = service.Save(ctx, styled);
  ASSERT_FALSE(kept.Err);
  EXPECT_TRUE(kept.Saved->HasKey);
  EXPECT_EQ(repo->row->CredentialRef, firstRef);

  // Another endpoint without a key is refused and changes nothing.
  auto moved = service.Save(ctx, Request("openai", ""));
  EXPECT_TRUE(moved.Err.Is(kNotConfigured));
  EXPECT_EQ(repo->row->Config.Provider, "deepseek");
  EXPECT_EQ(repo->row->Config.Style, "detailed");

  // A new key gets a new reference; the old entry goes.
  auto rekeyed = service.Save(ctx, Request("openai", "  sk-second-key  "));
  ASSERT_FALSE(rekeyed.Err);
  std::string secondRef = repo->row->CredentialRef;
  EXPECT_NE(secondRef, firstRef);
  EXPECT_EQ(vault->keys.size(), 1U);
  EXPECT_EQ(vault->keys.at(secondRef), "sk-second-key");
}

// Each request has a single fault: a key of 7 characters, a key with a space, a model starting
// with a blank, an unknown provider, an unknown style, or plain http to a host that is not
// loopback. Some of them carry a good key, so the empty vault proves that validation comes before
// Put.
TEST_F(AssistantService, SaveRefusesBadInputBeforeTouchingAnything) {
  SaveRequest badStyle = Request("deepseek", "sk-first-key");
  badStyle.Config.Style = "long";
  SaveRequest badURL = Request("custom", "sk-first-key");
  badURL.Config.CustomName = "Mine";
  badURL.Config.BaseURL = "http://api.example.com/v1";
  for (const SaveRequest& bad :
       {Request("deepseek", "sk-1234"), Request("deepseek", "sk-12 345678"),
        Request("deepseek", "sk-first-key", " -bad"), Request("other", "sk-first-key"), badStyle,
        badURL}) {
    auto out = service.Save(ctx, bad);
    EXPECT_TRUE(out.Err.Is(kInvalid)) << bad.APIKey << bad.Config.Provider;
  }
  EXPECT_FALSE(repo->row);
  EXPECT_TRUE(vault->keys.empty());
  // Nothing stored and no key given.
  EXPECT_TRUE(service.Save(ctx, Request("deepseek", "")).Err.Is(kNotConfigured));
}

// Goes through the steps of Save and ClearKey in the order they can fail. Each switch is turned
// off again before the next stage, since all stages share the same service and fakes.
TEST_F(AssistantService, VaultAndStoreFailures) {
  vault->failPut = true;
  EXPECT_TRUE(service.Save(ctx, Request("deepseek", "sk-first-key")).Err.Is(kCredential));
  EXPECT_FALSE(repo->row);
  vault->failPut = false;

  // The store write fails: the key just put is taken back out.
  repo->failWrite = true;
  auto failed = service.Save(ctx, Request("deepseek", "sk-first-key"));
  // The store's own error is returned, not a credential error, although the vault was cleaned up
  // on the way out.
  EXPECT_TRUE(failed.Err.Is(kBroken));
  EXPECT_FALSE(failed.Err.Is(kCredential));
  EXPECT_TRUE(vault->keys.empty());
  repo->failWrite = false;

  Configure();
  std::string firstRef = repo->row->CredentialRef;
  // The old key cannot be deleted: the new configuration stands and says so.
  vault->failDelete = true;
  // Save can return an error and a saved result together. Callers must look at Saved as well as
  // Err, because here the new key is already in use.
  auto rekeyed = service.Save(ctx, Request("deepseek", "sk-second-key"));
  EXPECT_TRUE(rekeyed.Err.Is(kCredential));
  ASSERT_TRUE(rekeyed.Saved);
  EXPECT_NE(repo->row->CredentialRef, firstRef);
  // ClearKey refuses as a whole.
  EXPECT_TRUE(service.ClearKey(ctx).Is(kCredential));
  // The failed delete must leave the configuration still pointing at its key; otherwise the key
  // would remain in the vault with nothing referring to it.
  EXPECT_TRUE(service.Settings(ctx)->HasKey);
  vault->failDelete = false;
  ASSERT_FALSE(service.ClearKey(ctx));
  EXPECT_FALSE(service.Settings(ctx)->HasKey);
  EXPECT_EQ(vault->keys.count(repo->row->CredentialRef), 0U);
  EXPECT_TRUE(service.credentials(ctx, "").error().Is(kNotConfigured));
}

TEST_F(AssistantService, StoredKeyGoesOnlyToItsEndpoint) {
  SaveRequest custom = Request("custom", "sk-first-key");
  custom.Config.CustomName = "Local";
  custom.Config.BaseURL = "http://127.0.0.1:8080/v1/";
  ASSERT_FALSE(service.Save(ctx, custom).Err);

  ConnectionRequest same{"", "custom", "Local", "HTTP://127.0.0.1:8080/v1", " m1 ", ""};
  ASSERT_TRUE(service.Models(ctx, same));
  ASSERT_EQ(provider->calls.size(), 1U);
  EXPECT_EQ(provider->calls[0].first, "sk-first-key");
  EXPECT_EQ(provider->calls[0].second.BaseURL, "http://127.0.0.1:8080/v1");
  EXPECT_EQ(provider->calls[0].second.Model, "m1");

  // Differs from the saved endpoint in the port alone, 9090 instead of 8080, and that is enough to
  // withhold the key.
  ConnectionRequest other{"", "custom", "Local", "http://127.0.0.1:9090/v1", "m1", ""};
  EXPECT_TRUE(service.Models(ctx, other).error().Is(kNotConfigured));
  ConnectionRequest otherProvider{"", "openai", "", "", "m1", ""};
  EXPECT_TRUE(service.Check(ctx, otherProvider).Is(kNotConfigured));
  EXPECT_EQ(provider->calls.size(), 1U);

  // With a key of its own any endpoint may be tried.
  ConnectionRequest keyed{"", "openai", "", "", "gpt-4o", "sk-other-key"};
  ASSERT_FALSE(service.Check(ctx, keyed));
  EXPECT_EQ(provider->calls.back().first, "sk-other-key");
  ConnectionRequest badModel{"", "openai", "", "", "", "sk-other-key"};
  EXPECT_TRUE(service.Check(ctx, badModel).Is(kInvalid));
  ConnectionRequest badKey{"", "openai", "", "", "m", "short"};
  EXPECT_TRUE(service.Models(ctx, badKey).error().Is(kInvalid));
  // One call came from Models with the stored key and one from Check with its own key; the two
  // invalid requests added none.
  EXPECT_EQ(provider->calls.size(), 2U);
}

}  // namespace
}  // namespace quorvel::assistant
