/*
 * Drives the IMAP Client over a loopback connection against small scripted servers, covering
 * login, search, fetch, size limits, authentication and cancellation. Each test gives
 * ScriptedServer a handler that plays the server's half of the dialogue, and Connect dials it and
 * starts a Client. Handlers must echo the client's own tag, which Untagged extracts, or the
 * command would never complete. Many scripts end in a further ReadLine, which keeps the handler
 * waiting for the client instead of returning at once.
 */
#include "adapters/providers/imap/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/scripted_server.h"

namespace quorvel::imap {
namespace {

using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;
using namespace std::chrono_literals;

// Strips the tag from a command line the client sent ("Q3 LOGIN ..." → "LOGIN ...").
std::string Untagged(const std::string& line, std::string* tag = nullptr) {
  // Without a space, find gives npos, and npos + 1 wraps to 0, so the whole line comes back both
  // as tag and as rest.
  auto space = line.find(' ');
  if (tag) *tag = line.substr(0, space);
  std::string rest = line.substr(space + 1);
  while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.pop_back();
  return rest;
}

// A failed dial and a failed start both surface as the error of the one Result. The connection is
// moved into the client, which owns it from then on.
Result<std::unique_ptr<Client>> Connect(const ScriptedServer& server, const Context& ctx,
                                        StartOptions options = {}) {
  auto conn = net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(server.port()));
  if (!conn) return conn.error();
  return Client::Start(ctx, std::move(*conn), options);
}

TEST(ImapClient, LoginSearchFetchAgainstAScriptedServer) {
  std::vector<std::string> seen;
  // Guards seen, which the handler fills while the test body runs alongside it.
  std::mutex mu;
  ScriptedServer server([&](ScriptedPeer& peer) {
    peer.Send("* OK [CAPABILITY IMAP4rev1] ready\r\n");
    std::string tag;
    for (;;) {
      std::string line = peer.ReadLine();
      // An empty line means the client has gone, which is how the handler ends.
      if (line.empty()) return;
      std::string command = Untagged(line, &tag);
      {
        std::lock_guard lock(mu);
        seen.push_back(command);
      }
      if (command.starts_with("LOGIN")) {
        // A non-ASCII password travels as a synchronising literal.
        peer.Send("+ go ahead\r\n");
        // The client may send the literal only after the "+" line above; waiting for it before
        // that would leave both sides blocked.
        std::string rest = peer.ReadLine();
        std::lock_guard lock(mu);
        // Drops the CRLF that ends the command after the literal.
        seen.push_back("literal:" + rest.substr(0, rest.size() - 2));
        // ID appears only in this reply and not in the greeting, so the capability check below
        // passes only if the client takes over the list sent with the login result.
        peer.Send(tag + " OK [CAPABILITY IMAP4rev1 ID] logged in\r\n");
      } else if (command.starts_with("ID")) {
        peer.Send("* ID NIL\r\n" + tag + " OK done\r\n");
      } else if (command.starts_with("EXAMINE")) {
        peer.Send(
            "* 3 EXISTS\r\n* OK [UIDVALIDITY 77] v\r\n* OK [UIDNEXT 12] n\r\n"
            "* OK [PERMANENTFLAGS ()] none\r\n" +
            tag + " OK [READ-ONLY] done\r\n");
      } else if (command.starts_with("UID SEARCH")) {
        // Deliberately not ascending: UIDSearch is expected to keep the server's order.
        peer.Send("* SEARCH 11 9\r\n" + tag + " OK done\r\n");
      } else if (command.starts_with("UID FETCH")) {
        // Two FETCH responses for message 2 must merge into one result that has both the UID and
        // the flags, and the unrelated EXPUNGE must not disturb it.
        peer.Send(
            "* 2 FETCH (UID 9 BODY[]<0> {5}\r\nhello)\r\n* 2 FETCH (FLAGS (\\Seen))\r\n"
            "* 3 EXPUNGE\r\n" +
            tag + " OK done\r\n");
      } else {
        peer.Send(tag + " BAD unknown\r\n");
      }
    }
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto client = Connect(server, ctx);
  ASSERT_TRUE(client) << client.error().Text();
  ASSERT_TRUE((*client)->Login(ctx, "user@example.com", "pässword"));
  EXPECT_TRUE((*client)->HasCapability("id"));
  ASSERT_TRUE((*client)->ID(ctx, {{"name", "Quorvel"}, {"version", "0.1.0"}}));
  auto status = (*client)->Select(ctx, "INBOX", true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->exists, 3u);
  EXPECT_EQ(status->uidValidity, 77u);
  EXPECT_EQ(status->uidNext, 12u);
  // The server sent an empty list, which has to stay distinct from sending no PERMANENTFLAGS at
  // all.
  ASSERT_TRUE(status->permanentFlags.has_value());
  EXPECT_TRUE(status->permanentFlags->empty());
  auto uids = (*client)->UIDSearch(ctx, "UID 9:*");
  ASSERT_TRUE(uids);
  EXPECT_EQ(*uids, (std::vector<std::uint32_t>{11, 9}));
  std::string body;
  FetchOptions options;
  // Body bytes go to this sink piece by piece; returning an empty Error tells the client to carry
  // on.
  options.bodySink = [&](std::string_view piece) {
    body.append(piece);
    return Error{};
  };
  auto fetched = (*client)->Fetch(ctx, true, "9", "(UID BODY.PEEK[]<0.8388609>)", options);
  ASSERT_TRUE(fetched) << fetched.error().Text();
  ASSERT_EQ(fetched->size(), 1u);
  EXPECT_EQ((*fetched)[0].UID(), 9u);
  EXPECT_NE((*fetched)[0].Item("FLAGS"), nullptr);
  EXPECT_EQ(body, "hello");

  std::lock_guard lock(mu);
  ASSERT_GE(seen.size(), 3u);
  // The literal length counts bytes, not characters: "pässword" has 8 characters, but ä takes two
  // bytes in UTF-8, so 9 is announced.
  EXPECT_EQ(seen[0], "LOGIN \"user@example.com\" {9}");
  EXPECT_EQ(seen[1], "literal:pässword");
  EXPECT_EQ(seen[2], "ID (\"name\" \"Quorvel\" \"version\" \"0.1.0\")");
}

TEST(ImapClient, RefusedLoginExposesStatusAndCode) {
  ScriptedServer server([](ScriptedPeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string tag;
    Untagged(peer.ReadLine(), &tag);
    peer.Send(tag + " NO [AUTHENTICATIONFAILED] Invalid credentials\r\n");
    peer.ReadLine();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto client = Connect(server, ctx);
  ASSERT_TRUE(client);
  auto login = (*client)->Login(ctx, "a", "b");
  ASSERT_FALSE(login);
  // The refusal keeps the server's status and bracketed code as separate fields, so callers need
  // not search the message text.
  const auto* failure = login.error().As<CommandError>();
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->status, "NO");
  EXPECT_EQ(failure->code, "AUTHENTICATIONFAILED");
}

// The greeting lists no STARTTLS. Start itself must fail, so the caller never gets a Client on
// which it could log in unencrypted.
TEST(ImapClient, StartTLSThatIsNotOfferedNeverFallsBackToPlainText) {
  ScriptedServer server([](ScriptedPeer& peer) {
    peer.Send("* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] ready\r\n");
    peer.ReadLine();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto client = Connect(server, ctx, StartOptions{true, "localhost"});
  ASSERT_FALSE(client);
  EXPECT_TRUE(client.error().Is(kGreetingFailed));
}

TEST(ImapClient, BodyLargerThanTheLimitClosesTheConnection) {
  ScriptedServer server([](ScriptedPeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string tag;
    Untagged(peer.ReadLine(), &tag);
    // 8388609 is 8 MiB + 1. Only 64 KiB of it follow before the server waits, so the refusal has
    // to come from the announced size and not from counting received bytes.
    peer.Send("* 1 FETCH (UID 4 BODY[]<0> {8388609}\r\n");
    peer.Send(std::string(64 * 1024, 'x'));
    peer.ReadLine();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto client = Connect(server, ctx);
  ASSERT_TRUE(client);
  FetchOptions options;
  options.bodySink = [](std::string_view) { return Error{}; };
  auto fetched = (*client)->Fetch(ctx, true, "4", "(UID BODY.PEEK[]<0.8388609>)", options);
  ASSERT_FALSE(fetched);
  EXPECT_TRUE(fetched.error().Is(kBodyTooLarge));
  // The connection is gone: nothing more is sent on it.
  EXPECT_FALSE((*client)->Select(ctx, "INBOX", true));
}

// One FETCH answered with `reply`, after which the server waits for the
// client to go away.
Result<std::vector<FetchResult>> FetchAnsweredWith(std::function<std::string()> reply,
                                                   std::size_t messages) {
  // The handler captures by reference. That holds because server is a local and is destroyed
  // before the parameters it refers to.
  ScriptedServer server([&](ScriptedPeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string tag;
    Untagged(peer.ReadLine(), &tag);
    // The reply is built only when needed, as some run to many megabytes. Send fails once the
    // client hangs up midway, which is expected for the refused cases.
    if (!peer.Send(reply())) return;
    peer.Send(tag + " OK done\r\n");
    peer.ReadLine();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30s);
  auto client = Connect(server, ctx);
  if (!client) return client.error();
  FetchOptions options;
  options.messages = messages;
  auto fetched = (*client)->Fetch(ctx, true, "1:*", "(UID FLAGS)", options);
  if (!fetched) {
    // The connection is gone: nothing more is sent on it.
    EXPECT_FALSE((*client)->Select(ctx, "INBOX", true));
  }
  return fetched;
}

// Reserves the full size first, since the largest reply here is about 65 MiB.
std::string Repeat(const std::string& piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ImapClient, UntaggedResponsesOfOneCommandAreBounded) {
  const std::string mebibyte(1u << 20, 'x');
  const std::string literal = "{" + std::to_string(mebibyte.size()) + "}\r\n" + mebibyte;
  struct Case {
    std::string name;
    std::size_t messages;
    std::function<std::string()> reply;
    bool kept;
  };
  // The count limit is the allowance plus the messages asked for: with 3 messages, allowance + 3
  // responses pass and allowance + 4 do not, even though they are EXPUNGE lines and not fetch
  // data. For a single response, 15 MiB of literals pass and 17 MiB fail. In the last case each
  // response holds just 1 MiB, far below what passes alone, so only a bound across the whole
  // command can refuse them.
  const std::vector<Case> cases = {
      {"the allowance beyond the messages asked for", 3,
       [] { return Repeat("* 2 EXPUNGE\r\n", kUntaggedAllowance + 3); }, true},
      {"one more than that", 3, [] { return Repeat("* 2 EXPUNGE\r\n", kUntaggedAllowance + 4); },
       false},
      {"fifteen literals in one response", 1,
       [&] { return "* 1 FETCH (UID 1 " + Repeat("X " + literal + " ", 15) + "FLAGS ())\r\n"; },
       true},
      {"seventeen literals in one response", 1,
       [&] { return "* 1 FETCH (UID 1 " + Repeat("X " + literal + " ", 17) + "FLAGS ())\r\n"; },
       false},
      {"responses of a literal each beyond the command's bytes", 1,
       [&] { return Repeat("* 1 FETCH (X " + literal + ")\r\n", 65); }, false},
  };
  for (const auto& c : cases) {
    auto fetched = FetchAnsweredWith(c.reply, c.messages);
    EXPECT_EQ(static_cast<bool>(fetched), c.kept) << c.name;
    if (!fetched) {
      EXPECT_TRUE(fetched.error().Is(kLimitExceeded)) << c.name << ": " << fetched.error().Text();
    }
  }
}

TEST(ImapClient, ChallengeAfterInitialResponseIsRefused) {
  std::string firstLine;
  ScriptedServer server([&](ScriptedPeer& peer) {
    peer.Send("* OK ready\r\n");
    std::string line = peer.ReadLine();
    // Stored before the challenge is sent, so it is complete by the time Authenticate returns to
    // the test.
    firstLine = line;
    std::string tag;
    Untagged(line, &tag);
    peer.Send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n");
    // A lone "*" is how a client aborts an authentication exchange; the server gives its tagged
    // answer only after seeing it.
    if (peer.ReadLine() == "*\r\n") peer.Send(tag + " BAD canceled\r\n");
    peer.ReadLine();
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), 10s);
  auto client = Connect(server, ctx);
  ASSERT_TRUE(client);
  // The length covers the trailing control byte: 7 bytes, which become the 12 base64 characters
  // looked for below.
  auto auth = (*client)->Authenticate(ctx, "XOAUTH2", std::string("user=a\x01", 7));
  ASSERT_FALSE(auth);
  EXPECT_TRUE(auth.error().Is(kAuthenticationRefused));
  // A search rather than an equality check, because the line starts with a tag the client chose.
  EXPECT_NE(firstLine.find("AUTHENTICATE XOAUTH2 dXNlcj1hAQ=="), std::string::npos);
}

TEST(ImapClient, CancelWhileWaitingClosesAndReportsCancellation) {
  ScriptedServer server([](ScriptedPeer& peer) {
    peer.Send("* OK ready\r\n");
    peer.ReadLine();
    peer.ReadLine();  // never answers
  });
  // No deadline is set, so nothing but the cancel can end the wait.
  auto [ctx, cancel] = WithCancel(Context::Background());
  auto client = Connect(server, ctx);
  ASSERT_TRUE(client);
  // The delay gives Select time to send its command and block on the answer before the cancel
  // arrives.
  std::thread canceller([&, c = cancel] {
    std::this_thread::sleep_for(100ms);
    c();
  });
  auto status = (*client)->Select(ctx, "INBOX", true);
  // Joined before any ASSERT, which would return from the test and destroy a joinable thread, and
  // that terminates the process.
  canceller.join();
  ASSERT_FALSE(status);
  EXPECT_TRUE(status.error().Is(Canceled)) << status.error().Text();
}

// Quotes and backslashes are escaped; line breaks, non-ASCII and NUL yield no value, since a
// quoted string cannot carry them. The login test above shows the literal used instead.
TEST(ImapClient, QuotingRules) {
  EXPECT_EQ(QuoteIfSafe("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteIfSafe(""), "\"\"");
  EXPECT_FALSE(QuoteIfSafe("line\r\nbreak"));
  EXPECT_FALSE(QuoteIfSafe("密码"));
  // The explicit length keeps the NUL in the string; without it the input would be plain "nul",
  // which can be quoted.
  EXPECT_FALSE(QuoteIfSafe(std::string("nul\0", 4)));
}

}  // namespace
}  // namespace quorvel::imap
