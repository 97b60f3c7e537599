/*
 * Tests how the store keeps the assistant's configuration and the analyses of messages. Values are
 * saved and read back through the store. A second, raw connection to the same file then plants
 * text directly in the tables, which shows that stored rows are checked again on reading. Each
 * test has its own temporary database.
 */
#include <gtest/gtest.h>

#include "adapters/storage/sqlite/store.h"
#include "modules/assistant/errors.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::TempDir;

class AssistantConfigRow : public ::testing::Test {
 protected:
  // Opening the store creates the tables, so a test can open its raw connection on the same file
  // afterwards.
  void SetUp() override {
    auto opened = Store::Open(ctx, dir.File("mailbox.db"), "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store = *opened;
  }
  Context ctx = Context::Background();
  TempDir dir;
  std::shared_ptr<Store> store;
};

TEST_F(AssistantConfigRow, DefaultThenRoundTrip) {
  // With no row saved, reading succeeds and gives the defaults instead of an error.
  Result<assistant::StoredConfig> none = store->AIConfig(ctx);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Config.Provider, "deepseek");
  EXPECT_EQ(none->Config.Style, "balanced");
  EXPECT_TRUE(none->Config.Features.Summary && none->Config.Features.Reply);
  EXPECT_TRUE(none->CredentialRef.empty());

  assistant::StoredConfig saved;
  saved.Config.Provider = "custom";
  saved.Config.CustomName = "本地";
  saved.Config.BaseURL = "http://127.0.0.1:8080/v1";
  saved.Config.Model = "m1";
  saved.Config.Features.Tasks = false;
  saved.Config.Style = "concise";
  saved.Config.HasKey = true;
  saved.CredentialRef = "3f2b8c1e-7a4d-4e5f-9b6a-1c2d3e4f5a6b";
  // Saving returns an Error, which is true when set, so ASSERT_FALSE means that the save
  // succeeded.
  ASSERT_FALSE(store->SaveAIConfig(ctx, saved));
  saved.Config.Model = "m2";
  // The second save replaces the first, so the read below must find m2.
  ASSERT_FALSE(store->SaveAIConfig(ctx, saved));
  Result<assistant::StoredConfig> read = store->AIConfig(ctx);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Config.Model, "m2");
  EXPECT_EQ(read->Config.CustomName, "本地");
  EXPECT_FALSE(read->Config.Features.Tasks);
  EXPECT_TRUE(read->Config.Features.Highlights);
  EXPECT_EQ(read->CredentialRef, saved.CredentialRef);
}

TEST_F(AssistantConfigRow, DecodedOverTheDefaultAndBounded) {
  Raw raw(dir.File("mailbox.db"));
  // The JSON leaves out most fields. Those absent, even inside features, keep their defaults, so
  // reply is off while summary stays on.
  raw.Exec(
      R"(INSERT INTO ai_settings VALUES (1, '{"config":{"model":"m","features":{"reply":false}}}'))");
  Result<assistant::StoredConfig> read = store->AIConfig(ctx);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Config.Provider, "deepseek");
  EXPECT_EQ(read->Config.Style, "balanced");
  EXPECT_TRUE(read->Config.Features.Summary);
  EXPECT_FALSE(read->Config.Features.Reply);

  // Pads the model name so that the whole JSON text has exactly the given length. For 4096 bytes,
  // the prefix takes 20 and the suffix 3, which leaves 4073 for the name.
  auto row = [&](std::size_t bytes) {
    std::string prefix = R"({"config":{"model":")";
    std::string suffix = R"("}})";
    std::string text = prefix + std::string(bytes - prefix.size() - suffix.size(), 'm') + suffix;
    raw.Exec("UPDATE ai_settings SET configuration = '" + text + "'");
  };
  row(4096);
  EXPECT_TRUE(store->AIConfig(ctx));
  // The bound is inclusive: 4096 bytes are read, and one more is refused as invalid.
  row(4097);
  Result<assistant::StoredConfig> tooLong = store->AIConfig(ctx);
  EXPECT_TRUE(!tooLong && tooLong.error().Is(assistant::kInvalid));
}

TEST_F(AssistantConfigRow, AnalysesByFingerprintCheckedWhenRead) {
  const std::string account = "0f8fad5b-d9cb-469f-a165-70867728950e";
  Raw raw(dir.File("mailbox.db"));
  raw.InsertAccount(account);
  mail::Message m;
  m.AccountID = account;
  m.ID = "inbox-1-1";
  m.ReceivedAt = "2025-01-01T00:00:00Z";
  m.Folder = "inbox";
  m.Body = std::vector<std::string>{"b"};
  raw.InsertMessage(m);
  const mail::MessageKey key{account, "inbox-1-1"};

  auto none = store->AIAnalysis(ctx, key, "f1");
  ASSERT_TRUE(none);
  // The outer result succeeded; the value inside it is empty because no analysis is stored.
  EXPECT_FALSE(*none);
  assistant::Analysis a;
  a.Summary = "摘要";
  a.Highlights = {"一", "二"};
  a.Model = "m";
  a.GeneratedAt = "2026-12-21T20:00:00Z";
  a.Truncated = true;
  ASSERT_FALSE(store->SaveAIAnalysis(ctx, key, "f1", a));
  a.Tasks = {"三"};
  ASSERT_FALSE(store->SaveAIAnalysis(ctx, key, "f2", a));
  // A message has one analysis, so saving under f2 replaced the one for f1. The old fingerprint
  // now finds nothing, which is not an error.
  EXPECT_FALSE(*store->AIAnalysis(ctx, key, "f1"));
  auto read = store->AIAnalysis(ctx, key, "f2");
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, a);

  struct Case {
    const char* name;
    std::string result;
    const Code* code;  // null: the decoding error itself
  };
  // The first text is 262144 letters plus 14 characters of JSON, 262158 bytes. The carriage return
  // is written as a JSON escape, so that text decodes properly and is refused for its content.
  const Case cases[] = {
      {"over the bound", R"({"summary":")" + std::string(262144, 's') + R"("})",
       &assistant::kResponse},
      {"thirteen highlights",
       R"({"highlights":["1","2","3","4","5","6","7","8","9","10","11","12","13"]})",
       &assistant::kResponse},
      {"a carriage return", R"({"summary":"a\rb"})", &assistant::kResponse},
      {"a blank task", R"({"tasks":["  "]})", &assistant::kResponse},
      {"not JSON", "{", nullptr},
  };
  for (const Case& c : cases) {
    // Only the result changes. The fingerprint stays f2, so the lookup still matches and reaches
    // the checks.
    raw.Exec("UPDATE ai_analyses SET result = '" + c.result + "'");
    auto bad = store->AIAnalysis(ctx, key, "f2");
    ASSERT_FALSE(bad) << c.name;
    if (c.code) {
      EXPECT_TRUE(bad.error().Is(*c.code)) << c.name << ": " << bad.error().Text();
    } else {
      // Broken JSON passes on the decoder's own error, so callers can tell it from a well-formed
      // result that breaks a rule.
      EXPECT_FALSE(bad.error().Is(assistant::kResponse)) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::sqlite
