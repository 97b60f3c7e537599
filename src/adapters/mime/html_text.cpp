/*
 * Pulls readable text out of HTML by running the tokenizer once and keeping its text tokens.
 * Between tokens it remembers the name of the hidden element being skipped; while that is set,
 * text is dropped, normally until the matching end tag. A tokenizer error ends the loop like the
 * end of input, so the text gathered so far is returned.
 */
#include "adapters/mime/html_text.h"

#include "adapters/mime/html_tokenizer.h"

namespace quorvel::mime {
namespace {

bool BreaksLine(std::string_view tag) {
  return tag == "p" || tag == "br" || tag == "li" || tag == "tr" || tag == "h1" || tag == "h2" ||
         tag == "h3" || tag == "div";
}

bool HidesContent(std::string_view tag) {
  return tag == "svg" || tag == "head" || tag == "style" || tag == "iframe" || tag == "object" ||
         tag == "script";
}

}  // namespace

std::string htmlText(std::string_view html) {
  HtmlTokenizer tokenizer(html);
  std::string text;
  std::string skipping;
  using Type = HtmlToken::Type;
  for (;;) {
    HtmlToken token = tokenizer.Next();
    if (token.type == Type::kEnd || token.type == Type::kError) break;
    switch (token.type) {
      case Type::kText:
        if (skipping.empty()) text += token.data;
        break;
      case Type::kStartTag:
      case Type::kSelfClosingTag: {
        bool selfClosing = token.type == Type::kSelfClosingTag;
        // A body start tag ends a head whose end tag was left out; otherwise
        // all later text would stay hidden.
        if (skipping == "head" && token.data == "body") skipping.clear();
        if (!skipping.empty()) break;
        // Start tags alone add a line feed: "<p>a</p><p>b</p>" gives "\na\nb".
        if (BreaksLine(token.data)) {
          text.push_back('\n');
        } else if (HidesContent(token.data)) {
          // "<svg/>" and "<object/>" are complete elements with no content.
          if (!(selfClosing && (token.data == "svg" || token.data == "object"))) {
            // "<script/>" lands here as well, in step with the tokenizer, which enters raw text
            // despite the slash.
            skipping = token.data;
          }
        }
        break;
      }
      case Type::kEndTag:
        if (!skipping.empty() && token.data == skipping) skipping.clear();
        break;
      default:
        break;
    }
    if (text.size() > kMaxHTMLText) {
      text.resize(kMaxHTMLText);
      break;
    }
  }
  return text;
}

}  // namespace quorvel::mime
