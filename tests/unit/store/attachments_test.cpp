/*
 * Tests AttachmentStore directly on a SQLite connection of its own: lists of a message's files,
 * the cached contents, and the limits on both. A full Store is opened once and closed again, just
 * to create the tables. The tests save and read through AttachmentStore, and use a separate raw
 * connection to look at what the rows really hold.
 */
#include "adapters/storage/sqlite/attachments.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "modules/attachments/errors.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using attachments::Content;
using attachments::File;
using attachments::Key;
using testing::Raw;
using testing::TempDir;

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";

class AttachmentQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    auto opened = Store::Open(Context::Background(), path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    (*opened)->Close();
    raw_ = std::make_unique<Raw>(path_);
    raw_->InsertAccount(kAccount);
    // Both messages are stored with the folder inbox, so just the id sets the draft apart from the
    // received message.
    for (const char* id : {"inbox-1-2", "draft-9"}) {
      mail::Message m;
      m.AccountID = kAccount;
      m.ID = id;
      m.ReceivedAt = "2025-01-01T00:00:00Z";
      m.Folder = "inbox";
      m.Subject = "s";
      m.Body = std::vector<std::string>{"b"};
      raw_->InsertMessage(m);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // SQLite applies this setting to each connection separately, so it has to be turned on for
    // this new one.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    connection_ = std::make_unique<Connection>(db);
    store_ = std::make_unique<AttachmentStore>(*connection_);
  }

  const Context ctx_ = Context::Background();
  const mail::MessageKey message_{kAccount, "inbox-1-2"};
  TempDir dir_;
  std::string path_;
  std::unique_ptr<Raw> raw_;
  // Declared before store_, which is built on it, so that store_ is destroyed first.
  std::unique_ptr<Connection> connection_;
  std::unique_ptr<AttachmentStore> store_;
};

TEST_F(AttachmentQueries, CatalogueRoundTripInIdentifierOrder) {
  auto before = store_->FileList(ctx_, message_);
  ASSERT_TRUE(before);
  // For a received message, false means that no list has been saved yet, which differs from a
  // saved list that is empty.
  EXPECT_FALSE(before->Found);

  // Given out of identifier order, and with a name holding two characters that are replaced:
  // b<>.pdf is stored as b__.pdf.
  std::vector<File> files = {{"2", "b<>.pdf", "application/pdf", 5 * 1024 * 1024, false, "base64"},
                             {"1", "a.txt", "text/plain", 1536, false, ""}};
  ASSERT_FALSE(store_->SaveFileList(ctx_, message_, files));
  auto listed = store_->FileList(ctx_, message_);
  ASSERT_TRUE(listed) << listed.error().Text();
  EXPECT_TRUE(listed->Found);
  ASSERT_EQ(listed->Files.size(), 2u);
  EXPECT_EQ(listed->Files[0].ID, "1");
  EXPECT_EQ(listed->Files[1], (File{"2", "b__.pdf", "application/pdf", 5242880, false, "base64"}));
  // The message summary keeps the order in which the files were given, while FileList sorts by
  // identifier. Sizes are divided by 1024: 5242880 becomes 5120.0 KB and 1536 becomes 1.5 KB.
  EXPECT_EQ(raw_->Text("SELECT json_extract(summary, '$.attachments') FROM messages WHERE id = "
                       "'inbox-1-2'"),
            "[{\"name\":\"b__.pdf\",\"size\":\"约 5120.0 KB\",\"type\":\"application/pdf\"},"
            "{\"name\":\"a.txt\",\"size\":\"约 1.5 KB\",\"type\":\"text/plain\"}]");
  EXPECT_EQ(raw_->Int("SELECT has_attachments FROM messages WHERE id = 'inbox-1-2'"), 1);
}

TEST_F(AttachmentQueries, ResavingKeepsCachedData) {
  ASSERT_FALSE(store_->SaveFileList(ctx_, message_, {{"1", "a", "text/plain", 3, false, ""}}));
  // The content claims 0 bytes, but the stored size is taken from the data, so it reads back as 3.
  ASSERT_FALSE(store_->SaveFile(ctx_, Key{message_, "1"},
                                Content{{"1", "a", "text/plain", 0, false, ""}, "abc"}));
  // Saves the same list again with cached false. The flag passed in must not discard the bytes
  // already held or mark the file as not cached.
  ASSERT_FALSE(store_->SaveFileList(ctx_, message_, {{"1", "a", "text/plain", 3, false, ""}}));
  auto listed = store_->FileList(ctx_, message_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->Files.size(), 1u);
  EXPECT_TRUE(listed->Files[0].Cached);
  auto data = store_->FileData(ctx_, Key{message_, "1"});
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ(data->Data, "abc");
  EXPECT_TRUE(data->File.Cached);
  EXPECT_EQ(data->File.Bytes, 3);
}

TEST_F(AttachmentQueries, RefusedCataloguesSaveNothing) {
  std::vector<File> tooMany(201, File{"x", "n", "t", 1, false, ""});
  // Every file gets its own identifier, so the list is refused for its length of 201 and not for
  // duplicates.
  for (std::size_t i = 0; i < tooMany.size(); ++i) tooMany[i].ID = "f" + std::to_string(i);
  EXPECT_TRUE(store_->SaveFileList(ctx_, message_, tooMany).Is(attachments::kAttachmentInvalid));
  // The valid file comes first, so the zero counts below show that a bad entry later in the list
  // leaves nothing half saved.
  std::vector<File> badID = {{"ok", "a", "t", 1, false, ""}, {"-bad", "b", "t", 1, false, ""}};
  EXPECT_TRUE(store_->SaveFileList(ctx_, message_, badID).Is(attachments::kAttachmentInvalid));
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM attachment_files"), 0);
  EXPECT_EQ(raw_->Int("SELECT count(*) FROM attachment_catalogs"), 0);
}

TEST_F(AttachmentQueries, EmptyContentCountsAsCached) {
  Key key{message_, "e"};
  EXPECT_TRUE(store_->FileData(ctx_, key).error().Is(attachments::kAttachmentUnavailable));
  // No list was saved before, and the content disagrees with its key. The key's id e wins over
  // other, and the real length 0 wins over the claimed 99.
  ASSERT_FALSE(
      store_->SaveFile(ctx_, key, Content{{"other", "e.txt", "text/plain", 99, false, ""}, ""}));
  auto data = store_->FileData(ctx_, key);
  ASSERT_TRUE(data) << data.error().Text();
  EXPECT_EQ(data->Data, "");
  EXPECT_EQ(data->File.ID, "e");
  EXPECT_EQ(data->File.Bytes, 0);
  // Empty data is stored as a blob of length zero. NULL has to stay distinct from it, because a
  // row without data does not count as cached.
  EXPECT_EQ(raw_->Int("SELECT data IS NOT NULL FROM attachment_files WHERE id = 'e'"), 1);
}

TEST_F(AttachmentQueries, StoringOver20MiBIsInvalid) {
  // Exactly one byte over the limit, so the test marks the first length that is refused.
  Content big{{"b", "b", "t", 0, false, ""}, std::string(attachments::kMaxContentBytes + 1, 'x')};
  EXPECT_TRUE(store_->SaveFile(ctx_, Key{message_, "b"}, big).Is(attachments::kAttachmentInvalid));
}

TEST_F(AttachmentQueries, DraftListIsFoundWithoutCatalogue) {
  // Unlike a received message, a draft without a saved list reports Found with no files, so a
  // caller does not take the list as missing.
  auto listed = store_->FileList(ctx_, {kAccount, "draft-9"});
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->Found);
  EXPECT_TRUE(listed->Files.empty());
}

}  // namespace
}  // namespace quorvel::sqlite
