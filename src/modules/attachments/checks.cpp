/*
 * Checks attachment identifiers and turns a file name from a message into one that can be shown
 * and written to disk. SafeName works in a fixed order: replace characters, trim, clip, then test
 * for a device name, so that last test sees the name as it will be returned.
 */
#include "modules/attachments/checks.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/attachments/records.h"

namespace quorvel::attachments {
namespace {

constexpr std::size_t kMaxNameCodePoints = 160;

const RE2& IdentifierPattern() {
  // Built once, on first use. The pattern has no anchors, so it must be used with FullMatch, as
  // ValidKey does.
  static const RE2 pattern("[a-zA-Z0-9][a-zA-Z0-9_.-]{0,79}");
  return pattern;
}

bool Replaced(char32_t c) {
  if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '/':
    case '\\':
    case '|':
    case '?':
    case '*':
      return true;
    default:
      break;
  }
  // Format characters are invisible; U+202E, for example, reverses the text after it and can
  // disguise an extension.
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

// Windows reserves these device names with any extension.
bool ReservedDeviceName(std::string_view name) {
  // Only the part before the first dot counts: "COM1.tar.gz" gives "com1", which is reserved,
  // while "com10" has five characters and is not.
  std::string stem = utf8::AsciiLower(name.substr(0, name.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.compare(0, 3, "com") == 0 || stem.compare(0, 3, "lpt") == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

bool ValidKey(std::string_view accountID, std::string_view messageID,
              std::string_view attachmentID) {
  auto matches = [](std::string_view id) {
    return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), IdentifierPattern());
  };
  return accountID.size() == 36 && ValidUUID(accountID) && matches(messageID) &&
         matches(attachmentID);
}

std::string SafeName(std::string_view name) {
  std::string cleaned;
  cleaned.reserve(name.size());
  bool inInvalidRun = false;
  for (std::size_t i = 0; i < name.size();) {
    utf8::Decoded d = utf8::DecodeAt(name, i);
    i += d.length;
    if (!d.valid) {
      // A run of undecodable bytes gives a single "_", whereas forbidden characters give one each:
      // "a<>b" becomes "a__b".
      if (!inInvalidRun) cleaned.push_back('_');
      inInvalidRun = true;
      continue;
    }
    inInvalidRun = false;
    if (Replaced(d.codePoint)) {
      cleaned.push_back('_');
    } else {
      utf8::Append(cleaned, d.codePoint);
    }
  }
  std::string_view trimmed = cleaned;
  // Leading dots would hide the file on Unix, and Windows drops trailing dots and spaces.
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '.')) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '.')) {
    trimmed.remove_suffix(1);
  }
  if (trimmed.empty()) return kUnnamed;
  std::string result = utf8::Clip(trimmed, kMaxNameCodePoints);
  if (ReservedDeviceName(result)) return "_" + result;
  return result;
}

}  // namespace quorvel::attachments
