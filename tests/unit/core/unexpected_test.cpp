/*
 * Checks that Guard runs a function, hands its Error or Result back unchanged, and turns whatever
 * it throws into an Unexpected error.
 */
#include "core/unexpected.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "core/result.h"

namespace quorvel {
namespace {

TEST(Guard, ThrownExceptionsBecomeUnexpectedAndResultsPassThrough) {
  static constexpr Code kOwn{"OWN"};
  EXPECT_FALSE(Guard([] { return Error{}; }));
  EXPECT_TRUE(Guard([] { return Error(kOwn); }).Is(kOwn));

  Error fromStd = Guard([]() -> Error { throw std::out_of_range("index 9"); });
  EXPECT_TRUE(fromStd.Is(Unexpected));
  EXPECT_NE(fromStd.Text().find("index 9"), std::string::npos);
  // A thrown int does not derive from std::exception, so catching that type alone would miss it.
  EXPECT_TRUE(Guard([]() -> Error { throw 7; }).Is(Unexpected));

  Result<int> value = Guard([]() -> Result<int> { return 3; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 3);
  // The error arrives in the function's own return type, here Result<int>.
  Result<int> thrown = Guard([]() -> Result<int> { throw std::bad_alloc(); });
  ASSERT_FALSE(thrown);
  EXPECT_TRUE(thrown.error().Is(Unexpected));
}

}  // namespace
}  // namespace quorvel
