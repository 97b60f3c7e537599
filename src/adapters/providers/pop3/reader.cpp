#include "adapters/providers/pop3/reader.h"

#include "adapters/providers/pop3/response.h"

namespace quorvel::pop3 {
namespace {

constexpr std::size_t kChunk = 65536;

}  // namespace

Result<void> Reader::Fill(const Context& ctx) {
  if (begin_ > 0 && begin_ == buffer_.size()) {
    buffer_.clear();
    begin_ = 0;
  }
  auto some = source_(ctx, kChunk);
  if (!some) return some.error();
  // A source that gives nothing would never let a read end.
  if (some->empty()) return kLineInvalid;
  if (begin_ > kChunk) {
    buffer_.erase(0, begin_);
    begin_ = 0;
  }
  buffer_ += *some;
  return {};
}

void Reader::Reset() {
  buffer_.clear();
  begin_ = 0;
}

Result<std::string> Reader::Line(const Context& ctx) {
  for (;;) {
    const std::size_t available = buffer_.size() - begin_;
    const std::size_t lf = buffer_.find('\n', begin_);
    if (lf != std::string::npos && lf - begin_ < kMaxLine) {
      if (lf == begin_ || buffer_[lf - 1] != '\r') return kLineInvalid;
      std::string line = buffer_.substr(begin_, lf - 1 - begin_);
      begin_ = lf + 1;
      return line;
    }
    if (lf != std::string::npos || available >= kMaxLine) return kLineInvalid;
    if (auto filled = Fill(ctx); !filled) return filled.error();
  }
}

Result<Block> Reader::Content(const Context& ctx, std::size_t limit, std::size_t readLimit,
                              std::string* partial) {
  Block block;
  std::size_t read = 0;
  // The buffered bytes continue a line whose start was already dropped.
  bool midLine = false;
  auto tooLong = [&]() -> Error {
    if (partial) *partial = std::move(block.data);
    return kReplyTooLong;
  };
  for (;;) {
    const std::size_t lf = buffer_.find('\n', begin_);
    if (lf == std::string::npos) {
      const std::size_t pending = buffer_.size() - begin_;
      if (read + pending > readLimit) return tooLong();
      // A line that can no longer fit is dropped as it arrives, so that
      // nothing past the limit is ever held.
      if (block.overflow || block.data.size() + pending > limit) {
        block.overflow = true;
        read += pending;
        begin_ = buffer_.size();
        midLine = pending > 0 || midLine;
      }
      if (auto filled = Fill(ctx); !filled) return filled.error();
      continue;
    }
    read += lf + 1 - begin_;
    if (read > readLimit) return tooLong();
    std::string_view line(buffer_.data() + begin_, lf - begin_);
    begin_ = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!midLine) {
      if (line == ".") return block;
      // RFC 1939 §3: a line that begins with the termination octet has had
      // one more prepended.
      if (line.starts_with('.')) line.remove_prefix(1);
    }
    midLine = false;
    if (block.overflow || block.data.size() + line.size() + 1 > limit) {
      block.overflow = true;
      continue;
    }
    block.data.append(line);
    block.data += '\n';
  }
}

}  // namespace quorvel::pop3
