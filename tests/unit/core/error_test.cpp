/*
 * Checks an error value that forms a tree of codes, messages, wraps, joins and typed payloads,
 * with the empty error standing for success. Is and As search that tree, also through the cause a
 * payload returns from Unwrap, while Text renders it. The last test covers Result, which holds
 * either a value or such an error.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include "core/result.h"

namespace quorvel {
namespace {

// A code is identified by the address of its constant, not by its text, so codes need static
// storage.
inline constexpr Code kNotFoundForTest{"NOT_FOUND"};
inline constexpr Code kOtherForTest{"OTHER"};

// Handing the cause out through Unwrap is what lets Is and As search beyond this payload. Text
// leaves the cause out.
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
  // Each wrap puts its context and ": " in front; members of a join are separated by a newline.
  EXPECT_EQ(wrapped.Text(), "outer: inner: first\nNOT_FOUND");
}

TEST(Error, SameTextIsNotSameCode) {
  // Static, because the error refers to the constant's address and a match depends on that
  // address.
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
  // Empty errors stay empty through Join and Wrap, so a caller can wrap a result without first
  // testing for failure.
  EXPECT_FALSE(Error::Join({Error{}, Error{}}));
  EXPECT_FALSE(Wrap("ctx", Error{}));
  // A join with one surviving member collapses to that member, so code() gives the bare code's own
  // address.
  Error only = Error::Join({Error{}, kOtherForTest});
  ASSERT_NE(only.code(), nullptr);
  EXPECT_EQ(only.code(), &kOtherForTest);
}

// Does not override Unwrap, so a search that reaches it has no cause of its own to follow.
struct OtherPayload : ErrorPayload {
  std::string Text() const override { return "other payload"; }
};

TEST(Error, IsFindsCodesWhereverTheyAreNested) {
  struct Case {
    const char* name;
    Error error;
    bool isNotFound;
  };
  const Case cases[] = {
      {"bare code", kNotFoundForTest, true},
      {"other code", kOtherForTest, false},
      {"message with the same text", Error::Message("NOT_FOUND"), false},
      {"wrap of wrap", Wrap("a", Wrap("b", kNotFoundForTest)), true},
      {"join inside wrap inside join",
       Error::Join(
           {kOtherForTest, Wrap("ctx", Error::Join({Error::Message("m"), kNotFoundForTest}))}),
       true},
      {"payload cause", Error::Typed<Payload>(1, Wrap("cause", kNotFoundForTest)), true},
      {"payload without cause", Error::Typed<Payload>(1), false},
      {"success", Error{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.Is(kNotFoundForTest), c.isNotFound) << c.name;
}

TEST(Error, AsFindsTheFirstPayloadOfItsType) {
  // Members are searched from left to right, so of the two Payload values the one holding 1 is
  // found.
  Error e = Error::Join({Wrap("first", Error::Typed<OtherPayload>()),
                         Error::Join({Error::Typed<Payload>(1), Error::Typed<Payload>(2)})});
  ASSERT_NE(e.As<Payload>(), nullptr);
  EXPECT_EQ(e.As<Payload>()->value, 1);
  EXPECT_NE(e.As<OtherPayload>(), nullptr);
  EXPECT_EQ(Error(kOtherForTest).As<Payload>(), nullptr);
  // A payload reached through another payload's cause.
  Error nested = Error::Typed<Payload>(3, Error::Typed<OtherPayload>());
  EXPECT_NE(nested.As<OtherPayload>(), nullptr);
  EXPECT_EQ(nested.Text(), "payload 3");
}

TEST(Error, CopiesShareIdentity) {
  Error original = Wrap("ctx", kNotFoundForTest);
  Error copy = original;
  EXPECT_TRUE(copy.Is(kNotFoundForTest));
  EXPECT_EQ(copy.Text(), original.Text());
  EXPECT_EQ(copy.code(), nullptr) << "a wrapped code is not the bare code";
}

TEST(Result, ValueAndError) {
  Result<int> ok = 3;
  Result<int> bad = kNotFoundForTest;
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 3);
  EXPECT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(kNotFoundForTest));
  // Without a value to hold, a default-constructed Result<void> means success.
  Result<void> done;
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel
