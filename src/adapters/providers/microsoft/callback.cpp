/*
 * Decides what the browser's redirect to the loopback listener is worth. CheckCallback splits the
 * target at its first '?', has ParseQuery decode the rest into ordered pairs, and runs its checks
 * one after another. The answer begins as a 400 without an outcome, and each failed check returns
 * it with the body set so far; an outcome leaves here only together with status 200. Nothing is
 * remembered between calls, so telling a first callback from a repeated one is up to the caller.
 */
#include "adapters/providers/microsoft/callback.h"

#include "adapters/providers/microsoft/errors.h"
#include "core/crypto.h"

namespace quorvel::microsoft {

namespace {

inline constexpr Code kBadEscape{"invalid percent escape"};

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which Unescape tests
// before it combines two digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> Unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Two characters must follow the percent sign. "%4" has size 2, so i + 2 = 2 fails; "%41"
      // has size 3 and yields 4 * 16 + 1 = 65, the letter A.
      if (i + 2 >= text.size()) return Error(kBadEscape);
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high < 0 || low < 0) return Error(kBadEscape);
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// The values of `key`.
std::vector<const std::string*> Values(const QueryPairs& pairs, std::string_view key) {
  // The pointers lead into `pairs`, so they hold only while that vector lives unchanged.
  std::vector<const std::string*> out;
  for (const auto& [k, v] : pairs) {
    if (k == key) out.push_back(&v);
  }
  return out;
}

bool CleanCode(std::string_view code) {
  if (code.empty() || code.size() > kMaxCode) return false;
  // The length 3 is spelled out because a view built from the bare literal would end at the NUL
  // and not search for it.
  return code.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

}  // namespace

Result<QueryPairs> ParseQuery(std::string_view raw) {
  QueryPairs pairs;
  while (!raw.empty()) {
    const auto amp = raw.find('&');
    const std::string_view item = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (item.empty()) continue;
    // Splitting comes before decoding, so an escaped '&' or '=' stays data. Only the first '='
    // separates: "a=b=c" gives "a" and "b=c", and "a" alone gets an empty value.
    const auto eq = item.find('=');
    auto key = Unescape(item.substr(0, eq));
    if (!key) return key.error();
    auto value = Unescape(eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (!value) return value.error();
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

CallbackAnswer CheckCallback(const CallbackRequest& request, std::string_view expectedHost,
                             std::string_view state) {
  CallbackAnswer answer;
  const auto question = request.target.find('?');
  const std::string_view path = request.target.substr(0, question);
  const std::string_view query =
      question == std::string_view::npos ? std::string_view() : request.target.substr(question + 1);
  if (request.method != "GET" || path != "/" || query.size() > kMaxCallbackQuery) return answer;
  if (request.hosts.size() != 1 || request.hosts.front() != expectedHost) {
    answer.body = kInvalidCallbackHost;
    return answer;
  }
  // Set before the parse, so a broken escape gets the same answer as a wrong state.
  answer.body = kStateMismatch;
  auto pairs = ParseQuery(query);
  if (!pairs) return answer;
  const auto states = Values(*pairs, "state");
  // The count is tested first because front() needs an element. A repeated state is refused even
  // when both copies match.
  if (states.size() != 1 || states.front()->size() != state.size() ||
      !ConstantTimeEqual(*states.front(), state)) {
    return answer;
  }
  const auto errors = Values(*pairs, "error");
  for (const std::string* error : errors) {
    // An empty error counts as absent, so "error=&code=x" still reaches the code check. The first
    // non-empty error decides and takes precedence over any code.
    if (error->empty()) continue;
    answer.outcome =
        Outcome{{}, *error == "access_denied" ? Error(kDenied) : Error(kConfiguration)};
    break;
  }
  if (!answer.outcome) {
    const auto codes = Values(*pairs, "code");
    if (codes.size() != 1 || !CleanCode(*codes.front())) {
      answer.body = kInvalidCode;
      return answer;
    }
    answer.outcome = Outcome{*codes.front(), {}};
  }
  answer.status = 200;
  answer.body = kReceived;
  return answer;
}

}  // namespace quorvel::microsoft
