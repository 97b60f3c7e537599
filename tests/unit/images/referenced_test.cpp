/*
 * Checks whether an HTML text really refers to a given image address. Each Case runs as its own
 * test through the Referenced fixture, which passes the HTML and the address to referenced and
 * compares the answer.
 */
#include "adapters/images/referenced.h"

#include <gtest/gtest.h>

namespace quorvel::images {
namespace {

// Declared outside the test because the fixture template and the value list both need the type.
struct Case {
  const char* name;
  const char* html;
  const char* source;
  bool want;
};

class Referenced : public ::testing::TestWithParam<Case> {};

TEST_P(Referenced, Decides) {
  EXPECT_EQ(referenced(GetParam().html, GetParam().source), GetParam().want);
}

// An address found in the HTML is trimmed, has its character references decoded and gets https: if
// it starts with //, and only then is compared with case kept. So "//e.example/i.png" matches the
// https address but not its own raw text. The lambda turns name into the test's name, so names
// must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Html, Referenced,
    ::testing::Values(
        Case{"img_src", "<img src=\"https://a.example/x.png\">", "https://a.example/x.png", true},
        Case{"img_src_trimmed", "<IMG SRC=' https://a.example/x.png '>", "https://a.example/x.png",
             true},
        Case{"references_decoded", "<img src=\"https://a.example/x?a=1&amp;b=2\">",
             "https://a.example/x?a=1&b=2", true},
        Case{"case_differs", "<img src=\"https://a.example/X.png\">", "https://a.example/x.png",
             false},
        Case{"background_any_tag", "<td background=\"http://b.example/bg.gif\">",
             "http://b.example/bg.gif", true},
        Case{"style_attribute_url", "<div style=\"background:url( 'https://c.example/i.jpg' )\">",
             "https://c.example/i.jpg", true},
        Case{"style_element_url", "<style>p{background:URL(\"https://d.example/p.png\")}</style>",
             "https://d.example/p.png", true},
        Case{"protocol_relative_gets_https", "<img src=\"//e.example/i.png\">",
             "https://e.example/i.png", true},
        Case{"protocol_relative_text_itself_no", "<img src=\"//e.example/i.png\">",
             "//e.example/i.png", false},
        Case{"href_is_not_a_candidate", "<a href=\"https://f.example/i.png\">x</a>",
             "https://f.example/i.png", false},
        Case{"srcset_is_not_a_candidate", "<img srcset=\"https://f.example/i.png 2x\">",
             "https://f.example/i.png", false},
        Case{"other_tag_src_no", "<script src=\"https://g.example/i.png\"></script>",
             "https://g.example/i.png", false},
        Case{"text_outside_style_no", "<p>url(https://h.example/i.png)</p>",
             "https://h.example/i.png", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel::images
