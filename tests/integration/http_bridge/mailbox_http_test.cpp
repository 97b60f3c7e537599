// The Mailbox object served over the HTTP bridge from a real store.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/storage/sqlite/store.h"
#include "bridge/dispatch.h"
#include "bridge/mailbox.h"
#include "modules/mail/service.h"
#include "shell/http_bridge.h"
#include "shell/http_token.h"

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// libcurl hands over the body in pieces, so this appends. It must return the full byte count,
// because a smaller number makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class MailboxOverHttp : public ::testing::Test {
 protected:
  // Registers the mailbox and starts the bridge but opens no store, so a test can call in before
  // the mailbox is ready and choose when OpenStore runs.
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-mailbox-http-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    mailbox_.Register(table_);
    auto token = NewBridgeToken();
    ASSERT_TRUE(token);
    token_ = *token;
    bridge_ = std::make_unique<HttpBridge>(table_, HttpBridgeOptions{token_, {}});
    auto port = bridge_->Start();
    ASSERT_TRUE(port);
    port_ = *port;
  }

  // The context behind mailbox_ is cancelled before the bridge stops, and the store closes after
  // that. store_ is null when a test never got through OpenStore.
  void TearDown() override {
    cancel_();
    bridge_->Stop();
    if (store_) store_->Close();
    std::filesystem::remove_all(dir_);
  }

  // Ends the start-up phase: Ready hands the mailbox its service, and calls already waiting can
  // then answer.
  void OpenStore() {
    auto store = sqlite::Store::Open(Context::Background(), (dir_ / "mailbox.db").string(),
                                     sqlite::PreviewSeed());
    ASSERT_TRUE(store) << store.error().Text();
    store_ = *store;
    mailbox_.Ready(std::make_shared<mail::Service>(store_), nullptr);
  }

  // Returns the HTTP status with the parsed body. The status stays 0 if no response arrives, and
  // text that is not JSON gives a discarded value instead of an exception.
  std::pair<long, nlohmann::json> Call(const std::string& method, const std::string& body) {
    std::string text;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/bridge/Mailbox/" + method;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return {status, nlohmann::json::parse(text, nullptr, false)};
  }

  std::filesystem::path dir_;
  // Declared before mailbox_, which takes this context in its initializer; members are built in
  // declaration order.
  std::pair<Context, CancelFunc> app_ = WithCancel(Context::Background());
  CancelFunc cancel_ = app_.second;
  bridge::Mailbox mailbox_{app_.first, "local-preview"};
  bridge::DispatchTable table_;
  std::shared_ptr<sqlite::Store> store_;
  std::string token_;
  std::unique_ptr<HttpBridge> bridge_;
  std::uint16_t port_ = 0;
};

TEST_F(MailboxOverHttp, CallsMadeBeforeStartUpFinishesAnswerOnceItDoes) {
  // The call needs its own thread because it blocks until OpenStore. Still pending after 200 ms
  // means it is being held, not refused.
  auto early = std::async(std::launch::async, [&] { return Call("Accounts", ""); });
  EXPECT_EQ(early.wait_for(200ms), std::future_status::timeout);
  OpenStore();
  auto [status, json] = early.get();
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(json["error"].is_null());
  EXPECT_EQ(json["mode"], "local-preview");
  EXPECT_FALSE(json["data"].empty());

  // With a limit of 2, two items and hasMore true show that the seeded inbox holds more than one
  // page.
  auto [listStatus, page] = Call("List", R"([{"folder":"inbox","limit":2}])");
  EXPECT_EQ(listStatus, 200);
  EXPECT_EQ(page["data"]["items"].size(), 2u);
  EXPECT_TRUE(page["data"]["hasMore"].get<bool>());

  // A bad argument is a failure of the method, not of the transport.
  auto [badStatus, bad] = Call("List", R"([{"folder":"inbox","limit":"2"}])");
  EXPECT_EQ(badStatus, 200);
  EXPECT_EQ(bad["error"]["code"], "INVALID_ARGUMENT");
}

}  // namespace
}  // namespace quorvel::shell
