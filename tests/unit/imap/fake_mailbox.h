// A scripted IMAP server for receiver tests: one INBOX of messages with UIDs,
// flags and sources, and switches for the peer behaviours the receiver must
// survive (refused logins, missing capabilities, odd search answers, bodies
// longer than announced). It records every command it was sent.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/scripted_server.h"

namespace quorvel::imap::fake {

struct FakeMessage {
  std::uint32_t uid = 0;
  std::string flags;  // e.g. "\\Seen \\Flagged"
  std::string raw;
  // Announced RFC822.SIZE; the source's length when unset.
  std::optional<std::uint64_t> size;
  // Bytes sent as the body literal instead of the source (a peer that sends
  // more than it announced).
  std::optional<std::uint64_t> sendBytes;
  // The envelope's subject item as sent (a quoted string or a literal)
  // instead of "Subject <uid>".
  std::optional<std::string> subjectItem;
};

struct FakeOptions {
  std::string capabilities = "IMAP4rev1";
  std::uint32_t uidValidity = 7;
  std::uint32_t uidNext = 0;  // 0: not sent
  std::optional<std::string> permanentFlags = "(\\Seen \\Flagged \\*)";
  // Decides a LOGIN: the tagged reply's status and code after "OK"/"NO".
  std::function<std::string(const std::string& user, const std::string& password)> login;
  // Response lines added to the answer of EXAMINE and SELECT, such as
  // "* OK [HIGHESTMODSEQ 90] m\r\n".
  std::string openLines;
  // Replaces the SEARCH answer when set.
  std::optional<std::string> searchAnswer;
  // Sent before each FETCH reply (unsolicited updates).
  std::string unsolicited;
  // Stops after this many body bytes and waits for the client to go away.
  std::optional<std::uint64_t> stallBodyAfter;
  // Answers a command itself when it returns true (a peer that misbehaves on
  // one command); the connection ends when it returns true and `closed` is set.
  std::function<bool(testsupport::ScriptedPeer& peer, const std::string& tag,
                     const std::string& command, bool& closed)>
      answer;
};

class FakeMailbox {
 public:
  explicit FakeMailbox(FakeOptions options = {});
  ~FakeMailbox();

  void Add(FakeMessage message);
  int port() const { return server_->port(); }
  std::vector<std::string> Commands() const;
  bool Sent(const std::string& prefix) const;
  std::string FlagsOf(std::uint32_t uid) const;
  int Connections() const;
  // True once a connection ended while a body was still being sent.
  bool SawCloseDuringBody() const;

 private:
  void Serve(testsupport::ScriptedPeer& peer);
  std::string Fetch(const std::string& tag, const std::string& command, bool byUID,
                    testsupport::ScriptedPeer& peer, bool& closed);

  FakeOptions options_;
  mutable std::mutex mu_;
  std::vector<FakeMessage> messages_;
  std::vector<std::string> commands_;
  int connections_ = 0;
  bool closedDuringBody_ = false;
  std::unique_ptr<testsupport::ScriptedServer> server_;
};

}  // namespace quorvel::imap::fake
