// The loopback callback's checks in their order: each refusal's status and
// text, the outcome of an accepted callback, and the strict query parse that
// sees a repeated state.
#include "adapters/providers/microsoft/callback.h"

#include <gtest/gtest.h>

#include <string>

#include "adapters/providers/microsoft/errors.h"

namespace quorvel::microsoft {
namespace {

constexpr char kHost[] = "localhost:50123";
// The mismatch rows use 43 letters t, equal in length but different in content, and sss, which
// differs in length as well.
const std::string kState(43, 's');

// The PUT row pins the order of two checks: its method and its host are both wrong, and the answer
// must be the one for the method. Rows with a repeated state or a broken escape carry a good code,
// yet must end as a state mismatch.
TEST(Callback, ChecksInOrder) {
  const std::string good = "/?state=" + kState + "&code=abc";
  // The value of x alone fills the whole allowance, so the state and the parameter names push the
  // query over it. The state is correct, which leaves size as the reason for refusal.
  const std::string longQuery = "/?state=" + kState + "&x=" + std::string(kMaxCallbackQuery, 'x');
  // One byte over the limit; Outcomes accepts a code of exactly kMaxCode bytes, so the two tests
  // together fix the boundary.
  const std::string longCode = "/?state=" + kState + "&code=" + std::string(kMaxCode + 1, 'c');
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    // One entry for each Host header received, so that a request with none and a request with two
    // can both be expressed.
    std::vector<std::string> hosts;
    int status;
    const char* body;
  } cases[] = {
      {"POST", "POST", good, {kHost}, 400, kInvalidCallback},
      {"another path", "GET", "/cb?state=" + kState + "&code=abc", {kHost}, 400, kInvalidCallback},
      {"query past 32 KiB", "GET", longQuery, {kHost}, 400, kInvalidCallback},
      {"method before host", "PUT", good, {"127.0.0.1:50123"}, 400, kInvalidCallback},
      {"loopback address as host", "GET", good, {"127.0.0.1:50123"}, 400, kInvalidCallbackHost},
      {"foreign host", "GET", good, {"evil.example.com"}, 400, kInvalidCallbackHost},
      {"other port", "GET", good, {"localhost:1"}, 400, kInvalidCallbackHost},
      {"two Host headers", "GET", good, {kHost, kHost}, 400, kInvalidCallbackHost},
      {"no Host header", "GET", good, {}, 400, kInvalidCallbackHost},
      {"no state", "GET", "/?code=abc", {kHost}, 400, kStateMismatch},
      {"wrong state",
       "GET",
       "/?state=" + std::string(43, 't') + "&code=abc",
       {kHost},
       400,
       kStateMismatch},
      {"shorter state", "GET", "/?state=sss&code=abc", {kHost}, 400, kStateMismatch},
      {"repeated state", "GET", good + "&state=" + kState, {kHost}, 400, kStateMismatch},
      {"broken escape", "GET", good + "&x=%G1", {kHost}, 400, kStateMismatch},
      {"no code", "GET", "/?state=" + kState, {kHost}, 400, kInvalidCode},
      {"empty code", "GET", "/?state=" + kState + "&code=", {kHost}, 400, kInvalidCode},
      {"two codes", "GET", good + "&code=def", {kHost}, 400, kInvalidCode},
      {"CR in the code", "GET", "/?state=" + kState + "&code=ab%0Dc", {kHost}, 400, kInvalidCode},
      {"LF in the code", "GET", "/?state=" + kState + "&code=ab%0Ac", {kHost}, 400, kInvalidCode},
      {"NUL in the code", "GET", "/?state=" + kState + "&code=ab%00c", {kHost}, 400, kInvalidCode},
      {"code past 16 KiB", "GET", longCode, {kHost}, 400, kInvalidCode},
      {"accepted", "GET", good, {kHost}, 200, kReceived},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // These views point into the strings of c, which outlive the call.
    std::vector<std::string_view> hosts(c.hosts.begin(), c.hosts.end());
    auto answer = CheckCallback({c.method, c.target, hosts}, kHost, kState);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_STREQ(answer.body, c.body);
    // A refusal must carry no outcome, so a caller cannot pick up a code from a callback that
    // failed a check.
    EXPECT_EQ(answer.outcome.has_value(), c.status == 200);
  }
}

TEST(Callback, Outcomes) {
  const std::string code(kMaxCode, 'c');
  struct Case {
    const char* name;
    std::string query;
    std::string code;
    // Null means that the callback yields a code and no error.
    const Code* error;
  } cases[] = {
      {"a code of the full length", "code=" + code, code, nullptr},
      {"an escaped code", "code=a%2Fb+c", "a/b c", nullptr},
      {"the user declined", "error=access_denied&error_description=no", "", &kDenied},
      {"any other error", "error=invalid_scope", "", &kConfiguration},
      {"an error wins over a code", "code=abc&error=server_error", "", &kConfiguration},
      {"an empty error is no error", "error=&code=abc", "abc", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The matching state goes in front of each row's query, so every row gets past the state check
    // and differs only in what follows.
    const std::string target = "/?state=" + kState + "&" + c.query;
    auto answer = CheckCallback({"GET", target, {kHost}}, kHost, kState);
    // An error reported by the provider is still an accepted callback with status 200; it travels
    // in the outcome instead. Both assertions stop the test before the outcome is dereferenced.
    ASSERT_EQ(answer.status, 200);
    ASSERT_TRUE(answer.outcome);
    EXPECT_EQ(answer.outcome->code, c.code);
    if (c.error) {
      EXPECT_TRUE(answer.outcome->error.Is(*c.error));
    } else {
      EXPECT_FALSE(answer.outcome->error);
    }
  }
}

TEST(Callback, QueryKeepsOrderAndRepeats) {
  // The empty piece between the two ampersands is dropped, b without an equals sign gets an empty
  // value, %41+z becomes "A z", and =v keeps its empty name. The second a stays a separate pair,
  // which is what lets a repeated state be noticed.
  auto pairs = ParseQuery("a=1&&b&a=%41+z&=v");
  ASSERT_TRUE(pairs);
  const QueryPairs expected = {{"a", "1"}, {"b", ""}, {"a", "A z"}, {"", "v"}};
  EXPECT_EQ(*pairs, expected);
  // One bad escape fails the whole parse instead of being passed through as text, and the last
  // string shows that this holds for names as well as values.
  for (const char* broken : {"a=%", "a=%4", "a=%zz", "%=1"}) {
    EXPECT_FALSE(ParseQuery(broken)) << broken;
  }
}

}  // namespace
}  // namespace quorvel::microsoft
