// Our POP3 client (RFC 1939, STLS of RFC 2595) on one net::Connection: the
// greeting, STLS with a fresh reader, USER/PASS, UIDL, LIST, RETR, TOP and
// QUIT; never DELE, APOP, SASL or CAPA. All traffic runs under the
// conversation's context; a failure after the caller's own context ended
// is reported as the caller's error.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/providers/pop3/reader.h"
#include "adapters/providers/pop3/response.h"
#include "core/context.h"
#include "core/result.h"

namespace quorvel::pop3 {

// The server answered "-ERR" (or anything but "+OK"); the payload carries
// the RFC 2449 response code, never the server's text.
inline constexpr Code kRefused{"POP3_REFUSED"};

struct Refusal : ErrorPayload {
  explicit Refusal(std::string code) : code(std::move(code)) {}
  std::string Text() const override { return "POP3_REFUSED " + code; }
  Error Unwrap() const override { return kRefused; }
  std::string code;
};

class Client {
 public:
  // Takes the connection and reads the greeting. `caller` is the caller's
  // context and `conversation` a context derived from it that bounds the
  // whole conversation.
  static Result<std::unique_ptr<Client>> Start(Context caller, Context conversation,
                                               std::unique_ptr<net::Connection> connection);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // STLS and the handshake for `serverName`; nothing read before it is kept.
  Result<void> StartTLS(std::string_view serverName);
  bool IsTLS() const { return connection_->IsTLS(); }
  // USER, then PASS; kRefused with the server's response code.
  Result<void> Login(std::string_view user, std::string_view password);
  // The UIDL listing by message number; POP3_UIDL_REQUIRED when the server
  // refuses the command or any line of it.
  Result<std::vector<Entry>> Listing();
  // The octets LIST reports for the message (its CR LF line ends counted).
  Result<std::uint64_t> Size(std::uint32_t number);
  // RETR, or TOP with no body lines: the content as Reader::Content reads it.
  Result<Block> Retrieve(std::uint32_t number, std::size_t limit, std::size_t readLimit,
                         std::string* partial = nullptr);
  Result<Block> Headers(std::uint32_t number, std::size_t limit);
  Result<void> Quit();

  // Closes the connection at once; safe from any thread.
  void Close() { connection_->Close(); }

 private:
  Client(Context caller, Context conversation, std::unique_ptr<net::Connection> connection);
  // The caller's error when its context has ended, else CONNECTION_FAILED.
  Error Failure() const;
  // The text after "+OK" of the next status line.
  Result<std::string> Response();
  // Sends one command line; ACCOUNT_INVALID, with nothing sent, for a line
  // over kMaxCommand bytes or one with CR, LF or NUL.
  Result<std::string> Command(std::string_view line);
  Result<Block> MultiLine(std::string_view command, std::size_t limit, std::size_t readLimit,
                          std::string* partial);

  Context caller_;
  Context conversation_;
  std::unique_ptr<net::Connection> connection_;
  Reader reader_;
};

// Whether the command may be sent: at most kMaxCommand bytes, no CR, LF or NUL.
bool ValidCommand(std::string_view line);

}  // namespace quorvel::pop3
