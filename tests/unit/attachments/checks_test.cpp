/*
 * Checks the two guards on attachment input. SafeName never refuses: it repairs a name until it
 * can be used as a file name. ValidKey repairs nothing and only answers whether account, message
 * and attachment identifiers have the allowed form.
 */
#include "modules/attachments/checks.h"

#include <gtest/gtest.h>

namespace quorvel::attachments {
namespace {

// Forbidden characters are replaced one for one, so nine give nine underscores, but a run of
// invalid bytes gives a single one. Device names are matched without regard to case or extension,
// hence "con.txt" becomes "_con.txt", while "console.txt" and "com10" pass.
TEST(SafeName, Cases) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"only spaces and dots", " . .. ", "未命名附件"},
      {"empty", "", "未命名附件"},
      {"right-to-left override", "a\u202Eb.txt", "a_b.txt"},
      {"forbidden characters", "report:1?.pdf", "report_1_.pdf"},
      {"all nine", "<>:\"/\\|?*", "_________"},
      {"controls",
       "a\tb\x7F"
       "c\xC2\x85"
       "d",
       "a_b_c_d"},
      {"invalid utf-8 run",
       "a\xFF\xFE"
       "b",
       "a_b"},
      {"trimmed", "  name.txt. ", "name.txt"},
      {"reserved device", "NUL", "_NUL"},
      {"reserved with extension", "con.txt", "_con.txt"},
      {"reserved numbered", "com0.log", "_com0.log"},
      {"reserved lpt", "lpt1", "_lpt1"},
      {"longer word is fine", "console.txt", "console.txt"},
      {"com10 is fine", "com10", "com10"},
      {"chinese kept", "报告.pdf", "报告.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeName(c.in), c.want) << c.name;
}

TEST(SafeName, KeepsAtMost160CodePoints) {
  std::string name;
  for (int i = 0; i < 200; ++i) name += "字";
  std::string safe = SafeName(name);
  // 200 characters of three bytes go in, 600 bytes; 160 of them come out, 480 bytes. The cut
  // counts code points and never splits one.
  EXPECT_EQ(safe.size(), 160u * 3);
}

// An attachment identifier may have 1 to 80 characters. The account must be a UUID with hyphens
// and without braces, in either letter case.
TEST(ValidKey, Cases) {
  const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  struct Case {
    const char* name;
    std::string account, message, attachment;
    bool valid;
  } cases[] = {
      {"canonical", uuid, "inbox-1-2", "part-3", true},
      {"upper-case uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E", "m", "check", true},
      {"dots allowed", uuid, "a.b", "1.2", true},
      {"braced uuid", "{" + uuid + "}", "m", "check", false},
      {"uuid without hyphens", "0f8fad5bd9cb469fa16570867728950e", "m", "check", false},
      {"message starts with hyphen", uuid, "-m", "check", false},
      {"attachment of 81", uuid, "m", std::string(81, 'a'), false},
      {"attachment of 80", uuid, "m", std::string(80, 'a'), true},
      {"empty attachment", uuid, "m", "", false},
      {"slash", uuid, "m/1", "check", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ValidKey(c.account, c.message, c.attachment), c.valid) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::attachments
