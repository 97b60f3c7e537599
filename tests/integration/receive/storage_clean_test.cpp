// Cleaning the attachment cache over a real store filled from Dovecot: the
// message keeps its list of files, shown as not downloaded, and a download
// fetches the bytes from the server again.
#include <gtest/gtest.h>

#include <filesystem>

#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/location/environment.h"
#include "adapters/storage/location/manager.h"
#include "core/crypto.h"
#include "integration/receive/receive_fixture.h"
#include "modules/attachments/service.h"
#include "modules/storage/service.h"

namespace quorvel::receivetest {
namespace {

// Builds a multipart message with a text part followed by a base64 PDF part. IMAP numbers the
// parts from 1, so the attachment is section "2", which the key in the test below uses.
std::string WithAttachment(const std::string& data) {
  return "From: Files <files@example.com>\r\nTo: alice@example.org\r\nSubject: report\r\n"
         "Date: Wed, 17 Jul 2024 09:30:00 +0200\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         "--b\r\nContent-Type: text/plain\r\n\r\nsee the report\r\n"
         "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Encode(data) + "\r\n--b--\r\n";
}

using StorageCleaningAgainstDovecot = ReceiveFixture;

TEST_F(StorageCleaningAgainstDovecot, ClearedAttachmentsAreListedAndDownloadedAgain) {
  const std::string pdf(3000, 'p');
  Append("alice", WithAttachment(pdf));
  auto account = ConnectUser("alice");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  const auto ids = StoredIDs(account.ID);
  ASSERT_EQ(ids.size(), 1u);
  const attachments::Key key{{account.ID, ids[0]}, "2"};
  attachments::Service files(store, vaults.AccountVault(vaults.passwords),
                             std::make_shared<imap::Receiver>(), nullptr);
  // This first download fills the cache; without it the cleaning would have nothing to clear, and
  // Cached would be false from the start.
  ASSERT_TRUE(files.Download(ctx, key, [](std::int64_t, std::int64_t) {}));

  testsupport::TempDir root("quorvel-storage-root");
  // Inside this test the name hides the fixture's manager, which runs syncs. Its value is moved
  // into the environment below and must not be used after that.
  auto manager = location::Manager::Open(root.path().string());
  ASSERT_TRUE(manager) << manager.error().Text();
  std::filesystem::create_directories((*manager)->Directory());
  storage::Service cleaner(store,
                           std::make_shared<location::Environment>(std::move(*manager)), nullptr);
  auto cleaned = cleaner.Clean(ctx, "attachments");
  ASSERT_TRUE(cleaned) << cleaned.error().Text();

  auto listed = files.List(ctx, key.Message);
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->at(0).Name, "report.pdf");
  // The name is still known while the bytes are gone: cleaning drops the content but not the
  // entry.
  EXPECT_FALSE(listed->at(0).Cached);

  // Counts progress calls. At least one shows that the second download reported a transfer, and
  // the equality check shows that the bytes are complete.
  int pieces = 0;
  auto again = files.Download(ctx, key, [&](std::int64_t, std::int64_t) { ++pieces; });
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(again->Data, pdf);
  EXPECT_GE(pieces, 1);
  // Downloading again also fills the cache again, so the entry returns to its state before the
  // cleaning.
  EXPECT_TRUE(files.List(ctx, key.Message)->at(0).Cached);
}

}  // namespace
}  // namespace quorvel::receivetest
