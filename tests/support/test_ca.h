// A throwaway certificate authority made at test time with the openssl tool,
// and one server certificate from it for localhost, 127.0.0.1 and ::1, and for
// the documentation domains example.com and example.net with one level of
// subdomains (RFC 2606), which tests use as public service names routed to a
// loopback peer, for the hosts of the two iCloud regions (one level under
// icloud.com and icloud.com.cn), which the iCloud client pins, and for
// Microsoft's IMAP and SMTP hosts, which tests of Microsoft accounts route to
// the loopback Dovecot and SMTP peers.
#pragma once

#include <filesystem>

namespace quorvel::testsupport {

struct TestCA {
  std::filesystem::path caFile;    // PEM of the CA: what SSL_CERT_FILE should name
  std::filesystem::path certFile;  // server certificate (PEM)
  std::filesystem::path keyFile;   // its private key (PEM, unencrypted)
};

// Writes the CA and the server pair into `dir`. Throws std::runtime_error
// when the openssl tool fails (its output is in dir/openssl.log).
TestCA MakeTestCA(const std::filesystem::path& dir);

// The CA that every peer of this test process uses, made on first use and
// removed at exit. Making it also points SSL_CERT_FILE (and SSL_CERT_DIR) of
// this process at it, so that the program's TLS connections and libcurl trust
// the peers and nothing else. Each test runs in a process of its own.
const TestCA& SharedTestCA();

// Points SSL_CERT_FILE of this process at `caFile` for its lifetime, so that
// the program's TLS connections (and libcurl's) trust the test CA and nothing
// else; the previous value comes back afterwards.
class TrustTestCA {
 public:
  explicit TrustTestCA(const std::filesystem::path& caFile);
  ~TrustTestCA();
  TrustTestCA(const TrustTestCA&) = delete;
  TrustTestCA& operator=(const TrustTestCA&) = delete;

 private:
  bool hadFile_ = false, hadDir_ = false;
  std::string oldFile_, oldDir_;
};

}  // namespace quorvel::testsupport
