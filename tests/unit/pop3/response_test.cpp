// The POP3 reply lines as read: status lines, response codes of "-ERR"
// lines, LIST scan lines and the UIDL listing with each of its bounds.
#include "adapters/providers/pop3/response.h"

#include <gtest/gtest.h>

#include "modules/accounts/failure.h"

namespace quorvel::pop3 {
namespace {

// Without an error As finds no failure and the answer is false, so a line that was wrongly
// accepted also fails the expectations built on this.
bool IsUIDLRequired(const Error& err) {
  const auto* failure = err.As<accounts::CustomFailure>();
  return failure != nullptr && failure->code() == "POP3_UIDL_REQUIRED";
}

// An empty text is a success without a message, while nullopt means the line is not a success at
// all. The match is case-sensitive, and trailing spaces are dropped from the text.
TEST(OkText, OnlyPlusOKAloneOrFollowedByASpaceIsSuccess) {
  struct Case {
    const char* line;
    std::optional<std::string_view> want;
  } cases[] = {
      {"+OK", ""},
      {"+OK ", ""},
      {"+OK POP3 ready  ", "POP3 ready"},
      {"+OK\tready", std::nullopt},
      {"+OKx", std::nullopt},
      {"+ok ready", std::nullopt},
      {"-ERR no", std::nullopt},
      {"", std::nullopt},
      {" +OK", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(OkText(c.line), c.want) << c.line;
}

// An empty result stands for "no code", also when the closing bracket is missing or the line is
// not an error line.
TEST(ErrorCode, TheBracketedCodeOfAnErrorLineUpperCased) {
  struct Case {
    const char* line;
    const char* want;
  } cases[] = {
      {"-ERR [IN-USE] maildrop locked", "IN-USE"},
      {"-ERR [sys/temp] try later", "SYS/TEMP"},
      {"-ERR [AUTH] wrong password", "AUTH"},
      {"-ERR wrong password", ""},
      {"-ERR [IN-USE", ""},
      {"+OK [IN-USE]", ""},
      {"-ERR", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCode(c.line), c.want) << c.line;
}

TEST(ListedSize, TheOctetsOfTheAskedMessage) {
  EXPECT_EQ(ListedSize("3 1200", 3), 1200u);
  // The largest 64-bit value is still read, past a double space and with further text behind it.
  // One more, below, is refused and does not wrap round to 0.
  EXPECT_EQ(ListedSize("3  18446744073709551615 extra", 3), 18446744073709551615u);
  // A line about another message than the asked one gives no size.
  EXPECT_EQ(ListedSize("4 1200", 3), std::nullopt);
  EXPECT_EQ(ListedSize("3", 3), std::nullopt);
  EXPECT_EQ(ListedSize("3 -1", 3), std::nullopt);
  EXPECT_EQ(ListedSize("3 18446744073709551616", 3), std::nullopt);
}

TEST(Listing, EntriesComeSortedByMessageNumber) {
  Listing listing;
  // Add returns an Error, which is false on success. One space, several spaces and a tab all
  // separate the two fields.
  for (const char* line : {"3 c", "1  a", "2\tb!~"}) ASSERT_FALSE(listing.Add(line)) << line;
  auto entries = std::move(listing).Sorted();
  EXPECT_EQ(entries, (std::vector<Entry>{{1, "a"}, {2, "b!~"}, {3, "c"}}));
}

TEST(Listing, AnyMalformedLineRefusesTheListing) {
  const std::string longest(70, 'u');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
  } cases[] = {
      {"three fields (a space inside the UIDL)", {"1 ab cd"}},
      {"one field", {"1"}},
      {"UIDL of 71 characters", {"1 " + longest + "u"}},
      {"repeated UIDL", {"1 a", "2 a"}},
      {"repeated number", {"1 a", "1 b"}},
      {"number 0", {"0 a"}},
      {"number over 1,000,000", {"1000001 a"}},
      {"number not decimal", {"x1 a"}},
      {"signed number", {"+1 a"}},
      {"UIDL with a control character", {"1 a\x7f"}},
      {"UIDL with an 8-bit byte", {"1 \xc3\xa4"}},
  };
  for (const auto& c : cases) {
    Listing listing;
    Error last;
    for (const auto& line : c.lines) {
      last = listing.Add(line);
      // Stops at the first refusal, so last holds that error, or none if the whole case was
      // accepted.
      if (last) break;
    }
    EXPECT_TRUE(IsUIDLRequired(last)) << c.name;
  }
  Listing accepted;
  // Both upper bounds are inclusive: number 1,000,000 and a UIDL of 70 characters pass together.
  EXPECT_FALSE(accepted.Add("1000000 " + longest));
}

TEST(Listing, AcceptsAtMostOneHundredThousandEntries) {
  Listing listing;
  for (int i = 1; i <= 100000; ++i) {
    ASSERT_FALSE(listing.Add(std::to_string(i) + " u" + std::to_string(i)));
  }
  // The number is far below 1,000,000 and the UIDL is new, so the count of entries is left as the
  // reason for refusal.
  EXPECT_TRUE(IsUIDLRequired(listing.Add("100001 u100001")));
}

}  // namespace
}  // namespace quorvel::pop3
