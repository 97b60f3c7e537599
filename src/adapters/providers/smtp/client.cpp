/*
 * Speaks the client side of SMTP over one connection. Start takes the greeting, and Hello fills
 * the extension table that Extension and AuthMechanisms read; StartTLS empties it, so Hello has to
 * follow again before Authenticate. A message then goes Mail, Recipient for each address, Data,
 * any number of WriteData calls and EndData. Apart from AUTH and the message content, commands go
 * through Command, and every reply is read by Read; an unexpected code becomes a ReplyError.
 */
#include "adapters/providers/smtp/client.h"

#include "adapters/providers/smtp/header_writer.h"
#include "core/crypto.h"
#include "core/utf8.h"

namespace quorvel::smtp {
namespace {

// A command line that would carry a line end or NUL of its own.
constexpr Code kCommandInvalid{"SMTP_COMMAND_INVALID"};

// Bytes written to the socket per call while the message streams out, so
// that a cancel or the deadline stops the upload between pieces.
constexpr std::size_t kDataChunk = 65536;

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Only the numeric code is carried on, not the server's text.
Error Refused(const Reply& reply) {
  return Error::Typed<ReplyError>(reply.code);
}

// Writes an AUTH step's response in base64 from wiped buffers.
Result<void> WriteSecretLine(const Context& ctx, net::Connection& connection,
                             std::string_view prefix, std::string_view raw) {
  std::string line(prefix);
  std::string encoded = Base64Encode(raw);
  line += encoded;
  line += "\r\n";
  Wipe(encoded);
  auto written = connection.Write(ctx, line);
  Wipe(line);
  return written;
}

}  // namespace

std::string Path(std::string_view address) {
  return "<" + AddressSpec(address) + ">";
}

Client::Client(std::unique_ptr<net::Connection> connection, std::string serverName)
    : connection_(std::move(connection)), serverName_(std::move(serverName)) {}

Result<std::unique_ptr<Client>> Client::Start(const Context& ctx,
                                              std::unique_ptr<net::Connection> connection,
                                              std::string serverName) {
  std::unique_ptr<Client> client(new Client(std::move(connection), std::move(serverName)));
  auto greeting = client->Read(ctx);
  if (!greeting) return greeting.error();
  if (greeting->code != 220) return Refused(*greeting);
  return client;
}

// Feeds lines to the parser until it has a complete reply. An empty optional from it means that
// more lines of the same reply follow.
Result<Reply> Client::Read(const Context& ctx) {
  ReplyParser parser;
  for (;;) {
    auto line = connection_->ReadLine(ctx, kMaxReplyLine);
    if (!line) return line.error();
    auto reply = parser.Line(*line);
    if (!reply) return reply.error();
    if (*reply) return std::move(**reply);
  }
}

Result<Reply> Client::Command(const Context& ctx, std::string_view line) {
  // A line end inside an argument would split it into a second command and put the replies out of
  // step. The explicit length of 3 keeps the NUL in the search set, where a plain literal would
  // end before it.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return kCommandInvalid;
  }
  std::string bytes(line);
  bytes += "\r\n";
  if (auto written = connection_->Write(ctx, bytes); !written) return written.error();
  return Read(ctx);
}

Result<Reply> Client::Expect(const Context& ctx, std::string_view line, int expect) {
  auto reply = Command(ctx, line);
  if (!reply) return reply.error();
  // Only the first digit counts: with `expect` 2, both 250 and 251 pass.
  if (reply->code / 100 != expect) return Refused(*reply);
  return reply;
}

Result<void> Client::Hello(const Context& ctx, std::string_view name) {
  // Emptied first, so a failed or repeated greeting leaves no extensions from an earlier one.
  extensions_.clear();
  auto reply = Command(ctx, "EHLO " + std::string(name));
  if (!reply) return reply.error();
  if (reply->code / 100 == 5) {
    // RFC 5321 §3.2: a server that does not know EHLO still knows HELO.
    auto helo = Expect(ctx, "HELO " + std::string(name), 2);
    if (!helo) return helo.error();
    // HELO announces no extensions, so the table stays empty and AuthMechanisms returns nothing.
    return {};
  }
  if (reply->code / 100 != 2) return Refused(*reply);
  // The first line is the greeting; each further one an extension.
  for (std::size_t i = 1; i < reply->lines.size(); ++i) {
    std::string_view line = utf8::Trim(reply->lines[i]);
    const std::size_t space = line.find(' ');
    // "size 1000" is stored as "SIZE" with "1000". Without a space, `space` is npos, substr takes
    // the whole line, and the value is empty.
    extensions_[AsciiUpper(line.substr(0, space))] =
        space == std::string_view::npos ? std::string()
                                        : std::string(utf8::Trim(line.substr(space)));
  }
  return {};
}

std::optional<std::string> Client::Extension(std::string_view keyword) const {
  auto it = extensions_.find(AsciiUpper(keyword));
  // nullopt means not announced; an empty string means announced without parameters.
  if (it == extensions_.end()) return std::nullopt;
  return it->second;
}

// On success the caller has to send Hello again, because the table is now empty and the server may
// announce other extensions under TLS.
Result<void> Client::StartTLS(const Context& ctx) {
  auto reply = Expect(ctx, "STARTTLS", 2);
  if (!reply) return reply.error();
  // RFC 3207 §4.2: forget everything learnt before the handshake.
  extensions_.clear();
  return connection_->StartTLS(ctx, serverName_);
}

std::vector<std::string> Client::AuthMechanisms() const {
  std::vector<std::string> advertised;
  const std::string list = Extension("AUTH").value_or("");
  for (std::size_t start = 0; start < list.size();) {
    // For "PLAIN LOGIN" the first round ends at 5 and takes "PLAIN", the next starts at 6 and ends
    // at 11, the length. Two blanks in a row give end == start and add nothing.
    const std::size_t end = std::min(list.find_first_of(" \t", start), list.size());
    if (end > start) advertised.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return advertised;
}

// Runs the exchange that the mechanism defines: its opening, then one answer for each 334 until
// the server sends 235 or refuses. Responses are wiped as soon as they have been written, whether
// or not the write worked.
Result<void> Client::Authenticate(const Context& ctx, Mechanism& mechanism) {
  const std::vector<std::string> advertised = AuthMechanisms();
  auto opening = mechanism.Start(serverName_, IsTLS(), advertised);
  if (!opening) return opening.error();
  std::string prefix = "AUTH " + opening->name;
  Result<void> written;
  // Three forms are possible: no initial response sends the bare mechanism name, an empty one
  // sends "=", and any other is sent in base64.
  if (opening->initialResponse) {
    // RFC 4954 §4: "=" stands for an empty initial response.
    written = opening->initialResponse->empty()
                  ? connection_->Write(ctx, prefix + " =\r\n")
                  : WriteSecretLine(ctx, *connection_, prefix + " ", *opening->initialResponse);
    Wipe(*opening->initialResponse);
  } else {
    written = connection_->Write(ctx, prefix + "\r\n");
  }
  if (!written) return written.error();
  for (;;) {
    auto reply = Read(ctx);
    if (!reply) return reply.error();
    // The mechanism is not asked again after 235; the server's word ends the exchange.
    if (reply->code == 235) return {};
    if (reply->code != 334) return Refused(*reply);
    auto challenge = Base64Decode(utf8::Trim(reply->lines.front()));
    if (!challenge) {
      // RFC 4954 §4: a client that cannot read a challenge cancels with "*".
      (void)connection_->Write(ctx, "*\r\n");
      return kReplyInvalid;
    }
    auto response = mechanism.Next(*challenge, true);
    Wipe(*challenge);
    if (!response) {
      (void)connection_->Write(ctx, "*\r\n");
      return response.error();
    }
    auto sent = WriteSecretLine(ctx, *connection_, "", *response);
    Wipe(*response);
    if (!sent) return sent.error();
  }
}

Result<void> Client::Mail(const Context& ctx, std::string_view from) {
  auto reply = Expect(ctx, "MAIL FROM:" + Path(from), 2);
  if (!reply) return reply.error();
  return {};
}

Result<void> Client::Recipient(const Context& ctx, std::string_view to) {
  auto reply = Expect(ctx, "RCPT TO:" + Path(to), 2);
  if (!reply) return reply.error();
  return {};
}

Result<void> Client::Data(const Context& ctx) {
  auto reply = Expect(ctx, "DATA", 3);
  if (!reply) return reply.error();
  // Expect lets any 3xx through, but only 354 invites the message content.
  if (reply->code != 354) return Refused(*reply);
  // The content starts at the beginning of a line, so a dot as its very first byte must be doubled
  // too.
  atLineStart_ = true;
  endsWithLineEnd_ = false;
  return {};
}

// May be called repeatedly with pieces of any size. Line ends pass through unchanged; only dots
// are added, so ".a" at the start of a line goes out as "..a".
Result<void> Client::WriteData(const Context& ctx, std::string_view bytes) {
  std::string chunk;
  // A chunk can pass kDataChunk by one byte at most, when a doubled dot arrives at 65,535, so the
  // reserve avoids growing it.
  chunk.reserve(kDataChunk + 64);
  for (char c : bytes) {
    // RFC 5321 §4.5.2: a line that begins with "." gets one more.
    if (atLineStart_ && c == '.') chunk += '.';
    chunk += c;
    // Kept in the object, so a dot that opens the next call is still seen as the start of a line.
    atLineStart_ = c == '\n';
    if (chunk.size() >= kDataChunk) {
      if (auto written = connection_->Write(ctx, chunk); !written) return written.error();
      chunk.clear();
    }
  }
  if (!chunk.empty()) {
    if (auto written = connection_->Write(ctx, chunk); !written) return written.error();
  }
  // An empty piece leaves the finding of the piece before it in place.
  if (!bytes.empty())
    endsWithLineEnd_ = bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n";
  return {};
}

Result<void> Client::EndData(const Context& ctx) {
  // The closing dot needs a line of its own. Content that ends in CR LF gets only the dot line;
  // otherwise a CR LF is sent first, as it is when nothing was written.
  auto written = connection_->Write(ctx, endsWithLineEnd_ ? ".\r\n" : "\r\n.\r\n");
  if (!written) return written.error();
  auto reply = Read(ctx);
  if (!reply) return reply.error();
  // The server answers for the message only here, so success of the WriteData calls does not yet
  // mean that it was accepted.
  if (reply->code / 100 != 2) return Refused(*reply);
  return {};
}

// Leaves the connection open; Close is a separate step.
Result<void> Client::Quit(const Context& ctx) {
  auto reply = Expect(ctx, "QUIT", 2);
  if (!reply) return reply.error();
  return {};
}

void Client::Close() {
  connection_->Close();
}

}  // namespace quorvel::smtp
