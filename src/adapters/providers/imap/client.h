// Our IMAP4rev1 client (RFC 3501) on one net::Connection: greeting, STARTTLS,
// LOGIN with quoted or literal strings, AUTHENTICATE XOAUTH2 with an initial
// response, ID, SELECT/EXAMINE, UID SEARCH, FETCH with streamed bodies, UID
// STORE. One command is in flight at a time, so cancelling really stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/providers/imap/response_parser.h"
#include "core/context.h"
#include "core/result.h"

namespace quorvel::imap {

// The server answered a command with NO or BAD (or BYE): the payload of
// kCommandFailed exposes the status and the response code, never for display.
inline constexpr Code kCommandFailed{"IMAP_COMMAND_FAILED"};
// Greeting missing or negative, STARTTLS refused or not offered.
inline constexpr Code kGreetingFailed{"IMAP_GREETING_FAILED"};
// A SASL exchange the client will not continue (a challenge after XOAUTH2).
inline constexpr Code kAuthenticationRefused{"IMAP_AUTHENTICATION_REFUSED"};

struct CommandError : ErrorPayload {
  CommandError(std::string status, std::string code)
      : status(std::move(status)), code(std::move(code)) {}
  std::string Text() const override;
  Error Unwrap() const override { return kCommandFailed; }
  std::string status;  // "NO", "BAD" or "BYE"
  std::string code;    // response code name, upper-cased, or empty
};

// What one command may make the client keep: its untagged responses beyond
// the messages it asked for (unsolicited updates, status lines), and their
// bytes outside streamed body literals. More fails the command with
// kLimitExceeded and closes the connection.
inline constexpr std::size_t kUntaggedAllowance = 10000;
inline constexpr std::uint64_t kMaxCommandBytes = std::uint64_t{64} << 20;

struct MailboxStatus {
  std::uint32_t exists = 0;
  std::uint32_t uidNext = 0;  // 0 when the server sent none
  std::uint32_t uidValidity = 0;
  // Absent when the server sent no PERMANENTFLAGS code.
  std::optional<std::vector<std::string>> permanentFlags;
  bool readOnly = false;
  // HIGHESTMODSEQ (RFC 7162) after a CONDSTORE open; 0 when the server sent
  // none or answered NOMODSEQ.
  std::uint64_t highestModSeq = 0;
};

// The items of one message's FETCH responses, merged by sequence number.
struct FetchResult {
  std::uint32_t sequence = 0;
  std::uint64_t serial = 0;  // the response's Response::serial
  std::vector<Value> items;  // name, value, name, value ...
  const Value* Item(std::string_view name) const;
  std::optional<std::uint32_t> UID() const;
};

struct FetchOptions {
  // Receives body literals (BODY[...]) in pieces instead of buffering them.
  ResponseParser::BodySink bodySink;
  // Largest body literal accepted; a larger announced size fails the command
  // with kBodyTooLarge and closes the connection.
  std::uint64_t maxBodyLiteral = 8388608;
  // How many messages the set names: each may bring its own response on top
  // of kUntaggedAllowance.
  std::size_t messages = 0;
  // Receives each FETCH response as soon as it is complete (unmerged, in the
  // server's order) instead of collecting it. An error ends the command and
  // closes the connection.
  std::function<Error(FetchResult&& response)> onFetch;
  // With onFetch, receives body literals in pieces together with the serial
  // of the response they belong to (FetchResult::serial): a read from the
  // network can hold the ends of several responses.
  std::function<Error(std::uint64_t serial, std::string_view piece)> serialSink;
};

struct StartOptions {
  bool startTLS = false;
  std::string serverName;  // for the STARTTLS upgrade; empty = the dialled host
};

class Client {
 public:
  // Reads the greeting (and carries out STARTTLS when asked) on `connection`.
  static Result<std::unique_ptr<Client>> Start(const Context& ctx,
                                               std::unique_ptr<net::Connection> connection,
                                               const StartOptions& options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Capabilities as last announced, upper-cased.
  bool HasCapability(std::string_view name) const;
  // False after a login whose reply carried no CAPABILITY code (RFC 3501
  // §7.2.1: the list may change with authentication).
  bool CapabilitiesKnown() const { return capabilitiesKnown_; }
  // Asks the server for its capabilities when the last login did not carry them.
  Result<void> RefreshCapabilities(const Context& ctx);

  Result<void> Login(const Context& ctx, std::string_view user, std::string_view password);
  // SASL-IR (RFC 4959) with the mechanism's initial response (raw bytes).
  Result<void> Authenticate(const Context& ctx, std::string_view mechanism,
                            std::string_view initialResponse);
  // RFC 2971 ID with the given field/value pairs.
  Result<void> ID(const Context& ctx,
                  const std::vector<std::pair<std::string, std::string>>& fields);
  Result<MailboxStatus> Select(const Context& ctx, std::string_view mailbox, bool readOnly);
  // The same with the CONDSTORE parameter (RFC 7162 §3.1.8), which makes the
  // server report the mailbox's HIGHESTMODSEQ.
  Result<MailboxStatus> SelectCondStore(const Context& ctx, std::string_view mailbox,
                                        bool readOnly);
  // UID SEARCH with criteria written by the caller (e.g. "UID 501:*").
  Result<std::vector<std::uint32_t>> UIDSearch(const Context& ctx, std::string_view criteria);
  // FETCH (or UID FETCH) of `set` with `items` such as "(UID FLAGS)".
  Result<std::vector<FetchResult>> Fetch(const Context& ctx, bool byUID, std::string_view set,
                                         std::string_view items, const FetchOptions& options = {});
  // UID STORE set action (flags), e.g. action "+FLAGS.SILENT", flags "(\Seen)".
  Result<void> UIDStore(const Context& ctx, std::string_view set, std::string_view action,
                        std::string_view flags);

  // Closes the connection at once, without LOGOUT; safe from any thread.
  void Close();

 private:
  explicit Client(std::unique_ptr<net::Connection> connection);

  // One argument of a command, a view of the caller's text for the length of
  // the call, so that a password is never copied into a part.
  struct Part {
    std::string_view text;
    bool secret = false;  // an astring the client quotes or sends as a literal
  };
  // Sends one command and collects its responses up to the tagged one.
  Result<std::vector<Response>> Run(const Context& ctx, const std::vector<Part>& parts,
                                    const FetchOptions* fetch = nullptr);
  Result<MailboxStatus> Open(const Context& ctx, std::string_view mailbox, bool readOnly,
                             bool condStore);
  Result<Response> Next(const Context& ctx);
  Result<void> WriteCommand(const Context& ctx, const std::string& tag,
                            const std::vector<Part>& parts);
  Result<void> AwaitContinuation(const Context& ctx);
  void NoteCapabilities(const Response& response);
  Error Broken(Error cause);

  std::unique_ptr<net::Connection> connection_;
  ResponseParser parser_;
  std::set<std::string> capabilities_;
  bool capabilitiesKnown_ = false;
  std::uint64_t nextTag_ = 1;
  bool broken_ = false;
  Error parseFailure_;
};

// An astring argument as RFC 3501 writes it: an atom-safe quoted string when
// it is 7-bit and free of CR, LF and NUL; nullopt when it needs a literal.
std::optional<std::string> QuoteIfSafe(std::string_view text);

}  // namespace quorvel::imap
