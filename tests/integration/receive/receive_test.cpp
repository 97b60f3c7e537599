/*
 * Runs IMAP synchronisation against a live Dovecot server and checks what reaches the local store.
 * The tests append messages on the server, connect a user through the fixture, sync, and compare
 * the run's counters with the stored identifiers and with messages read through mailbox. Stored
 * identifiers end in the server's UID, so the helpers turn them into number ranges that can be
 * compared. Where a run must be observed or stopped midway, the test starts it through manager and
 * polls SyncStatus instead of waiting for its end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "core/uuid.h"
#include "integration/receive/receive_fixture.h"

namespace quorvel::receivetest {
namespace {

using namespace std::chrono_literals;

// "inbox-<v>-<uid>" → uid.
std::uint32_t UIDOf(const std::string& id) {
  // Cutting at the last hyphen leaves only the UID: "inbox-1700000000-71" gives 71. A tail that
  // does not start with a number makes stoul throw, which fails the test.
  return static_cast<std::uint32_t>(std::stoul(id.substr(id.rfind('-') + 1)));
}

// Sorts by number, so 100 comes after 99, and keeps duplicates, so a message stored twice makes a
// comparison with Span fail.
std::vector<std::uint32_t> SortedUIDs(const std::vector<std::string>& ids) {
  std::vector<std::uint32_t> uids;
  for (const auto& id : ids) uids.push_back(UIDOf(id));
  std::sort(uids.begin(), uids.end());
  return uids;
}

// Both ends are included: Span(71, 120) holds 50 values. It is empty when from is greater than to.
std::vector<std::uint32_t> Span(std::uint32_t from, std::uint32_t to) {
  std::vector<std::uint32_t> out;
  for (auto u = from; u <= to; ++u) out.push_back(u);
  return out;
}

using ReceiveAgainstDovecot = ReceiveFixture;

TEST_F(ReceiveAgainstDovecot, FirstRunTakesTheNewestFiftyThenRunsOfFiftyAfterTheCursor) {
  for (int i = 1; i <= 120; ++i) Append("alice", Message(i));
  auto account = ConnectUser("alice");
  ASSERT_FALSE(account.ID.empty());

  // With UIDs 1 to 120 on the server, the newest fifty start at 120 - 50 + 1 = 71. The 70 older
  // messages are left out for good and do not count as more to fetch, hence HasMore is false.
  auto first = SyncToEnd(account.ID);
  EXPECT_FALSE(first.Error) << first.Error->Code;
  EXPECT_EQ(first.Saved, 50);
  EXPECT_FALSE(first.HasMore);
  EXPECT_FALSE(first.CompletedAt.empty());
  EXPECT_EQ(SortedUIDs(StoredIDs(account.ID)), Span(71, 120));
  auto listed = mailbox->Accounts();
  ASSERT_TRUE(listed.Data);
  EXPECT_FALSE(listed.Data->at(0).LastSyncedAt.empty());

  // Sixty messages now lie after the cursor at 120. At fifty a run, the second sync takes 50 and
  // reports more, and the third takes the last 10.
  for (int i = 121; i <= 180; ++i) Append("alice", Message(i));
  auto second = SyncToEnd(account.ID);
  EXPECT_FALSE(second.Error);
  EXPECT_EQ(second.Saved, 50);
  EXPECT_TRUE(second.HasMore);
  auto third = SyncToEnd(account.ID);
  EXPECT_EQ(third.Saved, 10);
  EXPECT_FALSE(third.HasMore);
  // The range has neither gaps nor repeats, so the runs joined up exactly and none went back for
  // UIDs 1 to 70.
  EXPECT_EQ(SortedUIDs(StoredIDs(account.ID)), Span(71, 180));

  // Whichever message comes first will do, because the checks below look only at text that the
  // generated messages share.
  mail::MessageKey key{account.ID, StoredIDs(account.ID).front()};
  auto message = mailbox->Get(key);
  ASSERT_FALSE(message.Error) << message.Error->Code;
  EXPECT_TRUE(message.Data.Subject.starts_with("Message "));
  EXPECT_EQ(message.Data.Address, "sender@example.com");
  EXPECT_TRUE(message.Data.Unread);
  ASSERT_TRUE(message.Data.Body);
  EXPECT_NE(message.Data.Body->at(0).find("Body of message"), std::string::npos);
}

TEST_F(ReceiveAgainstDovecot, AChangedValidityStartsAfreshAndKeepsTheOldMessages) {
  for (int i = 1; i <= 3; ++i) Append("bob", Message(i));
  auto account = ConnectUser("bob", true);
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  auto before = StoredIDs(account.ID);
  ASSERT_EQ(before.size(), 3u);

  // Dovecot keeps UIDVALIDITY in the maildir's uidlist; a fresh uidlist and
  // index make it choose a new one and number the messages again.
  const auto maildir = dovecot->MaildirOf("bob");
  std::string uidlist;
  {
    std::ifstream in(maildir / "dovecot-uidlist");
    std::getline(in, uidlist);
  }
  std::smatch m;
  // The first line of the uidlist carries the validity as V followed by digits; the capture group
  // takes the digits alone.
  ASSERT_TRUE(std::regex_search(uidlist, m, std::regex("V([0-9]+)")));
  const auto oldValidity = std::stoul(m[1]);
  // The iterator does not descend into subdirectories, so the message files stay and only
  // Dovecot's own bookkeeping at the top level goes.
  for (const auto& entry : std::filesystem::directory_iterator(maildir)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with("dovecot")) std::filesystem::remove(entry.path());
  }
  // Dovecot picks the current time; make sure it differs from the old one.
  while (static_cast<unsigned long>(::time(nullptr)) <= oldValidity)
    std::this_thread::sleep_for(50ms);
  // Appending comes after the wait, so a validity chosen on this access is already later than the
  // old one.
  Append("bob", Message(4));

  auto run = SyncToEnd(account.ID);
  EXPECT_FALSE(run.Error) << run.Error->Code;
  // The three old messages arrive again under the new validity together with message 4. Their
  // identifiers differ from the earlier ones, so the store ends with 3 + 4 = 7.
  EXPECT_EQ(run.Saved, 4);
  auto after = StoredIDs(account.ID);
  EXPECT_EQ(after.size(), 7u);
  for (const auto& id : before) {
    EXPECT_NE(std::find(after.begin(), after.end(), id), after.end()) << id;
  }
}

TEST_F(ReceiveAgainstDovecot, SizeLimitIsEightMiBByTheServersCount) {
  // Message 1 is one byte over 8 * 1024 * 1024 = 8388608 and message 2 is exactly that size, which
  // pins the limit as inclusive.
  Append("carol", Message(1, 8388609));
  Append("carol", Message(2, 8388608));
  auto account = ConnectUser("carol");
  auto run = SyncToEnd(account.ID);
  EXPECT_FALSE(run.Error) << run.Error->Code;
  // Only the sum is fixed; the test leaves open which counter takes the oversize message, but both
  // messages must be stored.
  EXPECT_EQ(run.Saved + run.Skipped, 2);
  auto ids = StoredIDs(account.ID);
  ASSERT_EQ(ids.size(), 2u);
  auto big = mailbox->Get({account.ID, ids[0]});
  auto fits = mailbox->Get({account.ID, ids[1]});
  ASSERT_FALSE(big.Error);
  ASSERT_FALSE(fits.Error);
  // The subjects also confirm that ids[0] is the larger message. An oversize message keeps its
  // headers, and its body is the single placeholder text.
  EXPECT_EQ(big.Data.Subject, "Message 1");
  EXPECT_EQ(*big.Data.Body, std::vector<std::string>{imap::kOversizeBody});
  EXPECT_EQ(fits.Data.Subject, "Message 2");
  ASSERT_TRUE(fits.Data.Body && !fits.Data.Body->empty());
  EXPECT_NE(fits.Data.Body->at(0), imap::kOversizeBody);
}

TEST_F(ReceiveAgainstDovecot, ARedeliveredMessageIsStoredOnceWithItsLocalFlags) {
  for (int i = 1; i <= 2; ++i) Append("alice", Message(i));
  auto account = ConnectUser("alice");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  auto ids = StoredIDs(account.ID);
  ASSERT_EQ(ids.size(), 2u);
  // The positional fields are key, unread, starred and folder, so this stars the message and moves
  // it without asking for a read-state change.
  mail::UpdateRequest star{{account.ID, ids[0]}, std::nullopt, true, std::string("archive")};
  ASSERT_FALSE(mailbox->Update(star).Error);

  // Forgetting the position makes the next run deliver the same messages.
  Exec("DELETE FROM sync_state");
  auto again = SyncToEnd(account.ID);
  EXPECT_FALSE(again.Error);
  // Saved counts delivered messages, not new rows: it is 2 again although the identifiers stay the
  // same.
  EXPECT_EQ(again.Saved, 2);
  EXPECT_EQ(StoredIDs(account.ID), ids);
  auto kept = mailbox->Get({account.ID, ids[0]});
  EXPECT_TRUE(kept.Data.Starred);
  EXPECT_EQ(kept.Data.Folder, "archive");
}

TEST_F(ReceiveAgainstDovecot, MarkingReadChangesTheServerFirst) {
  Append("bob", Message(1));
  Append("bob", Message(2));
  auto account = ConnectUser("bob", true);
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  auto ids = StoredIDs(account.ID);
  ASSERT_EQ(ids.size(), 2u);

  auto read = mailbox->Update({{account.ID, ids[0]}, false, std::nullopt, std::nullopt});
  ASSERT_FALSE(read.Error) << read.Error->Code;
  EXPECT_FALSE(read.Data.Unread);
  EXPECT_NE(ServerFlags("bob", UIDOf(ids[0])).find("\\Seen"), std::string::npos);

  // A read-state pass copies what changed on the server.
  ServerStore("bob", UIDOf(ids[1]), "+FLAGS.SILENT");
  // The two changes swap the read states: the message just marked read becomes unread, and the
  // other becomes read.
  ServerStore("bob", UIDOf(ids[0]), "-FLAGS.SILENT");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  EXPECT_TRUE(mailbox->Get({account.ID, ids[0]}).Data.Unread);
  EXPECT_FALSE(mailbox->Get({account.ID, ids[1]}).Data.Unread);

  // With the server out of reach nothing changes locally.
  Exec("UPDATE accounts SET custom_config = json_set(custom_config, '$.incoming.port', " +
       std::to_string(testsupport::FreePort()) + ") WHERE id = '" + account.ID + "'");
  // One request asks for a read mark and a folder move. The server step fails, so the folder move
  // must not be applied on its own.
  auto refused =
      mailbox->Update({{account.ID, ids[0]}, false, std::nullopt, std::string("archive")});
  ASSERT_TRUE(refused.Error);
  EXPECT_EQ(refused.Error->Code, "READ_STATE_SYNC_FAILED");
  auto unchanged = mailbox->Get({account.ID, ids[0]});
  EXPECT_TRUE(unchanged.Data.Unread);
  EXPECT_EQ(unchanged.Data.Folder, "inbox");
}

TEST_F(ReceiveAgainstDovecot, CancellingDuringADownloadEndsCanceled) {
  // At 6 MiB each message stays under the size limit, so its body is downloaded, and six of them
  // keep the run busy long enough to be interrupted.
  for (int i = 1; i <= 6; ++i) Append("carol", Message(i, 6 * 1024 * 1024));
  auto account = ConnectUser("carol");
  auto started = manager->StartSync(account.ID);
  ASSERT_FALSE(started.Error);
  auto stored = [&] {
    auto s = manager->SyncStatus(account.ID).Data;
    return s.Saved + s.Skipped;
  };
  // Waits up to 5000 * 2 ms = 10 s for the first message, so that the cancel lands in the middle
  // of the run.
  for (int i = 0; i < 5000 && stored() == 0; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  auto cancelled = manager->CancelSync(account.ID);
  EXPECT_FALSE(cancelled.Error);
  // Status is read without waiting, so CancelSync has to return only after the run has ended.
  auto status = manager->SyncStatus(account.ID).Data;
  EXPECT_FALSE(status.Running);
  ASSERT_TRUE(status.Error);
  EXPECT_EQ(status.Error->Code, "CANCELED");
  EXPECT_LT(status.Saved + status.Skipped, 6);
  // Messages finished before the cancel stay, and the interrupted one leaves no row.
  EXPECT_EQ(StoredIDs(account.ID).size(), static_cast<std::size_t>(status.Saved + status.Skipped));
}

TEST_F(ReceiveAgainstDovecot, ThreeAccountsRunTwoAtATimeAndASecondStartIsBusy) {
  std::vector<std::string> ids;
  for (const char* user : {"alice", "bob", "carol"}) {
    for (int i = 1; i <= 50; ++i) Append(user, Message(i, 64 * 1024));
    ids.push_back(ConnectUser(user).ID);
  }
  for (const auto& id : ids) {
    auto started = manager->StartSync(id);
    ASSERT_FALSE(started.Error);
    EXPECT_TRUE(started.Data.Queued);
  }
  // The refused start still returns the state of the job that is in the way.
  auto busy = manager->StartSync(ids[0]);
  ASSERT_TRUE(busy.Error);
  EXPECT_EQ(busy.Error->Code, "BUSY");
  EXPECT_TRUE(busy.Data.Running);
  EXPECT_EQ(busy.Data.AccountID, ids[0]);

  // Per account a job only moves forward (queued, running, done), so two
  // equal sweeps in a row show the states all held at one instant between
  // them; a single sweep could count a finished job beside its successor.
  auto sweep = [&] {
    std::vector<std::pair<bool, bool>> states;
    for (const auto& id : ids) {
      auto s = manager->SyncStatus(id).Data;
      states.emplace_back(s.Running, s.Queued);
    }
    return states;
  };
  int mostActive = 0;
  bool sawQueuedBesideTwo = false;
  for (;;) {
    auto first = sweep();
    if (first != sweep()) continue;
    int active = 0, queued = 0, running = 0;
    for (const auto& [isRunning, isQueued] : first) {
      // A queued job reports Running as well, so active means running but not queued. Two working
      // jobs and one waiting give running 3, active 2, queued 1.
      running += isRunning;
      active += isRunning && !isQueued;
      queued += isRunning && isQueued;
    }
    mostActive = std::max(mostActive, active);
    if (active == 2 && queued == 1) sawQueuedBesideTwo = true;
    // Queued jobs count as running here, so the loop cannot stop while one still waits for its
    // turn.
    if (running == 0) break;
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(mostActive, 2);
  EXPECT_TRUE(sawQueuedBesideTwo);
  for (const auto& id : ids) {
    auto s = WaitForEnd(id);
    EXPECT_FALSE(s.Error) << s.Error->Code;
    EXPECT_EQ(s.Saved, 50);
  }
}

TEST_F(ReceiveAgainstDovecot, AConnectCancelledBeforeItArrivesIsCanceled) {
  const std::string operation = NewUUID();
  // Cancelling an identifier that no operation has used yet succeeds and is remembered for the
  // Connect that brings it.
  EXPECT_FALSE(manager->CancelOperation(operation).Error);
  accounts::ConnectRequest request;
  request.OperationID = operation;
  request.Provider = "custom";
  request.Email = "alice@example.org";
  // The credentials are valid, so the first refusal can come only from the cancellation.
  request.Secret = dovecot->user("alice").password;
  request.Custom = accounts::CustomConfig{"Test",
                                          "imap",
                                          {dovecot->host(), dovecot->imapsPort(), "tls", "alice"},
                                          {dovecot->host(), 465, "tls", "alice"}};
  auto cancelled = manager->Connect(request);
  ASSERT_TRUE(cancelled.Error);
  EXPECT_EQ(cancelled.Error->Code, "CANCELED");
  // The pre-cancellation is used up: the same identifier connects now.
  auto connected = manager->Connect(request);
  EXPECT_FALSE(connected.Error) << connected.Error->Code;
  EXPECT_FALSE(connected.Data.ID.empty());
}

}  // namespace
}  // namespace quorvel::receivetest
