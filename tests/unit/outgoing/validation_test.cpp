// The checks of drafts, identifiers, Message-IDs and address lists, each one
// table over its bounds. Drafts that break a bound are refused by Save before
// anything is written to the real store file.
#include "modules/outgoing/validation.h"

#include <gtest/gtest.h>

#include <functional>

#include "modules/outgoing/errors.h"
#include "unit/outgoing/draft_fixture.h"

namespace quorvel::outgoing {
namespace {

using testing::DraftStore;
using testing::NewDraft;

// The count is in units, not bytes: Repeat("名", 80) is 80 characters but 240 bytes of UTF-8, which
// lets the cases below tell a bound on characters from a bound on bytes.
std::string Repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// n distinct addresses, comma separated.
std::string List(std::size_t n, std::size_t offset = 0) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (!out.empty()) out += ", ";
    // The offset shifts the numbering, so List(20), List(20, 20) and List(10, 40) give user0 to
    // user49 with no address repeated between the lists.
    out += "user" + std::to_string(offset + i) + "@example.com";
  }
  return out;
}

// The version digit of the UUID is free, but letter case, length and hyphen positions are not. The
// misplaced case keeps all 36 characters and moves the first hyphen one place to the right. The 36
// hyphens would pass a check of length and hyphen positions alone, so the digits have to be looked
// at too.
TEST(DraftIdentifier, IsDraftPrefixAndALowerCaseUUID) {
  struct Case {
    const char* name;
    std::string id;
    bool valid;
  } cases[] = {
      {"lower-case v4", "draft-6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14", true},
      {"any version", "draft-6f1c2a9e-4b7d-1c3a-9e51-0b2d8f7a6c14", true},
      {"upper-case digits", "draft-6F1C2A9E-4B7D-4C3A-9E51-0B2D8F7A6C14", false},
      {"36 hyphens", "draft-" + std::string(36, '-'), false},
      {"hyphens misplaced", "draft-6f1c2a9e4-b7d-4c3a-9e51-0b2d8f7a6c14", false},
      {"no prefix", "6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14", false},
      {"received message", "inbox-1-2", false},
      {"trailing text", "draft-6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14x", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidID(c.id), c.valid) << c.name;
}

// The left side may take 250 bytes and the right side as many: 1 + 250 + 1 + 250 + 1 = 503 bytes
// is accepted, while 251 on the left is refused even beside a right side of one byte.
TEST(MessageIdentifier, IsPrintableASCIIInAngleBrackets) {
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", "<draft-1-20250301080000.000000000@quorvel.local>", true},
      {"250 each side", "<" + std::string(250, 'a') + "@" + std::string(250, 'b') + ">", true},
      {"251 on the left", "<" + std::string(251, 'a') + "@b>", false},
      {"no at sign", "<abc>", false},
      {"empty right", "<a@>", false},
      {"space inside", "<a b@c>", false},
      {"tab inside", "<a\tb@c>", false},
      {"DEL inside", "<a\x7f@c>", false},
      {"nested bracket", "<a<b@c>", false},
      {"no brackets", "a@b", false},
      {"non-ASCII", "<\xC3\xA9@b>", false},
      {"over 512 bytes", "<" + std::string(300, 'a') + "@" + std::string(250, 'b') + ">", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidMessageID(c.text), c.valid) << c.name;
}

TEST(AddressList, BoundsOfTheParsedList) {
  const mime::AddressListParser parser;
  // Names are measured in characters after decoding: the encoded word counts as 1, the space as 1,
  // and 78 letters bring the total to 80, so 79 letters make 81. Text of nothing but white space,
  // the ideographic space included, is an empty list and not an error.
  struct Case {
    const char* name;
    std::string text;
    int count;  // -1: refused
  } cases[] = {
      {"empty", "", 0},
      {"white space only", " \t\u3000", 0},
      {"one with a name", "Ann <ann@example.com>", 1},
      {"group", "Team: a@example.com, b@example.com;", 2},
      {"50 addresses", List(50), 50},
      {"51 addresses", List(51), -1},
      {"non-ASCII local part", "j\xC3\xBCrgen@example.com", -1},
      {"254-byte address", std::string(242, 'a') + "@example.com", 1},
      {"255-byte address", std::string(243, 'a') + "@example.com", -1},
      {"quoted local part with a space", "\"ann smith\"@example.com", -1},
      {"80-character name", Repeat("名", 80) + " <a@example.com>", 1},
      {"81-character name", Repeat("名", 81) + " <a@example.com>", -1},
      {"80 characters once decoded", "=?UTF-8?B?5ZCN?= " + Repeat("x", 78) + " <a@example.com>", 1},
      {"81 characters once decoded", "=?UTF-8?B?5ZCN?= " + Repeat("x", 79) + " <a@example.com>",
       -1},
      {"no address", "Ann", -1},
      {"unclosed angle", "Ann <ann@example.com", -1},
      {"control character", "ann@example.com\x01", -1},
      {"C1 control", "ann@example.com\xC2\x85", -1},
      {"4,096 bytes", std::string(4096 - 12 - 2, ' ') + "a@example.com ", 1},
      {"4,097 bytes", std::string(4097 - 12 - 2, ' ') + "a@example.com ", -1},
  };
  for (const auto& c : cases) {
    auto list = Addresses(parser, c.text);
    if (c.count < 0) {
      // The && keeps error() from being read on a list that was accepted.
      EXPECT_TRUE(!list && list.error().Is(kOutgoingInvalid)) << c.name;
    } else {
      // ASSERT, because size() below needs a list. A failure here ends the test and skips the
      // remaining cases.
      ASSERT_TRUE(list) << c.name;
      EXPECT_EQ(list->size(), static_cast<std::size_t>(c.count)) << c.name;
    }
  }
}

TEST(AddressList, DisplayNamesAreDecoded) {
  const mime::AddressListParser parser;
  // The first name arrives in GBK and is expected in UTF-8, so both the transfer encoding and the
  // character set must be undone. An address without a name yields an empty name, and the order of
  // the text is kept.
  auto list = Addresses(parser, "=?GBK?B?1cXI/Q==?= <zhang@example.cn>, plain@example.com");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Mailbox>{{"张三", "zhang@example.cn"}, {"", "plain@example.com"}}));
}

// White space alone counts as a missing subject, body or recipient, and copies do not make up for
// an empty To. The limit of 50 recipients is on the sum of the three lists: 20 + 20 + 10 passes
// and 20 + 20 + 11 fails, though each list alone is well under it.
TEST(SendingDraft, NeedsSubjectBodyAndRecipients) {
  const mime::AddressListParser parser;
  struct Case {
    const char* name;
    std::function<void(Draft&)> change;
    bool valid;
  } cases[] = {
      {"complete", [](Draft&) {}, true},
      {"blank subject", [](Draft& d) { d.Subject = " \u3000"; }, false},
      {"blank body", [](Draft& d) { d.Body = "\n\t "; }, false},
      {"no recipient", [](Draft& d) { d.To = " "; }, false},
      {"only copies",
       [](Draft& d) {
         d.To = "";
         d.CC = "a@example.com";
       },
       false},
      {"bad copy list", [](Draft& d) { d.CC = "Ann <"; }, false},
      {"bad blind-copy list", [](Draft& d) { d.BCC = "nobody"; }, false},
      {"50 across the lists",
       [](Draft& d) {
         d.To = List(20);
         d.CC = List(20, 20);
         d.BCC = List(10, 40);
       },
       true},
      {"51 across the lists",
       [](Draft& d) {
         d.To = List(20);
         d.CC = List(20, 20);
         d.BCC = List(11, 40);
       },
       false},
  };
  for (const auto& c : cases) {
    // A fresh draft for each case keeps one change from carrying over into the next.
    Draft draft = NewDraft();
    c.change(draft);
    // True asks for the rules of sending. An Error converts to true when it holds a failure, so
    // !err below means the draft was accepted.
    Error err = Validate(parser, true, draft);
    EXPECT_EQ(!err, c.valid) << c.name;
    if (err) {
      EXPECT_TRUE(err.Is(kOutgoingInvalid)) << c.name;
    }
    EXPECT_FALSE(Validate(parser, false, draft)) << c.name << ": saving asks none of this";
  }
}

// TEST_F takes the suite name from this class; the service_, ctx_ and raw_ used below are
// inherited from DraftStore.
class DraftBounds : public DraftStore {};

// Saving measures the address lists and scans them for control characters but does not parse them,
// which is why 4,096 letters without an at sign are a valid To. The body bound counts characters,
// line breaks and tabs included: 6666 * 3 + 2 = 20000.
TEST_F(DraftBounds, EachBoundIsRefusedBeforeAnyWrite) {
  // The NUL case gives std::string an explicit length of 3, since building it from the literal
  // alone would stop at the NUL and leave a valid body "a".
  struct Case {
    const char* name;
    std::function<void(Draft&)> change;
    bool valid;
  } cases[] = {
      {"11 attachments", [](Draft& d) { d.AttachmentIDs = std::vector<std::string>(11, "f"); },
       false},
      {"malformed identifier", [](Draft& d) { d.ID = "draft-1"; }, false},
      {"upper-case identifier",
       [](Draft& d) { d.ID = "draft-6F1C2A9E-4B7D-4C3A-9E51-0B2D8F7A6C14"; }, false},
      {"account not a UUID", [](Draft& d) { d.AccountID = "gmail-1"; }, false},
      {"revision -1", [](Draft& d) { d.Revision = -1; }, false},
      {"revision over a billion", [](Draft& d) { d.Revision = 1000000001; }, false},
      {"reply identifier of 81 bytes", [](Draft& d) { d.ReplyID = std::string(81, 'r'); }, false},
      {"control character in To", [](Draft& d) { d.To = "a@example.com\x01"; }, false},
      {"DEL in CC", [](Draft& d) { d.CC = "a@example.com\x7f"; }, false},
      {"C1 control in BCC", [](Draft& d) { d.BCC = "\xC2\x9f"; }, false},
      {"tab in the subject", [](Draft& d) { d.Subject = "a\tb"; }, false},
      {"line break in the reply identifier", [](Draft& d) { d.ReplyID = "inbox-1\n"; }, false},
      {"invalid UTF-8 in the subject", [](Draft& d) { d.Subject = "\xC3"; }, false},
      {"To of 4,096 bytes", [](Draft& d) { d.To = std::string(4096, 'a'); }, true},
      {"To of 4,097 bytes", [](Draft& d) { d.To = std::string(4097, 'a'); }, false},
      {"BCC of 4,097 bytes", [](Draft& d) { d.BCC = std::string(4097, 'a'); }, false},
      {"subject of 200 Chinese characters", [](Draft& d) { d.Subject = Repeat("报", 200); }, true},
      {"subject of 201 Chinese characters", [](Draft& d) { d.Subject = Repeat("报", 201); }, false},
      {"body of 20,000 characters with breaks and tabs",
       [](Draft& d) { d.Body = Repeat("文\n\t", 6666) + "文\n"; }, true},
      {"body of 20,001 characters", [](Draft& d) { d.Body = Repeat("文", 20001); }, false},
      {"NUL in the body", [](Draft& d) { d.Body = std::string("a\0b", 3); }, false},
      {"invalid UTF-8 in the body", [](Draft& d) { d.Body = "\xFF"; }, false},
  };
  for (const auto& c : cases) {
    Draft draft = NewDraft();
    c.change(draft);
    auto outcome = service_->Save(ctx_, draft);
    if (c.valid) {
      EXPECT_FALSE(outcome.Err) << c.name << ": " << outcome.Err.Text();
      continue;
    }
    EXPECT_TRUE(outcome.Err) << c.name;
    // A refused save hands back an empty draft, so a caller cannot take the rejected values for
    // stored ones.
    EXPECT_EQ(outcome.Draft, Draft{}) << c.name;
    EXPECT_TRUE(outcome.Err.Is(kOutgoingInvalid)) << c.name << ": " << outcome.Err.Text();
    // raw_ queries the tables without going through the service, so a leftover row shows up here.
    // The identifier is put into the SQL unescaped; a new case must not use an ID with a quote in
    // it.
    EXPECT_EQ(raw_->Int("SELECT count(*) FROM outgoing WHERE id = '" + draft.ID + "'"), 0)
        << c.name;
    EXPECT_EQ(raw_->Int("SELECT count(*) FROM messages WHERE id = '" + draft.ID + "'"), 0)
        << c.name;
  }
}

}  // namespace
}  // namespace quorvel::outgoing
