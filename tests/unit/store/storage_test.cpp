/*
 * Checks how the store measures, clears and compacts its cached data. Each test starts from seeded
 * rows of a connected and a disconnected account, calls the store, and counts what is left through
 * a second connection to the same file. Clearing depends on category, cutoff time and the kind of
 * row, and it empties attachment rows instead of deleting them. The space freed that way stays in
 * the file as reusable pages until compaction rebuilds it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "adapters/storage/sqlite/store.h"
#include "core/time.h"
#include "modules/attachments/errors.h"
#include "modules/storage/errors.h"
#include "unit/storage/cache_rows.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using namespace storage::testing;
using testing::Raw;
using testing::TempDir;

class StorageQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(ctx_, path_, "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store_ = *opened;
    // The raw connection needs the tables that opening the store has just created, and the seed
    // rows need the raw connection.
    raw_ = std::make_unique<Raw>(path_);
    SeedCacheRows(*raw_);
  }
  void TearDown() override {
    // The second connection goes first, so the store is the last of the two to leave the file.
    raw_.reset();
    store_->Close();
  }
  long long Count(const std::string& sql) { return raw_->Int(sql); }
  // One second ahead of now, so rows stamped within the current second still count as cached
  // before the cutoff.
  static std::int64_t Cutoff() { return UnixSeconds(Now()) + 1; }

  const Context ctx_ = Context::Background();
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StorageQueries, UsageSumsEachKindAndWhatIsCleanable) {
  auto usage = store_->StorageUsage(ctx_);
  ASSERT_TRUE(usage) << usage.error().Text();
  // The totals cover both accounts, while the cleanable amounts leave out the disconnected one.
  EXPECT_EQ(usage->ImagesBytes, kConnectedImage + kDisconnectedImage);
  EXPECT_EQ(usage->AttachmentBytes, kReceivedFile + kDraftFile + kSentFile + kDisconnectedFile);
  EXPECT_EQ(usage->CleanableImages, kConnectedImage);
  EXPECT_EQ(usage->CleanableAttachments, kReceivedFile) << "drafts and sent mail keep theirs";
  EXPECT_EQ(usage->AnalysisBytes, kConnectedAnalysis + kDisconnectedAnalysis);
  // Free pages times page size: 10 free pages of 4096 bytes would give 40960.
  EXPECT_EQ(usage->ReusableBytes, Count("PRAGMA freelist_count") * Count("PRAGMA page_size"));
}

TEST_F(StorageQueries, EachCategoryClearsExactlyItsRows) {
  struct Case {
    const char* category;
    long long images;    // rows left
    long long files;     // rows that still hold bytes
    long long analyses;  // rows left
  };
  // The seed holds 2 images, 4 files with bytes and 2 analyses. "attachments" empties only the
  // received file, giving 2, 3, 2, and "all" combines the effects of the three rows above it.
  const Case cases[] = {
      {"images", 1, 4, 2},
      {"attachments", 2, 3, 2},
      {"temporary", 2, 4, 0},
      {"all", 1, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.category);
    // Every case starts from the same rows. Dependent tables are emptied before messages and
    // accounts, so no delete meets a row that still refers to it.
    raw_->Exec(
        "DELETE FROM message_images; DELETE FROM attachment_files; DELETE FROM ai_analyses; "
        "DELETE FROM attachment_catalogs; DELETE FROM outgoing; DELETE FROM messages; "
        "DELETE FROM accounts;");
    SeedCacheRows(*raw_);
    ASSERT_TRUE(store_->ClearStorageCache(ctx_, c.category, Cutoff()));
    EXPECT_EQ(Count("SELECT count(*) FROM message_images"), c.images);
    EXPECT_EQ(Count("SELECT count(*) FROM attachment_files WHERE data IS NOT NULL"), c.files);
    EXPECT_EQ(Count("SELECT count(*) FROM attachment_files"), 4) << "attachment rows stay";
    EXPECT_EQ(Count("SELECT count(*) FROM ai_analyses"), c.analyses);
    // The image of the disconnected account survives every category, even "images" and "all".
    EXPECT_EQ(
        Count("SELECT count(*) FROM message_images WHERE account_id = '" + kDisconnected + "'"), 1);
  }
}

TEST_F(StorageQueries, ClearedAttachmentsListAsNotCached) {
  ASSERT_TRUE(store_->ClearStorageCache(ctx_, "attachments", Cutoff()));
  const mail::MessageKey received{kConnected, "inbox-1-1"};
  auto listed = store_->FileList(ctx_, received);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->Files.size(), 1u);
  // The row keeps its metadata after its bytes are gone, so the file is still listed by name but
  // marked as not cached.
  EXPECT_FALSE(listed->Files[0].Cached);
  EXPECT_EQ(listed->Files[0].Name, "a.pdf");
  EXPECT_TRUE(
      store_->FileData(ctx_, {received, "1"}).error().Is(attachments::kAttachmentUnavailable))
      << "a download fetches it again";
  auto draft = store_->FileList(ctx_, {kConnected, "draft-1"});
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->Files.at(0).Cached);
}

TEST_F(StorageQueries, OnlyWhatWasCachedBeforeTheCutoffGoes) {
  // With a cutoff of 2000, images from 1000 are old enough and analyses from 3000 are not. The
  // files keep their current stamps, which are far later.
  raw_->Exec("UPDATE message_images SET cached_at = 1000; UPDATE ai_analyses SET cached_at = 3000");
  ASSERT_TRUE(store_->ClearStorageCache(ctx_, "all", 2000));
  EXPECT_EQ(Count("SELECT count(*) FROM message_images"), 1) << "the connected one was older";
  EXPECT_EQ(Count("SELECT count(*) FROM ai_analyses"), 2);
  EXPECT_EQ(Count("SELECT count(*) FROM attachment_files WHERE data IS NOT NULL"), 4)
      << "cached now, after the cutoff";

  // A category must match exactly, so "image" without its final s is refused, and a cutoff of 0 is
  // refused even with the valid "all". The first pair spells out its type because the compiler
  // cannot deduce one from bare braces.
  for (auto [category, cutoff] :
       {std::pair<const char*, std::int64_t>{"image", Cutoff()}, {"", Cutoff()}, {"all", 0}}) {
    EXPECT_TRUE(
        store_->ClearStorageCache(ctx_, category, cutoff).error().Is(storage::kInvalidSettings))
        << category << " " << cutoff;
  }
}

TEST_F(StorageQueries, CompactionShrinksTheFileAndTruncatesTheLog) {
  // Adds 40 files of 64 KiB to a received message, 2,621,440 bytes in all, so clearing them leaves
  // a clear gap in the file.
  raw_->Exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
      "INSERT INTO attachment_files (account_id, message_id, id, metadata, data) "
      "SELECT '" +
      kConnected + "', 'inbox-1-1', 'big' || i, '{}', zeroblob(65536) FROM n");
  raw_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_TRUE(store_->ClearStorageCache(ctx_, "attachments", Cutoff()));
  auto before = store_->StorageUsage(ctx_);
  ASSERT_TRUE(before);
  // Half of the added bytes, 1,310,720, is enough to prove the pages were freed without depending
  // on the exact page layout.
  EXPECT_GT(before->ReusableBytes, 40 * 65536 / 2);
  // Moves the cleared state from the log into the main file, so the size taken next is not missing
  // pending pages.
  raw_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  const auto sizeBefore = std::filesystem::file_size(path_);

  auto compacted = store_->CompactStorage(ctx_);
  ASSERT_TRUE(compacted) << compacted.error().Text();
  EXPECT_LT(std::filesystem::file_size(path_), sizeBefore);
  // The log must still exist but be empty, as file_size throws for a missing file.
  EXPECT_EQ(std::filesystem::file_size(path_ + "-wal"), 0u);
  EXPECT_EQ(store_->StorageUsage(ctx_)->ReusableBytes, 0);
  // The store goes on working on its own connection.
  EXPECT_EQ(store_->StorageUsage(ctx_)->CleanableAttachments, 0);
  std::vector<std::string> leftovers;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    const auto name = entry.path().filename().string();
    if (name.rfind(".quorvel-compaction-", 0) == 0) leftovers.push_back(name);
  }
  EXPECT_TRUE(leftovers.empty());
}

TEST_F(StorageQueries, CompactionEndsWithItsContext) {
  auto [ctx, cancel] = WithCancel(ctx_);
  // Cancelled before the call, so compaction has to notice the context by itself and report it.
  cancel();
  EXPECT_TRUE(store_->CompactStorage(ctx).error().Is(Canceled));
}

}  // namespace
}  // namespace quorvel::sqlite
