// The Outgoing object served over the HTTP bridge from a real store: a reply
// to a received message, its first save, a stale save, loading and the
// composer flag.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/credentials/vaults.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/sqlite/store.h"
#include "app/reply_source.h"
#include "bridge/dispatch.h"
#include "bridge/outgoing.h"
#include "modules/outgoing/service.h"
#include "shell/http_bridge.h"
#include "shell/http_token.h"

namespace quorvel::shell {
namespace {

// Doubles as the account's CredentialRef, and is spliced into the JSON arguments below.
const std::string kAccount = "6f1c2a9e-4b7d-4c3a-9e51-0b2d8f7a6c14";

size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

class OutgoingOverHttp : public ::testing::Test {
 protected:
  // Builds from the bottom up: the store, an account with one received message, the services, then
  // the bridge. The bridge starts last, so no request can arrive before Outgoing is registered and
  // ready.
  void SetUp() override {
    char pattern[] = "/tmp/quorvel-outgoing-http-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    auto store = sqlite::Store::Open(ctx_, (dir_ / "mailbox.db").string(), "");
    ASSERT_TRUE(store) << store.error().Text();
    store_ = *store;

    accounts::Record record;
    record.Account = {kAccount, "gmail", "Me", "me@gmail.com", "", "connected", "", "", "", "", ""};
    record.CredentialRef = kAccount;
    ASSERT_FALSE(store_->CreateAccount(ctx_, record));
    accounts::Incoming incoming;
    incoming.Message.AccountID = kAccount;
    incoming.Message.Sender = "Boss";
    incoming.Message.Address = "boss@example.com";
    incoming.Message.Subject = "季度报告";
    incoming.Message.ReceivedAt = "2025-03-01T08:00:00Z";
    incoming.Message.Body = std::vector<std::string>{"请回复"};
    // The sender name is left as an encoded word in GBK. The reply test expects it decoded in the
    // draft's "to", which exercises the path from stored header to recipient.
    incoming.Message.ReplyHeaders =
        mail::ReplyHeaders{"<m1@example.cn>", "=?GBK?B?1cXI/Q==?= <zhang@example.cn>", {}};
    // These two numbers make up the message's id: UIDVALIDITY 7 and UID 42 give "inbox-7-42", the
    // id the reply test asks for.
    incoming.UIDValidity = 7;
    incoming.UID = 42;
    ASSERT_FALSE(store_->SaveIncoming(ctx_, kAccount, incoming));

    // Wired as the composition root does. The message carries its reply
    // headers, so the account service asks neither the vault nor the server.
    auto vaults = credentials::OpenVaults(dir_.string());
    auto accounts = std::make_shared<accounts::Service>(
        store_, vaults.AccountVault(vaults.passwords), std::make_shared<imap::Receiver>());
    outgoing_.Register(table_);
    // Nothing here sends: no sender.
    outgoing_.Ready(
        std::make_shared<outgoing::Service>(store_, vaults.AccountVault(vaults.passwords), nullptr,
                                            std::make_shared<app::AccountReplySource>(accounts),
                                            std::make_shared<mime::AddressListParser>()));
    auto token = NewBridgeToken();
    ASSERT_TRUE(token);
    token_ = *token;
    bridge_ = std::make_unique<HttpBridge>(table_, HttpBridgeOptions{token_, {}});
    auto port = bridge_->Start();
    ASSERT_TRUE(port);
    port_ = *port;
  }

  // Background tasks get up to ten seconds to end before the bridge and the store they may use go
  // away. The directory goes last, once the database is closed.
  void TearDown() override {
    tasks_.Shutdown(std::chrono::seconds(10));
    bridge_->Stop();
    store_->Close();
    std::filesystem::remove_all(dir_);
  }

  // Returns the body unparsed, so a test can compare an answer that is not an envelope, such as
  // the bare null from EditorOpen.
  std::pair<long, std::string> Post(const std::string& method, const std::string& body) {
    std::string text;
    CURL* curl = curl_easy_init();
    std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/bridge/Outgoing/" + method;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // The wildcard turns off any proxy set in the environment, which could otherwise take the
    // loopback request.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &text);
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token_).c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // Setting the fields makes this a POST even when the body is empty. libcurl keeps the pointer
    // without copying, so body must live until the transfer ends.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return {status, text};
  }

  // Expects status 200 even for a refused method, since failures are reported inside the envelope.
  // The ordered JSON type keeps keys as received; the plain one would sort them and make the key
  // order check meaningless.
  nlohmann::ordered_json Call(const std::string& method, const std::string& body) {
    auto [status, text] = Post(method, body);
    EXPECT_EQ(status, 200) << method;
    return nlohmann::ordered_json::parse(text, nullptr, false);
  }

  const Context ctx_ = Context::Background();
  std::filesystem::path dir_;
  TaskGroup tasks_{Context::Background()};
  // Declared before outgoing_, which is constructed with it. The test reads the flag on its own
  // thread, while the request that sets it is handled on another.
  std::atomic<bool> editorOpen_{false};
  bridge::Outgoing outgoing_{tasks_, editorOpen_};
  bridge::DispatchTable table_;
  std::shared_ptr<sqlite::Store> store_;
  std::string token_;
  std::unique_ptr<HttpBridge> bridge_;
  std::uint16_t port_ = 0;
};

// Follows one draft through its life: built from a message, saved as revision 1, refused when
// saved again from the old copy, then loaded unchanged.
TEST_F(OutgoingOverHttp, ReplySaveLoadAndAStaleSave) {
  auto reply = Call("Reply", R"([{"accountId":")" + kAccount + R"(","id":"inbox-7-42"}])");
  ASSERT_TRUE(reply["error"].is_null()) << reply.dump();
  auto draft = reply["data"];
  EXPECT_EQ(draft["to"], "张三 <zhang@example.cn>");
  EXPECT_EQ(draft["subject"], "Re: 季度报告");
  EXPECT_EQ(draft["replyId"], "inbox-7-42");
  // Revision 0 marks a draft that has not been saved yet; the first save turns it into 1.
  EXPECT_EQ(draft["revision"], 0);
  EXPECT_TRUE(draft["attachmentIds"].is_null());
  // Pins the field order as well as the names, so reordering the draft's serialization fails here.
  std::vector<std::string> keys;
  for (const auto& item : draft.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"attachmentIds", "id", "accountId", "revision", "to",
                                            "cc", "bcc", "subject", "body", "replyId", "state",
                                            "updatedAt", "messageId"}));

  draft["body"] = "收到，周五前回复。";
  // Arguments travel as a JSON array, so the whole draft is wrapped as its single element.
  auto saved = Call("Save", "[" + draft.dump() + "]");
  ASSERT_TRUE(saved["error"].is_null()) << saved.dump();
  EXPECT_EQ(saved["data"]["revision"], 1);
  EXPECT_EQ(saved["data"]["state"], "draft");
  EXPECT_FALSE(saved["data"]["updatedAt"].get<std::string>().empty());

  // The local draft still says revision 0 while the store holds 1, so this save must lose and
  // leave the stored draft alone.
  auto stale = Call("Save", "[" + draft.dump() + "]");
  EXPECT_EQ(stale["error"]["code"], "DRAFT_CONFLICT");
  EXPECT_EQ(stale["error"]["message"],
            "草稿已更新或正在发送，请关闭后从草稿箱重新打开；不会重复发送。");
  EXPECT_EQ(stale["data"], saved["data"]) << "the stored draft comes back with the conflict";

  auto key =
      R"([{"accountId":")" + kAccount + R"(","id":")" + draft["id"].get<std::string>() + R"("}])";
  auto loaded = Call("Load", key);
  ASSERT_TRUE(loaded["error"].is_null()) << loaded.dump();
  EXPECT_EQ(loaded["data"], saved["data"]);
}

TEST_F(OutgoingOverHttp, RefusalsTravelInTheEnvelope) {
  // The revision is text where a number is expected. The envelope still carries a draft under
  // "data", with an empty id, so a caller can read its fields without checking for null.
  auto badType = Call("Save", R"([{"revision":"1"}])");
  EXPECT_EQ(badType["error"]["code"], "INVALID_ARGUMENT");
  EXPECT_EQ(badType["data"]["id"], "");

  // The id is well formed but was never saved, so the refusal comes from the lookup and not from
  // argument checking.
  auto missing = Call("Load", R"([{"accountId":")" + kAccount +
                                  R"(","id":"draft-0d6b3c1e-8a2f-4f7e-b1c5-9e4d2a7f3b60"}])");
  EXPECT_EQ(missing["error"]["code"], "STORAGE_ERROR");

  auto noArgument = Call("Reply", "");
  EXPECT_EQ(noArgument["error"]["code"], "INVALID_ARGUMENT");

  auto [status, body] = Post("EditorOpen", "[true]");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "null");
  EXPECT_TRUE(editorOpen_.load());
  // The flag is true from the call before, so false here shows that an argument that is not a
  // boolean clears it instead of leaving it as it was.
  Post("EditorOpen", "[\"yes\"]");
  EXPECT_FALSE(editorOpen_.load());
}

}  // namespace
}  // namespace quorvel::shell
