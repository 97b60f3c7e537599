// A relay stand-in for the mailbox operations' unit tests: answers by method
// and path (query included), a status failure of its own, and every call
// recorded. The integration tests use the test relay instead.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/codes.h"
#include "modules/relay/remote_api.h"
#include "modules/relay/remote_message.h"

namespace quorvel::relay::testing {

// Carries the status inside an Error so that FailureStatus can get it back by type.
class StatusFailure final : public ErrorPayload {
 public:
  explicit StatusFailure(int status) : Status(status) {}
  std::string Text() const override { return "status " + std::to_string(Status); }
  int Status;
};

struct Call {
  std::string method, path, body, token;
};

// Tests load answers with Set, run the code under test against the Connections interface, then
// inspect Calls. JSON and Download both go through answer_, which records and looks up; Authorize
// leaves no Call.
class FakeConnections final : public Connections {
 public:
  // The answer of one request; a non-zero status fails it with that status,
  // `err` fails it with that error.
  struct Answer {
    std::string body;
    int status = 0;
    Error err;
  };
  // The key is method, space and path, so "GET /a?x=1" and "GET /a" are separate answers. Setting
  // a key again replaces its answer, and an answer is not used up by being served.
  void Set(const std::string& method, const std::string& path, Answer answer) {
    std::lock_guard lock(mu_);
    answers_[method + " " + path] = std::move(answer);
  }
  void FailAuthorize(Error err) { authorizeErr_ = std::move(err); }
  std::vector<Call> Calls() const {
    // The copy is made under the lock, so later requests don't alter the list a test is reading.
    std::lock_guard lock(mu_);
    return calls_;
  }

  Result<Bearer> Authorize(const Context&, std::string_view connectionID) override {
    if (authorizeErr_) return authorizeErr_;
    // The token carries the connection's id: "c1" gives "qvdat_c1". A recorded call thus shows
    // which connection it was made for.
    return Bearer("https://relay.example", "qvdat_" + std::string(connectionID));
  }
  Error JSON(const Context&, const Bearer& bearer, std::string_view method, std::string_view path,
             const json::ObjectWriter* body, const AnswerReader* read) override {
    // A missing body is recorded as an empty string. The lock is released again when answer_
    // returns, so the reader below runs without it.
    auto answer = answer_(bearer, method, path, body ? body->Dump() : "");
    if (!answer) return answer.error();
    if (read == nullptr) return {};
    auto reader = json::Parse(*answer, kMaxJSONAnswer, json::Mode::Lenient);
    if (!reader) return kMessageInvalid;
    (*read)(*reader);
    // Finish runs after the reader, so a bad answer can still have filled the reader's targets
    // before the error is returned.
    return reader->Finish() ? Error(kMessageInvalid) : Error();
  }
  Result<std::string> Download(const Context&, const Bearer& bearer, std::string_view path,
                               std::size_t limit) override {
    auto answer = answer_(bearer, "GET", path, "");
    // An answer of exactly limit bytes passes. One over it fails, but the call has been recorded
    // by then.
    if (answer && answer->size() > limit) return kMessageTooLarge;
    return answer;
  }
  int FailureStatus(const Error& err) const override {
    const auto* failure = err.As<StatusFailure>();
    return failure ? failure->Status : 0;
  }

 private:
  Result<std::string> answer_(const Bearer& bearer, std::string_view method, std::string_view path,
                              std::string body) {
    std::lock_guard lock(mu_);
    // Recording comes before the lookup, so requests that fail are listed too.
    calls_.push_back({std::string(method), std::string(path), std::move(body), bearer.AccessToken});
    auto found = answers_.find(std::string(method) + " " + std::string(path));
    // A request no test prepared looks like a 404 from the relay. For a prepared one, err wins
    // over status, and status over the body.
    if (found == answers_.end()) return Error::Typed<StatusFailure>(404);
    if (found->second.err) return found->second.err;
    if (found->second.status != 0) return Error::Typed<StatusFailure>(found->second.status);
    return found->second.body;
  }

  mutable std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<testing::Call> calls_;
  // Not covered by mu_, so set it before other threads use the fake.
  Error authorizeErr_;
};

}  // namespace quorvel::relay::testing
