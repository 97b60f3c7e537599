// A Secret Service for tests: a private D-Bus session bus (no service
// activation, so nothing else can answer in its place) with GNOME Keyring
// unlocked on it, HOME and XDG_RUNTIME_DIR of the keyring in a temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"

namespace quorvel::testsupport {

class SecretServicePeer {
 public:
  // Starts the bus and the keyring (~0.2 s) and points this process's
  // DBUS_SESSION_BUS_ADDRESS at the bus until the peer is destroyed. Call it
  // before anything in the process connects to the session bus: GLib keeps
  // its first session connection for the life of the process. Throws
  // std::runtime_error with the peers' logs when they do not come up.
  static std::unique_ptr<SecretServicePeer> Start();
  ~SecretServicePeer();
  SecretServicePeer(const SecretServicePeer&) = delete;
  SecretServicePeer& operator=(const SecretServicePeer&) = delete;

  const std::string& address() const { return address_; }
  // The password that unlocked the "login" collection (the default alias).
  const std::string& password() const { return password_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string Log() const;

 private:
  SecretServicePeer() = default;

  TempDir dir_{"quorvel-secrets"};
  std::string address_;
  std::string password_ = "keyring-test-password";
  std::optional<std::string> previousAddress_;
  ChildProcess bus_;
  ChildProcess keyring_;
};

}  // namespace quorvel::testsupport
