/*
 * Plays an IMAP server with one mailbox held in memory, for tests that run a real client against
 * it. Serve handles a connection in a loop: it records each command, offers it to the test's
 * answer hook, and otherwise replies from the stored messages and options. Fetch does the same for
 * message data and can stream, stall or notice a hang-up in the middle of a body. Tests add
 * messages and read back what happened while connections are being served, so the shared state
 * sits behind one mutex.
 */
#include "fake_mailbox.h"

#include <algorithm>
#include <sstream>

namespace quorvel::imap::fake {
namespace {

std::string Trim(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// Parses "1:3", "5", "4,9", "7:*" into a predicate over numbers.
bool InSet(const std::string& set, std::uint32_t n, std::uint32_t highest) {
  // Both numbers and the star go through value. A reversed range is swapped, so "7:*" with highest
  // 5 becomes 5 to 7 and still matches message 5, as IMAP requires of a range ending in the star.
  std::stringstream parts(set);
  std::string part;
  while (std::getline(parts, part, ',')) {
    auto colon = part.find(':');
    auto value = [&](const std::string& s) -> std::uint64_t {
      return s == "*" ? highest : std::stoull(s);
    };
    std::uint64_t lo = value(part.substr(0, colon));
    std::uint64_t hi = colon == std::string::npos ? lo : value(part.substr(colon + 1));
    if (lo > hi) std::swap(lo, hi);
    if (n >= lo && n <= hi) return true;
  }
  return false;
}

// Does no escaping, so the text must not contain quotes or backslashes.
std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

}  // namespace

FakeMailbox::FakeMailbox(FakeOptions options) : options_(std::move(options)) {
  // Created last, when the options are already in place, because the handler reads them as soon as
  // a client connects.
  server_ = std::make_unique<testsupport::ScriptedServer>(
      [this](testsupport::ScriptedPeer& peer) { Serve(peer); });
}

FakeMailbox::~FakeMailbox() {
  // The handler uses the mutex, messages and options of this object, so the server has to go
  // before they are destroyed.
  server_.reset();
}

// Position decides the sequence number, and Fetch takes the last message's UID as the highest, so
// add messages in ascending UID order.
void FakeMailbox::Add(FakeMessage message) {
  std::lock_guard lock(mu_);
  messages_.push_back(std::move(message));
}

std::vector<std::string> FakeMailbox::Commands() const {
  std::lock_guard lock(mu_);
  return commands_;
}

// Commands are stored without their tag, so the prefix starts at the command name, as in "UID
// FETCH".
bool FakeMailbox::Sent(const std::string& prefix) const {
  std::lock_guard lock(mu_);
  return std::any_of(commands_.begin(), commands_.end(),
                     [&](const std::string& c) { return c.starts_with(prefix); });
}

std::string FakeMailbox::FlagsOf(std::uint32_t uid) const {
  std::lock_guard lock(mu_);
  for (const auto& m : messages_) {
    if (m.uid == uid) return m.flags;
  }
  // Tells an unknown UID apart from a message without flags, which gives an empty string.
  return "?";
}

int FakeMailbox::Connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

bool FakeMailbox::SawCloseDuringBody() const {
  std::lock_guard lock(mu_);
  return closedDuringBody_;
}

// Returns the text still to be sent, ending in the tagged OK. Bodies are written straight to the
// peer on the way. When the client has gone, closed is set and the result is empty, so the caller
// must check closed before sending.
std::string FakeMailbox::Fetch(const std::string& tag, const std::string& command, bool byUID,
                               testsupport::ScriptedPeer& peer, bool& closed) {
  // "<set> (<items>)"
  std::string rest = command.substr(command.find("FETCH ") + 6);
  std::string set = rest.substr(0, rest.find(' '));
  std::string items = rest.substr(rest.find(' ') + 1);
  std::vector<FakeMessage> messages;
  {
    // Works on a copy so that the lock is not held while sending or stalling. Test calls such as
    // Commands would otherwise block, and the hang-up paths below take the same lock again.
    std::lock_guard lock(mu_);
    messages = messages_;
  }
  // What the star stands for: the last UID, or the message count for sequence numbers; 0 in an
  // empty mailbox.
  std::uint32_t highest = byUID ? (messages.empty() ? 0 : messages.back().uid)
                                : static_cast<std::uint32_t>(messages.size());
  std::string out = options_.unsolicited;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& m = messages[i];
    const auto seq = static_cast<std::uint32_t>(i + 1);
    if (!InSet(set, byUID ? m.uid : seq, highest)) continue;
    std::string line = "* " + std::to_string(seq) + " FETCH (UID " + std::to_string(m.uid);
    if (items.find("FLAGS") != std::string::npos) line += " FLAGS (" + m.flags + ")";
    if (items.find("RFC822.SIZE") != std::string::npos) {
      // A message can announce a size that differs from its actual bytes.
      line += " RFC822.SIZE " + std::to_string(m.size.value_or(m.raw.size()));
    }
    if (items.find("INTERNALDATE") != std::string::npos) {
      line += " INTERNALDATE \"17-Jul-2024 09:30:00 +0200\"";
    }
    if (items.find("ENVELOPE") != std::string::npos) {
      line += " ENVELOPE (\"Wed, 17 Jul 2024 09:30:00 +0200\" " +
              m.subjectItem.value_or(Quoted("Subject " + std::to_string(m.uid))) +
              " ((\"Sender Name\" NIL \"sender\" \"example.com\")) NIL NIL "
              "((NIL NIL \"To\" \"Example.org\")) NIL NIL NIL \"<id-" +
              std::to_string(m.uid) + "@example.com>\")";
    }
    if (items.find("BODY.PEEK[]") != std::string::npos) {
      // The byte range in the request is not applied: the announced literal is the whole body, or
      // sendBytes bytes of filler.
      std::uint64_t total = m.sendBytes.value_or(m.raw.size());
      line += " BODY[]<0> {" + std::to_string(total) + "}\r\n";
      // What was collected so far goes first, in order.
      bool sentHead = peer.Send(out + line);
      out.clear();
      if (!sentHead) {
        closed = true;
        return {};
      }
      std::string chunk = m.raw;
      // Filler is sent from one 64 KiB chunk again and again, so a huge body needs no buffer of
      // its size.
      if (m.sendBytes) chunk.assign(64 * 1024, 'x');
      std::uint64_t sent = 0;
      while (sent < total) {
        // Tested between chunks only. With a threshold of 100000, sending stops at 131072, after
        // the second 64 KiB chunk, provided the body is longer than that.
        if (options_.stallBodyAfter && sent >= *options_.stallBodyAfter) {
          // Waits for the client to close; ReadLine returns empty then.
          while (!peer.ReadLine().empty()) {
          }
          std::lock_guard lock(mu_);
          closedDuringBody_ = true;
          closed = true;
          return {};
        }
        std::uint64_t n = std::min<std::uint64_t>(chunk.size(), total - sent);
        // A stored message goes out in a single piece, so for it only a threshold of 0 can stall.
        if (m.sendBytes == std::nullopt) n = total;
        if (!peer.Send(chunk.substr(0, n))) {
          std::lock_guard lock(mu_);
          closedDuringBody_ = true;
          closed = true;
          return {};
        }
        sent += n;
      }
      // The start of this response is already on the wire; only its closing parenthesis is left to
      // add.
      line = "";
    }
    line += ")\r\n";
    out += line;
  }
  return out + tag + " OK done\r\n";
}

void FakeMailbox::Serve(testsupport::ScriptedPeer& peer) {
  {
    std::lock_guard lock(mu_);
    ++connections_;
  }
  if (!peer.Send("* OK [CAPABILITY " + options_.capabilities + "] fake ready\r\n")) return;
  for (;;) {
    std::string line = Trim(peer.ReadLine());
    if (line.empty()) return;
    std::string tag = line.substr(0, line.find(' '));
    std::string command = line.substr(line.find(' ') + 1);
    {
      std::lock_guard lock(mu_);
      // Recorded before the hook runs, so commands the hook answers are in the list too.
      commands_.push_back(command);
    }
    // The hook returns true when it has sent its own reply, and sets closed to end the connection.
    // On false the built-in answers below apply.
    if (bool closed = false; options_.answer && options_.answer(peer, tag, command, closed)) {
      if (closed) return;
      continue;
    }
    std::string reply;
    if (command.starts_with("LOGIN ")) {
      std::string args = command.substr(6);
      // Quoted user and password without escapes in these tests.
      auto q1 = args.find('"', 1);
      std::string user = args.substr(1, q1 - 1);
      // Skips the quote, space and quote between the arguments and drops the last quote. For "ab"
      // "cd" the size is 9 and q1 is 3, so 2 characters are taken from index 6.
      std::string password = args.substr(q1 + 3, args.size() - q1 - 4);
      // The verdict is placed right after the tag, so it must begin with a status such as OK or NO
      // and may add a bracketed code.
      std::string verdict = options_.login ? options_.login(user, password) : "OK";
      reply = tag + " " + verdict + " login\r\n";
    } else if (command.starts_with("AUTHENTICATE ")) {
      // Accepted without a "+" challenge, so the client has to send its credentials as an initial
      // response.
      reply = tag + " OK authenticated\r\n";
    } else if (command == "CAPABILITY") {
      reply = "* CAPABILITY " + options_.capabilities + "\r\n" + tag + " OK done\r\n";
    } else if (command.starts_with("ID ")) {
      reply = "* ID NIL\r\n" + tag + " OK done\r\n";
    } else if (command.starts_with("EXAMINE ") || command.starts_with("SELECT ")) {
      // Released at the end of this branch, before the reply is sent.
      std::lock_guard lock(mu_);
      reply = "* " + std::to_string(messages_.size()) + " EXISTS\r\n* OK [UIDVALIDITY " +
              std::to_string(options_.uidValidity) + "] v\r\n";
      // A uidNext of 0 leaves the line out, which imitates a server that does not report it.
      if (options_.uidNext)
        reply += "* OK [UIDNEXT " + std::to_string(options_.uidNext) + "] n\r\n";
      if (options_.permanentFlags) {
        reply += "* OK [PERMANENTFLAGS " + *options_.permanentFlags + "] p\r\n";
      }
      // openLines is inserted as it stands, so each line in it needs its own CRLF.
      reply += options_.openLines + tag + " OK done\r\n";
    } else if (command.starts_with("UID SEARCH UID ")) {
      // Parsing stops at the colon, so "9:*" gives 9. If no UID reaches that number, the answer is
      // a bare "* SEARCH".
      std::uint64_t from = std::stoull(command.substr(15));
      std::string answer = "* SEARCH";
      if (options_.searchAnswer) {
        // Appended directly after "* SEARCH", so the override must start with a space.
        answer += *options_.searchAnswer;
      } else {
        std::lock_guard lock(mu_);
        for (const auto& m : messages_) {
          if (m.uid >= from) answer += " " + std::to_string(m.uid);
        }
      }
      reply = answer + "\r\n" + tag + " OK done\r\n";
    } else if (command.starts_with("UID FETCH ") || command.starts_with("FETCH ")) {
      bool closed = false;
      reply = Fetch(tag, command, command.starts_with("UID"), peer, closed);
      if (closed) return;
    } else if (command.starts_with("UID STORE ")) {
      // Reads a single UID; anything after the first number in the set is ignored.
      std::uint32_t uid = static_cast<std::uint32_t>(std::stoul(command.substr(10)));
      bool add = command.find("+FLAGS") != std::string::npos;
      std::lock_guard lock(mu_);
      for (auto& m : messages_) {
        if (m.uid != uid) continue;
        // Only \Seen is tracked. Adding it twice leaves one copy, and a space is put before it
        // only when other flags are present.
        auto at = m.flags.find("\\Seen");
        if (add && at == std::string::npos) m.flags += m.flags.empty() ? "\\Seen" : " \\Seen";
        if (!add && at != std::string::npos) m.flags.erase(at, 5);
      }
      reply = tag + " OK stored\r\n";
    } else {
      reply = tag + " BAD unknown\r\n";
    }
    if (!peer.Send(reply)) return;
  }
}

}  // namespace quorvel::imap::fake
