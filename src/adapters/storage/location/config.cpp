/*
 * Converts the storage configuration to and from JSON text and works on paths as plain strings,
 * without touching the disk. DecodeConfig checks the form of the document and ValidConfig the
 * values, so decoding alone does not make a Config valid. ValidPath accepts a path only if
 * CleanPath leaves it unchanged, and Inside depends on that clean form for its comparison.
 */
#include "adapters/storage/location/config.h"

#include <vector>

#include "adapters/storage/location/errors.h"
#include "core/json.h"
#include "core/json_detail.h"
#include "core/utf8.h"

namespace quorvel::location {

namespace {

constexpr std::size_t kMaxLastCleanedBytes = 40;
constexpr std::size_t kMinPathBytes = 3;
constexpr std::size_t kMaxPathBytes = 2048;

// The reader's own refusals that make the file "invalid storage settings";
// other decoding errors (not JSON, a wrong type) are returned as they are.
Error Classify(Error err) {
  if (err.Is(json::TooLarge) || err.Is(json::TrailingData) || err.Is(json::UnknownKey) ||
      err.Is(json::DuplicateKey)) {
    return Wrap(err.Text(), Error(kInvalidSettings));
  }
  return Wrap("storage.json", std::move(err));
}

}  // namespace

Config DefaultConfig(const std::string& controlDirectory) {
  Config config;
  config.Directory = JoinPath(controlDirectory, kDefaultDataFolder);
  return config;
}

// An empty Pending is valid and means that no move is planned. LastCleaned is checked for its
// length only, not for being a time.
bool ValidConfig(const Config& c) {
  return c.Version == 1 && ValidSettings(c.Cleaning) && ValidPath(c.Directory) &&
         (c.Pending.empty() || ValidPath(c.Pending)) &&
         c.LastCleaned.size() <= kMaxLastCleanedBytes;
}

Result<Config> DecodeConfig(std::string_view text, const Config& defaults) {
  auto reader = json::Parse(text, kMaxConfigBytes, json::Mode::Strict);
  if (!reader) return Classify(reader.error());
  Config config = defaults;
  reader->Get("version", config.Version)
      .Get("directory", config.Directory)
      .Get("pending", config.Pending)
      .Object("settings",
              [&](json::ObjectReader& settings) {
                settings.Get("automatic", config.Cleaning.Automatic)
                    .Get("retentionDays", config.Cleaning.RetentionDays)
                    .Get("images", config.Cleaning.Images)
                    .Get("attachments", config.Cleaning.Attachments)
                    .Get("temporary", config.Cleaning.Temporary);
              })
      .Get("lastCleaned", config.LastCleaned);
  // Errors of the chained reads above surface here; the partly filled config is then dropped.
  if (auto err = reader->Finish()) return Classify(err);
  return config;
}

// Bytes that are not valid UTF-8 are written as replacement characters instead of making dump
// throw, so such a path does not read back unchanged.
std::string EncodeConfig(const Config& c) {
  json::ObjectWriter settings;
  settings.Field("automatic", c.Cleaning.Automatic)
      .Field("retentionDays", c.Cleaning.RetentionDays)
      .Field("images", c.Cleaning.Images)
      .Field("attachments", c.Cleaning.Attachments)
      .Field("temporary", c.Cleaning.Temporary);
  json::ObjectWriter document;
  document.Field("version", c.Version)
      .Field("directory", c.Directory)
      .Field("pending", c.Pending)
      .Field("settings", std::move(settings))
      .Field("lastCleaned", c.LastCleaned);
  // People read and fix this file by hand: indent it as the format says.
  return document.impl().value.dump(2, ' ', false, json::Ordered::error_handler_t::replace) + "\n";
}

// Symbolic links are not considered: "/a//b/../c/" becomes "/a/c" purely by its text, and an empty
// path becomes ".".
std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    // The last element ends at the end of the text; pos then lands one past it, which ends the
    // loop.
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A ".." removes the name before it. With none left it is dropped below the root, so "/../a"
      // gives "/a", but kept in a relative path, so "../../a" stays as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

bool ValidPath(std::string_view path) {
  if (path.size() < kMinPathBytes || path.size() > kMaxPathBytes) return false;
  if (path.front() != '/') return false;
  // The explicit length is needed because the literal begins with NUL and would otherwise give an
  // empty view.
  if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  if (!utf8::IsValid(path)) return false;
  return CleanPath(path) == path;
}

bool Inside(std::string_view outer, std::string_view inner) {
  std::string a = utf8::AsciiLower(outer);
  std::string b = utf8::AsciiLower(inner);
  // The root already ends in a slash, so the boundary test below would look at the "d" of "/data"
  // and wrongly say no.
  if (a == "/") return !b.empty() && b.front() == '/';
  if (!b.starts_with(a)) return false;
  // A shared prefix is not enough: "/data/x" has a slash at index 5 and lies inside "/data", while
  // "/database" has a "b" there and does not.
  return b.size() == a.size() || b[a.size()] == '/';
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  // Joining onto "/" must not double the slash, or ValidPath would refuse the result.
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ParentPath(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The parent of "/data" is the root; the general case below would return an empty string.
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace quorvel::location
