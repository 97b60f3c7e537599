// The pieces of outgoing header lines: RFC 2047 encoded words (never split
// inside a UTF-8 sequence), RFC 5322 mailboxes, RFC 2231 parameters, the
// date, and folding with CRLF + space at 78 characters where possible.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/time.h"

namespace quorvel::smtp {

// Lines stay at most this long where a break point allows (RFC 5322 §2.1.1).
inline constexpr std::size_t kFoldWidth = 78;
// An encoded word is at most 75 characters (RFC 2047 §2).
inline constexpr std::size_t kMaxEncodedWord = 75;

// "Mon, 02 Jan 2006 15:04:05 +0000" in UTC, English names whatever the locale.
std::string FormatDate(SystemTime t);

// A local part that is an RFC 5322 dot-atom is written bare, any other as a
// quoted string; the domain follows the last "@".
std::string AddressSpec(std::string_view address);

// A subject: as typed when it is printable ASCII, space and tab, else
// "=?UTF-8?Q?...?=" words, the first at most `firstLimit` characters long.
// Returned as the words to join with white space.
std::vector<std::string> SubjectWords(std::string_view subject,
                                      std::size_t firstLimit = kMaxEncodedWord);

// One mailbox as words: the display name (quoted when printable ASCII, else
// utf-8 encoded words, B when it holds a special, else Q, the first at most
// `firstLimit` characters long), then "<address>".
std::vector<std::string> MailboxWords(std::string_view name, std::string_view address,
                                      std::size_t firstLimit = kMaxEncodedWord);

// The `filename` parameter of an attachment as parameter segments, each to
// follow "; ": a token bare, other ASCII quoted, anything else in the RFC 2231
// form utf-8''%XX; long values as numbered continuations, never splitting an
// escape.
std::vector<std::string> FileNameParameter(std::string_view name);

// One piece of a structured header value; `breakBefore` starts it on a
// continuation line whatever the width.
struct Word {
  std::string text;
  bool breakBefore = false;
};

// Appends "Name: value CRLF", the value made of `words` joined by single
// spaces, a line broken (CRLF + space instead of the space) before a word
// that would carry it past kFoldWidth.
void AppendFolded(std::string& out, std::string_view name, const std::vector<Word>& words);

// Appends "Name: value CRLF" with an unstructured ASCII value, broken only
// before existing white space so that unfolding gives back the text.
void AppendUnstructured(std::string& out, std::string_view name, std::string_view value);

}  // namespace quorvel::smtp
