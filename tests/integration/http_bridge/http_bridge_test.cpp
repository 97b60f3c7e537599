/*
 * Checks the HTTP bridge from outside, by sending it real requests with libcurl. The fixture
 * registers two test methods, starts a bridge on a port of its own choosing and keeps the token
 * that calls must carry; Send builds a request from a plain struct and gathers the answer into
 * another. Event streams stay open, so they are read on a second thread, and a promise tells the
 * test when the stream is live. Emitting or opening a dialog before that point would find no
 * listener. The token helpers are tested at the end without a bridge.
 */
#include "shell/http_bridge.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "bridge/dispatch.h"
#include "bridge/envelope.h"
#include "core/context.h"
#include "shell/http_token.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// The status stays 0 when no response arrived, so the transfer code is what tells a broken
// connection from an HTTP refusal.
struct Reply {
  long status = 0;
  std::string body;
  std::vector<std::string> headers;
  CURLcode code = CURLE_OK;

  // Returns the first header with this name, ignoring case, or an empty string if there is none.
  // The colon must follow directly, so "Content" does not match a "Content-Type" line. From
  // "Content-Type: text/html\r\n" it returns "text/html".
  std::string Header(std::string_view name) const {
    for (const auto& line : headers) {
      if (line.size() > name.size() && strncasecmp(line.c_str(), name.data(), name.size()) == 0 &&
          line[name.size()] == ':') {
        std::string value = line.substr(name.size() + 1);
        value.erase(0, value.find_first_not_of(' '));
        value.erase(value.find_last_not_of("\r\n") + 1);
        return value;
      }
    }
    return {};
  }
};

// libcurl treats a return value other than the number of bytes it passed as a failure and aborts
// the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl calls this once per complete header line with its line ending still attached, which is
// why Header trims the value.
size_t CollectHeader(char* data, size_t size, size_t count, void* out) {
  static_cast<std::vector<std::string>*>(out)->emplace_back(data, size * count);
  return size * count;
}

// The field order matters, as the tests fill this struct by position. Leaving out the last field
// keeps the bearer token on.
struct Request {
  std::string method = "GET";
  std::string path = "/";
  std::string body;
  std::vector<std::string> headers;
  bool bearer = true;
};

// A throwaway bridge over a table of test methods, reached with libcurl.
class HttpBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.Register("Test", "Echo", [](const bridge::Json& args) {
      return bridge::Dump(bridge::Envelope(args, std::optional<bridge::Failure>{}));
    });
    // Holds until two calls are inside at once (or gives up), so it shows
    // whether calls run side by side.
    table_.Register("Test", "Rendezvous", [this](const bridge::Json&) {
      // The wait gives up the lock while it sleeps, so a second call can get in, raise the count
      // and wake the first. The count never goes down, so later calls in the same test pass at
      // once.
      std::unique_lock lock(mu_);
      ++inside_;
      cv_.notify_all();
      bool met = cv_.wait_for(lock, 10s, [this] { return inside_ >= 2; });
      return std::string(met ? "true" : "false");
    });
    auto token = NewBridgeToken();
    ASSERT_TRUE(token);
    token_ = *token;
    // A plain Start lets the bridge choose the port, which it returns, so fixtures do not compete
    // for a fixed one.
    bridge_ = std::make_unique<HttpBridge>(table_, HttpBridgeOptions{token_, {}});
    auto port = bridge_->Start();
    ASSERT_TRUE(port) << port.error().Text();
    port_ = *port;
  }

  void TearDown() override {
    // The pointer is null if SetUp failed before creating the bridge, as TearDown still runs then.
    // Some tests have already called Stop themselves, so a repeated call must be harmless.
    if (bridge_) bridge_->Stop();
  }

  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  Reply Send(const Request& request) const {
    Reply reply;
    CURL* curl = curl_easy_init();
    std::string url = Base() + request.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Sends loopback requests straight to the bridge even when the environment names a proxy.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_slist* headers = nullptr;
    if (request.bearer)
      headers = curl_slist_append(headers, ("Authorization: Bearer " + token_).c_str());
    // Added after the token. A header given as a name and colon with no value, such as "Expect:",
    // makes curl leave out the one it would send itself.
    for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
      // curl keeps this pointer without copying the body, so the request must live until the
      // transfer is done.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      // The explicit size lets an empty body go out as a zero-length POST and keeps curl from
      // measuring the data with strlen.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(request.body.size()));
    }
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    // Freed only after the transfer, because curl uses the list without copying it.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }

  Reply Post(const std::string& path, const std::string& body,
             std::vector<std::string> headers = {}, bool bearer = true) const {
    return Send({"POST", path, body, std::move(headers), bearer});
  }

  // Declared before the bridge that is built over it, so it is destroyed after it.
  bridge::DispatchTable table_;
  std::string token_;
  std::unique_ptr<HttpBridge> bridge_;
  std::uint16_t port_ = 0;
  // Guards inside_, which concurrent calls of Rendezvous change from the bridge's threads.
  std::mutex mu_;
  std::condition_variable cv_;
  int inside_ = 0;
};

TEST_F(HttpBridgeTest, CallAnswersTheEnvelope) {
  Reply reply = Post("/bridge/Test/Echo", R"([{"limit":5}])");
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"data":[{"limit":5}],"error":null})");
  // Finding the text at position 0 is a prefix test, so a charset parameter after the type is
  // allowed.
  EXPECT_EQ(reply.Header("Content-Type").rfind("application/json", 0), 0u);

  // An empty body counts as a call without arguments, not as broken JSON.
  Reply empty = Post("/bridge/Test/Echo", "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, R"({"data":[],"error":null})");

  // Large enough (over 1 MiB) that curl asks for "100 Continue" first, and
  // sent without a JSON type: the server must not treat it as a form.
  const std::string large((1u << 20) + 1024, 'x');
  Reply continued = Post("/bridge/Test/Echo", "[\"" + large + "\"]");
  EXPECT_EQ(continued.status, 200);
  // Compares sizes rather than a megabyte of text: 1,049,600 bytes of payload plus 26 for the
  // envelope around it.
  EXPECT_EQ(continued.body.size(),
            large.size() + std::string(R"({"data":[""],"error":null})").size());

  // The page may name the host either way.
  Reply viaLocalhost = Post("/bridge/Test/Echo", "[]",
                            {"Host: localhost:" + std::to_string(port_),
                             "Origin: http://localhost:" + std::to_string(port_)});
  EXPECT_EQ(viaLocalhost.status, 200);
}

TEST_F(HttpBridgeTest, RefusalsAndTheirStatuses) {
  const std::string p = std::to_string(port_);
  struct Case {
    std::string name;
    Request request;
    long status;
  };
  // The rows expecting 403 for a call carry the correct token, so only the host or origin can be
  // at fault. The wrong token has the same 43 characters as a real one, so its content is refused
  // and not its length.
  const std::vector<Case> cases = {
      {"no token", {"POST", "/bridge/Test/Echo", "[]", {}, false}, 401},
      {"wrong token",
       {"POST",
        "/bridge/Test/Echo",
        "[]",
        {"Authorization: Bearer " + std::string(43, 'A')},
        false},
       401},
      {"token with a byte missing",
       {"POST", "/bridge/Test/Echo", "[]", {"Authorization: Bearer " + token_.substr(1)}, false},
       401},
      {"token in the query is not enough for calls",
       {"POST", "/bridge/Test/Echo?token=" + token_, "[]", {}, false},
       401},
      {"foreign host", {"POST", "/bridge/Test/Echo", "[]", {"Host: attacker.example:" + p}}, 403},
      {"right host, wrong port", {"POST", "/bridge/Test/Echo", "[]", {"Host: 127.0.0.1:1"}}, 403},
      {"foreign origin",
       {"POST", "/bridge/Test/Echo", "[]", {"Origin: http://attacker.example"}},
       403},
      {"origin with another scheme",
       {"POST", "/bridge/Test/Echo", "[]", {"Origin: https://127.0.0.1:" + p}},
       403},
      {"foreign host for the page too",
       {"GET", "/", "", {"Host: rebound.example:" + p}, false},
       403},
      {"unknown method", {"POST", "/bridge/Test/Nope", "[]", {}}, 404},
      {"unknown object", {"POST", "/bridge/Nope/Echo", "[]", {}}, 404},
      {"extra path element", {"POST", "/bridge/Test/Echo/x", "[]", {}}, 404},
      {"body not JSON", {"POST", "/bridge/Test/Echo", "[1,", {}}, 400},
      {"body not an array", {"POST", "/bridge/Test/Echo", R"({"a":1})", {}}, 400},
      {"multipart body",
       {"POST",
        "/bridge/Test/Echo",
        "--b\r\n\r\n[]\r\n--b--\r\n",
        {"Content-Type: multipart/form-data; boundary=b"}},
       400},
      {"events without token", {"GET", "/events", "", {}, false}, 401},
      {"unknown page file", {"GET", "/assets/nope.js", "", {}, false}, 404},
  };
  for (const auto& c : cases) {
    Reply reply = Send(c.request);
    // A refusal must arrive as a complete HTTP answer, not as a dropped connection. EXPECT keeps
    // the loop going, so one failing row does not hide the rest.
    EXPECT_EQ(reply.code, CURLE_OK) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
  }
}

TEST_F(HttpBridgeTest, OversizedBodyIsRefused) {
  // The payload alone fills the limit, and the brackets and quotes push the body 4 bytes past it.
  // It is still valid JSON, so only its size can be the reason for refusal.
  std::string body = "[\"" + std::string(HttpBridge::kMaxBody, 'x') + "\"]";
  Reply reply = Post("/bridge/Test/Echo", body);
  EXPECT_EQ(reply.status, 413);
  // Without "Expect: 100-continue" the refusal comes before the body is read.
  Reply direct = Post("/bridge/Test/Echo", body, {"Expect:"});
  EXPECT_EQ(direct.status, 413);
}

TEST_F(HttpBridgeTest, ServesThePageMarkedWithItsHeaders) {
  // Loaded without the token, as a browser opening the address cannot add an Authorization header.
  Reply page = Send({"GET", "/", "", {}, false});
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(R"(<meta name="quorvel-bridge" content="http">)"), std::string::npos);
  EXPECT_EQ(page.Header("Content-Type").rfind("text/html", 0), 0u);
  EXPECT_NE(page.Header("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(page.Header("Referrer-Policy"), "no-referrer");
  EXPECT_EQ(page.Header("Cross-Origin-Opener-Policy"), "same-origin");
  EXPECT_EQ(page.Header("X-Content-Type-Options"), "nosniff");
}

// Reads /events until `want` has arrived; `subscribed` is set once the stream is open.
std::string ReadEvents(const std::string& url, const std::vector<std::string>& headers,
                       const std::string& want, std::promise<void>& subscribed) {
  struct State {
    std::string text;
    std::string want;
    std::promise<void>* subscribed;
    bool told = false;
  } state{{}, want, &subscribed};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // The unary plus turns the lambda into a plain function pointer, which is needed because
  // curl_easy_setopt takes its value through C varargs.
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) -> size_t {
        auto* s = static_cast<State*>(out);
        // An event can be split over several chunks, so the search below runs over all the text so
        // far and not just the new piece.
        s->text.append(data, size * count);
        // The first bytes show that the stream is open. The flag matters because setting a promise
        // twice throws.
        if (!s->told) {
          s->told = true;
          s->subscribed->set_value();
        }
        // Stop reading (an aborted transfer) once the event is in.
        return s->text.find(s->want) != std::string::npos ? 0 : size * count;
      });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The result is ignored because the normal ending here is the abort made by the callback.
  curl_easy_perform(curl);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  // If the transfer ended without any data, the promise is still kept, so the waiting test goes on
  // at once and fails on the missing text.
  if (!state.told) subscribed.set_value();
  return state.text;
}

TEST_F(HttpBridgeTest, EventsArriveAsServerSentEvents) {
  // The exact bytes of one event: its name, its data, and the blank line that ends it.
  const std::string record = "event: storage:cache-cleared\ndata: {\"n\":1}\n\n";
  struct Reader {
    std::string name;
    std::string url;
    std::vector<std::string> headers;
  };
  // The stream takes the token in the query as well, which ordinary calls do not, because a
  // browser's EventSource cannot set request headers.
  const std::vector<Reader> readers = {
      {"token in the header", Base() + "/events", {"Authorization: Bearer " + token_}},
      {"token in the query", Base() + "/events?token=" + token_, {}},
  };
  for (const auto& r : readers) {
    // A promise can be fulfilled only once, so each reader gets a new one.
    std::promise<void> subscribed;
    auto done = subscribed.get_future();
    auto text = std::async(std::launch::async,
                           [&] { return ReadEvents(r.url, r.headers, record, subscribed); });
    // Emitting waits for this, since an event sent before the reader is connected could be missed.
    // If the wait fails, the future from std::async blocks in its destructor until the reader
    // ends, so the references it holds stay valid.
    ASSERT_EQ(done.wait_for(10s), std::future_status::ready) << r.name;
    bridge_->Emit("storage:cache-cleared", R"({"n":1})");
    EXPECT_NE(text.get().find(record), std::string::npos) << r.name;
  }
}

TEST_F(HttpBridgeTest, SlowCallsRunSideBySide) {
  // Both calls are inside the method at the same time only if neither waits
  // for the other; one at a time, the first gives up and answers false.
  auto first =
      std::async(std::launch::async, [&] { return Post("/bridge/Test/Rendezvous", "[]"); });
  auto second =
      std::async(std::launch::async, [&] { return Post("/bridge/Test/Rendezvous", "[]"); });
  // Rendezvous gives up after 10 s, inside curl's 30 s limit, so calls run one by one would show
  // up as a "false" answer and not as a timeout. Either call may be the one that got in first, so
  // both bodies are checked.
  Reply a = first.get();
  Reply b = second.get();
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "true");
  EXPECT_EQ(b.body, "true");
}

TEST_F(HttpBridgeTest, StopEndsAnOpenEventStream) {
  std::promise<void> subscribed;
  auto done = subscribed.get_future();
  auto text = std::async(std::launch::async, [&] {
    // The text "never" is not expected on the stream, so the reader does not stop by itself.
    return ReadEvents(Base() + "/events", {"Authorization: Bearer " + token_}, "never", subscribed);
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  bridge_->Stop();
  // The reader's own limit is 20 s, so finishing within this wait points to Stop having closed the
  // stream.
  EXPECT_EQ(text.wait_for(10s), std::future_status::ready);
}

TEST_F(HttpBridgeTest, ATakenPortFailsOrFallsBackToAFreeOne) {
  HttpBridge exact(table_, HttpBridgeOptions{token_, {}});
  // Without a fallback mode, a port already in use is an error.
  EXPECT_FALSE(exact.Start(port_)) << "the port is this fixture's";
  HttpBridge fallback(table_, HttpBridgeOptions{token_, {}});
  auto other = fallback.Start(port_, HttpBridge::IfTaken::AnyFreePort);
  ASSERT_TRUE(other) << other.error().Text();
  EXPECT_NE(*other, port_);
  // Frees the port, so the next bridge can ask for the same number.
  fallback.Stop();
  HttpBridge again(table_, HttpBridgeOptions{token_, {}});
  // The fallback mode applies only when the port is taken; a free one must be used exactly as
  // requested.
  auto same = again.Start(*other, HttpBridge::IfTaken::AnyFreePort);
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_EQ(*same, *other) << "a free port is taken as asked";
}

TEST(HttpToken, TokenLineAndFile) {
  auto a = NewBridgeToken();
  auto b = NewBridgeToken();
  ASSERT_TRUE(a && b);
  // 43 characters of this alphabet are what 32 bytes take in unpadded base64url: 256 bits at 6 per
  // character, rounded up.
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(
      a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
      std::string::npos);
  // The token sits in the URL's fragment, which browsers do not send to the server, so it stays
  // out of the page request.
  EXPECT_EQ(BridgeURLLine(4242, "tok"), "Quorvel: http://127.0.0.1:4242/#token=tok");

  // A writable array, because mkdtemp replaces the X characters in place.
  char dirTemplate[] = "/tmp/quorvel-token-XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir(dirTemplate);
  const std::string path = (dir / "url").string();
  {
    std::ofstream old(path);
    old << "stale";
  }
  // The existing file starts out readable by everyone, so the mode check below shows that
  // rewriting it narrows the permissions instead of keeping the old ones.
  chmod(path.c_str(), 0644);
  // The function returns an error that tests true on failure, so false means the file was written.
  ASSERT_FALSE(WriteTokenFile(path, BridgeURL(4242, "tok")));
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "http://127.0.0.1:4242/#token=tok\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the token file itself may be left, with no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  // A missing parent directory is reported as an error and not created.
  EXPECT_TRUE(WriteTokenFile((dir / "missing" / "url").string(), "x"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::shell

namespace quorvel::shell {
namespace {

TEST_F(HttpBridgeTest, DialogAnswersAndUploadsAreBounded) {
  // The process id keeps test runs going on at the same time out of each other's staging
  // directory.
  const auto staging =
      std::filesystem::temp_directory_path() / ("quorvel-dialogs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(staging);
  bridge_->UseDataDirectory(staging.string());
  // Nobody listens: the dialog is the desktop's unsupported error.
  auto unheard = bridge_->OpenFiles(Context::Background(), "添加邮件附件");
  ASSERT_FALSE(unheard);
  EXPECT_TRUE(unheard.error().Is(kUnsupported));

  std::promise<void> subscribed;
  auto done = subscribed.get_future();
  auto text = std::async(std::launch::async, [&] {
    // The reader leaves as soon as the title has arrived. The dialog must stay open without it, as
    // the posts below still answer it.
    return ReadEvents(Base() + "/events", {"Authorization: Bearer " + token_}, "\"title\"",
                      subscribed);
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  // OpenFiles does not return until the dialog is answered, so it runs on another thread while
  // this one plays the page.
  auto picked = std::async(std::launch::async, [&] {
    return bridge_->OpenFiles(Context::Background(), "添加邮件附件");
  });
  const std::string event = text.get();
  // Skips the 6 characters of "data: ". With exceptions turned off, bad JSON gives a discarded
  // value, which then fails the check on the kind.
  auto data = nlohmann::json::parse(event.substr(event.find("data: ") + 6), nullptr, false);
  ASSERT_EQ(data["kind"], "open-files") << event;
  const std::string id = data["id"];
  const std::string upload = "/dialog/" + id + "/file?name=";

  // This is 2 bytes more than 20 MiB. The refused upload does not use up one of the ten places
  // filled next.
  EXPECT_EQ(Post(upload + "big", std::string(20971522, 'a')).status, 413);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Post(upload + "f" + std::to_string(i), "x").status, 204);
  EXPECT_EQ(Post(upload + "eleventh", "x").status, 413);
  // A folder answer does not fit a dialog that asks for files. This refusal and the next ones must
  // leave the dialog open, or the real cancel would not get its 204.
  EXPECT_EQ(Post("/dialog/" + id, R"({"action":"folder","path":"/tmp"})").status, 400);
  EXPECT_EQ(Post("/dialog/" + id, "not json").status, 400);
  EXPECT_EQ(Post("/dialog/" + id, R"({"action":"cancel"})", {}, false).status, 401);
  // A well-formed id that belongs to no open dialog.
  EXPECT_EQ(Post("/dialog/6d1f0c3a-2b4e-4f6a-8c7d-9e0a1b2c3d4e", R"({"action":"cancel"})").status,
            404);
  EXPECT_EQ(Post("/dialog/" + id, R"({"action":"cancel"})").status, 204);
  auto result = picked.get();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(kDialogCanceled));
  // A cancelled pick leaves nothing staged.
  std::size_t files = 0;
  // Counts regular files only, so empty directories left behind are allowed.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(staging)) {
    files += entry.is_regular_file() ? 1 : 0;
  }
  EXPECT_EQ(files, 0u);
  // A dialog id does not work as a download id.
  EXPECT_EQ(Send({"GET", "/download/" + id}).status, 404);
  // Stopped before its data directory is deleted, so the bridge is no longer working there.
  bridge_->Stop();
  std::filesystem::remove_all(staging);
}

}  // namespace
}  // namespace quorvel::shell
