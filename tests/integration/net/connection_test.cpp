/*
 * Checks Dial and Connection against scripted peers on the loopback interface: a test gives
 * ScriptedServer a function that plays the remote side, dials its port and compares the bytes or
 * the error code that comes back. The cases cover line limits, mixed read styles over one buffer,
 * early end of stream, and reads, writes and dials ended by cancel, deadline or close. Where a
 * test holds both a server and a connection, the server is declared first, so the connection is
 * destroyed first and a script waiting for the client to leave can finish.
 */
#include "adapters/net/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "support/scripted_server.h"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;
using testsupport::ScriptedPeer;
using testsupport::ScriptedServer;

// A peer that sends `bytes` and then holds the connection open until the
// client goes away.
ScriptedServer::Script SendThenHold(std::string bytes) {
  // The script runs after this function has returned, so it takes its own copy of the bytes.
  return [bytes](ScriptedPeer& peer) {
    peer.Send(bytes);
    // The peer's ReadLine keeps the terminator, so a blank line from the client is "\r\n" and an
    // empty result means that the client has gone.
    while (!peer.ReadLine().empty()) {
    }
  };
}

// Dials without options and returns null on failure. ASSERT macros need a void function, so the
// failure is recorded with EXPECT here and callers must stop on null with their own ASSERT before
// using the pointer.
std::unique_ptr<Connection> MustDial(int port, const std::string& host = "127.0.0.1") {
  auto dialled = Dial(Context::Background(), host, static_cast<std::uint16_t>(port));
  EXPECT_TRUE(dialled) << dialled.error().Text();
  return dialled ? std::move(*dialled) : nullptr;
}

TEST(Connection, ReadLineHonoursTheLimit) {
  struct Case {
    const char* name;
    std::string sent;
    // Counts content bytes without the terminator: "abc\r\n" is five bytes on the wire and still
    // fits a limit of 3.
    std::size_t limit;
    std::optional<std::string> line;  // nullopt: kLineTooLong
  };
  // The 100 bytes without a terminator must fail by the limit of 10 alone, because the peer keeps
  // the connection open and no line end ever comes. In "a\rb\r\n" just the final "\r\n" is
  // stripped, which leaves three content bytes.
  const Case cases[] = {
      {"crlf line within the limit", "abc\r\n", 3, "abc"},
      {"bare lf line", "abc\n", 3, "abc"},
      {"empty line", "\r\n", 0, ""},
      {"one byte over", "abcd\r\n", 3, std::nullopt},
      {"over the limit before any terminator", std::string(100, 'x'), 10, std::nullopt},
      {"cr inside the line is content", "a\rb\r\n", 3, "a\rb"},
      {"line spanning several socket reads", std::string(100'000, 'y') + "\r\n", 100'000,
       std::string(100'000, 'y')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server and connection for each case keeps unread bytes of one case out of the next.
    ScriptedServer server(SendThenHold(c.sent));
    auto connection = MustDial(server.port());
    ASSERT_TRUE(connection);
    auto line = connection->ReadLine(Context::Background(), c.limit);
    if (!c.line) {
      ASSERT_FALSE(line);
      EXPECT_TRUE(line.error().Is(kLineTooLong)) << line.error().Text();
    } else {
      ASSERT_TRUE(line) << line.error().Text();
      EXPECT_EQ(*line, *c.line);
    }
  }
}

TEST(Connection, ReadsLinesExactLengthsAndStreamsAcrossTheBuffer) {
  // Everything is sent in one go, so bytes past the first line may already sit in the connection's
  // buffer. The reads that follow must consume that buffer in order before they turn to the
  // socket.
  ScriptedServer server(SendThenHold("* 1 FETCH {10}\r\n0123456789 tail\r\nmore"));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto ctx = Context::Background();
  auto header = connection->ReadLine(ctx, 1024);
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, "* 1 FETCH {10}");
  std::string streamed;
  // The sink may be called with several chunks, hence the append. Returning a default-constructed
  // Error lets the read go on.
  auto literal = connection->ReadInto(ctx, 10, [&streamed](std::string_view chunk) {
    streamed.append(chunk);
    return Error();
  });
  ASSERT_TRUE(literal) << literal.error().Text();
  EXPECT_EQ(streamed, "0123456789");
  auto rest = connection->ReadLine(ctx, 1024);
  ASSERT_TRUE(rest);
  // The leading space shows that the streamed read took exactly 10 bytes, neither losing nor
  // repeating the byte after the literal.
  EXPECT_EQ(*rest, " tail");
  // "more" has no line end, so it can be read by count but not as a line.
  auto exact = connection->ReadExact(ctx, 4);
  ASSERT_TRUE(exact);
  EXPECT_EQ(*exact, "more");
}

TEST(Connection, SinkErrorStopsAStreamedRead) {
  // Static storage lets the sink below use the code without capturing it.
  static constexpr Code kTooBig{"TOO_BIG"};
  // The peer supplies all 64 bytes asked for, so a shortage of data cannot be what ends the read.
  ScriptedServer server(SendThenHold(std::string(64, 'z')));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto read = connection->ReadInto(Context::Background(), 64,
                                   [](std::string_view) { return Error(kTooBig); });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(kTooBig));
}

TEST(Connection, EndOfStreamBeforeTheLengthIsClosed) {
  // The script returns after 5 of the 100 bytes the client wants, which ends the stream early
  // instead of holding it open.
  ScriptedServer server([](ScriptedPeer& peer) { peer.Send("short"); });
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto exact = connection->ReadExact(Context::Background(), 100);
  ASSERT_FALSE(exact);
  EXPECT_TRUE(exact.error().Is(kClosed)) << exact.error().Text();
}

TEST(Connection, WriteReachesThePeer) {
  // Shared between the script and the test body, hence atomic. The script sets it before it sends
  // the reply, so it is settled once the client has read that reply.
  std::atomic<bool> heard{false};
  ScriptedServer server([&heard](ScriptedPeer& peer) {
    if (peer.ReadLine() == "a NOOP\r\n") heard = true;
    peer.Send("a OK\r\n");
  });
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  ASSERT_TRUE(connection->Write(Context::Background(), "a NOOP\r\n"));
  auto reply = connection->ReadLine(Context::Background(), 100);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, "a OK");
  EXPECT_TRUE(heard);
}

TEST(Connection, CancelEndsABlockedReadWithCanceled) {
  ScriptedServer server(SendThenHold(""));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // A structured binding cannot be captured by name in C++17, so the init-capture makes a copy.
  // The pause gives the main thread time to block in ReadLine before the cancel arrives.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto line = connection->ReadLine(ctx, 100);
  // Join before any ASSERT: a failing ASSERT returns from the test, and destroying a thread that
  // is still joinable calls std::terminate.
  canceller.join();
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().Is(Canceled)) << line.error().Text();
  // The hook shut the socket: the connection is unusable afterwards.
  auto again = connection->ReadLine(Context::Background(), 100);
  // This read used a context that was not cancelled, so its error comes from the state of the
  // connection.
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kClosed)) << again.error().Text();
}

TEST(Connection, CancelEndsAWriteBlockedOnAPeerThatDoesNotRead) {
  ScriptedServer server([](ScriptedPeer& peer) {
    // Never reads, so the socket buffers fill and the client's write blocks;
    // wakes when the client goes or the server shuts the connection down.
    pollfd hangUp{peer.fd(), POLLRDHUP, 0};
    ::poll(&hangUp, 1, 10'000);
  });
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(200ms);
    cancel();
  });
  // 64 MiB is meant to be far more than the socket buffers on both sides take in, so the write
  // cannot complete while the peer reads nothing.
  const std::string payload(64 * 1024 * 1024, 'x');
  auto written = connection->Write(ctx, payload);
  canceller.join();
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().Is(Canceled)) << written.error().Text();
}

TEST(Connection, DeadlineEndsABlockedReadWithDeadlineExceeded) {
  // The text has 24 bytes and no terminator, so neither a line end nor the limit of 100 can finish
  // the read before the deadline does.
  ScriptedServer server(SendThenHold("partial line without end"));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto [ctx, cancel] = WithTimeout(Context::Background(), 150ms);
  auto line = connection->ReadLine(ctx, 100);
  // Called after the read has returned, so that the read can end by the timeout and not by this
  // cancel.
  cancel();
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().Is(DeadlineExceeded)) << line.error().Text();
}

TEST(Connection, CloseFromAnotherThreadEndsABlockedRead) {
  ScriptedServer server(SendThenHold(""));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  // Captures the pointer by reference, which holds because the thread is joined before connection
  // goes out of scope.
  std::thread closer([&connection] {
    std::this_thread::sleep_for(100ms);
    connection->Close();
  });
  auto some = connection->ReadSome(Context::Background(), 100);
  closer.join();
  ASSERT_FALSE(some);
  EXPECT_TRUE(some.error().Is(kClosed)) << some.error().Text();
  // Closing a connection that is already closed must also return normally.
  connection->Close();
}

TEST(Connection, AlreadyCancelledContextFailsAtOnce) {
  ScriptedServer server(SendThenHold("* OK ready\r\n"));
  auto connection = MustDial(server.port());
  ASSERT_TRUE(connection);
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the read starts, although the peer sends a complete line: the state of the
  // context wins over data that could be delivered.
  cancel();
  auto line = connection->ReadLine(ctx, 100);
  ASSERT_FALSE(line);
  EXPECT_TRUE(line.error().Is(Canceled));
}

TEST(Dial, AcceptsIPv6LiteralsInBrackets) {
  ScriptedServer server(SendThenHold("hello\r\n"), /*ipv6=*/true);
  // Both spellings of the address must reach the same listener. The first connection is destroyed
  // at the end of its round, which lets its script finish.
  for (const char* host : {"[::1]", "::1"}) {
    SCOPED_TRACE(host);
    auto connection = MustDial(server.port(), host);
    ASSERT_TRUE(connection);
    auto line = connection->ReadLine(Context::Background(), 100);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "hello");
  }
}

TEST(Dial, RefusedPortIsConnectFailed) {
  // A bound socket that does not listen refuses connections and keeps the
  // port from being taken by a parallel test.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  // Zero initialisation leaves sin_port at 0, which makes bind pick a free port.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Reads back the port that bind chose. The descriptor stays open until Dial has returned, so the
  // port remains reserved during the attempt.
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto dialled = Dial(Context::Background(), "127.0.0.1", ntohs(address.sin_port));
  ::close(fd);
  ASSERT_FALSE(dialled);
  EXPECT_TRUE(dialled.error().Is(kConnectFailed)) << dialled.error().Text();
}

TEST(Dial, ResolvesLocalhost) {
  ScriptedServer server(SendThenHold("hi\r\n"));
  // Passes a name instead of the default numeric address, so Dial has to resolve it first.
  auto connection = MustDial(server.port(), "localhost");
  ASSERT_TRUE(connection);
  auto line = connection->ReadLine(Context::Background(), 100);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "hi");
}

TEST(Dial, CancelledContextFailsWithCanceled) {
  ScriptedServer server(SendThenHold(""));
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The server is up and its port is valid, so the cancelled context is the one reason for Dial to
  // fail.
  cancel();
  auto dialled = Dial(ctx, "localhost", static_cast<std::uint16_t>(server.port()));
  ASSERT_FALSE(dialled);
  EXPECT_TRUE(dialled.error().Is(Canceled)) << dialled.error().Text();
}

}  // namespace
}  // namespace quorvel::net
