// The real window in preview mode over the real Application: the page paints
// the seeded list, a script in the page calls Mailbox.Accounts and hears a
// named event, and closing with the composer open keeps the window.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "adapters/storage/sqlite/store.h"
#include "app/application.h"
#include "app/storage_paths.h"
#include "app/window_hooks.h"
#include "core/resources.h"
#include "shell/window.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

std::string Eval(shell::Window& window, const std::string& script) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  auto value = window.Evaluate(ctx, script);
  return value ? *value : "ERROR: " + value.error().Text();
}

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

class AppWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char pattern[] = "/tmp/quorvel-window-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    appData_ = pattern;
    setenv("APPDATA", appData_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(appData_); }
  std::filesystem::path appData_;
};

TEST_F(AppWindowTest, PreviewModeEndToEnd) {
  if (!Resource("page/assets/index.js")) GTEST_SKIP() << "built with the placeholder page";
  app::ApplicationOptions options;
  options.seed = std::string(sqlite::PreviewSeed());
  options.modeVariable = "preview";
  app::Application app(std::move(options));
  auto started = std::chrono::steady_clock::now();
  shell::Window window(shell::WindowOptions{}, app::WindowHooksFor(app));

  auto steps = [&] {
    // The seeded inbox paints: rows for the messages of both demo accounts.
    ASSERT_EQ(
        WaitFor(window, "document.querySelectorAll('.list-scroll [role=\"option\"]').length > 0",
                "true"),
        "true");
    auto painted = std::chrono::steady_clock::now() - started;
    std::cout << "start-up to first list painted: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(painted).count() << " ms"
              << std::endl;
    EXPECT_EQ(Eval(window, "document.body.innerText.includes('第三季度项目评审材料')"), "true");

    const std::string secret = "'" + window.LaunchSecret() + "'";
    auto call = [&](const std::string& object, const std::string& method, const std::string& args,
                    const std::string& into) {
      Eval(window, "window.webkit.messageHandlers.quorvel.postMessage({object: '" + object +
                       "', method: '" + method + "', args: " + args + ", secret: " + secret +
                       "}).then(v => { window." + into + " = v; }, e => { window." + into +
                       " = 'rejected: ' + e; }); 0");
    };

    call("Mailbox", "Accounts", "[]", "__accounts");
    EXPECT_EQ(WaitFor(window, "window.__accounts && window.__accounts.mode", "\"local-preview\""),
              "\"local-preview\"");
    EXPECT_EQ(Eval(window, "window.__accounts.data.length + ' ' + window.__accounts.error"),
              "\"2 null\"");
    // Only the mailbox exists in preview mode.
    call("Synchronization", "Status", "[]", "__status");
    EXPECT_EQ(WaitFor(window, "window.__status && window.__status.error.code", "\"DISCONNECTED\""),
              "\"DISCONNECTED\"");

    // A named event from the back end reaches a listener in the page.
    Eval(window,
         "window.__heard = [];"
         "window.__quorvel.on('storage:cache-cleared', p => window.__heard.push(p));"
         "window.__quorvel.on('outgoing:close', () => window.__heard.push('close')); 0");
    window.desktop().Emit("storage:cache-cleared", "null");
    EXPECT_EQ(WaitFor(window, "JSON.stringify(window.__heard)", "\"[null]\""), "\"[null]\"");

    // With the composer open, each close attempt asks the page once and the
    // window stays; with it closed the window closes.
    call("Outgoing", "EditorOpen", "[true]", "__editor");
    WaitFor(window, "window.__editor !== undefined", "true");
    window.RequestClose();
    window.RequestClose();
    EXPECT_EQ(
        WaitFor(window, "JSON.stringify(window.__heard)", "\"[null,\\\"close\\\",\\\"close\\\"]\""),
        "\"[null,\\\"close\\\",\\\"close\\\"]\"");
    EXPECT_EQ(window.CurrentURI(), "quorvel://app/index.html");

    std::filesystem::create_directories(QUORVEL_SCREENSHOTS_DIR);
    auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
    EXPECT_FALSE(
        window.Snapshot(ctx, std::string(QUORVEL_SCREENSHOTS_DIR) + "/window-preview.png"));

    call("Outgoing", "EditorOpen", "[false]", "__editor2");
    WaitFor(window, "window.__editor2 !== undefined", "true");
    window.RequestClose();
  };
  // A failed step must not leave the window running.
  std::thread driver([&] {
    steps();
    window.desktop().Quit();
  });
  window.Run();
  driver.join();
  app.Shutdown();
}

// The page's preferences as WebKit keeps them on disk: SQLite files under the
// website-data directory, values in UTF-16 ("key=value" lines, sorted).
std::string StoredPreferences(const std::filesystem::path& directory) {
  std::string found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory, ec)) {
    if (entry.path().extension() != ".localstorage") continue;
    sqlite3* db = nullptr;
    std::string uri = "file:" + entry.path().string() + "?mode=ro";
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db,
                             "SELECT key, value FROM ItemTable WHERE key LIKE 'quorvel.%' "
                             "ORDER BY key",
                             -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
          const auto* value = static_cast<const char*>(sqlite3_column_blob(stmt, 1));
          std::string text;
          for (int i = 0; i + 1 < sqlite3_column_bytes(stmt, 1); i += 2) text += value[i];
          found +=
              reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)) + ("=" + text) + "\n";
        }
      }
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
  }
  return found;
}

// The page's preferences (language, theme, remote images) are its web
// storage: a second window on the same storage root finds them again, and the
// page applies them at load.
TEST_F(AppWindowTest, PagePreferencesOutliveTheWindow) {
  if (!Resource("page/assets/index.js")) GTEST_SKIP() << "built with the placeholder page";
  const std::filesystem::path websiteData = appData_ / "Quorvel/preview-storage/webview";
  auto launch = [](const std::function<void(shell::Window&)>& steps) {
    app::ApplicationOptions options;
    options.seed = std::string(sqlite::PreviewSeed());
    options.modeVariable = "preview";
    app::Application app(std::move(options));
    auto paths = app::StoragePathsFor(app.mode());
    ASSERT_TRUE(paths);
    shell::WindowOptions windowOptions;
    windowOptions.websiteDataDirectory = paths->WebsiteData();
    shell::Window window(windowOptions, app::WindowHooksFor(app));
    std::thread driver([&] {
      EXPECT_EQ(WaitFor(window, "!!document.querySelector('[aria-label]')", "true"), "true");
      steps(window);
      window.desktop().Quit();
    });
    window.Run();
    driver.join();
    app.Shutdown();
  };
  const std::string chosen =
      "quorvel.language=en\nquorvel.remoteImages=false\nquorvel.theme=dark\n";
  launch([&](shell::Window& window) {
    EXPECT_EQ(Eval(window, "document.documentElement.lang"), "\"zh-CN\"") << "the default";
    // The title bar's own buttons, as the user would press them.
    Eval(window, "document.querySelector('[aria-label=\"切换语言\"]').click(); 0");
    EXPECT_EQ(WaitFor(window, "document.documentElement.lang", "\"en\""), "\"en\"");
    Eval(window, "document.querySelector('[aria-label=\"Switch to dark theme\"]').click(); 0");
    EXPECT_EQ(WaitFor(window, "document.documentElement.dataset.theme", "\"dark\""), "\"dark\"");
    Eval(window, "localStorage.setItem('quorvel.remoteImages', 'false'); 0");
    // WebKit commits web storage to disk within a moment; wait for it rather
    // than for the network process's flush when the context goes away.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (StoredPreferences(websiteData) != chosen && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(StoredPreferences(websiteData), chosen);
  });
  struct stat st {};
  ASSERT_EQ(::stat(websiteData.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(appData_ / "Quorvel/preview/webview"))
      << "kept apart from the data directory";
  launch([](shell::Window& window) {
    EXPECT_EQ(WaitFor(window, "document.documentElement.lang", "\"en\""), "\"en\"");
    EXPECT_EQ(WaitFor(window, "document.documentElement.dataset.theme", "\"dark\""), "\"dark\"");
    EXPECT_EQ(Eval(window, "localStorage.getItem('quorvel.remoteImages')"), "\"false\"");
  });
}

}  // namespace
}  // namespace quorvel
