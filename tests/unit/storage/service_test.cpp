/*
 * Drives the storage service over the fixture's real database and location manager: manual
 * cleaning, compaction, notices, refused requests, exclusion between operations, and the automatic
 * run. A test usually changes one condition through the fixture, such as free space, failing
 * removals or a held cleaning. It then reads the outcome from the returned report, a later
 * snapshot, direct SQL counts and the notification counter. SetUp seeds the rows again for each
 * test, so the expected counts start from the same data.
 */
#include "modules/storage/service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "modules/storage/errors.h"
#include "unit/storage/storage_fixture.h"

namespace quorvel::storage {
namespace {

using namespace std::chrono_literals;
using namespace testing;

using StorageServiceTest = StorageFixture;

TEST_F(StorageServiceTest, SnapshotAddsTheDatabaseUsage) {
  auto snapshot = service->Snapshot(ctx);
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  EXPECT_EQ(snapshot->Directory, data);
  // Of the four seeded files only the received message's 1000 bytes count. The draft's 200, the
  // sent message's 300 and the disconnected account's 400 are left out.
  EXPECT_EQ(snapshot->Usage.CleanableAttachments, kReceivedFile);
  EXPECT_GT(snapshot->TotalBytes, 0);
  EXPECT_EQ(snapshot->DiskFree, static_cast<std::int64_t>(kPlenty));
}

TEST_F(StorageServiceTest, CleaningAllCompactsWhenThereIsRoom) {
  // Adds 40 blobs of 64 KiB, 2621440 bytes in all, to the received message, whose attachments are
  // cleanable.
  raw->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
      "SELECT '" +
      kConnected + "', 'inbox-1-1', 'big' || i, '{}', zeroblob(65536) FROM n");
  // Folds the write-ahead log into the database file and truncates it, so the new blobs lie in the
  // main file before the cleaning starts.
  raw->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  TemporaryFile("old.pdf", 48h);
  TemporaryFile("open.pdf", 30s);

  auto cleaned = service->Clean(ctx, "all");
  ASSERT_TRUE(cleaned) << cleaned.error().Text();
  EXPECT_EQ(cleaned->Notice, "");
  // Half of the added bytes, 1310720, is enough to prove that the file shrank without tying the
  // test to SQLite's page layout.
  EXPECT_GT(cleaned->ReleasedBytes, 40 * 65536 / 2);
  EXPECT_EQ(held->compactions.load(), 1);
  EXPECT_EQ(notified.load(), 1);
  EXPECT_FALSE(Exists("old.pdf"));
  EXPECT_TRUE(Exists("open.pdf")) << "changed within the last minute";
  auto after = service->Snapshot(ctx);
  ASSERT_TRUE(after);
  // Compaction has given the freed pages back, so none remain for reuse.
  EXPECT_EQ(after->Usage.ReusableBytes, 0);
  EXPECT_EQ(after->Usage.CleanableImages, 0);
  EXPECT_FALSE(after->LastCleanedAt.empty());
}

TEST_F(StorageServiceTest, TooLittleRoomLeavesTheFreeSpaceForLaterMail) {
  fs->space = platform::DiskSpace{kPlenty, 1024};
  auto cleaned = service->Clean(ctx, "images");
  ASSERT_TRUE(cleaned);
  EXPECT_EQ(cleaned->Notice, kNoRoomNotice);
  EXPECT_EQ(cleaned->ReleasedBytes, 0);
  // Compaction is not even attempted, which is why the successful cleaning reports zero released
  // bytes.
  EXPECT_EQ(held->compactions.load(), 0);
  auto snapshot = service->Snapshot(ctx);
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->Notice, kNoRoomNotice) << "the service's notice replaces the manager's";

  fs->space = platform::DiskSpace{kPlenty, kPlenty};
  ASSERT_TRUE(service->Clean(ctx, "images"));
  EXPECT_EQ(service->Snapshot(ctx)->Notice, "") << "an empty notice clears the older one";
}

TEST_F(StorageServiceTest, ATemporaryFileThatCannotBeRemovedIsKeptWithTheNotice) {
  TemporaryFile("old.pdf", 48h);
  fs->failRemovals = true;
  auto cleaned = service->Clean(ctx, "temporary");
  ASSERT_TRUE(cleaned) << cleaned.error().Text();
  EXPECT_EQ(cleaned->Notice, kTemporaryKeptNotice);
  EXPECT_TRUE(Exists("old.pdf"));
  // The temporary category also covers the analyses, of the disconnected account too, and a file
  // that stays behind does not undo their removal.
  EXPECT_EQ(Count("SELECT count(*) FROM ai_analyses"), 0) << "the analyses went all the same";
}

TEST_F(StorageServiceTest, OneOperationAtATime) {
  held->hold = true;
  std::thread cleaning([&] { EXPECT_TRUE(service->Clean(ctx, "images")); });
  // Without this wait the calls below could run before the cleaning has begun and would not be
  // refused.
  held->WaitEntered();
  EXPECT_TRUE(service->Snapshot(ctx).error().Is(kOperationInProgress));
  EXPECT_TRUE(service->Clean(ctx, "all").error().Is(kOperationInProgress));
  EXPECT_TRUE(service->CancelMove().error().Is(kOperationInProgress));
  service->CleanAutomatically(ctx);
  held->Release();
  cleaning.join();
  EXPECT_EQ(notified.load(), 1) << "the automatic run skipped";
  EXPECT_TRUE(service->Snapshot(ctx));
}

TEST_F(StorageServiceTest, RefusedRequestsChangeNothing) {
  EXPECT_TRUE(service->Clean(ctx, "image").error().Is(kInvalidSettings));
  // Fourteen days is refused although 7 and 90 are accepted elsewhere, so the retention is a
  // choice of set values and not a range.
  EXPECT_TRUE(service->Save({true, 14, true, true, true}).error().Is(kInvalidSettings));
  // The last three fields select images, attachments and temporary data. With automatic cleaning
  // on, at least one must be selected; with it off, as in the accepted save below, none need be.
  EXPECT_TRUE(service->Save({true, 7, false, false, false}).error().Is(kInvalidSettings));
  EXPECT_EQ(notified.load(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM message_images"), 2);
  ASSERT_TRUE(service->Save({false, 90, false, false, false}));
  EXPECT_EQ(service->Snapshot(ctx)->Settings.RetentionDays, 90);
}

TEST_F(StorageServiceTest, AutomaticCleaningKeepsTwentyFourHoursAndTheRetention) {
  Automatic(7);
  // Cached ten days ago, beyond the retention, and one day ago, within it.
  const auto old = std::to_string(UnixSeconds(Now() - 240h));
  const auto recent = std::to_string(UnixSeconds(Now() - 24h));
  struct Case {
    const char* name;
    std::string lastCleaned;
    bool cleans;
  };
  // Two hours falls inside the 24-hour pause and twenty-five outside it. A future or unreadable
  // time counts as due, since a wrong clock or a damaged value could otherwise hold off automatic
  // cleaning.
  const Case cases[] = {
      {"two hours after the last", FormatRFC3339(Now() - 2h), false},
      {"twenty-five hours after", FormatRFC3339(Now() - 25h), true},
      {"a last cleaning in the future", FormatRFC3339(Now() + 48h), true},
      {"an unreadable last cleaning", "yesterday", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows that refer to messages go first, then messages, then accounts. Seeding again inserts
    // the same ids, so the previous case's rows must be gone.
    raw->Exec(
        "DELETE FROM message_images; DELETE FROM attachment_files; DELETE FROM ai_analyses; "
        "DELETE FROM attachment_catalogs; DELETE FROM outgoing; DELETE FROM messages; "
        "DELETE FROM accounts;");
    SeedCacheRows(*raw);
    raw->Exec("UPDATE message_images SET cached_at = " + old +
              "; UPDATE attachment_files SET cached_at = " + recent +
              "; UPDATE ai_analyses SET cached_at = " + old);
    ASSERT_TRUE(manager->MarkCleaned(c.lastCleaned));
    // The counter runs on across the cases, so each one compares against its own starting value.
    const int before = notified.load();
    service->CleanAutomatically(ctx);
    EXPECT_EQ(notified.load() - before, c.cleans ? 1 : 0);
    // Both images are older than the retention, yet one outlives the run, while both analyses go.
    EXPECT_EQ(Count("SELECT count(*) FROM message_images"), c.cleans ? 1 : 2);
    EXPECT_EQ(Count("SELECT count(*) FROM ai_analyses"), c.cleans ? 0 : 2);
    EXPECT_EQ(Count("SELECT count(*) FROM attachment_files WHERE data IS NOT NULL"), 4)
        << "within the retention";
    if (c.cleans) {
      EXPECT_NE(manager->Configuration().LastCleaned, c.lastCleaned);
    }
  }
}

TEST_F(StorageServiceTest, AutomaticCleaningOffDoesNothing) {
  // No settings were saved, and by default automatic cleaning is off.
  service->CleanAutomatically(ctx);
  EXPECT_EQ(notified.load(), 0);
  EXPECT_EQ(Count("SELECT count(*) FROM message_images"), 2);
}

TEST_F(StorageServiceTest, AFailedAutomaticRunSaysSoInTheSnapshot) {
  Automatic();
  held->failure = kUnavailable;
  service->CleanAutomatically(ctx);
  EXPECT_EQ(notified.load(), 1) << "told also when it failed";
  held->failure = {};
  auto snapshot = service->Snapshot(ctx);
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  // The service keeps the notice from the failed run and shows it in a later snapshot.
  EXPECT_EQ(snapshot->Notice, kAutomaticFailedNotice);
  EXPECT_TRUE(snapshot->LastCleanedAt.empty()) << "a failed cleaning is not recorded";
}

}  // namespace
}  // namespace quorvel::storage
