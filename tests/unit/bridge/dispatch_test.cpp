#include "bridge/dispatch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/envelope.h"

namespace quorvel::bridge {
namespace {

DispatchTable EchoTable() {
  DispatchTable table;
  table.Register("Echo", "Args",
                 [](const Json& args) { return Dump(Envelope(args, std::optional<Failure>{})); });
  table.Register("Echo", "Forget", [](const Json&) { return std::string("null"); });
  table.Register("Echo", "Break",
                 [](const Json&) -> std::string { throw std::runtime_error("invariant"); });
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
      {"a throwing method", "Echo", "Break", "[]", CallStatus::Failed, ""},
  };
  for (const auto& c : cases) {
    CallResult got = table.Call(c.object, c.method, c.arguments);
    EXPECT_EQ(got.status, c.status) << c.name;
    EXPECT_EQ(got.body, c.body) << c.name;
  }
  EXPECT_TRUE(table.Has("Echo", "Args"));
  EXPECT_FALSE(table.Has("Echo", "args"));
}

TEST(DispatchTable, RefusesASecondRegistration) {
  DispatchTable table = EchoTable();
  EXPECT_THROW(table.Register("Echo", "Args", [](const Json&) { return std::string("null"); }),
               std::logic_error);
}

TEST(Envelope, TextAndValueFormsAgree) {
  const accounts::Failure busy{"BUSY", "已有操作正在进行，请稍后再试。"};
  EXPECT_EQ(EnvelopeText("null", busy),
            R"({"data":null,"error":{"code":"BUSY","message":"已有操作正在进行，请稍后再试。"}})");
  EXPECT_EQ(EnvelopeText("null", busy), Dump(Envelope(nullptr, busy)));
  EXPECT_EQ(EnvelopeText(R"({"x":1})", std::optional<Failure>{}),
            R"({"data":{"x":1},"error":null})");
  // Text from outside may carry broken UTF-8; the envelope never fails on it.
  EXPECT_EQ(Dump(Envelope("a\xff", std::optional<Failure>{})),
            "{\"data\":\"a\xef\xbf\xbd\",\"error\":null}");
}

}  // namespace
}  // namespace quorvel::bridge
