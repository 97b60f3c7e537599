// An HTML5 tokenizer after the WHATWG tokenization model: text (with character
// references decoded), start and end tags with lower-cased names and
// attributes, comments and doctypes, and the raw-text rules of script, style
// and the like. It builds no tree, so it is linear in its input whatever the
// nesting; a tag or comment longer than the token cap ends the stream with an
// error, while long text is handed out in chunks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::mime {

struct HtmlAttribute {
  std::string name;   // lower case
  std::string value;  // character references decoded
};

struct HtmlToken {
  enum class Type { kText, kStartTag, kEndTag, kSelfClosingTag, kComment, kDoctype, kEnd, kError };
  Type type = Type::kEnd;
  std::string data;  // text, tag name (lower case), comment or doctype text
  std::vector<HtmlAttribute> attributes;
};

class HtmlTokenizer {
 public:
  static constexpr std::size_t kDefaultMaxToken = 262144;

  explicit HtmlTokenizer(std::string_view html, std::size_t maxToken = kDefaultMaxToken);

  // The next token; kEnd at the end of the input and for ever after, kError
  // (then kEnd) when a tag or comment exceeds the cap.
  HtmlToken Next();

 private:
  enum class Mode { kData, kRawText, kRCData, kPlainText };

  HtmlToken Text();
  HtmlToken RawText();
  bool MarkupAt(std::size_t at) const;
  bool Tag(HtmlToken& token);
  bool Comment(HtmlToken& token, std::size_t start);
  bool Bogus(HtmlToken& token, std::size_t start, std::size_t from);
  void Doctype(HtmlToken& token, std::size_t start);
  bool OverCap(std::size_t start) const { return pos_ - start > maxToken_; }
  // Decodes the reference at pos_ (which holds "&") into out.
  void Reference(std::string& out, bool inAttribute);
  void AppendText(std::string& out, char c);

  std::string_view in_;
  std::size_t pos_ = 0;
  std::size_t maxToken_;
  Mode mode_ = Mode::kData;
  std::string rawEnd_;  // the tag name that ends raw text
  bool failed_ = false;
};

}  // namespace quorvel::mime
