/*
 * Checks the plain text that htmlText extracts from HTML. Certain opening tags add a line break,
 * other tags add nothing, and the content of elements such as script, style and head is left out.
 * Two further tests cover the limits on output size and on a single token.
 */
#include "adapters/mime/html_text.h"

#include <gtest/gtest.h>

namespace quorvel::mime {
namespace {

struct Case {
  const char* name;
  const char* html;
  const char* want;
};

class HtmlText : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlText, Extracts) {
  EXPECT_EQ(htmlText(GetParam().html), GetParam().want);
}

// Closing tags add no break, so "d" is followed by two line feeds, one for tr and one for h1.
// Hidden elements are not counted by depth: the first closing svg ends the hiding, and b becomes
// visible.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HtmlText,
    ::testing::Values(
        Case{"block_tags_break_lines", "<p>a</p><div>b<br>c</div><li>d<tr><h1>e<h2>f<h3>g",
             "\na\nb\nc\nd\n\ne\nf\ng"},
        Case{"other_tags_add_nothing", "<span>a</span><b>b</b><h4>c", "abc"},
        Case{"hidden_content",
             "x<script>s</script><style>t</style><svg><text>u</text></svg><iframe>v</iframe>"
             "<object>w</object>y",
             "xy"},
        Case{"head_skipped", "<html><head><title>T</title></head><body>b</body>", "b"},
        Case{"body_ends_an_unclosed_head", "<head><title>T</title><body>visible", "visible"},
        Case{"self_closing_svg_hides_nothing", "<svg/>after<object/>more", "aftermore"},
        Case{"nesting_not_counted", "<svg><svg>a</svg>b</svg>c", "bc"},
        Case{"references_decoded", "a&nbsp;&amp;&lt;b&gt;", "a\xC2\xA0&<b>"},
        Case{"white_space_kept", "  a \n b  ", "  a \n b  "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlText, OutputBoundedAtTheLimit) {
  std::string html(kMaxHTMLText + 5000, 'a');
  EXPECT_EQ(htmlText(html).size(), kMaxHTMLText);
}

TEST(HtmlText, TokenOverTheCapEndsTheText) {
  // Text after the oversized tag is lost too; only what came before it is returned.
  std::string html = "before<a title=\"" + std::string(300000, 'x') + "\">after";
  EXPECT_EQ(htmlText(html), "before");
}

}  // namespace
}  // namespace quorvel::mime
