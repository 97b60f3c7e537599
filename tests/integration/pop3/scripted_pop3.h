// A scripted POP3 server for what a real one will not do on request: a
// mailbox of (UIDL, content) pairs served by a small RFC 1939 state machine
// whose answers a test may bend (greeting, STLS, PASS, UIDL, TOP, a stall),
// with every command line it received kept for the test to inspect.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/scripted_server.h"
#include "support/test_ca.h"

namespace quorvel::pop3::testing {

struct StoredMessage {
  std::string uidl;
  // Sent after RETR as given: CR LF line ends and dot-stuffing are the test's.
  std::string wire;
};

struct Script {
  // TLS from the first byte; otherwise plain text until STLS.
  bool implicitTLS = true;
  std::string greeting = "+OK scripted POP3 ready";
  // The answer to STLS; anything but "+OK…" refuses it.
  std::string stlsReply = "+OK begin TLS";
  // Bytes sent right after the STLS answer, before the handshake.
  std::string injectAfterSTLS;
  std::string passReply = "+OK logged in";
  bool uidl = true;
  bool top = true;
  // Lines sent as the UIDL listing instead of the mailbox's (without ".").
  std::vector<std::string> listing;
  // LIST answers this many octets for every message instead of the truth.
  int listedSize = -1;
  // After this many RETR answers, the server stops answering.
  int silentAfterRetrievals = -1;
  std::vector<StoredMessage> messages;
};

class ScriptedPOP3 {
 public:
  explicit ScriptedPOP3(Script script)
      : script_(std::move(script)),
        server_([this](testsupport::ScriptedPeer& peer) { Serve(peer); }) {}

  int port() const { return server_.port(); }
  // Every command line received, without its line end; PASS lines included.
  std::vector<std::string> Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }
  int Connections() const {
    std::lock_guard lock(mu_);
    return connections_;
  }
  // The most sessions that were open at the same time.
  int MostAtOnce() const {
    std::lock_guard lock(mu_);
    return mostAtOnce_;
  }
  bool Received(std::string_view prefix) const {
    for (const auto& c : Commands()) {
      if (c.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

 private:
  void Serve(testsupport::ScriptedPeer& peer) {
    {
      std::lock_guard lock(mu_);
      ++connections_;
      mostAtOnce_ = std::max(mostAtOnce_, ++active_);
    }
    struct Leave {
      ScriptedPOP3& self;
      ~Leave() {
        std::lock_guard lock(self.mu_);
        --self.active_;
      }
    } leave{*this};
    Converse(peer);
  }

  void Converse(testsupport::ScriptedPeer& peer) {
    const auto& ca = testsupport::SharedTestCA();
    if (script_.implicitTLS && !peer.StartTLS(ca.certFile, ca.keyFile)) return;
    if (!peer.Send(script_.greeting + "\r\n")) return;
    int retrievals = 0;
    for (;;) {
      std::string line = peer.ReadLine();
      if (line.empty()) return;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      {
        std::lock_guard lock(mu_);
        commands_.push_back(line);
      }
      const std::string verb = line.substr(0, line.find(' '));
      const int number = line.find(' ') == std::string::npos
                             ? 0
                             : std::atoi(line.substr(line.find(' ') + 1).c_str());
      const bool valid = number >= 1 && number <= static_cast<int>(script_.messages.size());
      if (verb == "STLS") {
        peer.Send(script_.stlsReply + "\r\n" + script_.injectAfterSTLS);
        if (script_.stlsReply.rfind("+OK", 0) != 0) continue;
        if (!peer.StartTLS(ca.certFile, ca.keyFile)) return;
      } else if (verb == "USER") {
        peer.Send("+OK\r\n");
      } else if (verb == "PASS") {
        peer.Send(script_.passReply + "\r\n");
      } else if (verb == "UIDL" && !script_.uidl) {
        peer.Send("-ERR unknown command\r\n");
      } else if (verb == "UIDL") {
        std::string reply = "+OK listing\r\n";
        if (!script_.listing.empty()) {
          for (const auto& l : script_.listing) reply += l + "\r\n";
        } else {
          for (std::size_t i = 0; i < script_.messages.size(); ++i) {
            reply += std::to_string(i + 1) + " " + script_.messages[i].uidl + "\r\n";
          }
        }
        peer.Send(reply + ".\r\n");
      } else if (verb == "LIST" && valid) {
        const std::size_t size = script_.listedSize >= 0
                                     ? static_cast<std::size_t>(script_.listedSize)
                                     : script_.messages[number - 1].wire.size();
        peer.Send("+OK " + std::to_string(number) + " " + std::to_string(size) + "\r\n");
      } else if (verb == "RETR" && valid) {
        if (retrievals++ == script_.silentAfterRetrievals) {
          // Silent until the client gives up and closes.
          peer.ReadLine();
          return;
        }
        peer.Send("+OK message follows\r\n" + script_.messages[number - 1].wire + ".\r\n");
      } else if (verb == "TOP" && valid && script_.top) {
        const std::string& wire = script_.messages[number - 1].wire;
        const auto end = wire.find("\r\n\r\n");
        peer.Send("+OK top\r\n" + wire.substr(0, end == std::string::npos ? wire.size() : end + 4) +
                  ".\r\n");
      } else if (verb == "QUIT") {
        peer.Send("+OK bye\r\n");
        return;
      } else {
        peer.Send("-ERR no\r\n");
      }
    }
  }

  Script script_;
  mutable std::mutex mu_;
  std::vector<std::string> commands_;
  int connections_ = 0;
  int active_ = 0;
  int mostAtOnce_ = 0;
  testsupport::ScriptedServer server_;
};

// A small message with CR LF line ends.
inline std::string Wire(const std::string& subject, const std::string& body = "Hello.") {
  return "From: Sender <sender@example.com>\r\nTo: alice@example.org\r\nSubject: " + subject +
         "\r\nDate: Mon, 21 Dec 2026 10:00:00 +0000\r\nMessage-ID: <" + subject +
         "@example.com>\r\n\r\n" + body + "\r\n";
}

}  // namespace quorvel::pop3::testing
