// The bounds of the attachment commands against a scripted server, for what a
// real one will not do: announce sizes it does not send, change UIDVALIDITY,
// lose a message between the two commands.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

#include "adapters/providers/imap/receiver.h"
#include "core/codes.h"
#include "fake_mailbox.h"
#include "modules/attachments/errors.h"

namespace quorvel::imap {
namespace {

using fake::FakeMailbox;
using fake::FakeOptions;
using namespace std::chrono_literals;

constexpr std::uint64_t kMiB = 1 << 20;

constexpr std::uint64_t kHangUpAfter = 21 * kMiB;

// Waits up to 10 s for the other end to close (end of stream or reset).
bool PeerClosed(int fd) {
  for (int i = 0; i < 1000; ++i) {
    pollfd entry{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&entry, 1, 10) > 0) {
      char byte;
      ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
      if (n > 0) return false;  // the client spoke instead
    }
  }
  return false;
}

struct Script {
  std::uint64_t announced = 0;  // the size in BODYSTRUCTURE
  std::uint64_t literal = 0;    // bytes of 'a' sent as the 7bit body
  bool structure = true;        // false: the message is gone
};

// A scripted INBOX (UIDVALIDITY 7) whose message 5 has one 7bit
// attachment, section 2.
class Server {
 public:
  explicit Server(Script script) : script_(script) {
    FakeOptions options;
    options.answer = [this](testsupport::ScriptedPeer& peer, const std::string& tag,
                            const std::string& command,
                            bool& closed) { return Answer(peer, tag, command, closed); };
    mailbox_ = std::make_unique<FakeMailbox>(std::move(options));
  }
  FakeMailbox& mailbox() { return *mailbox_; }
  bool bodyAsked() const { return bodyAsked_; }
  bool closedDuringBody() const { return closedDuringBody_; }

 private:
  bool Answer(testsupport::ScriptedPeer& peer, const std::string& tag, const std::string& command,
              bool& closed) {
    if (command.find("BODYSTRUCTURE") != std::string::npos) {
      std::string reply;
      if (script_.structure) {
        reply =
            "* 1 FETCH (UID 5 BODYSTRUCTURE ((\"text\" \"plain\" NIL NIL NIL \"7bit\" 2 1)"
            "(\"application\" \"zip\" (\"name\" \"a.zip\") NIL NIL \"7bit\" " +
            std::to_string(script_.announced) +
            " NIL (\"attachment\" NIL) NIL NIL) \"mixed\"))\r\n";
      }
      peer.Send(reply + tag + " OK done\r\n");
      return true;
    }
    if (command.find("BODY.PEEK[") == std::string::npos) return false;
    bodyAsked_ = true;
    std::string chunk(64 * 1024, 'a');
    if (!peer.Send("* 1 FETCH (UID 5 BODY[2]<0> {" + std::to_string(script_.literal) + "}\r\n")) {
      closed = true;
      return true;
    }
    for (std::uint64_t sent = 0; sent < script_.literal;) {
      std::uint64_t n = std::min<std::uint64_t>(chunk.size(), script_.literal - sent);
      if (!peer.Send(chunk.substr(0, n))) {
        closedDuringBody_ = true;
        closed = true;
        return true;
      }
      sent += n;
      // Past the decoded bound, wait for the client to hang up mid-body
      // rather than race the kernel's buffers.
      if (sent >= kHangUpAfter && sent < script_.literal && PeerClosed(peer.fd())) {
        closedDuringBody_ = true;
        closed = true;
        return true;
      }
    }
    peer.Send(")\r\n" + tag + " OK done\r\n");
    return true;
  }

  Script script_;
  std::atomic<bool> bodyAsked_{false};
  std::atomic<bool> closedDuringBody_{false};
  std::unique_ptr<FakeMailbox> mailbox_;
};

Receiver To(FakeMailbox& server) {
  int port = server.port();
  return Receiver([port](const Context& ctx, std::string_view) {
    return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port));
  });
}

accounts::Profile Preset() {
  accounts::Profile p;
  p.Provider = "qq";
  p.Email = "user@example.com";
  p.Host = "imap.example.com";
  return p;
}

attachments::File Wanted() {
  return {"2", "a.zip", "application/zip", 1, false, "7bit"};
}

TEST(AttachmentFetch, Bounds) {
  struct Case {
    const char* what;
    Script script;
    std::uint32_t uidValidity;
    const Code* code;  // null: success
    bool bodyAsked;
    // The client stopped reading while the body still came.
    bool closedDuringBody = false;
  };
  const Case cases[] = {
      {"announced 32 MiB + 1 asks for no body",
       {32 * kMiB + 1, 0},
       7,
       &attachments::kAttachmentTooLarge,
       false},
      {"decoded 20 MiB + 1 closes the connection",
       {30 * kMiB, 30 * kMiB},
       7,
       &attachments::kAttachmentTooLarge,
       true,
       true},
      {"exactly 20 MiB", {20 * kMiB, 20 * kMiB}, 7, nullptr, true},
      {"a changed UIDVALIDITY", {10, 10}, 8, &attachments::kAttachmentUnavailable, false},
      {"a vanished message", {10, 10, false}, 7, &kMessageInvalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(c.script);
    Receiver receiver = To(server.mailbox());
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
    auto [ctx, cancel] = WithTimeout(Context::Background(), 60s);
    auto content = receiver.FetchFile(
        ctx, Preset(), "secret", c.uidValidity, 5, Wanted(),
        [&](std::int64_t current, std::int64_t total) { progress.emplace_back(current, total); });
    cancel();
    EXPECT_EQ(server.bodyAsked(), c.bodyAsked);
    EXPECT_EQ(server.closedDuringBody(), c.closedDuringBody);
    if (c.code) {
      ASSERT_FALSE(content);
      EXPECT_TRUE(content.error().Is(*c.code)) << content.error().Text();
      continue;
    }
    ASSERT_TRUE(content) << content.error().Text();
    EXPECT_EQ(content->Data.size(), 20 * kMiB);
    EXPECT_EQ(content->File.Bytes, static_cast<std::int64_t>(20 * kMiB));
    EXPECT_TRUE(content->File.Cached);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), std::make_pair(std::int64_t(20 * kMiB), std::int64_t(20 * kMiB)));
  }
}

TEST(AttachmentFetch, TheServersRecordDecides) {
  Server server({10, 10});
  Receiver receiver = To(server.mailbox());
  attachments::File unknown = Wanted();
  unknown.ID = "3";
  auto missing = receiver.FetchFile(Context::Background(), Preset(), "secret", 7, 5, unknown, {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(attachments::kAttachmentUnavailable));
  // A caller's size or encoding does not change what is fetched.
  attachments::File stale = Wanted();
  stale.Bytes = 40 * kMiB;
  stale.Encoding = "x-unknown";
  auto content = receiver.FetchFile(Context::Background(), Preset(), "secret", 7, 5, stale, {});
  ASSERT_TRUE(content) << content.error().Text();
  EXPECT_EQ(content->Data, "aaaaaaaaaa");
  EXPECT_EQ(content->File.Name, "a.zip");
}

}  // namespace
}  // namespace quorvel::imap
