/*
 * Checks what the SQLite store returns for mail rows that were put straight into its tables. Raw
 * works on the same database file and does the inserts, while the store's List, Counts, Get,
 * Update and Accounts are the calls under test. The fixture opens the store first, then adds
 * accounts a and b, so each test begins with two accounts and no messages. Some tests then change
 * single columns by hand, so that they differ from the JSON summary beside them, and check which
 * of the two the store goes by.
 */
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

// Sender, address, subject and body all carry the id, so rows can be told apart by their text; the
// search test finds "thousand" through "body of thou". Category, flags, recipients and attachments
// keep their defaults until a test sets them.
mail::Message Make(const std::string& account, const std::string& id, const std::string& receivedAt,
                   const std::string& folder = "inbox") {
  mail::Message message;
  message.AccountID = account;
  message.ID = id;
  message.ReceivedAt = receivedAt;
  message.Folder = folder;
  message.Sender = "Sender " + id;
  message.Address = id + "@example.com";
  message.Subject = "Subject " + id;
  message.Color = "sage";
  message.Body = std::vector<std::string>{"body of " + id};
  return message;
}

class StoreMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(Context::Background(), path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = *opened;
    raw_ = std::make_unique<Raw>(path_);
    raw_->InsertAccount("a");
    raw_->InsertAccount("b");
  }
  void TearDown() override { store_->Close(); }

  // Gives the page as "account/id" strings in list order. The account is needed because ids repeat
  // between accounts, as with a/m1 and b/m1.
  std::vector<std::string> Ids(const mail::ListRequest& request) {
    auto page = store_->List(Context::Background(), request);
    EXPECT_TRUE(page.has_value()) << page.error().Text();
    std::vector<std::string> ids;
    // EXPECT_TRUE records the failure but does not leave the function, so the missing page must
    // not be read below.
    if (!page.has_value()) return ids;
    for (const auto& item : page->Items) ids.push_back(item.AccountID + "/" + item.ID);
    return ids;
  }

  // A request without any filter. Its limit of 100 is above the row count of each test here except
  // the paging one, so nothing is cut off.
  static mail::ListRequest All() {
    mail::ListRequest request;
    request.Limit = 100;
    return request;
  }

  // Members are destroyed in reverse order, so the directory object, declared first, outlives both
  // database handles.
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

// Three messages share one time and are inserted out of order, so insertion order cannot produce
// the result. Ascending turns only the dates round: m9 and m0 swap ends, while a/m1, a/m2, b/m1
// keep their order in the middle.
TEST_F(StoreMessages, TiesOrderByAccountThenIdInBothDirections) {
  raw_->InsertMessage(Make("b", "m1", "2026-01-02T00:00:00Z"));
  raw_->InsertMessage(Make("a", "m2", "2026-01-02T00:00:00Z"));
  raw_->InsertMessage(Make("a", "m1", "2026-01-02T00:00:00Z"));
  raw_->InsertMessage(Make("a", "m0", "2026-01-01T00:00:00Z"));
  raw_->InsertMessage(Make("a", "m9", "2026-01-03T00:00:00Z"));
  auto request = All();
  EXPECT_EQ(Ids(request), (std::vector<std::string>{"a/m9", "a/m1", "a/m2", "b/m1", "a/m0"}));
  request.Ascending = true;
  EXPECT_EQ(Ids(request), (std::vector<std::string>{"a/m0", "a/m1", "a/m2", "b/m1", "a/m9"}));
}

// The four messages have falling dates, so an unfiltered list gives them in the order they are
// built here. Each filter value is met by some rows and missed by others.
TEST_F(StoreMessages, ScopeFilters) {
  auto inbox = Make("a", "inbox1", "2026-01-09T00:00:00Z");
  inbox.Category = "工作";
  inbox.Unread = true;
  inbox.Attachments = std::vector<mail::Attachment>{{"a.pdf", "1 KB", "PDF"}};
  auto starred = Make("a", "starred1", "2026-01-08T00:00:00Z", "archive");
  starred.Starred = true;
  auto trashed = Make("b", "trash1", "2026-01-07T00:00:00Z", "trash");
  // Starred and in the trash at once: this is the row that the "starred" folder has to leave out.
  trashed.Starred = true;
  auto sent = Make("b", "sent1", "2026-01-06T00:00:00Z", "sent");
  sent.Category = "生活";
  for (const auto& m : {inbox, starred, trashed, sent}) raw_->InsertMessage(m);

  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain function pointer, so each case can hold its
    // own edit of the request.
    void (*change)(mail::ListRequest&);
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"empty folder lists the trash too",
       [](mail::ListRequest&) {},
       {"a/inbox1", "a/starred1", "b/trash1", "b/sent1"}},
      {"starred leaves out the trash",
       [](mail::ListRequest& r) { r.Folder = "starred"; },
       {"a/starred1"}},
      {"trash", [](mail::ListRequest& r) { r.Folder = "trash"; }, {"b/trash1"}},
      {"category 全部 is no filter",
       [](mail::ListRequest& r) { r.Category = "全部"; },
       {"a/inbox1", "a/starred1", "b/trash1", "b/sent1"}},
      {"category", [](mail::ListRequest& r) { r.Category = "生活"; }, {"b/sent1"}},
      {"unread", [](mail::ListRequest& r) { r.Filter = "unread"; }, {"a/inbox1"}},
      {"attachments", [](mail::ListRequest& r) { r.Filter = "attachments"; }, {"a/inbox1"}},
      {"filter all",
       [](mail::ListRequest& r) { r.Filter = "all"; },
       {"a/inbox1", "a/starred1", "b/trash1", "b/sent1"}},
      {"account", [](mail::ListRequest& r) { r.AccountID = "b"; }, {"b/trash1", "b/sent1"}},
      {"account and folder",
       [](mail::ListRequest& r) {
         r.AccountID = "a";
         r.Folder = "inbox";
       },
       {"a/inbox1"}},
  };
  for (const auto& c : cases) {
    // Built anew for each case, so that no filter carries over into the next one.
    auto request = All();
    c.change(request);
    EXPECT_EQ(Ids(request), c.ids) << c.name;
  }
}

// Plain queries look for a piece of text, while queries starting with "to:" compare whole
// recipient addresses. The two also differ in trimming and in how they fold letters outside ASCII.
TEST_F(StoreMessages, Search) {
  auto hello = Make("a", "hello", "2026-01-05T00:00:00Z");
  hello.Subject = "HELLO World";
  auto eclair = Make("a", "eclair", "2026-01-04T00:00:00Z");
  // The stored capital É is found by a query with é but not by one with É. The id is spelled
  // without the accent so that the other generated fields cannot match.
  eclair.Subject = "Éclair au café";
  auto percent = Make("a", "percent", "2026-01-03T00:00:00Z");
  percent.Subject = "Save 100% now";
  auto thousand = Make("a", "thousand", "2026-01-02T00:00:00Z");
  // Guards against SQL wildcards: if % or _ kept its LIKE meaning, "100%" and "10_0" would both
  // match the 1000 in this subject.
  thousand.Subject = "Save 1000 now";
  auto toExact = Make("b", "exact", "2026-01-01T00:00:00Z");
  // The address looked for comes second, so a match on the first recipient alone would not be
  // enough.
  toExact.Recipients = {"x@example.com", "alice@example.com"};
  auto toLonger = Make("b", "longer", "2026-01-01T00:00:00Z");
  toLonger.Recipients = {"alice@example.community"};
  auto toUnicode = Make("b", "unicode", "2026-01-01T00:00:00Z");
  toUnicode.Recipients = {"ÉMILE@example.com"};
  for (const auto& m : {hello, eclair, percent, thousand, toExact, toLonger, toUnicode}) {
    raw_->InsertMessage(m);
  }

  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"mixed-case ASCII matches capitals", "hElLo", {"a/hello"}},
      {"non-ASCII capitals do not fold", "ÉCLAIR", {}},
      {"non-ASCII small letters match", "éclair", {"a/eclair"}},
      {"percent is an ordinary character", "100%", {"a/percent"}},
      {"underscore is an ordinary character", "10_0", {}},
      {"query is not trimmed", " hello world", {}},
      {"substring of the body", "body of thou", {"a/thousand"}},
      {"to: with spaces and mixed case", "To:  Alice@Example.COM ", {"b/exact"}},
      {"to: does not match a longer address", "to:alice@example.com", {"b/exact"}},
      {"to: folds non-ASCII letters", "TO:émile@EXAMPLE.com", {"b/unicode"}},
      {"to: matches whole addresses only", "to:alice", {}},
  };
  for (const auto& c : cases) {
    auto request = All();
    request.Query = c.query;
    EXPECT_EQ(Ids(request), c.ids) << c.name;
  }
}

TEST_F(StoreMessages, PagesOf100Over250Messages) {
  // One transaction around the loop saves SQLite from committing each of the 250 inserts
  // separately.
  raw_->Exec("BEGIN");
  for (int i = 0; i < 250; ++i) {
    char at[32];
    // One message per second, so no two times are equal: 249 becomes 00:04:09. The newest is m249
    // and the oldest m0.
    std::snprintf(at, sizeof at, "2026-01-01T00:%02d:%02dZ", i / 60, i % 60);
    raw_->InsertMessage(Make(i % 2 ? "a" : "b", "m" + std::to_string(i), at));
  }
  raw_->Exec("COMMIT");
  struct Case {
    std::int64_t offset;
    std::size_t items;
    bool hasMore;
  };
  // The page at 200 would end at 300, beyond the 250 rows, so it holds 50 and has no more. An
  // offset of exactly 250 is an empty page, not an error, and the total stays 250 throughout.
  for (const Case& c :
       {Case{0, 100, true}, Case{100, 100, true}, Case{200, 50, false}, Case{250, 0, false}}) {
    auto request = All();
    request.Offset = c.offset;
    auto page = store_->List(Context::Background(), request);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Items.size(), c.items) << c.offset;
    EXPECT_EQ(page->HasMore, c.hasMore) << c.offset;
    EXPECT_EQ(page->Total, 250) << c.offset;
  }
  auto request = All();
  request.Offset = 200;
  auto page = store_->List(Context::Background(), request);
  ASSERT_TRUE(page.has_value());
  // Newest first, an offset of 200 skips m249 down to m50, which leaves m49 to m0.
  EXPECT_EQ(page->Items.front().ID, "m49");
  EXPECT_EQ(page->Items.back().ID, "m0");
}

TEST_F(StoreMessages, EmptyListIsNotNull) {
  auto page = store_->List(Context::Background(), All());
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->Items.empty());
  EXPECT_FALSE(page->HasMore);
  EXPECT_EQ(page->Total, 0);
}

// The seven rows are picked so that each count would come out differently if it used the wrong
// scope. Messages are named by their ids, 1 to 7, in the notes below.
TEST_F(StoreMessages, CountsWithAFolderAndAnAccount) {
  auto add = [&](const std::string& account, const std::string& id, const std::string& folder,
                 const std::string& category, bool unread, bool starred) {
    auto m = Make(account, id, "2026-01-01T00:00:00Z", folder);
    m.Category = category;
    m.Unread = unread;
    m.Starred = starred;
    raw_->InsertMessage(m);
  };
  add("a", "1", "inbox", "工作", true, false);
  add("a", "2", "inbox", "", true, true);
  add("a", "3", "inbox", "", false, false);
  add("a", "4", "archive", "工作", true, true);
  add("a", "5", "trash", "工作", false, true);
  add("b", "6", "inbox", "生活", true, false);
  add("b", "7", "sent", "", false, false);

  mail::ListRequest request;
  request.Folder = "inbox";
  request.AccountID = "a";
  // No message in the inbox of account a has this category, so the scoped counts would be 0 if
  // Category narrowed them. ScopedTotal would also drop from 3 to 2 if the unread filter applied.
  request.Category = "生活";
  request.Filter = "unread";
  auto counts = store_->Counts(Context::Background(), request);
  ASSERT_TRUE(counts.has_value()) << counts.error().Text();
  mail::Counts expected;
  // Unread inbox mail of all accounts: 1, 2 and 6. The scoped pair below covers only the inbox of
  // account a, which holds 1, 2 and 3, the first two unread.
  expected.InboxUnread = 3;
  expected.ScopedUnread = 2;
  expected.ScopedTotal = 3;
  // Folder counts ignore the requested account: the inbox has 1, 2, 3 and 6. "starred" is counted
  // across folders but without the trash, so 2 and 4 count and 5 does not.
  expected.Folders = {{"inbox", 4}, {"archive", 1}, {"trash", 1}, {"sent", 1}, {"starred", 2}};
  // Only inbox mail counts here. Message 4 is unread too, but in the archive, so account a has 2
  // and not 3.
  expected.AccountUnread = {{"a", 2}, {"b", 1}};
  // Categories follow the requested folder and account; mail without a category is counted under
  // the empty key.
  expected.Categories = {{"工作", 1}, {"", 2}};
  EXPECT_EQ(*counts, expected);

  request = {};
  request.Folder = "starred";
  counts = store_->Counts(Context::Background(), request);
  ASSERT_TRUE(counts.has_value());
  // Without an account the starred scope holds 2 and 4, both unread, one without a category and
  // one with.
  EXPECT_EQ(counts->ScopedTotal, 2);
  EXPECT_EQ(counts->ScopedUnread, 2);
  EXPECT_EQ(counts->Categories, (std::map<std::string, std::int64_t>{{"工作", 1}, {"", 1}}));
}

// Accounts a and b exist but have no mail. They get no entry with a zero, since the result must
// equal a default Counts.
TEST_F(StoreMessages, CountsOfAnEmptyStoreHaveEmptyMaps) {
  auto counts = store_->Counts(Context::Background(), {});
  ASSERT_TRUE(counts.has_value());
  EXPECT_EQ(*counts, mail::Counts{});
}

TEST_F(StoreMessages, GetReadsTheWholeMessageAndColumnsWin) {
  auto m = Make("a", "m1", "2026-01-01T00:00:00Z");
  m.Body = std::vector<std::string>{"one", "two"};
  m.Recipients = {"r@example.com"};
  raw_->InsertMessage(m);
  // Changes the columns but not the summary JSON, which keeps what was inserted. The values
  // expected below can therefore come only from the columns.
  raw_->Exec(
      "UPDATE messages SET unread = 1, starred = 1, folder = 'archive', content_version = 1, "
      "html_body = '<p>hi</p>', inline_images = '[{\"cid\":\"c1\",\"dataUrl\":\"data:x\"}]'");
  auto got = store_->Get(Context::Background(), {"a", "m1"});
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Body, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(got->Unread);
  EXPECT_TRUE(got->Starred);
  EXPECT_EQ(got->Folder, "archive");
  EXPECT_EQ(got->ContentVersion, 1);
  EXPECT_EQ(got->HTMLBody, "<p>hi</p>");
  EXPECT_EQ(got->InlineImages, (std::vector<mail::InlineImage>{{"c1", "data:x"}}));
  EXPECT_EQ(got->Recipients, std::vector<std::string>{"r@example.com"});

  auto listed = store_->List(Context::Background(), All());
  ASSERT_TRUE(listed.has_value());
  // A listed item leaves out the heavy parts: body and HTML are empty and the inline images are
  // absent rather than an empty list. Flags and folder still come from the columns.
  const auto& item = listed->Items.at(0);
  EXPECT_EQ(item.Body, std::vector<std::string>{});
  EXPECT_EQ(item.HTMLBody, "");
  EXPECT_FALSE(item.InlineImages.has_value());
  EXPECT_TRUE(item.Unread);
  EXPECT_EQ(item.Folder, "archive");

  auto missing = store_->Get(Context::Background(), {"a", "nope"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kNotFound));
}

// A bad summary breaks List, Get and Update alike. A bad body or inline image column breaks only
// Get and Update, because List does not return those parts.
TEST_F(StoreMessages, CorruptJSONColumnsFailTheRead) {
  raw_->InsertMessage(Make("a", "m1", "2026-01-01T00:00:00Z"));
  struct Case {
    const char* name;
    const char* column;
    const char* value;
    bool listFails;
  };
  const Case cases[] = {
      {"summary", "summary", "{\"subject\":", true},
      {"summary of the wrong type", "summary", "{\"unread\":\"yes\"}", true},
      {"body", "body", "[1,", false},
      {"inline images", "inline_images", "{}", false},
  };
  for (const auto& c : cases) {
    // Kept so that the column can be put back at the end of the pass; otherwise the next case
    // would run on a row that is already broken.
    auto before = raw_->Text("SELECT " + std::string(c.column) + " FROM messages");
    sqlite3_stmt* stmt = nullptr;
    // A column name cannot be a bound parameter, so it is joined into the SQL from the fixed table
    // above; only the value is bound.
    sqlite3_prepare_v2(raw_->db(),
                       ("UPDATE messages SET " + std::string(c.column) + " = ?").c_str(), -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, c.value, -1, SQLITE_STATIC);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);

    auto got = store_->Get(Context::Background(), {"a", "m1"});
    EXPECT_FALSE(got.has_value()) << c.name;
    auto listed = store_->List(Context::Background(), All());
    EXPECT_EQ(!listed.has_value(), c.listFails) << c.name;
    // Asks only for the star to be set. The call has to fail on the broken column, and the star
    // must not remain in the table.
    auto updated = store_->Update(Context::Background(), {{"a", "m1"}, {}, true, {}});
    EXPECT_FALSE(updated.has_value()) << c.name;
    EXPECT_EQ(raw_->Int("SELECT starred FROM messages"), 0) << c.name << ": rolled back";

    sqlite3_prepare_v2(raw_->db(),
                       ("UPDATE messages SET " + std::string(c.column) + " = ?").c_str(), -1, &stmt,
                       nullptr);
    // SQLITE_TRANSIENT makes SQLite take its own copy of this local string; the literals bound
    // above live as long as the program.
    sqlite3_bind_text(stmt, 1, before.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
  }
}

TEST_F(StoreMessages, UpdateChangesOnlyThePresentColumns) {
  auto m = Make("a", "m1", "2026-01-01T00:00:00Z");
  m.Unread = true;
  m.Starred = true;
  raw_->InsertMessage(m);
  auto summary = raw_->Text("SELECT summary FROM messages");

  // The fields after the key are unread, starred and folder. An empty one leaves its column alone,
  // so this call clears the star and nothing else.
  auto updated = store_->Update(Context::Background(), {{"a", "m1"}, {}, false, {}});
  ASSERT_TRUE(updated.has_value()) << updated.error().Text();
  EXPECT_TRUE(updated->Unread);
  EXPECT_FALSE(updated->Starred);
  EXPECT_EQ(updated->Folder, "inbox");
  EXPECT_EQ(updated->Body, (std::vector<std::string>{"body of m1"}));

  updated = store_->Update(Context::Background(), {{"a", "m1"}, false, {}, "trash"});
  ASSERT_TRUE(updated.has_value());
  EXPECT_FALSE(updated->Unread);
  EXPECT_EQ(updated->Folder, "trash");
  // Update writes columns only: the summary text is the same, byte for byte, after two updates.
  EXPECT_EQ(raw_->Text("SELECT summary FROM messages"), summary);

  // The id exists, but under account a. The key is the pair, so this finds nothing and must not
  // touch the other account's row.
  auto missing = store_->Update(Context::Background(), {{"b", "m1"}, true, true, "inbox"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(kNotFound));
  // The three columns joined into one text: unread 0, starred 0, folder trash.
  EXPECT_EQ(raw_->Text("SELECT unread || starred || folder FROM messages"), "00trash");
}

TEST_F(StoreMessages, AccountsInIdOrderWithCustomConfiguration) {
  // Inserted after a and b but sorts before them, since the digit 0 comes before letters. That
  // shows the order comes from the id.
  raw_->InsertAccount("0-custom", "custom");
  raw_->Exec(
      "UPDATE accounts SET custom_config = '{\"serviceName\":\"Home\",\"protocol\":\"pop3\","
      "\"imap\":{}}', last_synced_at = '2026-01-01T00:00:00Z' WHERE id = '0-custom'");
  auto accounts = store_->Accounts(Context::Background());
  ASSERT_TRUE(accounts.has_value()) << accounts.error().Text();
  ASSERT_EQ(accounts->size(), 3u);
  EXPECT_EQ((*accounts)[0],
            (mail::Account{"0-custom", "custom", "0-custom", "0-custom@example.com", "",
                           "connected", "2026-01-01T00:00:00Z", "", "", "Home", "pop3"}));
  EXPECT_EQ((*accounts)[1].ID, "a");
  EXPECT_EQ((*accounts)[2].ServiceName, "");

  // A number where text belongs: one unreadable configuration fails the whole call instead of
  // dropping that account from the list.
  raw_->Exec("UPDATE accounts SET custom_config = '{\"serviceName\":5}' WHERE id = '0-custom'");
  EXPECT_FALSE(store_->Accounts(Context::Background()).has_value());
}

TEST_F(StoreMessages, EndedContextsAreReportedAsSuch) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto page = store_->List(ctx, All());
  ASSERT_FALSE(page.has_value());
  EXPECT_TRUE(page.error().Is(Canceled));
  // The limit of one nanosecond has surely passed after the sleep, so Counts starts with an
  // expired context. The error must tell this apart from the cancelled one above.
  auto [late, stop] = WithTimeout(Context::Background(), std::chrono::nanoseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  auto counts = store_->Counts(late, {});
  ASSERT_FALSE(counts.has_value());
  EXPECT_TRUE(counts.error().Is(DeadlineExceeded));
  stop();
}

}  // namespace
}  // namespace quorvel::sqlite
