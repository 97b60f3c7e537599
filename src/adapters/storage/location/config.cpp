#include "adapters/storage/location/config.h"

#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "adapters/storage/location/errors.h"
#include "core/utf8.h"

namespace quorvel::location {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxLastCleanedBytes = 40;
constexpr std::size_t kMinPathBytes = 3;
constexpr std::size_t kMaxPathBytes = 2048;

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the first JSON value in `text` when it is an object or array
// (strings skipped with their escapes), so that what follows it can be told
// apart from a value that is broken. npos when no such end is found.
std::size_t EndOfFirstValue(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsJsonSpace(text[i])) ++i;
  if (i == text.size() || (text[i] != '{' && text[i] != '[')) return std::string_view::npos;
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return std::string_view::npos;
}

Error DecodingError(std::string what) { return Error::Message("storage.json: " + what); }

// Go-like decoding: null leaves the field as it was; any other type mismatch is
// a decoding error.
Error ReadBool(const Json& value, const char* key, bool& out) {
  if (value.is_null()) return {};
  if (!value.is_boolean()) return DecodingError(std::string("wrong type for ") + key);
  out = value.get<bool>();
  return {};
}

Error ReadInt(const Json& value, const char* key, std::int64_t& out) {
  if (value.is_null()) return {};
  if (value.is_number_integer()) {
    out = value.get<std::int64_t>();
    return {};
  }
  if (value.is_number_unsigned()) return Error(kInvalidSettings);  // beyond int64: out of range
  return DecodingError(std::string("wrong type for ") + key);
}

Error ReadString(const Json& value, const char* key, std::string& out) {
  if (value.is_null()) return {};
  if (!value.is_string()) return DecodingError(std::string("wrong type for ") + key);
  out = value.get<std::string>();
  return {};
}

Error ReadSettings(const Json& object, Settings& out) {
  if (object.is_null()) return {};
  if (!object.is_object()) return DecodingError("wrong type for settings");
  for (const auto& [key, value] : object.items()) {
    Error err;
    if (key == "automatic") {
      err = ReadBool(value, "automatic", out.Automatic);
    } else if (key == "retentionDays") {
      err = ReadInt(value, "retentionDays", out.RetentionDays);
    } else if (key == "images") {
      err = ReadBool(value, "images", out.Images);
    } else if (key == "attachments") {
      err = ReadBool(value, "attachments", out.Attachments);
    } else if (key == "temporary") {
      err = ReadBool(value, "temporary", out.Temporary);
    } else {
      return Error(kInvalidSettings);
    }
    if (err) return err;
  }
  return {};
}

}  // namespace

Config DefaultConfig(const std::string& controlDirectory) {
  Config config;
  config.Directory = JoinPath(controlDirectory, kDefaultDataFolder);
  return config;
}

bool ValidSettings(const Settings& s) {
  if (s.RetentionDays != 7 && s.RetentionDays != 30 && s.RetentionDays != 90) return false;
  return !s.Automatic || s.Images || s.Attachments || s.Temporary;
}

bool ValidConfig(const Config& c) {
  return c.Version == 1 && ValidSettings(c.Cleaning) && ValidPath(c.Directory) &&
         (c.Pending.empty() || ValidPath(c.Pending)) && c.LastCleaned.size() <= kMaxLastCleanedBytes;
}

Result<Config> DecodeConfig(std::string_view text, const Config& defaults) {
  if (text.size() > kMaxConfigBytes) return Error(kInvalidSettings);
  std::size_t end = EndOfFirstValue(text);
  if (end != std::string_view::npos) {
    for (std::size_t i = end; i < text.size(); ++i) {
      if (!IsJsonSpace(text[i])) return Error(kInvalidSettings);
    }
    text = text.substr(0, end);
  }
  // A repeated key would silently replace the first one: refuse it instead.
  bool duplicate = false;
  std::vector<std::set<std::string>> keysByDepth;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    auto level = static_cast<std::size_t>(depth);
    if (event == Json::parse_event_t::object_start) {
      if (keysByDepth.size() <= level + 1) keysByDepth.resize(level + 2);
      keysByDepth[level + 1].clear();
    } else if (event == Json::parse_event_t::key) {
      if (keysByDepth.size() <= level) keysByDepth.resize(level + 1);
      if (!keysByDepth[level].insert(parsed.get<std::string>()).second) duplicate = true;
    }
    return true;
  };
  Json document = Json::parse(text, callback, /*allow_exceptions=*/false);
  if (document.is_discarded()) return DecodingError("not valid JSON");
  if (duplicate) return Error(kInvalidSettings);
  if (!document.is_object()) return DecodingError("not an object");

  Config config = defaults;
  for (const auto& [key, value] : document.items()) {
    Error err;
    if (key == "version") {
      err = ReadInt(value, "version", config.Version);
    } else if (key == "directory") {
      err = ReadString(value, "directory", config.Directory);
    } else if (key == "pending") {
      err = ReadString(value, "pending", config.Pending);
    } else if (key == "settings") {
      err = ReadSettings(value, config.Cleaning);
    } else if (key == "lastCleaned") {
      err = ReadString(value, "lastCleaned", config.LastCleaned);
    } else {
      return Error(kInvalidSettings);
    }
    if (err) return err;
  }
  return config;
}

std::string EncodeConfig(const Config& c) {
  nlohmann::ordered_json settings;
  settings["automatic"] = c.Cleaning.Automatic;
  settings["retentionDays"] = c.Cleaning.RetentionDays;
  settings["images"] = c.Cleaning.Images;
  settings["attachments"] = c.Cleaning.Attachments;
  settings["temporary"] = c.Cleaning.Temporary;
  nlohmann::ordered_json document;
  document["version"] = c.Version;
  document["directory"] = c.Directory;
  document["pending"] = c.Pending;
  document["settings"] = std::move(settings);
  document["lastCleaned"] = c.LastCleaned;
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string CleanPath(std::string_view path) {
  bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view part = path.substr(pos, next - pos);
    pos = next + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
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
  if (path.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos) return false;
  if (!utf8::IsValid(path)) return false;
  return CleanPath(path) == path;
}

bool Inside(std::string_view outer, std::string_view inner) {
  std::string a = utf8::AsciiLower(outer);
  std::string b = utf8::AsciiLower(inner);
  if (a == "/") return !b.empty() && b.front() == '/';
  if (!b.starts_with(a)) return false;
  return b.size() == a.size() || b[a.size()] == '/';
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string out(directory);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ParentPath(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace quorvel::location
