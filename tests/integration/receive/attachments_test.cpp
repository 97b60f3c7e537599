// The attachment catalogue and downloads of received mail against Dovecot:
// what BODYSTRUCTURE lists, what a download brings, and that neither marks
// the message read.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

#include "adapters/providers/imap/receiver.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "integration/receive/receive_fixture.h"
#include "modules/attachments/errors.h"
#include "modules/attachments/service.h"

namespace quorvel::receivetest {
namespace {

// Encodes and breaks the text into lines of 76 characters, the longest MIME allows for base64.
// 5000 bytes become 6668 characters: 87 full lines and one of 56. The last line ends in CRLF too,
// so a boundary can follow directly; empty data gives an empty string.
std::string Base64Lines(std::string_view data) {
  std::string encoded = Base64Encode(data);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76) out += encoded.substr(i, 76) + "\r\n";
  return out;
}

// Repeatable binary content, different for each seed. The bytes for seed 1 begin 7, 138. The i /
// 251 term shifts the pattern, which would otherwise repeat every 256 bytes and could hide a
// misplaced block.
std::string Bytes(std::size_t n, unsigned seed) {
  std::string out(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xff);
  return out;
}

// Ends with the empty line that closes the header, so the caller goes on directly with "--" and
// the boundary.
std::string Head(const std::string& subject, const std::string& boundary) {
  return "From: Files <files@example.com>\r\nTo: alice@example.org\r\nSubject: " + subject +
         "\r\nDate: Wed, 17 Jul 2024 09:30:00 +0200\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"" +
         boundary + "\"\r\n\r\n";
}

const std::string kPDF = Bytes(5000, 1);
// The line break before a boundary belongs to the boundary (RFC 2046 §5.1.1).
const std::string kNotes = "Zeile mit Umlauten: \xc3\xa4\xc3\xb6\xc3\xbc = gleich\r\nzweite Zeile";
const std::string kPNG = Bytes(700, 2);

// The alternative texts form part 1, which makes the PDF part 2 and the notes part 3. One is
// base64 and the other quoted-printable, so both decoders are used.
std::string Nested() {
  return Head("nested", "outer") +
         "--outer\r\nContent-Type: multipart/alternative; boundary=\"alt\"\r\n\r\n"
         "--alt\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nplain\r\n"
         "--alt\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>html</p>\r\n--alt--\r\n"
         "--outer\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
         "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(kPDF) +
         "--outer\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "Content-Disposition: attachment; filename=\"notes.txt\"\r\n"
         "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
         "Zeile mit Umlauten: =C3=A4=C3=B6=C3=BC =3D gleich\r\nzweite Zeile\r\n--outer--\r\n";
}

// Two ways to write a name outside ASCII: an RFC 2231 filename split into two percent-encoded
// pieces that must be joined, and an encoded word in GBK. The second file has no
// Content-Disposition, so its name parameter alone must get it listed.
std::string Names() {
  return Head("names", "b") +
         "--b\r\nContent-Type: text/plain\r\n\r\nsee files\r\n"
         "--b\r\nContent-Type: application/octet-stream\r\n"
         "Content-Disposition: attachment;\r\n filename*0*=utf-8''%E5%B9%B4%E5%BA%A6;\r\n"
         " filename*1*=%E6%8A%A5%E5%91%8A.txt\r\n\r\nyear\r\n"
         "--b\r\nContent-Type: application/vnd.ms-excel; name=\"=?GBK?B?yv2+3bHtLnhscw==?=\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines("sheet") + "--b--\r\n";
}

// The same picture twice. The inline logo is shown by the HTML through its Content-ID and stays
// out of the catalogue; the photo has a Content-ID as well, but is declared an attachment and is
// listed.
std::string Images() {
  return Head("images", "m") +
         "--m\r\nContent-Type: multipart/related; boundary=\"r\"\r\n\r\n"
         "--r\r\nContent-Type: text/html\r\n\r\n<img src=\"cid:logo@x\">\r\n"
         "--r\r\nContent-Type: image/png; name=\"logo.png\"\r\nContent-ID: <logo@x>\r\n"
         "Content-Disposition: inline\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(kPNG) +
         "--r--\r\n"
         "--m\r\nContent-Type: image/png; name=\"photo.png\"\r\nContent-ID: <photo@x>\r\n"
         "Content-Disposition: attachment\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(kPNG) + "--m--\r\n";
}

// A message with an attachment of its own. inner.zip must not be listed for the outer message.
const std::string kInner =
    "From: inner@example.com\r\nSubject: inner\r\nContent-Type: multipart/mixed; "
    "boundary=\"i\"\r\n\r\n"
    "--i\r\nContent-Type: text/plain\r\n\r\ninner text\r\n"
    "--i\r\nContent-Type: application/zip; name=\"inner.zip\"\r\n\r\nzip\r\n--i--\r\n";

// The attached message carries no file name, so the catalogue has to supply its placeholder. It
// counts as one file, part 2, whatever it contains.
std::string Attached() {
  return Head("attached", "a") +
         "--a\r\nContent-Type: text/plain\r\n\r\nforwarded\r\n"
         "--a\r\nContent-Type: message/rfc822\r\n\r\n" +
         kInner + "\r\n--a--\r\n";
}

// 20971521 is 20 * 1024 * 1024 + 1, one byte over 20 MiB. In base64 that is nearly 28 million
// characters.
std::string Large() {
  return Head("large", "l") +
         "--l\r\nContent-Type: text/plain\r\n\r\nbig\r\n"
         "--l\r\nContent-Type: application/zip; name=\"big.zip\"\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Base64Lines(Bytes(20971521, 3)) + "--l--\r\n";
}

class AttachmentsAgainstDovecot : public ReceiveFixture {
 protected:
  void SetUp() override {
    // Runs first, because the attachment service is built on the fixture's store and vaults and so
    // sees the messages that the fixture's synchronization stores.
    ReceiveFixture::SetUp();
    files = std::make_shared<attachments::Service>(store, vaults.AccountVault(vaults.passwords),
                                                   std::make_shared<imap::Receiver>(), nullptr);
  }
  // Stored identifiers by subject.
  std::map<std::string, std::string> BySubject(const std::string& accountID) {
    // A message that can't be loaded is skipped and of two equal subjects the later one wins.
    // Either makes the map smaller than the number of messages, which the test checks.
    std::map<std::string, std::string> out;
    for (const auto& id : StoredIDs(accountID)) {
      auto message = store->Get(ctx, {accountID, id});
      if (message) out[message->Subject] = id;
    }
    return out;
  }
  // Reads the stored column through a connection of its own instead of the service under test. A
  // missing row counts as false.
  bool HasAttachments(const std::string& accountID, const std::string& id) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open((dir->path() / "mailbox.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT has_attachments FROM messages WHERE account_id = ? AND id = ?",
                       -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, accountID.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, id.c_str(), -1, SQLITE_TRANSIENT);
    bool flag = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) != 0;
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return flag;
  }

  std::shared_ptr<attachments::Service> files;
};

TEST_F(AttachmentsAgainstDovecot, CatalogueDownloadsAndBounds) {
  // Put on the server before the account is connected, so the synchronization below finds all
  // five.
  for (const auto& raw : {Nested(), Names(), Images(), Attached(), Large()}) Append("alice", raw);
  mail::Account account = ConnectUser("alice");
  ASSERT_FALSE(SyncToEnd(account.ID).Error);
  auto ids = BySubject(account.ID);
  // Must hold before the subjects are looked up: `ids[...]` would quietly give an empty identifier
  // for a missing one.
  ASSERT_EQ(ids.size(), 5u);

  struct Expected {
    std::string subject;
    std::vector<std::pair<std::string, std::string>> files;  // id, name
  };
  // The identifiers are MIME part numbers. Part 1 is the text in each message, so files start at
  // 2. The order of the list is compared too.
  const Expected expected[] = {
      {"nested", {{"2", "report.pdf"}, {"3", "notes.txt"}}},
      {"names", {{"2", "年度报告.txt"}, {"3", "数据表.xls"}}},
      {"images", {{"2", "photo.png"}}},
      {"attached", {{"2", "未命名附件"}}},
      {"large", {{"2", "big.zip"}}},
  };
  // The size listed for each file, by subject and identifier; the downloads check their progress
  // totals against it.
  std::map<std::pair<std::string, std::string>, std::int64_t> announced;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.subject);
    const mail::MessageKey key{account.ID, ids[e.subject]};
    // Read before List is called, so the value can only come from receiving the message.
    const bool flagAtReceive = HasAttachments(account.ID, key.ID);
    auto listed = files->List(ctx, key);
    ASSERT_TRUE(listed) << listed.error().Text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& f : *listed) {
      got.emplace_back(f.ID, f.Name);
      announced[{e.subject, f.ID}] = f.Bytes;
    }
    EXPECT_EQ(got, e.files);
    // The MIME reader at receive time and the catalogue agree; the large
    // message was stored from its head only.
    if (e.subject != "large") EXPECT_EQ(flagAtReceive, !listed->empty());
  }

  struct Download {
    std::string subject, id, bytes;
  };
  const Download downloads[] = {{"nested", "2", kPDF},
                                {"nested", "3", kNotes},
                                {"images", "2", kPNG},
                                {"names", "3", "sheet"}};
  for (const auto& d : downloads) {
    SCOPED_TRACE(d.subject + " " + d.id);
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto content = files->Download(
        ctx, {{account.ID, ids[d.subject]}, d.id},
        [&](std::int64_t current, std::int64_t total) { progress.emplace_back(current, total); });
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(content->Data, d.bytes);
    // After the download the size is that of the decoded data: 5000 for report.pdf, whose encoded
    // form has more than 6668 characters.
    EXPECT_EQ(content->File.Bytes, static_cast<std::int64_t>(d.bytes.size()));
    ASSERT_FALSE(progress.empty());
    const std::int64_t total = announced[{d.subject, d.id}];
    // The count must grow with every report, so a repeated or falling value fails.
    for (std::size_t i = 0; i < progress.size(); ++i) {
      // The total is the announced (encoded) size, which the progress reaches.
      if (i > 0) EXPECT_GT(progress[i].first, progress[i - 1].first);
      EXPECT_EQ(progress[i].second, total);
    }
    EXPECT_EQ(progress.back().first, total);
    // Cached now: the stored record has the decoded length.
    auto again = files->Download(ctx, {{account.ID, ids[d.subject]}, d.id},
                                 [](std::int64_t, std::int64_t) {});
    ASSERT_TRUE(again);
    // The second download must give the same decoded bytes, not the encoded text.
    EXPECT_EQ(again->Data, d.bytes);
  }
  // Nothing read, nothing marked.
  const std::string nestedUID = ids["nested"].substr(ids["nested"].rfind('-') + 1);
  // The UID is what follows the last '-' of the stored identifier. In IMAP an ordinary body fetch
  // sets \Seen, so its absence after two files were downloaded from this message shows that they
  // were fetched without marking it.
  EXPECT_EQ(ServerFlags("alice", static_cast<std::uint32_t>(std::stoul(nestedUID))).find("\\Seen"),
            std::string::npos);

  // No progress callback is given here.
  auto large = files->Download(ctx, {{account.ID, ids["large"]}, "2"}, {});
  ASSERT_FALSE(large);
  EXPECT_TRUE(large.error().Is(attachments::kAttachmentTooLarge)) << large.error().Text();
  auto cached = store->FileData(ctx, {{account.ID, ids["large"]}, "2"});
  // The refused download has left no content in the store.
  EXPECT_TRUE(cached.error().Is(attachments::kAttachmentUnavailable));
}

}  // namespace
}  // namespace quorvel::receivetest
