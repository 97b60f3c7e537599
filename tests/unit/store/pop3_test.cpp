// The POP3 numbering statements: a UIDL keeps its number for good, only
// listed UIDLs whose message row exists count as saved, and the bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::TempDir;

// Two valid UUIDs stand for two accounts, so a test can show that a UIDL or number of one account
// means nothing to the other.
constexpr const char* kAccount = "3f1c2b4a-5d6e-4f70-8a9b-0c1d2e3f4a5b";
constexpr const char* kOther = "9e8d7c6b-5a4f-4e3d-8c2b-1a0f9e8d7c6b";

using UIDLs = std::set<std::string, std::less<>>;

class StorePOP3 : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store opens first because its migrations create the tables that the raw connection then
    // fills. Both connections work on the same file afterwards.
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(ctx, path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = *opened;
    raw_ = std::make_unique<Raw>(path_);
    raw_->InsertAccount(kAccount, "custom");
    raw_->InsertAccount(kOther, "custom");
  }
  void TearDown() override { store_->Close(); }

  // A stored message row for the local number.
  void StoreMessage(const char* account, std::uint32_t number) {
    // The id ends in the local number, so 7 becomes 'inbox-1-7'. The saved lookup ties a UIDL to
    // its message through this id, so the format must match.
    raw_->Exec(std::string("INSERT INTO messages (account_id, id, received_at, unread, starred, "
                           "folder, summary, body) VALUES ('") +
               account + "', 'inbox-1-" + std::to_string(number) +
               "', '2026-01-01T00:00:00Z', 1, 0, 'inbox', '{}', '[]')");
  }

  Context ctx = Context::Background();
  // Members are destroyed in reverse order, so the directory is removed only after the members
  // below have gone.
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StorePOP3, AUIDLKeepsItsNumberAndNumbersAreUniqueAcrossAccounts) {
  // The quote and backslash check that a UIDL comes back unchanged by any quoting on the way.
  auto first = store_->PreparePOPUID(ctx, kAccount, "a\"b\\c");
  auto second = store_->PreparePOPUID(ctx, kAccount, "other");
  auto again = store_->PreparePOPUID(ctx, kAccount, "a\"b\\c");
  auto elsewhere = store_->PreparePOPUID(ctx, kOther, "a\"b\\c");
  ASSERT_TRUE(first && second && again && elsewhere);
  // Asking again returns the first number instead of allocating one. The same UIDL under another
  // account still gets a number of its own.
  EXPECT_EQ(*again, *first);
  EXPECT_NE(*second, *first);
  EXPECT_NE(*elsewhere, *first);
  EXPECT_NE(*elsewhere, *second);
  EXPECT_EQ(*store_->POPUID(ctx, kAccount, *first), "a\"b\\c");
  // A number resolves only under the account it was given to.
  EXPECT_TRUE(store_->POPUID(ctx, kOther, *first).error().Is(kNotFound));
}

TEST_F(StorePOP3, MalformedInputIsRefused) {
  // The limit is 70 bytes: 71 is refused here, and exactly 70 is accepted at the end of the test.
  const std::string tooLong(71, 'u');
  for (const std::string& uidl : {std::string(), tooLong, std::string("two words"),
                                  std::string("tab\tin"), std::string("\xc3\xa4")}) {
    EXPECT_TRUE(store_->PreparePOPUID(ctx, kAccount, uidl).error().Is(kAccountInvalid)) << uidl;
  }
  EXPECT_TRUE(store_->PreparePOPUID(ctx, "not-a-uuid", "u").error().Is(kAccountInvalid));
  EXPECT_TRUE(store_->POPUID(ctx, kAccount, 0).error().Is(kAccountInvalid));
  // The braces alone make this id invalid, as the UUID inside them is a valid account.
  EXPECT_TRUE(store_->SavedPOPUIDs(ctx, "{" + std::string(kAccount) + "}", {"u"})
                  .error()
                  .Is(kAccountInvalid));
  EXPECT_TRUE(store_->PreparePOPUID(ctx, kAccount, std::string(70, 'u')));
}

TEST_F(StorePOP3, OnlyListedUIDLsWithAStoredMessageCountAsSaved) {
  // All four get a number, but "gone" gets no message row and "unlisted" is left out of the query.
  // The query also asks for "new", which has no number. Only "kept" and the quoted one meet both
  // conditions.
  for (const char* uidl : {"kept", "gone", "unlisted", "q\"uote"}) {
    auto number = store_->PreparePOPUID(ctx, kAccount, uidl);
    ASSERT_TRUE(number);
    if (std::string(uidl) != "gone") StoreMessage(kAccount, *number);
  }
  auto saved = store_->SavedPOPUIDs(ctx, kAccount, {"kept", "gone", "q\"uote", "new"});
  ASSERT_TRUE(saved) << saved.error().Text();
  EXPECT_EQ(*saved, (UIDLs{"kept", "q\"uote"}));
  // Another account's rows never count.
  EXPECT_EQ(*store_->SavedPOPUIDs(ctx, kOther, {"kept"}), UIDLs{});
}

TEST_F(StorePOP3, TheBoundCountsOnlyWhatTheServerListsNow) {
  // 100,001 saved messages in the account's history.
  raw_->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100001) "
      "INSERT INTO pop3_uids (id, account_id, uidl) SELECT i, '" +
      std::string(kAccount) + "', 'u' || i FROM n");
  // Each UIDL gets its message, so row 5 pairs 'u5' with 'inbox-1-5'.
  raw_->Exec(
      "INSERT INTO messages (account_id, id, received_at, unread, starred, folder, summary, body) "
      "SELECT account_id, 'inbox-1-' || id, '2026-01-01T00:00:00Z', 1, 0, 'inbox', '{}', '[]' "
      "FROM pop3_uids");
  // The account's history is over the bound, yet a list of three passes, because the size of the
  // list is what counts.
  auto few = store_->SavedPOPUIDs(ctx, kAccount, {"u1", "u100001", "fresh"});
  ASSERT_TRUE(few) << few.error().Text();
  EXPECT_EQ(*few, (UIDLs{"u1", "u100001"}));

  std::vector<std::string> all;
  for (int i = 1; i <= 100001; ++i) all.push_back("u" + std::to_string(i));
  EXPECT_TRUE(store_->SavedPOPUIDs(ctx, kAccount, all).error().Is(kMessageTooLarge));
  // Dropping one entry leaves 100,000, the largest list accepted.
  all.pop_back();
  auto bounded = store_->SavedPOPUIDs(ctx, kAccount, all);
  ASSERT_TRUE(bounded) << bounded.error().Text();
  EXPECT_EQ(bounded->size(), 100000u);
}

TEST_F(StorePOP3, ANumberOutsideThirtyTwoBitsIsTooLarge) {
  // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold. The row is written
  // directly, so the call finds an existing number that it must refuse rather than cut down to 0.
  raw_->Exec("INSERT INTO pop3_uids (id, account_id, uidl) VALUES (4294967296, '" +
             std::string(kAccount) + "', 'far')");
  EXPECT_TRUE(store_->PreparePOPUID(ctx, kAccount, "far").error().Is(kMessageTooLarge));
}

}  // namespace
}  // namespace quorvel::sqlite
