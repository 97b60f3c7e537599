/*
 * Runs the Analyst against an in-memory store and a scripted provider. Analyze reads the
 * configuration and key through the Service, fetches the message, passes partial answers to the
 * caller as they arrive, and saves the finished one, which Cached then returns. The tests change
 * the shared store or provider between calls to switch parts off, remove settings, cancel midway
 * or fail the save. Each then checks the returned error, the cache or the number of provider
 * calls.
 */
#include "modules/assistant/analyst.h"

#include <gtest/gtest.h>

#include <map>

#include "modules/assistant/errors.h"

namespace quorvel::assistant {
namespace {

// A code used only by this store, so finding it in a result proves the store's own error was
// passed on.
constexpr Code kBroken{"broken on purpose"};
const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The configuration row, the key, one message and the cache, in memory: a
// store that fails a write on demand, which the real one does not.
struct Memory : ConfigRepository, AnalysisRepository, KeyVault {
  StoredConfig row;
  std::string key = "sk-memory-key-1";
  std::map<std::string, Analysis> cache;  // by fingerprint
  bool failSave = false;

  Result<StoredConfig> AIConfig(const Context&) override { return row; }
  Error SaveAIConfig(const Context&, const StoredConfig& config) override {
    row = config;
    return {};
  }
  Result<mail::Message> Get(const Context&, const mail::MessageKey& k) override {
    mail::Message m;
    m.AccountID = k.AccountID;
    m.ID = k.ID;
    m.Body = std::vector<std::string>{"Please confirm the budget."};
    return m;
  }
  Result<std::optional<Analysis>> AIAnalysis(const Context&, const mail::MessageKey&,
                                             std::string_view fingerprint) override {
    auto it = cache.find(std::string(fingerprint));
    // A miss is a successful result holding an empty optional, not an error.
    if (it == cache.end()) return std::optional<Analysis>();
    return std::optional<Analysis>(it->second);
  }
  Error SaveAIAnalysis(const Context&, const mail::MessageKey&, std::string_view fingerprint,
                       const Analysis& analysis) override {
    // Fails before touching the map, so a failed save leaves no entry.
    if (failSave) return kBroken;
    cache[std::string(fingerprint)] = analysis;
    return {};
  }
  Error Put(const Context&, std::string_view, std::string_view) override { return {}; }
  Result<std::string> Get(const Context&, std::string_view) override { return key; }
  Error Delete(const Context&, std::string_view) override { return {}; }
};

// Answers every part, streaming two partials first; `during` runs before it
// returns (a cancellation arriving while the answer is read).
struct Answering : Provider {
  int calls = 0;
  std::function<void()> during;
  Result<std::vector<std::string>> Models(const Context&, std::string_view,
                                          const Config&) override {
    return std::vector<std::string>{};
  }
  Error Check(const Context&, std::string_view, const Config&) override { return {}; }
  Result<Analysis> Analyze(const Context&, std::string_view, const Input&,
                           const PartialHandler& onPartial) override {
    // Counted on entry, so a call that is later cancelled counts too.
    ++calls;
    // The provider fills in parts whatever the features say and leaves the model name empty;
    // blanking and naming are left to the Analyst.
    onPartial(Analysis{"s", {}, {}, "r", "", "", false});
    onPartial(Analysis{"summary", {"h"}, {"t"}, "reply", "", "", false});
    if (during) during();
    return Analysis{"summary", {"h"}, {"t"}, "reply", "", "", false};
  }
};

class AssistantAnalyst : public ::testing::Test {
 protected:
  // Restores only the configuration row: a key reference and a model, the two settings whose
  // absence is refused below. The cache and the call count are left as they are.
  void SetUp() override {
    memory->row = StoredConfig{};
    memory->row.CredentialRef = "ref";
    memory->row.Config.Model = "m1";
  }
  AnalyzeRequest Request() { return {"op", {kAccount, "inbox-1-1"}, "en"}; }

  Context ctx = Context::Background();
  std::shared_ptr<Memory> memory = std::make_shared<Memory>();
  std::shared_ptr<Answering> provider = std::make_shared<Answering>();
  // The one store serves as both configuration repository and key vault, and as the analysis
  // repository for the Analyst below. Members are built in declaration order, so the store and
  // provider must come before the objects that take them.
  std::shared_ptr<Service> config = std::make_shared<Service>(memory, memory, provider);
  Analyst analyst{config, memory, provider};
};

TEST_F(AssistantAnalyst, DisabledPartsStayEmptyAndTheResultIsCached) {
  memory->row.Config.Features.Reply = false;
  memory->row.Config.Features.Tasks = false;
  std::vector<Analysis> partials;
  auto result = analyst.Analyze(ctx, Request(), [&](Analysis p) { partials.push_back(p); });
  ASSERT_TRUE(result) << result.error().Text();
  ASSERT_EQ(partials.size(), 2U);
  // The second partial arrives with a task and a reply, so empty fields here show that streamed
  // answers are blanked as well, not just the final one.
  for (const Analysis& p : partials) {
    EXPECT_EQ(p.Reply, "");
    EXPECT_TRUE(p.Tasks.empty());
    EXPECT_EQ(p.Model, "m1");
    EXPECT_EQ(p.GeneratedAt, "");
  }
  EXPECT_EQ(partials[1].Highlights, std::vector<std::string>{"h"});
  EXPECT_EQ(result->Reply, "");
  EXPECT_TRUE(result->Tasks.empty());
  EXPECT_EQ(result->Summary, "summary");
  auto cached = analyst.Cached(ctx, Request());
  // Two checks: the lookup succeeded, and it found an entry. Only then is the double dereference
  // below valid.
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ(**cached, *result);
}

TEST_F(AssistantAnalyst, RefusedBeforeAnyCall) {
  struct Case {
    const char* name;
    std::function<void(Memory&)> arrange;
    AnalyzeRequest request;
    const Code* code;
  };
  const AnalyzeRequest good{"op", {kAccount, "inbox-1-1"}, "en"};
  const Case cases[] = {
      {"all parts off",
       [](Memory& m) {
         m.row.Config.Features = {false, false, false, false};
       },
       good, &kNotConfigured},
      {"no model", [](Memory& m) { m.row.Config.Model.clear(); }, good, &kNotConfigured},
      {"no key", [](Memory& m) { m.row.CredentialRef.clear(); }, good, &kNotConfigured},
      {"seed account",
       [](Memory&) {},
       {"op", {"demo-gmail-primary", "inbox-1-1"}, "en"},
       &kInvalid},
      {"language", [](Memory&) {}, {"op", {kAccount, "inbox-1-1"}, "de"}, &kInvalid},
  };
  for (const Case& c : cases) {
    // The framework runs this once per test, not per row; without the call, one row's missing
    // model would decide the outcome of the next.
    SetUp();
    c.arrange(*memory);
    // No partial handler is needed, as each row must be refused before the provider is reached.
    auto result = analyst.Analyze(ctx, c.request, nullptr);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().Is(*c.code)) << c.name << ": " << result.error().Text();
  }
  // Checked once after the loop: a single call from any row would show here.
  EXPECT_EQ(provider->calls, 0);
}

TEST_F(AssistantAnalyst, NothingIsCachedOnceTheOperationEnded) {
  auto [opCtx, cancel] = WithCancel(ctx);
  // Cancels after both partials but before the provider returns, so a complete answer comes back
  // to an operation that has already ended. It must be dropped and reported as canceled, not
  // cached.
  provider->during = cancel;
  auto result = analyst.Analyze(opCtx, Request(), [](Analysis) {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(Canceled));
  EXPECT_TRUE(memory->cache.empty());

  provider->during = nullptr;
  memory->failSave = true;
  // Uses the parent context, which the cancel above did not end. The answer is complete, but a
  // failed save fails the whole analysis.
  result = analyst.Analyze(ctx, Request(), [](Analysis) {});
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kBroken));
}

}  // namespace
}  // namespace quorvel::assistant
