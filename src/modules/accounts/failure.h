// The public failure record every bound object reports, the error payloads that
// carry their own public form (CustomFailure, CredentialFailure), and the shared
// conversion FailureOf with its fixed order of tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "modules/accounts/failure_codes.h"

namespace quorvel::accounts {

// JSON {code, message}; a missing failure travels as null.
struct Failure {
  std::string Code;
  std::string Message;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// The capability of an error payload to describe itself as a failure record.
// FailureOf reports the first payload in an error's chain that offers it before
// any other test.
class PublicFailure {
 public:
  virtual ~PublicFailure() = default;
  virtual Failure Describe() const = 0;
};

// A custom-server failure whose value is its public code.
class CustomFailure final : public ErrorPayload, public PublicFailure {
 public:
  explicit CustomFailure(std::string code) : code_(std::move(code)) {}
  static Error New(std::string code) { return Error::Typed<CustomFailure>(std::move(code)); }

  const std::string& code() const { return code_; }
  std::string Text() const override { return code_; }
  Failure Describe() const override;

 private:
  std::string code_;
};

// The failure of a protected-file store or of the token vault. It stands for
// CREDENTIAL_UNAVAILABLE: Is(kCredentialUnavailable) holds for it.
class CredentialFailure final : public ErrorPayload {
 public:
  CredentialFailure(std::string stage, std::uint32_t systemCode)
      : Stage(std::move(stage)), SystemCode(systemCode) {}
  static Error New(std::string stage, std::uint32_t systemCode = 0) {
    return Error::Typed<CredentialFailure>(std::move(stage), systemCode);
  }

  std::string Text() const override { return "CREDENTIAL_" + Stage; }
  Error Unwrap() const override { return kCredentialUnavailable; }

  // The step that failed: TOKEN_FORMAT, ENCRYPT, DECRYPT, DIRECTORY, CREATE,
  // WRITE, SYNC, CLOSE, REPLACE, READ or DELETE.
  std::string Stage;
  // errno (or the library's code) of the failing system call; 0 when none.
  std::uint32_t SystemCode;
};

// The public record of an error; nullopt for success.
std::optional<Failure> FailureOf(const Error& err);

// The credential step of FailureOf: a missing refresh token, or a
// CredentialFailure reported by its stage; nullopt when neither is present.
std::optional<Failure> credentialFailureOf(const Error& err);

// Normalises an error that came out of a vault: the reasons that need a
// different user action (and cancellation or deadline expiry) are kept,
// everything else becomes CREDENTIAL_UNAVAILABLE.
Error CredentialError(const Error& err);

}  // namespace quorvel::accounts
