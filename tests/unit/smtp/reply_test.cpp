// The SMTP reply parser: codes, continuations and the bounds on lines.
#include "adapters/providers/smtp/reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::smtp {
namespace {

constexpr Code kStep{"STEP"};

// Has three states: ok with a code and text, pending when the lines ran out before the reply was
// complete, and neither when the parser refused a line.
struct Outcome {
  bool ok = false;
  int code = 0;
  std::vector<std::string> lines;
  bool pending = false;
};

// Feeds the lines to one parser and stops at the first error or complete reply, so later lines are
// not looked at. The parser's answer is nested: an outer failure is a refusal, and an empty inner
// value asks for another line.
Outcome Feed(const std::vector<std::string>& lines) {
  ReplyParser parser;
  Outcome out;
  for (const std::string& line : lines) {
    auto reply = parser.Line(line);
    if (!reply) return out;
    if (*reply) {
      out.ok = true;
      out.code = (*reply)->code;
      out.lines = (*reply)->lines;
      return out;
    }
  }
  out.pending = true;
  return out;
}

// A dash after the code announces another line and a space ends the reply. The size limit counts
// the code and separator: 4 + 4092 = 4096 is accepted and one more is refused. A bare code yields
// one empty text line.
TEST(SMTPReply, ReadsCodesAndContinuations) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    bool ok;
    int code;
    std::vector<std::string> text;
  } cases[] = {
      {"one line", {"250 OK"}, true, 250, {"OK"}},
      {"code alone", {"354"}, true, 354, {""}},
      {"continuations",
       {"250-host", "250-AUTH PLAIN", "250 SIZE"},
       true,
       250,
       {"host", "AUTH PLAIN", "SIZE"}},
      {"code changes inside", {"250-host", "251 SIZE"}, false, 0, {}},
      {"not a code", {"hello"}, false, 0, {}},
      {"first digit 1", {"150 go"}, false, 0, {}},
      {"first digit 6", {"600 no"}, false, 0, {}},
      {"bad separator", {"250_OK"}, false, 0, {}},
      {"over 4 KiB", {"250 " + std::string(4093, 'x')}, false, 0, {}},
      {"exactly 4 KiB", {"250 " + std::string(4092, 'x')}, true, 250, {std::string(4092, 'x')}},
  };
  for (const Case& c : cases) {
    const Outcome out = Feed(c.lines);
    EXPECT_EQ(out.ok, c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(out.code, c.code) << c.name;
    EXPECT_EQ(out.lines, c.text) << c.name;
  }
}

TEST(SMTPReply, AcceptsAHundredLinesAndRefusesTheHundredAndFirst) {
  std::vector<std::string> lines(99, "250-x");
  lines.push_back("250 end");
  EXPECT_TRUE(Feed(lines).ok);
  // Turning the hundredth line into a continuation makes the reply 101 lines long.
  lines.back() = "250-x";
  lines.push_back("250 end");
  const Outcome out = Feed(lines);
  EXPECT_FALSE(out.ok);
  // Shows that the parser refused the reply and is not merely waiting for more.
  EXPECT_FALSE(out.pending);
}

TEST(SMTPReply, ErrorsCarryTheirCodeOnly) {
  const Error err = Error::Join({kStep, Error::Typed<ReplyError>(552)});
  // The reply code is still found after the error has been joined with the step's code; an error
  // without a reply gives 0.
  EXPECT_EQ(ReplyCode(err), 552);
  EXPECT_TRUE(err.Is(kReplyRefused));
  EXPECT_EQ(ReplyCode(kStep), 0);
}

}  // namespace
}  // namespace quorvel::smtp
