/*
 * Feeds IMAP server text to ResponseParser and checks the responses it hands back, the literals it
 * streams and the input it refuses. Data goes in through Feed and comes out through HasResponse
 * and Pop, a cycle that ParseAll wraps for the tests without a body sink. CheckSession holds the
 * expected values for kSession, so one transcript can be checked both whole and cut into pieces.
 * Tests with a sink drive a parser directly and set the sink before the first Feed.
 */
#include "adapters/providers/imap/response_parser.h"

#include <gtest/gtest.h>

namespace quorvel::imap {
namespace {

// A piece of 0 feeds the input in one call; a larger value cuts it into slices of that many bytes.
// Without an error pointer a parse error fails the calling test; with one, the caller judges it.
std::vector<Response> ParseAll(std::string_view input, std::size_t piece = 0,
                               ResponseParser::Limits limits = {}, Error* error = nullptr) {
  ResponseParser parser(limits);
  std::vector<Response> out;
  Error err;
  if (piece == 0) {
    err = parser.Feed(input);
  } else {
    // Ends at the first error, so a failed parser is not fed again. Responses finished before the
    // error are still popped below.
    for (std::size_t i = 0; i < input.size() && !err; i += piece) {
      err = parser.Feed(input.substr(i, piece));
    }
  }
  while (parser.HasResponse()) out.push_back(parser.Pop());
  if (error) *error = err;
  EXPECT_TRUE(error || !err) << err.Text();
  return out;
}

// The indexes in CheckSession follow the order of these responses, so a line added in the middle
// shifts them. The FETCH literal announces 5 bytes (a, b, CR, LF, c), which makes its inner line
// break data and not the end of the response.
constexpr std::string_view kSession =
    "* OK [CAPABILITY IMAP4rev1 LITERAL+ ID] Dovecot ready.\r\n"
    "* 120 EXISTS\r\n"
    "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Limited\r\n"
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "a1 OK [READ-ONLY] Examine completed (0.001 + 0.000 secs).\r\n"
    "* 7 FETCH (UID 507 FLAGS (\\Seen) RFC822.SIZE 2048 INTERNALDATE \"17-Jul-1996 02:44:25 "
    "-0700\" ENVELOPE (\"Tue, 16 Jul 1996 10:00:00 +0000\" \"Re: \\\"quoted\\\" (and) {x}\" "
    "((\"Ann\" NIL \"ann\" \"example.com\")) NIL NIL ((NIL NIL \"bob\" \"example.org\")) NIL NIL "
    "NIL \"<id@x>\") BODY[HEADER.FIELDS (DATE FROM)] {5}\r\nab\r\nc)\r\n"
    "* SEARCH 501 502 4294967295\r\n"
    "+ \r\n"
    "a2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n";

void CheckSession(const std::vector<Response>& r) {
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r[0].status, "OK");
  EXPECT_EQ(r[0].code, "CAPABILITY");
  ASSERT_EQ(r[0].codeArgs.size(), 3u);
  // The server sent ID, so this match has to ignore case.
  EXPECT_TRUE(r[0].codeArgs[2].IsAtom("id"));
  EXPECT_EQ(r[0].text, "Dovecot ready.");
  EXPECT_EQ(r[1].number, 120u);
  EXPECT_EQ(r[1].name, "EXISTS");
  EXPECT_EQ(r[2].code, "UIDVALIDITY");
  // Larger than 2147483647, so the value would not fit a signed 32-bit integer.
  EXPECT_EQ(r[2].codeArgs.at(0).Number32(), 3857529045u);
  // The parenthesised flags count as one argument that is itself a list, not as three arguments.
  ASSERT_EQ(r[3].codeArgs.size(), 1u);
  ASSERT_EQ(r[3].codeArgs[0].items.size(), 3u);
  EXPECT_EQ(r[3].codeArgs[0].items[2].text, "\\*");
  EXPECT_EQ(r[4].name, "FLAGS");
  EXPECT_EQ(r[5].kind, Response::Kind::kTagged);
  EXPECT_EQ(r[5].tag, "a1");
  EXPECT_EQ(r[5].code, "READ-ONLY");
  EXPECT_EQ(r[5].text, "Examine completed (0.001 + 0.000 secs).");

  const Response& fetch = r[6];
  EXPECT_EQ(fetch.number, 7u);
  ASSERT_NE(fetch.FetchItem("uid"), nullptr);
  EXPECT_EQ(fetch.FetchItem("UID")->Number32(), 507u);
  EXPECT_EQ(fetch.FetchItem("RFC822.SIZE")->Number32(), 2048u);
  EXPECT_EQ(fetch.FetchItem("INTERNALDATE")->text, "17-Jul-1996 02:44:25 -0700");
  const Value* envelope = fetch.FetchItem("ENVELOPE");
  ASSERT_NE(envelope, nullptr);
  ASSERT_EQ(envelope->items.size(), 10u);
  // Brackets and braces inside quotes are plain text, and the backslash escapes are already
  // removed.
  EXPECT_EQ(envelope->items[1].text, "Re: \"quoted\" (and) {x}");
  EXPECT_TRUE(envelope->items[3].IsNil());
  // Walks from the third envelope field to its first address and then to the third part of that
  // address.
  EXPECT_EQ(envelope->items[2].items[0].items[2].text, "ann");
  // The section name contains a space and parentheses, yet it must stay one item name and not open
  // a list.
  const Value* header = fetch.FetchItem("BODY[HEADER.FIELDS (DATE FROM)]");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text, "ab\r\nc");

  EXPECT_EQ(r[7].search, (std::vector<std::uint32_t>{501, 502, 4294967295u}));
  EXPECT_EQ(r[8].kind, Response::Kind::kContinuation);
  EXPECT_EQ(r[9].status, "NO");
  EXPECT_EQ(r[9].code, "AUTHENTICATIONFAILED");
}

TEST(ResponseParser, ParsesASession) {
  CheckSession(ParseAll(kSession));
}

TEST(ResponseParser, ResumesAtEveryByteBoundary) {
  // Size 1 puts a cut between every two bytes, including between CR and LF and inside the
  // literal's size.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 64u}) {
    SCOPED_TRACE(piece);
    CheckSession(ParseAll(kSession, piece));
  }
}

TEST(ResponseParser, StreamsBodyLiteralsToTheSink) {
  std::string body(100000, 'x');
  // With 37 bytes before the body and 15 after it the input is 100052 bytes, so it takes 25 feeds
  // of 4096 and the body spans many of them.
  std::string input = "* 1 FETCH (UID 9 BODY[]<0> {" + std::to_string(body.size()) + "}\r\n" +
                      body + ")\r\na3 OK done\r\n";
  ResponseParser parser;
  std::string received;
  std::size_t pieces = 0;
  parser.SetBodySink([&](std::string_view piece) {
    received.append(piece);
    ++pieces;
    return Error{};
  });
  for (std::size_t i = 0; i < input.size(); i += 4096) {
    ASSERT_FALSE(parser.Feed(std::string_view(input).substr(i, 4096)));
  }
  ASSERT_TRUE(parser.HasResponse());
  Response fetch = parser.Pop();
  // The item was sent as BODY[]<0>, but it is looked up without the partial offset.
  const Value* value = fetch.FetchItem("BODY[]");
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->streamed);
  // The bytes went to the sink, so the value keeps only their count in literalSize.
  EXPECT_TRUE(value->text.empty());
  EXPECT_EQ(value->literalSize, body.size());
  EXPECT_EQ(received, body);
  EXPECT_GT(pieces, 1u);
  EXPECT_EQ(parser.Pop().status, "OK");
}

TEST(ResponseParser, RefusesOversizeBodyBeforeReadingIt) {
  ResponseParser::Limits limits;
  // One byte less than the announced 8388609. The two bytes after the size would reach the sink if
  // the refusal came too late.
  limits.maxBodyLiteral = 8388608;
  ResponseParser parser(limits);
  bool sinkCalled = false;
  parser.SetBodySink([&](std::string_view) {
    sinkCalled = true;
    return Error{};
  });
  Error err = parser.Feed("* 1 FETCH (UID 9 BODY[]<0> {8388609}\r\nxx");
  EXPECT_TRUE(err.Is(kBodyTooLarge));
  EXPECT_FALSE(sinkCalled);
  ASSERT_NE(err.As<ParseError>(), nullptr);
  EXPECT_EQ(err.As<ParseError>()->offset, 37u);  // the LF that ends the size
}

TEST(ResponseParser, SinkErrorStopsTheParse) {
  ResponseParser parser;
  static constexpr Code kFull{"FULL"};
  // The caller must get back the sink's own code, not a protocol error put in its place.
  parser.SetBodySink([](std::string_view) { return Error(kFull); });
  EXPECT_TRUE(parser.Feed("* 1 FETCH (BODY[] {3}\r\nabc)\r\n").Is(kFull));
}

TEST(ResponseParser, RefusesWhatBreaksTheLimits) {
  // Small enough for short inputs to cross: 107 line bytes against 64, a literal of 11 against 10,
  // four nested lists against 3 and four search numbers against 3. The remaining cases break the
  // syntax or the 32-bit range instead.
  ResponseParser::Limits small;
  small.maxLine = 64;
  small.maxLiteral = 10;
  small.maxDepth = 3;
  small.maxSearch = 3;
  struct Case {
    const char* name;
    std::string input;
  } cases[] = {
      {"line too long", "* OK " + std::string(100, 'a') + "\r\n"},
      {"literal over the limit", "* 1 FETCH (ENVELOPE {11}\r\n"},
      {"lists too deep", "* 1 FETCH ((((x))))\r\n"},
      {"search too long", "* SEARCH 1 2 3 4\r\n"},
      {"search number over 32 bits", "* SEARCH 4294967296\r\n"},
      {"star in search", "* SEARCH 1:*\r\n"},
      {"unbalanced list", "* 1 FETCH (UID 1\r\n"},
      {"stray close", "* 1 FETCH UID 1)\r\n"},
      {"tagged data", "a1 FETCH (UID 1)\r\n"},
      {"line break in quoted", "* 1 FETCH (X \"a\r\nb\")\r\n"},
      {"bad literal size", "* 1 FETCH (X {1a}\r\n"},
      {"CR without LF", "* OK hi\rX"},
  };
  for (const auto& c : cases) {
    Error err;
    ParseAll(c.input, 0, small, &err);
    EXPECT_TRUE(err.Is(kProtocolError)) << c.name << ": " << err.Text();
  }
}

TEST(ResponseParser, LiteralsCountTowardsTheResponseBound) {
  ResponseParser::Limits limits;
  limits.maxLine = 40;
  limits.maxLiteral = 100;
  limits.maxResponse = 250;
  // Each literal takes 7 + 100 = 107 bytes. The response with two is 233 bytes and fits in 250;
  // with three, the literal data alone is 300, although no single literal exceeds maxLiteral.
  const std::string literal = "{100}\r\n" + std::string(100, 'z');
  Error err;
  auto two = ParseAll("* 1 FETCH (A " + literal + " B " + literal + ")\r\n", 0, limits, &err);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(two.size(), 1u);
  EXPECT_GT(two[0].bytes, 200u);

  ParseAll("* 1 FETCH (A " + literal + " B " + literal + " C " + literal + ")\r\n", 0, limits,
           &err);
  EXPECT_TRUE(err.Is(kLimitExceeded)) << err.Text();
  // One error matches both codes, so callers that test only for kProtocolError also catch a
  // crossed limit.
  EXPECT_TRUE(err.Is(kProtocolError));
}

TEST(ResponseParser, LiteralBytesDoNotCountAsLineBytes) {
  ResponseParser::Limits limits;
  limits.maxLine = 40;
  limits.maxLiteral = 1000;
  // The text around the literal is 27 + 3 = 30 bytes and stays within maxLine, while the whole
  // input is 530.
  std::string input = "* 1 FETCH (ENVELOPE {500}\r\n" + std::string(500, 'z') + ")\r\n";
  auto r = ParseAll(input, 0, limits);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].FetchItem("ENVELOPE")->text.size(), 500u);
}

TEST(ResponseParser, EightBitQuotedAndNilTolerated) {
  // The first three bytes form a valid UTF-8 character and 0xff cannot occur in UTF-8; both must
  // come through unchanged.
  auto r = ParseAll("* 2 FETCH (ENVELOPE (NIL \"\xe4\xbd\xa0\xff\" nil))\r\n");
  ASSERT_EQ(r.size(), 1u);
  const auto& items = r[0].FetchItem("ENVELOPE")->items;
  EXPECT_TRUE(items[0].IsNil());
  EXPECT_EQ(items[1].text, "\xe4\xbd\xa0\xff");
  EXPECT_TRUE(items[2].IsNil());
}

}  // namespace
}  // namespace quorvel::imap
