#include "support/dovecot_peer.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "adapters/net/connection.h"

namespace quorvel::testsupport {
namespace {

// Dovecot refuses to access mail as root; any plain uid works without a
// passwd entry.
constexpr int kMailUid = 5000;

void Replace(std::string& text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void ChownTree(const std::filesystem::path& root) {
  if (::chown(root.c_str(), kMailUid, kMailUid) != 0) throw std::runtime_error("chown");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (::chown(entry.path().c_str(), kMailUid, kMailUid) != 0) throw std::runtime_error("chown");
  }
}

bool AuthReady(int imapPort) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  bool ready = false;
  while (!ready) {
    auto dialled = net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(imapPort));
    if (!dialled) break;
    auto greeting = (*dialled)->ReadLine(ctx, 4096);
    if (!greeting) break;
    ready = greeting->rfind("* OK [CAPABILITY", 0) == 0;
    if (!ready && SleepFor(ctx, std::chrono::milliseconds(10))) break;
  }
  cancel();
  return ready;
}

}  // namespace

std::unique_ptr<DovecotPeer> DovecotPeer::Start(const DovecotOptions& options) {
  std::unique_ptr<DovecotPeer> peer(new DovecotPeer());
  peer->options_ = options;
  const auto& dir = peer->dir_.path();
  const TestCA& ca = SharedTestCA();
  peer->caFile_ = ca.caFile;
  peer->users_ = {{"alice", "alice-secret-1"},
                  {"bob", "bob \"quoted\" back\\slash 2"},
                  {"carol", "carol-pässwort-3"}};
  for (const auto& name : options.oauthUsers) peer->users_.push_back({name, ""});

  std::string passwd;
  for (const auto& u : peer->users_) {
    if (!u.password.empty()) passwd += u.name + ":{PLAIN}" + u.password + "\n";
    for (const char* sub : {"cur", "new", "tmp"}) {
      std::filesystem::create_directories(dir / "mail" / u.name / sub);
    }
  }
  // Read by the auth process, which runs as user dovecot.
  WriteFile(dir / "passwd", passwd);
  std::filesystem::permissions(dir / "passwd", std::filesystem::perms(0644));
  ChownTree(dir / "mail");

  // Ports are chosen before Dovecot binds them; another process may take one
  // in between, so a failed start is retried with fresh ports.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (peer->Launch()) return peer;
  }
  throw std::runtime_error("dovecot did not start:\n" + peer->Log());
}

bool DovecotPeer::Launch() {
  const auto& dir = dir_.path();
  imap_ = FreePort();
  imaps_ = FreePort();
  pop3_ = FreePort();
  pop3s_ = FreePort();
  const TestCA& ca = SharedTestCA();
  std::string config =
      ReadFile(std::filesystem::path(QUORVEL_FIXTURES_DIR) / "dovecot" / "dovecot.conf.in");
  Replace(config, "@INSTANCE@", dir.filename().string());
  Replace(config, "@DIR@", dir.string());
  Replace(config, "@CERT@", ca.certFile.string());
  Replace(config, "@KEY@", ca.keyFile.string());
  Replace(config, "@UID@", std::to_string(kMailUid));
  Replace(config, "@IMAP@", std::to_string(imap_));
  Replace(config, "@IMAPS@", std::to_string(imaps_));
  Replace(config, "@POP3@", std::to_string(pop3_));
  Replace(config, "@POP3S@", std::to_string(pop3s_));
  if (!options_.oauth2IntrospectionURL.empty()) {
    // The auth process runs as user dovecot: it reads its own copy of the CA.
    std::filesystem::copy_file(ca.caFile, dir / "oauth2-ca.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(dir / "oauth2-ca.pem", std::filesystem::perms(0644));
    WriteFile(dir / "oauth2.conf.ext",
              "introspection_mode = post\n"
              "introspection_url = " +
                  options_.oauth2IntrospectionURL +
                  "\n"
                  "force_introspection = yes\n"
                  "username_attribute = username\n"
                  "active_attribute = active\n"
                  "active_value = true\n"
                  "tls_ca_cert_file = " +
                  (dir / "oauth2-ca.pem").string() + "\n");
    std::filesystem::permissions(dir / "oauth2.conf.ext", std::filesystem::perms(0644));
    config +=
        "auth_mechanisms = plain login xoauth2\n"
        "passdb {\n"
        "  driver = oauth2\n"
        "  mechanisms = xoauth2\n"
        "  args = " +
        (dir / "oauth2.conf.ext").string() +
        "\n"
        "}\n";
  }
  WriteFile(dir / "dovecot.conf", config);

  process_ = ChildProcess::Start({"/usr/sbin/dovecot", "-F", "-c", (dir / "dovecot.conf").string()},
                                 {}, dir / "dovecot.stderr");
  using std::chrono::milliseconds;
  for (int port : {imap_, imaps_, pop3_, pop3s_}) {
    if (!WaitForPort("127.0.0.1", port, milliseconds(10'000), &process_)) {
      process_.Stop();
      return false;
    }
  }
  // Until its auth process is up, Dovecot answers an IMAP client with an
  // extra "* OK Waiting for authentication process to respond.." line before
  // the greeting; wait for a plain greeting so that tests never see that.
  if (!AuthReady(imap_)) {
    process_.Stop();
    throw std::runtime_error("dovecot did not become ready:\n" + Log());
  }
  return true;
}

DovecotPeer::~DovecotPeer() {
  process_.Stop();
}

const MailUser& DovecotPeer::user(std::string_view name) const {
  for (const auto& u : users_) {
    if (u.name == name) return u;
  }
  throw std::invalid_argument("no such test user");
}

std::filesystem::path DovecotPeer::MaildirOf(std::string_view user) const {
  return dir_.path() / "mail" / std::string(user);
}

void DovecotPeer::AppendToInbox(std::string_view user, std::string_view rawMessage,
                                std::string_view maildirFlags) {
  this->user(user);
  const auto maildir = MaildirOf(user);
  // Maildir delivery: write under tmp/, then rename into new/ (or cur/ with
  // flags) so that Dovecot never sees a partial file.
  std::string unique = std::to_string(::time(nullptr)) + ".Q" + std::to_string(::getpid()) + "_" +
                       std::to_string(delivered_++) + ".quorvel-test";
  const auto staged = maildir / "tmp" / unique;
  WriteFile(staged, std::string(rawMessage));
  if (::chown(staged.c_str(), kMailUid, kMailUid) != 0) throw std::runtime_error("chown");
  const auto target = maildirFlags.empty()
                          ? maildir / "new" / unique
                          : maildir / "cur" / (unique + ":2," + std::string(maildirFlags));
  std::filesystem::rename(staged, target);
}

std::string DovecotPeer::Log() const {
  return ReadFile(dir_.path() / "dovecot.stderr") + ReadFile(dir_.path() / "dovecot.log");
}

}  // namespace quorvel::testsupport
