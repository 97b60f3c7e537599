// The location configuration kept in storage.json: which data directory is in
// use, a planned move, the cleaning settings; its strict decoding, encoding and
// validity, and the path rules (valid path, clean form, "inside").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"
#include "modules/storage/records.h"

namespace quorvel::location {

// Cleaning settings, also exchanged with the page.
using storage::Settings;
using storage::ValidSettings;

struct Config {
  std::int64_t Version = 1;
  std::string Directory;
  std::string Pending;
  Settings Cleaning;
  std::string LastCleaned;

  bool operator==(const Config&) const = default;
};

// storage.json may hold at most this many bytes.
inline constexpr std::size_t kMaxConfigBytes = 16384;
inline constexpr std::string_view kConfigFileName = "storage.json";
inline constexpr std::string_view kDefaultDataFolder = "data";

Config DefaultConfig(const std::string& controlDirectory);

bool ValidConfig(const Config& config);

// Decodes storage.json over `defaults`: keys it lacks keep their defaults; an
// unknown or repeated key, or anything after the first value, is
// kInvalidSettings; text that is not JSON (or a wrong type) is a decoding error.
Result<Config> DecodeConfig(std::string_view text, const Config& defaults);
// One object, two-space indentation, keys in their fixed order.
std::string EncodeConfig(const Config& config);

// Collapses doubled separators and "." / ".." elements; no trailing slash.
std::string CleanPath(std::string_view path);
// Absolute, 3 to 2048 bytes, valid UTF-8, no NUL, CR or LF, already clean.
bool ValidPath(std::string_view path);
// Whether `inner` is `outer` or lies below it, element by element, ASCII case
// folded (vfat and exfat volumes ignore case). Both must be clean absolute paths.
bool Inside(std::string_view outer, std::string_view inner);
std::string JoinPath(std::string_view directory, std::string_view name);
std::string ParentPath(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace quorvel::location
