/*
 * Checks the path of a bridge call in its separate stages: the table finds a method by object and
 * method name, parses the argument text, runs the handler and returns a status with a body.
 * Handlers and their fallbacks come from one shared table whose methods echo, answer null or
 * throw. The remaining cases take the helpers on their own: DecodeArgument reads one positional
 * value into a typed variable, and the envelope functions build the data and error pair that goes
 * back as text.
 */
#include "bridge/dispatch.h"

#include <gtest/gtest.h>

#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/arguments.h"
#include "bridge/envelope.h"
#include "core/unexpected.h"

namespace quorvel::bridge {
namespace {

DispatchTable EchoTable() {
  DispatchTable table;
  // Echoes the parsed arguments as data, so the expected bodies below show exactly what the parser
  // handed to the handler.
  table.Register("Echo", "Args",
                 [](const Json& args) { return Dump(Envelope(args, std::optional<Failure>{})); });
  table.Register("Echo", "Forget", [](const Json&) { return std::string("null"); });
  // Registered without a fallback, so its exception has nothing to turn it into an answer and the
  // call ends as Failed.
  table.Register("Echo", "Break",
                 [](const Json&) -> std::string { throw std::runtime_error("invariant"); });
  // Answers the object's failure for what it threw, whatever it threw.
  auto failed = [](const Error& err) {
    // The code tells whether the error handed over matches Unexpected: INTERNAL if it does, OTHER
    // if not. Both the runtime_error and the thrown int are expected to give INTERNAL.
    return Dump(Envelope(
        nullptr, std::optional<Failure>(Failure{err.Is(Unexpected) ? "INTERNAL" : "OTHER", "x"})));
  };
  table.Register(
      "Echo", "Throw", [](const Json&) -> std::string { throw std::runtime_error("invariant"); },
      failed);
  table.Register(
      "Echo", "ThrowInt", [](const Json&) -> std::string { throw 7; }, failed);
  // The fallback itself throws, which leaves the table no text to return; the exception must still
  // not escape from Call.
  table.Register(
      "Echo", "ThrowTwice", [](const Json&) -> std::string { throw 7; },
      [](const Error&) -> std::string { throw std::bad_alloc(); });
  return table;
}

TEST(DispatchTable, RoutesArgumentsAndTellsUnknownFromRan) {
  const DispatchTable table = EchoTable();
  struct Case {
    std::string name;
    std::string object, method, arguments;
    CallStatus status;
    std::string body;
  };
  // A body is expected only with Ran; the other statuses come with an empty one. The lookup
  // precedes the parsing, as "{" sent to an unknown method gives UnknownMethod and not
  // BadArguments. The 100000 open brackets must be refused without exhausting the stack, while
  // 1000 brackets inside a string are plain text and pass.
  const std::vector<Case> cases = {
      {"positional arguments", "Echo", "Args", R"(["a", {"b": 1}])", CallStatus::Ran,
       R"({"data":["a",{"b":1}],"error":null})"},
      {"empty body is no arguments", "Echo", "Args", "", CallStatus::Ran,
       R"({"data":[],"error":null})"},
      {"white space is no arguments", "Echo", "Args", " \r\n", CallStatus::Ran,
       R"({"data":[],"error":null})"},
      {"fire-and-forget answers null", "Echo", "Forget", "[true]", CallStatus::Ran, "null"},
      {"unknown method", "Echo", "Nope", "[]", CallStatus::UnknownMethod, ""},
      {"unknown object", "Nope", "Args", "[]", CallStatus::UnknownMethod, ""},
      {"unknown method with a broken body is still unknown", "Echo", "Nope", "{",
       CallStatus::UnknownMethod, ""},
      {"not JSON", "Echo", "Args", "[1,", CallStatus::BadArguments, ""},
      {"an object instead of an array", "Echo", "Args", R"({"limit": 1})", CallStatus::BadArguments,
       ""},
      {"a bare string", "Echo", "Args", R"("x")", CallStatus::BadArguments, ""},
      {"trailing data", "Echo", "Args", "[] []", CallStatus::BadArguments, ""},
      {"invalid UTF-8 in a string", "Echo", "Args", "[\"\xff\"]", CallStatus::BadArguments, ""},
      {"nesting beyond the bound", "Echo", "Args", std::string(100000, '['),
       CallStatus::BadArguments, ""},
      {"brackets inside strings do not count", "Echo", "Args",
       "[\"" + std::string(1000, '[') + "\"]", CallStatus::Ran,
       R"({"data":[")" + std::string(1000, '[') + R"("],"error":null})"},
      {"a throwing method without a fallback", "Echo", "Break", "[]", CallStatus::Failed, ""},
      {"a throwing method answers its fallback", "Echo", "Throw", "[]", CallStatus::Ran,
       R"({"data":null,"error":{"code":"INTERNAL","message":"x"}})"},
      {"so does one throwing something else", "Echo", "ThrowInt", "[]", CallStatus::Ran,
       R"({"data":null,"error":{"code":"INTERNAL","message":"x"}})"},
      {"a fallback that throws too", "Echo", "ThrowTwice", "[]", CallStatus::Failed, ""},
  };
  for (const auto& c : cases) {
    CallResult got = table.Call(c.object, c.method, c.arguments);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
  EXPECT_TRUE(table.Has("Echo", "Args"));
  // Method names are matched with their case.
  EXPECT_FALSE(table.Has("Echo", "args"));
}

TEST(DispatchTable, RefusesASecondRegistration) {
  DispatchTable table = EchoTable();
  EXPECT_THROW(table.Register("Echo", "Args", [](const Json&) { return std::string("null"); }),
               std::logic_error);
}

TEST(DecodeArgument, ScalarsByPosition) {
  // The last number is 2^64 - 1, above the int64 maximum of 2^63 - 1, so it must be refused and
  // not wrapped to -1. The array has seven elements, which makes position 7 the first missing one.
  const Json args = Json::parse(R"(["id-1", true, 42, null, 4.5, "7", 18446744073709551615])");
  std::string text;
  bool flag = false;
  std::int64_t number = -1;
  EXPECT_FALSE(DecodeArgument(args, 0, text));
  EXPECT_EQ(text, "id-1");
  EXPECT_FALSE(DecodeArgument(args, 1, flag));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(DecodeArgument(args, 2, number));
  EXPECT_EQ(number, 42);
  // number still holds 42 from the call before, so the 0 proves that null is written as zero and
  // not skipped.
  EXPECT_FALSE(DecodeArgument(args, 3, number));
  EXPECT_EQ(number, 0) << "null is the zero value";
  EXPECT_EQ(DecodeArgument(args, 4, number).code(), &kWrongArgumentType) << "a fraction";
  EXPECT_EQ(DecodeArgument(args, 5, number).code(), &kWrongArgumentType) << "a string";
  EXPECT_EQ(DecodeArgument(args, 6, number).code(), &kWrongArgumentType) << "beyond int64";
  EXPECT_EQ(DecodeArgument(args, 2, text).code(), &kWrongArgumentType) << "a number for text";
  EXPECT_EQ(DecodeArgument(args, 0, flag).code(), &kWrongArgumentType) << "text for a flag";
  EXPECT_EQ(DecodeArgument(args, 7, text).code(), &kMissingArgument);
}

TEST(Envelope, TextAndValueFormsAgree) {
  const accounts::Failure busy{"BUSY", "已有操作正在进行，请稍后再试。"};
  EXPECT_EQ(EnvelopeText("null", busy),
            R"({"data":null,"error":{"code":"BUSY","message":"已有操作正在进行，请稍后再试。"}})");
  // EnvelopeText takes data that is already JSON text, while Envelope takes a value. Both must
  // give the same bytes, or the answer would depend on the form a handler picked.
  EXPECT_EQ(EnvelopeText("null", busy), Dump(Envelope(nullptr, busy)));
  EXPECT_EQ(EnvelopeText(R"({"x":1})", std::optional<Failure>{}),
            R"({"data":{"x":1},"error":null})");
  // Text from outside may carry broken UTF-8; the envelope never fails on it.
  EXPECT_EQ(Dump(Envelope("a\xff", std::optional<Failure>{})),
            "{\"data\":\"a\xef\xbf\xbd\",\"error\":null}");
}

}  // namespace
}  // namespace quorvel::bridge
