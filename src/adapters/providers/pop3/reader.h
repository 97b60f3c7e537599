// Reading POP3 replies from one connection through a buffer of our own:
// status and listing lines held to CR LF and 4,096 bytes, and multi-line
// content (RFC 1939 §3) with the dot-stuffing removed and CR LF turned into
// LF, bounded on what is kept and on what is read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "core/context.h"
#include "core/result.h"

namespace quorvel::pop3 {

// A line without CR LF or longer than kMaxLine.
inline constexpr Code kLineInvalid{"POP3_LINE_INVALID"};
// A multi-line reply ran past the bytes the caller would read of it; the
// stream position is lost.
inline constexpr Code kReplyTooLong{"POP3_REPLY_TOO_LONG"};

struct Block {
  // The content, LF line ends, at most the caller's limit.
  std::string data;
  // More content came than the limit; it was read and dropped.
  bool overflow = false;
};

class Reader {
 public:
  // Between 1 and maxBytes bytes from the peer, or why there are none.
  using Source = std::function<Result<std::string>(const Context& ctx, std::size_t maxBytes)>;
  explicit Reader(Source source) : source_(std::move(source)) {}

  // The next line, which must end with CR LF within kMaxLine bytes.
  Result<std::string> Line(const Context& ctx);

  // Content lines up to the line ".". At most `limit` bytes are kept (a bare
  // LF inside content is taken as a line end); once more than `readLimit`
  // bytes of the reply have come, kReplyTooLong with what was kept so far
  // in `partial`.
  Result<Block> Content(const Context& ctx, std::size_t limit, std::size_t readLimit,
                        std::string* partial = nullptr);

  // Forgets everything buffered (after STLS, whose bytes before the
  // handshake must not be read as protected ones).
  void Reset();

 private:
  Result<void> Fill(const Context& ctx);

  Source source_;
  std::string buffer_;
  std::size_t begin_ = 0;
};

}  // namespace quorvel::pop3
