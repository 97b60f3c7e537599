// The error codes that several modules raise and test: one sentinel each, so
// that every failure table recognises them by identity (Error::Is), never by
// text. Codes that only one module raises stay with that module.
#pragma once

#include "core/error.h"

namespace quorvel {

inline constexpr Code kAccountInvalid{"ACCOUNT_INVALID"};
inline constexpr Code kAccountDisconnected{"ACCOUNT_DISCONNECTED"};
inline constexpr Code kAuthFailed{"AUTH_FAILED"};
inline constexpr Code kConnectionFailed{"CONNECTION_FAILED"};
inline constexpr Code kCredentialUnavailable{"CREDENTIAL_UNAVAILABLE"};
inline constexpr Code kOperationBusy{"OPERATION_BUSY"};
inline constexpr Code kMessageTooLarge{"MESSAGE_TOO_LARGE"};
inline constexpr Code kMessageInvalid{"MESSAGE_INVALID"};
inline constexpr Code kNotFound{"NOT_FOUND"};
inline constexpr Code kInvalidArgument{"INVALID_ARGUMENT"};
inline constexpr Code kReadStateSyncFailed{"READ_STATE_SYNC_FAILED"};
inline constexpr Code kMicrosoftOAuthRequired{"MICROSOFT_OAUTH_REQUIRED"};
inline constexpr Code kMicrosoftSendAuthRequired{"MICROSOFT_SEND_AUTH_REQUIRED"};
inline constexpr Code kMicrosoftSMTPDenied{"MICROSOFT_SMTP_DENIED"};
// Account level: the stored Microsoft authorization can no longer be used. The
// sign-in flow's token-endpoint verdict of the same text is a different value,
// declared with that flow, and is not matched by this one.
inline constexpr Code kMicrosoftReauthorize{"MICROSOFT_REAUTHORIZE"};
inline constexpr Code kMicrosoftRefreshTokenMissing{"MICROSOFT_REFRESH_TOKEN_MISSING"};

}  // namespace quorvel
