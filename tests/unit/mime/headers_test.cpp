/*
 * Checks what is read from a raw header block: the fields needed for a reply, and the addresses a
 * message was sent to. replyHeaders keeps Reply-To as raw text, whereas headerRecipients parses
 * its headers into bare lower-case addresses and adds them to a list passed in. addRecipient
 * applies the same form to a single text. Oversized values are dropped rather than cut, and long
 * lists are capped.
 */
#include "adapters/mime/headers.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mime {
namespace {

// Numbers the identifiers from 1, so a test can tell which end of the list was cut.
std::string References(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "<r" + std::to_string(i) + "@x> ";
  return s;
}

TEST(ReplyHeaders, TakesTheFirstMessageIDAndRawReplyTo) {
  auto r = replyHeaders(
      "Message-ID:  <first@x>  \r\nMessage-ID: <second@x>\r\n"
      "Reply-To: \"Team, Sales\" <sales@x>,\r\n other@x\r\n\r\nbody");
  EXPECT_EQ(r.MessageID, "<first@x>");
  // The fold before other@x becomes a single space, and the display name keeps its quotes.
  EXPECT_EQ(r.ReplyTo, "\"Team, Sales\" <sales@x>, other@x");
  EXPECT_FALSE(r.References.has_value());
}

TEST(ReplyHeaders, Bounds) {
  struct Case {
    const char* name;
    std::string header;
    bool kept;
  } cases[] = {
      {"reply-to of 4,096 bytes", "Reply-To: " + std::string(4096, 'r'), true},
      {"reply-to of 4,097 bytes", "Reply-To: " + std::string(4097, 'r'), false},
      {"message-id of 512 bytes", "Message-ID: " + std::string(512, 'm'), true},
      {"message-id of 513 bytes", "Message-ID: " + std::string(513, 'm'), false},
  };
  for (const Case& c : cases) {
    auto r = replyHeaders(c.header + "\r\n\r\n");
    // Each row sets one header, so either field being filled means the value was kept.
    EXPECT_EQ(!(r.ReplyTo.empty() && r.MessageID.empty()), c.kept) << c.name;
  }
}

TEST(ReplyHeaders, KeepsTheLastTwentyReferences) {
  auto r = replyHeaders("References: " + References(25) + "\r\n\r\n");
  ASSERT_TRUE(r.References.has_value());
  ASSERT_EQ(r.References->size(), 20u);
  // Of 25 references the oldest five go, leaving r6 to r25.
  EXPECT_EQ(r.References->front(), "<r6@x>");
  EXPECT_EQ(r.References->back(), "<r25@x>");

  auto few = replyHeaders("References: <a@x>\r\n\t<b@x>\r\n\r\n");
  EXPECT_EQ(few.References, (std::vector<std::string>{"<a@x>", "<b@x>"}));

  auto huge = replyHeaders("References: " + std::string(8193, 'r') + "\r\n\r\n");
  // Accepts both an absent list and an empty one.
  EXPECT_TRUE(!huge.References || huge.References->empty());
}

TEST(ReplyHeaders, UnparsableHeadersGiveEmpty) {
  EXPECT_EQ(replyHeaders("not a header\r\n\r\n"), mail::ReplyHeaders{});
  EXPECT_EQ(replyHeaders(""), mail::ReplyHeaders{});
}

TEST(HeaderRecipients, CollectsBareLowerCasedAddressesOnce) {
  std::string raw =
      "To: Alice <Alice@Example.COM>, bob@example.com\r\n"
      "Cc: alice@example.com, \"Carol\" <carol@example.com>\r\n"
      "Delivered-To: dave@example.com\r\n"
      "X-Original-To: erin@example.com\r\n"
      "X-Envelope-To: frank@example.com\r\n"
      "To: second@example.com\r\n"
      "Cc: broken <<\r\n\r\nbody";
  auto list = headerRecipients(raw, {});
  // The order follows the header kinds, not the block: the second To line comes near the end, yet
  // its address precedes the Cc ones. Alice appears once although Cc repeats her in another case,
  // and the broken Cc line adds nothing without harming the rest.
  EXPECT_EQ(list,
            (std::vector<std::string>{"alice@example.com", "bob@example.com", "second@example.com",
                                      "carol@example.com", "dave@example.com", "erin@example.com",
                                      "frank@example.com"}));
}

TEST(HeaderRecipients, DropsTheHundredAndFirst) {
  std::string to = "To: ";
  for (int i = 0; i < 101; ++i) to += (i ? ", u" : "u") + std::to_string(i) + "@x.org";
  auto list = headerRecipients(to + "\r\n\r\n", {});
  // Numbering starts at 0, so the hundredth address is u99 and u100 is the one dropped.
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.back(), "u99@x.org");
}

TEST(HeaderRecipients, SkipsOverlongValuesAndBadBlocks) {
  std::string longTo = "To: a@x.org, " + std::string(16400, 'b') + "@x.org\r\nCc: c@x.org\r\n\r\n";
  EXPECT_EQ(headerRecipients(longTo, {}), std::vector<std::string>{"c@x.org"});
  // An unreadable block leaves the addresses passed in untouched.
  EXPECT_EQ(headerRecipients("garbage", {"kept@x.org"}), std::vector<std::string>{"kept@x.org"});
}

TEST(AddRecipient, Cases) {
  struct Case {
    const char* name;
    const char* text;
    bool added;
  } cases[] = {
      {"bare address", "a@b.org", true},
      {"trimmed and lower-cased", "  A@B.Org ", true},
      {"display name", "A <a@b.org>", false},
      {"angle brackets", "<a@b.org>", false},
      {"two addresses", "a@b.org, c@d.org", false},
      {"no domain", "a", false},
      {"quoted local part", "\"a b\"@c.org", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    auto list = addRecipient({}, c.text);
    EXPECT_EQ(list.size() == 1, c.added) << c.name;
  }
  // The suffix @b.org has 6 characters, so 248 more give an address of 254, which is accepted, and
  // 249 give 255, which is not.
  EXPECT_EQ(addRecipient({}, std::string(248, 'a') + "@b.org").size(), 1u);
  EXPECT_TRUE(addRecipient({}, std::string(249, 'a') + "@b.org").empty());
  // Duplicates are found after lower-casing, so the list stays at one entry.
  EXPECT_EQ(addRecipient({"a@b.org"}, "A@b.org").size(), 1u);
}

}  // namespace
}  // namespace quorvel::mime
