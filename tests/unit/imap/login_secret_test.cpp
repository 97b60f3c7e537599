// A password or token handed to the receiver leaves no copy in memory that the
// process gives back: with AddressSanitizer's free hook, every block freed on
// the logging-in thread while it logs in is searched for the secret.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "adapters/providers/imap/receiver.h"
#include "support/scripted_server.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*,
                                                                            std::size_t),
                                                         void (*freeHook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void*);
#endif

namespace quorvel::imap {
namespace {

using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)

// The hook is a plain function, so what it watches lives here; it is armed
// only while one test's thread logs in.
struct FreedBlockWatch {
  std::atomic<bool> armed{false};
  pthread_t thread{};
  std::string needle;
  std::atomic<bool> found{false};
};
FreedBlockWatch watch;

void OnFree(const volatile void* block) {
  if (!watch.armed.load() || pthread_equal(pthread_self(), watch.thread) == 0) return;
  std::size_t size = __sanitizer_get_allocated_size(block);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-cstyle-cast): the hook hands a volatile pointer
  const void* bytes = (const void*)block;
  if (memmem(bytes, size, watch.needle.data(), watch.needle.size()) != nullptr) {
    watch.found = true;
  }
}

void OnMalloc(const volatile void*, std::size_t) {}

// Answers LOGIN (quoted or as a literal), AUTHENTICATE and EXAMINE.
void Serve(ScriptedPeer& peer) {
  peer.Send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
  for (;;) {
    std::string line = peer.ReadLine();
    if (line.empty()) return;
    std::string tag = line.substr(0, line.find(' '));
    if (line.find(" LOGIN ") != std::string::npos && line.find("}\r\n") != std::string::npos) {
      peer.Send("+ go ahead\r\n");
      peer.ReadLine();
      peer.Send(tag + " OK logged in\r\n");
    } else if (line.find(" EXAMINE ") != std::string::npos) {
      peer.Send("* 0 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n" + tag + " OK done\r\n");
    } else {
      peer.Send(tag + " OK done\r\n");
    }
  }
}

TEST(ImapLoginSecret, NoFreedBlockHoldsThePassword) {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  ASSERT_TRUE(installed);
  struct Case {
    std::string provider;
    std::string secret;
  };
  const std::vector<Case> cases = {
      {"gmail", "quoted-password-7d41c9e2b0"},
      {"gmail", "literal-pässword-5a93e0f1"},
      {"microsoft", "xoauth2-access-token-90be77d3c1f2"},
  };
  for (const auto& c : cases) {
    ScriptedServer server(Serve);
    int port = server.port();
    Receiver receiver([port](const Context& ctx, std::string_view) {
      return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port));
    });
    accounts::Profile profile;
    profile.Provider = c.provider;
    profile.Email = "user@example.com";
    profile.Host = "imap.example.com";
    auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
    watch.needle = c.secret;
    watch.found = false;
    watch.thread = pthread_self();
    watch.armed = true;
    Error err = receiver.Check(ctx, profile, c.secret);
    watch.armed = false;
    cancel();
    EXPECT_FALSE(err) << c.secret << ": " << err.Text();
    EXPECT_FALSE(watch.found.load()) << c.secret << " was left in a freed block";
  }
}

#else

TEST(ImapLoginSecret, NoFreedBlockHoldsThePassword) {
  GTEST_SKIP() << "needs AddressSanitizer's free hook";
}

#endif

}  // namespace
}  // namespace quorvel::imap
