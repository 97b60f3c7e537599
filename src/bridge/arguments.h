// Decoding of a bound method's positional arguments, leniently as the records'
// JSON rules say: unknown keys ignored, missing keys zero, null the zero value;
// a member of the wrong type or a missing argument is an error, which each
// object reports as its own bad-argument failure.
#pragma once

#include <cstddef>
#include <functional>

#include "bridge/dispatch.h"
#include "core/error.h"
#include "core/json.h"

namespace quorvel::bridge {

inline constexpr Code kMissingArgument{"missing argument"};
inline constexpr Code kWrongArgumentType{"argument of the wrong type"};

// Calls `read` with a reader whose key "" is the `index`-th argument.
Error ReadArgument(const Json& args, std::size_t index,
                   const std::function<void(json::ObjectReader&)>& read);

// The `index`-th argument: text, a flag, an integer (written as one: 3.0 is
// refused) or a record with ReadJSON (found next to the record, e.g. mail's).
template <class T>
Error DecodeArgument(const Json& args, std::size_t index, T& out) {
  out = T{};
  return ReadArgument(args, index, [&out](json::ObjectReader& value) { value.Get("", out); });
}

}  // namespace quorvel::bridge
