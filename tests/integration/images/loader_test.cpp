// The image loader against a real store and a real HTTPS image server on
// loopback, reached under public-looking names through the test network.
#include "adapters/images/loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "adapters/images/errors.h"
#include "adapters/storage/sqlite/store.h"
#include "bridge/mailbox.h"
#include "core/codes.h"
#include "core/crypto.h"
#include "modules/accounts/receiving.h"
#include "modules/mail/service.h"
#include "support/http_peer.h"
#include "support/image_network.h"
#include "support/process.h"

namespace quorvel::images {
namespace {

using namespace std::chrono_literals;
using testsupport::HTTPPeer;
using testsupport::ImageTestNetwork;

// The fixture's single account. SetUp creates it and Message builds its keys from it, so both must
// use the same ID.
constexpr char kAccount[] = "acct-1";
// The address the test resolver gives for the public names. Tests compare it with what the loader
// asked to connect to, although the peers run on loopback.
constexpr char kPublic[] = "93.184.216.34";

// Most significant byte first, as PNG stores its numbers: 6000 is 0x1770 and becomes 00 00 17 70.
// The braces choose the initializer-list constructor, so zero bytes stay in the string.
std::string BE32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG signature and IHDR chunk: all the loader reads.
std::string Png(std::uint32_t width, std::uint32_t height, std::size_t size = 0) {
  // Chunk length 13 covers width, height and the five bytes after them. Those five need an
  // explicit length, since a plain C string would end at the first zero. The last four bytes,
  // where the checksum belongs, are left zero, so these images work only while the loader does not
  // verify it.
  std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + BE32(13) + "IHDR" + BE32(width) +
                    BE32(height) + std::string("\x08\x06\x00\x00\x00", 5) + BE32(0);
  // Pads with zeros so a test can hit the byte limit exactly. The header alone is 33 bytes, and a
  // smaller size, including the default 0, leaves it whole.
  if (png.size() < size) png.resize(size, '\0');
  return png;
}

std::string DataURL(const std::string& format, const std::string& bytes) {
  return "data:image/" + format + ";base64," + Base64Encode(bytes);
}

// Restores an environment variable when the test ends.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv runs, because the pointer from getenv may no longer be valid once the
    // variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // An empty optional means the variable was not set, so it is removed again. One that was set to
  // an empty string is put back as empty.
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each test gets fresh peers, resolver, store and loader. It stores its HTML with Message, asks
// for a source with Load, then checks the requests the peers saw and the connections the network
// recorded.
class ImageLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = https_.server();
    s.Get("/a.png", [](const httplib::Request&, httplib::Response& res) {
      // Served as something else: the bytes decide.
      res.set_content(Png(16, 16), "text/html");
    });
    // 16 by 16 in GIF's little-endian 16-bit fields. The number from the path is appended, so each
    // numbered image has different bytes.
    s.Get(R"(/n/(\d+)\.gif)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("GIF89a" + std::string("\x10\x00\x10\x00", 4) + req.matches[1].str(),
                      "image/gif");
    });
    // /hop/N reaches /a.png in N + 1 redirects: /hop/2 goes to /hop/1, /hop/0 and then /a.png,
    // which is three. All but the last Location are relative, so the loader must resolve them
    // against the current URL.
    s.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      const int left = std::stoi(req.matches[1].str());
      res.status = 302;
      res.set_header("Location", left == 0 ? "https://img.example.com/a.png"
                                           : "/hop/" + std::to_string(left - 1));
    });
    s.Get("/to-local", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "https://printer.local/a.png");
    });
    s.Get("/to-private", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "https://intranet.example.com/a.png");
    });
    s.Get("/to-same-host", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/a.png");
    });
    s.Get("/big-fixed.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Png(16, 16, kMaxImageBytes + 1), "image/png");
    });
    // No total length is announced, so the limit has to be enforced while reading. With 5 MiB, 80
    // pieces of 65536 bytes reach the limit exactly; the offset is not yet greater than it, so an
    // 81st piece goes out before the body ends.
    s.Get("/big-chunked.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("image/png", [](size_t offset, httplib::DataSink& sink) {
        if (offset > kMaxImageBytes) {
          sink.done();
          return true;
        }
        const std::string piece = offset == 0 ? Png(16, 16, 65536) : std::string(65536, '\0');
        return sink.write(piece.data(), piece.size());
      });
    });
    // Both limits are met exactly: 4000 x 6000 is 24,000,000 pixels, and padding brings the body
    // to kMaxImageBytes.
    s.Get("/just-fits.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Png(4000, 6000, kMaxImageBytes), "image/png");
    });
    s.Get("/huge.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Png(6000, 5000), "image/png");
    });
    s.Get("/empty.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Png(0, 16), "image/png");
    });
    s.Get("/logo.svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"/>)",
                      "image/svg+xml");
    });
    s.Get("/icon.bmp", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string("BM") + std::string(60, '\0'), "image/bmp");
    });
    // The body is an image the loader would accept, which leaves the status as the sole reason to
    // refuse it.
    s.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(Png(16, 16), "image/png");
    });
    // Holds the request until a test sets release_, counting it in waiting_ meanwhile. The 500
    // turns of 10 ms cap the wait at about 5 s, so a test that ends early cannot block the peer
    // for good.
    s.Get(R"(/slow/(\d+)\.png)", [this](const httplib::Request&, httplib::Response& res) {
      ++waiting_;
      for (int i = 0; i < 500 && !release_; ++i) std::this_thread::sleep_for(10ms);
      --waiting_;
      res.set_content(Png(8, 8), "image/png");
    });
    https_.Start();
    http_.server().Get("/plain.png", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Png(2, 2), "image/png");
    });
    http_.Start();

    network_ = std::make_shared<ImageTestNetwork>(https_.port(), http_.port());
    // The outer list holds successive lookups, the inner one the addresses a lookup returns. A
    // single entry has to serve repeated lookups, since a redirect chain looks img.example.com up
    // once per hop.
    network_->Answer("img.example.com", {{kPublic}});
    network_->Answer("cdn.example.net", {{"2606:4700::1111", kPublic}});
    network_->Answer("intranet.example.com", {{"10.0.0.1"}});
    // One private address must be enough to refuse the name, even when a public one comes first.
    network_->Answer("mixed.example.com", {{kPublic, "10.0.0.1"}});
    network_->Answer("cgnat.example.com", {{"100.64.1.1"}});
    network_->Answer("mapped.example.com", {{"::ffff:127.0.0.1"}});

    auto opened =
        sqlite::Store::Open(Context::Background(), (dir_.path() / "mailbox.db").string(), "");
    ASSERT_TRUE(opened) << opened.error().Text();
    store_ = *opened;
    accounts::Record record;
    record.Account.ID = kAccount;
    record.Account.Provider = "gmail";
    record.Account.Email = "test@example.com";
    record.CredentialRef = kAccount;
    ASSERT_FALSE(store_->CreateAccount(Context::Background(), record));
    UseClient(ClientOptions());
  }

  void TearDown() override {
    // Lets held /slow handlers return at once instead of after their 5 s. StopsSlowHeaders leaves
    // one waiting.
    release_ = true;
    // A failed assertion in SetUp still leads here, possibly before the store was opened.
    if (store_) store_->Close();
  }

  // Replaces the loader but keeps the store and the network, so a test can change client options
  // after SetUp.
  void UseClient(http::ClientOptions options) {
    loader_ =
        std::make_shared<Loader>(store_, std::make_shared<const http::Client>(options), network_);
  }

  // Stores a message whose HTML body is `html`; the store names it by its UID.
  mail::MessageKey Message(const std::string& html) {
    accounts::Incoming incoming;
    incoming.Message.AccountID = kAccount;
    incoming.Message.Subject = "images";
    incoming.Message.Folder = "inbox";
    incoming.Message.ReceivedAt = "2026-12-01T10:00:00Z";
    incoming.Message.Body = std::vector<std::string>{"text"};
    incoming.Message.HTMLBody = html;
    incoming.UIDValidity = 1;
    // Counting up gives each message of a test its own UID and so its own key.
    incoming.UID = ++uid_;
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one.
    EXPECT_FALSE(store_->SaveIncoming(Context::Background(), kAccount, incoming));
    return {kAccount, accounts::InboxID(incoming.UIDValidity, incoming.UID)};
  }

  Result<std::string> Load(const mail::MessageKey& key, const std::string& source,
                           const Context& ctx = Context::Background()) {
    return loader_->Load(ctx, {key, source});
  }

  // Declared first and so destroyed last, after the peers and the store that has its file here.
  testsupport::TempDir dir_{"quorvel-images"};
  HTTPPeer https_;
  HTTPPeer http_{false};
  std::shared_ptr<ImageTestNetwork> network_;
  std::shared_ptr<sqlite::Store> store_;
  std::shared_ptr<Loader> loader_;
  std::uint32_t uid_ = 0;
  // Changed on the peer's handler threads and read on the test thread, hence atomic.
  std::atomic<int> waiting_{0};
  std::atomic<bool> release_{false};
};

TEST_F(ImageLoaderTest, FetchesAReferencedImageOnceAndCachesIt) {
  const auto key = Message(R"(<p>hi</p><img src="https://img.example.com/a.png">)");
  auto first = Load(key, "https://img.example.com/a.png");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(*first, DataURL("png", Png(16, 16)));
  ASSERT_EQ(https_.Seen().size(), 1u);
  const auto seen = https_.Seen().at(0);
  EXPECT_EQ(seen.path, "/a.png");
  EXPECT_EQ(seen.headers.find("User-Agent")->second, "Quorvel/0.1 image-loader");
  EXPECT_EQ(seen.headers.find("Accept")->second, "image/png,image/jpeg,image/gif,image/webp");
  EXPECT_EQ(seen.headers.count("Accept-Encoding"), 0u);
  EXPECT_EQ(seen.headers.count("Cookie"), 0u);
  EXPECT_EQ(network_->Connections(), std::vector<std::string>{std::string(kPublic) + ":443"});

  auto again = Load(key, "https://img.example.com/a.png");
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(https_.Seen().size(), 1u);
  // Neither a request nor a lookup was added, so the second result came from the cache without
  // touching the network.
  EXPECT_EQ(network_->Lookups().size(), 1u);
}

TEST_F(ImageLoaderTest, FetchesProtocolRelativeAndPlainHTTPImages) {
  // The raw string needs its own delimiter because the closing parenthesis of url(...) is followed
  // by a quote, which would end an ordinary one. The HTML gives this image no scheme, and the
  // loader is asked for it as https.
  const auto key = Message(R"h(<div style="background:url('//cdn.example.net/n/1.gif')">)h"
                                 R"(<img src="http://img.example.com/plain.png"></div>)");
  auto relative = Load(key, "https://cdn.example.net/n/1.gif");
  ASSERT_TRUE(relative) << relative.error().Text();
  EXPECT_EQ(relative->rfind("data:image/gif;base64,", 0), 0u);
  auto plain = Load(key, "http://img.example.com/plain.png");
  ASSERT_TRUE(plain) << plain.error().Text();
  EXPECT_EQ(*plain, DataURL("png", Png(2, 2)));
  // The IPv6 address came first and is connected first.
  EXPECT_EQ(network_->Connections(),
            (std::vector<std::string>{"[2606:4700::1111]:443", std::string(kPublic) + ":80"}));
}

TEST_F(ImageLoaderTest, RefusesWithoutConnectingAnywhere) {
  // From port 8080 onwards, each refused source is present in this HTML. If it were missing, it
  // would be refused as unreferenced with the same error code, and the check on its form or
  // address would go untested.
  const std::string html =
      R"(<a href="https://img.example.com/link.png">x</a>)"
      R"(<img srcset="https://img.example.com/set.png 2x" src="https://img.example.com/a.png">)"
      R"(<img src="//img.example.com/a.png">)"
      R"(<img src="http://img.example.com:8080/a.png"><img src="ftp://img.example.com/a.png">)"
      R"(<img src="https://user:pw@img.example.com/a.png"><img src="http://localhost./a.png">)"
      R"(<img src="http://x.local./a.png">)"
      "<img src=\"http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88"
      "\xEF\xBD\x8F\xEF\xBD\x93\xEF\xBD\x94/a.png\">"
      R"(<img src="http://127.0.0.1/a.png"><img src="http://[::ffff:127.0.0.1]/a.png">)"
      R"(<img src="http://[::7f00:1]/a.png"><img src="http://100.64.1.1/a.png">)"
      R"(<img src="http://0.0.0.0/a.png"><img src="http://[fe80::1]/a.png">)"
      R"(<img src="http://[fc00::1]/a.png"><img src="https://mixed.example.com/a.png">)"
      R"(<img src="https://cgnat.example.com/a.png"><img src="https://mapped.example.com/a.png">)"
      R"(<img src="https://intranet.example.com/a.png">)";
  const auto key = Message(html);
  struct Case {
    const char* name;
    std::string source;
  };
  const Case cases[] = {
      {"not in the message", "https://img.example.com/other.png"},
      {"only a link's href", "https://img.example.com/link.png"},
      {"only in srcset", "https://img.example.com/set.png"},
      {"case differs from the HTML", "https://IMG.example.com/a.png"},
      {"the raw protocol-relative text", "//img.example.com/a.png"},
      {"port 8080", "http://img.example.com:8080/a.png"},
      {"ftp", "ftp://img.example.com/a.png"},
      {"user information", "https://user:pw@img.example.com/a.png"},
      {"localhost with a trailing dot", "http://localhost./a.png"},
      {"mDNS name with a trailing dot", "http://x.local./a.png"},
      {"full-width localhost",
       "http://\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x88\xEF\xBD"
       "\x8F\xEF\xBD\x93\xEF\xBD\x94/a.png"},
      {"loopback literal", "http://127.0.0.1/a.png"},
      {"IPv4-mapped loopback", "http://[::ffff:127.0.0.1]/a.png"},
      {"IPv4-compatible loopback", "http://[::7f00:1]/a.png"},
      {"shared address space", "http://100.64.1.1/a.png"},
      {"unspecified", "http://0.0.0.0/a.png"},
      {"link-local IPv6", "http://[fe80::1]/a.png"},
      {"unique local IPv6", "http://[fc00::1]/a.png"},
      {"a name with a public and a private address", "https://mixed.example.com/a.png"},
      {"a name in the shared address space", "https://cgnat.example.com/a.png"},
      {"a name resolving to mapped loopback", "https://mapped.example.com/a.png"},
      {"a name resolving to a private address", "https://intranet.example.com/a.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Load(key, c.source);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().Is(kInvalidArgument)) << image.error().Text();
  }
  // Checked after the loop, so a connection made by one of the cases shows up here. Lookups are
  // not checked, because names with private addresses must be resolved before they can be refused.
  EXPECT_TRUE(network_->Connections().empty());
  EXPECT_TRUE(https_.Seen().empty());
  EXPECT_TRUE(http_.Seen().empty());
}

TEST_F(ImageLoaderTest, FollowsThreeCheckedRedirectsAndNoMore) {
  const auto key = Message(R"(<img src="https://img.example.com/hop/2">)"
                                 R"(<img src="https://img.example.com/hop/3">)"
                                 R"(<img src="https://img.example.com/to-local">)"
                                 R"(<img src="https://img.example.com/to-private">)");
  auto three = Load(key, "https://img.example.com/hop/2");
  ASSERT_TRUE(three) << three.error().Text();
  EXPECT_EQ(*three, DataURL("png", Png(16, 16)));
  // The requests are /hop/2, /hop/1, /hop/0 and /a.png.
  EXPECT_EQ(https_.Seen().size(), 4u);

  struct Case {
    const char* name;
    std::string source;
    const Code& error;
    std::size_t requests;  // reaching the server
  };
  // /hop/3, /hop/2, /hop/1 and /hop/0 are requested, which makes 4; the last one's redirect is the
  // fourth and is not followed. The other two cases stop after the one request that returned the
  // redirect, and the .local host yields a different code from the private address.
  const Case cases[] = {
      {"a fourth redirect", "https://img.example.com/hop/3", kInvalidArgument, 4},
      {"to a .local host", "https://img.example.com/to-local", kImageUnavailable, 1},
      {"to a host with a private address", "https://img.example.com/to-private", kInvalidArgument,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The peers and the network keep counting for the whole test, so each case compares with the
    // counts taken just before it.
    const auto before = https_.Seen().size();
    const auto connections = network_->Connections().size();
    auto image = Load(key, c.source);
    ASSERT_FALSE(image);
    EXPECT_TRUE(image.error().Is(c.error)) << image.error().Text();
    EXPECT_EQ(https_.Seen().size() - before, c.requests);
    // Equal counts mean that each hop opened its own connection and that the refused target got
    // none.
    EXPECT_EQ(network_->Connections().size() - connections, c.requests);
  }
  for (const auto& connected : network_->Connections()) {
    EXPECT_EQ(connected, std::string(kPublic) + ":443");
  }
}

TEST_F(ImageLoaderTest, ARebindingResolverNeverGetsAnUncheckedAddressConnected) {
  // Public on the first lookup, loopback and private afterwards.
  network_->Answer("img.example.com", {{kPublic}, {"127.0.0.1"}, {"10.0.0.1"}});
  // The first hop sees the public address, and the redirect to the same host triggers the second
  // lookup, which gives 127.0.0.1. A further lookup between check and connection would break the
  // count of 2 below.
  const auto key = Message(R"(<img src="https://img.example.com/to-same-host">)");
  auto image = Load(key, "https://img.example.com/to-same-host");
  ASSERT_FALSE(image);
  EXPECT_TRUE(image.error().Is(kInvalidArgument)) << image.error().Text();
  // Each hop looked the name up once, and only the checked address was used.
  EXPECT_EQ(network_->Lookups().size(), 2u);
  EXPECT_EQ(network_->Connections(), std::vector<std::string>{std::string(kPublic) + ":443"});
  EXPECT_EQ(https_.Seen().size(), 1u);
}

TEST_F(ImageLoaderTest, AcceptsOnlySmallRasterImages) {
  // Each path of the cases below must be listed here. One left out would be refused as not in the
  // message, also with kInvalidArgument, and its case would pass without testing the image.
  const char* const sources[] = {"/just-fits.png", "/big-fixed.png", "/big-chunked.png",
                                 "/huge.png",      "/empty.png",     "/logo.svg",
                                 "/icon.bmp",      "/missing.png"};
  std::string html;
  for (const char* s : sources)
    html += "<img src=\"https://img.example.com" + std::string(s) + "\">";
  const auto key = Message(html);
  struct Case {
    const char* name;
    const char* path;
    bool accepted;
  };
  const Case cases[] = {
      {"exactly 5 MiB and 24,000,000 pixels", "/just-fits.png", true},
      {"5 MiB + 1 with a fixed length", "/big-fixed.png", false},
      {"5 MiB + 1 chunked", "/big-chunked.png", false},
      {"a header claiming 6000 x 5000", "/huge.png", false},
      {"zero width", "/empty.png", false},
      {"SVG", "/logo.svg", false},
      {"BMP", "/icon.bmp", false},
      {"status 404 with an image", "/missing.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = Load(key, std::string("https://img.example.com") + c.path);
    if (c.accepted) {
      ASSERT_TRUE(image) << image.error().Text();
      EXPECT_EQ(image->rfind("data:image/png;base64,", 0), 0u);
    } else {
      ASSERT_FALSE(image);
      EXPECT_TRUE(image.error().Is(kInvalidArgument)) << image.error().Text();
    }
  }
}

TEST_F(ImageLoaderTest, StopsSlowHeaders) {
  http::ClientOptions options = ClientOptions();
  // Far below the 5 s for which the handler holds its answer back; the test body never sets
  // release_.
  options.headerTimeout = 200ms;
  UseClient(options);
  const auto key = Message(R"(<img src="https://img.example.com/slow/1.png">)");
  const auto start = std::chrono::steady_clock::now();
  auto image = Load(key, "https://img.example.com/slow/1.png");
  ASSERT_FALSE(image);
  // The same error matches two codes, the loader's general one and the client's specific cause.
  EXPECT_TRUE(image.error().Is(kImageUnavailable)) << image.error().Text();
  EXPECT_TRUE(image.error().Is(http::kTimedOut)) << image.error().Text();
  // Less than the handler's 5 s cap, so the loader must have given up by itself and not have been
  // answered.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(ImageLoaderTest, AFourthConcurrentLoadWaitsForASlot) {
  std::string html;
  for (int i = 0; i < 4; ++i) {
    html += "<img src=\"https://img.example.com/slow/" + std::to_string(i) + ".png\">";
  }
  const auto key = Message(html);
  std::vector<std::future<Result<std::string>>> loads;
  for (int i = 0; i < 4; ++i) {
    // launch::async starts each load on its own thread; a deferred one would run only at get().
    loads.push_back(std::async(std::launch::async, [this, key, i] {
      return Load(key, "https://img.example.com/slow/" + std::to_string(i) + ".png");
    }));
  }
  for (int i = 0; i < 300 && waiting_ < 3; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(waiting_, 3);
  // Without a limit the fourth request would arrive during this pause, so an unchanged count shows
  // that the loader holds it back.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(waiting_, 3);
  EXPECT_EQ(https_.Seen().size(), 3u);
  // The three held requests now answer, and the fourth load gets a slot and finds release_ already
  // set.
  release_ = true;
  for (auto& load : loads) {
    auto image = load.get();
    EXPECT_TRUE(image) << image.error().Text();
  }
  EXPECT_EQ(https_.Seen().size(), 4u);

  // A waiting load ends with its context.
  release_ = false;
  // A new message has a new key. The images of the first one are cached by now and would not reach
  // the handler again.
  const auto waitKey = Message(html);
  std::vector<std::future<Result<std::string>>> busy;
  for (int i = 0; i < 3; ++i) {
    busy.push_back(std::async(std::launch::async, [this, waitKey, i] {
      return Load(waitKey, "https://img.example.com/slow/" + std::to_string(i) + ".png");
    }));
  }
  for (int i = 0; i < 300 && waiting_ < 3; ++i) std::this_thread::sleep_for(10ms);
  // The slots are taken and release_ is false, so this deadline ends the fourth load long before
  // the handler's 5 s cap could free a slot.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 200ms);
  auto waited = Load(waitKey, "https://img.example.com/slow/3.png", ctx);
  cancel();
  ASSERT_FALSE(waited);
  EXPECT_TRUE(waited.error().Is(DeadlineExceeded)) << waited.error().Text();
  // If an assertion above returns early, the futures' destructors still wait for their loads,
  // which then end with the handler's cap.
  release_ = true;
  for (auto& load : busy) EXPECT_TRUE(load.get());
}

TEST_F(ImageLoaderTest, TheFortyNinthImageOfAMessageIsRefusedAtStorage) {
  std::string html;
  for (int i = 1; i <= 49; ++i) {
    html += "<img src=\"https://img.example.com/n/" + std::to_string(i) + ".gif\">";
  }
  const auto key = Message(html);
  for (int i = 1; i <= 48; ++i) {
    auto image = Load(key, "https://img.example.com/n/" + std::to_string(i) + ".gif");
    ASSERT_TRUE(image) << i << ": " << image.error().Text();
  }
  auto last = Load(key, "https://img.example.com/n/49.gif");
  ASSERT_FALSE(last);
  EXPECT_TRUE(last.error().Is(kInvalidArgument));
  // The count includes the last image: it was fetched in full and refused only when it was to be
  // stored.
  EXPECT_EQ(https_.Seen().size(), 49u);
  // Nothing was cached: a later try fetches again.
  auto retry = Load(key, "https://img.example.com/n/49.gif");
  ASSERT_FALSE(retry);
  EXPECT_EQ(https_.Seen().size(), 50u);
}

TEST_F(ImageLoaderTest, IgnoresTheProxyEnvironment) {
  // The test runs no proxy on port 9, so a client that used one of these variables would fail to
  // load the image. The objects live to the end of the test, which keeps the variables set during
  // Load.
  ScopedEnv a("http_proxy", "http://127.0.0.1:9"), b("https_proxy", "http://127.0.0.1:9"),
      c("HTTPS_PROXY", "http://127.0.0.1:9"), d("ALL_PROXY", "http://127.0.0.1:9");
  const auto key = Message(R"(<img src="https://img.example.com/a.png">)");
  auto image = Load(key, "https://img.example.com/a.png");
  ASSERT_TRUE(image) << image.error().Text();
  EXPECT_EQ(https_.Seen().size(), 1u);
}

TEST_F(ImageLoaderTest, TheMailboxAnswersImageUnavailableForEveryFailure) {
  const auto key = Message(R"(<img src="https://img.example.com/a.png">)"
                                 R"(<img src="https://img.example.com/logo.svg">)");
  auto [app, stop] = WithCancel(Context::Background());
  bridge::Mailbox mailbox(app, "local-mail");
  // Ready hands the mailbox its service and loader, so it comes before the first LoadImage.
  mailbox.Ready(std::make_shared<mail::Service>(store_), loader_);
  auto ok = mailbox.LoadImage({key, "https://img.example.com/a.png"});
  EXPECT_FALSE(ok.Error);
  EXPECT_EQ(ok.Data, DataURL("png", Png(16, 16)));
  // The first source is fetched and has an unsupported format; the other two are not in the
  // message, and the last is also a loopback address. They share one code and text, so the caller
  // cannot tell the causes apart.
  for (const std::string source :
       {"https://img.example.com/logo.svg", "https://img.example.com/unreferenced.png",
        "http://127.0.0.1/a.png"}) {
    SCOPED_TRACE(source);
    auto failed = mailbox.LoadImage({key, source});
    ASSERT_TRUE(failed.Error);
    EXPECT_EQ(failed.Error->Code, "IMAGE_UNAVAILABLE");
    EXPECT_EQ(failed.Error->Message, "图片暂时无法加载，请检查网络后重试。");
    EXPECT_TRUE(failed.Data.empty());
  }
  auto missing =
      mailbox.LoadImage({{kAccount, "no-such-message"}, "https://img.example.com/a.png"});
  ASSERT_TRUE(missing.Error);
  EXPECT_EQ(missing.Error->Code, "IMAGE_UNAVAILABLE");
  stop();
}

}  // namespace
}  // namespace quorvel::images
