#include "core/error.h"

#include <gtest/gtest.h>

#include "core/result.h"

namespace quorvel {
namespace {

inline constexpr Code kNotFoundForTest{"NOT_FOUND"};
inline constexpr Code kOtherForTest{"OTHER"};

struct Payload : ErrorPayload {
  explicit Payload(int v, Error cause = {}) : value(v), cause(std::move(cause)) {}
  std::string Text() const override { return "payload " + std::to_string(value); }
  Error Unwrap() const override { return cause; }
  int value;
  Error cause;
};

TEST(Error, IsWalksJoinNestedInWrap) {
  Error joined = Error::Join({Error::Message("first"), kNotFoundForTest});
  Error wrapped = Wrap("outer", Wrap("inner", joined));
  EXPECT_TRUE(wrapped.Is(kNotFoundForTest));
  EXPECT_FALSE(wrapped.Is(kOtherForTest));
  EXPECT_EQ(wrapped.Text(), "outer: inner: first\nNOT_FOUND");
}

TEST(Error, SameTextIsNotSameCode) {
  static constexpr Code lookalike{"NOT_FOUND"};
  Error e = lookalike;
  EXPECT_FALSE(e.Is(kNotFoundForTest));
  EXPECT_TRUE(e.Is(lookalike));
}

TEST(Error, AsFindsPayloadInsideJoinAndSeesItsCause) {
  Error e = Wrap("ctx", Error::Join({kOtherForTest, Error::Typed<Payload>(7, kNotFoundForTest)}));
  const Payload* p = e.As<Payload>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->value, 7);
  EXPECT_TRUE(e.Is(kNotFoundForTest));
}

TEST(Error, EmptyMembersOfJoinVanish) {
  EXPECT_FALSE(Error::Join({Error{}, Error{}}));
  EXPECT_FALSE(Wrap("ctx", Error{}));
  Error only = Error::Join({Error{}, kOtherForTest});
  ASSERT_NE(only.code(), nullptr);
  EXPECT_EQ(only.code(), &kOtherForTest);
}

TEST(Result, ValueAndError) {
  Result<int> ok = 3;
  Result<int> bad = kNotFoundForTest;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kNotFoundForTest));
  Result<void> done;
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel
