// Decoders of the iCloud answers the client uses, read leniently: unknown keys
// are ignored, and a key that is missing or of another type leaves its field
// empty. Only text that is no JSON object at all fails (kUnreadableAnswer).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace quorvel::icloud {

inline constexpr Code kUnreadableAnswer{"unreadable iCloud answer"};
inline constexpr std::size_t kMaxAnswer = 4 * 1024 * 1024;

struct ValidateAnswer {
  std::string ServiceURL;  // webservices.premiummailsettings.url
  // dsInfo.dsid as text, from a number or a string (surrounding quotes removed).
  std::string DSID;
  std::string AppleID;
  std::string PrimaryEmail;
  std::string AppleIDEmail;
};

struct RawAlias {
  std::string Hme, Email, AnonymousID, ID, Label, State, Status, MetaLabel;
  std::optional<bool> Active, IsActive;
};

struct ListAnswer {
  std::optional<bool> Success;
  // Absent when result.hmeEmails is missing or no list.
  std::optional<std::vector<RawAlias>> Aliases;
};

struct GenerateAnswer {
  bool Success = false;
  // The first non-empty address found in `result` (trimmed, lower case).
  std::string Address;
};

// How many raw aliases a list answer may hold; one more is refused unread.
inline constexpr std::size_t kMaxListedAliases = 10000;

Result<ValidateAnswer> DecodeValidate(std::string_view body);
// Stops collecting after kMaxListedAliases + 1 entries.
Result<ListAnswer> DecodeList(std::string_view body);
Result<GenerateAnswer> DecodeGenerate(std::string_view body);
// `success` of reserve, deactivate and reactivate (false when missing).
Result<bool> DecodeSuccess(std::string_view body);

}  // namespace quorvel::icloud
