/*
 * Turns a stored message into the input for the model, and checks and trims the analysis that
 * comes back. Prepare joins the body, clips each field and calls Fingerprint last; InputJSON and
 * UserMessage write the same fields through one writer but with different configurations. Validate
 * and Blank work on the result. All of them depend on their arguments alone.
 */
#include "modules/assistant/analysis.h"

#include "core/crypto.h"
#include "core/json.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/json.h"
#include "modules/mail/service.h"

namespace quorvel::assistant {
namespace {

// Invalid bytes dropped (not replaced), then at most `max` code points.
std::string dropInvalid(std::string_view text, std::size_t max) {
  std::string out;
  std::size_t kept = 0;
  // Only valid characters count towards the limit: "a", a bad byte and "b" with a limit of 2 give
  // "ab". The loop relies on DecodeAt reporting a length above zero for bad bytes as well.
  for (std::size_t i = 0; i < text.size() && kept < max;) {
    utf8::Decoded d = utf8::DecodeAt(text, i);
    if (d.valid) {
      out.append(text.substr(i, d.length));
      ++kept;
    }
    i += d.length;
  }
  return out;
}

// Valid UTF-8 of at most `max` code points, no control character but tab and
// line feed, no DEL.
bool validText(std::string_view text, std::size_t max) {
  if (!utf8::IsValid(text)) return false;
  std::size_t count = 0;
  bool ok = true;
  utf8::ForEachCodePoint(text, [&](char32_t c, bool) {
    ++count;
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) ok = false;
  });
  return ok && count <= max;
}

bool validItems(const std::vector<std::string>& items, std::size_t max) {
  if (items.size() > max) return false;
  for (const std::string& item : items) {
    // An item of nothing but blanks fails the whole list, while an empty list passes.
    if (!validText(item, kMaxItem) || utf8::Trim(item).empty()) return false;
  }
  return true;
}

// The configuration is a separate argument so that UserMessage can pass an edited copy. Adding or
// renaming a field changes every fingerprint, and analyses cached before then are no longer found.
json::ObjectWriter inputWriter(const Input& input, const Config& config) {
  json::ObjectWriter w;
  w.Field("subject", input.Subject)
      .Field("sender", input.Sender)
      .Field("address", input.Address)
      .Field("receivedAt", input.ReceivedAt)
      .Field("body", input.Body)
      .Field("language", input.Language)
      .Field("config", config);
  return w;
}

}  // namespace

Error CheckRequest(const AnalyzeRequest& request) {
  if (!ValidUUID(request.Key.AccountID) || !mail::MatchesKeyPattern(request.Key.ID) ||
      (request.Language != "zh-CN" && request.Language != "en")) {
    return kInvalid;
  }
  return {};
}

std::string BodyText(const mail::Message& message) {
  std::string text;
  // A message without a body yields empty text, which Prepare reports as kNoText.
  if (message.Body) {
    for (std::size_t i = 0; i < message.Body->size(); ++i) {
      if (i > 0) text += "\n\n";
      text += (*message.Body)[i];
    }
  }
  return std::string(utf8::Trim(text));
}

Result<Prepared> Prepare(const mail::Message& message, std::string_view language,
                         const Config& config) {
  std::string body = BodyText(message);
  if (body.empty()) return kNoText;
  // A malformed body is refused, while the shorter fields below merely lose their bad bytes.
  if (!utf8::IsValid(body)) return kInvalid;
  Prepared p;
  p.Input.Subject = dropInvalid(message.Subject, kMaxSubject);
  p.Input.Sender = dropInvalid(message.Sender, kMaxSender);
  p.Input.Address = dropInvalid(message.Address, kMaxAddress);
  p.Input.ReceivedAt = dropInvalid(message.ReceivedAt, kMaxReceivedAt);
  // Exactly 16000 code points are kept whole; 16001 are clipped and flagged.
  p.Truncated = utf8::CountCodePoints(body) > kMaxBody;
  p.Input.Body = p.Truncated ? utf8::Clip(body, kMaxBody) : body;
  p.Input.Language = std::string(language);
  p.Input.Config = config;
  // Needs every field of the input set already, and takes the unclipped body.
  p.Fingerprint = Fingerprint(p.Input, body);
  return p;
}

std::string InputJSON(const Input& input) {
  return inputWriter(input, input.Config).Dump();
}

std::string UserMessage(const Input& input) {
  Config shown = input.Config;
  // Cleared on a copy, so the fingerprint still covers both: a new base URL makes a cached
  // analysis stale although the model never sees the address.
  shown.CustomName.clear();
  shown.BaseURL.clear();
  return inputWriter(input, shown).Dump();
}

std::string Fingerprint(const Input& input, std::string_view fullBody) {
  Sha256Digest body = Sha256Of(fullBody);
  std::string material = InputJSON(input);
  // The digest has a fixed 32 bytes, so where the JSON ends and the body's hash begins is never
  // ambiguous.
  material.append(reinterpret_cast<const char*>(body.data()), body.size());
  return Sha256Hex(material);
}

Error Validate(const Analysis& a) {
  if (!validText(a.Summary, kMaxSummary) || !validText(a.Reply, kMaxReply) ||
      !validItems(a.Highlights, kMaxHighlights) || !validItems(a.Tasks, kMaxTasks)) {
    return Error::Wrap("analysis out of bounds", kResponse);
  }
  return {};
}

void Blank(Analysis& analysis, const Features& features) {
  if (!features.Summary) analysis.Summary.clear();
  if (!features.Highlights) analysis.Highlights.clear();
  if (!features.Tasks) analysis.Tasks.clear();
  if (!features.Reply) analysis.Reply.clear();
}

}  // namespace quorvel::assistant
