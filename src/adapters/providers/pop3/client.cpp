/*
 * Speaks POP3 on one connection, one command and one reply at a time: Command writes a line and
 * Response reads the status line that answers it. Listing and MultiLine then read on to the lone
 * dot that ends the body. After an error partway through a body the rest is still unread, so a
 * further command could take a body line for its status.
 */
#include "adapters/providers/pop3/client.h"

#include "core/codes.h"
#include "core/crypto.h"

namespace quorvel::pop3 {
namespace {

// A copy of a line that carries a secret, wiped when the scope ends.
struct WipedLine {
  std::string value;
  ~WipedLine() { Wipe(value); }
};

}  // namespace

bool ValidCommand(std::string_view line) {
  // The limit leaves out the CR LF that Command appends. The explicit length 3 keeps the NUL in
  // the searched set, where a plain literal would end before it.
  return line.size() <= kMaxCommand &&
         line.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

Client::Client(Context caller, Context conversation, std::unique_ptr<net::Connection> connection)
    : caller_(std::move(caller)),
      conversation_(std::move(conversation)),
      connection_(std::move(connection)),
      reader_([c = connection_.get()](const Context& ctx, std::size_t maxBytes) {
        return c->ReadSome(ctx, maxBytes);
      }) {}

Result<std::unique_ptr<Client>> Client::Start(Context caller, Context conversation,
                                              std::unique_ptr<net::Connection> connection) {
  std::unique_ptr<Client> client(
      new Client(std::move(caller), std::move(conversation), std::move(connection)));
  auto greeting = client->Response();
  // A refused greeting also ends as kConnectionFailed here, not as a Refusal.
  if (!greeting) {
    if (Error err = client->caller_.Err()) return err;
    return kConnectionFailed;
  }
  return client;
}

Error Client::Failure() const {
  if (Error err = caller_.Err()) return err;
  return kConnectionFailed;
}

Result<std::string> Client::Response() {
  auto line = reader_.Line(conversation_);
  // A malformed or overlong line counts as a failed connection; only a readable line without "+OK"
  // becomes a Refusal.
  if (!line) return Failure();
  auto ok = OkText(*line);
  if (!ok) return Error::Typed<Refusal>(ErrorCode(*line));
  return std::string(*ok);
}

Result<std::string> Client::Command(std::string_view line) {
  if (!ValidCommand(line)) return kAccountInvalid;
  WipedLine bytes{std::string(line)};
  bytes.value += "\r\n";
  if (auto written = connection_->Write(conversation_, bytes.value); !written) return Failure();
  return Response();
}

Result<void> Client::StartTLS(std::string_view serverName) {
  auto reply = Command("STLS");
  if (!reply) return reply.error();
  // RFC 2595 §4: whatever arrived before the handshake is not the server's
  // protected word; the connection drops its buffer, and so do we.
  reader_.Reset();
  if (auto tls = connection_->StartTLS(conversation_, serverName); !tls) return Failure();
  return {};
}

Result<void> Client::Login(std::string_view user, std::string_view password) {
  const std::string userLine = "USER " + std::string(user);
  // The five bytes of "PASS " count toward kMaxCommand, so the longest password is five bytes
  // shorter than that.
  WipedLine pass{"PASS "};
  pass.value += password;
  // Neither line goes out unless both can.
  if (!ValidCommand(userLine) || !ValidCommand(pass.value)) return kAccountInvalid;
  if (auto sent = Command(userLine); !sent) return sent.error();
  if (auto sent = Command(pass.value); !sent) return sent.error();
  return {};
}

Result<std::vector<Entry>> Client::Listing() {
  auto reply = Command("UIDL");
  if (!reply) {
    if (reply.error().Is(kRefused)) return UIDLRequired();
    return reply.error();
  }
  // Qualified because the method's own name hides the type inside the class.
  pop3::Listing listing;
  for (;;) {
    auto line = reader_.Line(conversation_);
    if (!line) return Failure();
    if (*line == ".") return std::move(listing).Sorted();
    if (Error err = listing.Add(*line)) return err;
  }
}

Result<std::uint64_t> Client::Size(std::uint32_t number) {
  auto reply = Command("LIST " + std::to_string(number));
  if (!reply) return reply.error();
  // "LIST 2" answered with "+OK 2 200" gives 200.
  auto size = ListedSize(*reply, number);
  if (!size) return kConnectionFailed;
  return *size;
}

Result<Block> Client::MultiLine(std::string_view command, std::size_t limit, std::size_t readLimit,
                                std::string* partial) {
  auto reply = Command(command);
  if (!reply) return reply.error();
  auto block = reader_.Content(conversation_, limit, readLimit, partial);
  if (!block) {
    // Kept apart from a lost connection, since `partial` is filled only in this case. Content over
    // `limit` but within `readLimit` is no error: the block comes back with overflow set.
    if (block.error().Is(kReplyTooLong)) return block.error();
    return Failure();
  }
  return block;
}

Result<Block> Client::Retrieve(std::uint32_t number, std::size_t limit, std::size_t readLimit,
                               std::string* partial) {
  return MultiLine("RETR " + std::to_string(number), limit, readLimit, partial);
}

Result<Block> Client::Headers(std::uint32_t number, std::size_t limit) {
  // The read limit counts raw bytes and `limit` stored ones: "ab" with CR LF reads 4 and stores 3,
  // and the closing dot line reads 3 and stores none. The extra kMaxLine leaves room for that.
  return MultiLine("TOP " + std::to_string(number) + " 0", limit, limit + kMaxLine, nullptr);
}

Result<void> Client::Quit() {
  auto reply = Command("QUIT");
  if (!reply) return reply.error();
  return {};
}

}  // namespace quorvel::pop3
