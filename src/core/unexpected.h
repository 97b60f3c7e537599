// Where an exception must travel no further (the edge of a task, a job or a
// bound call) it becomes an ordinary error, Unexpected, which each caller
// reports through its own failure table like any error it does not list.
#pragma once

#include "core/error.h"

namespace quorvel {

inline constexpr Code Unexpected{"unexpected exception"};

// The exception being handled as an error: Unexpected, wrapped with the
// exception's what() when it has one. Call only inside a catch block.
Error CurrentException() noexcept;

// Runs `fn` and returns what it returns (an Error or a Result); an exception
// it throws is returned as CurrentException().
template <class F>
auto Guard(F&& fn) noexcept -> decltype(fn()) {
  try {
    return fn();
  } catch (...) {
    return CurrentException();
  }
}

}  // namespace quorvel
