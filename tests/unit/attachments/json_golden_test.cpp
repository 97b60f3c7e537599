// The exact JSON of File (the catalogue's metadata column and the page's
// records) and how stored metadata decodes.
#include <gtest/gtest.h>

#include <string>

#include "modules/attachments/json.h"

namespace quorvel::attachments {
namespace {

// Compares the text byte for byte, so the order of the members and the absence of blanks are part
// of the format. Only an empty encoding is left out; other members are written even when empty,
// zero or false.
TEST(FileJSONGolden, Encode) {
  struct Case {
    const char* name;
    File file;
    std::string want;
  };
  // Invalid UTF-8 becomes U+FFFD, the bytes ef bf bd. The cut-off sequence e4 b8 gives one such
  // character, not two. The control character 01 is written as an escape.
  const Case cases[] = {
      {"every member",
       {"1.2", "报告 \"终\".pdf", "application/pdf", 2457, true, "base64"},
       R"({"id":"1.2","name":"报告 \"终\".pdf","type":"application/pdf","bytes":2457,)"
       R"("cached":true,"encoding":"base64"})"},
      {"empty encoding left out",
       {"a", "", "", 0, false, ""},
       R"({"id":"a","name":"","type":"","bytes":0,"cached":false})"},
      {"largest size",
       {"a", "b", "c", INT64_MAX, false, "7bit"},
       R"({"id":"a","name":"b","type":"c","bytes":9223372036854775807,"cached":false,)"
       R"("encoding":"7bit"})"},
      {"negative size",
       {"a", "b", "c", -1, false, ""},
       R"({"id":"a","name":"b","type":"c","bytes":-1,"cached":false})"},
      {"invalid UTF-8 and control characters",
       {"a",
        "x\xff"
        "y\x01",
        "\xe4\xb8", 1, true, ""},
       "{\"id\":\"a\",\"name\":\"x\xef\xbf\xbd"
       "y\\u0001\",\"type\":\"\xef\xbf\xbd\",\"bytes\":1,\"cached\":true}"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileJSON(c.file), c.want) << c.name;
}

// Decoding forgives what is missing, null or unknown but not what has the wrong type: a size must
// be an integer that fits int64, so 9223372036854775808, one above the largest, fails.
TEST(FileJSONGolden, Decode) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    File want;
  };
  // In the last case the name alone has 65536 bytes and the braces, key and quotes add 11 more.
  // The JSON itself is well formed, so only its size makes it fail.
  const Case cases[] = {
      {"every member",
       R"({"id":"1","name":"n","type":"t","bytes":5,"cached":true,"encoding":"base64"})",
       true,
       {"1", "n", "t", 5, true, "base64"}},
      {"empty object", "{}", true, {}},
      {"null members stay zero", R"({"id":null,"bytes":null,"cached":null})", true, {}},
      {"unknown keys ignored", R"({"id":"1","x":{"y":[1]}})", true, {"1", "", "", 0, false, ""}},
      {"invalid UTF-8 replaced",
       "{\"name\":\"a\xff\"}",
       true,
       {"", "a\xef\xbf\xbd", "", 0, false, ""}},
      {"fraction for the size", R"({"bytes":1.5})", false, {}},
      {"text for the size", R"({"bytes":"5"})", false, {}},
      {"size beyond int64", R"({"bytes":9223372036854775808})", false, {}},
      {"text for the flag", R"({"cached":"true"})", false, {}},
      {"number for the name", R"({"name":1})", false, {}},
      {"null at the top", "null", false, {}},
      {"a list at the top", "[]", false, {}},
      {"trailing data", "{} 1", false, {}},
      {"beyond the metadata bound", R"({"name":")" + std::string(65536, 'a') + R"("})", false, {}},
  };
  for (const auto& c : cases) {
    auto got = ParseFileJSON(c.text);
    // Has to be an ASSERT: it leaves the test on a mismatch, so the dereference below is not
    // reached without a value.
    ASSERT_EQ(got.has_value(), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::attachments
