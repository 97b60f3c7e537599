/*
 * Tests the Mailbox object over a real SQLite store filled with preview data, from the shut gate
 * of process start to the cancellation of the application context. Calls wait for Ready within a
 * deadline, then go to the mail service or the image loader, and errors come back as one of a few
 * public failures. Some tests call the methods directly; others go through a DispatchTable to pin
 * the JSON text and the decoding of arguments. The last one checks the mapping from errors to
 * failures by itself.
 */
#include "bridge/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "bridge/envelope.h"
#include "bridge/mailbox_failure.h"
#include "core/codes.h"
#include "unit/store/store_fixture.h"

namespace quorvel::bridge {
namespace {

using namespace std::chrono_literals;
using sqlite::testing::Raw;
using sqlite::testing::TempDir;

// Failures are compared whole, so both the code and the text shown to the user are fixed by these
// tests.
const Failure kCanceledFailure{"CANCELED", "邮件操作已取消或超时，请重试。"};
const Failure kStorageFailure{"STORAGE_ERROR", "本地邮件数据暂时不可用，请重试。"};
const Failure kInvalidFailure{"INVALID_ARGUMENT", "邮件操作参数无效。"};
const Failure kNotFoundFailure{"NOT_FOUND", "找不到此账户中的邮件。"};

// The preview data in a store of its own, behind a Mailbox whose gate is
// still shut, as at process start.
class MailboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store =
        sqlite::Store::Open(Context::Background(), dir_.File("mailbox.db"), sqlite::PreviewSeed());
    ASSERT_TRUE(store) << store.error().Text();
    store_ = *store;
    service_ = std::make_shared<mail::Service>(store_);
  }

  void TearDown() override {
    // The context is cancelled before the store is closed. GoogleTest runs TearDown even when
    // SetUp stopped at its ASSERT, so store_ may still be null here.
    cancel_();
    if (store_) store_->Close();
  }

  // Returns a Mailbox whose gate is shut; the test decides when, and with what, to call Ready. Its
  // context is app_, so cancel_ reaches each Mailbox made here.
  std::unique_ptr<Mailbox> Make(MailboxDeadlines deadlines = {}) {
    return std::make_unique<Mailbox>(app_, "local-preview", deadlines);
  }

  // Sets a limit because List refuses a request whose limit is zero.
  static mail::ListRequest Inbox() {
    mail::ListRequest request;
    request.Folder = "inbox";
    request.Limit = 20;
    return request;
  }

  TempDir dir_;
  std::shared_ptr<sqlite::Store> store_;
  std::shared_ptr<mail::Service> service_;
  // Members are initialised in the order of their declaration, and app_ and cancel_ are copied
  // from this pair. It has to stay above them.
  std::pair<Context, CancelFunc> appPair_ = WithCancel(Context::Background());
  Context app_ = appPair_.first;
  CancelFunc cancel_ = appPair_.second;
};

TEST_F(MailboxTest, ListWaitingOnTheGateAnswersOnceItOpens) {
  auto mailbox = Make();
  // List blocks until the gate opens, so it runs on a thread of its own. pending is declared after
  // mailbox and is destroyed first; the future of std::async waits for its thread, which keeps
  // mailbox alive for the call.
  auto pending = std::async(std::launch::async, [&] { return mailbox->List(Inbox()); });
  // A timeout is the wanted result here: the call must still be waiting while the gate is shut.
  EXPECT_EQ(pending.wait_for(200ms), std::future_status::timeout);
  mailbox->Ready(service_, nullptr);
  // The 5 s allowed here are shorter than the default 10 s deadline of List.
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  PageResult page = pending.get();
  EXPECT_EQ(page.Error, std::nullopt);
  EXPECT_FALSE(page.Data.Items.empty());
}

TEST_F(MailboxTest, ListWaitingPastItsDeadlineIsCanceled) {
  MailboxDeadlines deadlines;
  // The defaults are checked before one is changed, so an edit to any of the six shows up here.
  EXPECT_EQ(deadlines.List, 10s);
  EXPECT_EQ(deadlines.Accounts, 10s);
  EXPECT_EQ(deadlines.Counts, 10s);
  EXPECT_EQ(deadlines.Get, 10s);
  EXPECT_EQ(deadlines.Update, 30s);
  EXPECT_EQ(deadlines.LoadImage, 20s);

  // Ready is never called in this test, so the shortened deadline is what ends the wait.
  deadlines.List = 150ms;
  auto mailbox = Make(deadlines);
  DispatchTable table;
  mailbox->Register(table);
  CallResult result = table.Call("Mailbox", "List", R"([{"folder":"inbox","limit":20}])");
  ASSERT_EQ(result.status, CallStatus::Ran);
  // Even with an error, data is an empty page and not null, so a caller can read items without a
  // check.
  EXPECT_EQ(
      result.body,
      R"({"data":{"items":[],"hasMore":false,"total":0},"error":{"code":"CANCELED","message":"邮件操作已取消或超时，请重试。"}})");
}

TEST_F(MailboxTest, AccountsAfterAFailedStartUp) {
  auto mailbox = Make();
  // Opening the gate without a service is how a failed start is reported: waiting calls are let go
  // and answer a storage failure, not a timeout.
  mailbox->Ready(nullptr, nullptr);
  DispatchTable table;
  mailbox->Register(table);
  EXPECT_EQ(
      table.Call("Mailbox", "Accounts", "").body,
      R"({"data":null,"error":{"code":"STORAGE_ERROR","message":"本地邮件数据暂时不可用，请重试。"},"mode":""})");
  // The same holds for calls that carry a request, here with arguments that would be valid had
  // there been a service.
  EXPECT_EQ(mailbox->List(Inbox()).Error, kStorageFailure);
  EXPECT_EQ(mailbox->Get({"demo-gmail-primary", "m1"}).Error, kStorageFailure);
}

TEST_F(MailboxTest, AccountsCarriesTheMode) {
  auto mailbox = Make();
  mailbox->Ready(service_, nullptr);
  AccountsResult result = mailbox->Accounts();
  EXPECT_EQ(result.Error, std::nullopt);
  // The mode is the text given to the constructor in Make. It is filled in on success, while the
  // failed start above leaves it empty.
  EXPECT_EQ(result.Mode, "local-preview");
  ASSERT_TRUE(result.Data);
  EXPECT_FALSE(result.Data->empty());
  auto json = nlohmann::json::parse(Dump(ToJson(result)));
  EXPECT_EQ(json["mode"], "local-preview");
  EXPECT_TRUE(json["error"].is_null());
  EXPECT_TRUE(json["data"].is_array());
}

TEST_F(MailboxTest, GetChecksTheKey) {
  auto mailbox = Make();
  mailbox->Ready(service_, nullptr);
  // An id of 81 characters is refused as invalid. One of 80 is accepted as a key and then simply
  // not found, so the limit lies exactly between them.
  EXPECT_EQ(mailbox->Get({"demo-gmail-primary", std::string(81, 'a')}).Error, kInvalidFailure);
  EXPECT_EQ(mailbox->Get({"demo-gmail-primary", std::string(80, 'a')}).Error, kNotFoundFailure);
  MessageResult found = mailbox->Get({"demo-gmail-primary", "m1"});
  EXPECT_EQ(found.Error, std::nullopt);
  EXPECT_EQ(found.Data.ID, "m1");
}

TEST_F(MailboxTest, UpdateOfADeletedMessageIsNotFound) {
  auto mailbox = Make();
  mailbox->Ready(service_, nullptr);
  mail::UpdateRequest request;
  request.Key = {"demo-gmail-primary", "m1"};
  // Only the star is set; the request leaves unread without a value.
  request.Starred = false;
  MessageResult updated = mailbox->Update(request);
  ASSERT_EQ(updated.Error, std::nullopt);
  EXPECT_FALSE(updated.Data.Starred);

  // Deletes the row through a second connection, behind the back of the service, so that the next
  // update meets a message that has disappeared.
  Raw raw(dir_.File("mailbox.db"));
  raw.Exec("DELETE FROM messages WHERE account_id = 'demo-gmail-primary' AND id = 'm1'");
  DispatchTable table;
  mailbox->Register(table);
  CallResult result =
      table.Call("Mailbox", "Update",
                 R"([{"key":{"accountId":"demo-gmail-primary","id":"m1"},"unread":true}])");
  auto json = nlohmann::json::parse(result.body);
  EXPECT_EQ(json["error"]["code"], "NOT_FOUND");
  EXPECT_EQ(json["error"]["message"], "找不到此账户中的邮件。");
  // data is the zero message with an empty id and not the last known state.
  EXPECT_EQ(json["data"]["id"], "");
}

// A loader that breaks an invariant instead of answering.
class ThrowingImages : public mail::ImageLoader {
 public:
  Result<std::string> Load(const Context&, const mail::ImageRequest&) override {
    throw std::logic_error("broken loader");
  }
};

// The exception must not turn into a Failed dispatch. The object registers a fallback, so the call
// counts as Ran and carries an ordinary failure with empty data.
TEST_F(MailboxTest, AThrowingServiceAnswersTheStorageFailure) {
  auto mailbox = Make();
  mailbox->Ready(service_, std::make_shared<ThrowingImages>());
  DispatchTable table;
  mailbox->Register(table);
  CallResult result = table.Call("Mailbox", "LoadImage",
                                 R"([{"key":{"accountId":"demo-gmail-primary","id":"m1"},)"
                                 R"("source":"https://example.com/a.png"}])");
  ASSERT_EQ(result.status, CallStatus::Ran);
  EXPECT_EQ(
      result.body,
      R"({"data":"","error":{"code":"STORAGE_ERROR","message":"本地邮件数据暂时不可用，请重试。"}})");
}

TEST_F(MailboxTest, ArgumentsDecodeLenientlyButNeverWithTheWrongType) {
  auto mailbox = Make();
  mailbox->Ready(service_, nullptr);
  DispatchTable table;
  mailbox->Register(table);
  struct Case {
    std::string name;
    std::string method;
    std::string arguments;
    std::string code;  // empty: success
  };
  // Decoding forgives what is absent or surplus: unknown keys, extra arguments, and null or
  // missing values, which become zero or unset. It does not convert types, so "5", 5.5 and "yes"
  // are refused. A missing limit decodes well and is then refused as zero by List, whereas Counts
  // accepts it.
  const std::vector<Case> cases = {
      {"unknown keys are ignored", "List", R"([{"folder":"inbox","limit":5,"colour":"red"}])", ""},
      {"extra arguments are ignored", "Get", R"([{"accountId":"demo-gmail-primary","id":"m1"}, 7])",
       ""},
      {"missing keys are zero, and a zero limit is refused", "List", R"([{"folder":"inbox"}])",
       "INVALID_ARGUMENT"},
      {"counts need no limit", "Counts", R"([{"folder":"inbox"}])", ""},
      {"missing argument", "List", "[]", "INVALID_ARGUMENT"},
      {"missing argument of Get", "Get", "", "INVALID_ARGUMENT"},
      {"null argument is the zero request", "Counts", "[null]", ""},
      {"a string for an integer", "List", R"([{"folder":"inbox","limit":"5"}])",
       "INVALID_ARGUMENT"},
      {"a fraction for an integer", "List", R"([{"folder":"inbox","limit":5.5}])",
       "INVALID_ARGUMENT"},
      {"a number for a string", "Get", R"([{"accountId":5,"id":"m1"}])", "INVALID_ARGUMENT"},
      {"an array for the request", "Counts", R"([["inbox"]])", "INVALID_ARGUMENT"},
      {"a string for a flag", "Update",
       R"([{"key":{"accountId":"demo-gmail-primary","id":"m1"},"unread":"yes"}])",
       "INVALID_ARGUMENT"},
      {"a null flag leaves it unchanged", "Update",
       R"([{"key":{"accountId":"demo-gmail-primary","id":"m1"},"unread":null,"starred":true}])",
       ""},
  };
  // The cases share one mailbox and run in order. Just the last one changes data: it stars m1 and
  // leaves unread alone.
  for (const auto& c : cases) {
    CallResult result = table.Call("Mailbox", c.method, c.arguments);
    ASSERT_EQ(result.status, CallStatus::Ran) << c.name;
    auto json = nlohmann::json::parse(result.body);
    if (c.code.empty()) {
      EXPECT_TRUE(json["error"].is_null()) << c.name << ": " << result.body;
    } else {
      EXPECT_EQ(json["error"]["code"], c.code) << c.name;
      EXPECT_EQ(json["error"]["message"], "邮件操作参数无效。") << c.name;
      // Holds for the methods in this table. Accounts differs and answers null data on failure.
      EXPECT_FALSE(json["data"].is_null()) << c.name << ": the zero record, not null";
    }
  }
}

TEST_F(MailboxTest, CallsAfterShutdownAreCanceled) {
  auto mailbox = Make();
  mailbox->Ready(service_, nullptr);
  // The gate is already open, so what stops the calls is the ended context and not a wait.
  cancel_();
  AccountsResult accounts = mailbox->Accounts();
  EXPECT_EQ(accounts.Error, kCanceledFailure);
  // A cancelled call leaves the mode empty, as a failed start does.
  EXPECT_EQ(accounts.Mode, "");
  EXPECT_EQ(accounts.Data, std::nullopt);
  EXPECT_EQ(mailbox->Counts(Inbox()).Error, kCanceledFailure);
}

class ImagesForTest final : public mail::ImageLoader {
 public:
  Result<std::string> Load(const Context&, const mail::ImageRequest& request) override {
    // One source fails with a plain message that carries no code, so the test can see what becomes
    // of an error the bridge does not know.
    if (request.Source == "https://img.example/broken.png") return Error::Message("status 500");
    return std::string("data:image/png;base64,AA==");
  }
};

TEST_F(MailboxTest, LoadImage) {
  mail::ImageRequest request{{"demo-gmail-primary", "m1"}, "https://img.example/a.png"};
  auto withoutLoader = Make();
  withoutLoader->Ready(service_, nullptr);
  // Without a loader the message itself exists and yet the answer is NOT_FOUND. The storage
  // failure is kept for a missing mail service.
  EXPECT_EQ(withoutLoader->LoadImage(request).Error, kNotFoundFailure);

  auto mailbox = Make();
  mailbox->Ready(service_, std::make_shared<ImagesForTest>());
  ImageResult loaded = mailbox->LoadImage(request);
  EXPECT_EQ(loaded.Error, std::nullopt);
  EXPECT_EQ(loaded.Data, "data:image/png;base64,AA==");
  request.Source = "https://img.example/broken.png";
  // The loader's own text, "status 500", does not reach the caller; it is replaced by the public
  // code and message.
  EXPECT_EQ(mailbox->LoadImage(request).Error,
            (Failure{"IMAGE_UNAVAILABLE", "图片暂时无法加载，请检查网络后重试。"}));
}

TEST(MailboxFailureOf, OrderOfTests) {
  // Matches Canceled through the join, but its other part is an I/O error without a code, so the
  // case shows which of the two decides.
  const Error cancelledStorage = Error::Join({Error::Message("disk I/O error"), Canceled});
  struct Case {
    std::string name;
    Error err;
    std::optional<Failure> want;
  };
  // A joined error can match several codes, so the order of the tests decides and not the order in
  // the join. With kNotFound first and the read-state failure second, the read-state failure still
  // wins. After the listed codes comes cancellation or a passed deadline, and what is left, such
  // as kAuthFailed, becomes the storage failure. No error at all gives nullopt.
  const std::vector<Case> cases = {
      {"no error", Error{}, std::nullopt},
      {"read-state failure precedes not found",
       Error::Join({kNotFound, Wrap("imap", kReadStateSyncFailed)}),
       Failure{"READ_STATE_SYNC_FAILED",
               "已读状态未能确认同步，请检查网络或账户授权，点击同步后重试。"}},
      {"invalid argument precedes not found", Error::Join({kNotFound, kInvalidArgument}),
       kInvalidFailure},
      {"not found, wrapped", Wrap("store", kNotFound), kNotFoundFailure},
      {"a listed code wins over cancellation", Error::Join({Canceled, kNotFound}),
       kNotFoundFailure},
      {"an account error on the read-state path", kAuthFailed, kStorageFailure},
      {"no service", kStorageUnavailable, kStorageFailure},
      {"storage error that is also cancelled", cancelledStorage, kCanceledFailure},
      {"cancellation", Wrap("list", Canceled), kCanceledFailure},
      {"deadline", DeadlineExceeded, kCanceledFailure},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MailboxFailureOf(c.err), c.want) << c.name;
  }
}

}  // namespace
}  // namespace quorvel::bridge
