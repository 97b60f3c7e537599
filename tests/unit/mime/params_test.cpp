/*
 * Tests how ParseParams splits a header value into its main value and its parameters. The table
 * covers well-formed input in the quoted, RFC 2231 and RFC 2047 forms, and a second test feeds it
 * headers that are cut off in the middle of a construct.
 */
#include "adapters/mime/params.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

struct Case {
  const char* name;
  const char* raw;
  const char* value;
  const char* param;
  const char* want;
};

class Params : public ::testing::TestWithParam<Case> {};

TEST_P(Params, Parse) {
  HeaderParams p = ParseParams(GetParam().raw);
  EXPECT_EQ(p.value, GetParam().value);
  // The lookup key is in lower case even where the header writes CharSet, so parameter names must
  // come out lower-cased. The parameter's value keeps its case, as UTF-8 does.
  EXPECT_EQ(p.params[GetParam().param], GetParam().want);
}

// In the continued row, segments 0* and 1* are percent-decoded as gbk and segment 2, which has no
// trailing star, is appended as plain text. Segments are joined by number and not by position, so
// name*1 before name*0 still gives abcdef.
INSTANTIATE_TEST_SUITE_P(
    Values, Params,
    ::testing::Values(
        Case{"quoted", "attachment; filename=\"a b.pdf\"", "attachment", "filename", "a b.pdf"},
        Case{"token_and_case", "Text/Plain; CharSet=UTF-8", "text/plain", "charset", "UTF-8"},
        Case{"rfc2231_extended", "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf",
             "attachment", "filename", "报告.pdf"},
        Case{"rfc2231_continued",
             "attachment;\r\n filename*0*=gbk''%B1%A8;\r\n filename*1*=%B8%E6;\r\n filename*2=.pdf",
             "attachment", "filename", "报告.pdf"},
        Case{"rfc2231_continued_out_of_order", "inline; name*1=\"def\"; name*0=\"abc\"", "inline",
             "name", "abcdef"},
        Case{"extended_wins_over_plain", "attachment; filename=old.txt; filename*=utf-8''new.txt",
             "attachment", "filename", "new.txt"},
        Case{"rfc2047_inside_quotes", "attachment; filename=\"=?GBK?B?sai45i5wZGY=?=\"",
             "attachment", "filename", "报告.pdf"},
        Case{"big5_rfc2231", "attachment; filename*=big5''%B1%69%A4%54.doc", "attachment",
             "filename", "張三.doc"},
        Case{"comment_skipped", "attachment (note); filename=x.txt", "attachment", "filename",
             "x.txt"},
        Case{"escaped_quote", "attachment; filename=\"a\\\"b\"", "attachment", "filename", "a\"b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Damaged headers end the scan where the text ends: a quoted pair, comment or
// quoted string cut off at the end gives what was read so far.
TEST(Params, DamagedEndsStayInside) {
  using namespace std::string_view_literals;
  struct Case {
    // A view carries its own length, so the row that ends in a backslash and a NUL byte reaches
    // the parser whole; a plain C string would stop before the NUL.
    std::string_view raw;
    const char* value;
    const char* param;
    const char* want;
  } cases[] = {
      {"text/plain;(\\"sv, "text/plain", "", ""},
      {"text/plain;(\\\0"sv, "text/plain", "", ""},
      {"(\\"sv, "", "", ""},
      {"text/plain (open (nested"sv, "text/plain", "", ""},
      {"text/plain; name=x (c\\"sv, "text/plain", "name", "x"},
      {"attachment; filename=\"a\\"sv, "attachment", "filename", "a\\"},
      {"attachment; filename=\"abc"sv, "attachment", "filename", "abc"},
      {"attachment; filename*0=\"a\\"sv, "attachment", "filename", "a\\"},
      {"attachment; filename=(x\\"sv, "attachment", "filename", ""},
      {"attachment;"sv, "attachment", "", ""},
      {"attachment; filename="sv, "attachment", "filename", ""},
  };
  for (const Case& c : cases) {
    HeaderParams p;
    // p is declared outside the macro so that its result can be checked after the call.
    ASSERT_NO_THROW(p = ParseParams(c.raw)) << c.raw;
    EXPECT_EQ(p.value, c.value) << c.raw;
    // An empty param marks a row that checks the main value only.
    if (*c.param) {
      EXPECT_EQ(p.params[c.param], c.want) << c.raw;
    }
  }
}

}  // namespace
}  // namespace quorvel::mime
