// Errors of system calls: the failing operation, the subject and the errno text,
// with the errno kept so that callers can tell cases apart without reading text.
#pragma once

#include <string>

#include "core/error.h"

namespace quorvel::platform {

class SystemFailure : public ErrorPayload {
 public:
  SystemFailure(std::string operation, int errnoValue)
      : operation_(std::move(operation)), errno_(errnoValue) {}
  std::string Text() const override;
  int errnoValue() const { return errno_; }

 private:
  std::string operation_;
  int errno_;
};

// An error for `operation` failing with `errnoValue` (pass errno).
Error SystemError(std::string operation, int errnoValue);
// The errno carried by `err`, or 0 when it carries none.
int ErrnoOf(const Error& err);

}  // namespace quorvel::platform
