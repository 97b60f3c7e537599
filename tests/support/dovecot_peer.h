// A Dovecot for tests: IMAP and POP3 on loopback (plain with STARTTLS, and
// implicit TLS) with three users and one maildir INBOX each, in a temporary
// folder, stopped with its whole process group when the object goes away.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.h"
#include "support/test_ca.h"

namespace quorvel::testsupport {

struct MailUser {
  std::string name;
  std::string password;
};

struct DovecotOptions {
  // Also accept AUTHENTICATE XOAUTH2 (RFC 7628's predecessor format): an
  // oauth2 passdb that posts the token to this introspection endpoint
  // (TestAuthority::IntrospectionURL) and takes the "username" it answers.
  std::string oauth2IntrospectionURL;
  // Mailboxes reached only with a token (e.g. "alice@outlook.com").
  std::vector<std::string> oauthUsers;
};

class DovecotPeer {
 public:
  // Starts Dovecot (about half a second) with a certificate from
  // SharedTestCA(), which is trusted by this process from then on. Throws
  // std::runtime_error with the peer's log when it does not come up.
  static std::unique_ptr<DovecotPeer> Start(const DovecotOptions& options = {});
  ~DovecotPeer();
  DovecotPeer(const DovecotPeer&) = delete;
  DovecotPeer& operator=(const DovecotPeer&) = delete;

  int imapPort() const { return imap_; }    // plain, STARTTLS offered
  int imapsPort() const { return imaps_; }  // implicit TLS
  int pop3Port() const { return pop3_; }    // plain, STLS offered
  int pop3sPort() const { return pop3s_; }  // implicit TLS
  // Always 127.0.0.1; Dovecot listens on ::1 too. The certificate names
  // localhost, 127.0.0.1 and ::1.
  std::string host() const { return "127.0.0.1"; }

  // alice: a plain password; bob: one with a space, a double quote and a
  // backslash (quoting); carol: a non-ASCII UTF-8 one (IMAP literals).
  const std::vector<MailUser>& users() const { return users_; }
  const MailUser& user(std::string_view name) const;
  const std::filesystem::path& caFile() const { return caFile_; }

  // Delivers `rawMessage` (CRLF or LF line ends, stored as given) into the
  // user's INBOX. `maildirFlags` are maildir info letters in ASCII order
  // ("S" seen, "F" flagged, "R" answered, "FS"...); empty means new mail.
  // Dovecot gives it the next UID when a session next looks at the INBOX.
  void AppendToInbox(std::string_view user, std::string_view rawMessage,
                     std::string_view maildirFlags = {});
  std::filesystem::path MaildirOf(std::string_view user) const;
  std::string Log() const;

 private:
  DovecotPeer() = default;
  bool Launch();

  DovecotOptions options_;
  TempDir dir_{"quorvel-dovecot"};
  std::filesystem::path caFile_;
  std::vector<MailUser> users_;
  int imap_ = 0, imaps_ = 0, pop3_ = 0, pop3s_ = 0;
  ChildProcess process_;
  std::atomic<unsigned> delivered_{0};
};

}  // namespace quorvel::testsupport
