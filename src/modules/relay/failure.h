// The relay's own error value: an HTTP status the instance answered outside
// 2xx. Its text is "QUORVEL_API_ERROR"; its public form follows the status, so
// the shared failure mapping reports it before any other test.
#pragma once

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::relay {

class Failure final : public ErrorPayload, public accounts::PublicFailure {
 public:
  explicit Failure(int status) : status_(status) {}
  static Error New(int status) { return Error::Typed<Failure>(status); }

  int status() const { return status_; }
  std::string Text() const override { return "QUORVEL_API_ERROR"; }
  accounts::Failure Describe() const override;

 private:
  int status_;
};

}  // namespace quorvel::relay
