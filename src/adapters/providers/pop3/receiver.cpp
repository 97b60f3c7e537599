/*
 * Receives and re-downloads mail over POP3. Each public call opens its own conversation through
 * connect, which takes the maildrop lock, dials, secures the link and logs in; the returned
 * Session holds lock, timeout and client together until the call returns. Receive compares the
 * UIDL listing with the UIDs in the store, fetches what is new and hands each message to deliver
 * and then commit before going on to the next. FetchContent, ListFiles and FetchFile share raw,
 * which finds a stored message again by its UID, and they parse the downloaded text afresh.
 */
#include "adapters/providers/pop3/receiver.h"

#include <set>

#include "adapters/mime/header_block.h"
#include "adapters/mime/parse.h"
#include "adapters/providers/pop3/client.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "core/time.h"
#include "core/utf8.h"
#include "modules/accounts/validation.h"
#include "modules/attachments/errors.h"

namespace quorvel::pop3 {
namespace {

// Goes out with each Incoming as its validity, and raw refuses any other value, so changing it
// would cut off the messages already stored under 1.
constexpr std::uint32_t kValidity = 1;

// Response codes of RFC 2449 §8.1.1 and RFC 3206 §4 that say the maildrop
// or the server is busy for now, not that the credentials are wrong.
bool Temporary(const Error& err) {
  // The comparison is case-sensitive, so the code has to arrive in upper case, the form ErrorCode
  // gives.
  const auto* refusal = err.As<Refusal>();
  return refusal != nullptr && (refusal->code == "IN-USE" || refusal->code == "SYS/TEMP");
}

// A refusal after the login is the server failing us, never the caller's input.
Error Network(Error err) {
  if (err.Is(kRefused)) return kConnectionFailed;
  return err;
}

// Wipes its string when the scope ends, so connect needs no wipe of its own before each of its
// early returns.
struct WipedString {
  std::string value;
  ~WipedString() { Wipe(value); }
};

// A message that holds only what its header block says; the bare template
// when even that is unusable.
mail::Message HeaderMessage(std::string_view raw) {
  // The kept fields are written out again as a small message with no body, so the ordinary parser
  // fills in subject, sender and date just as it does for a complete one.
  std::string headers;
  if (auto fields = mime::ParseHeaderBlock(raw)) {
    for (const auto& field : *fields) {
      // The content is not there: its description would only fail the parse.
      if (utf8::AsciiLower(field.name).starts_with("content-") ||
          utf8::AsciiEqualFold(field.name, "MIME-Version")) {
        continue;
      }
      headers.append(field.name);
      headers += ": ";
      headers.append(field.value);
      headers += '\n';
    }
  }
  // The empty line ends the header block; with no usable fields it is the entire input.
  headers += '\n';
  auto parsed = mime::ParseRawMessage(headers);
  if (parsed) return std::move(*parsed);
  mail::Message m;
  m.Color = "sage";
  m.Unread = true;
  m.Folder = "inbox";
  m.ContentVersion = 1;
  m.Subject = mime::kNoSubject;
  m.ReceivedAt = FormatRFC3339(Now());
  return m;
}

// What a message becomes when only its basic information can be kept.
mail::Message Placeholder(mail::Message m, const char* body) {
  // Whatever came from the headers stays as it is; only the content is replaced, with `body` as
  // the single paragraph and an attachment list that is present but empty.
  m.Preview.clear();
  m.Body = std::vector<std::string>{body};
  m.HTMLBody.clear();
  m.InlineImages = std::nullopt;
  m.Attachments = std::vector<mail::Attachment>{};
  return m;
}

// What FetchForRun hands to Receive. `skipped` marks a placeholder and travels on in Incoming;
// `lost` is only set together with it.
struct Fetched {
  mail::Message message;
  bool skipped = false;
  // The server sent more than any message within the bound takes: the
  // connection cannot be used again, and the run ends after this one.
  bool lost = false;
};

}  // namespace

Result<std::unique_ptr<net::Connection>> dialServer(const Context& ctx,
                                                    const accounts::ServerEndpoint& endpoint) {
  // Checked before the cast below, which would otherwise wrap: port 65537 would become 1.
  if (endpoint.Port < 1 || endpoint.Port > 65535) return kConnectionFailed;
  net::DialOptions options;
  // Only the exact word "starttls" starts in plain text; any other value gets TLS from the first
  // byte.
  options.tls = endpoint.Security != "starttls";
  options.serverName = endpoint.Host;
  options.timeout = kConnectTimeout;
  return net::Dial(ctx, endpoint.Host, static_cast<std::uint16_t>(endpoint.Port), options);
}

// Owns what one conversation needs: the maildrop lock, the client and the function that ends the
// timeout. connect creates it before the client exists, so its early returns release the lock too.
class Receiver::Session {
 public:
  Session(std::unique_ptr<MaildropLocks::Held> held, CancelFunc end)
      : held_(std::move(held)), end_(std::move(end)) {}
  ~Session() {
    // The client is null when the greeting failed. Closing here, in the destructor body, comes
    // before the members are destroyed, so the connection is closed before the maildrop lock is
    // let go.
    if (client) client->Close();
    end_();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::unique_ptr<Client> client;

 private:
  std::unique_ptr<MaildropLocks::Held> held_;
  CancelFunc end_;
};

// Returns a logged-in session or the reason there is none. The order matters: check the input,
// take the lock, dial, secure the link, and only then send the password.
Result<std::unique_ptr<Receiver::Session>> Receiver::connect(const Context& ctx,
                                                             const accounts::Profile& profile,
                                                             std::string_view secret) {
  if (!profile.Custom || profile.Custom->Protocol != "pop3") return kAccountInvalid;
  auto config = accounts::NormalizeCustom(profile.Email, *profile.Custom);
  if (!config) return config.error();
  auto password = accounts::CustomPassword(secret, false);
  if (!password) return password.error();
  WipedString pass{std::move(*password)};
  const accounts::ServerEndpoint& incoming = config->Incoming;
  // Nothing goes out when a command could not be sent as it stands.
  if (!ValidCommand("USER " + incoming.Username) || !ValidCommand("PASS " + pass.value)) {
    return kAccountInvalid;
  }

  // The key is built from the normalized endpoint, for example "host:995:user", so two profiles
  // that point at the same maildrop wait for the same lock. It is taken before dialing, so a call
  // that does not get it opens no connection.
  const std::string maildrop =
      incoming.Host + ":" + std::to_string(incoming.Port) + ":" + incoming.Username;
  auto held = locks_.Acquire(ctx, maildrop);
  if (!held) return held.error();

  auto connection = options_.dial(ctx, incoming);
  if (!connection) {
    // The caller's own cancel or deadline is reported as such; every other dial error becomes
    // kConnectionFailed.
    if (Error err = ctx.Err()) return err;
    return kConnectionFailed;
  }
  // The conversation has its own deadline beneath the caller's. When only that one runs out,
  // ctx.Err() stays empty, which is how the checks below tell a slow server from a cancelled call.
  auto [conversation, end] = WithTimeout(ctx, options_.conversation);
  auto session = std::make_unique<Session>(std::move(*held), std::move(end));
  auto client = Client::Start(ctx, conversation, std::move(*connection));
  if (!client) return client.error();
  session->client = std::move(*client);
  Client& c = *session->client;
  if (incoming.Security == "starttls") {
    if (auto tls = c.StartTLS(incoming.Host); !tls) {
      if (Error err = ctx.Err()) return err;
      return kConnectionFailed;
    }
  }
  // The password only ever travels protected.
  if (!c.IsTLS()) return kConnectionFailed;
  if (auto login = c.Login(incoming.Username, pass.value); !login) {
    const Error& err = login.error();
    if (Error ended = ctx.Err()) return ended;
    // "IN-USE" and "SYS/TEMP" become kConnectionFailed, so a busy maildrop is not reported as a
    // wrong password. Any other refusal of the login counts as kAuthFailed.
    if (err.Is(kRefused)) return Temporary(err) ? Error(kConnectionFailed) : Error(kAuthFailed);
    return err;
  }
  return session;
}

Error Receiver::Check(const Context& ctx, const accounts::Profile& profile,
                      std::string_view secret) {
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  Client& c = *(*session)->client;
  // The entries are not needed; asking for them proves that the server has a usable UIDL listing,
  // without which Receive could not work.
  if (auto listing = c.Listing(); !listing) return listing.error();
  if (auto quit = c.Quit(); !quit) return Network(quit.error());
  return {};
}

namespace {

// The next message of a run: the whole of it, or a placeholder from its
// header block when it is over the bound or does not parse.
Result<Fetched> FetchForRun(Client& c, std::uint32_t number) {
  // The listed size picks the way: far too large goes straight to the headers, anything else is
  // retrieved and judged by what arrives. An error result ends the run, while a placeholder lets
  // it go on.
  auto size = c.Size(number);
  if (!size) return Network(size.error());
  // Asks for the headers alone and builds the oversize placeholder. It sends another command, so
  // it may only run while the stream position is still known.
  auto oversize = [&]() -> Result<Fetched> {
    auto headers = c.Headers(number, kMaxHeaderBlock);
    if (!headers) {
      // TOP is optional (RFC 1939 §7): a server without it still lets
      // the message be passed over.
      if (headers.error().Is(kRefused)) {
        return Fetched{Placeholder(HeaderMessage({}), kOversizeBody), true, false};
      }
      if (headers.error().Is(kReplyTooLong)) {
        return Fetched{Placeholder(HeaderMessage({}), kOversizeBody), true, true};
      }
      return headers.error();
    }
    return Fetched{Placeholder(HeaderMessage(headers->data), kOversizeBody), true, false};
  };
  // The bound is 16,777,224 bytes, twice kMaxMessage plus 8. A listed size of 20,000,000 is never
  // retrieved; 9,000,000 is, because the text may shrink below 8,388,608 bytes once CR LF has
  // become LF.
  if (*size > kMaxRetrieved) return oversize();
  std::string partial;
  auto block = c.Retrieve(number, kMaxMessage, kMaxRetrieved, &partial);
  if (!block) {
    if (block.error().Is(kReplyTooLong)) {
      // The rest of the reply is still on the wire, so TOP cannot be sent any more; the headers
      // come from the part that was kept.
      return Fetched{Placeholder(HeaderMessage(partial), kOversizeBody), true, true};
    }
    return Network(block.error());
  }
  // Here the reply was read to its end and only the surplus dropped, so the connection still works
  // and TOP can follow.
  if (block->overflow) return oversize();
  auto parsed = mime::ParseRawMessage(block->data);
  if (!parsed)
    return Fetched{Placeholder(HeaderMessage(block->data), kUnreadableBody), true, false};
  return Fetched{std::move(*parsed), false, false};
}

}  // namespace

// Handles up to kMessagesPerRun new messages in ascending message number. On failure the outcome
// carries the error along with the Total already committed.
accounts::ReceiveOutcome Receiver::Receive(const Context& ctx, const accounts::Profile& profile,
                                           std::string_view secret, const accounts::Cursor&,
                                           const Deliver& deliver, const Commit& commit,
                                           const AfterRun&) {
  accounts::ReceiveOutcome outcome;
  // Every early end goes through here. Total keeps its count, while HasMore is cleared even if
  // messages remain.
  auto fail = [&](Error err) {
    outcome.Result.HasMore = false;
    outcome.Err = std::move(err);
    return outcome;
  };
  if (!accounts::ValidID(profile.ID)) return fail(kAccountInvalid);
  auto session = connect(ctx, profile, secret);
  if (!session) return fail(session.error());
  Client& c = *(*session)->client;
  auto entries = c.Listing();
  if (!entries) return fail(entries.error());
  std::vector<std::string> listed;
  listed.reserve(entries->size());
  for (const auto& entry : *entries) listed.push_back(entry.uid);
  // One question to the store for the whole listing, rather than one for each message.
  auto saved = store_->SavedPOPUIDs(ctx, profile.ID, listed);
  if (!saved) return fail(saved.error());

  for (const auto& entry : *entries) {
    if (saved->contains(entry.uid)) continue;
    // Tested only when another new message turns up, so exactly 50 new ones leave HasMore false
    // and the 51st sets it.
    if (outcome.Result.Total == kMessagesPerRun) {
      outcome.Result.HasMore = true;
      break;
    }
    if (Error err = ctx.Err()) return fail(err);
    auto fetched = FetchForRun(c, entry.number);
    if (!fetched) return fail(fetched.error());
    // Asked for only after the fetch has worked, so a message that failed to download is given no
    // number in this run.
    auto number = store_->PreparePOPUID(ctx, profile.ID, entry.uid);
    if (!number) return fail(number.error());
    accounts::Incoming incoming{std::move(fetched->message), kValidity, *number, fetched->skipped};
    if (Error err = deliver(incoming)) return fail(err);
    // Stored before the next message is read from the server.
    if (Error err = commit()) return fail(err);
    ++outcome.Result.Total;
    // Comes after the commit and the count: the placeholder is kept, and only the messages behind
    // it wait for another run.
    if (fetched->lost) return fail(kConnectionFailed);
  }
  // The messages are committed by now, so a failed QUIT sets Err but leaves Total and HasMore
  // alone.
  if (auto quit = c.Quit(); !quit) outcome.Err = Network(quit.error());
  return outcome;
}

// Downloads one stored message in a conversation of its own and returns its text with LF line
// ends. An error return leaves out QUIT, and so does success; the session's destructor closes the
// connection.
Result<std::string> Receiver::raw(const Context& ctx, const accounts::Profile& profile,
                                  std::string_view secret, std::uint32_t uidValidity,
                                  std::uint32_t uid) {
  if (uidValidity != kValidity || !accounts::ValidID(profile.ID) || uid == 0) {
    return kAccountInvalid;
  }
  // Message numbers hold only within one POP3 session, so the stored number is turned into its
  // UIDL here and that is looked up in a fresh listing.
  auto uidl = store_->POPUID(ctx, profile.ID, uid);
  if (!uidl) return uidl.error();
  auto session = connect(ctx, profile, secret);
  if (!session) return session.error();
  Client& c = *(*session)->client;
  auto entries = c.Listing();
  if (!entries) return entries.error();
  for (const auto& entry : *entries) {
    if (entry.uid != *uidl) continue;
    auto block = c.Retrieve(entry.number, kMaxMessage, kMaxRetrieved);
    if (!block) {
      // Both ways of being over the bound, a reply cut off in reading and one read whole but not
      // kept whole, give the same error.
      if (block.error().Is(kReplyTooLong)) return kMessageTooLarge;
      return Network(block.error());
    }
    if (block->overflow) return kMessageTooLarge;
    return std::move(block->data);
  }
  // The UIDL is stored but the server no longer lists it.
  return attachments::kAttachmentUnavailable;
}

Result<mail::Message> Receiver::FetchContent(const Context& ctx, const accounts::Profile& profile,
                                             std::string_view secret, std::uint32_t uidValidity,
                                             std::uint32_t uid) {
  auto source = raw(ctx, profile, secret, uidValidity, uid);
  if (!source) return source.error();
  return mime::ParseRawMessage(*source);
}

Result<std::vector<attachments::File>> Receiver::ListFiles(const Context& ctx,
                                                           const accounts::Profile& profile,
                                                           std::string_view secret,
                                                           std::uint32_t uidValidity,
                                                           std::uint32_t uid) {
  auto source = raw(ctx, profile, secret, uidValidity, uid);
  if (!source) return source.error();
  auto files = mime::ParseRawFiles(*source);
  if (!files) return files.error();
  std::vector<attachments::File> listed;
  listed.reserve(files->size());
  // Only the description is kept; the decoded data goes away with `files`.
  for (auto& content : *files) listed.push_back(std::move(content.File));
  return listed;
}

// Downloads and parses the whole message to get at one attachment, since POP3 has no command for a
// single part. The file is found by comparing its ID with those of the new parse.
Result<attachments::Content> Receiver::FetchFile(const Context& ctx,
                                                 const accounts::Profile& profile,
                                                 std::string_view secret, std::uint32_t uidValidity,
                                                 std::uint32_t uid, const attachments::File& file,
                                                 const attachments::Progress& progress) {
  auto source = raw(ctx, profile, secret, uidValidity, uid);
  if (!source) return source.error();
  auto files = mime::ParseRawFiles(*source);
  if (!files) return files.error();
  for (auto& content : *files) {
    if (content.File.ID != file.ID) continue;
    const auto length = static_cast<std::int64_t>(content.Data.size());
    // Reported once, as complete, because the data is already in memory at this point.
    if (progress) progress(length, length);
    content.File.Cached = false;
    // The size is set to that of the decoded data in hand, whatever the parse had put there.
    content.File.Bytes = length;
    return std::move(content);
  }
  return attachments::kAttachmentUnavailable;
}

}  // namespace quorvel::pop3
