// The credential adapters' own errors. They stay internal: the account services
// pass every vault error through CredentialError, so they reach the user as
// CREDENTIAL_UNAVAILABLE.
#pragma once

#include "core/error.h"

namespace quorvel::credentials {

inline constexpr Code kInvalidReference{"invalid credential reference"};
inline constexpr Code kInvalidSize{"invalid credential size"};
inline constexpr Code kInvalidStored{"invalid stored credential"};
inline constexpr Code kInvalidProtected{"invalid protected credential"};
// No Secret Service item has the target name.
inline constexpr Code kNoCredential{"credential not found"};
// A protected file that does not exist (ENOENT), kept apart from every other
// failure so that callers can tell absence from trouble.
inline constexpr Code kFileNotExist{"file does not exist"};

}  // namespace quorvel::credentials
