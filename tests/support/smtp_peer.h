// An SMTP submission server for tests (aiosmtpd under Debian's python3):
// implicit TLS, STARTTLS and plain listeners on loopback, AUTH PLAIN/LOGIN
// (and XOAUTH2 when asked) required, every message received kept in a spool folder for the test to
// read, with counts of connections and AUTH attempts.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/dovecot_peer.h"
#include "support/process.h"

namespace quorvel::testsupport {

struct ReceivedMail {
  std::string from;                      // MAIL FROM address
  std::vector<std::string> to;           // RCPT TO addresses, in order
  std::vector<std::string> mailOptions;  // MAIL FROM parameters (BODY=8BITMIME, SMTPUTF8...)
  std::string user;                      // who authenticated
  bool tls = false;                      // whether the session was encrypted
  std::string data;                      // the DATA bytes, dot-unstuffed, CRLF line ends
};

struct SmtpPeerOptions {
  // Offer AUTH LOGIN only.
  bool loginOnly = false;
  // A Python regular expression: RCPT TO addresses it finds get 550.
  std::string refuseRecipients;
  // The final reply to every DATA ("552 5.3.4 Too big"); nothing is stored.
  std::string dataReply;
  // Also offer AUTH XOAUTH2, its bearer token checked at this introspection
  // endpoint (TestAuthority::IntrospectionURL), which names the user.
  std::string oauth2IntrospectionURL;
};

class SmtpPeer {
 public:
  // Starts the server (a few hundred ms: Python start-up) with a certificate
  // from SharedTestCA(), which this process trusts from then on. Throws
  // std::runtime_error with the peer's log when it does not come up.
  static std::unique_ptr<SmtpPeer> Start(const SmtpPeerOptions& options = {});
  ~SmtpPeer() = default;
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int tlsPort() const { return tls_; }            // implicit TLS (submissions)
  int startTLSPort() const { return starttls_; }  // plain; AUTH only after STARTTLS
  int plainPort() const { return plain_; }        // no TLS offered; AUTH in plain text
  std::string host() const { return "127.0.0.1"; }
  // alice and bob with the same passwords as DovecotPeer's.
  const std::vector<MailUser>& users() const { return users_; }
  const MailUser& user(std::string_view name) const;
  const std::filesystem::path& caFile() const { return caFile_; }

  // Every message accepted so far, in arrival order.
  std::vector<ReceivedMail> Received() const;
  // Waits until at least `count` messages were accepted (bounded by `bound`);
  // returns what is there then.
  std::vector<ReceivedMail> WaitForReceived(std::size_t count,
                                            std::chrono::milliseconds bound) const;
  std::string Log() const;
  // Connections accepted and AUTH attempts seen so far, on all listeners.
  int Connections() const;
  int AuthAttempts() const;

 private:
  SmtpPeer() = default;

  TempDir dir_{"quorvel-smtp"};
  std::filesystem::path caFile_;
  std::vector<MailUser> users_;
  int tls_ = 0, starttls_ = 0, plain_ = 0;
  ChildProcess process_;
};

}  // namespace quorvel::testsupport
