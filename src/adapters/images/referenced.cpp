/*
 * Walks the HTML token by token and stops at the first place that names the source address.
 * Attribute values are compared directly or searched as CSS, and text is searched only while
 * inStyle says a style element is open.
 */
#include "adapters/images/referenced.h"

#include <re2/re2.h>

#include <string>

#include "adapters/mime/html_tokenizer.h"
#include "core/utf8.h"

namespace quorvel::images {
namespace {

const RE2& CSSURLPattern() {
  // Compiled once and shared. The capture stops at a quote or closing parenthesis, so an unquoted
  // address may keep trailing spaces, which Matches trims.
  static const RE2 pattern(R"re((?i)url\(\s*['"]?([^'"\)]+)['"]?\s*\))re");
  return pattern;
}

bool Matches(std::string_view candidate, std::string_view source) {
  std::string_view trimmed = utf8::Trim(candidate);
  if (trimmed.substr(0, 2) == "//") {
    return source.size() == trimmed.size() + 6 && source.substr(0, 6) == "https:" &&
           source.substr(6) == trimmed;
  }
  return trimmed == source;
}

bool CSSMentions(std::string_view css, std::string_view source) {
  re2::StringPiece input(css.data(), css.size());
  re2::StringPiece url;
  // Each match is consumed from input, so the loop moves on to the next url() and ends.
  while (RE2::FindAndConsume(&input, CSSURLPattern(), &url)) {
    if (Matches(std::string_view(url.data(), url.size()), source)) return true;
  }
  return false;
}

}  // namespace

bool referenced(std::string_view html, std::string_view source) {
  mime::HtmlTokenizer tokenizer(html);
  using Type = mime::HtmlToken::Type;
  bool inStyle = false;
  for (;;) {
    mime::HtmlToken token = tokenizer.Next();
    switch (token.type) {
      case Type::kEnd:
      case Type::kError:
        return false;
      case Type::kStartTag:
      case Type::kSelfClosingTag:
        for (const mime::HtmlAttribute& attr : token.attributes) {
          if ((attr.name == "src" && token.data == "img") || attr.name == "background") {
            if (Matches(attr.value, source)) return true;
          } else if (attr.name == "style" && CSSMentions(attr.value, source)) {
            return true;
          }
        }
        inStyle = token.data == "style";
        break;
      case Type::kEndTag:
        inStyle = false;
        break;
      case Type::kText:
        if (inStyle && CSSMentions(token.data, source)) return true;
        break;
      default:
        break;
    }
  }
}

}  // namespace quorvel::images
