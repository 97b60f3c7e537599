// Our SMTP submission client (RFC 5321, RFC 6409) on one net::Connection:
// greeting, EHLO (HELO after a 5xx), STARTTLS (RFC 3207) with everything seen
// before it forgotten, SASL AUTH (RFC 4954) driven by a Mechanism, MAIL, RCPT,
// DATA with dot-stuffing, QUIT. One command is in flight at a time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/net/connection.h"
#include "adapters/providers/smtp/reply.h"
#include "core/context.h"
#include "core/result.h"

namespace quorvel::smtp {

// The client side of one SASL mechanism. Responses are raw bytes; the client
// base64-encodes them. Implementations wipe what they hold of the secret.
class Mechanism {
 public:
  struct Opening {
    std::string name;
    // Sent with AUTH; nullopt for none.
    std::optional<std::string> initialResponse;
  };
  virtual ~Mechanism() = default;
  virtual Result<Opening> Start(std::string_view serverName, bool tls,
                                const std::vector<std::string>& advertised) = 0;
  // A 334 challenge, decoded; `more` is false once the server has finished.
  virtual Result<std::string> Next(std::string_view challenge, bool more) = 0;
};

class Client {
 public:
  // Reads the 220 greeting. `serverName` is the host the caller dialled.
  static Result<std::unique_ptr<Client>> Start(const Context& ctx,
                                               std::unique_ptr<net::Connection> connection,
                                               std::string serverName);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // EHLO, or HELO when EHLO is refused with 5xx (no extensions then).
  Result<void> Hello(const Context& ctx, std::string_view name);
  // The extension's parameter text (keywords compared ignoring case), or
  // nullopt when the last EHLO did not advertise it.
  std::optional<std::string> Extension(std::string_view keyword) const;
  // STARTTLS and the TLS handshake for the server name. Buffered bytes and
  // the extensions seen in plain text are dropped: call Hello again.
  Result<void> StartTLS(const Context& ctx);
  bool IsTLS() const { return connection_->IsTLS(); }
  const std::string& ServerName() const { return serverName_; }

  // The "AUTH" parameter text split at white space.
  std::vector<std::string> AuthMechanisms() const;
  // AUTH with the mechanism, which is given AuthMechanisms().
  Result<void> Authenticate(const Context& ctx, Mechanism& mechanism);

  // MAIL FROM, RCPT TO with the address written as an RFC 5321 path.
  Result<void> Mail(const Context& ctx, std::string_view from);
  Result<void> Recipient(const Context& ctx, std::string_view to);
  // DATA up to its 354.
  Result<void> Data(const Context& ctx);
  // Writes the message with every line beginning with "." doubled.
  Result<void> WriteData(const Context& ctx, std::string_view bytes);
  // Ends the data with CRLF "." CRLF (the CRLF only when the data did not end
  // with one) and reads the final reply. Once this is called the server may
  // have the message, whatever it returns.
  Result<void> EndData(const Context& ctx);

  Result<void> Quit(const Context& ctx);

  // Closes the connection at once; safe from any thread.
  void Close();

 private:
  Client(std::unique_ptr<net::Connection> connection, std::string serverName);
  Result<Reply> Read(const Context& ctx);
  // Writes the command line (CRLF added) and reads its reply.
  Result<Reply> Command(const Context& ctx, std::string_view line);
  // The reply to `line`, which must carry the code class `expect` (2 or 3).
  Result<Reply> Expect(const Context& ctx, std::string_view line, int expect);

  std::unique_ptr<net::Connection> connection_;
  std::string serverName_;
  // Upper-cased keyword → parameter text.
  std::map<std::string, std::string> extensions_;
  bool atLineStart_ = true;
  bool endsWithLineEnd_ = false;
};

// The address as an RFC 5321 §4.1.2 path: "<local@domain>", the local part
// quoted when it is not a dot-string.
std::string Path(std::string_view address);

}  // namespace quorvel::smtp
