// The draft's JSON: every key in declared order, null for an absent
// attachment list, lenient decoding that still refuses a wrong type.
#include "modules/outgoing/json.h"

#include <gtest/gtest.h>

namespace quorvel::outgoing {
namespace {

// An absent list is written as null and an empty one as [], so the two stay distinct. The 20
// characters compared run up to the comma after the brackets.
TEST(DraftJSON, EveryKeyIsWrittenInDeclaredOrder) {
  EXPECT_EQ(DraftJSON(Draft{}),
            R"({"attachmentIds":null,"id":"","accountId":"","revision":0,"to":"","cc":"",)"
            R"("bcc":"","subject":"","body":"","replyId":"","state":"","updatedAt":"",)"
            R"("messageId":""})");
  Draft empty;
  empty.AttachmentIDs = std::vector<std::string>{};
  EXPECT_EQ(DraftJSON(empty).substr(0, 20), R"({"attachmentIds":[],)");
}

// The values are given in the order the fields are declared, and differ from one another so that
// two mixed-up keys would show. They include Chinese text, a newline, quotes, a tab and an empty
// string.
TEST(DraftJSON, RoundTrips) {
  Draft draft{std::vector<std::string>{"f1", "f2"},
              "draft-6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14",
              "0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60",
              7,
              "张三 <zhang@example.cn>",
              "b@example.com",
              "",
              "Re: 报告",
              "line one\nline \"two\"\t",
              "inbox-3-9",
              "failed",
              "2025-03-01T08:00:00Z",
              "<x@quorvel.local>"};
  auto parsed = ParseDraftJSON(DraftJSON(draft));
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(*parsed, draft);
}

// Unknown keys are skipped with whatever they contain, and missing ones keep their defaults.
TEST(DraftJSON, DecodesLeniently) {
  auto parsed = ParseDraftJSON(R"({"id":"draft-x","unknown":{"a":[1]},"attachmentIds":null})");
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(parsed->ID, "draft-x");
  EXPECT_FALSE(parsed->AttachmentIDs.has_value());
  EXPECT_EQ(parsed->Revision, 0);

  // Wrong types, a fraction for the revision, a root that is not an object, and text after the
  // object.
  for (const char* text : {R"({"revision":"3"})", R"({"revision":1.5})", R"({"to":["a"]})",
                           R"({"attachmentIds":"f1"})", R"({"attachmentIds":[1]})", "[]", "null",
                           R"({"id":"a"} {})"}) {
    EXPECT_FALSE(ParseDraftJSON(text)) << text;
  }
  // The body alone is as long as the limit, so the 11 characters around it push the text over.
  EXPECT_FALSE(ParseDraftJSON("{\"body\":\"" + std::string(kMaxDraftJSON, 'x') + "\"}"));
}

// The byte 0xFF cannot occur in UTF-8. It becomes U+FFFD, three bytes, and its neighbours are
// kept, so such a draft does not round-trip exactly.
TEST(DraftJSON, InvalidUTF8IsWrittenAsReplacement) {
  Draft draft;
  draft.Subject = "a\xFFz";
  auto parsed = ParseDraftJSON(DraftJSON(draft));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->Subject, "a\xEF\xBF\xBDz");
}

}  // namespace
}  // namespace quorvel::outgoing
