// The per-launch secret of the HTTP bridge and how it is handed to the user:
// the address line printed at start and the optional owner-only token file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace quorvel::shell {

// 32 bytes from the CSPRNG, base64url without padding (43 characters).
Result<std::string> NewBridgeToken();

// "http://127.0.0.1:PORT/#token=TOKEN": the token rides in the fragment, which
// browsers never send to the server or put in a Referer.
std::string BridgeURL(std::uint16_t port, std::string_view token);
// "Quorvel: " followed by BridgeURL, without a line break.
std::string BridgeURLLine(std::uint16_t port, std::string_view token);

// Writes `url` and a line break to `path`, readable by the owner only (0600):
// written to a temporary file in the same folder, flushed, then renamed over it.
Error WriteTokenFile(const std::string& path, std::string_view url);

}  // namespace quorvel::shell
