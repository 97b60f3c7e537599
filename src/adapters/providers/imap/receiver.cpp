#include "adapters/providers/imap/receiver.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "adapters/mime/headers.h"
#include "adapters/mime/parse.h"
#include "adapters/providers/imap/envelope.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/utf8.h"
#include "modules/accounts/providers.h"
#include "modules/accounts/validation.h"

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

std::string UIDSet(const std::vector<std::uint32_t>& uids) {
  std::string set;
  for (auto uid : uids) {
    if (!set.empty()) set += ',';
    set += std::to_string(uid);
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

  Result<Fetched> FetchMessage(const Context& ctx, std::uint32_t uid);
  Result<std::vector<accounts::ReadState>> FetchReadStates(const Context& ctx,
                                                           const std::vector<std::uint32_t>& uids);
  Result<std::vector<std::uint32_t>> PendingUIDs(const Context& ctx, const accounts::Cursor& cursor,
                                                 const MailboxStatus& box);

 private:
  // The message fields from its source; nullopt when it cannot be read.
  std::optional<mime::ParsedContent> ReadContent(std::string_view raw, mail::Message& message);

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

accounts::ReceiveOutcome Receiver::Receive(const Context& ctx, const accounts::Profile& profile,
                                           std::string_view secret, const accounts::Cursor& cursor,
                                           const Deliver& deliver) {
  accounts::ReceiveOutcome outcome;
  auto session = connect(ctx, profile, secret);
  if (!session) {
    outcome.Err = session.error();
    return outcome;
  }
  Session& s = **session;
  auto box = s.Open(ctx, true);
  if (!box) {
    outcome.Err = box.error();
    return outcome;
  }
  if (box->uidValidity == 0 && !ZeroValidityAllowed(profile)) {
    outcome.Err = kConnectionFailed;
    return outcome;
  }
  auto uids = s.PendingUIDs(ctx, cursor, *box);
  if (!uids) {
    outcome.Err = uids.error();
    return outcome;
  }
  if (uids->size() > kMessagesPerRun) {
    uids->resize(kMessagesPerRun);
    outcome.Result.HasMore = true;
  }
  outcome.Result.Total = static_cast<int>(uids->size());
  for (auto uid : *uids) {
    if (Error err = ctx.Err()) {
      outcome.Err = err;
      return outcome;
    }
    auto fetched = s.FetchMessage(ctx, uid);
    if (!fetched) {
      outcome.Err = networkError(ctx);
      return outcome;
    }
    accounts::Incoming incoming{std::move(fetched->message), box->uidValidity, uid,
                                fetched->skipped};
    if (Error err = deliver(incoming)) {
      outcome.Err = err;
      return outcome;
    }
    // The server broke a bound on this message and the connection is gone;
    // the message is stored so that the next run continues after it.
    if (fetched->lost) {
      outcome.Err = kConnectionFailed;
      return outcome;
    }
  }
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

Error Receiver::SyncReadStates(const Context& ctx, const accounts::Profile& profile,
                               std::string_view secret, const LocalUIDs& localUIDs,
                               const SaveStates& saveStates) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  auto box = (*session)->Open(ctx, true);
  if (!box || (box->uidValidity == 0 && !ZeroValidityAllowed(profile))) return networkError(ctx);
  while (!ctx.Done()) {
    auto batch = localUIDs(box->uidValidity);
    if (!batch) return batch.error();
    if (batch->empty()) return {};
    auto states = (*session)->FetchReadStates(ctx, *batch);
    if (!states) return states.error().Is(kAccountInvalid) ? states.error() : networkError(ctx);
    if (Error err = saveStates(box->uidValidity, *states)) return err;
  }
  return ctx.Err();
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

}  // namespace quorvel::imap
