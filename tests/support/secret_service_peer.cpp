/*
 * Start lays out a temporary folder, runs dbus-daemon on a socket in it, then gnome-keyring-daemon
 * on that bus, and points the process environment there once both are up. The two children share
 * one environment map, so they agree on address and folders. Each is polled for a sign that it is
 * ready, first the socket file, then the bus name, because a started process may not be serving
 * yet. The destructor stops them in the opposite order.
 */
#include "support/secret_service_peer.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace quorvel::testsupport {
namespace {

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again: with "a" to "aa", "ab" becomes "aab" and the loop ends. `from` must not be
// empty.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Whether org.freedesktop.secrets has an owner on the bus at `address`.
bool SecretsOwned(const std::string& address) {
  GError* error = nullptr;
  // A separate connection for each probe, since GLib's shared session connection would stay fixed
  // for the whole process.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small. FALSE
  // stays when the call fails or takes over 1000 ms.
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned == TRUE;
}

}  // namespace

std::unique_ptr<SecretServicePeer> SecretServicePeer::Start() {
  std::unique_ptr<SecretServicePeer> peer(new SecretServicePeer());
  const auto& dir = peer->dir_.path();
  std::filesystem::create_directories(dir / "home");
  std::filesystem::create_directories(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  peer->address_ = "unix:path=" + (dir / "bus").string();

  std::string config =
      ReadFile(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "secret-service" / "session.conf.in");
  Replace(config, "@ADDRESS@", peer->address_);
  WriteFile(dir / "session.conf", config);

  const std::map<std::string, std::string> environment = {
      {"HOME", (dir / "home").string()},
      {"XDG_RUNTIME_DIR", (dir / "run").string()},
      {"XDG_DATA_HOME", (dir / "home" / ".local" / "share").string()},
      {"DBUS_SESSION_BUS_ADDRESS", peer->address_},
  };
  peer->bus_ = ChildProcess::Start(
      {"dbus-daemon", "--config-file=" + (dir / "session.conf").string(), "--nofork"}, environment,
      dir / "bus.log");
  // One deadline covers both waits: a bus that takes 4 s leaves the keyring 6 s.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto wait = [&](auto ready, ChildProcess& process, const char* what) {
    while (!ready()) {
      if (!process.Running() || std::chrono::steady_clock::now() > until) {
        throw std::runtime_error(std::string(what) + " did not start:\n" + peer->Log());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  wait([&] { return std::filesystem::exists(dir / "bus"); }, peer->bus_, "the session bus");
  // --unlock reads the password from standard input and creates the "login"
  // collection with it when there is none.
  peer->keyring_ = ChildProcess::Start(
      {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, environment,
      dir / "keyring.log", peer->password_);
  wait([&] { return SecretsOwned(peer->address_); }, peer->keyring_, "gnome-keyring-daemon");

  // An unset variable leaves previousAddress_ without a value, while one set to an empty string is
  // kept, so the destructor can choose between setenv and unsetenv.
  if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    peer->previousAddress_ = previous;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", peer->address_.c_str(), 1);
  return peer;
}

SecretServicePeer::~SecretServicePeer() {
  if (previousAddress_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previousAddress_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The keyring is a client of the bus, so it stops first.
  keyring_.Stop();
  bus_.Stop();
}

std::string SecretServicePeer::Log() const {
  return ReadFile(dir_.path() / "bus.log") + ReadFile(dir_.path() / "keyring.log");
}

}  // namespace quorvel::testsupport
