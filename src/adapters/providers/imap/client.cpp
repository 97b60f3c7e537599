/*
 * Runs IMAP commands one at a time over a single connection. Run writes a tagged command, then
 * pulls responses through Next, which feeds network chunks to the shared parser, until the reply
 * with its tag arrives; the public methods build the arguments and read what Run collected.
 * Authenticate has its own loop because it must answer a continuation. Transport and protocol
 * errors pass through Broken, after which Run and Authenticate refuse to start, while a plain NO
 * or BAD leaves the connection open.
 */
#include "adapters/providers/imap/client.h"

#include <algorithm>

#include "core/crypto.h"

namespace quorvel::imap {

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::uint64_t kMaxModSeq = 0x7fffffffffffffffULL;

// Changes ASCII letters only, whatever the locale. Capabilities are stored and looked up through
// it, which makes HasCapability case-insensitive.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  return Upper(a) == Upper(b);
}

// Whether a command that kept `kept` responses of `keptBytes` bytes may keep
// one more of `bytes`.
bool MayKeep(std::size_t kept, std::uint64_t keptBytes, std::uint64_t bytes,
             const FetchOptions* fetch) {
  // With messages = 1 the count limit is 10,001: a command that kept 10,000 responses may take one
  // more, and the next is refused.
  std::size_t allowed = kUntaggedAllowance + (fetch ? fetch->messages : 0);
  return kept < allowed && keptBytes + bytes <= kMaxCommandBytes;
}

// The items of "* n FETCH (...)", or nullopt for any other response.
std::optional<FetchResult> AsFetchResult(Response& response) {
  if (response.name != "FETCH" || !response.number || response.args.size() != 1 ||
      !response.args[0].IsList()) {
    return std::nullopt;
  }
  // The items are moved out, so args[0] of the response must not be read afterwards.
  return FetchResult{*response.number, response.serial, std::move(response.args[0].items)};
}

}  // namespace

std::string CommandError::Text() const {
  return "IMAP command failed: " + status + (code.empty() ? "" : " [" + code + "]");
}

// The last occurrence wins: a later response of the same message carries the
// server's more recent state.
const Value* FetchResult::Item(std::string_view name) const {
  const Value* found = nullptr;
  // Items alternate name and value; a trailing name without a value is skipped.
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i].kind != Value::Kind::kAtom) continue;
    std::string_view item = items[i].text;
    // Cuts the origin of a partial fetch: in "BODY[1]<0>" the "<" follows the "]", so the name
    // compares as "BODY[1]". A "<" inside the brackets is part of the section and stays.
    if (auto lt = item.rfind('<');
        lt != std::string_view::npos && item.back() == '>' &&
        (item.rfind(']') == std::string_view::npos || lt > item.rfind(']'))) {
      item = item.substr(0, lt);
    }
    if (EqualFold(item, name)) found = &items[i + 1];
  }
  return found;
}

std::optional<std::uint32_t> FetchResult::UID() const {
  const Value* uid = Item("UID");
  return uid ? uid->Number32() : std::nullopt;
}

namespace {

// RFC 3501 quoted: 7-bit text without CR, LF and NUL, of a sensible length.
bool Quotable(std::string_view text) {
  // Exactly 1024 bytes still pass. Longer text goes out as a literal when it is a secret part, and
  // makes QuoteIfSafe return nullopt.
  if (text.size() > 1024) return false;
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == 0 || u == '\r' || u == '\n' || u >= 0x80;
  });
}

// Appends `text` as a quoted string; the caller checked Quotable.
template <class Out>
void AppendQuoted(Out& out, std::string_view text) {
  // Out is a std::string for QuoteIfSafe and a SecureBuffer for WriteCommand, so only append is
  // used. The text a"b comes out as "a\"b".
  out.append("\"");
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || text[i] == '\\') out.append("\\");
    out.append(text.substr(i, 1));
  }
  out.append("\"");
}

}  // namespace

std::optional<std::string> QuoteIfSafe(std::string_view text) {
  if (!Quotable(text)) return std::nullopt;
  std::string out;
  AppendQuoted(out, text);
  return out;
}

Client::Client(std::unique_ptr<net::Connection> connection) : connection_(std::move(connection)) {}

Client::~Client() {
  Close();
}

// Touches connection_ alone: broken_ is a plain bool, so a call from another thread must not write
// it.
void Client::Close() {
  if (connection_) connection_->Close();
}

// Used when the position in the reply stream is lost or no longer worth keeping. The flag is never
// reset, so the client has to be replaced; the cause is handed back so that callers can return it
// directly.
Error Client::Broken(Error cause) {
  broken_ = true;
  connection_->Close();
  return cause;
}

Result<std::unique_ptr<Client>> Client::Start(const Context& ctx,
                                              std::unique_ptr<net::Connection> connection,
                                              const StartOptions& options) {
  // From here the client owns the connection, so every early return below closes it through the
  // destructor.
  std::unique_ptr<Client> client(new Client(std::move(connection)));
  auto greeting = client->Next(ctx);
  if (!greeting) return greeting.error();
  if (greeting->kind != Response::Kind::kUntagged ||
      (greeting->status != "OK" && greeting->status != "PREAUTH")) {
    return client->Broken(kGreetingFailed);
  }
  client->NoteCapabilities(*greeting);
  if (!options.startTLS) return client;

  // The greeting may have carried a CAPABILITY code, which saves this round trip.
  if (!client->capabilitiesKnown_) {
    if (auto r = client->RefreshCapabilities(ctx); !r) return r.error();
  }
  // Never fall back to plain text when the server does not offer TLS.
  if (!client->HasCapability("STARTTLS")) return client->Broken(kGreetingFailed);
  auto started = client->Run(ctx, {{"STARTTLS"}});
  if (!started) {
    if (started.error().Is(kCommandFailed)) return client->Broken(kGreetingFailed);
    return started.error();
  }
  // RFC 3501 §6.2.1: anything the server sent after its OK arrived before the
  // handshake and is dropped, as is what we knew of its capabilities.
  client->parser_ = ResponseParser();
  client->capabilities_.clear();
  client->capabilitiesKnown_ = false;
  if (auto tls = client->connection_->StartTLS(ctx, options.serverName); !tls) {
    return client->Broken(tls.error());
  }
  // Sent over TLS this time, so the list the client keeps comes from the encrypted session.
  if (auto r = client->RefreshCapabilities(ctx); !r) return r.error();
  return client;
}

bool Client::HasCapability(std::string_view name) const {
  return capabilities_.count(Upper(name)) > 0;
}

void Client::NoteCapabilities(const Response& response) {
  const std::vector<Value>* list = nullptr;
  if (response.code == "CAPABILITY") {
    list = &response.codeArgs;
  } else if (response.kind == Response::Kind::kUntagged && response.name == "CAPABILITY") {
    list = &response.args;
  }
  if (list == nullptr) return;
  // A new list replaces the old one, so a capability the server stops announcing disappears. A
  // response without a list returned above and changed nothing.
  capabilities_.clear();
  for (const auto& v : *list) {
    if (v.kind == Value::Kind::kAtom) capabilities_.insert(Upper(v.text));
  }
  capabilitiesKnown_ = true;
}

Result<void> Client::RefreshCapabilities(const Context& ctx) {
  // The list itself is picked up by NoteCapabilities while Run reads the reply; only the outcome
  // of the command matters here.
  auto r = Run(ctx, {{"CAPABILITY"}});
  if (!r) return r.error();
  return {};
}

Result<Response> Client::Next(const Context& ctx) {
  while (!parser_.HasResponse()) {
    // The responses completed before the input broke a bound or the protocol
    // are handed out first, so that the caller knows which one failed.
    if (parseFailure_) return parseFailure_;
    auto chunk = connection_->ReadSome(ctx, kReadChunk);
    if (!chunk) return Broken(chunk.error());
    // The connection is closed at once, but the loop tests HasResponse again before it reports the
    // stored failure. Once the queue is empty, each later call returns that same failure.
    if (auto err = parser_.Feed(*chunk)) parseFailure_ = Broken(err);
  }
  return parser_.Pop();
}

Result<void> Client::AwaitContinuation(const Context& ctx) {
  for (;;) {
    auto r = Next(ctx);
    if (!r) return r.error();
    if (r->kind == Response::Kind::kContinuation) return {};
    // The server refused the command before its literal was sent. Nothing is left half-written, so
    // the connection is not marked broken.
    if (r->kind == Response::Kind::kTagged) {
      return Error::Typed<CommandError>(r->status, r->code);
    }
    NoteCapabilities(*r);
  }
}

Result<void> Client::WriteCommand(const Context& ctx, const std::string& tag,
                                  const std::vector<Part>& parts) {
  // The line may carry a password: it is built only in a buffer that wipes
  // every block it gives up.
  SecureBuffer line(tag);
  bool literalPlus = HasCapability("LITERAL+");
  for (const auto& part : parts) {
    line.append(" ");
    // Other parts go out verbatim: the caller has already quoted them or composed valid IMAP
    // syntax.
    if (!part.secret) {
      line.append(part.text);
      continue;
    }
    if (Quotable(part.text)) {
      AppendQuoted(line, part.text);
      continue;
    }
    // RFC 3501 §4.3 synchronising literal, or RFC 7888 LITERAL+ when offered.
    line.append("{" + std::to_string(part.text.size()) + (literalPlus ? "+}\r\n" : "}\r\n"));
    // The size counts bytes: a secret "é" in UTF-8 is announced as {2}. This header has to leave
    // before the text, because without LITERAL+ the server must first answer with a continuation.
    auto sent = connection_->Write(ctx, line.view());
    // The header has been sent; keeping it would send it again in front of the literal.
    line.clear();
    if (!sent) return Broken(sent.error());
    if (!literalPlus) {
      if (auto cont = AwaitContinuation(ctx); !cont) return cont.error();
    }
    line.append(part.text);
  }
  line.append("\r\n");
  auto sent = connection_->Write(ctx, line.view());
  if (!sent) return Broken(sent.error());
  return {};
}

Result<std::vector<Response>> Client::Run(const Context& ctx, const std::vector<Part>& parts,
                                          const FetchOptions* fetch) {
  if (broken_) return Error(net::kClosed);
  // Tags run Q1, Q2, … and are not reused on this client, so a tagged reply to anything but the
  // current command is recognised below.
  std::string tag = "Q" + std::to_string(nextTag_++);
  if (auto w = WriteCommand(ctx, tag, parts); !w) return w.error();
  // The sink goes in only after the command is written, so it sees bodies read from here on.
  if (fetch) {
    if (fetch->serialSink) {
      // The serial is read when a piece arrives, not when the sink is installed, so each piece is
      // matched to the response being parsed at that moment.
      parser_.SetBodySink([this, fetch](std::string_view piece) {
        return fetch->serialSink(parser_.serial(), piece);
      });
    } else {
      parser_.SetBodySink(fetch->bodySink);
    }
    parser_.SetBodyLimit(fetch->maxBodyLiteral);
  }
  std::vector<Response> collected;
  std::size_t responses = 0;
  std::uint64_t keptBytes = 0;
  // Failures in the loop set this and break instead of returning, so that the sink is removed on
  // every way out.
  Error failure;
  for (;;) {
    auto r = Next(ctx);
    if (!r) {
      failure = r.error();
      break;
    }
    if (r->kind == Response::Kind::kTagged) {
      if (r->tag != tag) {
        failure = Broken(Error::Typed<ParseError>(r->offset, "unexpected tag", kProtocolError));
        break;
      }
      NoteCapabilities(*r);
      // After a NO or BAD the responses collected so far are dropped with the error, but the
      // connection stays usable for the next command.
      if (r->status != "OK") failure = Error::Typed<CommandError>(r->status, r->code);
      break;
    }
    // WriteCommand has already consumed the continuations its literals needed, so one arriving
    // here belongs to nothing the client sent.
    if (r->kind == Response::Kind::kContinuation) {
      failure =
          Broken(Error::Typed<ParseError>(r->offset, "unexpected continuation", kProtocolError));
      break;
    }
    NoteCapabilities(*r);
    // A streamed response is not kept but still counts, so that an endless
    // stream of them ends the command.
    const bool streamed = fetch && fetch->onFetch && r->name == "FETCH";
    // A streamed response adds 0 bytes, as it is not kept, yet takes one of the allowed places.
    if (!MayKeep(responses, keptBytes, streamed ? 0 : r->bytes, fetch)) {
      failure = Broken(Error::Typed<ParseError>(r->offset, "too many responses to one command",
                                                kProtocolError, true));
      break;
    }
    ++responses;
    if (streamed) {
      if (auto result = AsFetchResult(*r)) {
        if (Error err = fetch->onFetch(std::move(*result))) {
          // The rest of the reply is still unread and would mix with the next command, hence the
          // close.
          failure = Broken(err);
          break;
        }
      }
      continue;
    }
    keptBytes += r->bytes;
    collected.push_back(std::move(*r));
  }
  // The sink refers to the caller's options and, through them, to its locals. Left installed, it
  // would dangle once the caller returns.
  if (fetch) parser_.SetBodySink(nullptr);
  if (failure) return failure;
  return collected;
}

Result<void> Client::Login(const Context& ctx, std::string_view user, std::string_view password) {
  // Cleared first, so that it is true afterwards only if this exchange brought a list. The old set
  // stays in place, and WriteCommand can still look up LITERAL+ in it.
  capabilitiesKnown_ = false;
  auto r = Run(ctx, {{"LOGIN"}, {user, true}, {password, true}});
  if (!r) return r.error();
  return {};
}

Result<void> Client::Authenticate(const Context& ctx, std::string_view mechanism,
                                  std::string_view initialResponse) {
  if (broken_) return Error(net::kClosed);
  std::string tag = "Q" + std::to_string(nextTag_++);
  capabilitiesKnown_ = false;
  // The initial response carries a token: only wiped buffers hold it.
  SecureBuffer line(tag + " AUTHENTICATE " + std::string(mechanism) + " ");
  std::string encoded = Base64Encode(initialResponse);
  // SASL-IR writes an empty initial response as "=", which sets it apart from sending none.
  line.append(encoded.empty() ? "=" : encoded);
  // A std::string does not wipe itself, so the encoded token is erased here, before any return
  // below can skip it.
  Wipe(encoded);
  line.append("\r\n");
  auto sent = connection_->Write(ctx, line.view());
  if (!sent) return Broken(sent.error());
  bool challenged = false;
  for (;;) {
    auto r = Next(ctx);
    if (!r) return r.error();
    if (r->kind == Response::Kind::kContinuation) {
      // XOAUTH2 sends its error as a challenge; RFC 4954 cancels with "*".
      challenged = true;
      if (auto w = connection_->Write(ctx, "*\r\n"); !w) return Broken(w.error());
      continue;
    }
    if (r->kind == Response::Kind::kTagged && r->tag == tag) {
      NoteCapabilities(*r);
      // Any challenge counts as a refusal, whatever status the tagged reply then gives.
      if (challenged) return Error(kAuthenticationRefused);
      if (r->status != "OK") return Error::Typed<CommandError>(r->status, r->code);
      return {};
    }
    if (r->kind == Response::Kind::kTagged) {
      return Broken(Error::Typed<ParseError>(r->offset, "unexpected tag", kProtocolError));
    }
    NoteCapabilities(*r);
  }
}

Result<void> Client::ID(const Context& ctx,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string list = "(";
  for (const auto& [key, value] : fields) {
    auto k = QuoteIfSafe(key);
    auto v = QuoteIfSafe(value);
    // Refused before anything is sent, so the connection is untouched.
    if (!k || !v) return Error::Message("ID field not representable");
    // A size above 1 means a pair already follows the "(". Two pairs give ("a" "1" "b" "2").
    if (list.size() > 1) list += ' ';
    list += *k + " " + *v;
  }
  list += ")";
  auto r = Run(ctx, {{"ID"}, {list}});
  if (!r) return r.error();
  return {};
}

Result<MailboxStatus> Client::Select(const Context& ctx, std::string_view mailbox, bool readOnly) {
  return Open(ctx, mailbox, readOnly, false);
}

Result<MailboxStatus> Client::SelectCondStore(const Context& ctx, std::string_view mailbox,
                                              bool readOnly) {
  return Open(ctx, mailbox, readOnly, true);
}

Result<MailboxStatus> Client::Open(const Context& ctx, std::string_view mailbox, bool readOnly,
                                   bool condStore) {
  // Part holds only a view, so `name` must outlive Run. Names with 8-bit bytes are refused rather
  // than sent as a literal.
  auto name = QuoteIfSafe(mailbox);
  if (!name) return Error::Message("mailbox name not representable");
  std::vector<Part> parts = {{readOnly ? "EXAMINE" : "SELECT"}, {*name}};
  if (condStore) parts.push_back({"(CONDSTORE)"});
  auto r = Run(ctx, parts);
  if (!r) return r.error();
  MailboxStatus status;
  status.readOnly = readOnly;
  // Later responses overwrite earlier ones, so if EXISTS arrives twice the last count stands.
  for (const auto& response : *r) {
    if (response.name == "EXISTS" && response.number) status.exists = *response.number;
    if (response.code == "UIDVALIDITY" && !response.codeArgs.empty()) {
      status.uidValidity = response.codeArgs[0].Number32().value_or(0);
    }
    // A mod-sequence is at most 2^63 - 1 (RFC 7162 §7); anything else is none.
    if (response.code == "HIGHESTMODSEQ" && !response.codeArgs.empty()) {
      auto modseq = response.codeArgs[0].Number64().value_or(0);
      status.highestModSeq = modseq <= kMaxModSeq ? modseq : 0;
    }
    if (response.code == "NOMODSEQ") status.highestModSeq = 0;
    if (response.code == "UIDNEXT" && !response.codeArgs.empty()) {
      status.uidNext = response.codeArgs[0].Number32().value_or(0);
    }
    if (response.code == "PERMANENTFLAGS" && !response.codeArgs.empty() &&
        response.codeArgs[0].IsList()) {
      // An empty list still sets the field, which keeps "no permanent flags" distinct from a
      // server that sent no code.
      std::vector<std::string> flags;
      for (const auto& f : response.codeArgs[0].items) {
        if (f.kind == Value::Kind::kAtom) flags.push_back(f.text);
      }
      status.permanentFlags = std::move(flags);
    }
  }
  return status;
}

Result<std::vector<std::uint32_t>> Client::UIDSearch(const Context& ctx,
                                                     std::string_view criteria) {
  auto r = Run(ctx, {{"UID SEARCH"}, {criteria}});
  if (!r) return r.error();
  std::vector<std::uint32_t> uids;
  // A server may spread its hits over several SEARCH responses. They are joined in arrival order,
  // neither sorted nor freed of duplicates; no hits give an empty vector.
  for (auto& response : *r) {
    if (response.name == "SEARCH") {
      uids.insert(uids.end(), response.search.begin(), response.search.end());
    }
  }
  return uids;
}

Result<std::vector<FetchResult>> Client::Fetch(const Context& ctx, bool byUID, std::string_view set,
                                               std::string_view items,
                                               const FetchOptions& options) {
  auto r = Run(ctx, {{byUID ? "UID FETCH" : "FETCH"}, {set}, {items}}, &options);
  if (!r) {
    if (r.error().Is(kBodyTooLarge)) connection_->Close();
    return r.error();
  }
  // Responses with the same sequence number become one result: "* 5 FETCH (UID 9 FLAGS ())"
  // followed by "* 5 FETCH (FLAGS (\Seen))" yields a single entry with UID 9, whose Item("FLAGS")
  // finds the later list. Updates for messages outside the set can appear too, so callers match by
  // UID. With onFetch set, the FETCH responses went there and the vector is empty.
  std::vector<FetchResult> results;
  for (auto& response : *r) {
    auto result = AsFetchResult(response);
    if (!result) continue;
    auto it = std::find_if(results.begin(), results.end(),
                           [&](const FetchResult& f) { return f.sequence == result->sequence; });
    if (it == results.end()) {
      results.push_back(std::move(*result));
      continue;
    }
    for (auto& v : result->items) it->items.push_back(std::move(v));
  }
  return results;
}

Result<void> Client::UIDStore(const Context& ctx, std::string_view set, std::string_view action,
                              std::string_view flags) {
  // FETCH responses the server sends back with the new flags are collected by Run and then
  // discarded; only success or failure is reported.
  auto r = Run(ctx, {{"UID STORE"}, {set}, {action}, {flags}});
  if (!r) return r.error();
  return {};
}

}  // namespace quorvel::imap
