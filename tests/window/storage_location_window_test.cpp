// Choosing a new data location in the real window over the real Application:
// Settings → Storage → "更改位置" asks the window for a folder with the title
// "选择数据保存位置"; the test answers that dialog in place of the native
// chooser. Closing it unanswered plans nothing; answering plans the move,
// which the page shows and the Storage object reports.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/window_hooks.h"
#include "core/resources.h"
#include "shell/window.h"
#include "shell/window_dialog_seam.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

// Returns the script's value as JSON text, so a page string arrives with its quotes and an empty
// one as two quote characters. A failed evaluation comes back as "ERROR: " text, which matches no
// expected value and shows up in the assertion message.
std::string Eval(shell::Window& window, const std::string& script) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20s);
  auto value = window.Evaluate(ctx, script);
  return value ? *value : "ERROR: " + value.error().Text();
}

// Returns the last value seen even on timeout, so the caller's comparison fails with what the page
// really held. The deadline is checked between evaluations, so a slow one can carry the wait past
// 30 seconds.
std::string WaitFor(shell::Window& window, const std::string& expression, const std::string& want) {
  auto deadline = std::chrono::steady_clock::now() + 30s;
  std::string last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = Eval(window, expression);
    if (last == want) return last;
    std::this_thread::sleep_for(50ms);
  }
  return last;
}

// The dialogs the window was asked for, answered in order from a script.
class ScriptedDialogs {
 public:
  void Answer(Result<std::vector<std::string>> answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }
  // The request is recorded before the answer is chosen, so a canceled dialog counts in Asked too.
  // An empty queue stands for the user closing the dialog.
  Result<std::vector<std::string>> operator()(const Context&, const shell::DialogRequest& request) {
    std::lock_guard lock(mutex_);
    asked_.push_back(request);
    if (answers_.empty()) return shell::kDialogCanceled;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }
  // Returns a copy made under the lock, so the driver thread can walk it while a dialog is being
  // recorded.
  std::vector<shell::DialogRequest> Asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::mutex mutex_;
  std::deque<Result<std::vector<std::string>>> answers_;
  std::vector<shell::DialogRequest> asked_;
};

class StorageLocationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    char pattern[] = "/tmp/quorvel-window-XXXXXX";
    // mkdtemp writes the final name into the array, which is why pattern is a writable buffer and
    // root_ is read from it afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ / "disk");
    // Symlinks are resolved here so that the path compared later has one spelling, whatever the
    // temporary directory points to.
    disk_ = std::filesystem::canonical(root_ / "disk").string();
    // Set before the test body builds the Application, so a lookup of APPDATA from then on finds
    // the scratch directory.
    setenv("APPDATA", (root_ / "appdata").c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::filesystem::path root_;
  std::string disk_;
};

TEST_F(StorageLocationWindowTest, ChangeLocationAsksForAFolderAndPlansTheMove) {
  if (!Resource("page/assets/index.js")) GTEST_SKIP() << "built with the placeholder page";
  app::Application app(app::ApplicationOptions{});
  ASSERT_EQ(app.mode(), app::Mode::Normal);
  shell::Window window(shell::WindowOptions{}, app::WindowHooksFor(app));
  // Shared, because the handler keeps its own reference while the test goes on queueing answers
  // and reading requests.
  auto dialogs = std::make_shared<ScriptedDialogs>();
  shell::AnswerDialogs(window.desktop(),
                       [dialogs](const Context& ctx, const shell::DialogRequest& request) {
                         return (*dialogs)(ctx, request);
                       });
  // For a disk_ of /tmp/quorvel-window-abc123/disk the expected plan is
  // /tmp/quorvel-window-abc123/disk/Quorvel-data.
  const std::string pending = disk_ + "/Quorvel-data";

  // A failed ASSERT returns from this lambda alone, so the driver still reaches Quit.
  auto steps = [&] {
    const std::string settings = "document.querySelector('[aria-label=\"设置\"]')";
    ASSERT_EQ(WaitFor(window, "!!" + settings + " && !" + settings + ".disabled", "true"), "true");
    // The closing 0 gives the script a plain number as its value instead of the undefined that
    // click returns.
    Eval(window, settings + ".click(); 0");
    const std::string storage =
        "document.querySelector('.settings-nav [data-section=\"storage\"]')";
    ASSERT_EQ(WaitFor(window, "!!" + storage, "true"), "true");
    Eval(window, storage + ".click(); 0");
    // Kept as text and searched anew in each script, so it finds the current button even if the
    // page has redrawn it.
    const std::string change =
        "[...document.querySelectorAll('.settings-section button')]"
        ".find(b => b.textContent === '更改位置')";
    const std::string changeReady =
        "(() => { const b = " + change + "; return !!b && !b.disabled; })()";
    // The fallbacks give an empty string while no move is shown, so a missing element reads as
    // "nothing planned" and not as a script error.
    const std::string pendingText =
        "(document.querySelector('.storage-move .storage-path') || {}).textContent || ''";
    const std::string alert = "!!document.querySelector('.settings-section [role=\"alert\"]')";
    ASSERT_EQ(WaitFor(window, changeReady, "true"), "true");

    // Closed unanswered: nothing planned and no failure shown.
    Eval(window, change + ".click(); 0");
    // Wait for the request itself first: the button may still look ready just after the click, and
    // the checks below would then pass before the dialog was asked for.
    for (auto until = std::chrono::steady_clock::now() + 30s;
         dialogs->Asked().empty() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(dialogs->Asked().size(), 1u);
    ASSERT_EQ(WaitFor(window, changeReady, "true"), "true");
    EXPECT_EQ(Eval(window, pendingText), "\"\"");
    EXPECT_EQ(Eval(window, alert), "false");

    // Answered with a folder: the page shows where the data will move.
    dialogs->Answer(std::vector<std::string>{disk_});
    Eval(window, change + ".click(); 0");
    EXPECT_EQ(WaitFor(window, pendingText, "\"" + pending + "\""), "\"" + pending + "\"");
    EXPECT_EQ(Eval(window, alert), "false");

    auto asked = dialogs->Asked();
    // One request from the canceled round and one from the answered round.
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& request : asked) {
      EXPECT_EQ(request.kind, shell::DialogKind::kPickFolder);
      EXPECT_EQ(request.title, "选择数据保存位置");
      EXPECT_FALSE(request.multiple);
    }

    // The back end holds the same plan.
    Eval(window,
         "window.webkit.messageHandlers.quorvel.postMessage({object: 'Storage', method: "
         "'Status', args: [], secret: '" +
             window.LaunchSecret() + "'}).then(v => { window.__status = v; }); 0");
    EXPECT_EQ(WaitFor(window, "window.__status && window.__status.data.pendingDirectory",
                      "\"" + pending + "\""),
              "\"" + pending + "\"");
    EXPECT_EQ(Eval(window, "window.__status.error"), "null");
  };
  // A failed step must not leave the window running.
  std::thread driver([&] {
    // The steps run on their own thread because window.Run() occupies this one until Quit.
    steps();
    window.desktop().Quit();
  });
  window.Run();
  // The driver uses locals by reference, so it must finish before the Application shuts down and
  // they go out of scope.
  driver.join();
  app.Shutdown();
  EXPECT_FALSE(std::filesystem::exists(pending)) << "moved only at the next start";
}

}  // namespace
}  // namespace quorvel
