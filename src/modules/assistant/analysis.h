// The pieces of an analysis that need no network: checking the request,
// building the clipped input and its fingerprint from a stored message, the
// validity rules of an analysis and the blanking of disabled parts.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/assistant/records.h"
#include "modules/mail/records.h"

namespace quorvel::assistant {

inline constexpr std::size_t kMaxSubject = 500;
inline constexpr std::size_t kMaxSender = 200;
inline constexpr std::size_t kMaxAddress = 320;
inline constexpr std::size_t kMaxReceivedAt = 80;
inline constexpr std::size_t kMaxBody = 16000;

inline constexpr std::size_t kMaxHighlights = 12;
inline constexpr std::size_t kMaxTasks = 12;
inline constexpr std::size_t kMaxSummary = 4000;
inline constexpr std::size_t kMaxReply = 8000;
inline constexpr std::size_t kMaxItem = 1000;
// The bound of a cached result's text and of a completion.
inline constexpr std::size_t kMaxResultBytes = 262144;

// The account is a UUID, the message identifier follows the key pattern and
// the language is "zh-CN" or "en"; AI_INVALID otherwise.
Error CheckRequest(const AnalyzeRequest& request);

// The body paragraphs joined by a blank line, trimmed.
std::string BodyText(const mail::Message& message);

struct Prepared {
  assistant::Input Input;
  std::string Fingerprint;
  bool Truncated = false;
};

// AI_NO_TEXT for an empty body, AI_INVALID for one that is not UTF-8.
Result<Prepared> Prepare(const mail::Message& message, std::string_view language,
                         const Config& config);

// The lower-case hex SHA-256 of the input's JSON followed by the raw SHA-256
// of the whole body text, so a change past the cut still tells.
std::string Fingerprint(const Input& input, std::string_view fullBody);

// The JSON of the input (the fingerprinted form).
std::string InputJSON(const Input& input);
// What the model reads: the input without the custom service's name and address.
std::string UserMessage(const Input& input);

// AI_RESPONSE unless every rule of an analysis holds.
Error Validate(const Analysis& analysis);

// Empties the parts the user turned off.
void Blank(Analysis& analysis, const Features& features);

}  // namespace quorvel::assistant
