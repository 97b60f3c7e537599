// SMTP replies (RFC 5321 §4.2): a three-digit code on every line, "-" after
// the code on all lines but the last, each line at most 4 KiB and at most 100
// lines per reply. The parser takes one line at a time, so a reply is never
// buffered past its bounds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::smtp {

inline constexpr std::size_t kMaxReplyLine = 4096;
inline constexpr std::size_t kMaxReplyLines = 100;

// A line that is not a reply line, a code that changes inside a reply, or
// more lines than kMaxReplyLines.
inline constexpr Code kReplyInvalid{"SMTP_REPLY_INVALID"};
// The server answered with a code the step does not accept; the payload
// ReplyError carries the code, never the server's text.
inline constexpr Code kReplyRefused{"SMTP_REPLY_REFUSED"};

struct Reply {
  int code = 0;
  // The text after the code and its separator, one entry per line.
  std::vector<std::string> lines;
};

struct ReplyError : ErrorPayload {
  explicit ReplyError(int code) : code(code) {}
  std::string Text() const override;
  Error Unwrap() const override { return kReplyRefused; }
  int code;
};

// The reply code an error carries, or 0 when it carries none.
int ReplyCode(const Error& err);

class ReplyParser {
 public:
  // Takes one line without its line end. The whole reply once its last line
  // has arrived, nullopt while more lines are due, kReplyInvalid otherwise
  // (the parser is then unusable).
  Result<std::optional<Reply>> Line(std::string_view line);

 private:
  Reply pending_;
};

}  // namespace quorvel::smtp
