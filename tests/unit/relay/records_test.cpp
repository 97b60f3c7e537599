/*
 * Checks two rules of the relay records: which sessions ValidSession accepts, and which code a
 * failed HTTP status becomes. The session cases each start from a fresh valid session and change
 * one field, so a refusal can only come from that field. The status cases build an error with
 * Failure::New and read its code back through accounts::FailureOf.
 */
#include "modules/relay/records.h"

#include <gtest/gtest.h>

#include "modules/relay/failure.h"

namespace quorvel::relay {
namespace {

const Config kConfig{"qvdat_", "qvdrt_"};

Session Good() {
  Session s;
  // Six bytes of prefix and 32 more make 38, well inside the accepted lengths, so changes to other
  // fields are judged on their own.
  s.AccessToken = "qvdat_" + std::string(32, 'a');
  s.RefreshToken = "qvdrt_" + std::string(32, 'b');
  s.ExpiresIn = 3600;
  s.User = {"0b6f4f3e-3c57-4d0c-9a43-62f7b1d2e9a1", "owner@example.com"};
  return s;
}

TEST(ValidSession, HoldsTheRelaysRules) {
  struct Case {
    const char* name;
    void (*change)(Session&);
    bool valid;
  };
  // Whole tokens of 27 to 160 bytes pass: 6 + 21 and 6 + 154 are accepted, 6 + 20 and 6 + 155 are
  // not. Index 10 lies past the six-byte prefix, so the rows that alter it leave prefix and length
  // intact. Lifetimes pass from 1 to 86,400, both included.
  const Case cases[] = {
      {"as issued", [](Session&) {}, true},
      {"shortest token", [](Session& s) { s.AccessToken = "qvdat_" + std::string(21, 'x'); }, true},
      {"token too short", [](Session& s) { s.AccessToken = "qvdat_" + std::string(20, 'x'); },
       false},
      {"longest token", [](Session& s) { s.RefreshToken = "qvdrt_" + std::string(154, 'x'); },
       true},
      {"token too long", [](Session& s) { s.RefreshToken = "qvdrt_" + std::string(155, 'x'); },
       false},
      {"access prefix missing", [](Session& s) { s.AccessToken = "qvdrt_" + std::string(32, 'a'); },
       false},
      {"refresh prefix missing",
       [](Session& s) { s.RefreshToken = "xxxxx_" + std::string(32, 'a'); }, false},
      {"space in token", [](Session& s) { s.AccessToken[10] = ' '; }, false},
      {"non-ASCII in token", [](Session& s) { s.AccessToken[10] = '\xc3'; }, false},
      {"lifetime 0", [](Session& s) { s.ExpiresIn = 0; }, false},
      {"lifetime 1", [](Session& s) { s.ExpiresIn = 1; }, true},
      {"lifetime one day", [](Session& s) { s.ExpiresIn = 86'400; }, true},
      {"lifetime over a day", [](Session& s) { s.ExpiresIn = 86'401; }, false},
      {"user not a UUID", [](Session& s) { s.User.ID = "42"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session s = Good();
    c.change(s);
    EXPECT_EQ(ValidSession(s, kConfig), c.valid);
  }
}

TEST(RelayFailure, DescribesEachStatus) {
  // Statuses without a code of their own, here 302, 400 and 500, share QUORVEL_FAILED.
  const std::pair<int, const char*> cases[] = {
      {401, "QUORVEL_AUTH"},     {403, "QUORVEL_PERMISSION"}, {404, "QUORVEL_NOT_FOUND"},
      {409, "QUORVEL_CONFLICT"}, {429, "QUORVEL_RATE_LIMIT"}, {302, "QUORVEL_FAILED"},
      {500, "QUORVEL_FAILED"},   {400, "QUORVEL_FAILED"},
  };
  for (const auto& [status, code] : cases) {
    SCOPED_TRACE(status);
    Error err = Failure::New(status);
    // The text is the same for all statuses; only the code tells them apart.
    EXPECT_EQ(err.Text(), "QUORVEL_API_ERROR");
    EXPECT_EQ(accounts::FailureOf(err)->Code, code);
  }
}

}  // namespace
}  // namespace quorvel::relay
