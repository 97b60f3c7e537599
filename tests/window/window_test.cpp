// Drives the real window under Xvfb: page loading from the quorvel: scheme,
// bound calls and their secret, named events, the close hook, refused navigation.
#include "shell/window.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace quorvel::shell {
namespace {

using namespace std::chrono_literals;

// Polls a page expression until it yields `want` (JSON text) or time runs out.
std::string WaitFor(Window& window, const std::string& expression, const std::string& want) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  std::string last;
  while (!ctx.Done()) {
    auto value = window.Evaluate(ctx, expression);
    if (value) {
      last = *value;
      if (last == want) return last;
    }
    (void)SleepFor(ctx, 50ms);
  }
  return last;
}

std::string Eval(Window& window, const std::string& script) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  auto value = window.Evaluate(ctx, script);
  return value ? *value : "ERROR: " + value.error().Text();
}

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

TEST_F(WindowTest, CallsEventsCloseHookAndNavigation) {
  std::atomic<int> closeAttempts{0};
  WindowHooks hooks;
  hooks.dispatch = [](const std::string& object, const std::string& method,
                      const std::string& args) -> std::optional<std::string> {
    if (object != "Echo") return std::nullopt;
    return R"({"data":{"method":")" + method + R"(","args":)" + args + R"(},"error":null})";
  };
  hooks.beforeClose = [&](Desktop& desktop) {
    ++closeAttempts;
    desktop.Emit("outgoing:close", "null");
    return true;
  };
  Window window(WindowOptions{}, hooks);

  auto steps = [&] {
    ASSERT_EQ(WaitFor(window, "location.href + ' ' + document.readyState",
                      "\"quorvel://app/index.html complete\""),
              "\"quorvel://app/index.html complete\"");

    // The page deletes its global copy of the secret; the harness, linked with
    // the shell, knows it. A call carrying it reaches the dispatcher and resolves.
    const std::string secret = "'" + window.LaunchSecret() + "'";
    Eval(
        window,
        "window.__events = [];"
        "if (window.__quorvel) {"
        "  window.__quorvel.on('outgoing:close', p => window.__events.push(['outgoing:close', p]));"
        "} else {"
        "  window.__quorvel = {emit: (name, payload) => window.__events.push([name, payload])};"
        "}"
        "window.webkit.messageHandlers.quorvel.postMessage({object: 'Echo', method: 'Ping',"
        "  args: [{n: 1}], secret: " +
            secret +
            "})"
            ".then(v => { window.__reply = v; }, e => { window.__reply = 'rejected: ' + e; }); 0");
    EXPECT_EQ(WaitFor(window, "window.__reply && window.__reply.data.method", "\"Ping\""),
              "\"Ping\"");
    EXPECT_EQ(Eval(window, "JSON.stringify([window.__reply.data.args, window.__reply.error])"),
              R"("[[{\"n\":1}],null]")");

    // Without the secret (as a mail frame would call) the call is refused.
    Eval(window,
         "window.webkit.messageHandlers.quorvel.postMessage({object: 'Echo', method: 'Ping',"
         "  args: [], secret: 'guess'}).then(v => { window.__forged = 'answered'; },"
         "  e => { window.__forged = 'refused'; }); 0");
    EXPECT_EQ(WaitFor(window, "window.__forged", "\"refused\""), "\"refused\"");

    // An unknown object rejects instead of hanging.
    Eval(window,
         "window.webkit.messageHandlers.quorvel.postMessage({object: 'Nope', method: 'X',"
         "  args: [], secret: " +
             secret +
             "}).then(() => { window.__unknown = 'answered'; },"
             "  () => { window.__unknown = 'rejected'; }); 0");
    EXPECT_EQ(WaitFor(window, "window.__unknown", "\"rejected\""), "\"rejected\"");

    // Each close attempt runs the hook once; the hook kept the window open.
    window.RequestClose();
    window.RequestClose();
    EXPECT_EQ(WaitFor(window, "window.__events.length", "2"), "2");
    EXPECT_EQ(Eval(window, "JSON.stringify(window.__events)"),
              R"("[[\"outgoing:close\",null],[\"outgoing:close\",null]]")");
    EXPECT_EQ(closeAttempts.load(), 2);

    // Navigation away from the app and new windows are refused.
    Eval(window, "window.__opened = window.open('https://example.com/') === null; 0");
    EXPECT_EQ(Eval(window, "window.__opened"), "true");
    Eval(window, "location.href = 'https://example.com/'; 0");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Eval(window, "location.href"), "\"quorvel://app/index.html\"");
    EXPECT_EQ(window.CurrentURI(), "quorvel://app/index.html");

    // Every style sheet the page links is served with its type and applies.
    EXPECT_EQ(Eval(window, "[...document.styleSheets].every(s => s.cssRules.length > 0)"), "true");
    std::filesystem::create_directories(QUORVEL_SCREENSHOTS_DIR);
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
    EXPECT_FALSE(
        window.Snapshot(ctx, std::string(QUORVEL_SCREENSHOTS_DIR) + "/window-harness.png"));
  };
  // A failed step must not leave the window running.
  std::thread driver([&] {
    steps();
    window.desktop().Quit();
  });
  window.Run();
  driver.join();
}

}  // namespace
}  // namespace quorvel::shell
