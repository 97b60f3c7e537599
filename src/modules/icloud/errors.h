// The iCloud alias service's failures: one code sentinel each, and the typed
// payload ICloudFailure that stands for its code (Is holds for it) and carries
// its public form, which the failure mapping reports before any other test.
#pragma once

#include <string>

#include "core/error.h"
#include "modules/accounts/failure.h"

namespace quorvel::icloud {

inline constexpr Code kBusy{"ICLOUD_BUSY"};
inline constexpr Code kNetwork{"ICLOUD_NETWORK"};
inline constexpr Code kResponse{"ICLOUD_RESPONSE"};
inline constexpr Code kSessionExpired{"ICLOUD_SESSION_EXPIRED"};
inline constexpr Code kSessionInvalid{"ICLOUD_SESSION_INVALID"};
inline constexpr Code kActionUncertain{"ICLOUD_ACTION_UNCERTAIN"};
inline constexpr Code kSessionRequired{"ICLOUD_SESSION_REQUIRED"};
inline constexpr Code kIdentityMismatch{"ICLOUD_IDENTITY_MISMATCH"};

// A session store's answer for an account without a stored session.
inline constexpr Code kNoStoredSession{"no stored iCloud session"};

class ICloudFailure final : public ErrorPayload, public accounts::PublicFailure {
 public:
  explicit ICloudFailure(const Code& code) : code_(&code) {}

  const Code& code() const { return *code_; }
  std::string Text() const override { return std::string(code_->text); }
  Error Unwrap() const override { return *code_; }
  accounts::Failure Describe() const override;

 private:
  const Code* code_;
};

// The error the service returns for one of the codes above.
Error Failure(const Code& code);

// The user's message for an iCloud code ("无法完成…" for any other text).
std::string MessageOf(std::string_view code);

}  // namespace quorvel::icloud
