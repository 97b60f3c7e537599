// The relay test peer as a process, for the browser tests: serves the relay
// API over TLS (test CA) on loopback, seeded from the JSON file named by its
// argument ({"users": [{email, password, mfaCode}], "accounts": [...],
// "messages": [...]} in the API's own forms, a file's bytes as "bytes", and
// "stalls": {"credentials": ms, ...} holding those operations' answers back),
// prints one JSON line with its origin and the CA file to trust, and runs
// until its standard input closes.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>

#include "support/relay_peer.h"
#include "support/test_ca.h"

namespace {

using quorvel::testsupport::RelayOp;

// The operations a seed may stall, by the name the browser tests use.
const std::map<std::string, RelayOp> kOperations = {
    {"signIn", RelayOp::SignIn},           {"catalogue", RelayOp::Catalogue},
    {"credentials", RelayOp::Credentials}, {"page", RelayOp::Page},
    {"detail", RelayOp::Detail},           {"send", RelayOp::Send},
};

}  // namespace

int main(int argc, char** argv) {
  using quorvel::testsupport::RelayPeer;
  const auto& ca = quorvel::testsupport::SharedTestCA();
  RelayPeer peer;
  if (argc > 1) {
    std::ifstream file(argv[1]);
    nlohmann::json seed = nlohmann::json::parse(file, nullptr, false);
    if (!seed.is_object()) {
      std::cerr << "relay_peer: the seed file is not a JSON object\n";
      return 2;
    }
    for (const auto& user : seed.value("users", nlohmann::json::array())) {
      peer.AddUser(user.value("email", ""), user.value("password", ""), user.value("mfaCode", ""));
    }
    for (const auto& account : seed.value("accounts", nlohmann::json::array())) {
      peer.AddAccount(quorvel::testsupport::RelayAccountFromJson(account));
    }
    for (const auto& message : seed.value("messages", nlohmann::json::array())) {
      peer.AddMessage(quorvel::testsupport::RelayMessageFromJson(message));
    }
    const nlohmann::json stalls = seed.value("stalls", nlohmann::json::object());
    for (const auto& [name, ms] : stalls.items()) {
      auto op = kOperations.find(name);
      if (op == kOperations.end() || !ms.is_number_unsigned()) {
        std::cerr << "relay_peer: cannot stall " << name << "\n";
        return 2;
      }
      peer.SetFault(op->second, {.stall = std::chrono::milliseconds(ms.get<unsigned>())});
    }
  }
  nlohmann::json ready = {{"origin", peer.Origin()}, {"caFile", ca.caFile.string()}};
  std::cout << ready.dump() << std::endl;
  char buf[256];
  while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  return 0;
}
