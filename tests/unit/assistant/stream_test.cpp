/*
 * Checks the three steps that turn a streamed reply into text. LineReader joins network chunks
 * into lines, ParseEventLine sorts a line into data, end mark or noise, and DecodeChunk reads the
 * JSON of a data line. The steps are tested apart, so a failure points at one of them.
 */
#include "adapters/ai/stream.h"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

TEST(AssistantStream, LinesAcrossChunksWithTheirBound) {
  LineReader reader;
  std::vector<std::string> lines;
  auto collect = [&](std::string_view line) -> Error {
    lines.emplace_back(line);
    return {};
  };
  ASSERT_FALSE(reader.Feed("data: a", collect));
  // Completes the line begun by the chunk before, giving "data: ab". The carriage return is
  // removed and the blank line is still delivered. "tail" has no line end, so it comes out only
  // through Finish.
  ASSERT_FALSE(reader.Feed("b\r\n\ndata: c\n", collect));
  ASSERT_FALSE(reader.Feed("tail", collect));
  ASSERT_FALSE(reader.Finish(collect));
  EXPECT_EQ(lines, (std::vector<std::string>{"data: ab", "", "data: c", "tail"}));

  LineReader exact;
  // The bound applies to the line without its ending: kMaxStreamBytes characters plus "\r\n" still
  // pass.
  EXPECT_FALSE(exact.Feed(std::string(kMaxStreamBytes, 'x') + "\r\n", collect));
  LineReader whole;
  EXPECT_TRUE(whole.Feed(std::string(kMaxStreamBytes + 1, 'x') + "\n", collect).Is(kLineTooLong));
  LineReader pieces;
  EXPECT_FALSE(pieces.Feed(std::string(kMaxStreamBytes, 'x'), collect));
  // No line end has arrived yet, but the held bytes are already over the bound, so Feed fails at
  // once instead of buffering on.
  EXPECT_TRUE(pieces.Feed("yy", collect).Is(kLineTooLong));
}

TEST(AssistantStream, EventLines) {
  struct Case {
    const char* line;
    EventLine::Kind kind;
    const char* data;
  };
  // Blanks around the line and after the colon do not matter, but the field name is
  // case-sensitive. A data line with nothing in it is ignored.
  const Case cases[] = {
      {"data: {\"a\":1}", EventLine::Kind::Data, "{\"a\":1}"},
      {"  data:{\"a\":1}  ", EventLine::Kind::Data, "{\"a\":1}"},
      {"data: [DONE]", EventLine::Kind::Done, ""},
      {"data:   ", EventLine::Kind::Ignore, ""},
      {": keepalive", EventLine::Kind::Ignore, ""},
      {"event: message", EventLine::Kind::Ignore, ""},
      {"Data: x", EventLine::Kind::Ignore, ""},
  };
  for (const Case& c : cases) {
    EventLine got = ParseEventLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.data, c.data) << c.line;
  }
}

TEST(AssistantStream, Chunks) {
  auto got = DecodeChunk(
      R"({"id":"x","choices":[{"index":0,"delta":{"role":"assistant","content":"He"},"finish_reason":null},)"
      R"({"delta":{},"finish_reason":"stop"}]})");
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 2U);
  EXPECT_EQ((*got)[0].Content, "He");
  // A null finish_reason reads as an empty string, the same as a missing one.
  EXPECT_EQ((*got)[0].FinishReason, "");
  EXPECT_EQ((*got)[1].FinishReason, "stop");
  EXPECT_TRUE(DecodeChunk(R"({"choices":[]})")->empty());
  for (const char* bad : {"{\"choices\":[", "[1]", R"({"choices":[{"delta":{"content":7}}]})",
                          R"({"choices":"x"})"}) {
    EXPECT_FALSE(DecodeChunk(bad)) << bad;
  }
}

}  // namespace
}  // namespace quorvel::ai
