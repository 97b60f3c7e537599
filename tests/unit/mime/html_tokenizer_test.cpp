/*
 * Checks the HTML tokenizer by turning its token stream into a short string and comparing that
 * with the expected one. A table of small inputs goes through Trace, which pulls tokens until the
 * end or an error. Separate tests then cover the token length cap, very long text and very large
 * numbers of tags. The last two call Next themselves, because they must see the single tokens that
 * Trace would join.
 */
#include "adapters/mime/html_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::mime {
namespace {

using Type = HtmlToken::Type;

// A compact trace of the token stream: T(text) S(name a=v) E(name) C(comment) D(doctype) !
std::string Trace(std::string_view html, std::size_t cap = HtmlTokenizer::kDefaultMaxToken) {
  HtmlTokenizer tokenizer(html, cap);
  std::string out;
  std::string text;
  for (;;) {
    HtmlToken t = tokenizer.Next();
    // Text may arrive in several tokens, so it is gathered here and written as one T(...) when a
    // token of another kind comes. The expected strings therefore do not depend on where the
    // tokenizer splits text.
    if (t.type == Type::kText) {
      text += t.data;
      continue;
    }
    if (!text.empty()) out += "T(" + text + ")";
    text.clear();
    switch (t.type) {
      case Type::kStartTag:
      case Type::kSelfClosingTag:
        out += t.type == Type::kStartTag ? "S(" : "SC(";
        out += t.data;
        // An attribute without a value still prints its equals sign, so a bare e traces as "e=".
        for (const auto& a : t.attributes) out += " " + a.name + "=" + a.value;
        out += ")";
        break;
      case Type::kEndTag:
        out += "E(" + t.data + ")";
        break;
      case Type::kComment:
        out += "C(" + t.data + ")";
        break;
      case Type::kDoctype:
        out += "D(" + t.data + ")";
        break;
      case Type::kError:
        out += "!";
        break;
      default:
        break;
    }
    // An error ends the trace just as the end does, but it leaves "!" behind, while kEnd writes
    // nothing.
    if (t.type == Type::kEnd || t.type == Type::kError) return out;
  }
}

struct Case {
  // Becomes the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  const char* html;
  const char* want;
};

class Tokenize : public ::testing::TestWithParam<Case> {};

TEST_P(Tokenize, Trace) {
  EXPECT_EQ(Trace(GetParam().html), GetParam().want);
}

// Some rows turn on a single character. In text &notit gives ¬it, but in an attribute &copy
// followed by "=" stays literal while &lt; with its semicolon is decoded. &#1114112; is one above
// the last code point, 0x10FFFF, and gives U+FFFD just as &#0; does.
INSTANTIATE_TEST_SUITE_P(
    Html, Tokenize,
    ::testing::Values(
        Case{"names_lower_cased", "<DIV Class=\"A\">x</DiV>", "S(div class=A)T(x)E(div)"},
        Case{"attribute_forms", "<a b=1 c='2' d=\"3\" e>", "S(a b=1 c=2 d=3 e=)"},
        Case{"duplicate_attribute_dropped", "<a x=1 x=2>", "S(a x=1)"},
        Case{"self_closing", "<br/><img src=a />", "SC(br)SC(img src=a)"},
        Case{"named_references", "&lt;&amp;&copy;&NotEqualTilde;", "T(<&©≂̸)"},
        Case{"legacy_reference_without_semicolon", "&ampx &notin; &notit", "T(&x ∉ ¬it)"},
        Case{"attribute_legacy_reference_kept", "<a href=\"?a=1&copy=2&lt;\">",
             "S(a href=?a=1&copy=2<)"},
        Case{"numeric_references", "&#65;&#x42;&#X43;&#0;&#x80;&#1114112;",
             "T(ABC\xEF\xBF\xBD€\xEF\xBF\xBD)"},
        Case{"unknown_reference_literal", "&bogus; &# &", "T(&bogus; &# &)"},
        Case{"comment", "a<!-- b -->c", "T(a)C( b )T(c)"},
        Case{"abrupt_comment", "<!-->x", "C()T(x)"}, Case{"doctype", "<!DOCTYPE html>", "D(html)"},
        Case{"bogus_comment", "<?xml v?><!x>", "C(?xml v?)C(x)"},
        Case{"lone_less_than", "a < b <3", "T(a < b <3)"},
        Case{"script_is_raw", "<script>if (a<b) x='</div>'</script>y",
             "S(script)T(if (a<b) x='</div>')E(script)T(y)"},
        Case{"style_raw_with_case", "<style>p{}</STYLE >z", "S(style)T(p{})E(style)T(z)"},
        Case{"title_decodes_references", "<title>a&amp;<b></title>", "S(title)T(a&<b>)E(title)"},
        Case{"textarea_rcdata", "<textarea><p>&lt;</textarea>", "S(textarea)T(<p><)E(textarea)"},
        Case{"plaintext_to_end", "<plaintext></plaintext>&amp;",
             "S(plaintext)T(</plaintext>&amp;)"},
        Case{"eof_in_tag_drops_it", "a<div class=", "T(a)"},
        Case{"crlf_normalised", "a\r\nb\rc", "T(a\nb\nc)"},
        Case{"end_tag_attributes_ignored", "</p x=1>", "E(p)"},
        Case{"empty_end_tag_dropped", "</>x", "C()T(x)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlTokenizer, TagLongerThanTheCapIsAnError) {
  std::string html = "ok<a title=\"" + std::string(300, 'x') + "\">";
  // The text in front of the oversized tag is still delivered before the error.
  EXPECT_EQ(Trace(html, 256), "T(ok)!");
  EXPECT_EQ(Trace("<!--" + std::string(300, 'x') + "-->", 256), "!");
}

TEST(HtmlTokenizer, LongTextComesInChunksAndIsNotAnError) {
  std::string html(300000, 'x');
  HtmlTokenizer tokenizer(html);
  std::size_t total = 0;
  int tokens = 0;
  // The loop stops at the first token that is not text, an error included, so an early stop shows
  // up below as a total smaller than the input.
  for (HtmlToken t = tokenizer.Next(); t.type == Type::kText; t = tokenizer.Next()) {
    EXPECT_LE(t.data.size(), HtmlTokenizer::kDefaultMaxToken);
    total += t.data.size();
    ++tokens;
  }
  EXPECT_EQ(total, html.size());
  EXPECT_GT(tokens, 1);
}

TEST(HtmlTokenizer, HostileNestingCompletes) {
  std::string nested;
  for (int i = 0; i < 100000; ++i) nested += "<div>";
  std::string misnested;
  // Each round has three start tags and two end tags that close in the wrong order, which makes
  // 250,000 tags in all.
  for (int i = 0; i < 50000; ++i) misnested += "<b><i><a href=x></b></i>";
  for (const std::string& html : {nested, misnested}) {
    HtmlTokenizer tokenizer(html);
    std::size_t tags = 0;
    for (HtmlToken t = tokenizer.Next(); t.type != Type::kEnd; t = tokenizer.Next()) {
      // The loop itself ends only on kEnd, so this leaves the test at the first error.
      ASSERT_NE(t.type, Type::kError);
      ++tags;
    }
    EXPECT_GE(tags, 100000u);
  }
}

}  // namespace
}  // namespace quorvel::mime
