/*
 * Turns the parsed items of one FETCH response into the message record shown in a list.
 * envelopeMessage starts from fixed defaults, picks a received time, then overlays the envelope
 * fields and finally the flags, so a missing or malformed item leaves its default in place instead
 * of failing the message. The helpers follow the same rule: absent text becomes an empty string,
 * and unusable addresses or dates yield an empty result that the caller tests. Receiver code also
 * uses HasFlag on its own to read the \Seen state.
 */
#include "adapters/providers/imap/envelope.h"

#include <array>
#include <charconv>
#include <chrono>

#include "adapters/mime/date.h"
#include "adapters/mime/encoded_words.h"
#include "adapters/mime/headers.h"
#include "adapters/mime/parse.h"
#include "core/utf8.h"

namespace quorvel::imap {
namespace {

// ENVELOPE positions (RFC 3501 §7.4.2).
enum : std::size_t {
  kDate = 0,
  kSubject = 1,
  kFrom = 2,
  kReplyTo = 4,
  kTo = 5,
  kCc = 6,
  kMessageID = 9,
  kEnvelopeFields = 10,
};

std::string Text(const Value& v) {
  return v.StringOrNil().value_or("");
}

// One address structure (name adl mailbox host); group markers have NIL host.
struct Address {
  std::string name;
  std::string address;
};

// NIL in place of a list gives an empty vector, so callers test for emptiness before taking the
// first entry.
std::vector<Address> Addresses(const Value& list) {
  std::vector<Address> out;
  if (!list.IsList()) return out;
  for (const auto& item : list.items) {
    if (!item.IsList() || item.items.size() < 4) continue;
    if (item.items[3].IsNil() || item.items[2].IsNil()) continue;
    out.push_back(
        {mime::DecodeHeader(Text(item.items[0])), Text(item.items[2]) + "@" + Text(item.items[3])});
  }
  return out;
}

// The whole field has to parse: an empty field or "1a" gives -1, which falls below every lower
// bound the date check applies.
int Digits(std::string_view s) {
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return -1;
  return value;
}

// Returns a view into the argument's storage, so the result must be copied before that string goes
// away.
std::string_view StripBrackets(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return id;
}

}  // namespace

bool HasFlag(const Value& flags, std::string_view flag) {
  if (!flags.IsList()) return false;
  for (const auto& f : flags.items) {
    if (f.kind == Value::Kind::kAtom && utf8::AsciiEqualFold(f.text, flag)) return true;
  }
  return false;
}

std::optional<SystemTime> ParseInternalDate(std::string_view text) {
  // date-time = DQUOTE date-day-fixed "-" date-month "-" date-year SP time SP zone DQUOTE
  std::string padded(text);
  // A one-digit day without padding makes the text 25 characters long; the added zero brings it to
  // the fixed 26-character layout.
  if (padded.size() == 25) padded.insert(0, "0");
  if (!padded.empty() && padded[0] == ' ') padded[0] = '0';
  // The exact length keeps every fixed index and substr below in range.
  if (padded.size() != 26) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view s = padded;
  if (s[2] != '-' || s[6] != '-' || s[11] != ' ' || s[14] != ':' || s[17] != ':' || s[20] != ' ' ||
      (s[21] != '+' && s[21] != '-')) {
    return std::nullopt;
  }
  int day = Digits(s.substr(0, 2));
  int month = -1;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (utf8::AsciiEqualFold(kMonths[i], s.substr(3, 3))) month = static_cast<int>(i) + 1;
  }
  int year = Digits(s.substr(7, 4));
  int hour = Digits(s.substr(12, 2));
  int minute = Digits(s.substr(15, 2));
  int second = Digits(s.substr(18, 2));
  int zh = Digits(s.substr(22, 2));
  int zm = Digits(s.substr(24, 2));
  // Second 60 is let through for leap seconds and rolls into the next minute in the sum below.
  if (day < 1 || month < 1 || year < 1000 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 60 || zh < 0 || zh > 23 || zm < 0 || zm > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                      std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month lacks, such as 31-Feb, which the range checks above let pass.
  if (!date.ok()) return std::nullopt;
  // The zone is how far local time runs ahead of UTC, hence the subtraction: 10:00:00 +0200 gives
  // 120 minutes and 08:00 UTC.
  auto offset = minutes(zh * 60 + zm) * (s[21] == '-' ? -1 : 1);
  auto local = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return time_point_cast<system_clock::duration>(local - offset);
}

mail::Message envelopeMessage(const FetchResult& fetched) {
  mail::Message m;
  m.Color = "sage";
  m.Unread = true;
  m.Folder = "inbox";
  m.Body = std::vector<std::string>{};
  m.Attachments = std::vector<mail::Attachment>{};

  std::optional<SystemTime> received;
  if (const Value* date = fetched.Item("INTERNALDATE"); date && date->IsString()) {
    received = ParseInternalDate(date->text);
  }
  const Value* envelope = fetched.Item("ENVELOPE");
  // A short envelope counts as absent, which keeps every position constant a valid index below.
  if (envelope && (!envelope->IsList() || envelope->items.size() < kEnvelopeFields)) {
    envelope = nullptr;
  }
  // The server's own arrival time wins; the sender's Date header is only a fallback, and the
  // current time the last resort.
  if (!received && envelope) received = mime::ParseDate(Text(envelope->items[kDate]));
  m.ReceivedAt = FormatRFC3339(received.value_or(Now()));

  if (envelope) {
    const auto& e = envelope->items;
    for (std::size_t field : {kTo, kCc}) {
      for (const auto& a : Addresses(e[field])) {
        m.Recipients = mime::addRecipient(std::move(m.Recipients), a.address);
      }
    }
    mail::ReplyHeaders reply;
    // Stripping first gives one form whether or not the server sent brackets: both a@b and <a@b>
    // become <a@b>.
    reply.MessageID = "<" + std::string(StripBrackets(Text(e[kMessageID]))) + ">";
    if (auto replyTo = Addresses(e[kReplyTo]); !replyTo.empty()) {
      reply.ReplyTo = utf8::Clip(replyTo[0].address, mime::kMaxSenderAddress);
    }
    m.ReplyHeaders = std::move(reply);
    m.Subject = utf8::Clip(mime::DecodeHeader(Text(e[kSubject])), mime::kMaxSubject);
    if (auto from = Addresses(e[kFrom]); !from.empty()) {
      m.Address = utf8::Clip(from[0].address, mime::kMaxSenderAddress);
      m.Sender = utf8::Clip(from[0].name, mime::kMaxSenderName);
    }
  }
  if (m.Subject.empty()) m.Subject = mime::kNoSubject;
  // Has to run before the initials are taken, so a sender without a display name gets the first
  // character of the address.
  if (m.Sender.empty()) m.Sender = m.Address;
  m.Initials = utf8::Clip(m.Sender, 1);

  if (const Value* flags = fetched.Item("FLAGS")) {
    if (HasFlag(*flags, "\\Seen")) m.Unread = false;
    if (HasFlag(*flags, "\\Flagged")) m.Starred = true;
  }
  return m;
}

}  // namespace quorvel::imap
