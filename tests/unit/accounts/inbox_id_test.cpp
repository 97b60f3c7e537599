/*
 * Checks that ParseInboxID accepts exactly the spelling InboxID writes, and refuses near misses
 * with kAccountInvalid.
 */
#include <gtest/gtest.h>

#include "core/codes.h"
#include "modules/accounts/receiving.h"

namespace quorvel::accounts {
namespace {

TEST(ParseInboxID, CanonicalFormsOnly) {
  // 4294967295 is the largest 32-bit value; one more is refused below. Validity may be 0, a UID
  // may not.
  auto ok = ParseInboxID("inbox-4294967295-10");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->Validity, 4294967295u);
  EXPECT_EQ(ok->UID, 10u);
  EXPECT_EQ(ParseInboxID("inbox-0-7")->Validity, 0u);
  for (const char* bad : {"inbox-07-1", "inbox-7-01", "inbox-7-0", "inbox-+7-1", "inbox-7--1",
                          "inbox-7-1-2", "inbox-4294967296-1", "inbox-7", "remote-7-1", "inbox-7-",
                          "inbox--1", "Inbox-7-1", "inbox-7-1 "}) {
    EXPECT_TRUE(ParseInboxID(bad).error().Is(kAccountInvalid)) << bad;
  }
  EXPECT_EQ(InboxID(7, 42), "inbox-7-42");
}

}  // namespace
}  // namespace quorvel::accounts
