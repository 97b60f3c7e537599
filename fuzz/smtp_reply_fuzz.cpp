// Fuzzes the SMTP reply parser: the input is cut into lines at LF (a CR
// before it dropped, as the connection's line reader does), each line bounded
// as the client reads it, and fed in order. A reply never holds more lines
// than the bound, every line of it carries one code, and a refusal ends the
// run. The composer's header pieces get the same bytes as names and subjects.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "adapters/providers/smtp/header_writer.h"
#include "adapters/providers/smtp/quoted_printable.h"
#include "adapters/providers/smtp/reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvel::smtp;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReplyParser parser;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string_view line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.size() > kMaxReplyLine) break;
    auto reply = parser.Line(line);
    if (!reply) break;
    if (*reply) {
      const Reply& r = **reply;
      if (r.code < 200 || r.code > 599 || r.lines.empty() || r.lines.size() > kMaxReplyLines) {
        std::abort();
      }
    }
  }
  // Text other than printable ASCII is cut into encoded words of at most 75.
  const std::vector<std::string> words = SubjectWords(bytes);
  if (words.size() != 1 || words.front() != bytes) {
    for (const std::string& word : words) {
      if (word.size() > kMaxEncodedWord) std::abort();
    }
  }
  (void)MailboxWords(bytes, "a@example.com");
  (void)FileNameParameter(bytes);
  std::string body;
  AppendQuotedPrintable(body, NormalizeLineEnds(bytes));
  return 0;
}
