// Outgoing composition: the header order and forms, folding, the envelope,
// the bounds on attachments, and a whole reply with attachments read back
// with our own MIME reader.
#include "adapters/providers/smtp/compose.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "adapters/mime/address_list_parser.h"
#include "adapters/mime/encoded_words.h"
#include "adapters/mime/header_block.h"
#include "adapters/mime/parse.h"
#include "core/utf8.h"
#include "modules/attachments/errors.h"
#include "modules/outgoing/errors.h"
#include "unit/smtp/compose_fixture.h"

namespace quorvel::smtp {
namespace {

using testing::NewDelivery;

// Tue, 05 Mar 2024 07:08:09 UTC.
const SystemTime kNow = std::chrono::system_clock::from_time_t(1709622489);

// Composes with the fixed kNow, so the Date header is the same on every run and whole messages can
// be compared.
Result<Composed> Encode(const outgoing::Delivery& delivery) {
  return encode(mime::AddressListParser{}, delivery, kNow);
}

// Gives the field names in the order they were written, repeats included, so a test can check
// order and absence at once.
std::vector<std::string> HeaderNames(std::string_view bytes) {
  std::vector<std::string> names;
  const auto fields = mime::ParseHeaderBlock(bytes).value();
  for (const mime::HeaderField& field : fields) {
    names.emplace_back(field.name);
  }
  return names;
}

// Returns the raw value of the first field with this name, less the one space after the colon.
// Folds stay in, so callers either split them with Lines or remove them with mime::Unfold. A
// missing field reads as "(absent)", which makes a failed comparison easy to tell from an empty
// value.
std::string Header(std::string_view bytes, std::string_view name) {
  auto fields = mime::ParseHeaderBlock(bytes).value();
  std::string_view value = mime::FirstHeader(fields, name).value_or("(absent)");
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return std::string(value);
}

// Splits at CRLF only, so a lone CR or LF stays inside its line where a test can find it. The text
// after the last CRLF counts as a line even when it is empty: "a\r\n" gives "a" and "".
std::vector<std::string> Lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    // With no further CRLF, end is the size and start moves to size + 2, which ends the loop.
    lines.emplace_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The header part including the CRLF of its last field but not the blank line after it. The bytes
// must contain that blank line.
std::string HeaderBlock(std::string_view bytes) {
  return std::string(bytes.substr(0, bytes.find("\r\n\r\n") + 2));
}

attachments::File Named(std::string name) {
  attachments::File file;
  file.Name = std::move(name);
  return file;
}

// The count is in units, not bytes: thirty times a Chinese character of three UTF-8 bytes is 90
// bytes.
std::string Repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

TEST(Compose, PlainMessageHasItsHeadersInOrderAndAQuotedPrintableBody) {
  auto delivery = NewDelivery();
  delivery.Draft.CC = "carol@example.com";
  delivery.Draft.Body = "caf\xc3\xa9 = ok";
  auto composed = Encode(delivery);
  ASSERT_TRUE(composed) << composed.error().Text();
  // Comparing the whole message pins the header order, the line ends and the fact that no line end
  // is added after the body. In the body, é is the two bytes C3 A9 and becomes =C3=A9, while a
  // literal equals sign has to become =3D.
  EXPECT_EQ(composed->Bytes,
            "From: \"Alice\" <alice@example.org>\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 05 Mar 2024 07:08:09 +0000\r\n"
            "Message-ID: <5f0e2d1c3b4a4c5d8e6f708192a3b4c5@quorvel.local>\r\n"
            "To: <bob@example.com>\r\n"
            "Cc: <carol@example.com>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n"
            "\r\n"
            "caf=C3=A9 =3D ok");
  EXPECT_EQ(composed->Recipients,
            (std::vector<std::string>{"bob@example.com", "carol@example.com"}));
}

// ASCII names are put in quotes with inner quotes escaped by a backslash. Others become encoded
// words: the Q form spells out each byte, so the first character turns into =E5=BC=A0, and a comma
// in the name switches to the base64 B form. An empty name leaves just the address in angle
// brackets.
TEST(Compose, DisplayNamesAreQuotedOrEncodedByWhatTheyHold) {
  struct Case {
    const char* name;
    std::string accountName;
    std::string wantFrom;
  } cases[] = {
      {"plain ASCII quoted", "Alice \"A\" Smith", "\"Alice \\\"A\\\" Smith\" <alice@example.org>"},
      {"Chinese as a Q word", "张三", "=?utf-8?q?=E5=BC=A0=E4=B8=89?= <alice@example.org>"},
      {"comma and non-ASCII as a B word", "张, 三", "=?utf-8?b?5bygLCDkuIk=?= <alice@example.org>"},
      {"no name", "", "<alice@example.org>"},
  };
  for (const Case& c : cases) {
    auto delivery = NewDelivery();
    delivery.Account.Name = c.accountName;
    auto composed = Encode(delivery);
    ASSERT_TRUE(composed) << c.name;
    EXPECT_EQ(Header(composed->Bytes, "From"), c.wantFrom) << c.name;
  }
}

// Each subject must fit the line limit and also decode back to exactly what was typed. The long
// ASCII one has 39 * 5 + 3 = 198 characters, so it has to fold. The 200 Chinese characters are 600
// bytes, and at three characters per escaped byte they need about 1800, spread over many encoded
// words.
TEST(Compose, SubjectsAreKeptOrWrittenAsFoldedUTF8Words) {
  struct Case {
    const char* name;
    std::string subject;
  } cases[] = {
      {"ASCII as typed", "Quarterly report, final"},
      {"long ASCII folded at spaces", Repeat("word ", 39) + "end"},
      {"Chinese", "季度报告"},
      {"200 Chinese characters", Repeat("报告", 100)},
      {"mixed with spaces and underscores", "Re: 会议_纪要 = 草稿?"},
  };
  for (const Case& c : cases) {
    auto delivery = NewDelivery();
    delivery.Draft.Subject = c.subject;
    auto composed = Encode(delivery);
    ASSERT_TRUE(composed) << c.name;
    // The limit of 78 covers the header name too, so the first line has less room for the subject
    // than the lines after it.
    for (const std::string& line : Lines(HeaderBlock(composed->Bytes))) {
      EXPECT_LE(line.size(), 78U) << c.name << ": " << line;
    }
    const std::string raw = Header(composed->Bytes, "Subject");
    // Unfolding comes first because the value still holds the CRLF of each fold.
    EXPECT_EQ(mime::DecodeHeader(mime::Unfold(raw)), c.subject) << c.name;
    // Picks out the non-ASCII subjects by a UTF-8 lead byte: each of them has a character starting
    // with E6 or E4, and pure ASCII has neither. The prefix is in capitals here, unlike the
    // lower-case one of the From header.
    if (c.subject.find("\xe6") != std::string::npos ||
        c.subject.find("\xe4") != std::string::npos) {
      EXPECT_EQ(raw.rfind("=?UTF-8?Q?", 0), 0U) << c.name;
    }
  }
}

TEST(Compose, AddressListsKeepRepeatsAndTheEnvelopeListsEachRecipientOnce) {
  auto delivery = NewDelivery();
  delivery.Draft.To = "Bob <bob@example.com>, \"john..doe\"@example.com, bob@example.com";
  delivery.Draft.CC = "bob@EXAMPLE.com, Bob@example.com";
  delivery.Draft.BCC = "bob@example.com, hidden@example.net";
  auto composed = Encode(delivery);
  ASSERT_TRUE(composed) << composed.error().Text();
  // The header keeps the quotes around john..doe, since two dots in a row are not allowed in an
  // unquoted local part; the envelope below lists the plain form.
  EXPECT_EQ(Header(composed->Bytes, "To"),
            "\"Bob\" <bob@example.com>,\r\n <\"john..doe\"@example.com>,\r\n <bob@example.com>");
  EXPECT_EQ(Header(composed->Bytes, "Cc"), "<bob@EXAMPLE.com>,\r\n <Bob@example.com>");
  EXPECT_EQ(composed->Recipients,
            (std::vector<std::string>{"bob@example.com", "john..doe@example.com", "Bob@example.com",
                                      "hidden@example.net"}));
  // Blind recipients may appear in the envelope alone. Any trace of them in the bytes would reveal
  // them to the other recipients.
  EXPECT_EQ(composed->Bytes.find("hidden"), std::string::npos);
  EXPECT_EQ(composed->Bytes.find("Bcc"), std::string::npos);
}

TEST(Compose, ReplyHeadersNeedAValidParentAndKeepTheLastTwentyReferences) {
  std::vector<std::string> references;
  for (int i = 0; i < 25; ++i) references.push_back("<ref" + std::to_string(i) + "@example.com>");
  // The list now has 26 entries with a malformed one at index 3. The last twenty are ref5 to
  // ref24, so the malformed entry must not show up in the header.
  references.insert(references.begin() + 3, "not-a-message-id");
  struct Case {
    const char* name;
    mail::ReplyHeaders reply;
    std::vector<std::string> wantNames;
    // Counts the parent as well: twenty kept references and the parent make 21. Zero means that
    // neither reply header is expected.
    std::size_t wantReferences;
  } cases[] = {
      {"25 references and the parent",
       {"<parent@example.com>", "", references},
       {"From", "Subject", "Date", "Message-ID", "To", "In-Reply-To", "References", "MIME-Version",
        "Content-Type", "Content-Transfer-Encoding"},
       21},
      {"no references",
       {"<parent@example.com>", "", std::nullopt},
       {"From", "Subject", "Date", "Message-ID", "To", "In-Reply-To", "References", "MIME-Version",
        "Content-Type", "Content-Transfer-Encoding"},
       1},
      {"parent without angle brackets",
       {"parent@example.com", "", references},
       {"From", "Subject", "Date", "Message-ID", "To", "MIME-Version", "Content-Type",
        "Content-Transfer-Encoding"},
       0},
  };
  for (const Case& c : cases) {
    auto delivery = NewDelivery();
    delivery.Reply = c.reply;
    auto composed = Encode(delivery);
    ASSERT_TRUE(composed) << c.name;
    EXPECT_EQ(HeaderNames(composed->Bytes), c.wantNames) << c.name;
    // Without a valid parent both headers are left out, and the name list above has already
    // checked that.
    if (c.wantReferences == 0) continue;
    EXPECT_EQ(Header(composed->Bytes, "In-Reply-To"), "<parent@example.com>") << c.name;
    const std::string value = Header(composed->Bytes, "References");
    // Each reference stands on its own folded line, so counting lines counts references.
    const std::vector<std::string> lines = Lines(value);
    ASSERT_EQ(lines.size(), c.wantReferences) << c.name;
    // Continuation lines begin with the space of the fold, hence the trim. The parent has to come
    // last.
    EXPECT_EQ(utf8::Trim(lines.back()), "<parent@example.com>") << c.name;
    if (c.wantReferences == 21) {
      EXPECT_EQ(lines.front(), "<ref5@example.com>") << c.name;
    }
  }
}

TEST(Compose, RefusesWhatCannotBeSentAndReturnsNoBytes) {
  struct Case {
    const char* name;
    // Each change spoils one thing in a delivery that is otherwise sendable, so the error can only
    // come from that change.
    std::function<void(outgoing::Delivery&)> change;
    const Code* want;
  } cases[] = {
      {"no Message-ID", [](auto& d) { d.Draft.MessageID.clear(); }, &outgoing::kOutgoingInvalid},
      {"Message-ID without brackets", [](auto& d) { d.Draft.MessageID = "id@quorvel.local"; },
       &outgoing::kOutgoingInvalid},
      {"no recipient", [](auto& d) { d.Draft.To.clear(); }, &outgoing::kOutgoingInvalid},
      {"account address is two", [](auto& d) { d.Account.Email = "a@example.org, b@example.org"; },
       &outgoing::kOutgoingInvalid},
      {"eleven attachments",
       [](auto& d) {
         // Eleven files of one byte each, so it is their number and not their size that is
         // refused.
         d.Attachments.assign(11, attachments::Content{Named("a.txt"), "x"});
       },
       &attachments::kAttachmentTooLarge},
      {"two of 11 MiB",
       [](auto& d) {
         // 11534336 is 11 * 1024 * 1024, so the two files hold 22 MiB before base64 makes them a
         // third larger.
         d.Attachments.assign(2, attachments::Content{Named("a.bin"), std::string(11534336, 'a')});
       },
       &attachments::kAttachmentTooLarge},
  };
  for (const Case& c : cases) {
    auto delivery = NewDelivery();
    c.change(delivery);
    auto composed = Encode(delivery);
    ASSERT_FALSE(composed) << c.name;
    EXPECT_TRUE(composed.error().Is(*c.want)) << c.name << ": " << composed.error().Text();
  }
}

TEST(Compose, FileNamesAreTokensQuotedOrRFC2231Encoded) {
  struct Case {
    const char* name;
    std::string fileName;
    // Left empty where the exact folding is not pinned; that case relies on the line limit and on
    // reading the name back. Its 30 characters take nine characters each once percent-encoded, 270
    // in all, and so cannot fit on one line.
    std::string wantDisposition;
  } cases[] = {
      {"token", "report.pdf", "attachment; filename=report.pdf"},
      {"with a space", "my report.pdf", "attachment; filename=\"my report.pdf\""},
      {"Chinese", "报告.pdf", "attachment; filename*=utf-8''%E6%8A%A5%E5%91%8A.pdf"},
      {"long Chinese with continuations", Repeat("报", 30) + ".pdf", ""},
  };
  for (const Case& c : cases) {
    auto delivery = NewDelivery();
    delivery.Attachments = {{Named(c.fileName), "data"}};
    auto composed = Encode(delivery);
    ASSERT_TRUE(composed) << c.name;
    const std::string& bytes = composed->Bytes;
    const std::size_t at = bytes.find("Content-Disposition: ");
    ASSERT_NE(at, std::string::npos) << c.name;
    // Cutting the message at this header makes it the first field of a block, so Header can read a
    // field that belongs to a part and not to the message.
    const std::string value = mime::Unfold(Header(bytes.substr(at), "Content-Disposition"));
    if (!c.wantDisposition.empty()) {
      EXPECT_EQ(value, c.wantDisposition) << c.name;
    }
    for (const std::string& line : Lines(HeaderBlock(bytes.substr(at)))) {
      EXPECT_LE(line.size(), 78U) << c.name << ": " << line;
    }
    // The reader must restore the name whichever of the forms was written.
    auto files = mime::ParseRawFiles(bytes);
    ASSERT_TRUE(files) << c.name;
    ASSERT_EQ(files->size(), 1U) << c.name;
    EXPECT_EQ(files->front().File.Name, c.fileName) << c.name;
    EXPECT_EQ(files->front().Data, "data") << c.name;
  }
}

TEST(Compose, AttachmentsAreBase64InLinesOfSeventySix) {
  auto delivery = NewDelivery();
  std::string data;
  // Seven and 256 share no factor, so the first 256 bytes already take every byte value once, and
  // the data covers NUL, CR, LF and the high bytes.
  for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
  delivery.Attachments = {{Named("blob.bin"), data}};
  auto composed = Encode(delivery);
  ASSERT_TRUE(composed);
  const std::string& bytes = composed->Bytes;
  // The part's content begins after the blank line that ends its own headers; the 4 skips that
  // CRLF pair.
  const std::size_t start =
      bytes.find("\r\n\r\n", bytes.find("Content-Type: application/octet-stream")) + 4;
  // The encoded data ends with a line break of its own, followed by the one that belongs to the
  // boundary. Stopping before both keeps an empty line out of the split below.
  const std::size_t end = bytes.find("\r\n\r\n--", start);
  const std::vector<std::string> lines = Lines(bytes.substr(start, end - start));
  ASSERT_GT(lines.size(), 2U);
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 76U) << i;
  // 1000 bytes give 334 groups of four, or 1336 characters: 17 full lines of 76 and a last one of
  // 44.
  EXPECT_LT(lines.back().size(), 76U);
}

// A reply with everything that needs care, read back field by field.
TEST(Compose, ReplyWithAttachmentsReadsBackWithOurMIMEReader) {
  auto delivery = NewDelivery();
  delivery.Account.Name = "张三";
  delivery.Draft.To = "李四 <li@example.com>";
  delivery.Draft.BCC = "hidden@example.net";
  delivery.Draft.Subject = "关于下周的会议安排和季度报告的讨论，请查收附件并回复确认";
  // Mixes CRLF, a lone CR and a lone LF, adds lines made of dots, and ends in a space that has to
  // be escaped to survive transport.
  delivery.Draft.Body = "第一行\r\nsecond\rthird\n.\n..\nend ";
  std::vector<std::string> references;
  for (int i = 0; i < 25; ++i) references.push_back("<r" + std::to_string(i) + "@example.com>");
  delivery.Reply = mail::ReplyHeaders{"<parent@example.com>", "", references};
  delivery.Attachments = {{Named("季度报告.pdf"), std::string(5000, '\x01')},
                          {Named("notes 1.txt"), "plain"}};
  auto composed = Encode(delivery);
  ASSERT_TRUE(composed) << composed.error().Text();
  const std::string& bytes = composed->Bytes;

  // With attachments the message itself has no Content-Transfer-Encoding; the encodings belong to
  // its parts.
  EXPECT_EQ(HeaderNames(bytes),
            (std::vector<std::string>{"From", "Subject", "Date", "Message-ID", "To", "In-Reply-To",
                                      "References", "MIME-Version", "Content-Type"}));
  // Covers the whole message, base64 and boundaries included. As the split takes out each CRLF, a
  // CR that is left over would be a stray one.
  for (const std::string& line : Lines(bytes)) {
    EXPECT_LE(line.size(), 78U) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  EXPECT_EQ(bytes.find("hidden"), std::string::npos);
  EXPECT_EQ(composed->Recipients,
            (std::vector<std::string>{"li@example.com", "hidden@example.net"}));

  auto message = mime::ParseRawMessage(bytes);
  ASSERT_TRUE(message) << message.error().Text();
  EXPECT_EQ(message->Subject, delivery.Draft.Subject);
  EXPECT_EQ(message->Sender, "张三");
  EXPECT_EQ(message->Address, "alice@example.org");
  // The reader sees just the visible recipient, although the envelope above has two.
  EXPECT_EQ(message->Recipients, (std::vector<std::string>{"li@example.com"}));
  ASSERT_TRUE(message->Body);
  // The reader trims the body's end; the space itself went out as "=20".
  EXPECT_EQ(message->Body->front(), "第一行\nsecond\nthird\n.\n..\nend");
  EXPECT_NE(bytes.find("\r\nend=20\r\n"), std::string::npos);
  ASSERT_TRUE(message->ReplyHeaders);
  EXPECT_EQ(message->ReplyHeaders->MessageID, delivery.Draft.MessageID);
  EXPECT_EQ(Header(bytes, "In-Reply-To"), "<parent@example.com>");
  // Five references with one digit, r5 to r9, fifteen with two, r10 to r24, and the parent, with
  // one space between neighbours: 17 * 5 + 18 * 15 + 20 = 375.
  EXPECT_EQ(mime::Unfold(Header(bytes, "References")).size(),
            std::string("<r5@example.com> ").size() * 5 +
                std::string("<r10@example.com> ").size() * 15 +
                std::string("<parent@example.com>").size());

  auto files = mime::ParseRawFiles(bytes);
  ASSERT_TRUE(files) << files.error().Text();
  ASSERT_EQ(files->size(), 2U);
  EXPECT_EQ(files->at(0).File.Name, "季度报告.pdf");
  EXPECT_EQ(files->at(0).Data, std::string(5000, '\x01'));
  EXPECT_EQ(files->at(1).File.Name, "notes 1.txt");
  EXPECT_EQ(files->at(1).Data, "plain");
}

}  // namespace
}  // namespace quorvel::smtp
