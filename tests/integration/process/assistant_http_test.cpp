// The assistant of `quorvel --serve` as the page reaches it: the object start-up
// wires over the store, the Secret Service and the chat-completion client,
// its partial results arriving on the HTTP bridge's event stream under the
// operation's name, the key kept out of the database.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "adapters/storage/sqlite/store.h"
#include "core/uuid.h"
#include "modules/accounts/receiving.h"
#include "quorvel_process.h"
#include "support/chat_peer.h"
#include "support/secret_service_peer.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Seeds a database, starts the server on it and drives it over HTTP while a second thread collects
// the event stream. Seeding has to finish before the process starts, and the stream has to be
// connected before the analysis is requested, or early partial results could go unseen. The
// libcurl thread appends to the collected text and the test thread searches it, both under one
// mutex. The test then compares two channels: the result of the bridge call and the last record
// streamed under the operation's name.
const std::string kAccount = "8d3f0a2c-5e71-4b9a-a6c4-1f2e3d4c5b6a";
const std::string kKey = "sk-served-key-3a8c5e7f19";

// Everything GET /events sends, read on a thread of its own.
class EventText {
 public:
  // The URL is built here and captured by value, so the thread needs nothing from the process
  // object afterwards. The transfer has no timeout and runs until the server closes the stream or
  // Progress aborts it.
  explicit EventText(const QuorvelProcess& process) {
    reader_ = std::thread([this, url = process.base() + "/events?token=" + process.token()] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &EventText::Write);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      // libcurl calls the progress function only when NOPROGRESS is 0; without this the destructor
      // would have no way to end an open stream.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &EventText::Progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    });
  }
  ~EventText() {
    // The flag must be set before the join: Progress sees it at its next call and aborts the
    // transfer, which lets the thread finish before the members it uses are destroyed.
    stop_ = true;
    reader_.join();
  }
  bool Connected() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return text_.find(": connected") != std::string::npos; });
  }
  // The payloads of the records named `name`, in order.
  std::vector<json> Payloads(const std::string& name) {
    std::lock_guard lock(mu_);
    std::vector<json> out;
    // The newline after the name makes the match cover the whole event name, so a longer name with
    // the same beginning is not picked up.
    const std::string marker = "event: " + name + "\ndata: ";
    for (auto at = text_.find(marker); at != std::string::npos;
         at = text_.find(marker, at + marker.size())) {
      auto start = at + marker.size();
      auto end = text_.find('\n', start);
      // A record whose data line has no newline yet is still arriving. It is left out here and
      // found by a later call, since the search starts from the beginning each time.
      if (end == std::string::npos) break;
      out.push_back(json::parse(text_.substr(start, end - start), nullptr, false));
    }
    return out;
  }

 private:
  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* events = static_cast<EventText*>(self);
    std::lock_guard lock(events->mu_);
    events->text_.append(data, size * count);
    events->cv_.notify_all();
    return size * count;
  }
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero result makes libcurl abort the transfer.
    return static_cast<EventText*>(self)->stop_ ? 1 : 0;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// An account with one received message, in the database the process opens.
void SeedMessage(const std::string& dataDir) {
  std::filesystem::create_directories(dataDir);
  Context ctx = Context::Background();
  auto store = sqlite::Store::Open(ctx, dataDir + "/mailbox.db", "");
  // A failed ASSERT here leaves this helper, not the calling test, though the test is still marked
  // as failed.
  ASSERT_TRUE(store) << store.error().Text();
  accounts::Record record;
  record.Account.ID = kAccount;
  record.Account.Provider = "gmail";
  record.Account.Name = "Alice";
  record.Account.Email = "alice@example.org";
  record.Account.Status = "connected";
  record.CredentialRef = kAccount;
  ASSERT_FALSE((*store)->CreateAccount(ctx, record));
  accounts::Incoming in;
  // UIDValidity 1 and UID 1 have to agree with InboxID(1, 1) in the analysis request, which names
  // this message.
  in.UIDValidity = 1;
  in.UID = 1;
  in.Message.AccountID = kAccount;
  in.Message.Sender = "Bob";
  in.Message.Address = "bob@example.net";
  in.Message.Subject = "Q3 budget";
  in.Message.ReceivedAt = "2026-12-01T09:30:00Z";
  in.Message.Folder = "inbox";
  in.Message.Body = std::vector<std::string>{"The budget is up 5%. Please confirm by Friday."};
  ASSERT_FALSE((*store)->SaveIncoming(ctx, kAccount, in));
  ASSERT_FALSE((*store)->Close());
}

TEST(ProcessAssistant, AnAnalysisStreamsOverTheEventStreamAndIsCached) {
  // First: the served process inherits the bus address.
  auto keyring = testsupport::SecretServicePeer::Start();
  testsupport::ChatPeer peer(false);
  const std::string answer =
      R"({"summary":"预算上调，周五前确认。","highlights":["预算上调 5%"],"tasks":["周五前确认"],)"
      R"("reply":"收到。"})";
  peer.SetText(answer);
  TempDir tmp;
  SeedMessage(tmp / "appdata/Quorvel/data");
  QuorvelProcess q({"--serve"}, {{"APPDATA", tmp / "appdata"}, {"QUORVEL_MODE", ""}}, tmp.path());
  ASSERT_TRUE(q.WaitServing()) << q.Stderr();
  q.WaitStarted();
  EventText events(q);
  ASSERT_TRUE(events.Connected());

  json save = {
      {"config",
       {{"provider", "custom"},
        {"customName", "Local"},
        {"baseUrl", peer.Origin()},
        {"model", "peer-large"},
        {"features", {{"summary", true}, {"highlights", true}, {"tasks", true}, {"reply", true}}},
        {"style", "balanced"}}},
      {"apiKey", kKey}};
  BridgeAnswer saved = q.Call("Assistant", "Save", json::array({save}).dump());
  ASSERT_TRUE(saved.body["error"].is_null()) << saved.body.dump();
  EXPECT_EQ(saved.body["data"]["hasKey"], true);

  // The client picks the operation id, so it knows the event name, "assistant:stream:" plus this
  // id, before the call starts.
  const std::string id = NewUUID();
  json request = {{"operationId", id},
                  {"key", {{"accountId", kAccount}, {"id", accounts::InboxID(1, 1)}}},
                  {"language", "zh-CN"}};
  BridgeAnswer analysed = q.Call("Assistant", "Analyze", json::array({request}).dump());
  ASSERT_TRUE(analysed.body["error"].is_null()) << analysed.body.dump();
  const json& final = analysed.body["data"];
  EXPECT_EQ(final["summary"], "预算上调，周五前确认。");
  EXPECT_EQ(final["model"], "peer-large");
  EXPECT_NE(final["generatedAt"], "");

  // At least the first and the last partial reach the page; the last one has
  // the whole answer.
  std::vector<json> partials;
  // The call's answer and the events travel on separate connections, so the answer can arrive
  // first. The loop allows 200 rounds of 10 ms, about two seconds, for the records to catch up.
  for (int i = 0; i < 200 && partials.size() < 2; ++i) {
    partials = events.Payloads("assistant:stream:" + id);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GE(partials.size(), 2U);
  EXPECT_EQ(partials.back()["summary"], final["summary"]);
  // An empty generatedAt tells a partial from the final result, even when the summary is already
  // complete.
  EXPECT_EQ(partials.back()["generatedAt"], "");

  // A fresh operation id shows that the cached result is found without the id of the run that made
  // it. The single request counted at the peer shows that neither Save nor Cached contacted the
  // model.
  request["operationId"] = NewUUID();
  BridgeAnswer cached = q.Call("Assistant", "Cached", json::array({request}).dump());
  EXPECT_EQ(cached.body["data"], final);
  EXPECT_EQ(peer.Requests().size(), 1U);

  q.Signal(SIGTERM);
  ASSERT_TRUE(q.Wait());
  for (const auto& entry : std::filesystem::directory_iterator(tmp / "appdata/Quorvel/data")) {
    // The prefix test also takes in files such as mailbox.db-wal, where SQLite may keep recently
    // written pages. The scan follows the process's exit, so the files are no longer being
    // written.
    if (entry.path().filename().string().rfind("mailbox.db", 0) == 0) {
      EXPECT_EQ(ReadFile(entry.path().string()).find(kKey), std::string::npos) << entry.path();
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
