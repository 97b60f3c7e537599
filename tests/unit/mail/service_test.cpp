#include "modules/mail/service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/codes.h"

namespace quorvel::mail {
namespace {

// Records which calls reached it; answers with an empty value.
class RecordingRepository : public Repository {
 public:
  Result<std::vector<Account>> Accounts(const Context&) override {
    calls.push_back("Accounts");
    return std::vector<Account>{};
  }
  // The return type needs its namespace because inside this class the plain name Counts means this
  // method.
  Result<mail::Counts> Counts(const Context&, const ListRequest&) override {
    calls.push_back("Counts");
    return mail::Counts{};
  }
  Result<Message> Get(const Context&, const MessageKey&) override {
    calls.push_back("Get");
    return Message{};
  }
  Result<Page> List(const Context&, const ListRequest&) override {
    calls.push_back("List");
    return Page{};
  }
  Result<Message> Update(const Context&, const UpdateRequest& request) override {
    calls.push_back("Update");
    // Keeps the whole request, so a test can tell that it arrived unchanged and not merely that a
    // call was made.
    updates.push_back(request);
    return Message{};
  }
  // Names of the methods in the order they were called.
  std::vector<std::string> calls;
  std::vector<UpdateRequest> updates;
};

// The second place an update can go. It has its own log, so a test can tell the two routes apart.
class RecordingReadState : public ReadStateUpdater {
 public:
  Result<Message> UpdateReadState(const Context&, const UpdateRequest& request) override {
    updates.push_back(request);
    return Message{};
  }
  std::vector<UpdateRequest> updates;
};

// Counts pieces, not bytes: 200 copies of a Chinese character make 600 bytes of UTF-8, which is
// how the query cases tell a limit in characters from one in bytes.
std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A default request has a limit that List refuses, so the limit is set here and the rest is left
// at defaults that pass.
ListRequest ValidList() {
  ListRequest request;
  request.Limit = 20;
  return request;
}

// An Error built from a shared code must be recognised by Is, which the refusal checks below
// depend on.
TEST(MailErrors, AreTheSharedSentinels) {
  EXPECT_TRUE(Error(kNotFound).Is(kNotFound));
  EXPECT_TRUE(Error(kInvalidArgument).Is(kInvalidArgument));
}

TEST(MailKeyPattern, AcceptsAndRefuses) {
  struct Case {
    const char* name;
    // A std::string with an explicit length, because a C string would end at the embedded NUL and
    // the case would test "ab", a different key.
    std::string key;
    bool valid;
  };
  // Keys run from 1 to 80 characters. Hyphen and underscore are accepted inside but not in front,
  // and the trailing newline must not slip past the end of the match.
  const Case cases[] = {
      {"80 characters", Repeat("a", 80), true},
      {"81 characters", Repeat("a", 81), false},
      {"one digit", "7", true},
      {"hyphen and underscore inside", "inbox-1_2", true},
      {"leading hyphen", "-abc", false},
      {"leading underscore", "_abc", false},
      {"dot", "a.b", false},
      {"empty", "", false},
      {"space", "a b", false},
      {"non-ASCII letter", "é", false},
      {"trailing newline", "abc\n", false},
      {"embedded NUL", std::string("ab\0c", 4), false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesKeyPattern(c.key), c.valid) << c.name;
}

TEST(MailServiceList, ChecksRequestBeforeRepository) {
  struct Case {
    const char* name;
    // Changes one valid request, so a refusal can be traced to that change.
    void (*change)(ListRequest&);
    bool valid;
  };
  // The cases sit on both sides of each limit: 100 passes and 101 fails, offset 100000 passes and
  // 100001 fails. A plain query may have 200 characters, but one starting with to: in either case
  // may have more: 3 + 254 = 257 passes and 3 + 255 = 258 fails.
  const Case cases[] = {
      {"defaults with limit", [](ListRequest&) {}, true},
      {"limit 0", [](ListRequest& r) { r.Limit = 0; }, false},
      {"limit 101", [](ListRequest& r) { r.Limit = 101; }, false},
      {"offset -1", [](ListRequest& r) { r.Offset = -1; }, false},
      {"offset 100001", [](ListRequest& r) { r.Offset = 100001; }, false},
      {"limit 100 offset 100000",
       [](ListRequest& r) {
         r.Limit = 100;
         r.Offset = 100000;
       },
       true},
      {"unknown folder", [](ListRequest& r) { r.Folder = "spam"; }, false},
      {"starred folder", [](ListRequest& r) { r.Folder = "starred"; }, true},
      {"folder in capitals", [](ListRequest& r) { r.Folder = "INBOX"; }, false},
      {"filter all", [](ListRequest& r) { r.Filter = "all"; }, true},
      {"unknown filter", [](ListRequest& r) { r.Filter = "read"; }, false},
      {"category all", [](ListRequest& r) { r.Category = "全部"; }, true},
      {"unknown category", [](ListRequest& r) { r.Category = "工"; }, false},
      {"bad account", [](ListRequest& r) { r.AccountID = "a.b"; }, false},
      {"200 Chinese characters", [](ListRequest& r) { r.Query = Repeat("邮", 200); }, true},
      {"201 Chinese characters", [](ListRequest& r) { r.Query = Repeat("邮", 201); }, false},
      {"TO: and 254 characters", [](ListRequest& r) { r.Query = "TO:" + Repeat("a", 254); }, true},
      {"to: and 255 characters", [](ListRequest& r) { r.Query = "to:" + Repeat("a", 255); }, false},
      {"invalid UTF-8", [](ListRequest& r) { r.Query = "\xff"; }, false},
      {"surrogate in UTF-8", [](ListRequest& r) { r.Query = "\xed\xa0\x80"; }, false},
  };
  for (const auto& c : cases) {
    // A new log for each case, so the expected single entry cannot come from an earlier one.
    auto repository = std::make_shared<RecordingRepository>();
    Service service(repository);
    auto request = ValidList();
    c.change(request);
    auto page = service.List(Context::Background(), request);
    if (c.valid) {
      EXPECT_TRUE(page.has_value()) << c.name;
      EXPECT_EQ(repository->calls, std::vector<std::string>{"List"}) << c.name;
    } else {
      // Stops before error() is read from a result that holds a value.
      ASSERT_FALSE(page.has_value()) << c.name;
      EXPECT_TRUE(page.error().Is(kInvalidArgument)) << c.name;
      EXPECT_TRUE(repository->calls.empty()) << c.name;
    }
  }
}

TEST(MailServiceCounts, IgnoresQueryAndPaging) {
  auto repository = std::make_shared<RecordingRepository>();
  Service service(repository);
  ListRequest request;
  // List would refuse all three of these settings: the zero limit, the negative offset and the
  // 1000-character query.
  request.Limit = 0;
  request.Offset = -5;
  request.Query = Repeat("x", 1000);
  EXPECT_TRUE(service.Counts(Context::Background(), request).has_value());

  // The folder still matters to the counts, so an unknown one is refused.
  request.Folder = "spam";
  auto refused = service.Counts(Context::Background(), request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().Is(kInvalidArgument));
  // One entry, left by the accepted call; the refused one added nothing.
  EXPECT_EQ(repository->calls, std::vector<std::string>{"Counts"});
}

TEST(MailServiceGet, ChecksBothKeyParts) {
  auto repository = std::make_shared<RecordingRepository>();
  Service service(repository);
  // The message part is bad here and the account part on the next line, so neither check can stand
  // in for the other.
  EXPECT_TRUE(service.Get(Context::Background(), {"acc", "-m"}).error().Is(kInvalidArgument));
  EXPECT_TRUE(service.Get(Context::Background(), {"", "m1"}).error().Is(kInvalidArgument));
  // Must come before the valid call below, which adds an entry.
  EXPECT_TRUE(repository->calls.empty());
  EXPECT_TRUE(service.Get(Context::Background(), {"acc", "m1"}).has_value());
  EXPECT_EQ(repository->calls, std::vector<std::string>{"Get"});
}

TEST(MailServiceUpdate, RoutesAndRefuses) {
  struct Case {
    const char* name;
    UpdateRequest request;
    bool withReadState;
    const char* route;  // "refused", "repository" or "read-state"
  };
  const MessageKey key{"acc", "m1"};
  // The fields are key, unread, starred and folder. Naming no change is refused, and so is a move
  // to sent, drafts or starred. A present false counts as a change, as in the starred case.
  // Setting unread picks the read-state route when an updater exists; without one the repository
  // takes it.
  const Case cases[] = {
      {"only the key", {key, {}, {}, {}}, true, "refused"},
      {"to sent", {key, {}, {}, "sent"}, true, "refused"},
      {"to drafts", {key, {}, {}, "drafts"}, false, "refused"},
      {"to starred", {key, {}, {}, "starred"}, false, "refused"},
      {"bad message id", {{"acc", "a.b"}, {}, true, {}}, false, "refused"},
      {"trash alone with updater", {key, {}, {}, "trash"}, true, "repository"},
      {"starred with updater", {key, {}, false, {}}, true, "repository"},
      {"unread without updater", {key, true, {}, {}}, false, "repository"},
      {"unread and folder with updater", {key, false, {}, "archive"}, true, "read-state"},
  };
  for (const auto& c : cases) {
    auto repository = std::make_shared<RecordingRepository>();
    // Created even when the service does not get it, so the checks below can read its log in every
    // case.
    auto readState = std::make_shared<RecordingReadState>();
    // A null updater is allowed and sends unread changes to the repository.
    Service service(repository, c.withReadState ? readState : nullptr);
    auto result = service.Update(Context::Background(), c.request);
    std::string route = c.route;
    if (route == "refused") {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_TRUE(result.error().Is(kInvalidArgument)) << c.name;
      EXPECT_TRUE(repository->calls.empty() && readState->updates.empty()) << c.name;
    } else if (route == "repository") {
      // Comparing with a list of one shows that the request arrived exactly once and unaltered.
      EXPECT_EQ(repository->updates, std::vector<UpdateRequest>{c.request}) << c.name;
      EXPECT_TRUE(readState->updates.empty()) << c.name;
    } else {
      // The folder change travels with the unread change in a single request; it is not split off
      // to the repository.
      EXPECT_EQ(readState->updates, std::vector<UpdateRequest>{c.request}) << c.name;
      EXPECT_TRUE(repository->calls.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace quorvel::mail
