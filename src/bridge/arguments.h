// Decoding of a bound method's positional arguments, leniently as the records'
// JSON rules say: unknown keys ignored, missing keys zero, null the zero value;
// a member of the wrong type or a missing argument is an error, which each
// object reports as its own bad-argument failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/dispatch.h"
#include "core/error.h"

namespace quorvel::bridge {

inline constexpr Code kMissingArgument{"missing argument"};
inline constexpr Code kWrongArgumentType{"argument of the wrong type"};

// Scalars. Integers must be written as integers (3.0 is refused) within int64.
Error FromJSON(const Json& j, std::string& out);
Error FromJSON(const Json& j, bool& out);
Error FromJSON(const Json& j, std::int64_t& out);

// The `index`-th argument decoded with the FromJSON of its type (found next to
// the record, e.g. mail::FromJSON).
template <class T>
Error DecodeArgument(const Json& args, std::size_t index, T& out) {
  if (!args.is_array() || index >= args.size()) return kMissingArgument;
  return FromJSON(args[index], out);
}

}  // namespace quorvel::bridge
