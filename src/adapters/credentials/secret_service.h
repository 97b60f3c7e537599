// SecretService: items of the desktop Secret Service reached through libsecret's
// asynchronous API on a private GLib loop. Every call is bounded by the caller's
// Context and by kMaxCallTime, because a keyring prompt or a silent service would
// otherwise block for ever; a service that is missing, locked or refusing fails
// with an error that is CREDENTIAL_UNAVAILABLE.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/credentials/glib_loop.h"
#include "core/context.h"
#include "core/error.h"
#include "core/result.h"

namespace quorvel::credentials {

// The two item schemas we keep: credentials by target name, and the per-user
// key that protects our files.
enum class Schema {
  kCredential,      // org.quorvel.Credential, attribute "target"
  kDataProtection,  // org.quorvel.DataProtection, attribute "purpose"
};

class SecretService {
 public:
  static constexpr std::chrono::seconds kMaxCallTime{30};

  SecretService() = default;
  SecretService(const SecretService&) = delete;
  SecretService& operator=(const SecretService&) = delete;

  // Creates or replaces the one item whose schema attribute has this value.
  Error Store(const Context& ctx, Schema schema, std::string_view attribute, std::string_view label,
              std::string_view secret);
  // The item's bytes, or nullopt when no item matches. The caller wipes them.
  Result<std::optional<std::string>> Lookup(const Context& ctx, Schema schema,
                                            std::string_view attribute);
  // Removes the item; removing nothing is success.
  Error Clear(const Context& ctx, Schema schema, std::string_view attribute);

 private:
  GLibLoop loop_;
};

}  // namespace quorvel::credentials
