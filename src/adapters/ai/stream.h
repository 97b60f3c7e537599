// The server-sent-event side of a streamed chat completion: splitting the body
// into bounded lines, reading one event line, and decoding one stream chunk.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"

namespace quorvel::ai {

// Every line and the accumulated completion text are bounded by this.
inline constexpr std::size_t kMaxStreamBytes = 262144;

// A line longer than kMaxStreamBytes.
inline constexpr Code kLineTooLong{"stream line too long"};

// Cuts arriving bytes into lines (LF, with an optional CR before it).
class LineReader {
 public:
  // Calls `line` for each complete line; stops at the first error it returns.
  Error Feed(std::string_view bytes, const std::function<Error(std::string_view)>& line);
  // The last line when the body did not end with a line feed.
  Error Finish(const std::function<Error(std::string_view)>& line);

 private:
  std::string pending_;
};

struct EventLine {
  enum class Kind { Ignore, Data, Done };
  Kind kind = Kind::Ignore;
  std::string_view data;  // for Data: the text after "data:", trimmed
};

// A line is trimmed; one not starting with "data:", or with nothing after it,
// is ignored; "[DONE]" ends the stream.
EventLine ParseEventLine(std::string_view line);

struct Choice {
  std::string FinishReason;
  std::string Content;
};

// {"choices":[{"finish_reason":…,"delta":{"content":…}}]}; other members are
// ignored. Undecodable text is an error.
Result<std::vector<Choice>> DecodeChunk(std::string_view data);

}  // namespace quorvel::ai
