// Files compiled into the binary (schema scripts, preview seed, the page),
// looked up by name such as "migrations/001_initial.sql" or "page/index.html".
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace quorvel {

// Every embedded file as (name, bytes), in build order.
std::span<const std::pair<std::string_view, std::string_view>> Resources();

inline std::optional<std::string_view> Resource(std::string_view name) {
  for (const auto& [resourceName, bytes] : Resources()) {
    if (resourceName == name) return bytes;
  }
  return std::nullopt;
}

}  // namespace quorvel
