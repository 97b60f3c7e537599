/*
 * Checks the JSON form of the storage configuration and the path rules beside it. DecodeConfig
 * lays the text over a set of defaults, EncodeConfig writes a form that decodes to an equal
 * Config, and ValidConfig judges the values in a separate step. The path functions are tested on
 * text alone, so the directories named here need not exist.
 */
#include "adapters/storage/location/config.h"

#include <gtest/gtest.h>

#include "adapters/storage/location/errors.h"

namespace quorvel::location {
namespace {

TEST(LocationConfig, DecodeKeepsDefaultsForMissingKeys) {
  Config defaults = DefaultConfig("/home/u/.local/share/Quorvel");
  // Only one key inside settings is given, so its siblings must keep their defaults too, not just
  // the missing top-level keys.
  auto decoded = DecodeConfig(R"({"settings": {"automatic": true}})", defaults);
  ASSERT_TRUE(decoded) << decoded.error().Text();
  EXPECT_EQ(decoded->Directory, "/home/u/.local/share/Quorvel/data");
  EXPECT_TRUE(decoded->Cleaning.Automatic);
  EXPECT_EQ(decoded->Cleaning.RetentionDays, 30);
  EXPECT_TRUE(decoded->Cleaning.Images && decoded->Cleaning.Attachments &&
              decoded->Cleaning.Temporary);
}

TEST(LocationConfig, EncodeDecodeRoundTrip) {
  Config c = DefaultConfig("/srv/q");
  c.Pending = "/mnt/disk/Quorvel-data";
  c.Cleaning = Settings{true, 90, false, true, false};
  c.LastCleaned = "2026-01-02T03:04:05Z";
  std::string text = EncodeConfig(c);
  // Pins the layout of the text as well: two-space indentation, with version first and directory
  // second.
  EXPECT_NE(text.find("{\n  \"version\": 1,\n  \"directory\": \"/srv/q/data\""), std::string::npos)
      << text;
  // The defaults come from another root, so a field that was not written or not read would show up
  // as a difference.
  auto back = DecodeConfig(text, DefaultConfig("/other"));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
}

TEST(LocationConfig, StrictDecodingRefusals) {
  struct Case {
    const char* name;
    std::string text;
    bool settingsError;  // kInvalidSettings rather than a decoding error
  };
  // Text that is JSON but breaks the stricter rules gives kInvalidSettings; broken syntax and
  // wrong types give a different error. The size case is 16383 spaces plus two braces, 16385
  // bytes, one over the bound checked after the loop.
  const Case cases[] = {
      {"extra key", R"({"version": 1, "colour": "red"})", true},
      {"extra key inside settings", R"({"settings": {"automatic": false, "x": 1}})", true},
      {"repeated key", R"({"directory": "/a/data", "directory": "/b/data"})", true},
      {"repeated key inside settings", R"({"settings": {"images": true, "images": false}})", true},
      {"two objects in a row", R"({"version": 1}{"version": 1})", true},
      {"two objects with space", "{}\n{}", true},
      {"trailing garbage", R"({"version": 1} x)", true},
      {"16385 bytes", "{" + std::string(16383, ' ') + "}", true},
      {"not JSON at all", "version = 1", false},
      {"broken object", R"({"version": )", false},
      {"wrong type", R"({"version": "1"})", false},
      {"fraction for an integer", R"({"settings": {"retentionDays": 30.5}})", false},
      {"array at the top", "[]", false},
  };
  for (const auto& c : cases) {
    auto decoded = DecodeConfig(c.text, DefaultConfig("/srv/q"));
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().Is(kInvalidSettings), c.settingsError)
        << c.name << ": " << decoded.error().Text();
  }
  EXPECT_TRUE(DecodeConfig("{" + std::string(16382, ' ') + "}", DefaultConfig("/srv/q")))
      << "16384 bytes are allowed";
}

TEST(LocationConfig, Validity) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    bool valid;
  };
  // Having no category is refused only when cleaning is automatic. The default of 30 days and 7
  // days pass while 14, which lies between them, fails, so retention is a set of permitted values
  // and not a range.
  const Case cases[] = {
      {"defaults", [](Config&) {}, true},
      {"automatic with no category",
       [](Config& c) {
         c.Cleaning = {true, 30, false, false, false};
       },
       false},
      {"manual with no category",
       [](Config& c) {
         c.Cleaning = {false, 30, false, false, false};
       },
       true},
      {"7 days", [](Config& c) { c.Cleaning.RetentionDays = 7; }, true},
      {"14 days", [](Config& c) { c.Cleaning.RetentionDays = 14; }, false},
      {"version 2", [](Config& c) { c.Version = 2; }, false},
      {"relative directory", [](Config& c) { c.Directory = "data/x"; }, false},
      {"unclean pending", [](Config& c) { c.Pending = "/mnt/disk/../x"; }, false},
      {"lastCleaned of 41 bytes", [](Config& c) { c.LastCleaned = std::string(41, '1'); }, false},
  };
  for (const auto& c : cases) {
    Config config = DefaultConfig("/srv/q");
    c.change(config);
    EXPECT_EQ(ValidConfig(config), c.valid) << c.name;
  }
}

TEST(LocationPaths, ValidPath) {
  struct Case {
    std::string path;
    bool valid;
  };
  // Length counts in bytes: "/a" is too short at 2 and "/ab" passes at 3, while 5 + 2043 = 2048
  // passes and 2049 does not. The case with a NUL gives its length of 10 explicitly, because a
  // plain literal would end at the NUL and become the valid "/mnt/d".
  const Case cases[] = {
      {"/mnt/disk", true},
      {"/a", false},
      {"/ab", true},
      {"relative/path", false},
      {"/mnt/disk/", false},
      {"/mnt//disk", false},
      {"/mnt/./disk", false},
      {"/mnt/x/../disk", false},
      {"/mnt/di\nsk", false},
      {"/mnt/di\rsk", false},
      {std::string("/mnt/d\0isk", 10), false},
      {"/mnt/\xff\xfe", false},
      {"/mnt/" + std::string(2043, 'x'), true},
      {"/mnt/" + std::string(2044, 'x'), false},
      {"/mnt/c:/x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidPath(c.path), c.valid) << c.path;
}

TEST(LocationPaths, CleanAndInside) {
  // Empty and "." segments drop out, ".." takes c with it, and the trailing slash goes.
  EXPECT_EQ(CleanPath("/a//b/./c/../d/"), "/a/b/d");
  // A ".." at the root has nothing to remove and is dropped.
  EXPECT_EQ(CleanPath("/../a"), "/a");
  EXPECT_EQ(CleanPath("/"), "/");
  struct Case {
    const char* outer;
    const char* inner;
    bool inside;
  };
  // A directory counts as inside itself. Whole segments are compared, so "/database" is not below
  // "/data", and letter case is ignored.
  const Case cases[] = {
      {"/data", "/data", true},
      {"/data", "/data/x", true},
      {"/data", "/database", false},
      {"/data/x", "/data", false},
      {"/Data", "/data/x", true},
      {"/", "/anything", true},
      {"/srv/Quorvel", "/srv/quorvel/data", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Inside(c.outer, c.inner), c.inside) << c.outer << " " << c.inner;
}

}  // namespace
}  // namespace quorvel::location
