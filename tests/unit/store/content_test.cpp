/*
 * Checks what happens to a stored message when freshly downloaded content or reply headers are
 * saved to it: what is replaced, what the row keeps, which sizes are refused, and that a missing
 * row is reported. Each test starts from one old-style message, written past the store through a
 * raw connection to the same file. It then calls the store and compares the message read back, or
 * the raw column text, with what was there before. The stored and the downloaded message differ in
 * nearly every field, so a value taken from the wrong side shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"
#include "core/utf8.h"
#include "modules/mail/json.h"
#include "unit/store/store_fixture.h"

namespace quorvel::sqlite {
namespace {

using testing::Raw;
using testing::TempDir;

constexpr const char* kAccount = "0b7c7a52-3c1e-4f55-9a7e-2f4f3c1d8e61";
constexpr const char* kID = "inbox-7-42";

// A message of the old content model: text body only, version 0.
mail::Message Legacy() {
  mail::Message m;
  m.AccountID = kAccount;
  m.ID = kID;
  // The non-ASCII capital makes the search text check cover lower-casing beyond ASCII.
  m.Sender = "Ädam Sender";
  m.Address = "adam@example.com";
  m.Initials = "Ä";
  m.Color = "sage";
  m.Subject = "Quarterly Report";
  m.Preview = "the stored preview";
  m.ReceivedAt = "2026-01-02T03:04:05Z";
  // Unread, starred and folder are the opposite of, or different from, what Fetched() carries, so
  // an overwrite by a save would be seen.
  m.Unread = true;
  m.Starred = true;
  m.Folder = "archive";
  m.Recipients = {"old@example.org"};
  m.Body = std::vector<std::string>{"old text"};
  m.Attachments = std::vector<mail::Attachment>{};
  return m;
}

// Legacy() as a single-message read gives it back (the image column holds []).
mail::Message LegacyAsRead() {
  mail::Message m = Legacy();
  m.InlineImages = std::vector<mail::InlineImage>{};
  return m;
}

// The same message as a receiver hands it over after downloading it again.
mail::Message Fetched() {
  mail::Message m;
  // The account is left unset: SaveContent gets the account and message ID as arguments.
  m.ID = kID;
  m.Sender = "Someone Else";
  m.Address = "else@example.com";
  m.Subject = "A different subject";
  m.Preview = "a different preview";
  m.Folder = "inbox";
  m.Unread = false;
  m.Starred = false;
  m.Recipients = {"new@example.org", "cc@example.org"};
  m.ReplyHeaders = mail::ReplyHeaders{"<m42@example.com>", "replies@example.com",
                                      std::vector<std::string>{"<r1@example.com>"}};
  // Capitals and quotes make both the lower-casing and the JSON escaping visible in the stored
  // search text.
  m.Body = std::vector<std::string>{"Fresh WORDS \"quoted\""};
  m.HTMLBody = "<p>Fresh</p>";
  m.InlineImages = std::vector<mail::InlineImage>{{"logo", "data:image/png;base64,AAAA"}};
  m.ContentVersion = 1;
  return m;
}

class StoreContent : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("mailbox.db");
    // The store is opened first because the raw inserts below need its tables in the new file.
    auto opened = Store::Open(ctx, path_, "");
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    store_ = *opened;
    raw_ = std::make_unique<Raw>(path_);
    raw_->InsertAccount(kAccount);
    raw_->InsertMessage(Legacy());
  }
  void TearDown() override { store_->Close(); }

  // A failed read is recorded and gives an empty message, so the caller's comparisons fail instead
  // of reading a missing value.
  mail::Message Stored() {
    auto got = store_->Get(ctx, {kAccount, kID});
    EXPECT_TRUE(got.has_value()) << got.error().Text();
    return got.has_value() ? *got : mail::Message{};
  }
  std::string Row() {
    // Joins six columns into one string, so that a single comparison shows whether any of them
    // changed. There is no WHERE, as the tests keep exactly one message in the table. In SQL a
    // single NULL among the columns would make the whole result NULL.
    return raw_->Text(
        "SELECT summary || '|' || body || '|' || html_body || '|' || inline_images || '|' || "
        "content_version || '|' || search_text FROM messages");
  }

  Context ctx = Context::Background();
  TempDir dir_;
  std::string path_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<Raw> raw_;
};

TEST_F(StoreContent, ReplacesContentAndKeepsTheRowsOwnState) {
  ASSERT_FALSE(store_->SaveContent(ctx, kAccount, kID, Fetched()));
  mail::Message got = Stored();

  EXPECT_EQ(got.Body, Fetched().Body);
  EXPECT_EQ(got.HTMLBody, "<p>Fresh</p>");
  EXPECT_EQ(got.InlineImages, Fetched().InlineImages);
  EXPECT_EQ(got.ContentVersion, 1);
  EXPECT_EQ(got.Recipients, Fetched().Recipients);
  EXPECT_EQ(got.ReplyHeaders, Fetched().ReplyHeaders);

  // From here on the row's own values must win, although the saved message carried others, such as
  // "inbox" for the folder and false for both flags.
  EXPECT_TRUE(got.Unread);
  EXPECT_TRUE(got.Starred);
  EXPECT_EQ(got.Folder, "archive");
  EXPECT_EQ(got.Sender, "Ädam Sender");
  EXPECT_EQ(got.Address, "adam@example.com");
  EXPECT_EQ(got.Subject, "Quarterly Report");
  EXPECT_EQ(got.Preview, "the stored preview");
  EXPECT_EQ(got.ReceivedAt, "2026-01-02T03:04:05Z");

  // Sender, address, subject and the body's JSON array text as stored.
  EXPECT_EQ(raw_->Text("SELECT search_text FROM messages"),
            utf8::Lower("Ädam Sender adam@example.com Quarterly Report ") +
                R"(["fresh words \"quoted\""])");
  // None of these words were in the old body, so a hit shows that searching uses the new content.
  mail::ListRequest search;
  search.Query = "fresh words";
  search.Limit = 10;
  auto page = store_->List(ctx, search);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Total, 1);
  // The "to:" search sees the new recipients and no longer the old one.
  for (const auto& [query, total] :
       {std::pair{"to:cc@example.org", 1}, {"to:old@example.org", 0}}) {
    search.Query = query;
    page = store_->List(ctx, search);
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->Total, total) << query;
  }
}

TEST_F(StoreContent, AbsentRecipientsAndReplyHeadersLeaveTheStoredOnes) {
  auto first = Fetched();
  ASSERT_FALSE(store_->SaveContent(ctx, kAccount, kID, first));
  auto bare = Fetched();
  // Empty recipients and unset reply headers count as "not given", not as a request to clear. The
  // changed body proves that this second save did take effect.
  bare.Recipients.clear();
  bare.ReplyHeaders.reset();
  bare.Body = std::vector<std::string>{"second"};
  ASSERT_FALSE(store_->SaveContent(ctx, kAccount, kID, bare));
  mail::Message got = Stored();
  EXPECT_EQ(got.Body, bare.Body);
  EXPECT_EQ(got.Recipients, first.Recipients);
  EXPECT_EQ(got.ReplyHeaders, first.ReplyHeaders);
}

TEST_F(StoreContent, ReplyHeadersWithoutReferencesReplaceTheStoredChain) {
  ASSERT_FALSE(store_->SaveContent(ctx, kAccount, kID, Fetched()));
  auto next = Fetched();
  next.ReplyHeaders = mail::ReplyHeaders{"<other@example.com>", "", std::nullopt};
  ASSERT_FALSE(store_->SaveContent(ctx, kAccount, kID, next));
  EXPECT_EQ(Stored().ReplyHeaders, next.ReplyHeaders);
}

TEST_F(StoreContent, ContentOverALimitIsRefusedAndTheRowStays) {
  auto images = [](std::size_t n, std::size_t dataBytes) {
    return std::vector<mail::InlineImage>(n, {"c", std::string(dataBytes, 'A')});
  };
  // The JSON of one image is its data plus 26 bytes: [{"cid":"c","dataUrl":""}].
  constexpr std::size_t kImagesJSON = 9437184;
  struct Case {
    const char* name;
    std::string html;
    std::vector<mail::InlineImage> images;
    bool accepted;
  };
  // Each limit is tried at its exact value and one step above. For the image JSON, 9437184 - 26
  // bytes of data plus the 26 around them give 9437184, which is accepted; one more data byte
  // gives 9437185, which is refused.
  const Case cases[] = {
      {"HTML of exactly 2 MiB", std::string(2097152, 'h'), {}, true},
      {"HTML one byte over 2 MiB", std::string(2097153, 'h'), {}, false},
      {"200 inline images", "", images(200, 8), true},
      {"201 inline images", "", images(201, 8), false},
      {"image JSON of exactly 9 MiB", "", images(1, kImagesJSON - 26), true},
      {"image JSON one byte over 9 MiB", "", images(1, kImagesJSON - 25), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh legacy row, so content saved by an accepted case cannot reach
    // the next comparison.
    raw_->Exec("DELETE FROM messages");
    raw_->InsertMessage(Legacy());
    const std::string before = Row();
    auto m = Fetched();
    m.HTMLBody = c.html;
    m.InlineImages = c.images;
    Error err = store_->SaveContent(ctx, kAccount, kID, m);
    if (c.accepted) {
      EXPECT_FALSE(err) << err.Text();
      // Guards against a save that reports success but writes nothing.
      EXPECT_NE(Row(), before);
    } else {
      EXPECT_TRUE(err.Is(kInvalidArgument)) << err.Text();
      // A refused save must leave no part behind, not even the fields that were within their
      // limits.
      EXPECT_EQ(Row(), before);
    }
  }
}

TEST_F(StoreContent, MissingRowIsNotFound) {
  // Both halves of the key count: a known account with another ID, then the known ID under another
  // account. Clearing reply headers on a missing row is an error as well.
  EXPECT_TRUE(store_->SaveContent(ctx, kAccount, "inbox-7-43", Fetched()).Is(kNotFound));
  EXPECT_TRUE(store_->SaveContent(ctx, "other", kID, Fetched()).Is(kNotFound));
  EXPECT_TRUE(store_->SaveReplyHeaders(ctx, kAccount, "inbox-7-43", std::nullopt).Is(kNotFound));
}

TEST_F(StoreContent, SaveReplyHeadersSetsOnlyThatMember) {
  const std::string before = Row();
  const mail::ReplyHeaders headers{"<m42@example.com>", "", std::vector<std::string>{}};
  ASSERT_FALSE(store_->SaveReplyHeaders(ctx, kAccount, kID, headers));
  mail::Message got = Stored();
  EXPECT_EQ(got.ReplyHeaders, headers);
  // Comparing the whole message, with just the headers swapped in, shows that no other member
  // moved.
  auto expected = LegacyAsRead();
  expected.ReplyHeaders = headers;
  EXPECT_EQ(got, expected);

  ASSERT_FALSE(store_->SaveReplyHeaders(ctx, kAccount, kID, std::nullopt));
  // Clearing writes a JSON null and keeps the key: json_type gives the text "null" for that, but
  // SQL NULL for a path that does not exist. The message therefore reads as it did at the start
  // while the row text differs.
  EXPECT_EQ(raw_->Text("SELECT json_type(summary, '$.replyHeaders') FROM messages"), "null");
  EXPECT_EQ(Stored(), LegacyAsRead());
  EXPECT_NE(Row(), before);
}

TEST_F(StoreContent, SaveReplyHeadersRefusesJSONOver16KiB) {
  const std::string before = Row();
  mail::ReplyHeaders headers{"", "", std::nullopt};
  // The size of the JSON with an empty message ID. An 'x' needs no escaping and adds exactly one
  // byte, so the padded ID brings the JSON to 16384 bytes, the largest size accepted.
  const std::size_t overhead = mail::Encode(headers).size();
  headers.MessageID = std::string(16384 - overhead, 'x');
  ASSERT_FALSE(store_->SaveReplyHeaders(ctx, kAccount, kID, headers));
  EXPECT_EQ(Stored().ReplyHeaders, headers);

  // The accepted save changed the row; a fresh one makes the comparison with `before` valid again.
  // The extra 'x' then gives 16385 bytes.
  raw_->Exec("DELETE FROM messages");
  raw_->InsertMessage(Legacy());
  headers.MessageID += 'x';
  EXPECT_TRUE(store_->SaveReplyHeaders(ctx, kAccount, kID, headers).Is(kInvalidArgument));
  EXPECT_EQ(Row(), before);
}

}  // namespace
}  // namespace quorvel::sqlite
