/*
 * Checks and normalises account input, handing back either a cleaned copy or an error code.
 * Resolve ties an address and display name to a provider's row, presetSecret and NormalizeCustom
 * prepare what the user typed, and CustomPassword reads one password back out of a stored pair.
 * The small predicates in the unnamed namespace are shared between them. Nothing here keeps state,
 * so the calls need no order among themselves. Inside a function the order does matter: the value
 * that is checked is the one that is returned.
 */
#include "modules/accounts/validation.h"

#include <arpa/inet.h>

#include <string_view>

#include "core/crypto.h"
#include "core/json_detail.h"
#include "core/utf8.h"
#include "core/uuid.h"
#include "modules/accounts/failure_codes.h"
#include "modules/accounts/providers.h"

namespace quorvel::accounts {
namespace {

constexpr std::size_t kIDLength = 36;
constexpr std::size_t kMaxAddress = 254;
// Counted in code points, while the other limits here are compared with byte sizes: forty Chinese
// characters take 120 bytes and still fit.
constexpr std::size_t kMaxName = 40;
constexpr std::size_t kMinPresetSecret = 8;
constexpr std::size_t kMaxPresetSecret = 128;
constexpr std::size_t kGmailAppPasswordLength = 16;
constexpr std::size_t kMaxCustomPassword = 512;
constexpr std::size_t kMaxLogin = 254;
constexpr std::size_t kMaxHost = 253;
constexpr std::size_t kMaxLabel = 63;
// Bounds the whole JSON text, not one password. Two passwords of 512 bytes with every byte written
// as a six-character escape need 6144 bytes, which leaves room for the member names.
constexpr std::size_t kMaxStoredCustomSecret = 8192;
// The UTF-8 form of U+00A0. Its two bytes must be removed together, or half a character would stay
// behind.
constexpr std::string_view kNoBreakSpace = "\xC2\xA0";
constexpr std::string_view kDefaultServiceName = "自定义邮箱";

// Covers C0, DEL and C1. It needs decoded code points: the bytes 0x80 to 0x9F also occur inside
// ordinary UTF-8 characters, so a test by byte would refuse valid text.
bool IsControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

bool HasControl(std::string_view text) {
  bool found = false;
  utf8::ForEachCodePoint(text, [&](char32_t c, bool) { found = found || IsControl(c); });
  return found;
}

// Valid UTF-8 of at most `maxCodePoints`, without control characters.
bool ValidLabelText(std::string_view text, std::size_t maxCodePoints) {
  // Validity comes first, so the count and the control scan see only well-formed text. Empty text
  // passes, which lets Resolve accept a missing name.
  return utf8::IsValid(text) && utf8::CountCodePoints(text) <= maxCodePoints && !HasControl(text);
}

// RFC 5322 section 3.2.3 atext.
bool IsAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
}

// Refusing a dot at either end and two dots in a row means no atom is empty: "a.b" passes, while
// ".a", "a." and "a..b" fail.
bool IsDotAtom(std::string_view text) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  for (char c : text) {
    if (c != '.' && !IsAtext(c)) return false;
  }
  return true;
}

// One bare addr-spec with a dot-atom local part and domain: no display name,
// angle brackets, comments, quoted local part or domain literal.
bool IsPlainAddress(std::string_view address) {
  std::size_t at = address.find('@');
  // Exactly one at-sign is allowed, so Resolve's later search from the right finds the same split.
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) {
    return false;
  }
  return IsDotAtom(address.substr(0, at)) && IsDotAtom(address.substr(at + 1));
}

bool IsPrintableAscii(std::string_view text) {
  for (char c : text) {
    // The range starts after the space, so an inner space is refused. Bytes above 0x7F fail
    // whether char is signed (below '!') or unsigned (above '~').
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// Spaces and no-break spaces at both ends (not every Unicode space).
std::string_view TrimSpaces(std::string_view text) {
  // Repeats until a pass removes nothing, because the two kinds of space may alternate. For space,
  // no-break space, space, "x", the first pass takes two, the second takes one and the third ends
  // the loop.
  for (bool changed = true; changed;) {
    changed = false;
    if (text.starts_with(' ')) text.remove_prefix(1), changed = true;
    if (text.starts_with(kNoBreakSpace)) text.remove_prefix(kNoBreakSpace.size()), changed = true;
    if (text.ends_with(' ')) text.remove_suffix(1), changed = true;
    if (text.ends_with(kNoBreakSpace)) text.remove_suffix(kNoBreakSpace.size()), changed = true;
  }
  return text;
}

// A provider that is not listed keeps its secret as typed, so an outer space makes
// IsPrintableAscii refuse it. Gmail has its own path in presetSecret.
bool TrimsAppPassword(std::string_view provider) {
  return provider == "icloud" || provider == "naver" || provider == "yandex" ||
         provider == "linuxdo" || provider == "kakao";
}

// Drops spaces anywhere, not just at the ends, so a password typed in groups is accepted: "abcd
// efgh ijkl mnop" is 19 bytes and compacts to the required 16.
Result<std::string> GmailAppPassword(std::string_view secret) {
  std::string compact;
  for (std::size_t i = 0; i < secret.size();) {
    if (secret[i] == ' ') {
      ++i;
    } else if (secret.substr(i).starts_with(kNoBreakSpace)) {
      i += kNoBreakSpace.size();
    } else {
      compact.push_back(secret[i++]);
    }
  }
  bool valid = compact.size() == kGmailAppPasswordLength;
  for (char c : compact) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
  }
  if (!valid) {
    // The compacted copy is still secret material when it is refused, so it is wiped before the
    // error goes back.
    Wipe(compact);
    return kGmailAppPasswordInvalid;
  }
  return compact;
}

bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > kMaxLabel) return false;
  if (label.front() == '-' || label.back() == '-') return false;
  for (char c : label) {
    // Upper case is refused, so a host must be lower-cased before it gets here, as
    // NormalizeEndpoint does.
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool IsIPLiteral(const std::string& host) {
  // Sixteen bytes hold an IPv6 address, the larger of the two results inet_pton may write.
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

Result<ServerEndpoint> NormalizeEndpoint(std::string_view email, const ServerEndpoint& endpoint) {
  ServerEndpoint out = endpoint;
  out.Host = utf8::AsciiLower(utf8::Trim(endpoint.Host));
  // The fallback is filled in before the checks below, so an email used as the login meets the
  // same length, UTF-8 and control-character rules as a typed one.
  if (out.Username.empty()) out.Username = std::string(email);
  if (!ValidServerHost(out.Host)) return kAccountInvalid;
  if (out.Port < 1 || out.Port > 65535) return kAccountInvalid;
  if (out.Security != "tls" && out.Security != "starttls") return kAccountInvalid;
  if (out.Username.size() > kMaxLogin || !utf8::IsValid(out.Username) || HasControl(out.Username)) {
    return kAccountInvalid;
  }
  return out;
}

}  // namespace

bool ValidID(std::string_view id) {
  return id.size() == kIDLength && ValidUUID(id);
}

Result<Profile> Resolve(std::string_view provider, std::string_view email, std::string_view name) {
  const ProviderInfo* row = FindProvider(provider);
  if (row == nullptr) return kAccountInvalid;
  std::string_view trimmedEmail = utf8::Trim(email);
  std::string_view trimmedName = utf8::Trim(name);
  if (trimmedEmail.size() > kMaxAddress) return kAccountInvalid;
  if (!ValidLabelText(trimmedName, kMaxName)) return kAccountInvalid;
  // ASCII is tested on the raw text before folding.
  if (!utf8::IsAsciiOnly(trimmedEmail)) return kAccountInvalid;
  std::string address = utf8::AsciiLower(trimmedEmail);
  if (!IsPlainAddress(address)) return kAccountInvalid;
  // A view into address, not a copy, so it holds only while address keeps its text.
  std::string_view domain = std::string_view(address).substr(address.rfind('@') + 1);
  if (!AcceptsDomain(*row, domain)) return kAccountInvalid;

  Profile profile;
  profile.Provider = std::string(provider);
  // Must come before address is moved into the profile, since domain still points into it.
  profile.Host = HostFor(*row, domain);
  profile.Email = std::move(address);
  profile.Name = trimmedName.empty() ? std::string(row->DefaultName) : std::string(trimmedName);
  return profile;
}

Result<std::string> presetSecret(std::string_view provider, std::string_view secret) {
  if (provider == kQuorvel) return kAccountInvalid;
  if (provider == kMicrosoft) return kMicrosoftOAuthRequired;
  // Measures the secret as typed, spaces included. Trimming can shorten it, hence the second
  // minimum check below: ten characters with three outer spaces pass here and fail there with
  // seven.
  if (secret.size() < kMinPresetSecret || secret.size() > kMaxPresetSecret) {
    return kAccountInvalid;
  }
  if (provider == kGmail) return GmailAppPassword(secret);
  std::string_view checked = secret;
  if (TrimsAppPassword(provider)) {
    checked = TrimSpaces(secret);
    if (checked.size() < kMinPresetSecret) return kAccountInvalid;
  }
  if (!IsPrintableAscii(checked)) return kAccountInvalid;
  return std::string(checked);
}

// Nothing is trimmed: spaces at the ends belong to the password and count towards its size.
bool validCustomPassword(std::string_view password) {
  return !password.empty() && password.size() <= kMaxCustomPassword && utf8::IsValid(password) &&
         !HasControl(password);
}

Result<CustomConfig> NormalizeCustom(std::string_view email, const CustomConfig& config) {
  CustomConfig out;
  std::string_view serviceName = utf8::Trim(config.ServiceName);
  out.ServiceName =
      serviceName.empty() ? std::string(kDefaultServiceName) : std::string(serviceName);
  // Runs after the default is chosen, so both a typed name and the default go through one check.
  if (!ValidLabelText(out.ServiceName, kMaxName)) return kAccountInvalid;
  if (config.Protocol != "imap" && config.Protocol != "pop3") return kAccountInvalid;
  out.Protocol = config.Protocol;
  // The email is handed on as given and becomes the login of either endpoint that has none.
  auto incoming = NormalizeEndpoint(email, config.Incoming);
  if (!incoming) return incoming.error();
  auto outgoing = NormalizeEndpoint(email, config.Outgoing);
  if (!outgoing) return outgoing.error();
  out.Incoming = std::move(*incoming);
  out.Outgoing = std::move(*outgoing);
  return out;
}

bool ValidServerHost(std::string_view host) {
  if (host.empty() || host.size() > kMaxHost) return false;
  // The explicit length keeps the NUL in the set, where a plain literal would end at it. Refusing
  // NUL here also matters to IsIPLiteral, whose C string would otherwise stop early and judge only
  // part of the host.
  if (host.find_first_of(std::string_view("/\\@?#%\r\n\0 ", 11)) != std::string_view::npos) {
    return false;
  }
  // Tried before the labels, because the colons of an IPv6 address would fail the label rule.
  if (IsIPLiteral(std::string(host))) return true;
  for (std::size_t start = 0;;) {
    std::size_t dot = host.find('.', start);
    // Without a further dot the count is npos and the rest of the host is the last label. "a.b."
    // leaves an empty last label and is refused.
    if (!ValidLabel(host.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

Result<std::string> CustomPassword(std::string_view secret, bool outgoing) {
  auto parsed = json::ParseRecord(secret, kMaxStoredCustomSecret);
  if (!parsed) return kCredentialUnavailable;
  std::string incomingPassword;
  std::string outgoingPassword;
  Error err = json::ReadParsed(*parsed, [&](json::ObjectReader& value) {
    value.Object("", [&](json::ObjectReader& pair) {
      pair.Required("Incoming", incomingPassword).Required("Outgoing", outgoingPassword);
    });
  });
  // Both passwords must hold even though one is returned, so a pair with one bad half is
  // unavailable in both directions.
  bool valid = !err && parsed->is_object() && validCustomPassword(incomingPassword) &&
               validCustomPassword(outgoingPassword);
  std::string chosen = valid ? (outgoing ? outgoingPassword : incomingPassword) : std::string();
  Wipe(incomingPassword);
  Wipe(outgoingPassword);
  // The parsed tree has its own copies of the strings. They are wiped by reference, and before the
  // validity test returns, so a refused record is wiped too.
  if (parsed->is_object()) {
    for (auto& member : parsed->items()) {
      if (member.value().is_string()) Wipe(member.value().get_ref<std::string&>());
    }
  }
  if (!valid) return kCredentialUnavailable;
  Result<std::string> out(std::move(chosen));
  // A short password is copied, not moved, out of the string's own buffer.
  Wipe(chosen);
  return out;
}

}  // namespace quorvel::accounts
