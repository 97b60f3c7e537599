/*
 * Runs the HTTP client against servers inside the test process and checks both what the caller
 * gets back and what reached the wire. A typical test registers routes on a peer, starts it, sends
 * a request through Client::Do and then reads the peer's log of requests. Handlers run on server
 * threads, so they share state with the test body only through captured references. Failures are
 * matched by error code, not by message text.
 */
#include "adapters/http/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/http_peer.h"
#include "support/process.h"
#include "support/test_ca.h"

namespace quorvel::http {
namespace {

using namespace std::chrono_literals;
using testsupport::HTTPPeer;

// Holds a route's answer back until the test lets it go (or 5 s pass), so a
// slow server does not slow the test's teardown.
class Hold {
 public:
  void Wait() {
    // Up to 500 polls of 10 ms give the 5 s bound. Polling means a release is noticed at the next
    // wake-up, about 10 ms later at most.
    for (int i = 0; i < 500 && !released_; ++i) std::this_thread::sleep_for(10ms);
  }
  void Release() { released_ = true; }

 private:
  // Atomic because server threads poll it while the test thread sets it.
  std::atomic<bool> released_{false};
};

Request Get(std::string url) {
  Request r;
  r.url = std::move(url);
  return r;
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may no
  // longer be valid once the variable is changed.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable did not exist, so it is removed rather than set to an
  // empty string, which programs can tell apart.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the callers pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(HTTPClient, ExchangesARequestOverVerifiedTLS) {
  HTTPPeer peer;
  // Written by the handler on a server thread and read only after Do has returned the answer to
  // that same request.
  std::string receivedBody;
  peer.server().Post("/echo", [&](const httplib::Request& req, httplib::Response& res) {
    receivedBody = req.body;
    res.set_header("Set-Cookie", "session=1");
    res.set_header("X-Answer", "yes");
    res.set_content("answer:" + req.body, "application/json");
  });
  peer.server().Get("/again", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  peer.Start();

  Client client;
  Request post;
  post.method = "POST";
  post.url = peer.Origin() + "/echo";
  post.headers = {{"Authorization", "Bearer key-123"}, {"Content-Type", "application/json"}};
  post.body = R"({"q":1})";
  auto response = client.Do(Context::Background(), post);
  // ASSERT leaves the test here on failure, so the dereferences below only happen on a result that
  // holds a response.
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"(answer:{"q":1})");
  // The header was sent as X-Answer and is asked for in lower case, so the lookup must ignore
  // case.
  EXPECT_EQ(response->Find("x-answer").value_or(""), "yes");
  // "answer:" is 7 bytes and the echoed body another 7, which makes 14.
  EXPECT_EQ(response->contentLength, 14u);
  EXPECT_EQ(receivedBody, R"({"q":1})");

  // The same client makes a second request after the server set a cookie, which is what gives the
  // Cookie check below its meaning.
  auto again = client.Do(Context::Background(), Get(peer.Origin() + "/again"));
  ASSERT_TRUE(again) << again.error().Text();
  const auto seen = peer.Seen();
  // Guards the indexing below: entry 0 is the POST and entry 1 the GET, in the order they were
  // sent.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.find("Authorization")->second, "Bearer key-123");
  EXPECT_EQ(seen[0].headers.count("Expect"), 0u);
  // No cookie engine, and nothing compressed unless asked for.
  EXPECT_EQ(seen[1].headers.count("Cookie"), 0u);
  EXPECT_EQ(seen[1].headers.count("Accept-Encoding"), 0u);
}

TEST(HTTPClient, ReturnsARedirectWithoutFollowingIt) {
  HTTPPeer peer;
  peer.server().Get("/a/from", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "../to?x=1");
  });
  peer.Start();
  Client client;
  auto response = client.Do(Context::Background(), Get(peer.Origin() + "/a/from"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->status, 302);
  // The relative Location is resolved against the request URL: from /a/from, "../to?x=1" climbs
  // out of /a and gives /to?x=1.
  EXPECT_EQ(response->redirectURL, peer.Origin() + "/to?x=1");
  // One request at the peer shows that the client only reported the target and did not fetch it.
  EXPECT_EQ(peer.Seen().size(), 1u);
}

TEST(HTTPClient, BoundsHeadersAndDecodedBodies) {
  constexpr std::size_t kLimit = 1000;
  HTTPPeer peer;
  auto& s = peer.server();
  s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kLimit, 'a'), "application/octet-stream");
  });
  s.Get("/fixed", [](const httplib::Request&, httplib::Response& res) {
    // One byte over, with the length known up front, so the client can refuse on the announced
    // 1001 bytes.
    res.set_content(std::string(kLimit + 1, 'a'), "application/octet-stream");
  });
  s.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // The check is "greater than", so the piece at offset 1000
                                       // is still written: eleven pieces, 1100 bytes. No length is
                                       // announced, so the client has to count as the data
                                       // arrives.
                                       if (offset > kLimit) {
                                         sink.done();
                                         return true;
                                       }
                                       const std::string piece(100, 'c');
                                       return sink.write(piece.data(), piece.size());
                                     });
  });
  // Compresses to a few dozen bytes; only the decoded size counts.
  s.Get("/gzip", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kLimit + 1, 'z'), "text/plain");
  });
  s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
    // The values alone come to 40 * 40 = 1600 bytes, well over the 1024 allowed, while the body
    // stays small enough that only the header cap can fail.
    for (int i = 0; i < 40; ++i)
      res.set_header("X-Filler-" + std::to_string(i), std::string(40, 'h'));
    res.set_content("small", "text/plain");
  });
  peer.Start();

  ClientOptions options;
  options.maxBodyBytes = kLimit;
  options.maxHeaderBytes = 1024;
  // Without this the client would not ask for compression, and the gzip case would merely repeat
  // the fixed-length one.
  options.acceptEncoding = true;
  // One client serves every case, so it must stay usable after a transfer that was cut off for
  // size.
  Client client(options);
  struct Case {
    const char* name;
    const char* path;
    const Code* error;  // null: succeeds
  };
  const Case cases[] = {
      {"body of exactly the limit", "/exact", nullptr},
      {"announced length one over", "/fixed", &kBodyTooLarge},
      {"chunked body running over", "/chunked", &kBodyTooLarge},
      {"compressed body decoding over", "/gzip", &kBodyTooLarge},
      {"header block over its cap", "/headers", &kHeadersTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client.Do(Context::Background(), Get(peer.Origin() + c.path));
    if (c.error == nullptr) {
      ASSERT_TRUE(response) << response.error().Text();
      EXPECT_EQ(response->body.size(), kLimit);
    } else {
      ASSERT_FALSE(response);
      EXPECT_TRUE(response.error().Is(*c.error)) << response.error().Text();
    }
  }
  // Each case sends one request in table order, so index 3 is the gzip case.
  EXPECT_EQ(peer.Seen().at(3).headers.count("Accept-Encoding"), 1u);
}

TEST(HTTPClient, StreamsTheBodyAfterTheHeaders) {
  HTTPPeer peer;
  peer.server().Get("/stream", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       // Each event is 15 bytes, so offsets 0 and 15 write one and
                                       // offset 30 ends the stream after two.
                                       if (offset >= 30) {
                                         sink.done();
                                         return true;
                                       }
                                       return sink.write("data: 0123456\n\n", 15);
                                     });
  });
  peer.server().Get("/refused", [](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content("no", "text/plain");
  });
  peer.Start();
  Client client;

  std::vector<int> statuses;
  std::string streamed;
  Request stream = Get(peer.Origin() + "/stream");
  // Returning an empty Error tells the client to go on. The check inside proves the order: no body
  // chunk may have been delivered before the headers are.
  stream.onHeaders = [&](const Response& head) {
    statuses.push_back(head.status);
    EXPECT_TRUE(streamed.empty());
    return Error();
  };
  stream.onBody = [&](std::string_view chunk) {
    streamed.append(chunk);
    return Error();
  };
  auto response = client.Do(Context::Background(), stream);
  ASSERT_TRUE(response) << response.error().Text();
  // A vector, not a single status, so that a second call of onHeaders would also fail the test.
  EXPECT_EQ(statuses, std::vector<int>{200});
  EXPECT_EQ(streamed, "data: 0123456\n\ndata: 0123456\n\n");
  // Bytes handed to onBody are not collected in the response as well.
  EXPECT_TRUE(response->body.empty());

  // Static, so the lambda below can use it without capturing anything.
  static constexpr Code kRefused{"refused by the caller"};
  Request refused = Get(peer.Origin() + "/refused");
  bool bodySeen = false;
  // Any status but 200 turns into the caller's own error, which ends the transfer; the peer
  // answers 401 here.
  refused.onHeaders = [](const Response& head) { return head.status == 200 ? Error() : kRefused; };
  refused.onBody = [&](std::string_view) {
    bodySeen = true;
    return Error();
  };
  auto stopped = client.Do(Context::Background(), refused);
  ASSERT_FALSE(stopped);
  // The code returned by the callback comes back from Do as it was, not replaced by a transport
  // error.
  EXPECT_TRUE(stopped.error().Is(kRefused));
  EXPECT_FALSE(bodySeen);
}

TEST(HTTPClient, TimeLimitsAndTheCallersContext) {
  HTTPPeer peer;
  Hold hold;
  peer.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    hold.Wait();
    res.set_content("late", "text/plain");
  });
  peer.Start();

  // Each row makes one limit short, 150 ms, and leaves the others at 30 s or unset, so the
  // expected code can only come from that limit. The client's own limits report kTimedOut, while
  // the caller's context reports its own reason.
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> headerTimeout;
    std::chrono::milliseconds timeout;
    std::optional<std::chrono::milliseconds> callerDeadline;
    bool cancelled;
    const Code& error;
  };
  const Case cases[] = {
      {"headers slower than their limit", 150ms, 30s, std::nullopt, false, kTimedOut},
      {"whole request over its limit", std::nullopt, 150ms, std::nullopt, false, kTimedOut},
      {"caller's deadline first", std::nullopt, 30s, 150ms, false, DeadlineExceeded},
      {"caller cancels", std::nullopt, 30s, std::nullopt, true, Canceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClientOptions options;
    options.headerTimeout = c.headerTimeout;
    options.timeout = c.timeout;
    Client client(options);
    // Both calls return a context together with its cancel function, so the rest of the loop need
    // not know which one was used.
    auto [ctx, cancel] = c.callerDeadline ? WithTimeout(Context::Background(), *c.callerDeadline)
                                          : WithCancel(Context::Background());
    std::thread canceller;
    if (c.cancelled) {
      // The init-capture copies the function, since C++17 does not let a lambda capture a
      // structured binding by name.
      canceller = std::thread([cancel = cancel] {
        std::this_thread::sleep_for(150ms);
        cancel();
      });
    }
    const auto start = std::chrono::steady_clock::now();
    auto response = client.Do(ctx, Get(peer.Origin() + "/slow"));
    const auto took = std::chrono::steady_clock::now() - start;
    // Joined before any ASSERT can leave the test, because destroying a std::thread that is still
    // joinable terminates the process.
    if (canceller.joinable()) canceller.join();
    // Releases the context in every case; in the cancelling row this is the second call, so cancel
    // must accept being repeated.
    cancel();
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Is(c.error)) << response.error().Text();
    // Far below the 5 s the server would hold the answer.
    EXPECT_LT(took, 4s);
  }
  // Lets the handlers still waiting finish now, so the peer's shutdown does not have to sit out
  // the rest of their 5 s.
  hold.Release();
}

TEST(HTTPClient, RefusesAnUntrustedCertificate) {
  testsupport::TempDir dir("quorvel-other-ca");
  const auto other = testsupport::MakeTestCA(dir.path());
  testsupport::SharedTestCA();  // the client trusts only the shared CA
  // This server presents a certificate from a CA made just for this test, so it is reachable and
  // speaks TLS but does not chain to the shared one.
  httplib::SSLServer server(other.certFile.c_str(), other.keyFile.c_str());
  server.Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "text/plain");
  });
  // Binding comes before the serving thread starts, so the port is known here and can go into the
  // URL.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(1ms);

  Client client;
  auto response =
      client.Do(Context::Background(), Get("https://127.0.0.1:" + std::to_string(port) + "/"));
  // Stopped and joined before the first ASSERT, since an early return with the thread still
  // joinable would terminate the process.
  server.stop();
  serving.join();
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(kTLSFailed)) << response.error().Text();
}

TEST(HTTPClient, IgnoresTheProxyEnvironment) {
  HTTPPeer proxy(false);
  proxy.Start();
  HTTPPeer target(false);
  target.server().Get("/direct", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("direct", "text/plain");
  });
  target.Start();
  const std::string proxyURL = proxy.Origin();
  // Both spellings point at a recording peer, and they are set before the client is created. A
  // client that honoured any of them would send its request there, which the empty log below rules
  // out.
  ScopedEnv a("http_proxy", proxyURL), b("HTTP_PROXY", proxyURL), c("all_proxy", proxyURL),
      d("ALL_PROXY", proxyURL);

  Client client;
  auto response = client.Do(Context::Background(), Get(target.Origin() + "/direct"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->body, "direct");
  EXPECT_TRUE(proxy.Seen().empty());
}

TEST(HTTPClient, ConnectsOnlyWhereTheHookAllows) {
  HTTPPeer peer;
  peer.server().Get("/img", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Host"), "text/plain");
  });
  peer.Start();
  const auto port = static_cast<std::uint16_t>(peer.port());
  // This address lies in a range reserved for documentation, so a connection made to it by mistake
  // would not reach the peer.
  const auto pinned = *IPAddress::Parse("198.51.100.7");

  // Guards the list whichever thread the client calls the hook on.
  std::mutex mu;
  std::vector<std::string> asked;
  Request request = Get("https://img.example.com:" + std::to_string(port) + "/img");
  // The pin supplies the address for this name and port, so the request does not depend on a DNS
  // lookup.
  request.pins = {{"img.example.com", port, {pinned}}};
  // The pinned address stands for the loopback peer; TLS still verifies the name.
  request.connect = [&](const Endpoint& address) -> std::optional<Endpoint> {
    std::lock_guard lock(mu);
    asked.push_back(address.ToString());
    if (address.address != pinned) return std::nullopt;
    return Endpoint{*IPAddress::Parse("127.0.0.1"), address.port};
  };
  Client client;
  auto response = client.Do(Context::Background(), request);
  ASSERT_TRUE(response) << response.error().Text();
  // The Host header keeps the name and port of the URL, not the address that was dialled.
  EXPECT_EQ(response->body, "img.example.com:" + std::to_string(port));
  // Exactly one entry: the hook was asked once, with the pinned address and not the loopback one
  // it returned.
  EXPECT_EQ(asked, std::vector<std::string>{"198.51.100.7:" + std::to_string(port)});

  Request refused = Get(peer.Origin() + "/img");
  // Returning no endpoint forbids the connection, even to a peer that is up and would answer.
  refused.connect = [](const Endpoint&) -> std::optional<Endpoint> { return std::nullopt; };
  auto failed = client.Do(Context::Background(), refused);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(kConnectFailed)) << failed.error().Text();
  // Only the first request arrived, so the refused one was stopped before anything was sent.
  EXPECT_EQ(peer.Seen().size(), 1u);
}

TEST(HTTPClient, ReachesAServiceNameThroughTheConnectToSeam) {
  HTTPPeer peer;
  peer.server().Get("/token", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("token", "text/plain");
  });
  peer.Start();
  ClientOptions options;
  // The entry reads as name, port, then the address and port to use instead. The URL below has no
  // port, so it means 443 for https and matches.
  options.connectTo = {"login.example.net:443:127.0.0.1:" + std::to_string(peer.port())};
  Client client(options);
  auto response = client.Do(Context::Background(), Get("https://login.example.net/token"));
  ASSERT_TRUE(response) << response.error().Text();
  EXPECT_EQ(response->body, "token");
}

// The first three rows must fail on the URL itself; the last is well formed and fails only at name
// lookup, since the .invalid domain is reserved and does not resolve.
TEST(HTTPClient, RefusesOtherSchemesAndUnresolvableHosts) {
  Client client;
  struct Case {
    const char* name;
    const char* url;
    const Code& error;
  };
  const Case cases[] = {
      {"ftp", "ftp://127.0.0.1/file", kInvalidURL},
      {"file", "file:///etc/passwd", kInvalidURL},
      {"no URL at all", "not a url", kInvalidURL},
      {"a name that does not resolve", "https://no-such-host.invalid/", kResolveFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = client.Do(Context::Background(), Get(c.url));
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().Is(c.error)) << response.error().Text();
  }
}

}  // namespace
}  // namespace quorvel::http
