/*
 * Exercises the JSON writer and the keyed reader, separately and in a round trip. Writers emit
 * fields in call order and repair invalid UTF-8. On the reading side Parse checks size, syntax and
 * nesting, then Get and its relatives fetch values by key, and Finish reports what went wrong
 * along the way, so it must come last. Strict mode also refuses unknown and duplicate keys, which
 * Lenient accepts; wrong types and trailing data fail in both.
 */
#include "core/json.h"

#include <gtest/gtest.h>

namespace quorvel::json {
namespace {

// A user-defined type that the library writes through ToJSON and reads through ReadJSON, alone or
// as a list element.
struct Endpoint {
  std::string Host;
  int Port = 0;
  bool TLS = false;
};

ObjectWriter ToJSON(const Endpoint& e) {
  ObjectWriter w;
  // Leaves "tls" out when it is false, which is why the server list in the writer test shows only
  // host and port.
  w.Field("host", e.Host).Field("port", e.Port).FieldOmitEmpty("tls", e.TLS);
  return w;
}

// Returns nothing because failures stay with the reader and surface in the outer Finish, with the
// full path, such as "server.port".
void ReadJSON(ObjectReader& r, Endpoint& e) {
  r.Get("host", e.Host).Get("port", e.Port).Get("tls", e.TLS);
}

// Has one member for each shape the reader is tested with: scalars, a list, an optional, a nested
// object and a list of objects.
struct Settings {
  std::string DataDirectory;
  bool AutoClean = false;
  std::uint32_t Interval = 0;
  std::vector<std::string> Folders;
  std::optional<std::int64_t> Limit;
  Endpoint Server;
  std::vector<Endpoint> Fallbacks;
};

// Parse errors return at once, while the chained Get calls need no checks because Finish reports
// their errors. Parse is not told the expected keys, so only after all Get calls can Finish tell
// which ones are unknown. A key without a Get here is refused in Strict mode. Input is limited to
// 1024 bytes.
Error ReadSettings(std::string_view text, Mode mode, Settings& s) {
  auto r = Parse(text, 1024, mode);
  if (!r) return r.error();
  r->Get("dataDirectory", s.DataDirectory)
      .Get("autoClean", s.AutoClean)
      .Get("interval", s.Interval)
      .Get("folders", s.Folders)
      .Get("limit", s.Limit)
      .Get("server", s.Server)
      .Get("fallbacks", s.Fallbacks);
  return r->Finish();
}

TEST(JsonWriter, KeepsDeclaredOrderAndOmitsEmptyFields) {
  ObjectWriter w;
  std::optional<int> absent;
  std::optional<std::string> present = "x";
  // Field writes whatever it is given: an absent optional becomes null and an empty list becomes
  // []. FieldOmitEmpty drops the empty string, 0, false, the empty list and the absent optional.
  // The largest unsigned 64-bit number must keep every digit, which a detour through double would
  // lose. Raw text that is not valid JSON is written as null, so the whole document still parses.
  w.Field("zeta", 1)
      .Field("alpha", "text")
      .FieldOmitEmpty("empty", std::string())
      .FieldOmitEmpty("zero", 0)
      .FieldOmitEmpty("false", false)
      .FieldOmitEmpty("none", std::vector<std::string>{})
      .FieldOmitEmpty("absent", absent)
      .FieldOmitEmpty("kept", std::string("k"))
      .Field("null", absent)
      .Field("present", present)
      .Field("list", std::vector<std::string>{"a", "b"})
      .Field("emptyList", std::vector<int>{})
      .Field("big", std::uint64_t{18446744073709551615u})
      .Field("negative", std::int64_t{-5})
      .Field("fraction", 0.5)
      .Field("server", Endpoint{"imap.example.org", 993, true})
      .Field("servers", std::vector<Endpoint>{{"a", 1, false}})
      .Field("raw", RawJSON{"{\"b\":[1,2]}"})
      .Field("badRaw", RawJSON{"{"});
  EXPECT_EQ(w.Dump(),
            "{\"zeta\":1,\"alpha\":\"text\",\"kept\":\"k\",\"null\":null,\"present\":\"x\","
            "\"list\":[\"a\",\"b\"],\"emptyList\":[],\"big\":18446744073709551615,"
            "\"negative\":-5,\"fraction\":0.5,"
            "\"server\":{\"host\":\"imap.example.org\",\"port\":993,\"tls\":true},"
            "\"servers\":[{\"host\":\"a\",\"port\":1}],\"raw\":{\"b\":[1,2]},\"badRaw\":null}");
}

TEST(JsonWriter, NestedWritersAndArrays) {
  ObjectWriter inner;
  inner.Field("a", 1);
  ArrayWriter array;
  // An array has no way to omit an element, so an empty writer appears as {}; FieldOmitEmpty below
  // drops the same empty object.
  array.Add("x").Add(2).Add(nullptr).Add(ObjectWriter());
  ObjectWriter w;
  w.Field("inner", std::move(inner))
      .Field("array", std::move(array))
      .FieldOmitEmpty("emptyObject", ObjectWriter())
      .FieldOmitEmpty("emptyArray", ArrayWriter());
  EXPECT_EQ(w.Dump(), "{\"inner\":{\"a\":1},\"array\":[\"x\",2,null,{}]}");
}

TEST(JsonWriter, InvalidUtf8BecomesReplacementCharacter) {
  ObjectWriter w;
  // Keys are repaired like values. E4 B8 is the start of a three-byte character and becomes one
  // replacement character, whereas FF FE above becomes two, one for each byte.
  w.Field("subject", "caf\xC3\xA9 \xFF\xFE ok").Field("bad\xC3", "\xE4\xB8");
  ArrayWriter a;
  a.Add(std::string("\x80"));
  w.Field("list", std::move(a));
  EXPECT_EQ(w.Dump(),
            "{\"subject\":\"caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD "
            "ok\",\"bad\xEF\xBF\xBD\":\"\xEF\xBF\xBD\","
            "\"list\":[\"\xEF\xBF\xBD\"]}");
  EXPECT_EQ(Quote("a\"b\n\xFF"), "\"a\\\"b\\n\xEF\xBF\xBD\"");
}

TEST(JsonReader, StrictDecodesKnownKeys) {
  Settings s;
  Error err = ReadSettings(
      R"({"dataDirectory":"/data","autoClean":true,"interval":30,"folders":["a","b"],)"
      R"("limit":7,"server":{"host":"h","port":993},"fallbacks":[{"host":"f","port":25}]})",
      Mode::Strict, s);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(s.DataDirectory, "/data");
  EXPECT_TRUE(s.AutoClean);
  EXPECT_EQ(s.Interval, 30u);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(s.Folders, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.Limit, 7);
  EXPECT_EQ(s.Server.Host, "h");
  EXPECT_EQ(s.Server.Port, 993);
  ASSERT_EQ(s.Fallbacks.size(), 1u);
  EXPECT_EQ(s.Fallbacks[0].Port, 25);
}

TEST(JsonReader, StrictRefuses) {
  struct Case {
    const char* name;
    std::string text;
    // Points at the library's constant because codes are matched by address; a copy would not
    // match.
    const Code* code;
    const char* keyInText;  // the error names the key
  };
  // Paths use dots and zero-based indexes, so the second fallback is "fallbacks[1]". A duplicate
  // is named by its bare key: "port", not "server.port". 4294967296 is 2 to the power 32 and would
  // become 0 if it were cut to 32 bits. The 1100 letters of the oversize row exceed the 1024-byte
  // limit by themselves.
  const Case cases[] = {
      {"unknown key", R"({"dataDirectory":"/d","colour":"red"})", &UnknownKey, "\"colour\""},
      {"unknown nested key", R"({"server":{"host":"h","user":"u"}})", &UnknownKey,
       "\"server.user\""},
      {"unknown key in array element", R"({"fallbacks":[{"host":"h"},{"hots":"x"}]})", &UnknownKey,
       "\"fallbacks[1].hots\""},
      {"duplicate key", R"({"autoClean":true,"autoClean":false})", &DuplicateKey, "\"autoClean\""},
      {"duplicate nested key", R"({"server":{"port":1,"port":2}})", &DuplicateKey, "\"port\""},
      {"two objects in a row", R"({"autoClean":true}{"autoClean":false})", &TrailingData, ""},
      {"two objects with space", "{}\n {}", &TrailingData, ""},
      {"trailing garbage", R"({"autoClean":true} x)", &TrailingData, ""},
      {"oversize input", "{\"dataDirectory\":\"" + std::string(1100, 'a') + "\"}", &TooLarge, ""},
      {"broken text", R"({"autoClean":tru})", &SyntaxError, ""},
      {"empty text", "", &SyntaxError, ""},
      {"top level array", "[]", &WrongType, ""},
      {"string for a bool", R"({"autoClean":"yes"})", &WrongType, "\"autoClean\""},
      {"fraction for an integer", R"({"interval":1.5})", &WrongType, "\"interval\""},
      {"negative for unsigned", R"({"interval":-1})", &WrongType, "\"interval\""},
      {"out of range for int", R"({"server":{"port":4294967296}})", &WrongType, "\"server.port\""},
      {"string in a string list", R"({"folders":["a",1]})", &WrongType, "\"folders[1]\""},
      {"object expected", R"({"server":[1]})", &WrongType, "\"server\""},
  };
  for (const auto& c : cases) {
    Settings s;
    Error err = ReadSettings(c.text, Mode::Strict, s);
    EXPECT_TRUE(err.Is(*c.code)) << c.name << ": " << err.Text();
    // An empty keyInText is found at position 0, so rows without a key check only the code.
    EXPECT_NE(err.Text().find(c.keyInText), std::string::npos) << c.name << ": " << err.Text();
  }
}

TEST(JsonReader, LimitIsTheLargestAcceptedSize) {
  std::string text = R"({"dataDirectory":"x"})";
  // The text is 21 bytes long: a limit of 21 accepts it and a limit of 20 does not.
  EXPECT_TRUE(Parse(text, text.size(), Mode::Strict));
  EXPECT_TRUE(Parse(text, text.size() - 1, Mode::Strict).error().Is(TooLarge));
}

TEST(JsonReader, LenientIgnoresUnknownKeysAndZeroesMissingOnes) {
  Settings s;
  // Covers what Lenient lets through: unknown keys at the top level and inside "server", a
  // repeated "autoClean", and null for an optional, which leaves it without a value.
  Error err = ReadSettings(
      R"({"extra":{"deep":[1,2]},"autoClean":true,"server":{"host":"h","more":1},"limit":null,)"
      R"("autoClean":false})",
      Mode::Lenient, s);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(s.AutoClean) << "a repeated key keeps its last value";
  EXPECT_EQ(s.DataDirectory, "");
  EXPECT_EQ(s.Interval, 0u);
  EXPECT_FALSE(s.Limit);
  EXPECT_EQ(s.Server.Host, "h");
  EXPECT_TRUE(s.Folders.empty());
}

TEST(JsonReader, LenientStillReportsWrongTypesAndTrailingData) {
  Settings s;
  // A quoted number is not converted, even in Lenient mode.
  EXPECT_TRUE(ReadSettings(R"({"interval":"30"})", Mode::Lenient, s).Is(WrongType));
  EXPECT_TRUE(ReadSettings("{} {}", Mode::Lenient, s).Is(TrailingData));
}

TEST(JsonReader, InvalidUtf8InInputIsReplaced) {
  Settings s;
  // The literal is split after \xFF because a hex escape takes all the hex digits that follow, and
  // 'b' is one.
  ASSERT_FALSE(
      ReadSettings("{\"dataDirectory\":\"a\xFF"
                   "b\"}",
                   Mode::Lenient, s));
  EXPECT_EQ(s.DataDirectory,
            "a\xEF\xBF\xBD"
            "b");
}

TEST(JsonReader, NestingIsBounded) {
  // The text is only 406 bytes against a limit of 10000, so the refusal comes from the 200 nested
  // arrays and not from the size.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  std::string text = "{\"a\":" + deep + "}";
  EXPECT_TRUE(Parse(text, 10000, Mode::Lenient).error().Is(SyntaxError));
}

// The bound is 64 nested containers, the top-level object counted, in both
// modes; brackets and quotes inside strings neither nest nor end the value.
TEST(JsonReader, NestingBoundAndStringsInBothModes) {
  // The object itself is one level, so nested(64) adds 63 arrays.
  auto nested = [](int levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // In the escape rows, the number of backslashes before a quote decides whether it ends the
  // string. After two, an escaped backslash, the quote closes it and the following {} is trailing
  // data. After three, the last one escapes the quote and the string goes on. Misjudging this
  // would confuse TrailingData with SyntaxError.
  struct Case {
    const char* name;
    std::string text;
    const Code* error;  // null: parses
  } cases[] = {
      {"64 levels", nested(64), nullptr},
      {"65 levels", nested(65), &SyntaxError},
      {"brackets in a string", R"({"a":"[[[{{{\"]]]"})", nullptr},
      {"escaped backslash before the quote", R"({"a":"x\\"} {})", &TrailingData},
      {"escaped quote then trailing data", R"({"a":"x\"y"} x)", &TrailingData},
      {"three backslashes before the quote", R"({"a":"\\\"","b":1})", nullptr},
      {"unclosed string", R"({"a":"x\"})", &SyntaxError},
      {"string ends the text", R"({"a":"x)", &SyntaxError},
  };
  for (Mode mode : {Mode::Lenient, Mode::Strict}) {
    for (const Case& c : cases) {
      auto parsed = Parse(c.text, 10000, mode);
      if (c.error == nullptr) {
        EXPECT_TRUE(parsed.has_value()) << c.name;
      } else {
        EXPECT_TRUE(!parsed.has_value() && parsed.error().Is(*c.error)) << c.name;
      }
    }
  }
}

TEST(JsonReader, RequiredHasRawAndFail) {
  auto r = Parse(R"({"id":"x","meta":{"a":[1,{"b":null}]},"gone":null})", 1000, Mode::Strict);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Has("id"));
  // A key whose value is null does not count as present for Has, although Keys still lists it.
  EXPECT_FALSE(r->Has("gone"));
  EXPECT_EQ(r->Keys(), (std::vector<std::string>{"id", "meta", "gone"}));
  std::string id;
  RawJSON meta;
  // Reading "gone" leaves id as it was, since null does not overwrite the target. It still marks
  // the key as known, so Finish has nothing to report in Strict mode.
  r->Required("id", id).Raw("meta", meta).Get("gone", id);
  EXPECT_EQ(id, "x");
  EXPECT_EQ(meta.text, R"({"a":[1,{"b":null}]})");
  EXPECT_FALSE(r->Finish());

  auto missing = Parse(R"({"other":1})", 1000, Mode::Lenient);
  ASSERT_TRUE(missing);
  missing->Required("id", id);
  EXPECT_TRUE(missing->Finish().Is(MissingKey));

  static constexpr Code kOutOfRange{"OUT_OF_RANGE"};
  auto checked = Parse(R"({"port":0})", 1000, Mode::Lenient);
  ASSERT_TRUE(checked);
  int port = 0;
  checked->Get("port", port);
  // Lets a caller add its own range check; Finish then returns the given code together with the
  // quoted key.
  if (port == 0) checked->Fail("port", kOutOfRange);
  Error err = checked->Finish();
  EXPECT_TRUE(err.Is(kOutOfRange));
  EXPECT_NE(err.Text().find("\"port\""), std::string::npos);
}

TEST(JsonReader, ObjectsAndTopLevelArrays) {
  auto r = Parse(R"({"items":[{"id":"a"},{"id":"b"}]})", 1000, Mode::Strict);
  ASSERT_TRUE(r);
  std::vector<std::string> ids;
  // The callback gets a reader for each element in turn. The element's errors go to the outer
  // reader, so the callback neither calls Finish nor returns anything.
  r->Objects("items", [&ids](ObjectReader& item) {
    std::string id;
    item.Get("id", id);
    ids.push_back(id);
  });
  EXPECT_FALSE(r->Finish());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));

  ids.clear();
  // There is no enclosing key here, so the path starts with the index: "z" in the second element
  // is reported as "[1].z".
  Error err = ParseObjects(R"([{"id":"x"},{"id":"y","z":1}])", 1000, Mode::Strict,
                           [&ids](ObjectReader& item) {
                             std::string id;
                             item.Get("id", id);
                             ids.push_back(id);
                           });
  EXPECT_TRUE(err.Is(UnknownKey)) << err.Text();
  EXPECT_NE(err.Text().find("[1].z"), std::string::npos) << err.Text();
  EXPECT_TRUE(ParseObjects("{}", 1000, Mode::Lenient, [](ObjectReader&) {}).Is(WrongType));
}

TEST(Json, RoundTripThroughWriterAndReader) {
  Settings in;
  in.DataDirectory = "/home/\xE7\x94\xA8\xE6\x88\xB7";
  in.AutoClean = true;
  in.Interval = 15;
  in.Folders = {"x"};
  in.Limit = -3;
  in.Server = {"s", 465, true};
  // Every key that ReadSettings asks for is written, and the names must match exactly because the
  // text is read back in Strict mode. The directory holds two three-byte characters, to show that
  // valid UTF-8 passes unchanged in both directions.
  ObjectWriter w;
  w.Field("dataDirectory", in.DataDirectory)
      .Field("autoClean", in.AutoClean)
      .Field("interval", in.Interval)
      .Field("folders", in.Folders)
      .Field("limit", in.Limit)
      .Field("server", in.Server)
      .Field("fallbacks", in.Fallbacks);
  Settings out;
  ASSERT_FALSE(ReadSettings(w.Dump(), Mode::Strict, out));
  EXPECT_EQ(out.DataDirectory, in.DataDirectory);
  EXPECT_EQ(out.Limit, in.Limit);
  EXPECT_EQ(out.Server.Port, 465);
  EXPECT_TRUE(out.Server.TLS);
}

}  // namespace
}  // namespace quorvel::json
