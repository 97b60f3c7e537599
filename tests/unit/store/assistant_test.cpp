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
  ASSERT_FALSE(store->SaveAIConfig(ctx, saved));
  saved.Config.Model = "m2";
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
  raw.Exec(
      R"(INSERT INTO ai_settings VALUES (1, '{"config":{"model":"m","features":{"reply":false}}}'))");
  Result<assistant::StoredConfig> read = store->AIConfig(ctx);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Config.Provider, "deepseek");
  EXPECT_EQ(read->Config.Style, "balanced");
  EXPECT_TRUE(read->Config.Features.Summary);
  EXPECT_FALSE(read->Config.Features.Reply);

  auto row = [&](std::size_t bytes) {
    std::string prefix = R"({"config":{"model":")";
    std::string suffix = R"("}})";
    std::string text = prefix + std::string(bytes - prefix.size() - suffix.size(), 'm') + suffix;
    raw.Exec("UPDATE ai_settings SET configuration = '" + text + "'");
  };
  row(4096);
  EXPECT_TRUE(store->AIConfig(ctx));
  row(4097);
  Result<assistant::StoredConfig> tooLong = store->AIConfig(ctx);
  EXPECT_TRUE(!tooLong && tooLong.error().Is(assistant::kInvalid));
}

}  // namespace
}  // namespace quorvel::sqlite
