/*
 * Turns a failed system call into a typed error whose text names the operation, the description
 * and the number; ErrnoOf reads that number back, giving 0 for other error types.
 */
#include "platform/errno_error.h"

#include <cstring>

namespace quorvel::platform {

std::string SystemFailure::Text() const {
  const char* description = strerrordesc_np(errno_);
  return operation_ + ": " + (description ? description : "unknown error") + " (errno " +
         std::to_string(errno_) + ")";
}

Error SystemError(std::string operation, int errnoValue) {
  return Error::Typed<SystemFailure>(std::move(operation), errnoValue);
}

int ErrnoOf(const Error& err) {
  const auto* failure = err.As<SystemFailure>();
  return failure ? failure->errnoValue() : 0;
}

}  // namespace quorvel::platform
