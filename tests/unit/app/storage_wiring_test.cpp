// The Storage object as start-up wires it: a folder chosen through the
// desktop's picker is planned as the move and carried out by the next start;
// a cleaning tells the page; a restart while the composer is open is busy.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/application.h"
#include "shell/desktop.h"

namespace quorvel::app {
namespace {

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-storage-app-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, hence the mutable string. The
    // canonical form resolves symbolic links in the temporary path, so the paths reported later
    // can be compared as plain text.
    path_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A desktop whose folder picker answers with a chosen folder.
class PickingDesktop final : public shell::Desktop {
 public:
  // Keeps the name alone; the test compares which events came, not their payloads.
  void Emit(std::string_view name, std::string_view) override { events.emplace_back(name); }
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override { ++quits; }
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override { return folder; }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }
  std::string folder;
  std::vector<std::string> events;
  int quits = 0;
};

// Calls a bound method the way the page does, with the arguments as JSON array text, and returns
// the parsed reply. Its "error" is null on success and otherwise carries a "code"; results sit
// under "data".
nlohmann::json Call(const Application& app, const std::string& object, const std::string& method,
                    const std::string& args = "[]") {
  return nlohmann::json::parse(app.table().Call(object, method, args).body);
}

TEST(StorageWiring, AChosenLocationIsCarriedOutAtTheNextStart) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  const std::string disk = tmp.path() + "/disk";
  std::filesystem::create_directories(disk);
  // The picker returns the parent folder; the move is planned to a Quorvel-data folder inside it.
  const std::string target = disk + "/Quorvel-data";
  {
    // Declared before the application so that it outlives it. The enclosing block ends the first
    // run completely before the second one opens the same data.
    PickingDesktop desktop;
    desktop.folder = disk;
    Application app(ApplicationOptions{});
    app.Startup(&desktop);
    // The automatic check at start holds the storage lock for a moment.
    for (int i = 0; i < 500 && Call(app, "Storage", "Status")["error"]["code"] == "STORAGE_BUSY";
         ++i) {
      // 500 rounds of 10 ms bound the wait at about five seconds; if the lock is still held then,
      // the next call reports it.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    auto planned = Call(app, "Storage", "ChooseLocation");
    ASSERT_TRUE(planned["error"].is_null()) << planned.dump();
    EXPECT_EQ(planned["data"]["pendingDirectory"], target);
    // Choosing only records the plan: the current directory is still the one under APPDATA.
    EXPECT_EQ(planned["data"]["directory"], tmp.path() + "/Quorvel/data");

    auto cleaned = Call(app, "Storage", "Clean", R"(["all"])");
    EXPECT_TRUE(cleaned["error"].is_null()) << cleaned.dump();
    // Exactly one event in the list also shows that planning the move sent none.
    EXPECT_EQ(desktop.events, std::vector<std::string>{"storage:cache-cleared"});

    // Marks the composer as open, which is what makes the restart below answer busy rather than
    // quit.
    Call(app, "Outgoing", "EditorOpen", "[true]");
    EXPECT_EQ(Call(app, "Storage", "Restart")["error"]["code"], "STORAGE_BUSY");
    EXPECT_EQ(desktop.quits, 0) << "nothing was started";
    app.Shutdown();
  }
  Application next(ApplicationOptions{});
  // No desktop this time: the planned move needs none, and APPDATA still points at the same
  // folder, where the plan is found.
  next.Startup(nullptr);
  auto status = Call(next, "Storage", "Status");
  ASSERT_TRUE(status["error"].is_null()) << status.dump();
  EXPECT_EQ(status["data"]["directory"], target);
  // An empty pending directory shows the plan was used up and will not run again at a later start.
  EXPECT_EQ(status["data"]["pendingDirectory"], "");
  EXPECT_EQ(status["data"]["notice"], "数据已迁移到新位置。");
  EXPECT_TRUE(std::filesystem::is_regular_file(target + "/mailbox.db"));
  // The file being there is not enough; reading the accounts shows the moved database can be used.
  EXPECT_TRUE(Call(next, "Mailbox", "Accounts")["error"].is_null());
}

}  // namespace
}  // namespace quorvel::app
