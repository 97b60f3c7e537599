// The derived structures behind the mailbox queries: lists and counts read
// through them equal the scan of the same rows, after every kind of change,
// before the fill has completed, and after VACUUM.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "core/utf8.h"
#include "modules/accounts/receiving.h"
#include "modules/mail/json.h"
#include "modules/mail/text.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::TempDir;

// The queries every comparison runs: Latin, CJK of one to three characters,
// mixed scripts, case mixes, LIKE's wildcards, padding-sized texts, and the
// "to:" forms.
const std::vector<std::string> kQueries = {
    "",
    "a",
    "Q",
    "qz",
    "qzx",
    "QZXKVW",
    "qzxkvw",
    "zxkv",
    "ab",
    "abc",
    "xy",
    "琥",
    "琥珀",
    "琥珀色",
    "会议",
    "会议a",
    "A会",
    "Straße",
    "STRASSE",
    "ÉTÉ",
    "été",
    "100%",
    "%",
    "_",
    "a_b",
    "\"",
    "\"q\"",
    " ",
    "  ",
    "@example",
    "nowhere-at-all",
    "s",
    "to:",
    "to:user1@example.com",
    "TO:  User1@Example.COM ",
    "To:user1@example.co",
    "to:ärger@beispiel.de",
    "to:ÄRGER@BEISPIEL.DE",
    "to:kelvin@example.com",
    "to:dup@example.com",
    "to:%",
};

// The ID alone does not say which account a message is in. Expected() builds the same "account/id"
// form in SQL, so the two lists compare directly.
std::string Key(const mail::Message& m) {
  return m.AccountID + "/" + m.ID;
}

// The parts of a page that two ways of reading must agree on. The IDs keep their order, so a wrong
// sort fails the comparison just like a wrong match.
struct Listed {
  std::vector<std::string> ids;
  std::int64_t total = 0;
  bool hasMore = false;
  bool operator==(const Listed&) const = default;
};

// Lets gtest print both sides of a failed comparison in readable form.
std::ostream& operator<<(std::ostream& out, const Listed& listed) {
  out << "total " << listed.total << (listed.hasMore ? " more" : "") << ":";
  for (const auto& id : listed.ids) out << ' ' << id;
  return out;
}

// Compares up to three answers to the same request: the store reading through its derived
// structures, the store made to scan, and a match worked out here from the raw rows. Most changes
// are written past the store by the raw connection, so they reach the derived rows only through
// the database's triggers or a later fill.
class StoreIndexes : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(Context::Background(), path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = *opened;
    raw_ = std::make_unique<Raw>(path_);
    // Message() spreads its messages over these two accounts. Nothing is filled here; a test that
    // wants indexed reads calls Fill() or runs the maintenance loop first.
    raw_->InsertAccount("a");
    raw_->InsertAccount("b");
  }
  void TearDown() override { store_->Close(); }

  // A message with a varied text, folder, flags and recipients per number.
  static mail::Message Message(int n) {
    // The lists have different lengths and are indexed by n modulo their length, so the values
    // combine differently from one message to the next.
    const char* folders[] = {"inbox", "archive", "trash", "sent", "drafts", "inbox"};
    const char* categories[] = {"", "工作", "生活", "订阅"};
    const char* texts[] = {"qzxkvw in the middle",
                           "会议 琥珀色的 report",
                           "Straße und Été",
                           "100% sure a_b",
                           "say \"q\" twice",
                           "ab",
                           "琥珀",
                           "mixed 会议a and A会"};
    // Addresses that are easy to get wrong: other letter case, non-ASCII letters, the Kelvin sign
    // U+212A, whose lower case is a plain k, one address twice in different case, no recipient,
    // and one that merely begins like another.
    const std::vector<std::vector<std::string>> recipients = {
        {"user1@example.com"},
        {"User1@Example.com", "other@example.com"},
        {"ÄRGER@beispiel.de"},
        {"\u212Aelvin@example.com"},
        {"dup@example.com", "DUP@example.com"},
        {},
        {"user1@example.com.au"},
    };
    // For example, n = 7 gives account "a", 10 January, folder "archive", the category at index 3,
    // read, not starred, the last text, the first recipient list and no attachment.
    mail::Message m;
    m.AccountID = n % 3 == 0 ? "b" : "a";
    m.ID = "m" + std::to_string(n);
    // Only seven different times exist, so many messages tie and the order has to be settled by
    // account and ID.
    m.ReceivedAt = "2026-01-" + std::to_string(10 + n % 7) + "T00:00:00Z";
    m.Folder = folders[n % 6];
    m.Category = categories[n % 4];
    m.Unread = n % 2 == 0;
    m.Starred = n % 5 < 2;
    m.Sender = "Sender " + std::to_string(n % 4);
    m.Address = "s" + std::to_string(n) + "@example.com";
    m.Subject = "Subject " + std::to_string(n);
    m.Color = "sage";
    m.Body = std::vector<std::string>{texts[n % 8]};
    // The empty entry leaves the recipients unset, which covers summaries without any.
    if (const auto& r = recipients[n % 7]; !r.empty()) m.Recipients = r;
    if (n % 4 == 1) m.Attachments = std::vector<mail::Attachment>{{"a.pdf", "1 KB", "PDF"}};
    return m;
  }

  // Inserts the numbers from `from` up to but not including `to`, in one transaction. The ID is
  // made from the number, so ranges must not overlap within a test.
  void InsertMessages(int from, int to) {
    raw_->Exec("BEGIN");
    for (int n = from; n < to; ++n) raw_->InsertMessage(Message(n));
    raw_->Exec("COMMIT");
  }

  // Calls the fill in batches until it reports completion. A failed ASSERT leaves only this
  // function, not the test that called it.
  void Fill() {
    for (;;) {
      auto complete = store_->FillIndexes(ctx_, 1000);
      ASSERT_TRUE(complete.has_value()) << complete.error().Text();
      if (*complete) return;
    }
  }

  // A failed call is recorded and gives an empty result, so that the comparison which follows can
  // still run.
  Listed List(const mail::ListRequest& request) {
    auto page = store_->List(ctx_, request);
    EXPECT_TRUE(page.has_value()) << page.error().Text();
    Listed listed;
    if (!page.has_value()) return listed;
    for (const auto& item : page->Items) listed.ids.push_back(Key(item));
    listed.total = page->Total;
    listed.hasMore = page->HasMore;
    return listed;
  }

  mail::Counts Counts(const mail::ListRequest& request) {
    auto counts = store_->Counts(ctx_, request);
    EXPECT_TRUE(counts.has_value()) << counts.error().Text();
    return counts.has_value() ? *counts : mail::Counts{};
  }

  // Runs `fn` while the store cannot use its derived structures: the state
  // names another layout, as a file written by another build would.
  template <class F>
  void Scanning(F&& fn) {
    // Negating twice gives back the original number, so it need not be known here.
    raw_->Exec("UPDATE derived_state SET layout = -layout");
    // A failed ASSERT inside a lambda passed as `fn` returns from that lambda only, so the layout
    // is still restored below.
    fn();
    raw_->Exec("UPDATE derived_state SET layout = -layout");
  }

  // Every query in a table of scopes, through the derived structures and
  // through the scan.
  void ExpectIndexedEqualsScan(const std::vector<std::string>& queries = kQueries) {
    // Without complete counters the store scans anyway, and the comparison would set one scan
    // against another and prove nothing.
    ASSERT_EQ(raw_->Int("SELECT counts_complete FROM derived_state"), 1);
    struct Shape {
      const char* folder;
      const char* account;
      const char* filter;
      const char* category;
    };
    // Combines folder, account, filter and category in ways that narrow the result differently. No
    // message made here carries the category of the last shape.
    const Shape shapes[] = {
        {"", "", "", ""},
        {"inbox", "", "", ""},
        {"starred", "a", "", ""},
        {"trash", "", "unread", ""},
        {"", "a", "attachments", "工作"},
        {"inbox", "b", "unread", "全部"},
    };
    // The indexed answers are gathered first, so the layout is switched away and back just once
    // for the whole table.
    std::vector<std::pair<mail::ListRequest, Listed>> indexed;
    for (const auto& query : queries) {
      for (const auto& shape : shapes) {
        for (bool ascending : {false, true}) {
          // One page from the start, and a window of two after skipping one, which tests the
          // offset and the "more" flag. With six shapes and two directions this makes 24 requests
          // per query.
          for (auto [limit, offset] : {std::pair{100, 0}, std::pair{2, 1}}) {
            mail::ListRequest request{shape.folder, shape.category, shape.filter, ascending,
                                      query,        shape.account,  offset,       limit};
            indexed.emplace_back(request, List(request));
          }
        }
      }
    }
    std::vector<mail::Counts> indexedCounts;
    for (const auto& shape : shapes) {
      // Counts are asked for by folder and account alone, the same request as in the scan below.
      indexedCounts.push_back(
          Counts(mail::ListRequest{shape.folder, "", "", false, "", shape.account, 0, 0}));
    }
    Scanning([&] {
      for (const auto& [request, listed] : indexed) {
        ASSERT_EQ(List(request), listed)
            << "query \"" << request.Query << "\" folder " << request.Folder << " account "
            << request.AccountID << " filter " << request.Filter << " category " << request.Category
            << (request.Ascending ? " ascending" : "") << " limit " << request.Limit;
      }
      for (std::size_t i = 0; i < std::size(shapes); ++i) {
        ASSERT_EQ(
            Counts(mail::ListRequest{shapes[i].folder, "", "", false, "", shapes[i].account, 0, 0}),
            indexedCounts[i])
            << shapes[i].folder << " " << shapes[i].account;
      }
    });
  }

  // The counters hold exactly a fresh count, and the recipient index exactly
  // the recipients of the stored summaries below its bound.
  void ExpectDerivedRowsFresh() {
    // A printf template for one line per combination of account, folder, category and flags. It is
    // filled in twice, once for the counters and once for the messages, and the inner ORDER BY
    // makes the two texts comparable.
    const char* counted =
        "SELECT group_concat(k, ';') FROM (SELECT account_id || '|' || folder || '|' || "
        "category || '|' || unread || '|' || starred || '|' || has_attachments || '=' || %s "
        "AS k FROM %s GROUP BY account_id, folder, category, unread, starred, has_attachments "
        "%s ORDER BY k)";
    char counters[600];
    char fresh[600];
    // HAVING drops combinations whose counters add up to zero, since a fresh count has no line for
    // them. Summing also means that one combination may be spread over several counter rows.
    std::snprintf(counters, sizeof counters, counted, "sum(n)", "message_counts",
                  "HAVING sum(n) > 0");
    std::snprintf(fresh, sizeof fresh, counted, "count(*)", "messages", "");
    EXPECT_EQ(raw_->Text(counters), raw_->Text(fresh));
    // Two empty results would be equal as well, so there must be something to compare.
    EXPECT_NE(raw_->Text(fresh), "");
    EXPECT_EQ(raw_->Text("SELECT group_concat(k, ';') FROM (SELECT message || '|' || ascii || '|' "
                         "|| address AS k FROM message_recipients ORDER BY k)"),
              raw_->Text("SELECT group_concat(k, ';') FROM (SELECT DISTINCT m.rowid || '|' || "
                         "(length(j.value) = length(CAST(j.value AS BLOB))) || '|' || CASE WHEN "
                         "length(j.value) = length(CAST(j.value AS BLOB)) THEN lower(j.value) "
                         "ELSE j.value END AS k FROM messages AS m, json_each(m.summary, "
                         "'$.recipients') AS j WHERE m.rowid < (SELECT indexed_below FROM "
                         "derived_state) ORDER BY k)"));
  }

  // What the scan must find among all messages, computed here from the rows:
  // the ASCII-folded query inside the search text, or a recipient equal to the
  // address after per-code-point lower-casing.
  std::vector<std::string> Expected(const std::string& query) {
    std::vector<std::string> ids;
    sqlite3_stmt* stmt = nullptr;
    // The order must be that of a list request with default direction, as the IDs are compared by
    // position. The coalesce gives messages without recipients an empty array to decode.
    sqlite3_prepare_v2(raw_->db(),
                       "SELECT account_id || '/' || id, search_text, "
                       "coalesce(json_extract(summary, '$.recipients'), '[]') FROM messages "
                       "ORDER BY received_at DESC, account_id, id",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      // Copied at once, because SQLite's column pointers are good only until the next step.
      std::string id = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      std::string text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      std::string recipients = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2));
      bool match = false;
      if (mail::IsRecipientQuery(query)) {
        std::vector<std::string> list;
        (void)mail::Decode(recipients, list);
        for (const auto& r : list)
          match = match || utf8::Lower(r) == mail::RecipientQueryAddress(query);
      } else {
        // A plain substring search, so "%" and "_" stand for themselves and the empty query
        // matches every row. Only ASCII letters of the query are folded: "ÉTÉ" becomes "ÉtÉ".
        match = text.find(utf8::AsciiLower(query)) != std::string::npos;
      }
      if (match) ids.push_back(id);
    }
    sqlite3_finalize(stmt);
    return ids;
  }

  // Needs no finished fill, as the expected lists come from the message rows themselves. It can
  // therefore be used before, during and after filling.
  void ExpectListsAsExpected() {
    for (const auto& query : kQueries) {
      mail::ListRequest request;
      request.Query = query;
      request.Limit = 100;
      auto listed = List(request);
      auto expected = Expected(query);
      // The total is compared before the list is cut to the page size, because it counts matches
      // beyond the page too.
      EXPECT_EQ(listed.total, static_cast<std::int64_t>(expected.size())) << "query " << query;
      if (expected.size() > 100) expected.resize(100);
      EXPECT_EQ(listed.ids, expected) << "query \"" << query << "\"";
    }
  }

  const Context ctx_ = Context::Background();
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StoreIndexes, IndexedQueriesEqualTheScan) {
  InsertMessages(0, 40);
  // Texts shorter than a trigram, and an empty one.
  raw_->Exec("UPDATE messages SET search_text = 'a' WHERE id = 'm1'");
  raw_->Exec("UPDATE messages SET search_text = 'xy' WHERE id = 'm2'");
  raw_->Exec("UPDATE messages SET search_text = '' WHERE id = 'm3'");
  // The fill runs after the short texts were written, so it meets them itself rather than leaving
  // them to the triggers.
  Fill();
  ExpectListsAsExpected();
  ExpectIndexedEqualsScan();
  ExpectDerivedRowsFresh();
  // The table finds what it should: one- to three-character CJK, wildcards,
  // and recipients whatever their case.
  for (const char* query : {"琥", "琥珀", "琥珀色", "%", "_", "to:user1@example.com",
                            "to:ärger@beispiel.de", "to:kelvin@example.com", "xy", "a"}) {
    // Guards against a data set in which these queries match nothing and the comparisons above
    // pass with empty lists.
    EXPECT_FALSE(Expected(query).empty()) << query;
  }
}

TEST_F(StoreIndexes, CountersAndIndexesFollowEveryChange) {
  InsertMessages(0, 30);
  Fill();
  struct Change {
    const char* what;
    std::function<void()> apply;
  };
  // The accounts follow from the numbers: 1 is not divisible by 3 and lies in "a", 3 is and lies
  // in "b". The second request moves its message from "sent" to the trash.
  mail::UpdateRequest read{{"a", "m1"}, false, true, std::string("archive")};
  mail::UpdateRequest trash{{"b", "m3"}, std::nullopt, std::nullopt, std::string("trash")};
  // The changes run in this order on one database, each on the state the earlier ones left.
  // Emptying account "b" comes last because the other steps and queries need its messages.
  std::vector<Change> changes = {
      {"update through the store", [&] { ASSERT_TRUE(store_->Update(ctx_, read).has_value()); }},
      {"move to the trash", [&] { ASSERT_TRUE(store_->Update(ctx_, trash).has_value()); }},
      {"delete", [&] { raw_->Exec("DELETE FROM messages WHERE id IN ('m4', 'm5')"); }},
      {"category and attachment flag",
       [&] {
         raw_->Exec("UPDATE messages SET category = '订阅', has_attachments = 1 WHERE id = 'm7'");
       }},
      {"new search text",
       [&] {
         raw_->Exec("UPDATE messages SET search_text = 'fresh 琥珀 qzxkvw' WHERE id = 'm8'");
       }},
      {"same search text", [&] { raw_->Exec("UPDATE messages SET search_text = search_text"); }},
      {"new recipients",
       [&] {
         raw_->Exec(
             "UPDATE messages SET summary = json_set(summary, '$.recipients', "
             "json('[\"DUP@example.com\", \"new@example.com\"]')) WHERE id = 'm9'");
       }},
      {"recipients removed",
       [&] {
         raw_->Exec(
             "UPDATE messages SET summary = json_remove(summary, '$.recipients') WHERE id = 'm10'");
       }},
      {"replace",
       [&] {
         // As on the store's own connection, a replaced row runs the delete
         // triggers.
         raw_->Exec("PRAGMA recursive_triggers = ON");
         raw_->Exec(
             "INSERT OR REPLACE INTO messages (account_id, id, received_at, unread, "
             "starred, folder, summary, body, category, has_attachments, search_text) "
             "SELECT account_id, id, received_at, 1, 1, 'inbox', summary, body, '', 0, "
             "'replaced qzxkvw' FROM messages WHERE id = 'm11'");
       }},
      {"received",
       [&] {
         // Message(31) belongs to account "a", as 31 % 3 is 1, which matches the account passed to
         // the call. The ID is built from the same two numbers that Incoming carries.
         auto m = Message(31);
         m.ID = accounts::InboxID(1, 31);
         ASSERT_FALSE(store_->SaveIncoming(ctx_, "a", accounts::Incoming{m, 1, 31}));
       }},
      {"inserted", [&] { InsertMessages(40, 45); }},
      {"flags in bulk",
       [&] { raw_->Exec("UPDATE messages SET unread = 1 - unread, starred = 1"); }},
      {"account emptied", [&] { raw_->Exec("DELETE FROM messages WHERE account_id = 'b'"); }},
  };
  const std::vector<std::string> queries = {"",
                                            "qzxkvw",
                                            "琥珀",
                                            "琥",
                                            "to:dup@example.com",
                                            "to:new@example.com",
                                            "to:user1@example.com"};
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    // Each change is checked twice. Right after it, the triggers must have kept the derived rows
    // correct and rows above the bound must still be found; after another fill, which takes in the
    // new rows, the same must hold again.
    change.apply();
    ExpectDerivedRowsFresh();
    ExpectIndexedEqualsScan(queries);
    Fill();
    ExpectDerivedRowsFresh();
    ExpectIndexedEqualsScan(queries);
  }
}

TEST_F(StoreIndexes, QueriesScanUntilTheFillCompletes) {
  InsertMessages(0, 30);
  // One batch of 7 cannot cover 30 messages, so the fill stays unfinished and the store has to
  // answer by scanning.
  auto complete = store_->FillIndexes(ctx_, 7);
  ASSERT_TRUE(complete.has_value()) << complete.error().Text();
  ASSERT_FALSE(*complete);
  EXPECT_EQ(raw_->Int("SELECT counts_complete FROM derived_state"), 0);
  ExpectListsAsExpected();

  // Changes below the fill's bound go through the triggers, the others are
  // picked up by later batches; new messages land above it.
  auto below = raw_->Text("SELECT id FROM messages ORDER BY rowid LIMIT 1 OFFSET 2");
  auto above = raw_->Text("SELECT id FROM messages ORDER BY rowid LIMIT 1 OFFSET 20");
  raw_->Exec("UPDATE messages SET folder = 'trash', search_text = 'moved qzxkvw' WHERE id = '" +
             below + "'");
  raw_->Exec("UPDATE messages SET unread = 1, category = '工作' WHERE id = '" + above + "'");
  // Removes one message from each side of the bound: m0 was the first inserted, m25 the 26th.
  raw_->Exec("DELETE FROM messages WHERE id IN ('m0', 'm25')");
  InsertMessages(30, 36);
  ExpectListsAsExpected();
  // Taken from the scan. No message changes after this point, so the counts must be the same after
  // the next batch and after the finished fill.
  auto counts = Counts(mail::ListRequest{});

  // Two batches of 7 reach at most 14 of the 34 messages now present, so this call must not report
  // completion either.
  complete = store_->FillIndexes(ctx_, 7);
  ASSERT_TRUE(complete.has_value());
  EXPECT_FALSE(*complete);
  ExpectListsAsExpected();
  EXPECT_EQ(Counts(mail::ListRequest{}), counts);

  Fill();
  ExpectDerivedRowsFresh();
  ExpectListsAsExpected();
  ExpectIndexedEqualsScan();
  EXPECT_EQ(Counts(mail::ListRequest{}), counts);
}

TEST_F(StoreIndexes, MaintainIndexesKeepsUpAndSurvivesReopenAndVacuum) {
  // Enough messages for some queries to match more than the 100 that fit on a page.
  InsertMessages(0, 300);
  auto [ctx, cancel] = WithCancel(ctx_);
  // The maintenance call keeps running until its context ends, so it needs a thread of its own and
  // is expected to return Canceled.
  std::thread maintainer(
      [&, ctx = ctx] { EXPECT_TRUE(store_->MaintainIndexes(ctx).Is(Canceled)); });
  // Indexed in the background: new messages sit in the scanned tail until
  // the loop reaches them.
  auto caughtUp = [&] {
    // Waits at most about 30 seconds, 3000 rounds of 10 ms, before giving up.
    for (int i = 0; i < 3000; ++i) {
      // The table may not exist yet when the first round runs, so its presence is checked before
      // it is queried. A bound above the highest rowid means that no message is left in the tail.
      if (raw_->Int("SELECT count(*) FROM sqlite_schema WHERE name = 'derived_state'") == 1 &&
          raw_->Int("SELECT counts_complete AND indexed_below > (SELECT max(rowid) FROM "
                    "messages) FROM derived_state") == 1) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(caughtUp());
  InsertMessages(300, 320);
  // Must hold whether or not the background loop has already reached the twenty new messages.
  ExpectListsAsExpected();
  ASSERT_TRUE(caughtUp());
  // The maintenance call is stopped and joined before the store it works on is closed below.
  cancel();
  maintainer.join();

  // Leaves gaps in the rowids. VACUUM may renumber the rows of a table without an INTEGER PRIMARY
  // KEY, while the recipient rows refer to messages by rowid, so the checks after reopening show
  // whether these references still hold.
  raw_->Exec("DELETE FROM messages WHERE rowid % 3 = 0");
  store_->Close();
  raw_->Exec("VACUUM");
  auto reopened = Store::Open(ctx_, path_, "");
  ASSERT_TRUE(reopened.has_value()) << reopened.error().Text();
  // Also makes TearDown close the reopened store instead of the one closed above.
  store_ = *reopened;
  // No fill runs after reopening: the derived rows must be right, and the counters still marked
  // complete, as the file was left.
  ExpectDerivedRowsFresh();
  ExpectListsAsExpected();
  ExpectIndexedEqualsScan({"qzxkvw", "琥珀", "琥", "to:user1@example.com"});
}

TEST_F(StoreIndexes, AnotherLayoutIsRebuilt) {
  InsertMessages(0, 20);
  Fill();
  raw_->Exec("UPDATE derived_state SET layout = 0");
  // With the counters gone, a fill that merely corrected the layout number would fail the check
  // for fresh rows below. Until that fill, the lists have to come from the scan.
  raw_->Exec("DELETE FROM message_counts");
  ExpectListsAsExpected();
  Fill();
  ExpectDerivedRowsFresh();
  ExpectIndexedEqualsScan({"", "qzxkvw", "琥珀", "to:user1@example.com"});
}

}  // namespace
}  // namespace quorvel::sqlite
