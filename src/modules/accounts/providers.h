// The preset providers: for each key its default display name, the address
// domains it accepts and the IMAP host of its profiles. The hosts and domains
// are configuration values kept here and nowhere else.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::accounts {

struct ProviderInfo {
  std::string_view Key;
  std::string_view DefaultName;
  // Empty: any domain containing a dot.
  std::vector<std::string_view> Domains;
  // Empty for custom and relay accounts; see HostFor for NetEase.
  std::string_view Host;
};

// The row of a key (exact, case-sensitive), or null for an unknown key.
const ProviderInfo* FindProvider(std::string_view key);

bool AcceptsDomain(const ProviderInfo& provider, std::string_view domain);

// The profile's IMAP host for an address of that domain.
std::string HostFor(const ProviderInfo& provider, std::string_view domain);

inline constexpr std::string_view kGmail = "gmail";
inline constexpr std::string_view kMicrosoft = "microsoft";
inline constexpr std::string_view kNetEase = "netease";
inline constexpr std::string_view kCustom = "custom";
inline constexpr std::string_view kQuorvel = "quorvel";

}  // namespace quorvel::accounts
