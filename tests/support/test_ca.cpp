/*
 * Drives the openssl command-line tool to make a CA and a server certificate, and steers TLS trust
 * through environment variables. SharedTestCA ties the two together once per process. Code that
 * reads the variables before that call does not see the test CA.
 */
#include "support/test_ca.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace quorvel::testsupport {
namespace {

// After the insertion args[1] is the openssl subcommand, so `args` must not be empty. It names the
// failed step in the exception.
void Openssl(const std::filesystem::path& dir, std::vector<std::string> args) {
  args.insert(args.begin(), "openssl");
  if (Run(args, dir / "openssl.log") != 0) {
    throw std::runtime_error("openssl " + args[1] + " failed: " + ReadFile(dir / "openssl.log"));
  }
}

}  // namespace

// The order is fixed by the inputs: the CA key and certificate first, then the server key with its
// signing request, and last the signature, which needs them all.
TestCA MakeTestCA(const std::filesystem::path& dir) {
  TestCA ca{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const auto caKey = dir / "ca.key";
  const auto request = dir / "server.csr";
  const auto extensions = dir / "server.ext";
  // P-256 keys: generated in milliseconds, unlike RSA.
  Openssl(dir, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", caKey.string(), "-out", ca.caFile.string(), "-days", "3",
                "-subj", "/CN=Quorvel Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  Openssl(dir,
          {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
           ca.keyFile.string(), "-out", request.string(), "-subj", "/CN=localhost"});
  // The names go into an extension file handed to the signing step. A host that tests route to a
  // loopback peer must be listed here, or verification of its name fails; a wildcard covers one
  // label only.
  WriteFile(extensions,
            "basicConstraints=critical,CA:FALSE\n"
            "keyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1,DNS:example.com,DNS:*.example.com,"
            "DNS:example.net,DNS:*.example.net,DNS:*.icloud.com,DNS:*.icloud.com.cn,"
            "DNS:outlook.office365.com,DNS:smtp-mail.outlook.com,DNS:smtp.office365.com\n");
  Openssl(dir, {"x509", "-req", "-in", request.string(), "-CA", ca.caFile.string(), "-CAkey",
                caKey.string(), "-CAcreateserial", "-out", ca.certFile.string(), "-days", "3",
                "-extfile", extensions.string()});
  return ca;
}

const TestCA& SharedTestCA() {
  // Member order matters: the folder must exist before the CA is written, and the CA before it is
  // trusted. Destruction runs in reverse, so the environment is restored before the folder goes.
  struct Shared {
    TempDir dir{"quorvel-ca"};
    TestCA ca = MakeTestCA(dir.path());
    TrustTestCA trust{ca.caFile};
  };
  static const Shared shared;
  return shared.ca;
}

TrustTestCA::TrustTestCA(const std::filesystem::path& caFile) {
  // The value is copied because setenv may invalidate the pointer from getenv. The flag tells a
  // variable that was unset from one that was empty.
  if (const char* v = std::getenv("SSL_CERT_FILE")) {
    hadFile_ = true;
    oldFile_ = v;
  }
  if (const char* v = std::getenv("SSL_CERT_DIR")) {
    hadDir_ = true;
    oldDir_ = v;
  }
  ::setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  // A folder without hashed certificates, so that the system roots are not
  // consulted either.
  ::setenv("SSL_CERT_DIR", caFile.parent_path().c_str(), 1);
}

TrustTestCA::~TrustTestCA() {
  if (hadFile_) {
    ::setenv("SSL_CERT_FILE", oldFile_.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_FILE");
  }
  if (hadDir_) {
    ::setenv("SSL_CERT_DIR", oldDir_.c_str(), 1);
  } else {
    ::unsetenv("SSL_CERT_DIR");
  }
}

}  // namespace quorvel::testsupport
