/*
 * Gathers accepted lines in pending_ until one without "-" after its code completes the reply;
 * ReplyCode later reads the code back out of an error, with 0 outside the parsed range of 200 to
 * 599.
 */
#include "adapters/providers/smtp/reply.h"

namespace quorvel::smtp {

std::string ReplyError::Text() const {
  return "SMTP reply " + std::to_string(code);
}

int ReplyCode(const Error& err) {
  const auto* reply = err.As<ReplyError>();
  return reply == nullptr ? 0 : reply->code;
}

Result<std::optional<Reply>> ReplyParser::Line(std::string_view line) {
  if (line.size() > kMaxReplyLine) return kReplyInvalid;
  // RFC 5321 §4.2: the first digit is 2 to 5, the others 0 to 9.
  if (line.size() < 3 || line[0] < '2' || line[0] > '5' || line[1] < '0' || line[1] > '9' ||
      line[2] < '0' || line[2] > '9') {
    return kReplyInvalid;
  }
  const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return kReplyInvalid;
  // After "250-SIZE" a line "550 no" ends in an error, not in a new reply.
  if (!pending_.lines.empty() && code != pending_.code) return kReplyInvalid;
  if (pending_.lines.size() == kMaxReplyLines) return kReplyInvalid;
  pending_.code = code;
  // A bare "250" has no index 4 and substr(4) would throw; the empty entry keeps one entry per
  // line.
  pending_.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view{});
  if (line.size() > 3 && line[3] == '-') return std::optional<Reply>{};
  Reply done = std::move(pending_);
  // A moved-from Reply has no guaranteed content, and the checks above need an empty list to
  // recognise a first line.
  pending_ = {};
  return std::optional<Reply>{std::move(done)};
}

}  // namespace quorvel::smtp
