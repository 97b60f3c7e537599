/*
 * Turns arriving body bytes into lines, lines into events, and an event's JSON into choices.
 * LineReader keeps an unfinished line in pending_ between Feed calls, so Finish has to follow the
 * last Feed, or a tail without a line feed is lost. The two parsing functions keep no state.
 */
#include "adapters/ai/stream.h"

#include "core/json.h"
#include "core/utf8.h"

namespace quorvel::ai {
namespace {

std::string_view withoutCR(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Error LineReader::Feed(std::string_view bytes, const std::function<Error(std::string_view)>& line) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // The extra byte leaves room for a CR that is stripped later: 262144 bytes of text plus a CR
      // pass here, while one byte more fails before pending_ grows.
      if (pending_.size() + bytes.size() > kMaxStreamBytes + 1) return kLineTooLong;
      pending_.append(bytes);
      return {};
    }
    std::string_view piece = bytes.substr(0, lf);
    bytes.remove_prefix(lf + 1);
    Error err;
    if (pending_.empty()) {
      if (piece.size() > kMaxStreamBytes + 1) return kLineTooLong;
      std::string_view text = withoutCR(piece);
      if (text.size() > kMaxStreamBytes) return kLineTooLong;
      err = line(text);
    } else {
      if (pending_.size() + piece.size() > kMaxStreamBytes + 1) return kLineTooLong;
      pending_.append(piece);
      // pending_ is emptied before the callback runs, so an error from it leaves no old text
      // behind. The view passed on points into this local and dies with it, so the callback must
      // copy what it keeps.
      std::string whole = std::move(pending_);
      pending_.clear();
      std::string_view text = withoutCR(whole);
      if (text.size() > kMaxStreamBytes) return kLineTooLong;
      err = line(text);
    }
    if (err) return err;
  }
  return {};
}

Error LineReader::Finish(const std::function<Error(std::string_view)>& line) {
  if (pending_.empty()) return {};
  std::string whole = std::move(pending_);
  pending_.clear();
  std::string_view text = withoutCR(whole);
  if (text.size() > kMaxStreamBytes) return kLineTooLong;
  return line(text);
}

EventLine ParseEventLine(std::string_view line) {
  std::string_view text = utf8::Trim(line);
  constexpr std::string_view kPrefix = "data:";
  if (text.substr(0, kPrefix.size()) != kPrefix) return {};
  std::string_view data = utf8::Trim(text.substr(kPrefix.size()));
  if (data.empty()) return {};
  if (data == "[DONE]") return {EventLine::Kind::Done, {}};
  // The view points into the caller's line; nothing is copied.
  return {EventLine::Kind::Data, data};
}

Result<std::vector<Choice>> DecodeChunk(std::string_view data) {
  auto reader = json::Parse(data, kMaxStreamBytes, json::Mode::Lenient);
  if (!reader) return reader.error();
  std::vector<Choice> choices;
  reader->Objects("choices", [&](json::ObjectReader& choice) {
    Choice c;
    choice.Get("finish_reason", c.FinishReason);
    choice.Object("delta", [&](json::ObjectReader& delta) { delta.Get("content", c.Content); });
    choices.push_back(std::move(c));
  });
  if (Error err = reader->Finish()) return err;
  return choices;
}

}  // namespace quorvel::ai
