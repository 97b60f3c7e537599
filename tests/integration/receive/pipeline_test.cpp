// The receive pipeline against Dovecot: a receiving process killed at random
// points, a cancel in the middle of a body command, and the read-state pass
// by modification sequence beside the pass over every stored message.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "adapters/mime/parse.h"
#include "integration/receive/receive_fixture.h"

namespace quorvel::receivetest {
namespace {

using namespace std::chrono_literals;

// The rows of a query over the test's database, columns joined with '|'.
std::vector<std::string> Query(const std::filesystem::path& db, const std::string& sql) {
  std::vector<std::string> rows;
  sqlite3* handle = nullptr;
  EXPECT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(handle, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
      if (i > 0) row += '|';
      const unsigned char* text = sqlite3_column_text(stmt, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    rows.push_back(row);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
  return rows;
}

std::vector<std::uint32_t> Span(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (auto u = from; u <= to; ++u) out.push_back(u);
  return out;
}

class ReceivePipelineAgainstDovecot : public ReceiveFixture {
 protected:
  std::filesystem::path db() const { return dir->path() / "mailbox.db"; }

  std::vector<std::uint32_t> StoredUIDs(const std::string& accountID) {
    std::vector<std::uint32_t> uids;
    for (const auto& id : StoredIDs(accountID)) {
      uids.push_back(static_cast<std::uint32_t>(std::stoul(id.substr(id.rfind('-') + 1))));
    }
    std::sort(uids.begin(), uids.end());
    return uids;
  }

  std::uint32_t Cursor(const std::string& accountID) {
    auto rows =
        Query(db(), "SELECT last_uid FROM sync_state WHERE account_id = '" + accountID + "'");
    return rows.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(rows[0]));
  }

  // What must hold however a receiving process ended: a sound file, no
  // message under two rows, and every message up to the cursor stored with
  // none beyond it.
  void ExpectConsistent(const std::string& accountID) {
    EXPECT_EQ(Query(db(), "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_EQ(Query(db(),
                    "SELECT count(*) - count(DISTINCT json_extract(summary, '$.subject')) "
                    "FROM messages WHERE account_id = '" +
                        accountID + "'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(StoredUIDs(accountID), Span(1, Cursor(accountID)));
  }

  // An account whose first run stored UID 1, so that later runs take the
  // messages after it in runs of 50.
  mail::Account ConnectAfterFirst(const std::string& user, bool startTLS = false) {
    Append(user, Message(0));
    auto account = ConnectUser(user, startTLS);
    auto first = SyncToEnd(account.ID);
    EXPECT_FALSE(first.Error) << first.Error->Code;
    EXPECT_EQ(StoredUIDs(account.ID), Span(1, 1));
    return account;
  }

  std::vector<std::string> UnreadFlags(const std::string& accountID) {
    return Query(
        db(), "SELECT id, unread FROM messages WHERE account_id = '" + accountID + "' ORDER BY id");
  }

  std::vector<std::string> Mark(const std::string& accountID) {
    return Query(db(),
                 "SELECT uid_validity, highest_modseq FROM read_state_marks "
                 "WHERE account_id = '" +
                     accountID + "'");
  }
};

TEST_F(ReceivePipelineAgainstDovecot,
       AReceiverKilledAtRandomPointsLosesNothingAndStoresNothingTwice) {
  auto account = ConnectAfterFirst("alice");
  for (int i = 1; i <= 240; ++i) Append("alice", Message(i, 16 * 1024));
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(20, 400);
  const auto log = dir->path() / "child.log";
  const std::vector<std::string> argv = {QUORVEL_RECEIVE_CHILD, dir->path().string(), account.ID};
  for (int round = 0; round < 5; ++round) {
    auto child = testsupport::ChildProcess::Start(argv, {}, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(child.pid(), SIGKILL);
    child.Wait();
    ExpectConsistent(account.ID);
  }
  auto child = testsupport::ChildProcess::Start(argv, {}, log);
  EXPECT_EQ(child.Wait(), 0) << testsupport::ReadFile(log);
  ExpectConsistent(account.ID);
  EXPECT_EQ(StoredUIDs(account.ID), Span(1, 241));
}

TEST_F(ReceivePipelineAgainstDovecot, ACancelInsideABodyCommandCommitsWhatWasDelivered) {
  auto account = ConnectAfterFirst("bob", true);
  // Eight bodies of 512 KiB come in one command; the third one parsed cancels.
  for (int i = 1; i <= 8; ++i) Append("bob", Message(i, 512 * 1024));
  auto [ctx, cancel] = WithCancel(Context::Background());
  int parsed = 0;
  auto receiver = std::make_shared<imap::Receiver>(imap::dialTLS, imap::dialCustom,
                                                   [&, cancel = cancel](std::string_view raw) {
                                                     if (++parsed == 3) cancel();
                                                     return mime::parseMIME(raw);
                                                   });
  auto cancelling = std::make_shared<accounts::Receiving>(
      std::make_shared<accounts::Service>(store, vaults.AccountVault(vaults.passwords), receiver));
  std::vector<std::uint32_t> announced;
  auto outcome = cancelling->Receive(ctx, account.ID, [&](const accounts::Incoming& incoming) {
    announced.push_back(incoming.UID);
  });
  EXPECT_TRUE(outcome.Err.Is(Canceled)) << outcome.Err.Text();
  EXPECT_EQ(outcome.Result.Total, 8);
  ASSERT_GE(announced.size(), 3u);
  EXPECT_LT(announced.size(), 8u);
  EXPECT_EQ(announced, Span(2, 1 + static_cast<std::uint32_t>(announced.size())));
  EXPECT_EQ(StoredUIDs(account.ID), Span(1, Cursor(account.ID)));
  EXPECT_EQ(Cursor(account.ID), announced.back());

  // The next run continues after the cursor and stores each of the rest once.
  auto next = SyncToEnd(account.ID);
  EXPECT_FALSE(next.Error) << next.Error->Code;
  EXPECT_EQ(next.Saved + next.Skipped, 8 - static_cast<int>(announced.size()));
  ExpectConsistent(account.ID);
  EXPECT_EQ(StoredUIDs(account.ID), Span(1, 9));
}

TEST_F(ReceivePipelineAgainstDovecot,
       APassByModificationSequenceGivesWhatThePassOverEveryMessageGives) {
  auto account = ConnectAfterFirst("carol");
  for (int i = 1; i <= 29; ++i) Append("carol", Message(i));
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  ASSERT_EQ(StoredUIDs(account.ID), Span(1, 30));
  const auto before = Mark(account.ID);
  ASSERT_EQ(before.size(), 1u);

  // Changes both ways, one undone again, and one of another flag only.
  for (std::uint32_t uid : {3, 5, 7, 30}) ServerStore("carol", uid, "+FLAGS.SILENT");
  ServerStore("carol", 5, "-FLAGS.SILENT");
  ServerStore("carol", 3, "-FLAGS.SILENT");
  ServerStore("carol", 3, "+FLAGS.SILENT");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  const auto incremental = UnreadFlags(account.ID);
  const auto after = Mark(account.ID);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after, before);

  // Every local flag turned over and the mark forgotten: the next pass reads
  // the flags of all stored messages from the server.
  Exec("UPDATE messages SET unread = 1 - unread");
  Exec("DELETE FROM read_state_marks");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  EXPECT_EQ(UnreadFlags(account.ID), incremental);
  EXPECT_EQ(Mark(account.ID), after);
  const std::string validity = after[0].substr(0, after[0].find('|'));
  for (std::uint32_t uid : {3, 7, 30}) {
    auto row = "inbox-" + validity + "-" + std::to_string(uid) + "|0";
    EXPECT_NE(std::find(incremental.begin(), incremental.end(), row), incremental.end()) << row;
  }
}

TEST_F(ReceivePipelineAgainstDovecot, AChangedValidityReplacesTheMark) {
  for (int i = 1; i <= 3; ++i) Append("bob", Message(i));
  auto account = ConnectUser("bob", true);
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  const auto before = Mark(account.ID);
  ASSERT_EQ(before.size(), 1u);

  // Dovecot numbers the messages again under a new UIDVALIDITY (its current
  // time) when its uidlist and index are gone.
  const auto maildir = dovecot->MaildirOf("bob");
  const auto oldValidity = std::stoul(before[0].substr(0, before[0].find('|')));
  for (const auto& entry : std::filesystem::directory_iterator(maildir)) {
    if (entry.path().filename().string().starts_with("dovecot")) {
      std::filesystem::remove(entry.path());
    }
  }
  while (static_cast<unsigned long>(::time(nullptr)) <= oldValidity) {
    std::this_thread::sleep_for(50ms);
  }
  Append("bob", Message(4));
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  const auto after = Mark(account.ID);
  ASSERT_EQ(after.size(), 1u);
  const auto newValidity = std::stoul(after[0].substr(0, after[0].find('|')));
  EXPECT_GT(newValidity, oldValidity);
  const auto stored = StoredIDs(account.ID);
  EXPECT_NE(std::find(stored.begin(), stored.end(), "inbox-" + std::to_string(newValidity) + "-2"),
            stored.end());

  // A message seen on the server under the new validity reaches the store.
  ServerStore("bob", 2, "+FLAGS.SILENT");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  EXPECT_EQ(mailbox->Get({account.ID, "inbox-" + std::to_string(newValidity) + "-2"}).Data.Unread,
            false);
}

}  // namespace
}  // namespace quorvel::receivetest
