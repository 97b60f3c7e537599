/*
 * Tests the path from raw message text to the parsed result, through four entry points. parseMIME
 * yields the bodies, inline images and attachment lines, ParseRawMessage fills a whole message
 * record, ParseRawFiles returns the listed files with their data, and inlineImage judges one
 * image. Most inputs are assembled by the fixture helpers on top of kTop. Refusals are told apart
 * by code: kMessageTooLarge for size limits, kMessageInvalid for broken structure or an unreadable
 * body.
 */
#include "adapters/mime/parse.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/codes.h"
#include "core/time.h"
#include "modules/attachments/errors.h"
#include "unit/mime/fixtures.h"

namespace quorvel::mime {
namespace {

using namespace quorvel::mime::testing;

// Ends after a header line and not after the blank line, so that a test can add its own
// Content-Type before it closes the header block.
const std::string kTop = "From: a@example.com\r\nSubject: t\r\n";

TEST(ParseMIME, SinglePartWithoutContentTypeIsPlainText) {
  auto parsed = parseMIME("Subject: x\r\n\r\nHello\r\nworld\r\n");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->Body, std::vector<std::string>{"Hello\nworld"});
  EXPECT_EQ(parsed->HTMLBody, "");
}

// In the second row only the CR LF pair becomes a line feed, so the CR before it survives, while
// the lone CR at the very end is trimmed. Trimming also takes the ideographic space U+3000. The
// two invalid bytes in the last row give a single U+FFFD.
TEST(ParseMIME, BodyTextIsTrimmedWithLineFeeds) {
  struct Case {
    const char* name;
    std::string body;
    std::string want;
  } cases[] = {
      {"blank lines around", "\r\n\r\n  Hello\r\nworld \r\n\r\n", "Hello\nworld"},
      {"CR before a CR LF pair", "a\r\r\nb\r", "a\r\nb"},
      {"lone CR kept", "a\rb", "a\rb"},
      {"ideographic spaces", "\xE3\x80\x80\xE4\xB8\xAD\xE3\x80\x80\r\n", "\xE4\xB8\xAD"},
      {"invalid bytes at the end", "abc\xFF\xFE", "abc\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    auto parsed = parseMIME(kTop + "Content-Type: text/plain\r\n\r\n" + c.body);
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->Body, std::vector<std::string>{c.want}) << c.name;
  }
}

TEST(ParseMIME, AlternativeGivesPlainBodyAndHTML) {
  std::string raw = Multipart({TextPart("plain text"), TextPart("<p>html</p>", "text/html")}, kTop,
                              "alternative");
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->Body.front(), "plain text");
  // Unlike the plain body, the HTML is not trimmed and ends in a line feed.
  EXPECT_EQ(parsed->HTMLBody, "<p>html</p>\n");
}

TEST(ParseMIME, HTMLOnlyBodyIsItsText) {
  std::string html =
      "<html><head><style>p{}</style></head><body><p>One</p><div>Two<br>Three</div>"
      "<script>x()</script><svg><text>no</text></svg><ul><li>Four</ul></body></html>";
  auto parsed = parseMIME(kTop + "Content-Type: text/html; charset=utf-8\r\n\r\n" + html);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Style, script and svg content leaves no text. The paragraph, div, br and list item each start
  // a new line, and the unclosed li still yields Four.
  EXPECT_EQ(parsed->Body.front(), "One\nTwo\nThree\nFour");
  // The input has no line break at its end, so the line feed is added by the parser.
  EXPECT_EQ(parsed->HTMLBody, html + "\n");
}

TEST(ParseMIME, NeitherTextNorHTMLGivesTheFallback) {
  std::string raw = Multipart({FilePart("application/pdf", "a.pdf", "%PDF-1.4")}, kTop);
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // A message with only a file still has one body entry, the fixed kNoTextBody text.
  EXPECT_EQ(parsed->Body, std::vector<std::string>{kNoTextBody});
}

// A text of exactly the limit passes and one more byte refuses the whole message. Plain text and
// HTML have separate limits.
TEST(ParseMIME, TextBoundsAreInclusive) {
  struct Case {
    const char* type;
    std::size_t limit;
  } cases[] = {{"text/plain", kMaxPlainText}, {"text/html", kMaxHTML}};
  for (const Case& c : cases) {
    std::string head = kTop + "Content-Type: " + c.type + "\r\n\r\n";
    auto accepted = parseMIME(head + std::string(c.limit, 'a'));
    ASSERT_TRUE(accepted) << c.type << ": " << accepted.error().Text();
    auto refused = parseMIME(head + std::string(c.limit + 1, 'a'));
    ASSERT_FALSE(refused) << c.type;
    EXPECT_TRUE(refused.error().Is(kMessageTooLarge)) << c.type;
  }
  auto plain =
      parseMIME(kTop + "Content-Type: text/plain\r\n\r\n" + std::string(kMaxPlainText, 'a'));
  ASSERT_TRUE(plain);
  // Confirms that a body at the limit comes back at full length and is not cut short.
  EXPECT_EQ(plain->Body.front().size(), kMaxPlainText);
}

// The raw UTF-16 part is twice kMaxPlainText bytes long and still passes, because the limit
// applies to the converted text, where each pair of bytes has become one.
TEST(ParseMIME, LabelledTextIsBoundAfterConversion) {
  auto utf16 = [](std::size_t chars) {
    std::string s;
    // The explicit length keeps the NUL byte, which a plain C string would lose.
    for (std::size_t i = 0; i < chars; ++i) s += std::string("a\0", 2);
    return s;
  };
  std::string head = kTop + "Content-Type: text/plain; charset=utf-16le\r\n\r\n";
  auto accepted = parseMIME(head + utf16(kMaxPlainText));
  ASSERT_TRUE(accepted) << accepted.error().Text();
  EXPECT_EQ(accepted->Body.front(), std::string(kMaxPlainText, 'a'));
  auto refused = parseMIME(head + utf16(kMaxPlainText + 1));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kMessageTooLarge));
}

// All plain parts share one limit: the first part fills it, so a single further letter is too
// much.
TEST(ParseMIME, SecondPlainPartAfterAFullOneFails) {
  std::string raw = Multipart({TextPart(std::string(kMaxPlainText, 'a')), TextPart("b")}, kTop);
  auto parsed = parseMIME(raw);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().Is(kMessageTooLarge));
}

TEST(ParseMIME, LabelledTextIsConverted) {
  std::string raw = Multipart(
      {{"Content-Type: text/plain; charset=gbk\r\nContent-Transfer-Encoding: base64\r\n",
        "1cXI/Q==\r\n"},
       {"Content-Type: text/plain; charset=\"ISO-2022-JP\"\r\n",
        "\x1B\x24\x42\x3B\x33\x45\x44\x1B\x28\x42"},
       {"Content-Type: text/plain; charset=utf-16le\r\nContent-Transfer-Encoding: base64\r\n",
        Base64Lines(std::string("h\0i\0", 4))}},
      kTop);
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Each part is converted from its own charset first, then the results are joined by line feeds
  // into one body entry.
  EXPECT_EQ(parsed->Body.front(), "张三\n山田\nhi");
}

// A body has to be converted, so an unknown charset makes the message invalid. A file with the
// same charset is only listed, and the parse goes on.
TEST(ParseMIME, UnknownCharsetRefusesOnlyBodyText) {
  std::string body = Multipart({TextPart("x", "text/plain; charset=x-klingon")}, kTop);
  auto refused = parseMIME(body);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kMessageInvalid));

  std::string attached = Multipart(
      {TextPart("ok"), FilePart("text/plain; charset=x-klingon", "k.txt", "qapla")}, kTop);
  auto parsed = parseMIME(attached);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->Body.front(), "ok");
  ASSERT_EQ(parsed->Attachments.size(), 1u);
}

// The part is declared as image/jpeg but holds PNG bytes, and the data URL must carry the type
// found in the bytes. The angle brackets around the content ID are removed.
TEST(ParseMIME, InlineImageIsSniffedNotTrusted) {
  std::string png = PNG(16, 16);
  std::string raw = Multipart(
      {TextPart("<img src=cid:logo1>", "text/html"), ImagePart("image/jpeg", "<logo1>", png)}, kTop,
      "related");
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  ASSERT_EQ(parsed->InlineImages.size(), 1u);
  EXPECT_EQ(parsed->InlineImages[0].CID, "logo1");
  EXPECT_EQ(parsed->InlineImages[0].DataURL, "data:image/png;base64," + Base64Encode(png));
  EXPECT_TRUE(parsed->Attachments.empty());
}

// An image that fails its own checks is left out while the message still parses. The limit is
// 24,000,000 pixels: 6000 x 4000 meets it exactly, and 24000001 x 1 is one pixel over.
TEST(ParseMIME, RefusedImagesAreDroppedSilently) {
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect/></svg>";
  std::string raw = Multipart({TextPart("body"), ImagePart("image/png", "<big>", PNG(24000001, 1)),
                               ImagePart("image/svg+xml", "<vector>", svg),
                               ImagePart("image/png", "<fits>", PNG(6000, 4000))},
                              kTop, "related");
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  ASSERT_EQ(parsed->InlineImages.size(), 1u);
  EXPECT_EQ(parsed->InlineImages[0].CID, "fits");
}

// Going over the shared budget fails the whole message, unlike an image refused for its type or
// dimensions, which is just dropped.
TEST(ParseMIME, InlineImagesShareOneBudget) {
  std::string four = PNG(100, 100, 4 * 1024 * 1024);
  std::string raw = Multipart(
      {TextPart("x"), ImagePart("image/png", "<a>", four), ImagePart("image/png", "<b>", four)},
      kTop, "related");
  auto parsed = parseMIME(raw);
  ASSERT_FALSE(parsed);
  EXPECT_TRUE(parsed.error().Is(kMessageTooLarge));
}

TEST(ParseMIME, AttachmentDisplayLines) {
  std::string raw =
      Multipart({TextPart("x"), FilePart("application/PDF", "r.pdf", std::string(1536, 'x')),
                 FilePart("application/octet-stream", "", "abc")},
                kTop);
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  ASSERT_EQ(parsed->Attachments.size(), 2u);
  // 1536 bytes divided by 1024 give 1.5 KB. The media type is lower-cased from application/PDF.
  EXPECT_EQ(parsed->Attachments[0], (mail::Attachment{"r.pdf", "1.5 KB", "application/pdf"}));
  EXPECT_EQ(parsed->Attachments[1].Name, "未命名附件");
  // Three bytes are about 0.003 KB, which shows as 0.0 at one decimal place; small files are not
  // rounded up.
  EXPECT_EQ(parsed->Attachments[1].Size, "0.0 KB");
}

// Shows the fallback rule in full messages: a named text part becomes the body only if no unnamed
// one exists, and it stays listed as a file either way. The last two rows show that a fallback
// which is too long or has an unknown charset is passed over for kNoTextBody, where an unnamed
// body with the same trouble would refuse the message.
TEST(ParseMIME, NamedTextIsTheBodyOnlyWhenNothingElseIs) {
  const std::string html = "<p>Hello</p>";
  struct Case {
    const char* name;
    std::string raw;
    std::string body;
    std::string htmlBody;
    std::vector<std::string> files;
  } cases[] = {
      {"named html alone",
       kTop + "Content-Type: text/html; charset=utf-8; name=\"mail.html\"\r\n\r\n" + html,
       "Hello",
       html + "\n",
       {"mail.html"}},
      {"named plain alone",
       kTop + "Content-Type: text/plain; name=\"note.txt\"\r\n\r\nNote",
       "Note",
       "",
       {"note.txt"}},
      {"inline with a file name",
       Multipart(
           {{"Content-Type: text/plain\r\nContent-Disposition: inline; filename=a.txt\r\n", "A"},
            {"Content-Type: text/html\r\nContent-Disposition: inline; filename=b.html\r\n", html}},
           kTop),
       "A",
       html + "\n",
       {"a.txt", "b.html"}},
      {"an unnamed body wins",
       Multipart({TextPart("plain body"), TextPart(html, "text/html; name=page.html")}, kTop),
       "plain body",
       "",
       {"page.html"}},
      {"marked as an attachment",
       Multipart(
           {{"Content-Type: text/plain\r\nContent-Disposition: attachment; filename=a.txt\r\n",
             "A"}},
           kTop),
       kNoTextBody,
       "",
       {"a.txt"}},
      {"too long for the body stays a file",
       kTop + "Content-Type: text/plain; name=big.txt\r\n\r\n" +
           std::string(kMaxPlainText + 1, 'a'),
       kNoTextBody,
       "",
       {"big.txt"}},
      {"unknown charset stays a file",
       kTop + "Content-Type: text/plain; charset=x-unknown; name=u.txt\r\n\r\nU",
       kNoTextBody,
       "",
       {"u.txt"}},
  };
  for (const Case& c : cases) {
    auto parsed = parseMIME(c.raw);
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().Text();
    EXPECT_EQ(parsed->Body.front(), c.body) << c.name;
    EXPECT_EQ(parsed->HTMLBody, c.htmlBody) << c.name;
    std::vector<std::string> names;
    for (const mail::Attachment& a : parsed->Attachments) names.push_back(a.Name);
    EXPECT_EQ(names, c.files) << c.name;
    // The raw file list must agree with the attachment lines, so both functions have to apply the
    // same listing rule.
    auto files = ParseRawFiles(c.raw);
    ASSERT_TRUE(files) << c.name;
    EXPECT_EQ(files->size(), c.files.size()) << c.name;
  }
}

// File names arrive in RFC 2047 words or RFC 2231 parameters and in several charsets, and all must
// come out as UTF-8. An encoded word may also be followed by plain text within the same quotes, as
// with the .txt endings.
TEST(ParseMIME, EncodedFileNames) {
  struct Case {
    const char* name;
    std::string disposition;
    const char* want;
  } cases[] = {
      {"gbk rfc2047", "attachment; filename=\"=?GBK?B?sai45i5wZGY=?=\"", "报告.pdf"},
      {"big5 rfc2231", "attachment; filename*=big5''%B1%69%A4%54.doc", "張三.doc"},
      {"iso-2022-jp rfc2047", "attachment; filename=\"=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?=.txt\"",
       "山田.txt"},
      {"hz rfc2047", "attachment; filename=\"=?HZ-GB-2312?B?fntVRUh9fn0=?=.txt\"", "张三.txt"},
      {"rfc2231 continued",
       "attachment;\r\n filename*0*=utf-8''%E9%95%BF%E6%96%87;\r\n filename*1=\"件名.txt\"",
       "长文件名.txt"},
  };
  for (const Case& c : cases) {
    std::string raw = Multipart(
        {TextPart("x"),
         {"Content-Type: application/octet-stream\r\nContent-Disposition: " + c.disposition +
              "\r\n",
          "data"}},
        kTop);
    auto parsed = parseMIME(raw);
    ASSERT_TRUE(parsed) << c.name;
    ASSERT_EQ(parsed->Attachments.size(), 1u) << c.name;
    EXPECT_EQ(parsed->Attachments[0].Name, c.want) << c.name;
  }
}

// 200 leaf parts are accepted and the 201st makes the message invalid.
TEST(ParseMIME, LeafPartBound) {
  std::vector<Part> parts(200, TextPart("p"));
  auto accepted = parseMIME(Multipart(parts, kTop));
  ASSERT_TRUE(accepted) << accepted.error().Text();
  parts.push_back(TextPart("p"));
  auto refused = parseMIME(Multipart(parts, kTop));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kMessageInvalid));
}

TEST(ParseMIME, HostileStructuresAreRefused) {
  std::string manyParts = kTop + "Content-Type: multipart/mixed; boundary=x\r\n\r\n";
  for (int i = 0; i < 200000; ++i) manyParts += "--x\r\n\r\n";
  manyParts += "--x--\r\n";

  std::string deep = kTop;
  for (int i = 0; i < 1500; ++i) {
    // Each round opens a multipart with a boundary of its own inside the previous one, and none is
    // ever closed, giving 1500 levels.
    deep += "Content-Type: multipart/mixed; boundary=\"d" + std::to_string(i) + "\"\r\n\r\n--d" +
            std::to_string(i) + "\r\n";
  }
  deep += "\r\nleaf\r\n";

  std::string noBoundary = kTop + "Content-Type: multipart/mixed\r\n\r\nbody\r\n";
  std::string truncated = kTop +
                          "Content-Type: multipart/mixed; boundary=t\r\n\r\n--t\r\n"
                          "Content-Type: text/plain\r\n\r\ncut off";
  struct Case {
    const char* name;
    // Refers to the strings built above instead of copying them, so they must outlive the table.
    const std::string& raw;
  } cases[] = {{"200,000 empty parts", manyParts},
               {"nesting beyond the reader's depth", deep},
               {"multipart without boundary", noBoundary},
               {"multipart without its closing delimiter", truncated}};
  for (const Case& c : cases) {
    auto parsed = parseMIME(c.raw);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_TRUE(parsed.error().Is(kMessageInvalid)) << c.name;
  }
}

TEST(ParseMIME, DamagedEncodingsStillParse) {
  std::string raw = Multipart(
      {{"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n", "aGVs!!bG8=*\r\n==="},
       {"Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n",
        "a=ZZb=\r\nc=4"},
       {"Content-Type: text/plain\r\n", "bad \xFF\xFE utf-8"}},
      kTop);
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Only the first base64 group, aGVs, is intact and decodes to "hel". What follows the stray
  // characters is left open, so the test asks for no more than that.
  EXPECT_NE(parsed->Body.front().find("hel"), std::string::npos);
  EXPECT_NE(parsed->Body.front().find("bad \xEF\xBF\xBD utf-8"), std::string::npos);
}

// The date 10:00 at +0800 becomes 02:00 UTC, and the trailing (CST) comment is ignored. Recipients
// are lower-cased while the sender's address keeps its case. The space between the two encoded
// words of the subject disappears although their charsets differ.
TEST(ParseRawMessage, FillsTheReceivedTemplate) {
  std::string raw =
      "From: =?GBK?B?1cXI/Q==?= <Zhang@Example.com>\r\n"
      "To: Li <LI@example.com>\r\n"
      "Subject: =?big5?B?sWmkVA==?= =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?=\r\n"
      "Date: Tue, 1 Jul 2025 10:00:00 +0800 (CST)\r\n"
      "Message-ID: <m1@example.com>\r\n"
      "Content-Type: text/plain; charset=utf-8\r\n\r\n" +
      std::string(300, 'x');
  auto m = ParseRawMessage(raw);
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->Sender, "张三");
  EXPECT_EQ(m->Address, "Zhang@Example.com");
  EXPECT_EQ(m->Initials, "张");
  EXPECT_EQ(m->Subject, "張三山田");
  EXPECT_EQ(m->ReceivedAt, "2025-07-01T02:00:00Z");
  EXPECT_EQ(m->Recipients, std::vector<std::string>{"li@example.com"});
  ASSERT_TRUE(m->ReplyHeaders);
  EXPECT_EQ(m->ReplyHeaders->MessageID, "<m1@example.com>");
  // The preview keeps 180 of the 300 characters; the body further down keeps them all.
  EXPECT_EQ(m->Preview, std::string(180, 'x'));
  EXPECT_EQ(m->Color, "sage");
  EXPECT_TRUE(m->Unread);
  EXPECT_EQ(m->Folder, "inbox");
  EXPECT_EQ(m->ContentVersion, 1);
  // These three fields can be unset, so they are checked before Body is dereferenced.
  ASSERT_TRUE(m->Body && m->InlineImages && m->Attachments);
  EXPECT_EQ(m->Body->front(), std::string(300, 'x'));
}

// A word in an unknown charset stays as written, and an empty subject gets a placeholder text.
TEST(ParseRawMessage, SubjectsInEveryFamily) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {{"=?gbk?B?1cXI/Q==?=", "张三"},
               {"=?big5?B?sWmkVA==?=", "張三"},
               {"=?iso-2022-jp?B?GyRCOzNFRBsoQg==?=", "山田"},
               {"=?HZ-GB-2312?B?fntVRUh9fn0=?=", "张三"},
               {"=?x-unknown?B?YWJj?=", "=?x-unknown?B?YWJj?="},
               {"", "（无主题）"}};
  for (const Case& c : cases) {
    auto m = ParseRawMessage(std::string("From: a@b.c\r\nSubject: ") + c.header + "\r\n\r\nx");
    ASSERT_TRUE(m) << c.header;
    EXPECT_EQ(m->Subject, c.want);
  }
}

// A missing date, one that cannot be read and one in the year 999 all give the current time, and
// the message is still accepted.
TEST(ParseRawMessage, MissingOrBrokenDateIsNow) {
  for (const char* date : {"", "Date: yesterday\r\n", "Date: 1 Jan 0999 00:00 +0000\r\n"}) {
    // ReceivedAt is written in whole seconds. Without this truncation a message parsed at 12.7 s
    // and stamped 12 s would seem older than the start of the test.
    SystemTime before = std::chrono::time_point_cast<std::chrono::seconds>(Now());
    auto m = ParseRawMessage(std::string("From: a@b.c\r\n") + date + "\r\nx");
    SystemTime after = Now();
    ASSERT_TRUE(m);
    auto at = ParseRFC3339(m->ReceivedAt);
    ASSERT_TRUE(at) << m->ReceivedAt;
    EXPECT_GE(*at, before) << date;
    EXPECT_LE(*at, after) << date;
  }
}

// Without a display name the address stands in as the sender and also supplies the initial. A
// message with no From header at all still parses, with both fields empty.
TEST(ParseRawMessage, SenderFallsBackToTheAddress) {
  auto m = ParseRawMessage("From: bob@example.com\r\n\r\nx");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Sender, "bob@example.com");
  EXPECT_EQ(m->Initials, "b");
  auto none = ParseRawMessage("Subject: s\r\n\r\nx");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Sender, "");
  EXPECT_EQ(none->Address, "");
}

TEST(ParseRawMessage, RefusesOversizeAndHeaderless) {
  // The body alone fills kMaxRawMessage, so the 14 bytes of header and blank line push the total
  // over the limit.
  auto big = ParseRawMessage("Subject: s\r\n\r\n" + std::string(kMaxRawMessage, 'a'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kMessageTooLarge));
  auto headerless = ParseRawMessage("no header here\r\n\r\nbody");
  ASSERT_FALSE(headerless);
  EXPECT_TRUE(headerless.error().Is(kMessageInvalid));
}

// Part numbers start at 1 and count every leaf, listed or not. The text and the inline image take
// 1 and 2, so the first file is part-3.
TEST(ParseRawFiles, NumbersEveryLeafPart) {
  std::string raw = Multipart(
      {TextPart("text"), ImagePart("image/png", "<i1>", PNG(2, 2)),
       FilePart("application/pdf", "a:b.pdf", "%PDF"), FilePart("text/plain", "con.txt", "hello")},
      kTop);
  auto files = ParseRawFiles(raw);
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 2u);
  // The colon in a:b.pdf is replaced by an underscore, and con.txt, a reserved device name on
  // Windows, gets one in front. The 4 is the byte count of the data.
  EXPECT_EQ((*files)[0].File,
            (attachments::File{"part-3", "a_b.pdf", "application/pdf", 4, false, ""}));
  EXPECT_EQ((*files)[0].Data, "%PDF");
  EXPECT_EQ((*files)[1].File.ID, "part-4");
  EXPECT_EQ((*files)[1].File.Name, "_con.txt");
  EXPECT_EQ((*files)[1].Data, "hello");
}

// An image with both a content ID and an attachment disposition is reported twice, once as a file
// and once as an inline image.
TEST(ParseRawFiles, ImageMarkedAsAttachmentIsAFile) {
  std::string raw = Multipart(
      {TextPart("x"), ImagePart("image/png", "<i1>", PNG(2, 2), "attachment; filename=p.png")},
      kTop);
  auto files = ParseRawFiles(raw);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].File.ID, "part-2");
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Attachments.size(), 1u);
  EXPECT_EQ(parsed->InlineImages.size(), 1u);
}

// The attached message is kept whole as one leaf: its text does not join the outer body, it takes
// a single part number, and its data still contains the inner message.
TEST(ParseRawFiles, AttachedMessageIsOneFile) {
  std::string inner = "From: x@y.z\r\nSubject: inner\r\n\r\ninner body\r\n";
  std::string raw =
      Multipart({TextPart("outer"), {"Content-Type: message/rfc822\r\n", inner}}, kTop);
  auto parsed = parseMIME(raw);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->Body.front(), "outer");
  ASSERT_EQ(parsed->Attachments.size(), 1u);
  EXPECT_EQ(parsed->Attachments[0].Type, "message/rfc822");
  auto files = ParseRawFiles(raw);
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 1u);
  EXPECT_EQ((*files)[0].File.ID, "part-2");
  EXPECT_NE((*files)[0].Data.find("inner body"), std::string::npos);
}

// ParseRawFiles applies the same size and leaf limits as the other entry points, with the same
// error codes.
TEST(ParseRawFiles, RefusesWhatParseRefuses) {
  auto big = ParseRawFiles(std::string(kMaxRawMessage + 1, 'a'));
  ASSERT_FALSE(big);
  EXPECT_TRUE(big.error().Is(kMessageTooLarge));
  std::vector<Part> parts(201, FilePart("application/octet-stream", "f", "x"));
  auto many = ParseRawFiles(Multipart(parts, kTop));
  ASSERT_FALSE(many);
  EXPECT_TRUE(many.error().Is(kMessageInvalid));
}

struct ImageCase {
  const char* name;
  std::string cid;
  std::string bytes;
  bool accepted;
  // Read only for accepted images; refused rows leave it empty.
  const char* type;
};

TEST(InlineImage, Cases) {
  // The truncated PNG keeps 20 bytes: 8 of signature, 8 of chunk length and type, and 4 of width.
  // The height is missing, so the pixel count cannot be worked out and the image is refused.
  ImageCase cases[] = {
      {"png", " <logo1> ", PNG(10, 10), true, "image/png"},
      {"jpeg", "<j>", JPEG(640, 480), true, "image/jpeg"},
      {"gif", "g", GIF(1, 1), true, "image/gif"},
      {"webp", "w", WebPExtended(300, 200), true, "image/webp"},
      {"exactly 24,000,000 pixels", "p", PNG(6000, 4000), true, "image/png"},
      {"24,000,001 pixels", "p", PNG(24000001, 1), false, ""},
      {"zero width", "p", PNG(0, 10), false, ""},
      {"empty content id", "<>", PNG(1, 1), false, ""},
      {"content id of 255 bytes", std::string(255, 'c'), PNG(1, 1), false, ""},
      {"bmp is not one of the four", "b", "BM" + std::string(40, '\0'), false, ""},
      {"truncated png header", "t", PNG(1, 1).substr(0, 20), false, ""},
  };
  for (const ImageCase& c : cases) {
    InlineImageResult r = inlineImage(c.cid, c.bytes);
    EXPECT_EQ(r.accepted, c.accepted) << c.name;
    if (c.accepted) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(r.DataURL.rfind(std::string("data:") + c.type + ";base64,", 0), 0u) << c.name;
    }
  }
  // Repeated brackets and the spaces around them are all stripped from the content ID.
  EXPECT_EQ(inlineImage(" <<logo1>> ", PNG(1, 1)).CID, "logo1");
}

}  // namespace
}  // namespace quorvel::mime
