// The image loader on the network the program ships with: local addresses
// are refused before any connection, whatever spelling or name leads to them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "adapters/images/loader.h"
#include "adapters/images/network.h"
#include "adapters/storage/sqlite/store.h"
#include "core/codes.h"
#include "modules/accounts/receiving.h"
#include "support/process.h"

namespace quorvel::images {
namespace {

// A listener on 127.0.0.1:80 where this process may have one, so that a
// connection that should never be made would be seen.
class PortEightyWatch {
 public:
  PortEightyWatch() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 ::listen(fd_, 16) == 0;
  }
  ~PortEightyWatch() { ::close(fd_); }
  bool listening() const { return listening_; }
  bool Knocked() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

// The machine's own name when the system resolves it to loopback only (as
// /etc/hosts usually does), else empty.
std::string LoopbackHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return {};
  auto addresses = SystemNetwork()->Resolve(Context::Background(), name);
  if (!addresses || addresses->empty()) return {};
  for (const auto& a : *addresses) {
    const auto v4 = a.Unmapped();
    const bool loopback = v4.v6 ? v4 == *http::IPAddress::Parse("::1") : v4.bytes[0] == 127;
    if (!loopback) return {};
  }
  return name;
}

TEST(SystemImageNetwork, RefusesLoopbackBeforeConnecting) {
  PortEightyWatch watch;
  testsupport::TempDir dir("quorvel-images-system");
  auto opened =
      sqlite::Store::Open(Context::Background(), (dir.path() / "mailbox.db").string(), "");
  ASSERT_TRUE(opened) << opened.error().Text();
  auto store = *opened;
  accounts::Record record;
  record.Account.ID = "acct-1";
  record.Account.Provider = "gmail";
  record.Account.Email = "test@example.com";
  record.CredentialRef = "acct-1";
  ASSERT_FALSE(store->CreateAccount(Context::Background(), record));

  std::vector<std::string> sources = {
      "http://127.0.0.1/a.png",          "http://127.1/a.png",
      "http://2130706433/a.png",         "http://[::1]/a.png",
      "http://[::ffff:127.0.0.1]/a.png", "http://[::ffff:7f00:1]:80/a.png",
      "http://0x7f.0.0.1/a.png",
  };
  if (const std::string host = LoopbackHostName(); !host.empty()) {
    sources.push_back("http://" + host + "/a.png");
  }
  accounts::Incoming incoming;
  incoming.Message.AccountID = "acct-1";
  incoming.Message.Folder = "inbox";
  incoming.Message.ReceivedAt = "2026-12-01T10:00:00Z";
  incoming.Message.Body = std::vector<std::string>{"text"};
  for (const auto& s : sources) incoming.Message.HTMLBody += "<img src=\"" + s + "\">";
  incoming.UIDValidity = 1;
  incoming.UID = 1;
  ASSERT_FALSE(store->SaveIncoming(Context::Background(), "acct-1", incoming));
  const mail::MessageKey key{"acct-1", accounts::InboxID(1, 1)};

  Loader loader(store, std::make_shared<const http::Client>(ClientOptions()), SystemNetwork());
  for (const auto& source : sources) {
    SCOPED_TRACE(source);
    auto image = loader.Load(Context::Background(), {key, source});
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().Is(kInvalidArgument)) << image.error().Text();
  }
  if (watch.listening()) {
    EXPECT_FALSE(watch.Knocked());
  }
  // The shipped network connects where the address says, nowhere else.
  const http::Endpoint endpoint{*http::IPAddress::Parse("93.184.216.34"), 443};
  EXPECT_EQ(SystemNetwork()->Route(endpoint), endpoint);
  store->Close();
}

}  // namespace
}  // namespace quorvel::images
