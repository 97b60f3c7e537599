/*
 * Talks to the iCloud setup and partition hosts on behalf of a session, and turns the answers into
 * aliases or error codes. Validate stores the service URL and DSID in the session; List and Change
 * build their URLs on that service URL, so it must be set before they run. All three go through
 * send, which checks the URL, adds the session's cookies, merges new ones from a 2xx answer and
 * sorts out failures. The session is changed in place, so a call that ends in an error may still
 * have renewed its cookies.
 */
#include "adapters/providers/icloud/client.h"

#include <algorithm>
#include <ctime>

#include "adapters/providers/icloud/answers.h"
#include "adapters/providers/icloud/set_cookie.h"
#include "core/crypto.h"
#include "core/json_detail.h"
#include "core/utf8.h"
#include "modules/icloud/cookies.h"
#include "modules/icloud/errors.h"

namespace quorvel::icloud {

namespace {

using std::chrono::seconds;

constexpr std::string_view kValidatePath = "/setup/ws/1/validate";
constexpr std::string_view kListPath = "/v2/hme/list";
constexpr std::string_view kGeneratePath = "/v1/hme/generate";
constexpr std::string_view kActionPath = "/v1/hme/";
constexpr std::size_t kMaxDSIDDigits = 32;
constexpr std::size_t kMaxAliasLabel = 1024;

// Ends a transfer from the header hook: the body is not wanted, or the
// cookies could not be merged (the reason is kept beside it).
constexpr Code kStop{"iCloud answer not read"};

// The host is an owned copy, but the path is a view into the text given to SplitURL and must not
// outlive it.
struct URLParts {
  std::string host;  // lower case
  std::string_view path;
};

// The parts the host rule looks at; nullopt for anything it refuses outright.
std::optional<URLParts> SplitURL(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size() ||
      !utf8::AsciiEqualFold(url.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  for (char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    // The whole URL is tested, not just the host. Refusing "?" and "#" also matters to send, which
    // appends its own query string to a URL that must not have one yet.
    if (byte <= 0x20 || byte >= 0x7F || c == '\\' || c == '?' || c == '#') return std::nullopt;
  }
  std::string_view rest = url.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  URLParts parts;
  parts.path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    // Compared as text, so an empty port ("host:") and "0443" are refused along with other
    // numbers.
    if (port != "443") return std::nullopt;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  parts.host = utf8::AsciiLower(authority);
  return parts;
}

// Percent-encodes each byte outside the unreserved set, so a space becomes %20 and "&" becomes %26
// and cannot start a new parameter.
std::string QueryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

http::ClientOptions ClientOptions() {
  http::ClientOptions options;
  options.timeout = seconds(20);
  options.maxBodyBytes = kMaxAnswer;
  options.maxHeaderBytes = kMaxSetCookieBytes + 32 * 1024;
  return options;
}

// The url is without a query, since send adds it. The action flag marks requests that may change
// something at the service, for which a lost answer must not be reported as a plain failure.
struct Client::Step {
  std::string method;
  std::string url;
  std::string body;
  bool action = false;
};

Client::Client(std::shared_ptr<const http::Client> http,
               std::shared_ptr<const outgoing::AddressParser> addresses, Hosts hosts, Clock now)
    : http_(std::move(http)),
      addresses_(std::move(addresses)),
      hosts_(std::move(hosts)),
      now_(now ? std::move(now) : Clock([] { return std::chrono::system_clock::now(); })) {}

// With the default label and region "example.com", "p42-maildomainws.example.com" leaves "p42",
// which passes. The size test demands at least two characters before the suffix, so a bare "p"
// fails and front() has a character to read.
bool Client::IsPartitionHost(std::string_view host, std::string_view region) const {
  const std::string suffix = "-" + hosts_.serviceLabel + "." + std::string(region);
  if (host.size() <= suffix.size() + 1 || host.substr(host.size() - suffix.size()) != suffix) {
    return false;
  }
  const std::string_view partition = host.substr(0, host.size() - suffix.size());
  return partition.front() == 'p' && AllDigits(partition.substr(1));
}

bool Client::AllowedURL(std::string_view url, std::string_view region) const {
  // The region is checked first because the expected host names are built from it; an arbitrary
  // region would otherwise approve its own hosts.
  if (!hosts_.regions.Accepts(region)) return false;
  auto parts = SplitURL(url);
  if (!parts) return false;
  return parts->host == hosts_.setupPrefix + std::string(region) ||
         IsPartitionHost(parts->host, region);
}

Error Client::mergeCookies(Session& session, std::string_view requestHost,
                           const std::vector<http::Header>& headers) const {
  std::size_t setCookieBytes = 0;
  // Work is done on a copy that is swapped in at the end, so a failed merge leaves the session's
  // cookies as they were.
  Cookies merged = session.Cookies;
  struct Wiped {
    Cookies& cookies;
    // Runs on every way out, before merged itself is destroyed. After an early return it wipes the
    // copy; after the swap it wipes the session's former cookies.
    ~Wiped() { WipeCookies(cookies); }
  } wipeMerged{merged};
  const auto now = now_();
  for (const auto& header : headers) {
    if (!utf8::AsciiEqualFold(header.name, "set-cookie")) continue;
    setCookieBytes += header.value.size();
    if (setCookieBytes > kMaxSetCookieBytes) return Failure(kResponse);
    auto cookie = ParseSetCookie(header.value, now);
    if (!cookie) continue;
    // For region "example.com" and a request to "setup.example.com", a Domain naming either one is
    // kept, as is a cookie without Domain; "other.example.com" is dropped.
    if (!cookie->Domain.empty() && cookie->Domain != session.Host &&
        cookie->Domain != requestHost) {
      Wipe(cookie->Value);
      continue;
    }
    // An expired cookie deletes the stored one of that name. One that is not expired but has an
    // empty value changes nothing.
    if (cookie->Expired) {
      if (auto found = merged.find(cookie->Name); found != merged.end()) {
        Wipe(found->second);
        merged.erase(found);
      }
    } else if (!cookie->Value.empty()) {
      auto& slot = merged[cookie->Name];
      // The old value is wiped before the assignment, which may move the string to a new buffer
      // and release the old one with its text.
      Wipe(slot);
      slot = cookie->Value;
    }
    Wipe(cookie->Value);
  }
  if (merged.empty()) return Failure(kSessionExpired);
  if (CheckCookies(merged)) return Failure(kResponse);
  std::swap(session.Cookies, merged);
  return {};
}

Result<std::string> Client::send(const Context& ctx, Session& session, const Step& step) {
  // Refused before anything is sent, so even an action gets a definite error here and not
  // kActionUncertain.
  if (!AllowedURL(step.url, session.Host) || CheckCookies(session.Cookies)) {
    return Failure(kSessionInvalid);
  }
  // The result can be dereferenced because AllowedURL has already split the same URL successfully.
  const std::string host = SplitURL(step.url)->host;
  const bool partition = IsPartitionHost(host, session.Host);

  http::Request request;
  request.method = step.method;
  request.url = step.url + "?clientBuildNumber=" + QueryValue(hosts_.buildNumber) +
                "&clientId=" + QueryValue(session.ClientID) +
                "&clientMasteringNumber=" + QueryValue(hosts_.masteringNumber);
  if (!session.DSID.empty()) request.url += "&dsid=" + QueryValue(session.DSID);
  const std::string origin = "https://www." + session.Host;
  // The Cookie header must stay first: after the transfer, front() is what gets wiped.
  request.headers = {{"Cookie", CookieHeader(session.Cookies)},
                     {"Origin", origin},
                     {"Referer", origin + "/"},
                     {"Accept", "application/json, text/plain, */*"},
                     {"Content-Type", partition ? "text/plain" : "application/json"},
                     {"User-Agent", hosts_.userAgent}};
  request.body = step.body;

  // Filled in by the header hook, so that the outcome can be judged even when Do hands back no
  // response.
  bool headersSeen = false;
  int status = 0;
  Error mergeError;
  request.onHeaders = [&](const http::Response& head) -> Error {
    headersSeen = true;
    status = head.status;
    // Cookies of an answer outside 2xx are not merged, and its body is not read.
    if (status < 200 || status > 299) return kStop;
    mergeError = mergeCookies(session, host, head.headers);
    return mergeError ? Error(kStop) : Error();
  };
  auto response = http_->Do(ctx, request);
  Wipe(request.headers.front().value);
  Wipe(request.body);

  const Error uncertain = Failure(kActionUncertain);
  // Without headers nobody knows whether the request arrived. An action is therefore uncertain
  // even if the context has ended, which is why that test comes first.
  if (!headersSeen) {
    if (step.action) return uncertain;
    if (Error ended = ctx.Err()) return ended;
    return Failure(kNetwork);
  }
  if (status == 401 || status == 403 || status == 421) return Failure(kSessionExpired);
  if (status >= 200 && status <= 299) {
    // The service has already answered 2xx, so an action may have taken effect although its
    // cookies could not be merged.
    if (mergeError) return step.action ? uncertain : mergeError;
    if (!response) {
      if (step.action) return uncertain;
      if (Error ended = ctx.Err()) return ended;
      return Failure(kResponse);
    }
    return std::move(response->body);
  }
  // A server error may follow a change that was already made. Other statuses, such as 400, count
  // as a definite refusal.
  if (step.action && status >= 500) return uncertain;
  return Failure(kResponse);
}

Error Client::Validate(const Context& ctx, Session& session) {
  Step step{"POST",
            "https://" + hosts_.setupPrefix + session.Host + std::string(kValidatePath),
            {},
            false};
  auto body = send(ctx, session, step);
  if (!body) return body.error();
  auto answer = DecodeValidate(*body);
  Wipe(*body);
  if (!answer) return Failure(kResponse);
  if (answer->ServiceURL.empty()) return Failure(kSessionExpired);
  auto parts = SplitURL(answer->ServiceURL);
  // AllowedURL comes first so that parts is only dereferenced for a URL that could be split. It
  // also accepts the setup host, hence the separate partition test; the path must be empty or "/".
  if (!AllowedURL(answer->ServiceURL, session.Host) ||
      !IsPartitionHost(parts->host, session.Host) || (!parts->path.empty() && parts->path != "/")) {
    return Failure(kResponse);
  }
  const std::string appleID = utf8::Lower(session.AppleID);
  // A match with one of the three names is enough, ignoring case.
  if (appleID != utf8::Lower(answer->AppleID) && appleID != utf8::Lower(answer->PrimaryEmail) &&
      appleID != utf8::Lower(answer->AppleIDEmail)) {
    return Failure(kIdentityMismatch);
  }
  if (!AllDigits(answer->DSID) || answer->DSID.size() > kMaxDSIDDigits) return Failure(kResponse);
  // A session without a DSID adopts the one received; later answers must repeat it, or they belong
  // to another account.
  if (!session.DSID.empty() && session.DSID != answer->DSID) return Failure(kIdentityMismatch);
  // The DSID and service URL are stored only after all checks, so a refused answer replaces
  // neither.
  session.DSID = answer->DSID;
  std::string_view url = answer->ServiceURL;
  // The paths appended later begin with "/", so a kept slash would give "//v2/hme/list".
  if (!url.empty() && url.back() == '/') url.remove_suffix(1);
  session.ServiceURL = std::string(url);
  return {};
}

Result<std::vector<Alias>> Client::List(const Context& ctx, Session& session) {
  auto body = send(ctx, session, {"GET", session.ServiceURL + std::string(kListPath), {}, false});
  if (!body) return body.error();
  auto answer = DecodeList(*body);
  Wipe(*body);
  // A missing success flag is tolerated, an explicit false is not.
  if (!answer || (answer->Success && !*answer->Success) || !answer->Aliases ||
      answer->Aliases->size() > kMaxListedAliases) {
    return Failure(kResponse);
  }
  std::vector<Alias> aliases;
  std::vector<std::string_view> ids;
  for (const RawAlias& raw : *answer->Aliases) {
    Alias alias;
    const std::string& address = raw.Hme.empty() ? raw.Email : raw.Hme;
    alias.AnonymousID = raw.AnonymousID.empty() ? raw.ID : raw.AnonymousID;
    alias.Label = raw.Label.empty() ? raw.MetaLabel : raw.Label;
    // One bad entry fails the whole list, so the caller never gets a list with silent gaps.
    if (!ValidAddress(address, *addresses_) || !ValidAliasID(alias.AnonymousID) ||
        alias.Label.size() > kMaxAliasLabel) {
      return Failure(kResponse);
    }
    const std::string state = utf8::Lower(raw.State.empty() ? raw.Status : raw.State);
    // Missing flags count as true, so an alias is active unless its state or one of the flags says
    // otherwise. An empty State with Status "Inactive" gives inactive.
    alias.Active = state != "inactive" && state != "deleted" && raw.Active.value_or(true) &&
                   raw.IsActive.value_or(true);
    alias.Email = utf8::Lower(address);
    aliases.push_back(std::move(alias));
  }
  std::vector<std::string> seen;
  seen.reserve(aliases.size());
  for (const auto& alias : aliases) seen.push_back(alias.AnonymousID);
  // Sorting puts equal IDs side by side, so one pass over neighbours finds duplicates. IDs must be
  // unique because Change names an alias by its ID alone.
  std::sort(seen.begin(), seen.end());
  if (std::adjacent_find(seen.begin(), seen.end()) != seen.end()) return Failure(kResponse);
  std::sort(aliases.begin(), aliases.end(), [](const Alias& a, const Alias& b) {
    if (a.Active != b.Active) return a.Active;
    return a.Email < b.Email;
  });
  return aliases;
}

std::string Client::defaultLabel() const {
  const std::time_t when = std::chrono::system_clock::to_time_t(now_());
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return "Quorvel " + std::string(text);
}

Error Client::Change(const Context& ctx, Session& session, const ActionRequest& request) {
  const bool toggle = request.Action == "deactivate" || request.Action == "reactivate";
  // A toggle with an invalid ID falls through to the "create" test below and ends as
  // kSessionInvalid without a request.
  if (toggle && ValidAliasID(request.AnonymousID)) {
    json::Ordered body = {{"anonymousId", request.AnonymousID}};
    auto answer = send(ctx, session,
                       {"POST", session.ServiceURL + std::string(kActionPath) + request.Action,
                        json::Dump(body), true});
    if (!answer) return answer.error();
    auto success = DecodeSuccess(*answer);
    // An unreadable answer leaves open whether the change was made; a readable one without success
    // is a refusal.
    if (!success) return Failure(kActionUncertain);
    return *success ? Error() : Failure(kResponse);
  }
  if (request.Action != "create") return Failure(kSessionInvalid);

  // Creating takes two requests: generate proposes an address, and reserve claims it with a label
  // and note. The address is not kept when a step fails, so a repeated call generates again.
  json::Ordered generateBody = {{"langCode", "en-us"}};
  auto generated = send(
      ctx, session,
      {"POST", session.ServiceURL + std::string(kGeneratePath), json::Dump(generateBody), true});
  if (!generated) return generated.error();
  auto answer = DecodeGenerate(*generated);
  Wipe(*generated);
  if (!answer) return Failure(kActionUncertain);
  const std::string domain = "@" + hosts_.regions.International;
  if (!answer->Success || !ValidAddress(answer->Address, *addresses_) ||
      answer->Address.size() <= domain.size() ||
      answer->Address.compare(answer->Address.size() - domain.size(), domain.size(), domain) != 0) {
    return Failure(kResponse);
  }
  std::string label(utf8::Trim(request.Label));
  if (label.empty()) label = defaultLabel();
  json::Ordered reserveBody = {{"hme", answer->Address}, {"label", label}, {"note", hosts_.note}};
  auto reserved = send(ctx, session,
                       {"POST", session.ServiceURL + std::string(kActionPath) + "reserve",
                        json::Dump(reserveBody), true});
  if (!reserved) return reserved.error();
  auto success = DecodeSuccess(*reserved);
  if (!success) return Failure(kActionUncertain);
  return *success ? Error() : Failure(kResponse);
}

}  // namespace quorvel::icloud
