/*
 * Feeds DecodePartial JSON objects broken off at different points and checks the fields read so
 * far. Text inside an open string already counts, up to its last complete character or escape,
 * while a key that is still being written gives nothing. One loop runs the table and prints the
 * input text on a mismatch.
 */
#include "adapters/ai/partial.h"

#include <gtest/gtest.h>

namespace quorvel::ai {
namespace {

using List = std::vector<std::string>;

TEST(AssistantPartial, FieldsAsFarAsWritten) {
  struct Case {
    const char* text;
    const char* summary;
    List highlights;
    List tasks;
    const char* reply;
  };
  // An empty list entry is dropped, so "one", "", "two" gives two highlights. A raw control byte
  // inside a string empties the summary, the "bad" before it included.
  const Case cases[] = {
      {"", "", {}, {}, ""},
      {R"({"summ)", "", {}, {}, ""},
      {R"({"summary": "Budget)", "Budget", {}, {}, ""},
      // An escape with two of its four hex digits is cut off.
      {R"({"summary":"预算\u4e)", "预算", {}, {}, ""},
      {R"({"summary":"a\"b\n)", "a\"b\n", {}, {}, ""},
      {R"({"summary":"a\)", "a", {}, {}, ""},
      {R"({"summary":"s","highlights":["one","tw)", "s", {"one", "tw"}, {}, ""},
      {R"({"summary":"s","highlights":["one", "", "two"],"tasks":[)", "s", {"one", "two"}, {}, ""},
      {R"({"summary":"s","highlights":[],"tasks":["t1"],"reply":"Dear)", "s", {}, {"t1"}, "Dear"},
      // Only an opening quote or bracket starts a value.
      {R"({"summary":null,"highlights":"x","reply":"r"})", "", {}, {}, "r"},
      {"{\"summary\":\"bad\x01\"}", "", {}, {}, ""},
  };
  for (const Case& c : cases) {
    PartialAnalysis got = DecodePartial(c.text);
    EXPECT_EQ(got.Summary, c.summary) << c.text;
    EXPECT_EQ(got.Highlights, c.highlights) << c.text;
    EXPECT_EQ(got.Tasks, c.tasks) << c.text;
    EXPECT_EQ(got.Reply, c.reply) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::ai
