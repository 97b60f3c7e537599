#include "adapters/providers/imap/receiver.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "adapters/mime/headers.h"
#include "adapters/mime/parse.h"
#include "adapters/providers/imap/attachment_fetch.h"
#include "adapters/providers/imap/envelope.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/validation.h"
#include "modules/attachments/errors.h"

namespace quorvel::imap {
namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(15);
constexpr auto kFirstYandexAttempt = std::chrono::seconds(10);
constexpr std::size_t kMaxXOAuth2Token = 65536;
constexpr std::size_t kPreviewLength = 160;
constexpr std::string_view kInbox = "INBOX";
constexpr std::uint32_t kMaxUID = 4294967295u;
constexpr std::string_view kHeaderFieldsItem = "BODY[HEADER.FIELDS";

// The second IMAP host of providers that have one, tried after the first fails.
struct SecondHostEntry {
  std::string_view provider;
  std::string_view host;
};
constexpr SecondHostEntry kSecondHosts[] = {
    {"yandex", "imap.ya.ru"},
};

// Every command failure reaches the user as a cancellation or a connection
// failure, never in the server's own words.
Error networkError(const Context& ctx) {
  if (Error err = ctx.Err()) return err;
  return kConnectionFailed;
}

bool ZeroValidityAllowed(const accounts::Profile& profile) {
  return profile.Provider == "naver";
}

std::string LoginUser(const accounts::Profile& profile) {
  if (profile.Provider == accounts::kCustom && profile.Custom) {
    return profile.Custom->Incoming.Username;
  }
  if (profile.Provider == "icloud" || profile.Provider == "yandex" || profile.Provider == "kakao") {
    return profile.Email.substr(0, profile.Email.find('@'));
  }
  return profile.Email;
}

// Whether the retry with the full address applies: a tagged NO without a
// response code, or with AUTHENTICATIONFAILED (RFC 5530).
bool RetryableICloudRefusal(const Error& err) {
  const auto* refused = err.As<CommandError>();
  if (refused == nullptr || refused->status != "NO") return false;
  return refused->code.empty() || utf8::AsciiEqualFold(refused->code, "AUTHENTICATIONFAILED");
}

bool ValidXOAuth2Token(std::string_view token) {
  if (token.empty() || token.size() > kMaxXOAuth2Token) return false;
  return token.find_first_of(std::string_view("\r\n\0\x01", 4)) == std::string_view::npos;
}

std::string Range(std::uint32_t from, std::uint32_t to) {
  return std::to_string(from) + ":" + std::to_string(to);
}

// The UIDs as an IMAP set, runs of consecutive ones as ranges (RFC 3501
// §9 sequence-set); `uids` ascending for the ranges to form.
std::string UIDSet(const std::vector<std::uint32_t>& uids) {
  std::string set;
  for (std::size_t i = 0; i < uids.size();) {
    std::size_t j = i;
    while (j + 1 < uids.size() && uids[j] != kMaxUID && uids[j + 1] == uids[j] + 1) ++j;
    if (!set.empty()) set += ',';
    set += j - i >= 2 ? Range(uids[i], uids[j]) : std::to_string(uids[i]);
    if (j - i == 1) set += ',' + std::to_string(uids[j]);
    i = j + 1;
  }
  return set;
}

// The responses of a fetch that belong to `uid`, ignoring unsolicited ones.
std::vector<const FetchResult*> ForUID(const std::vector<FetchResult>& results, std::uint32_t uid) {
  std::vector<const FetchResult*> out;
  for (const auto& r : results) {
    if (r.UID() == uid) out.push_back(&r);
  }
  return out;
}

struct Fetched {
  mail::Message message;
  bool skipped = false;
  // The server broke a bound on this message and the connection is gone: the
  // message is delivered as it is and the run then ends.
  bool lost = false;
};

// What a message becomes when only its basic information can be kept.
Fetched Placeholder(mail::Message message, const char* body, bool lost) {
  message.Body = std::vector<std::string>{body};
  return Fetched{std::move(message), true, lost};
}

// The list fields from the FETCH items; a builder that throws on one message
// gives the bare template (received now) rather than ending the run.
mail::Message EnvelopeOrTemplate(const FetchResult& fetched) {
  try {
    return envelopeMessage(fetched);
  } catch (...) {
    return envelopeMessage(FetchResult{});
  }
}

}  // namespace

std::string_view SecondHost(std::string_view provider) {
  for (const auto& entry : kSecondHosts) {
    if (entry.provider == provider) return entry.host;
  }
  return {};
}

Result<std::unique_ptr<net::Connection>> dialTLS(const Context& ctx, std::string_view host) {
  net::DialOptions options;
  options.tls = true;
  options.timeout = kConnectTimeout;
  return net::Dial(ctx, host, 993, options);
}

Result<std::unique_ptr<net::Connection>> dialCustom(const Context& ctx,
                                                    const accounts::ServerEndpoint& endpoint) {
  if (endpoint.Port < 1 || endpoint.Port > 65535) return kConnectionFailed;
  net::DialOptions options;
  options.tls = endpoint.Security != "starttls";
  options.timeout = kConnectTimeout;
  return net::Dial(ctx, endpoint.Host, static_cast<std::uint16_t>(endpoint.Port), options);
}

// One logged-in connection. The close-on-cancel hook and the release share a
// small guarded pointer, so a hook that fires while the session ends never
// touches a connection that is gone.
class Receiver::Session {
 public:
  struct Closer {
    std::mutex mu;
    net::Connection* connection = nullptr;
    void Close() {
      std::lock_guard lock(mu);
      if (connection) connection->Close();
    }
    void Forget() {
      std::lock_guard lock(mu);
      connection = nullptr;
    }
  };

  Session(std::unique_ptr<Client> client, std::shared_ptr<Closer> closer, AfterFuncHandle hook,
          const ParseContent& parse)
      : client_(std::move(client)), closer_(std::move(closer)), hook_(hook), parse_(parse) {}
  ~Session() {
    hook_.Stop();
    closer_->Forget();
    client_->Close();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Client& client() { return *client_; }

  // EXAMINE (read-only) or SELECT INBOX.
  Result<MailboxStatus> Open(const Context& ctx, bool readOnly) {
    auto status = client_->Select(ctx, kInbox, readOnly);
    if (!status) return networkError(ctx);
    return status;
  }

  // EXAMINE INBOX (CONDSTORE).
  Result<MailboxStatus> OpenCondStore(const Context& ctx) {
    auto status = client_->SelectCondStore(ctx, kInbox, true);
    if (!status) return networkError(ctx);
    return status;
  }
  // A read-state pass on this connection (Receiver::SyncReadStates).
  Error ReadStatePass(const Context& ctx, const accounts::Profile& profile,
                      const accounts::ReadStateReceiver::Pass& pass);
  // Hands the flags changed after `since` to saveStates, 100 at a time.
  Error SaveChangedStates(const Context& ctx, std::uint32_t validity, std::uint64_t since,
                          std::uint32_t exists, const SaveStates& saveStates);

  Result<Fetched> FetchMessage(const Context& ctx, std::uint32_t uid);
  // The heads of a run in one command.
  Result<std::vector<FetchResult>> FetchHeads(const Context& ctx,
                                              const std::vector<std::uint32_t>& uids);
  // The bodies of `wanted` (UID → its message built from the head) in one
  // command, each parsed as soon as its response is complete.
  struct Bodies {
    std::map<std::uint32_t, Fetched> done;
    Error failure;
    // The placeholder of the first message not done when the server broke a
    // bound on it (the connection is gone); null otherwise.
    const char* broken = nullptr;
  };
  Bodies FetchBodies(const Context& ctx, const std::map<std::uint32_t, mail::Message>& wanted);
  Result<std::vector<accounts::ReadState>> FetchReadStates(const Context& ctx,
                                                           const std::vector<std::uint32_t>& uids);
  Result<std::vector<std::uint32_t>> PendingUIDs(const Context& ctx, const accounts::Cursor& cursor,
                                                 const MailboxStatus& box);

 private:
  // The message fields from its source; nullopt when it cannot be read.
  std::optional<mime::ParsedContent> ReadContent(std::string_view raw, mail::Message& message);
  // The message built from its head, completed from its downloaded source.
  Fetched Complete(mail::Message message, std::string_view raw);

  std::unique_ptr<Client> client_;
  std::shared_ptr<Closer> closer_;
  AfterFuncHandle hook_;
  const ParseContent& parse_;
};

Result<std::unique_ptr<net::Connection>> Receiver::dialProvider(const Context& ctx,
                                                                const accounts::Profile& profile) {
  Result<std::unique_ptr<net::Connection>> connection = kConnectionFailed;
  if (profile.Provider == accounts::kCustom) {
    if (!profile.Custom || profile.Custom->Protocol != "imap") return kAccountInvalid;
    auto config = accounts::NormalizeCustom(profile.Email, *profile.Custom);
    if (!config) return config.error();
    connection = customDial_(ctx, config->Incoming);
  } else if (auto second = SecondHost(profile.Provider); !second.empty()) {
    auto [first, cancel] = WithTimeout(ctx, kFirstYandexAttempt);
    connection = dial_(first, profile.Host);
    cancel();
    if (!connection && !ctx.Done()) connection = dial_(ctx, second);
  } else {
    connection = dial_(ctx, profile.Host);
  }
  if (!connection) return networkError(ctx);
  return connection;
}

Result<std::unique_ptr<Receiver::Session>> Receiver::connect(const Context& ctx,
                                                             const accounts::Profile& profile,
                                                             std::string_view secret) {
  // The password is held only in a buffer that is wiped.
  SecureBuffer password(secret);
  if (profile.Provider == accounts::kCustom) {
    auto incoming = accounts::CustomPassword(secret, false);
    if (!incoming) return incoming.error();
    password = SecureBuffer(*incoming);
    Wipe(*incoming);
  }

  auto connection = dialProvider(ctx, profile);
  if (!connection) return connection.error();
  net::Connection* raw = connection->get();
  StartOptions options;
  if (profile.Custom && profile.Custom->Incoming.Security == "starttls") {
    options.startTLS = true;
    options.serverName = profile.Host;
  }
  auto started = Client::Start(ctx, std::move(*connection), options);
  if (!started) return networkError(ctx);
  // Every blocking read and write already ends with the context; the hook
  // also ends a session that sits between commands.
  auto closer = std::make_shared<Session::Closer>();
  closer->connection = raw;
  AfterFuncHandle hook = AfterFunc(ctx, [closer] { closer->Close(); });
  auto session = std::make_unique<Session>(std::move(*started), closer, hook, parse_);
  Client& client = session->client();

  Error refused;
  if (profile.Provider == accounts::kMicrosoft) {
    if (!ValidXOAuth2Token(password.view())) return kAuthFailed;
    SecureBuffer initial("user=" + profile.Email + "\x01" + "auth=Bearer ");
    initial.append(password.view());
    initial.append("\x01\x01");
    refused = client.Authenticate(ctx, "XOAUTH2", initial.view()).error();
  } else {
    refused = client.Login(ctx, LoginUser(profile), password.view()).error();
    if (refused && profile.Provider == "icloud" && RetryableICloudRefusal(refused)) {
      refused = client.Login(ctx, profile.Email, password.view()).error();
    }
  }
  if (refused) {
    if (Error err = ctx.Err()) return err;
    if (refused.Is(kCommandFailed) || refused.Is(kAuthenticationRefused)) return kAuthFailed;
    return kConnectionFailed;
  }
  if (!client.CapabilitiesKnown()) {
    if (!client.RefreshCapabilities(ctx)) return networkError(ctx);
  }
  if (client.HasCapability("ID")) {
    if (!client.ID(ctx, {{"name", "Quorvel"}, {"version", "0.1.0"}, {"vendor", "Quorvel"}})) {
      return networkError(ctx);
    }
  }
  return session;
}

Error Receiver::Check(const Context& ctx, const accounts::Profile& profile,
                      std::string_view secret) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  auto box = (*session)->Open(ctx, true);
  if (!box) return box.error();
  return {};
}

Result<std::vector<std::uint32_t>> Receiver::Session::PendingUIDs(const Context& ctx,
                                                                  const accounts::Cursor& cursor,
                                                                  const MailboxStatus& box) {
  std::vector<std::uint32_t> uids;
  if (box.exists == 0) return uids;
  if (cursor.UIDValidity == box.uidValidity && cursor.LastUID != 0) {
    if (cursor.LastUID == kMaxUID ||
        (box.uidNext != 0 && std::uint64_t{cursor.LastUID} + 1 >= box.uidNext)) {
      return uids;
    }
    auto found = client_->UIDSearch(ctx, "UID " + std::to_string(cursor.LastUID + 1) + ":*");
    if (!found) return networkError(ctx);
    // The "*" of a range stands for the highest UID even when it lies below
    // the range (RFC 3501 §6.4.8), and servers may answer in any order.
    for (auto uid : *found) {
      if (uid > cursor.LastUID) uids.push_back(uid);
    }
  } else {
    std::uint32_t first = box.exists > kMessagesPerRun ? box.exists - (kMessagesPerRun - 1) : 1;
    FetchOptions options;
    options.messages = box.exists - first + 1;
    auto fetched = client_->Fetch(ctx, false, Range(first, box.exists), "(UID)", options);
    if (!fetched) return networkError(ctx);
    for (const auto& r : *fetched) {
      if (auto uid = r.UID(); uid && *uid != 0) uids.push_back(*uid);
    }
  }
  std::sort(uids.begin(), uids.end());
  uids.erase(std::unique(uids.begin(), uids.end()), uids.end());
  if (uids.size() > kMessagesPerRun + 1) uids.resize(kMessagesPerRun + 1);
  return uids;
}

std::optional<mime::ParsedContent> Receiver::Session::ReadContent(std::string_view raw,
                                                                  mail::Message& message) {
  try {
    auto reply = mime::replyHeaders(raw);
    auto recipients = mime::headerRecipients(raw, message.Recipients);
    auto parsed = parse_(raw);
    message.ReplyHeaders = std::move(reply);
    message.Recipients = std::move(recipients);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  } catch (...) {
    // A parser that breaks on one message fails that message, not the run.
    return std::nullopt;
  }
}

Result<Fetched> Receiver::Session::FetchMessage(const Context& ctx, std::uint32_t uid) {
  const std::string set = std::to_string(uid);
  FetchOptions one;
  one.messages = 1;
  auto head = client_->Fetch(ctx, true, set, "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE)", one);
  if (!head) {
    // A head over a bound would fail at this UID on every run and stall the
    // account; it is kept as unreadable so that the next run moves past it. A
    // drop, a time-out or a cancel says nothing about the message.
    if (!ctx.Err() && head.error().Is(kLimitExceeded)) {
      auto message = envelopeMessage(FetchResult{});
      message.ContentVersion = 1;
      return Placeholder(std::move(message), kUnreadableBody, true);
    }
    return networkError(ctx);
  }
  auto mine = ForUID(*head, uid);
  if (mine.size() != 1) return kConnectionFailed;
  mail::Message message = EnvelopeOrTemplate(*mine[0]);
  message.ContentVersion = 1;

  const Value* size = mine[0]->Item("RFC822.SIZE");
  if (size && size->Number64().value_or(0) > kMaxBody) {
    return Placeholder(std::move(message), kOversizeBody, false);
  }

  std::string raw;
  bool overflow = false;
  FetchOptions options;
  options.maxBodyLiteral = kMaxBody + 1;
  options.messages = 1;
  options.bodySink = [&](std::string_view piece) -> Error {
    if (raw.size() + piece.size() > kMaxBody) {
      overflow = true;
      return kMessageTooLarge;
    }
    raw.append(piece);
    return {};
  };
  auto body = client_->Fetch(ctx, true, set, "(UID BODY.PEEK[]<0.8388609>)", options);
  if (!body) {
    if (Error err = ctx.Err()) return err;
    // The connection is closed: the rest of the reply is never read.
    if (overflow || body.error().Is(kBodyTooLarge)) {
      return Placeholder(std::move(message), kOversizeBody, true);
    }
    if (body.error().Is(kLimitExceeded)) {
      return Placeholder(std::move(message), kUnreadableBody, true);
    }
    return body.error();
  }
  const Value* literal = nullptr;
  for (const auto* r : ForUID(*body, uid)) {
    if (const Value* v = r->Item("BODY[]")) literal = v;
  }
  if (literal == nullptr || literal->IsList()) return kConnectionFailed;
  if (!literal->streamed && literal->IsString()) raw = literal->text;

  return Complete(std::move(message), raw);
}

Fetched Receiver::Session::Complete(mail::Message message, std::string_view raw) {
  auto parsed = ReadContent(raw, message);
  if (!parsed) return Placeholder(std::move(message), kUnreadableBody, false);
  std::string joined;
  for (const auto& paragraph : parsed->Body) {
    if (!joined.empty()) joined += ' ';
    joined += paragraph;
  }
  message.Preview = utf8::Clip(joined, kPreviewLength);
  message.Body = std::move(parsed->Body);
  message.HTMLBody = std::move(parsed->HTMLBody);
  message.InlineImages = std::move(parsed->InlineImages);
  message.Attachments = std::move(parsed->Attachments);
  return Fetched{std::move(message), false, false};
}

Result<std::vector<FetchResult>> Receiver::Session::FetchHeads(
    const Context& ctx, const std::vector<std::uint32_t>& uids) {
  FetchOptions options;
  options.messages = uids.size();
  return client_->Fetch(ctx, true, UIDSet(uids), "(UID FLAGS ENVELOPE INTERNALDATE RFC822.SIZE)",
                        options);
}

Receiver::Session::Bodies Receiver::Session::FetchBodies(
    const Context& ctx, const std::map<std::uint32_t, mail::Message>& wanted) {
  Bodies bodies;
  std::vector<std::uint32_t> uids;
  for (const auto& entry : wanted) uids.push_back(entry.first);
  // The literals of the responses not yet complete, by serial; a response
  // carries one message.
  std::map<std::uint64_t, std::string> raw;
  bool overflow = false;
  FetchOptions options;
  options.maxBodyLiteral = kMaxBody + 1;
  options.messages = uids.size();
  options.serialSink = [&](std::uint64_t serial, std::string_view piece) -> Error {
    std::string& source = raw[serial];
    if (source.size() + piece.size() > kMaxBody) {
      overflow = true;
      return kMessageTooLarge;
    }
    source.append(piece);
    return {};
  };
  options.onFetch = [&](FetchResult&& response) -> Error {
    std::string source;
    if (auto it = raw.find(response.serial); it != raw.end()) {
      source = std::move(it->second);
      raw.erase(it);
    }
    auto uid = response.UID();
    // Unsolicited updates of other messages carry no requested UID.
    auto head = uid ? wanted.find(*uid) : wanted.end();
    if (head == wanted.end()) return {};
    const Value* literal = response.Item("BODY[]");
    if (literal == nullptr || literal->IsList()) return {};
    if (!literal->streamed && literal->IsString()) source = literal->text;
    bodies.done.insert_or_assign(*uid, Complete(head->second, source));
    return {};
  };
  auto fetched = client_->Fetch(ctx, true, UIDSet(uids), "(UID BODY.PEEK[]<0.8388609>)", options);
  if (fetched) return bodies;
  bodies.failure = fetched.error();
  if (ctx.Err()) return bodies;
  // The connection is closed: the rest of the reply is never read.
  if (overflow || fetched.error().Is(kBodyTooLarge)) {
    bodies.broken = kOversizeBody;
  } else if (fetched.error().Is(kLimitExceeded)) {
    bodies.broken = kUnreadableBody;
  }
  return bodies;
}

namespace {

// One receive run's delivery: each message in ascending UID order, a commit
// after each group and before any further read from the server.
class Delivery {
 public:
  Delivery(std::uint32_t validity, const accounts::MailReceiver::Deliver& deliver,
           const accounts::MailReceiver::Commit& commit)
      : validity_(validity), deliver_(deliver), commit_(commit) {}

  Error Deliver(std::uint32_t uid, Fetched fetched) {
    accounts::Incoming incoming{std::move(fetched.message), validity_, uid, fetched.skipped};
    return deliver_(incoming);
  }
  Error Commit() { return commit_(); }
  // Commits what was delivered, then ends the run with `err` unless the
  // commit failed first.
  Error End(Error err) {
    if (Error failed = commit_()) return failed;
    return err;
  }

 private:
  std::uint32_t validity_;
  const accounts::MailReceiver::Deliver& deliver_;
  const accounts::MailReceiver::Commit& commit_;
};

// The bodies of one command are buffered until it ends; their sum by
// RFC822.SIZE stays within this unless one message alone is larger.
constexpr std::uint64_t kBatchBytes = std::uint64_t{16} << 20;

struct Head {
  std::uint32_t uid = 0;
  mail::Message message;
  bool oversize = false;
  std::uint64_t size = 0;
};

}  // namespace

Error Receiver::receiveBatched(const Context& ctx, Session& s, std::uint32_t validity,
                               const std::vector<std::uint32_t>& uids,
                               const std::vector<FetchResult>& replies, const Deliver& deliver,
                               const Commit& commit) {
  Delivery delivery(validity, deliver, commit);
  // The heads in UID order, up to the first that did not arrive exactly once.
  std::vector<Head> heads;
  bool incomplete = false;
  for (auto uid : uids) {
    auto mine = ForUID(replies, uid);
    if (mine.size() != 1) {
      incomplete = true;
      break;
    }
    Head head{uid, EnvelopeOrTemplate(*mine[0])};
    head.message.ContentVersion = 1;
    const Value* size = mine[0]->Item("RFC822.SIZE");
    head.size = size ? size->Number64().value_or(kMaxBody) : kMaxBody;
    head.oversize = size && size->Number64().value_or(0) > kMaxBody;
    heads.push_back(std::move(head));
  }
  for (std::size_t next = 0; next < heads.size();) {
    if (Error err = ctx.Err()) return delivery.End(err);
    // The next group: as many heads as fit the buffer, at least one.
    std::map<std::uint32_t, mail::Message> wanted;
    std::size_t end = next;
    std::uint64_t bytes = 0;
    for (; end < heads.size(); ++end) {
      if (heads[end].oversize) continue;
      if (!wanted.empty() && bytes + heads[end].size > kBatchBytes) break;
      bytes += heads[end].size;
      wanted.emplace(heads[end].uid, heads[end].message);
    }
    Session::Bodies bodies;
    if (!wanted.empty()) bodies = s.FetchBodies(ctx, wanted);
    for (; next < end; ++next) {
      Head& head = heads[next];
      Fetched fetched;
      if (head.oversize) {
        fetched = Placeholder(std::move(head.message), kOversizeBody, false);
      } else if (auto done = bodies.done.find(head.uid); done != bodies.done.end()) {
        fetched = std::move(done->second);
      } else if (bodies.broken != nullptr) {
        // The server broke a bound on this message and the connection is
        // gone; it is stored so that the next run continues after it.
        if (Error err = delivery.Deliver(
                head.uid, Placeholder(std::move(head.message), bodies.broken, true))) {
          return err;
        }
        return delivery.End(kConnectionFailed);
      } else {
        // A drop or a cancel says nothing about the message; a reply without
        // its body is broken.
        return delivery.End(bodies.failure ? networkError(ctx) : Error(kConnectionFailed));
      }
      if (Error err = delivery.Deliver(head.uid, std::move(fetched))) return err;
    }
    if (Error err = delivery.Commit()) return err;
  }
  if (incomplete) return kConnectionFailed;
  return {};
}

Error Receiver::receiveOneByOne(const Context& ctx, Session& s, std::uint32_t validity,
                                const std::vector<std::uint32_t>& uids, const Deliver& deliver,
                                const Commit& commit) {
  Delivery delivery(validity, deliver, commit);
  for (auto uid : uids) {
    if (Error err = ctx.Err()) return err;
    auto fetched = s.FetchMessage(ctx, uid);
    if (!fetched) return networkError(ctx);
    const bool lost = fetched->lost;
    if (Error err = delivery.Deliver(uid, std::move(*fetched))) return err;
    if (Error err = delivery.Commit()) return err;
    // The server broke a bound on this message and the connection is gone;
    // the message is stored so that the next run continues after it.
    if (lost) return kConnectionFailed;
  }
  return {};
}

accounts::ReceiveOutcome Receiver::Receive(const Context& ctx, const accounts::Profile& profile,
                                           std::string_view secret, const accounts::Cursor& cursor,
                                           const Deliver& deliver, const Commit& commit,
                                           const AfterRun& afterRun) {
  accounts::ReceiveOutcome outcome;
  auto session = connect(ctx, profile, secret);
  if (!session) {
    outcome.Err = session.error();
    return outcome;
  }
  auto box = (*session)->Open(ctx, true);
  if (!box) {
    outcome.Err = box.error();
    return outcome;
  }
  if (box->uidValidity == 0 && !ZeroValidityAllowed(profile)) {
    outcome.Err = kConnectionFailed;
    return outcome;
  }
  auto uids = (*session)->PendingUIDs(ctx, cursor, *box);
  if (!uids) {
    outcome.Err = uids.error();
    return outcome;
  }
  if (uids->size() > kMessagesPerRun) {
    uids->resize(kMessagesPerRun);
    outcome.Result.HasMore = true;
  }
  outcome.Result.Total = static_cast<int>(uids->size());
  // The read-state pass after a run that succeeded, on the same connection.
  auto finish = [&](Session& s, Error err) -> Error {
    if (err || !afterRun) return err;
    return afterRun([&](const Pass& pass) { return s.ReadStatePass(ctx, profile, pass); });
  };
  if (uids->empty()) {
    outcome.Err = finish(**session, {});
    return outcome;
  }
  auto heads = (*session)->FetchHeads(ctx, *uids);
  if (heads) {
    outcome.Err = finish(**session, receiveBatched(ctx, **session, box->uidValidity, *uids, *heads,
                                                   deliver, commit));
    return outcome;
  }
  // A head over a bound broke the connection without saying whose it was:
  // a new connection asks one head at a time, so that the message is found,
  // stored as unreadable and passed by the next run. A drop, a time-out or
  // a cancel says nothing about the messages.
  if (ctx.Err() || !heads.error().Is(kLimitExceeded)) {
    outcome.Err = networkError(ctx);
    return outcome;
  }
  const std::uint32_t validity = box->uidValidity;
  session = connect(ctx, profile, secret);
  if (!session) {
    outcome.Err = session.error();
    return outcome;
  }
  box = (*session)->Open(ctx, true);
  if (!box) {
    outcome.Err = box.error();
    return outcome;
  }
  if (box->uidValidity != validity) {
    outcome.Err = kConnectionFailed;
    return outcome;
  }
  outcome.Err =
      finish(**session, receiveOneByOne(ctx, **session, validity, *uids, deliver, commit));
  return outcome;
}

Result<std::unique_ptr<Receiver::Session>> Receiver::examineAt(const Context& ctx,
                                                               const accounts::Profile& profile,
                                                               std::string_view secret,
                                                               std::uint32_t uidValidity) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  auto box = (*session)->Open(ctx, true);
  if (!box) return box.error();
  // A UID names a message only under the validity it was read with
  // (RFC 3501 §2.3.1.1).
  if ((uidValidity == 0 && !ZeroValidityAllowed(profile)) || uidValidity != box->uidValidity) {
    return kNotFound;
  }
  return session;
}

Result<mail::Message> Receiver::FetchContent(const Context& ctx, const accounts::Profile& profile,
                                             std::string_view secret, std::uint32_t uidValidity,
                                             std::uint32_t uid) {
  auto session = examineAt(ctx, profile, secret, uidValidity);
  if (!session) return session.error();
  auto fetched = (*session)->FetchMessage(ctx, uid);
  if (!fetched || fetched->lost) return networkError(ctx);
  return std::move(fetched->message);
}

Result<mail::ReplyHeaders> Receiver::FetchReplyHeaders(const Context& ctx,
                                                       const accounts::Profile& profile,
                                                       std::string_view secret,
                                                       std::uint32_t uidValidity,
                                                       std::uint32_t uid) {
  auto session = examineAt(ctx, profile, secret, uidValidity);
  if (!session) return session.error();
  // Only the three fields (RFC 3501 §6.4.5 HEADER.FIELDS); without a body
  // sink the literal is buffered under the client's literal bound.
  FetchOptions one;
  one.messages = 1;
  auto fetched = (*session)->client().Fetch(
      ctx, true, std::to_string(uid),
      "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID REPLY-TO REFERENCES)])", one);
  if (!fetched) return networkError(ctx);
  auto mine = ForUID(*fetched, uid);
  if (mine.size() != 1) return kConnectionFailed;
  const Value* fields = nullptr;
  const auto& items = mine[0]->items;
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    // The server writes the section back in its own spelling of the list.
    if (items[i].kind == Value::Kind::kAtom &&
        utf8::AsciiEqualFold(items[i].text.substr(0, kHeaderFieldsItem.size()),
                             kHeaderFieldsItem)) {
      fields = &items[i + 1];
    }
  }
  if (fields == nullptr || fields->IsList() || fields->kind == Value::Kind::kAtom) {
    return kConnectionFailed;
  }
  return mime::replyHeaders(fields->text);
}

Result<std::vector<accounts::ReadState>> Receiver::Session::FetchReadStates(
    const Context& ctx, const std::vector<std::uint32_t>& uids) {
  std::set<std::uint32_t> asked(uids.begin(), uids.end());
  if (uids.empty() || uids.size() > kMaxReadStateBatch || asked.size() != uids.size() ||
      asked.count(0) > 0) {
    return kAccountInvalid;
  }
  FetchOptions options;
  options.messages = uids.size();
  auto fetched = client_->Fetch(ctx, true, UIDSet(uids), "(UID FLAGS)", options);
  if (!fetched) return fetched.error();
  std::vector<accounts::ReadState> states;
  std::set<std::uint32_t> seen;
  for (const auto& r : *fetched) {
    auto uid = r.UID();
    // Unsolicited updates of other messages carry no requested UID.
    if (!uid || asked.count(*uid) == 0) continue;
    const Value* flags = r.Item("FLAGS");
    if (!seen.insert(*uid).second || flags == nullptr || !flags->IsList() ||
        flags->items.size() > kMaxFlags) {
      return kConnectionFailed;
    }
    states.push_back({*uid, !HasFlag(*flags, "\\Seen")});
  }
  return states;
}

Error Receiver::Session::SaveChangedStates(const Context& ctx, std::uint32_t validity,
                                           std::uint64_t since, std::uint32_t exists,
                                           const SaveStates& saveStates) {
  std::vector<accounts::ReadState> states;
  std::set<std::uint32_t> seen;
  Error saveError;
  auto flush = [&]() -> Error {
    if (states.empty()) return {};
    saveError = saveStates(validity, states);
    states.clear();
    return saveError;
  };
  FetchOptions options;
  options.messages = exists;
  options.onFetch = [&](FetchResult&& response) -> Error {
    auto uid = response.UID();
    if (!uid || *uid == 0) return {};
    const Value* flags = response.Item("FLAGS");
    if (!seen.insert(*uid).second || flags == nullptr || !flags->IsList() ||
        flags->items.size() > kMaxFlags) {
      return kConnectionFailed;
    }
    states.push_back({*uid, !HasFlag(*flags, "\\Seen")});
    if (states.size() == kMaxReadStateBatch) return flush();
    return {};
  };
  // RFC 7162 §3.1.4: only the messages whose flags changed after `since`.
  auto fetched = client_->Fetch(
      ctx, true, "1:*", "(UID FLAGS) (CHANGEDSINCE " + std::to_string(since) + ")", options);
  if (saveError) return saveError;
  if (!fetched) return networkError(ctx);
  return flush();
}

Error Receiver::Session::ReadStatePass(const Context& ctx, const accounts::Profile& profile,
                                       const accounts::ReadStateReceiver::Pass& pass) {
  const bool marks = pass.knownModSeq && pass.saveModSeq;
  const bool condStore = marks && client_->HasCapability("CONDSTORE");
  // Opened again also after a receive on this connection: the validity and
  // the sequence are the server's as of now.
  auto box = condStore ? OpenCondStore(ctx) : Open(ctx, true);
  if (!box || (box->uidValidity == 0 && !ZeroValidityAllowed(profile))) return networkError(ctx);
  const std::uint32_t validity = box->uidValidity;
  const std::uint64_t highest = condStore ? box->highestModSeq : 0;
  if (highest != 0) {
    auto known = pass.knownModSeq(validity);
    if (!known) return known.error();
    // A mark of this validity that the server has not gone below: only the
    // changes after it, or none at all.
    if (*known != 0 && *known <= highest) {
      if (*known == highest) return {};
      if (box->exists > 0) {
        if (Error err = SaveChangedStates(ctx, validity, *known, box->exists, pass.saveStates)) {
          return err;
        }
      }
      return pass.saveModSeq(validity, highest);
    }
  }
  while (!ctx.Done()) {
    auto batch = pass.localUIDs(validity);
    if (!batch) return batch.error();
    if (batch->empty()) {
      // The flags are now the server's as of the open; without a sequence
      // (no CONDSTORE, NOMODSEQ) any older mark is forgotten.
      return marks ? pass.saveModSeq(validity, highest) : Error{};
    }
    auto states = FetchReadStates(ctx, *batch);
    if (!states) return states.error().Is(kAccountInvalid) ? states.error() : networkError(ctx);
    if (Error err = pass.saveStates(validity, *states)) return err;
  }
  return ctx.Err();
}

Error Receiver::SyncReadStates(const Context& ctx, const accounts::Profile& profile,
                               std::string_view secret, const Pass& pass) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  return (*session)->ReadStatePass(ctx, profile, pass);
}

Error Receiver::SetUnread(const Context& ctx, const accounts::Profile& profile,
                          std::string_view secret, std::uint32_t uidValidity, std::uint32_t uid,
                          bool unread) {
  if (uid == 0 || (uidValidity == 0 && !ZeroValidityAllowed(profile))) return kAccountInvalid;
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  auto box = (*session)->Open(ctx, false);
  if (!box) return box.error();
  if (box->uidValidity != uidValidity) return kNotFound;
  if (box->permanentFlags) {
    bool storable = false;
    for (const auto& flag : *box->permanentFlags) {
      // "\*" allows new keywords, not the system flag \Seen (RFC 3501 §7.1).
      if (utf8::AsciiEqualFold(flag, "\\Seen")) storable = true;
    }
    if (!storable) return kReadStateSyncFailed;
  }
  Client& client = (*session)->client();
  if (!client.UIDStore(ctx, std::to_string(uid), unread ? "-FLAGS.SILENT" : "+FLAGS.SILENT",
                       "(\\Seen)")) {
    return networkError(ctx);
  }
  auto states = (*session)->FetchReadStates(ctx, {uid});
  if (!states) return networkError(ctx);
  if (states->empty()) return kNotFound;
  if ((*states)[0].Unread != unread) return kReadStateSyncFailed;
  return {};
}

Result<std::unique_ptr<Receiver::Session>> Receiver::fileConnection(
    const Context& ctx, const accounts::Profile& profile, std::string_view secret,
    std::uint32_t uidValidity) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  auto box = (*session)->client().Select(ctx, kInbox, true);
  if (!box) {
    if (Error err = ctx.Err()) return err;
    return attachments::kAttachmentUnavailable;
  }
  if ((uidValidity == 0 && !ZeroValidityAllowed(profile)) || uidValidity != box->uidValidity) {
    return attachments::kAttachmentUnavailable;
  }
  return session;
}

Result<std::vector<attachments::File>> Receiver::ListFiles(const Context& ctx,
                                                           const accounts::Profile& profile,
                                                           std::string_view secret,
                                                           std::uint32_t uidValidity,
                                                           std::uint32_t uid) {
  auto session = fileConnection(ctx, profile, secret, uidValidity);
  if (!session) return session.error();
  return FetchStructure(ctx, (*session)->client(), uid);
}

Result<attachments::Content> Receiver::FetchFile(const Context& ctx,
                                                 const accounts::Profile& profile,
                                                 std::string_view secret, std::uint32_t uidValidity,
                                                 std::uint32_t uid, const attachments::File& file,
                                                 const attachments::Progress& progress) {
  auto session = fileConnection(ctx, profile, secret, uidValidity);
  if (!session) return session.error();
  auto listed = FetchStructure(ctx, (*session)->client(), uid);
  if (!listed) return listed.error();
  // From here on the server's record counts, not the caller's.
  auto same = std::find_if(listed->begin(), listed->end(),
                           [&](const attachments::File& f) { return f.ID == file.ID; });
  if (same == listed->end()) return attachments::kAttachmentUnavailable;
  return FetchPart(ctx, (*session)->client(), uid, *same, progress);
}

}  // namespace quorvel::imap
