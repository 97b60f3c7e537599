/*
 * Runs a Python SMTP server as a child process and talks to it through files in one temporary
 * folder. Start writes config.json, launches the script and waits for ready.json, which carries
 * the three port numbers. From then on the accessors hold no state of their own: they read the
 * spool, the statistics or the log again on each call, so results follow the server's progress.
 * Deliveries happen in another process, so a test that has just sent mail should use
 * WaitForReceived.
 */
#include "support/smtp_peer.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "support/test_ca.h"

namespace quorvel::testsupport {

std::unique_ptr<SmtpPeer> SmtpPeer::Start(const SmtpPeerOptions& options) {
  std::unique_ptr<SmtpPeer> peer(new SmtpPeer());
  const auto& dir = peer->dir_.path();
  const TestCA& ca = SharedTestCA();
  peer->caFile_ = ca.caFile;
  peer->users_ = {{"alice", "alice-secret-1"}, {"bob", "bob \"quoted\" back\\slash 2"}};
  std::filesystem::create_directories(dir / "spool");

  nlohmann::json config = {{"cert", ca.certFile.string()},
                           {"key", ca.keyFile.string()},
                           {"spool", (dir / "spool").string()},
                           {"ready", (dir / "ready.json").string()},
                           {"stats", (dir / "stats.json").string()},
                           {"loginOnly", options.loginOnly},
                           {"refuseRecipients", options.refuseRecipients},
                           {"dataReply", options.dataReply},
                           {"introspect", options.oauth2IntrospectionURL},
                           {"ca", ca.caFile.string()},
                           {"users", nlohmann::json::object()}};
  for (const auto& u : peer->users_) config["users"][u.name] = u.password;
  // dump() escapes the quotes and backslash in bob's password, so the JSON parser at the other end
  // gets the same characters back.
  WriteFile(dir / "config.json", config.dump());

  // aiosmtpd is packaged for Debian's own interpreter only; a python3 found
  // earlier on PATH may lack it.
  peer->process_ = ChildProcess::Start(
      {"/usr/bin/python3", "-u",
       (std::filesystem::path(QUORVEL_FIXTURES_DIR) / "smtp" / "smtp_server.py").string(),
       (dir / "config.json").string()},
      {{"PYTHONDONTWRITEBYTECODE", "1"}}, dir / "smtp.log");

  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A child that exits early ends the wait at once instead of using up the 20 s.
  while (!std::filesystem::exists(dir / "ready.json")) {
    if (!peer->process_.Running() || std::chrono::steady_clock::now() > until) {
      throw std::runtime_error("SMTP peer did not start:\n" + peer->Log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The file is parsed as soon as it exists, without a retry, so the server has to make it appear
  // with its content complete.
  auto ports = nlohmann::json::parse(ReadFile(dir / "ready.json"));
  peer->tls_ = ports.at("tls").get<int>();
  peer->starttls_ = ports.at("starttls").get<int>();
  peer->plain_ = ports.at("plain").get<int>();
  return peer;
}

// The reference points into users_ and is valid only as long as the peer. An unknown name throws,
// so a typing error in a test does not pass as a failed login.
const MailUser& SmtpPeer::user(std::string_view name) const {
  for (const auto& u : users_) {
    if (u.name == name) return u;
  }
  throw std::invalid_argument("no such test user");
}

std::vector<ReceivedMail> SmtpPeer::Received() const {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path() / "spool")) {
    if (entry.path().extension() == ".json") records.push_back(entry.path());
  }
  // Directory iteration has no defined order. Arrival order comes from sorting the paths, so it
  // depends on record names that sort in the order of delivery.
  std::sort(records.begin(), records.end());
  std::vector<ReceivedMail> out;
  for (const auto& path : records) {
    auto record = nlohmann::json::parse(ReadFile(path));
    ReceivedMail mail;
    mail.from = record.at("from").get<std::string>();
    mail.to = record.at("to").get<std::vector<std::string>>();
    mail.mailOptions = record.at("mailOptions").get<std::vector<std::string>>();
    mail.user = record.at("user").get<std::string>();
    mail.tls = record.at("tls").get<bool>();
    // The message bytes lie beside the JSON record under the same stem: "x.json" goes with
    // "x.eml".
    auto eml = path;
    eml.replace_extension(".eml");
    mail.data = ReadFile(eml);
    out.push_back(std::move(mail));
  }
  return out;
}

// The spool is read before the clock is checked, so even a zero bound gets one look. The result
// can hold fewer than `count` messages after a timeout, or more if several arrived between two
// looks.
std::vector<ReceivedMail> SmtpPeer::WaitForReceived(std::size_t count,
                                                    std::chrono::milliseconds bound) const {
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto received = Received();
    if (received.size() >= count || std::chrono::steady_clock::now() >= until) return received;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

int SmtpPeer::Connections() const {
  return nlohmann::json::parse(ReadFile(dir_.path() / "stats.json")).at("connections").get<int>();
}

int SmtpPeer::AuthAttempts() const {
  return nlohmann::json::parse(ReadFile(dir_.path() / "stats.json")).at("auth").get<int>();
}

std::string SmtpPeer::Log() const {
  return ReadFile(dir_.path() / "smtp.log");
}

}  // namespace quorvel::testsupport
