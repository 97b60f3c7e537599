// Microsoft sign-in as start-up wires it, against the test authority, a
// Dovecot that checks XOAUTH2 tokens at the authority's introspection
// endpoint and an SMTP fixture that does the same: the page's link over the
// HTTP bridge, the browser's round trip, the new account receiving and
// sending with tokens, the token file protected, and no code, verifier or
// token anywhere in plain files or on standard error. Then the job's life:
// one at a time, identifiers never reused, cancel, the deadline.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "adapters/net/connection.h"
#include "adapters/providers/microsoft/callback.h"
#include "app/application.h"
#include "core/uuid.h"
#include "shell/desktop.h"
#include "support/dovecot_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"
#include "support/smtp_peer.h"
#include "support/test_authority.h"
#include "support/test_browser.h"

namespace quorvel::app {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using testsupport::TestAuthority;

// The only mailbox Dovecot accepts tokens for, and the address the Start helper signs in with.
constexpr char kUser[] = "alice@outlook.com";

// The HTTP bridge's side of the desktop: no browser to open, so the link
// arrives as an event for the page.
class ServedDesktop final : public shell::Desktop {
 public:
  // Other events are dropped before their payload is parsed, so only shell:open-url has to carry
  // JSON with a url member.
  void Emit(std::string_view name, std::string_view payload) override {
    std::lock_guard lock(mu);
    if (name == "shell:open-url") links.push_back(json::parse(payload)["url"]);
  }
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }
  // Returns a copy made under the lock, so a test can index it while the application's side goes
  // on emitting.
  std::vector<std::string> Links() {
    std::lock_guard lock(mu);
    return links;
  }

 private:
  std::mutex mu;
  // Guarded by mu. Links stay in order of arrival and repeats are kept, because the tests count
  // them to tell a link shown again from one that never came.
  std::vector<std::string> links;
};

class MicrosoftSignIn : public ::testing::Test {
 protected:
  // The authority starts before the two mail servers because both are configured with its
  // introspection URL. The peers are kept as raw pointers that the suite owns until
  // TearDownTestSuite deletes them.
  static void SetUpTestSuite() {
    keyring = testsupport::SecretServicePeer::Start().release();
    authority = new TestAuthority();
    testsupport::DovecotOptions dovecotOptions;
    dovecotOptions.oauth2IntrospectionURL = authority->IntrospectionURL();
    dovecotOptions.oauthUsers = {kUser};
    dovecot = testsupport::DovecotPeer::Start(dovecotOptions).release();
    testsupport::SmtpPeerOptions smtpOptions;
    smtpOptions.oauth2IntrospectionURL = authority->IntrospectionURL();
    smtp = testsupport::SmtpPeer::Start(smtpOptions).release();
  }
  static void TearDownTestSuite() {
    // Reverse order of the start: the mail servers go before the authority they ask about tokens.
    delete smtp;
    delete dovecot;
    delete authority;
    delete keyring;
  }

  // Microsoft's hosts reach the loopback peers; TLS still verifies their names.
  ApplicationOptions Options(milliseconds jobLength = milliseconds(300'000)) {
    ApplicationOptions options;
    // The lines go into the fixture, which outlives the Application local to each test, so they
    // can still be searched after Shutdown.
    options.errorOutput = [this](std::string_view line) { errors.emplace_back(line); };
    options.microsoft.authorityHost = testsupport::kTestAuthorityHost;
    options.microsoft.clientID = testsupport::kTestClientID;
    options.microsoft.connectTo = {authority->ConnectTo()};
    // The default of 300'000 ms is five minutes, far beyond what a test needs; only the deadline
    // test passes a shorter one.
    options.microsoft.jobLength = jobLength;
    const int imaps = dovecot->imapsPort();
    options.imapDial = [imaps](const Context& ctx,
                               std::string_view host) -> Result<std::unique_ptr<net::Connection>> {
      // A host name other than the expected one fails here, so the test also pins which IMAP
      // server the application picks for a Microsoft account.
      if (host != "outlook.office365.com") return Error(kConnectionFailed);
      net::DialOptions dial;
      dial.tls = true;
      dial.serverName = std::string(host);
      return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(imaps), dial);
    };
    const int submission = smtp->startTLSPort();
    options.smtpDial =
        [submission](const Context& ctx,
                     const smtp::Endpoint& endpoint) -> Result<std::unique_ptr<net::Connection>> {
      // The endpoint must name this host and ask for STARTTLS; an application that chose another
      // submission mode would fail to connect.
      if (endpoint.host != "smtp-mail.outlook.com" || !endpoint.startTLS) {
        return Error(kConnectionFailed);
      }
      // Dialled without TLS options, since STARTTLS upgrades the connection later. The sending
      // test confirms the upgrade through the tls flag of the received message.
      return net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(submission));
    };
    return options;
  }

  // Goes through the method table as the page does: args is the array of positional arguments, and
  // the reply is an envelope whose error member is null on success.
  json Call(const Application& app, const std::string& object, const std::string& method,
            const json& args) {
    return json::parse(app.table().Call(object, method, args.dump()).body);
  }

  json Start(const Application& app, const std::string& id) {
    // The outer braces build the argument array and the inner pairs its single object, so Start
    // receives one argument.
    return Call(app, "Microsoft", "Start",
                json::array({{{"operationId", id}, {"email", kUser}, {"name", "Alice"}}}));
  }

  // Polls Status until the job has ended (bounded).
  json Finished(const Application& app, const std::string& id) {
    json status;
    // At most 1000 polls 20 ms apart, about 20 seconds. If the job is still running then, the last
    // status is returned and the caller's checks fail instead of the test hanging.
    for (int i = 0; i < 1000; ++i) {
      status = Call(app, "Microsoft", "Status", json::array({id}));
      if (!status["data"]["running"].get<bool>()) break;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return status;
  }

  // Runs before the test body builds its Application, so each test's data lands in its own
  // temporary directory.
  void SetUp() override { ::setenv("APPDATA", appdata.path().c_str(), 1); }

  // Shared by the whole suite: messages, issued tokens and the consent setting carry over from one
  // test to the next, so a test that changes a setting has to put it back.
  static testsupport::SecretServicePeer* keyring;
  static TestAuthority* authority;
  static testsupport::DovecotPeer* dovecot;
  static testsupport::SmtpPeer* smtp;
  testsupport::TempDir appdata{"quorvel-microsoft"};
  std::vector<std::string> errors;
};

testsupport::SecretServicePeer* MicrosoftSignIn::keyring = nullptr;
TestAuthority* MicrosoftSignIn::authority = nullptr;
testsupport::DovecotPeer* MicrosoftSignIn::dovecot = nullptr;
testsupport::SmtpPeer* MicrosoftSignIn::smtp = nullptr;

std::string ReadAll(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as stored. The search in std::string does not stop at a zero byte,
  // so encrypted content is searched to its end.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST_F(MicrosoftSignIn, ReceivesAndSendsWithTokens) {
  // Delivered before the sign-in, so the first sync has something to find. The subject is a Base64
  // encoded word, which the list must return decoded.
  dovecot->AppendToInbox(kUser,
                         "From: Bob <bob@example.com>\r\nTo: alice@outlook.com\r\n"
                         "Subject: =?UTF-8?B?5L2g5aW9?=\r\nMessage-ID: <m1@example.com>\r\n"
                         "Date: Mon, 21 Dec 2026 10:00:00 +0000\r\n\r\nHello Alice\r\n");
  // Declared before the Application and so destroyed after it, because Startup is given only a
  // bare pointer to the desktop.
  ServedDesktop desktop;
  Application app(Options());
  app.Startup(&desktop);
  const std::string id = NewUUID();
  auto started = Start(app, id);
  ASSERT_TRUE(started["error"].is_null()) << started.dump();
  // Start returns while the job is still waiting for the browser, and the link has been emitted by
  // then; that is why Links is checked without polling.
  EXPECT_EQ(started["data"]["stage"], "waiting");
  EXPECT_TRUE(started["data"]["running"].get<bool>());
  ASSERT_EQ(desktop.Links().size(), 1u);
  // The page shows the link again on request, only while waiting.
  EXPECT_TRUE(Call(app, "Microsoft", "OpenBrowser", json::array({id}))["error"].is_null());
  ASSERT_EQ(desktop.Links().size(), 2u);
  // The same URL twice means both copies belong to the one running job, and either could finish
  // it.
  EXPECT_EQ(desktop.Links()[1], desktop.Links()[0]);

  auto visit = testsupport::FollowAuthorization(desktop.Links()[0], authority->ConnectTo());
  ASSERT_EQ(visit.status, 200) << visit.error;
  // The browser's visit ending does not mean that the job has ended, so its result is polled for.
  auto status = Finished(app, id);
  ASSERT_TRUE(status["data"]["error"].is_null()) << status.dump() << dovecot->Log();
  EXPECT_EQ(status["data"]["stage"], "finished");
  // Read after the error was asserted null: converting a missing id to a string would throw and
  // hide the real failure.
  const std::string account = status["data"]["account"]["id"];
  EXPECT_EQ(status["data"]["account"]["email"], kUser);
  EXPECT_EQ(status["data"]["account"]["provider"], "microsoft");
  EXPECT_EQ(Call(app, "Microsoft", "OpenBrowser", json::array({id}))["error"]["code"],
            "INVALID_ARGUMENT");

  // Receiving: the sync job logs in with XOAUTH2 and fills the inbox.
  auto sync = Call(app, "AccountManager", "StartSync", json::array({account}));
  // StartSync reports only that the job was accepted; the message turns up later, hence the loop
  // below.
  ASSERT_TRUE(sync["error"].is_null()) << sync.dump();
  json listed;
  for (int i = 0; i < 500; ++i) {
    listed = Call(app, "Mailbox", "List",
                  json::array({{{"folder", "inbox"}, {"accountId", account}, {"limit", 50}}}));
    // A null items member also counts as empty, so a reply without a list is simply polled again,
    // up to 500 times 20 ms, about 10 seconds.
    if (!listed["data"]["items"].empty()) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_EQ(listed["data"]["items"].size(), 1u) << listed.dump() << dovecot->Log();
  EXPECT_EQ(listed["data"]["items"][0]["subject"], "你好");

  // Sending: SMTP AUTH XOAUTH2 with the vault's token.
  const json key = {{"accountId", account}, {"id", "draft-" + NewUUID()}};
  // Carries the same id and account as the key, because Send finds the draft by that key and is
  // not given its content.
  const json draft = {{"id", key["id"]},         {"accountId", account}, {"revision", 0},
                      {"to", "bob@example.com"}, {"subject", "Re: hi"},  {"body", "Hi Bob"}};
  auto saved = Call(app, "Outgoing", "Save", json::array({draft}));
  ASSERT_TRUE(saved["error"].is_null()) << saved.dump();
  // Send names the revision that Save returned, not the 0 the draft was submitted with.
  auto sent = Call(app, "Outgoing", "Send",
                   json::array({{{"key", key}, {"revision", saved["data"]["revision"]}}}));
  ASSERT_TRUE(sent["error"].is_null()) << sent.dump() << smtp->Log();
  auto received = smtp->WaitForReceived(1, milliseconds(5000));
  ASSERT_EQ(received.size(), 1u) << smtp->Log();
  EXPECT_EQ(received[0].user, kUser);
  EXPECT_TRUE(received[0].tls);

  // The token set lives only in its protected file, readable by its owner.
  const auto data = appdata.path() / "Quorvel" / "data";
  const auto tokenFile = data / "oauth" / (account + ".bin");
  struct stat st {};
  ASSERT_EQ(::stat(tokenFile.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Stopped before the search, so that files and error lines are complete and nothing is being
  // written while the directory is walked.
  app.Shutdown();
  std::vector<std::string> secrets = authority->AccessTokens();
  for (const auto& t : authority->RefreshTokens()) secrets.push_back(t);
  for (const auto& request : authority->TokenRequests()) {
    for (const char* member : {"code", "code_verifier", "refresh_token"}) {
      // A code exchange and a refresh carry different members, so each one is looked up before
      // at() is called, which would throw for a missing key.
      if (request.form.count(member)) secrets.push_back(request.form.at(member));
    }
  }
  const auto callbackQuery = visit.callbackURL.substr(visit.callbackURL.find('?') + 1);
  // One sign-in yields at least four values: an access token, a refresh token, the code and its
  // verifier. With fewer, the search below could pass without having looked for them.
  ASSERT_GE(secrets.size(), 4u);
  // Walks everything under the directory, the token file included, so that file passes only if its
  // content is not plain text.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(appdata.path())) {
    if (!entry.is_regular_file()) continue;
    const std::string content = ReadAll(entry.path());
    for (const auto& secret : secrets) {
      EXPECT_EQ(content.find(secret), std::string::npos) << entry.path() << " holds a secret";
    }
  }
  for (const auto& line : errors) {
    for (const auto& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

TEST_F(MicrosoftSignIn, JobLife) {
  ServedDesktop desktop;
  Application app(Options());
  app.Startup(&desktop);
  const std::string first = NewUUID();
  ASSERT_TRUE(Start(app, first)["error"].is_null());
  // No browser follows the link in this test, so the first job is still waiting and a fresh
  // identifier is turned away as well.
  EXPECT_EQ(Start(app, NewUUID())["error"]["code"], "BUSY") << "one sign-in at a time";
  EXPECT_EQ(Start(app, first)["error"]["code"], "BUSY");
  const auto url = desktop.Links().at(0);
  int port = 0;
  auto query = microsoft::ParseQuery(url.substr(url.find('?') + 1));
  ASSERT_TRUE(query);
  for (const auto& [key, value] : *query) {
    if (key == "redirect_uri") port = std::stoi(value.substr(value.rfind(':') + 1));
  }
  // Zero means no redirect address was found; without this stop the closed-port check further down
  // would prove nothing.
  ASSERT_NE(port, 0);

  ASSERT_TRUE(Call(app, "Microsoft", "Cancel", json::array({first}))["error"].is_null());
  // Cancel only has to be accepted; the job ends on its own time, and the listener is checked
  // after that.
  auto status = Finished(app, first);
  EXPECT_EQ(status["data"]["error"]["code"], "CANCELED") << status.dump();
  EXPECT_EQ(status["data"]["stage"], "finished");
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
  EXPECT_FALSE(net::Dial(ctx, "127.0.0.1", static_cast<std::uint16_t>(port)))
      << "the listener is closed";
  cancel();
  // A finished job stays BUSY for its identifier; cancelling it again is fine.
  EXPECT_EQ(Start(app, first)["error"]["code"], "BUSY");
  EXPECT_TRUE(Call(app, "Microsoft", "Cancel", json::array({first}))["error"].is_null());

  struct Case {
    const char* name;
    json args;
    const char* code;
  } cases[] = {
      {"Status of an unknown job", json::array({NewUUID()}), "INVALID_ARGUMENT"},
      {"Cancel of an unknown job", json::array({NewUUID()}), "INVALID_ARGUMENT"},
      {"OpenBrowser of a finished job", json::array({first}), "INVALID_ARGUMENT"},
  };
  // Each row belongs to a different method and is addressed by index, so the order of the table
  // matters.
  EXPECT_EQ(Call(app, "Microsoft", "Status", cases[0].args)["error"]["code"], cases[0].code);
  EXPECT_EQ(Call(app, "Microsoft", "Cancel", cases[1].args)["error"]["code"], cases[1].code);
  EXPECT_EQ(Call(app, "Microsoft", "OpenBrowser", cases[2].args)["error"]["code"], cases[2].code);
  // No job is running by now, so BUSY cannot hide the argument check. An operationId has to be a
  // UUID, and the address is checked in the same way below.
  EXPECT_EQ(Call(app, "Microsoft", "Start",
                 json::array({{{"operationId", "op-1"}, {"email", kUser}}}))["error"]["code"],
            "INVALID_ARGUMENT");
  EXPECT_EQ(Call(app, "Microsoft", "Start",
                 json::array(
                     {{{"operationId", NewUUID()}, {"email", "not an address"}}}))["error"]["code"],
            "INVALID_ARGUMENT");
}

TEST_F(MicrosoftSignIn, TheBrowserNeverComesBack) {
  ServedDesktop desktop;
  // Nothing follows the link, so the job can end only by its own 300 ms limit, well inside the 20
  // seconds that Finished allows.
  Application app(Options(milliseconds(300)));
  app.Startup(&desktop);
  const std::string id = NewUUID();
  ASSERT_TRUE(Start(app, id)["error"].is_null());
  auto status = Finished(app, id);
  EXPECT_EQ(status["data"]["error"]["code"], "TIMEOUT") << status.dump();
  // The next sign-in may start.
  EXPECT_TRUE(Start(app, NewUUID())["error"].is_null());
}

TEST_F(MicrosoftSignIn, RefusedByTheMailbox) {
  // The authority grants, but its introspection calls the token inactive:
  // IMAP refuses the login.
  testsupport::Consent consent;
  consent.mailboxAccess = false;
  authority->SetConsent(consent);
  ServedDesktop desktop;
  Application app(Options());
  app.Startup(&desktop);
  const std::string id = NewUUID();
  // Calls Start directly because the helper always uses kUser. The name is left out, which Start
  // accepts.
  auto started = Call(app, "Microsoft", "Start",
                      json::array({{{"operationId", id}, {"email", "nobody@outlook.com"}}}));
  ASSERT_TRUE(started["error"].is_null()) << started.dump();
  auto visit = testsupport::FollowAuthorization(desktop.Links().at(0), authority->ConnectTo());
  // The browser's round trip succeeds even here: the refusal comes from the IMAP login and shows
  // only in the job's status.
  ASSERT_EQ(visit.status, 200) << visit.error;
  auto status = Finished(app, id);
  EXPECT_EQ(status["data"]["error"]["code"], "MICROSOFT_IMAP_DENIED") << status.dump();
  // The authority serves the whole suite, so the default consent is put back for the tests after
  // this one.
  authority->SetConsent({});
}

}  // namespace
}  // namespace quorvel::app
