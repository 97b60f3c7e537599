/*
 * Pins how relay messages and pages turn into the mailbox's own form. DecodePage reads the JSON,
 * CheckPage judges a page against the cursor that was sent, MapMessage converts one message, and
 * RemoteUUID takes a mapped identifier back to the relay's. The MapMessage tests start from one
 * valid message and change it, with the last argument choosing between a summary and full content.
 * Bad messages and pages must fail with kMessageInvalid, bad identifiers with kAccountInvalid.
 */
#include "modules/relay/remote_message.h"

#include <gtest/gtest.h>

#include "core/codes.h"

namespace quorvel::relay {
namespace {

const std::string kAccount = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kMessage = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// The baseline must pass MapMessage unchanged, or the refusal cases would prove nothing about the
// field they alter.
RemoteMessage Valid() {
  RemoteMessage m;
  m.ID = kMessage;
  m.Mailbox = "box@relay.example";
  m.Sender = "Ann Lee";
  m.Address = "ann@example.com";
  m.Subject = "Hello";
  m.Preview = "first line";
  m.Date = 1714552200123;  // 2024-05-01T08:30:00.123Z
  m.Read = true;
  m.Starred = true;
  return m;
}

TEST(MapMessage, Summary) {
  auto m = MapMessage(Valid(), kAccount, "box@relay.example", false);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->ID, "remote-" + kMessage);
  EXPECT_EQ(m->AccountID, kAccount);
  EXPECT_EQ(m->Sender, "Ann Lee");
  EXPECT_EQ(m->Initials, "A");
  EXPECT_EQ(m->Color, "sage");
  // The relay's date is in milliseconds; the mapped time drops the trailing 123 and keeps whole
  // seconds.
  EXPECT_EQ(m->ReceivedAt, "2024-05-01T08:30:00Z");
  EXPECT_FALSE(m->Unread);
  EXPECT_TRUE(m->Starred);
  EXPECT_EQ(m->Folder, "inbox");
  EXPECT_EQ(m->Body, std::vector<std::string>{});
  EXPECT_EQ(m->Attachments, std::vector<mail::Attachment>{});
  // Version 0 and absent reply headers mark a message mapped without content; the Content test
  // expects 1 and headers present.
  EXPECT_EQ(m->ContentVersion, 0);
  EXPECT_FALSE(m->ReplyHeaders);
}

// Each row breaks one rule just past its edge where there is one. 253402300800000 is the first
// millisecond of year 10000, and 243 bytes plus the 12 of "@example.com" make an address of 255.
TEST(MapMessage, Refusals) {
  struct Case {
    const char* name;
    void (*change)(RemoteMessage&);
  } cases[] = {
      {"identifier not a uuid", [](RemoteMessage& m) { m.ID = "m-1"; }},
      {"another mailbox", [](RemoteMessage& m) { m.Mailbox = "other@relay.example"; }},
      {"date zero", [](RemoteMessage& m) { m.Date = 0; }},
      {"date after 9999", [](RemoteMessage& m) { m.Date = 253402300800000; }},
      {"subject of 4097 bytes", [](RemoteMessage& m) { m.Subject = std::string(4097, 's'); }},
      {"sender address of 255 bytes",
       [](RemoteMessage& m) { m.Address = std::string(243, 'a') + "@example.com"; }},
      {"101 files", [](RemoteMessage& m) { m.Attachments.resize(101); }},
      {"content over 8 MiB",
       [](RemoteMessage& m) {
         // 4,194,304 and 4,194,305 bytes add up to 8,388,609, one more than 8 MiB, split over both
         // bodies.
         m.Text = std::string(4194304, 't');
         m.HTML = std::string(4194305, 'h');
       }},
  };
  for (const auto& c : cases) {
    RemoteMessage m = Valid();
    c.change(m);
    // True asks for content, so the rows on files and bodies run with it requested.
    auto mapped = MapMessage(m, kAccount, "box@relay.example", true);
    ASSERT_FALSE(mapped) << c.name;
    EXPECT_TRUE(mapped.error().Is(kMessageInvalid)) << c.name;
  }
}

TEST(MapMessage, Bounds) {
  RemoteMessage m = Valid();
  // Differs from the expected mailbox only in case, which must not count as another mailbox.
  m.Mailbox = "BOX@Relay.Example";
  // The last whole second of year 9999, one second before the date refused above.
  m.Date = 253402300799000;
  m.Subject = std::string(4096, 's');
  // With no sender name the address takes its place, and the initial comes from it without being
  // capitalized.
  m.Sender = "";
  m.Address = "zed@example.com";
  // A long preview is cut to 160 instead of refused, unlike a long subject.
  m.Preview = std::string(200, 'p');
  // A summary has only the number of files, so one placeholder entry stands for all three and its
  // size text carries the count.
  m.AttachmentCount = 3;
  auto mapped = MapMessage(m, kAccount, "box@relay.example", false);
  ASSERT_TRUE(mapped) << mapped.error().Text();
  EXPECT_EQ(mapped->ReceivedAt, "9999-12-31T23:59:59Z");
  EXPECT_EQ(mapped->Sender, "zed@example.com");
  EXPECT_EQ(mapped->Initials, "z");
  EXPECT_EQ(mapped->Preview, std::string(160, 'p'));
  ASSERT_EQ(mapped->Attachments->size(), 1u);
  EXPECT_EQ(mapped->Attachments->front().Name, "邮件附件");
  EXPECT_EQ(mapped->Attachments->front().Size, "3 个");

  std::string name;
  // The character takes 3 bytes in UTF-8, so the name is 360 bytes. The cut counts characters, not
  // bytes: 100 of them remain, 300 bytes, and none is split.
  for (int i = 0; i < 120; ++i) name += "名";
  m.Sender = name;
  mapped = MapMessage(m, kAccount, "box@relay.example", false);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->Sender.size(), 100u * 3);
  EXPECT_EQ(mapped->Initials, "名");
}

TEST(MapMessage, Content) {
  RemoteMessage m = Valid();
  // An empty text still yields one empty paragraph in Body, while the HTML is kept apart in
  // HTMLBody.
  m.Text = "";
  m.HTML = "<p>hi</p>";
  m.MessageID = "<a@example.com>";
  // Mixed blanks, tabs and line ends separate the references and leave no empty entries.
  m.References = " <r1@x>\t<r2@x>\n";
  auto mapped = MapMessage(m, kAccount, "box@relay.example", true);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->Body, std::vector<std::string>{""});
  EXPECT_EQ(mapped->HTMLBody, "<p>hi</p>");
  EXPECT_EQ(mapped->ContentVersion, 1);
  ASSERT_TRUE(mapped->ReplyHeaders);
  EXPECT_EQ(mapped->ReplyHeaders->MessageID, "<a@example.com>");
  EXPECT_EQ(mapped->ReplyHeaders->ReplyTo, "ann@example.com");
  EXPECT_EQ(mapped->ReplyHeaders->References, (std::vector<std::string>{"<r1@x>", "<r2@x>"}));

  // Oversized reply headers are dropped as a parsed message's are; the last
  // twenty references are kept.
  m.MessageID = "<" + std::string(511, 'i') + ">";
  // 243 + 12 = 255 bytes, too long for an address, so the reply address falls back to the
  // sender's.
  m.ReplyTo = std::string(243, 'r') + "@example.com";
  m.References.clear();
  for (int i = 0; i < 25; ++i) m.References += "<" + std::to_string(i) + "@x> ";
  mapped = MapMessage(m, kAccount, "box@relay.example", true);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->ReplyHeaders->MessageID, "");
  EXPECT_EQ(mapped->ReplyHeaders->ReplyTo, "ann@example.com");
  // Of the references 0 to 24 the first five go, so the list starts at 5. The size is asserted
  // first because front() needs a list that isn't empty.
  ASSERT_EQ(mapped->ReplyHeaders->References->size(), 20u);
  EXPECT_EQ(mapped->ReplyHeaders->References->front(), "<5@x>");

  m.ReplyTo = "desk@example.com";
  // A references header of 8193 bytes gives an empty list, and the message is still mapped.
  m.References = std::string(8193, 'x');
  mapped = MapMessage(m, kAccount, "box@relay.example", true);
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->ReplyHeaders->ReplyTo, "desk@example.com");
  EXPECT_EQ(mapped->ReplyHeaders->References, std::vector<std::string>{});
}

// When more is promised, the next cursor must be present and differ from the one sent; otherwise a
// caller following cursors would ask for the same page again. The limits of 512 cursor bytes and
// 100 messages hold on a last page too.
TEST(CheckPage, Cases) {
  struct Case {
    const char* name;
    bool hasMore;
    std::string next;
    std::string sent;
    std::size_t messages;
    bool ok;
  } cases[] = {
      {"last page with empty cursor", false, "", "c1", 3, true},
      {"more with a new cursor", true, "c2", "c1", 100, true},
      {"more with the same cursor", true, "c1", "c1", 1, false},
      {"more without a cursor", true, "", "", 1, false},
      {"cursor of 512 bytes", false, std::string(512, 'c'), "", 0, true},
      {"cursor of 513 bytes", false, std::string(513, 'c'), "", 0, false},
      {"101 messages", false, "", "", 101, false},
  };
  for (const auto& c : cases) {
    MessagePage page;
    page.HasMore = c.hasMore;
    page.NextCursor = c.next;
    page.Messages.resize(c.messages);
    Error err = CheckPage(page, c.sent);
    // An empty Error means the page is accepted, hence the negation.
    EXPECT_EQ(!err, c.ok) << c.name;
    if (err) EXPECT_TRUE(err.Is(kMessageInvalid)) << c.name;
  }
}

TEST(DecodePage, LenientAndBounded) {
  // Unknown members such as "extra" and "other" are skipped. The identifier "x" passes here, since
  // its form is checked in MapMessage and not while decoding.
  auto page =
      DecodePage(R"({"messages":[{"id":"x","subject":"s","date":5,"isRead":true,"extra":[1]}],)"
                 R"("page":{"hasMore":true,"nextCursor":"n"},"other":1})");
  ASSERT_TRUE(page);
  ASSERT_EQ(page->Messages.size(), 1u);
  EXPECT_EQ(page->Messages[0].Subject, "s");
  EXPECT_EQ(page->Messages[0].Date, 5);
  EXPECT_TRUE(page->Messages[0].Read);
  EXPECT_TRUE(page->HasMore);
  EXPECT_EQ(page->NextCursor, "n");

  std::string many = R"({"messages":[)";
  // Builds 101 empty messages, one over the page limit, with a comma before each but the first.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + "{}";
  many += "]}";
  // Leniency ends at types: text where a number or a boolean belongs is refused. The last entry
  // points into many, which must stay unchanged until the loop ends.
  const char* bad[] = {"not json", R"({"messages":[{"date":"soon"}]})",
                       R"({"page":{"hasMore":"yes"}})", many.c_str()};
  for (const char* text : bad) {
    auto decoded = DecodePage(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_TRUE(decoded.error().Is(kMessageInvalid)) << text;
  }
}

TEST(RemoteUUID, Cases) {
  // Undoes the "remote-" prefix that MapMessage puts before the relay's identifier.
  EXPECT_EQ(*RemoteUUID("remote-" + kMessage), kMessage);
  // The prefix and a whole UUID are both required: a bare UUID, a bare prefix and one extra
  // character at the end all fail.
  for (const std::string& id :
       std::vector<std::string>{"inbox-1-2", "remote-", "remote-" + kMessage + "x", kMessage}) {
    EXPECT_TRUE(RemoteUUID(id).error().Is(kAccountInvalid)) << id;
  }
}

}  // namespace
}  // namespace quorvel::relay
