// The quoted-printable body encoder: what is escaped, where lines break and
// that every line stays within 76 characters without splitting an escape.
#include "adapters/providers/smtp/quoted_printable.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace quorvel::smtp {
namespace {

// The encoder appends to a string it is given, so this starts from an empty one to see its output
// alone.
std::string Encode(std::string_view text) {
  std::string out;
  AppendQuotedPrintable(out, text);
  return out;
}

TEST(QuotedPrintable, EscapesWhatIsNotPlainText) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  } cases[] = {
      {"plain text as is", "Hello, world!", "Hello, world!"},
      {"equals sign", "a=b", "a=3Db"},
      {"line ends become CRLF", "one\ntwo\n", "one\r\ntwo\r\n"},
      {"space before a line end", "end \nnext", "end=20\r\nnext"},
      {"tab at the end of the body", "end\t", "end=09"},
      {"space inside a line kept", "a b\tc", "a b\tc"},
      {"UTF-8 bytes escaped", "é", "=C3=A9"},
      {"a lone dot line", "a\n.\nb", "a\r\n.\r\nb"},
      {"no line end added", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.text), c.want) << c.name;
}

TEST(QuotedPrintable, BreaksLongLinesWithinSeventySixWithoutSplittingAnEscape) {
  // None of these inputs has a line end, so each CRLF in the output is a soft break. The third is
  // the tight one: after 74 letters there is no room for =3D plus the break mark within 76, so the
  // whole escape has to move to the next line.
  for (const std::string& line : {std::string(200, 'a'), std::string(40, 'x') + "ééééééééééééééééé",
                                  std::string(74, 'b') + "=="}) {
    const std::string out = Encode(line);
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find("\r\n", start);
      const bool soft = end != std::string::npos;
      if (!soft) end = out.size();
      std::string piece = out.substr(start, end - start);
      EXPECT_LE(piece.size(), 76U) << piece;
      if (soft) {
        ASSERT_EQ(piece.back(), '=') << piece;
        // The break mark is taken off so that the search below finds real escapes only.
        piece.pop_back();
      }
      // Every escape is whole on its line.
      for (std::size_t i = piece.find('='); i != std::string::npos; i = piece.find('=', i + 1)) {
        // Also guards the next line, which reads the two characters after the equals sign.
        ASSERT_LE(i + 3, piece.size()) << piece;
        EXPECT_TRUE(std::isxdigit(piece[i + 1]) && std::isxdigit(piece[i + 2])) << piece;
      }
      start = end + 2;
    }
  }
}

TEST(QuotedPrintable, NormalizesEveryLineEndToLF) {
  // CRLF counts as one line end, and a lone CR as another, even as the last character.
  EXPECT_EQ(NormalizeLineEnds("a\r\nb\rc\nd\r"), "a\nb\nc\nd\n");
  // The first CR stands alone and the second pairs with the LF, so there are two line ends, not
  // three.
  EXPECT_EQ(NormalizeLineEnds("\r\r\n"), "\n\n");
}

}  // namespace
}  // namespace quorvel::smtp
