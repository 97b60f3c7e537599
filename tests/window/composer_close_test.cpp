// The close handshake in the real window over the real Application and page:
// a custom account connected against Dovecot (its password protected with the
// key in a private Secret Service) answers a message stored in the older form,
// without reply headers, so preparing the reply fetches them from the server.
// While a relay holds that connection the close is refused; once the composer
// is open, closing the window saves the draft and then quits.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/window_hooks.h"
#include "core/resources.h"
#include "core/uuid.h"
#include "shell/window.h"
#include "support/dovecot_peer.h"
#include "support/process.h"
#include "support/secret_service_peer.h"
#include "support/smtp_peer.h"
#include "window/holding_relay.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// GLib keeps the first session bus it connects to, so the private keyring
// comes up before any test of this binary starts a toolkit.
class KeyringEnvironment : public ::testing::Environment {
 public:
  // Assertions about the keyring are left to its users; this only keeps the peer alive from before
  // the first test until TearDown, after the last.
  void SetUp() override { keyring_ = testsupport::SecretServicePeer::Start(); }
  void TearDown() override { keyring_.reset(); }

 private:
  std::unique_ptr<testsupport::SecretServicePeer> keyring_;
};

// Registered during static initialisation, which comes before the tests run. The pointer is never
// read, hence maybe_unused, and GoogleTest takes ownership of the environment.
[[maybe_unused]] const auto* const kKeyring =
    ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

constexpr char kSubject[] = "预算审批";
constexpr char kSender[] = "manager@example.com";
// Compared with a toast's whole text by ===, so it has to match the page's wording to the
// character.
constexpr char kCloseRefused[] = "正在准备回复或处理邮件，请等待完成后再关闭。";

// The value comes back as JSON text, so a string result carries its quotes and callers compare
// against json(...).dump(). A failure turns into a string beginning with ERROR, which matches no
// expected value and lets WaitFor keep polling, for example during a reload.
std::string Eval(shell::Window& window, const std::string& script) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  auto value = window.Evaluate(ctx, script);
  return value ? *value : "ERROR: " + value.error().Text();
}

// Returns the last value seen, even after the bound, so that a failing assertion prints what the
// page really had. The deadline is checked only between evaluations, so a slow one can overrun it.
std::string WaitFor(shell::Window& window, const std::string& expression, const std::string& want,
                    std::chrono::seconds bound = 30s) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = Eval(window, expression);
    if (last == want) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

// A bound call through the same table the window's page calls.
json Call(app::Application& app, const std::string& object, const std::string& method,
          const json& arguments) {
  auto result = app.table().Call(object, method, arguments.dump());
  EXPECT_EQ(result.status, bridge::CallStatus::Ran) << object << "." << method;
  // Parses with exceptions turned off: a malformed body gives a discarded value and not a throw,
  // which on the driver thread would end the process.
  return json::parse(result.body, nullptr, false);
}

json ListRequest(const std::string& folder) {
  return {{"folder", folder}, {"category", ""},  {"filter", "all"}, {"ascending", false},
          {"query", ""},      {"accountId", ""}, {"offset", 0},     {"limit", 100}};
}

// Mail stored before reply headers were kept: the summary has none.
void ForgetReplyHeaders(const std::filesystem::path& database) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // The application has the same database open, so the update waits up to 10 s for its lock and
  // does not fail at once as busy.
  sqlite3_busy_timeout(db, 10000);
  char* failure = nullptr;
  EXPECT_EQ(sqlite3_exec(db, "UPDATE messages SET summary = json_remove(summary, '$.replyHeaders')",
                         nullptr, nullptr, &failure),
            SQLITE_OK)
      << (failure ? failure : "");
  // An UPDATE that matches no row also returns SQLITE_OK; this check shows that a stored message
  // was really there to change.
  EXPECT_GT(sqlite3_changes(db), 0);
  sqlite3_free(failure);
  sqlite3_close(db);
}

// Sets a form field the way typing does, so the page's own handlers see it.
std::string TypeInto(const std::string& selector, const std::string& text) {
  // Dumping selector and text as JSON gives properly quoted JavaScript literals. The value goes
  // through the prototype's setter, so that a setter placed on the element itself by a page
  // framework is bypassed and the input event is seen as a real change. The event bubbles, which
  // also reaches handlers attached to an ancestor.
  return "(() => { const field = document.querySelector(" + json(selector).dump() +
         "); const proto = Object.getPrototypeOf(field);"
         " Object.getOwnPropertyDescriptor(proto, 'value').set.call(field, " +
         json(text).dump() +
         "); field.dispatchEvent(new Event('input', {bubbles: true})); return 0; })()";
}

// The main thread runs the window's loop while a driver thread performs the steps. The stored
// draft is checked after the window has gone, through the application that is still alive.
TEST(ComposerWindowTest, CloseWaitsForTheReplyThenSavesTheDraftAndQuits) {
  if (!Resource("page/assets/index.js")) GTEST_SKIP() << "built with the placeholder page";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
  auto dovecot = testsupport::DovecotPeer::Start();
  auto submission = testsupport::SmtpPeer::Start();
  // The account is connected to the relay's port and not to Dovecot's, so the test can stall the
  // IMAP traffic at a chosen moment.
  testsupport::HoldingRelay relay(dovecot->imapsPort());
  testsupport::TempDir tmp("quorvel-window");
  // Set before the Application is built so that its data lands under tmp, where ForgetReplyHeaders
  // later opens the database.
  setenv("APPDATA", (tmp.path() / "appdata").c_str(), 1);

  dovecot->AppendToInbox("alice", std::string("From: 张经理 <") + kSender +
                                      ">\r\nTo: alice@example.org\r\nSubject: " + kSubject +
                                      "\r\nMessage-ID: <budget-1@example.com>\r\n"
                                      "Date: Mon, 21 Dec 2026 08:00:00 +0000\r\n"
                                      "Content-Type: text/plain; charset=utf-8\r\n\r\n"
                                      "请在周五前确认预算。\r\n");
  // Dovecot trusts a maildir's modification time to the second.
  const auto past = std::filesystem::file_time_type::clock::now() - 5s;
  for (const char* sub : {"new", "cur"}) {
    std::filesystem::last_write_time(dovecot->MaildirOf("alice") / sub, past);
  }

  app::ApplicationOptions options;
  app::Application app(std::move(options));
  shell::Window window(shell::WindowOptions{}, app::WindowHooksFor(app));
  // The main thread sets this once Run has returned, and the driver polls it; both flags are
  // atomic because they cross threads.
  std::atomic<bool> closed{false};
  // Starts true and is cleared only when the driver has to quit the window itself.
  std::atomic<bool> closedByPage{true};
  std::string messageID;

  auto steps = [&] {
    // Only the incoming side goes through the relay; submission connects directly to its peer.
    // Each side has its own password.
    const json connect = {{"operationId", NewUUID()},
                          {"provider", "custom"},
                          {"email", "alice@example.org"},
                          {"name", "Alice"},
                          {"secret", dovecot->user("alice").password},
                          {"smtpSecret", submission->user("alice").password},
                          {"custom",
                           {{"serviceName", "Work"},
                            {"protocol", "imap"},
                            {"incoming",
                             {{"host", "127.0.0.1"},
                              {"port", relay.port()},
                              {"security", "tls"},
                              {"username", "alice"}}},
                            {"outgoing",
                             {{"host", "127.0.0.1"},
                              {"port", submission->tlsPort()},
                              {"security", "tls"},
                              {"username", "alice"}}}}}};
    json connected = Call(app, "AccountManager", "Connect", json::array({connect}));
    ASSERT_TRUE(connected["error"].is_null()) << connected.dump();
    const std::string account = connected["data"]["id"];
    ASSERT_TRUE(Call(app, "Synchronization", "Start", json::array({account}))["error"].is_null());
    json listed;
    // Start returns before the mail has arrived, so the list is polled up to 300 times at 100 ms,
    // about 30 s.
    for (int i = 0; i < 300; ++i) {
      listed = Call(app, "Mailbox", "List", json::array({ListRequest("inbox")}));
      if (listed["data"].is_object() && !listed["data"]["items"].empty()) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(listed["data"]["items"].size(), 1u) << listed.dump();
    // Kept for the end of the test, where the draft's replyId must name this message.
    messageID = listed["data"]["items"][0]["id"];
    // Has to come after the sync has stored the message and before the reply is clicked. With the
    // headers still in place the reply would have no need to contact the server, and WaitHeld
    // would time out.
    ForgetReplyHeaders(tmp.path() / "appdata/Quorvel/data/mailbox.db");

    // The page reads the account and its mail afresh.
    Eval(window, "location.reload(); 0");
    ASSERT_EQ(
        WaitFor(window, "document.querySelectorAll('.list-scroll [role=\"option\"]').length === 1",
                "true"),
        "true");
    Eval(window, "document.querySelector('.list-scroll [role=\"option\"]').click(); 0");
    // Optional chaining gives undefined until the reader shows a message, so early polls simply do
    // not match.
    ASSERT_EQ(WaitFor(window, "document.querySelector('.message-subject')?.innerText",
                      json(kSubject).dump()),
              json(kSubject).dump());

    // The reply's headers are on their way while the relay holds the line.
    relay.Hold();
    Eval(window,
         "document.querySelector('.reader-toolbar button[aria-label=\"回复\"]').click(); 0");
    // Proves that the reply is under way when the close is requested. Without this wait the close
    // could come before the page has begun preparing it, and the window would just shut.
    ASSERT_TRUE(relay.WaitHeld(20s)) << "the reply asks the server for its headers";
    window.RequestClose();
    EXPECT_EQ(WaitFor(window,
                      "[...document.querySelectorAll('.toast')].some(t => t.innerText === " +
                          json(kCloseRefused).dump() + ")",
                      "true"),
              "true");
    // The composer must not have opened yet: the refusal comes from the pending reply and not from
    // an open draft.
    EXPECT_EQ(Eval(window, "document.querySelectorAll('[role=\"dialog\"]').length"), "0");
    EXPECT_EQ(window.CurrentURI(), "quorvel://app/index.html") << "the window stays";
    std::filesystem::create_directories(QUORVEL_SCREENSHOTS_DIR);
    {
      auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
      // Snapshot returns an Error, which is false on success.
      EXPECT_FALSE(window.Snapshot(
          ctx, std::string(QUORVEL_SCREENSHOTS_DIR) + "/window-close-while-replying.png"));
    }

    relay.Release();
    ASSERT_EQ(WaitFor(window, "!!document.querySelector('[role=\"dialog\"] textarea')", "true"),
              "true");
    EXPECT_EQ(Eval(window,
                   "[...document.querySelectorAll('[role=\"dialog\"] input')]"
                   ".map(i => i.value).filter(v => v !== '').join(' | ')"),
              json(std::string(kSender) + " | Re: " + kSubject).dump());
    Eval(window, TypeInto("[role=\"dialog\"] textarea", "已确认，周五前回复。"));
    {
      auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
      EXPECT_FALSE(window.Snapshot(
          ctx, std::string(QUORVEL_SCREENSHOTS_DIR) + "/window-reply-before-close.png"));
    }
    // Inside the autosave pause: the close itself must save.
    window.RequestClose();
    // Keeps the driver from reaching its own Quit while the page is still saving; after 30 s it
    // gives up and the fallback takes over.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!closed.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(50ms);
    }
  };
  std::thread driver([&] {
    // A failed ASSERT only returns from steps, so control still arrives here. If the window is
    // still open the driver quits it, as otherwise Run would not return and join would never be
    // reached.
    steps();
    if (!closed.load()) {
      closedByPage = false;
      window.desktop().Quit();
    }
  });
  window.Run();
  // Set before join because the driver may still be polling it.
  closed = true;
  driver.join();
  EXPECT_TRUE(closedByPage.load()) << "the page quits once the draft is saved";

  // The page is gone, so a draft found here was stored by the application and not merely held in
  // the composer.
  json drafts = Call(app, "Mailbox", "List", json::array({ListRequest("drafts")}));
  ASSERT_EQ(drafts["data"]["items"].size(), 1u) << drafts.dump();
  const json& row = drafts["data"]["items"][0];
  // Loads the draft by account and id, because the body, recipient and reply link are checked on
  // the full record and not on the list row.
  json loaded = Call(app, "Outgoing", "Load",
                     json::array({{{"accountId", row["accountId"]}, {"id", row["id"]}}}));
  ASSERT_TRUE(loaded["error"].is_null()) << loaded.dump();
  EXPECT_EQ(loaded["data"]["body"], "已确认，周五前回复。");
  EXPECT_EQ(loaded["data"]["replyId"], messageID);
  EXPECT_EQ(loaded["data"]["to"], kSender);
  EXPECT_EQ(loaded["data"]["subject"], std::string("Re: ") + kSubject);
  EXPECT_EQ(loaded["data"]["state"], "draft");
  EXPECT_FALSE(app.ComposerOpen()) << "the page cleared the flag before quitting";
  app.Shutdown();
}

}  // namespace
}  // namespace quorvel
