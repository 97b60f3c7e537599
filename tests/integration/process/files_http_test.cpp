// Dialogs over `quorvel --serve` with an HTTP client playing the page: the
// shell:dialog event read from /events, uploads answering a Pick, SaveAs and
// Open ending in one download each, and a typed folder choosing where the
// data moves at the next start.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "adapters/storage/sqlite/store.h"
#include "quorvel_process.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Plays the browser page against a running server: a bridge call that opens a dialog blocks on one
// thread while the test thread reads the matching event and answers it with plain HTTP requests.
// DialogEvents hands out the events one at a time in arrival order, so each step has to consume
// its own event before the next begins. The dialog's id ties the parts together, serving in the
// upload path, the answer path and later the download path. The storage test carries state across
// two processes through a shared environment.
const std::string kAccount = "3c9e2f1a-6b4d-4e8a-9f70-2d5c1b8a7e36";

// The status stays 0 when the transfer itself fails, so a comparison with an expected HTTP code
// also catches a lost connection.
struct Answer {
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// libcurl may deliver a body in several pieces, hence the append. Returning less than the size
// received would make it abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// libcurl passes one header line per call. "Content-Type: text/html\r\n" is stored as
// "content-type" with the value "text/html", while a status line such as "HTTP/1.1 200 OK" has no
// colon and is skipped.
std::size_t Header(char* data, std::size_t size, std::size_t count, void* out) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // For an empty value find_last_not_of returns npos, and npos + 1 wraps to 0, so the erase
    // clears the leftover line ending as intended.
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

// One request to the bridge; `token` false leaves the Authorization header out.
Answer Request(const QuorvelProcess& process, const std::string& method, const std::string& path,
               const std::string& body = "", bool token = true) {
  Answer answer;
  CURL* curl = curl_easy_init();
  std::string url = process.base() + path;
  curl_slist* headers = nullptr;
  if (token)
    headers = curl_slist_append(headers, ("Authorization: Bearer " + process.token()).c_str());
  headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // Without the POST options libcurl sends a GET, so a method other than "POST" ends up as a GET
  // and its body is not sent.
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    // The explicit size lets a body contain zero bytes. libcurl does not copy the data given as
    // POSTFIELDS, which is fine here because body outlives the transfer.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // An empty proxy string makes libcurl ignore proxy settings from the environment, which could
  // otherwise divert these loopback requests.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  }
  // The list may be freed only after the transfer, since libcurl keeps the pointer instead of
  // copying the headers.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

// Reads GET /events on a thread of its own and hands out the shell:dialog payloads.
class DialogEvents {
 public:
  // The stream takes its token in the query string, unlike Request, which sends it in the
  // Authorization header.
  explicit DialogEvents(const QuorvelProcess& process) {
    reader_ = std::thread([this, url = process.base() + "/events?token=" + process.token()] {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DialogEvents::Write);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &DialogEvents::Progress);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      curl_easy_perform(curl);
      curl_easy_cleanup(curl);
    });
  }
  ~DialogEvents() {
    // Setting the flag first lets Progress abort the otherwise endless transfer; a join without it
    // would wait until the server closed the stream.
    stop_ = true;
    reader_.join();
  }
  // Waits until the stream is subscribed.
  bool Connected() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return text_.find(": connected") != std::string::npos; });
  }
  // The next shell:dialog payload.
  json Next() {
    std::unique_lock lock(mu_);
    const std::string marker = "event: shell:dialog\ndata: ";
    // Both conditions are needed because a record can be split between two writes: the marker may
    // be there while the JSON after it is still incomplete. Searching from consumed_ keeps an
    // event that was already returned from matching again.
    cv_.wait_for(lock, 20s, [&] {
      return text_.find(marker, consumed_) != std::string::npos &&
             text_.find('\n', text_.find(marker, consumed_) + marker.size()) != std::string::npos;
    });
    auto at = text_.find(marker, consumed_);
    // When no event arrives within 20 seconds the result is a JSON null, so the caller's check of
    // "kind" fails instead of the test hanging.
    if (at == std::string::npos) return nullptr;
    // The marker is 26 characters long, so for a record found at position 100 the payload starts
    // at 126 and runs up to the next newline.
    auto start = at + marker.size();
    auto end = text_.find('\n', start);
    // The position moves to the end of this record, so events that arrive in a burst are kept in
    // the buffer and returned by later calls.
    consumed_ = end;
    return json::parse(text_.substr(start, end - start), nullptr, false);
  }

 private:
  static std::size_t Write(char* data, std::size_t size, std::size_t count, void* self) {
    auto* events = static_cast<DialogEvents*>(self);
    std::lock_guard lock(events->mu_);
    events->text_.append(data, size * count);
    events->cv_.notify_all();
    return size * count;
  }
  static int Progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<DialogEvents*>(self)->stop_ ? 1 : 0;
  }

  // Guards text_ and consumed_. The stop flag is atomic instead, because Progress reads it without
  // taking the lock.
  std::mutex mu_;
  std::condition_variable cv_;
  std::string text_;
  std::size_t consumed_ = 0;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A custom account that can hold drafts, in the database the process opens.
void SeedAccount(const std::string& dataDirectory) {
  std::filesystem::create_directories(dataDirectory);
  auto ctx = Context::Background();
  auto store = sqlite::Store::Open(ctx, dataDirectory + "/mailbox.db", "");
  ASSERT_TRUE(store) << store.error().Text();
  accounts::Record record;
  record.Account.ID = kAccount;
  record.Account.Provider = "custom";
  record.Account.Name = "Alice";
  record.Account.Email = "alice@example.org";
  record.Account.Status = "connected";
  record.CredentialRef = kAccount;
  accounts::CustomConfig config;
  config.Protocol = "imap";
  config.Incoming = {"localhost", 993, "tls", "alice"};
  config.Outgoing = {"localhost", 465, "tls", "alice"};
  record.Custom = config;
  ASSERT_FALSE((*store)->CreateAccount(ctx, record));
  // The store is closed before the server process is started on the same database file.
  ASSERT_FALSE((*store)->Close());
}

// Uses EXPECT, so a failed call is recorded with its full body but the test goes on with whatever
// "data" holds.
json Data(const BridgeAnswer& answer) {
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body["error"].is_null()) << answer.body.dump();
  return answer.body["data"];
}

TEST(FilesOverHttp, PickUploadsSaveAsAndOpenDownloads) {
  // Declared first so that it is destroyed last: the process has stopped by the time its directory
  // is removed.
  TempDir tmp;
  SeedAccount(tmp / "appdata/Quorvel/data");
  QuorvelProcess process({"--serve"}, {{"APPDATA", tmp / "appdata"}, {"QUORVEL_MODE", ""}},
                         tmp.path());
  ASSERT_TRUE(process.WaitServing()) << process.Stderr();
  process.WaitStarted();
  // Subscribed before the first dialog is opened, so its event has a reader. Being declared after
  // the process, it is also torn down first, while the server is still running.
  DialogEvents events(process);
  ASSERT_TRUE(events.Connected());

  json draft = Data(process.Call("Outgoing", "Save",
                                 json::array({{{"id", "draft-2b7d9c4e-1f3a-4b6c-8d5e-7a9f0c2e4b61"},
                                               {"accountId", kAccount},
                                               {"revision", 0},
                                               {"to", "bob@example.com"},
                                               {"subject", "files"},
                                               {"body", "see attached"}}})
                                     .dump()));
  const json draftKey = {{"accountId", kAccount}, {"id", draft["id"]}};

  // Pick: the page is asked, uploads two files and answers.
  const std::string page = "<!DOCTYPE html><script>alert(1)</script>";
  const std::string notes = "notes\n";
  // Pick does not return until the dialog is answered, so it runs on its own thread. Calling it
  // directly would block the thread that has to give the answer.
  auto pick = std::async(std::launch::async, [&] {
    return process.Call("Files", "Pick", json::array({draftKey}).dump());
  });
  json dialog = events.Next();
  ASSERT_EQ(dialog["kind"], "open-files");
  EXPECT_EQ(dialog["title"], "添加邮件附件");
  const std::string id = dialog["id"];
  EXPECT_EQ(Request(process, "POST", "/dialog/" + id + "/file?name=report.html", page).status, 204);
  // The name decodes to "../../notes.txt". The attachment is expected back as "_.._notes.txt",
  // with no slash left and without the leading dots, so it cannot name a path outside its folder.
  EXPECT_EQ(
      Request(process, "POST", "/dialog/" + id + "/file?name=..%2F..%2Fnotes.txt", notes).status,
      204);
  // An upload without the token must leave no trace in the dialog, which is why exactly two files
  // are expected below.
  EXPECT_EQ(Request(process, "POST", "/dialog/" + id + "/file?name=x", notes, false).status, 401);
  EXPECT_EQ(Request(process, "POST", "/dialog/" + id, R"({"action":"files"})").status, 204);
  json picked = Data(pick.get());
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0]["name"], "report.html");
  EXPECT_EQ(picked[0]["type"], "text/html; charset=utf-8");
  EXPECT_EQ(picked[1]["name"], "_.._notes.txt");
  EXPECT_EQ(picked[1]["bytes"], notes.size());
  // The staged uploads are gone once the call has ended.
  EXPECT_TRUE(std::filesystem::is_empty(tmp / "appdata/Quorvel/data/bridge-staging"));

  // The draft returned by the first Save is sent back with the new ids, keeping the other fields
  // the server filled in. The server's reply replaces it again.
  draft["attachmentIds"] = {picked[0]["id"], picked[1]["id"]};
  draft = Data(process.Call("Outgoing", "Save", json::array({draft}).dump()));
  EXPECT_EQ(Data(process.Call("Files", "List", json::array({draftKey}).dump())).size(), 2u);

  // SaveAs: the page accepts, the job exports, the page downloads once.
  auto saveAs = [&](const json& file) {
    json key = {{"message", draftKey}, {"id", file["id"]}};
    auto started = std::async(std::launch::async, [&] {
      return process.Call("Files", "SaveAs", json::array({key}).dump());
    });
    json asked = events.Next();
    EXPECT_EQ(asked["kind"], "save");
    EXPECT_EQ(asked["title"], "保存邮件附件");
    EXPECT_EQ(asked["name"], file["name"]);
    EXPECT_EQ(Request(process, "POST", "/dialog/" + asked["id"].get<std::string>(),
                      R"({"action":"save"})")
                  .status,
              204);
    json job = Data(started.get());
    // Accepting the dialog only starts the export. The loop polls the job up to 500 times with 10
    // ms pauses, so the download is not requested before the file is written.
    for (int i = 0; i < 500 && job["running"] == true; ++i) {
      std::this_thread::sleep_for(10ms);
      job = Data(process.Call("Files", "Status", json::array({job["id"]}).dump()));
    }
    EXPECT_TRUE(job["error"].is_null()) << job.dump();
    return asked["id"].get<std::string>();
  };
  const std::string saved = saveAs(picked[0]);
  // The rejected request must not use up the single download: the next one, with the token, still
  // gets 200, and the one after that gets 404.
  EXPECT_EQ(Request(process, "GET", "/download/" + saved, "", false).status, 401);
  Answer download = Request(process, "GET", "/download/" + saved);
  ASSERT_EQ(download.status, 200);
  EXPECT_EQ(download.body, page);
  EXPECT_EQ(download.headers["content-type"], "application/octet-stream");
  EXPECT_EQ(download.headers["x-content-type-options"], "nosniff");
  EXPECT_EQ(download.headers["content-security-policy"], "sandbox");
  EXPECT_EQ(download.headers["content-disposition"], "attachment; filename*=UTF-8''report.html");
  EXPECT_EQ(Request(process, "GET", "/download/" + saved).status, 404);

  const std::string other = saveAs(picked[1]);
  download = Request(process, "GET", "/download/" + other);
  EXPECT_EQ(download.body, notes);
  EXPECT_EQ(download.headers["content-disposition"], "attachment; filename*=UTF-8''_.._notes.txt");

  // Open: success once the file is staged; the event names the download.
  auto opened = process.Call(
      "Files", "Open", json::array({{{"message", draftKey}, {"id", picked[1]["id"]}}}).dump());
  EXPECT_TRUE(opened.body["error"].is_null()) << opened.body.dump();
  json shown = events.Next();
  EXPECT_EQ(shown["kind"], "open");
  EXPECT_EQ(Request(process, "GET", "/download/" + shown["id"].get<std::string>()).body, notes);
  // The same call on the HTML attachment has to fail with an error code, whereas the text file
  // above was opened.
  auto refused = process.Call(
      "Files", "Open", json::array({{{"message", draftKey}, {"id", picked[0]["id"]}}}).dump());
  EXPECT_EQ(refused.body["error"]["code"], "ATTACHMENT_OPEN_FAILED");

  // A closed dialog: no job, no error.
  auto canceled = std::async(std::launch::async, [&] {
    return process.Call("Files", "SaveAs",
                        json::array({{{"message", draftKey}, {"id", picked[1]["id"]}}}).dump());
  });
  json closing = events.Next();
  EXPECT_EQ(Request(process, "POST", "/dialog/" + closing["id"].get<std::string>(),
                    R"({"action":"cancel"})")
                .status,
            204);
  json none = Data(canceled.get());
  EXPECT_EQ(none["id"], "");
  EXPECT_EQ(none["running"], false);
}

TEST(StorageOverHttp, ATypedFolderIsTheMoveCarriedOutAtTheNextStart) {
  TempDir tmp;
  std::filesystem::create_directories(tmp / "disk");
  // The path is made canonical so that the string comparisons with the directories the server
  // reports do not depend on symbolic links.
  const std::string disk = std::filesystem::canonical(tmp / "disk").string();
  // Both processes get the same APPDATA, which is how the second one finds the move planned by the
  // first.
  const std::map<std::string, std::string> env = {{"APPDATA", tmp / "appdata"},
                                                  {"QUORVEL_MODE", ""}};
  {
    QuorvelProcess process({"--serve"}, env, tmp.path());
    ASSERT_TRUE(process.WaitServing()) << process.Stderr();
    process.WaitStarted();
    DialogEvents events(process);
    ASSERT_TRUE(events.Connected());
    auto choose =
        std::async(std::launch::async, [&] { return process.Call("Storage", "ChooseLocation"); });
    json dialog = events.Next();
    ASSERT_EQ(dialog["kind"], "folder");
    EXPECT_EQ(dialog["title"], "选择数据保存位置");
    EXPECT_EQ(Request(process, "POST", "/dialog/" + dialog["id"].get<std::string>(),
                      json{{"action", "folder"}, {"path", disk}}.dump())
                  .status,
              204);
    json planned = Data(choose.get());
    // The typed folder is the parent: the data goes into a Quorvel-data directory below it. At
    // this point the move is only pending.
    EXPECT_EQ(planned["pendingDirectory"], disk + "/Quorvel-data");
    process.Signal(SIGTERM);
    // Waiting here ensures the first process has let go of its files before the second starts.
    // Exit status 0 also shows that it handled SIGTERM, since death by the signal would give 143.
    EXPECT_EQ(process.Wait(), 0);
  }
  QuorvelProcess next({"--serve"}, env, tmp.path());
  ASSERT_TRUE(next.WaitServing()) << next.Stderr();
  next.WaitStarted();
  json status = Data(next.Call("Storage", "Status"));
  EXPECT_EQ(status["directory"], disk + "/Quorvel-data");
  // An empty pending directory together with the new current one shows that the move was completed
  // and will not be repeated at the next start.
  EXPECT_EQ(status["pendingDirectory"], "");
  EXPECT_EQ(status["notice"], "数据已迁移到新位置。");
  EXPECT_TRUE(std::filesystem::is_regular_file(disk + "/Quorvel-data/mailbox.db"));
  next.Signal(SIGTERM);
  EXPECT_EQ(next.Wait(), 0);
}

}  // namespace
}  // namespace quorvel::testing
