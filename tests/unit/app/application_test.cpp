/*
 * Runs whole Application objects against temporary data directories and talks to them as the page
 * does, by object name, method name and JSON arguments. Calls made before Startup wait at a gate;
 * Startup locates storage, opens the database and recovers interrupted sends before it lets them
 * through. When a step fails, one line goes to the error output and the affected objects answer
 * with their own error codes. APPDATA has to be set before Startup, as it decides where the data
 * goes. The remaining tests cover closing the window, restarting and the serve options.
 */
#include "app/application.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "adapters/storage/location/errors.h"
#include "adapters/storage/location/manager.h"
#include "adapters/storage/sqlite/store.h"
#include "app/mode.h"
#include "app/restart.h"
#include "shell/desktop.h"
#include "unit/outgoing/draft_fixture.h"
#include "unit/store/store_fixture.h"

namespace quorvel::app {
namespace {

// Creates a directory and removes it with its contents at the end. The tests declare it before
// their Application, so the application is destroyed first and has let go of its files by then.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string.
    // Resolving symbolic links afterwards matters to ThrowingFileSystem, which compares paths as
    // plain text.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-app-XXXXXX").string();
    path_ = std::filesystem::canonical(::mkdtemp(pattern.data())).string();
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Records what the application asks of the shell.
class RecordingDesktop : public shell::Desktop {
 public:
  // Name and payload are joined by a space, so an event with a null payload reads "outgoing:close
  // null".
  void Emit(std::string_view name, std::string_view payload) override {
    events.emplace_back(std::string(name) + " " + std::string(payload));
  }
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override { ++quits; }
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return Error(shell::kUnsupported);
  }
  std::vector<std::string> events;
  int quits = 0;
};

// Expects that the method was found and ran; an application error still counts as that and arrives
// in the "error" field of the body. Text that is not JSON yields a discarded value, as exceptions
// are turned off for the parser.
nlohmann::json Call(const Application& app, const std::string& object, const std::string& method,
                    const std::string& args = "[]") {
  auto result = app.table().Call(object, method, args);
  EXPECT_EQ(result.status, bridge::CallStatus::Ran)
      << object << "." << method << " " << result.body;
  return nlohmann::json::parse(result.body, nullptr, false);
}

TEST(ApplicationMode, OnlyExactPreviewSelectsPreview) {
  EXPECT_EQ(ModeOf("preview"), Mode::Preview);
  for (const char* other : {"Preview", "PREVIEW", " preview", "preview ", "", "local"}) {
    EXPECT_EQ(ModeOf(other), Mode::Normal) << other;
  }
  // A null pointer is what getenv returns for an unset variable, and it selects the normal mode.
  EXPECT_EQ(ModeOf(nullptr), Mode::Normal);
  EXPECT_EQ(ModeName(Mode::Preview), "local-preview");
  EXPECT_EQ(ModeName(Mode::Normal), "local-mail");
}

TEST(ApplicationStartup, UnbuiltObjectsAnswerTheirUnavailableError) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  std::vector<std::string> lines;
  ApplicationOptions options;
  // The callback holds a reference to lines, which is declared before the application so that it
  // is still there while the application shuts down.
  options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  Application app(std::move(options));
  app.Startup(nullptr);
  EXPECT_TRUE(lines.empty());
  // Built: the account object checks its argument.
  EXPECT_EQ(Call(app, "AccountManager", "SyncStatus", R"(["a"])")["error"]["code"],
            "INVALID_ARGUMENT");
  EXPECT_EQ(Call(app, "Outgoing", "Load", R"([{"accountId":"a","id":"b"}])")["error"]["code"],
            "INVALID_ARGUMENT");
  EXPECT_EQ(
      Call(app, "Outgoing", "Send", R"([{"key":{"accountId":"a","id":"b"}}])")["error"]["code"],
      "INVALID_ARGUMENT");
  auto content = Call(app, "AccountManager", "RefreshContent", R"([{"accountId":"a","id":"b"}])");
  EXPECT_EQ(content["error"]["code"], "INVALID_ARGUMENT");
  // A failed RefreshContent still carries a data object, whereas the Rename reply further down has
  // no data field at all. The page depends on the shape as well as on the code.
  EXPECT_TRUE(content["data"].is_object()) << content.dump();
  EXPECT_EQ(Call(app, "Storage", "Restart")["error"]["code"], "STORAGE_UNAVAILABLE");
  auto operation = Call(app, "AccountManager", "Rename", R"(["a","b"])");
  EXPECT_FALSE(operation.contains("data")) << operation.dump();
  EXPECT_EQ(Call(app, "Files", "Status", R"(["job"])")["error"]["code"], "ATTACHMENT_UNAVAILABLE");
  auto syncSettings = Call(app, "Synchronization", "Settings");
  EXPECT_TRUE(syncSettings["error"].is_null()) << syncSettings.dump();
  // Nothing was saved in this new directory, so this is the default interval.
  EXPECT_EQ(syncSettings["data"]["intervalMinutes"], 5);
  auto accounts = Call(app, "Mailbox", "Accounts");
  EXPECT_TRUE(accounts["error"].is_null()) << accounts.dump();
  EXPECT_EQ(accounts["mode"], "local-mail");
  app.Shutdown();
  // The objects stay callable after Shutdown, but they answer CANCELED and no longer reach the
  // closed database.
  EXPECT_EQ(Call(app, "Mailbox", "Accounts")["error"]["code"], "CANCELED");
}

TEST(ApplicationStartup, CallsWaitForTheGateWithinTheirDeadline) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  Application app(ApplicationOptions{});
  std::thread caller([&app] {
    auto answer = Call(app, "Assistant", "Settings");
    EXPECT_TRUE(answer["error"].is_null()) << answer.dump();
    EXPECT_EQ(answer["data"]["provider"], "deepseek") << answer.dump();
  });
  // Gives the caller time to arrive at the gate before Startup opens it. The call must wait there
  // and then succeed, not fail because it came early.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  app.Startup(nullptr);
  caller.join();
}

TEST(ApplicationStartup, FailureLinesAndEveryObjectUnavailable) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  // The directory must exist before the settings file can be written into it, since Startup has
  // not run yet.
  std::filesystem::create_directories(tmp.path() + "/Quorvel");
  { std::ofstream(tmp.path() + "/Quorvel/storage.json") << R"({"version": 2})"; }
  std::vector<std::string> lines;
  ApplicationOptions options;
  options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  Application app(std::move(options));
  app.Startup(nullptr);
  // Exactly one line: the steps that depend on the failed one add no reports of their own.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], kLocationLine);
  auto accounts = Call(app, "Mailbox", "Accounts");
  EXPECT_EQ(accounts["error"]["code"], "STORAGE_ERROR");
  // With no storage there is no mode to report, unlike the "local-mail" of a normal start.
  EXPECT_EQ(accounts["mode"], "");
}

// The real file system, except that creating one directory throws.
class ThrowingFileSystem : public location::SystemFileSystem {
 public:
  explicit ThrowingFileSystem(std::string path) : path_(std::move(path)) {}
  Result<void> CreateDirectories(const std::string& path, mode_t mode) override {
    // Throws where the interface would return a failed Result, so the exception has to be caught
    // by the startup step itself. Other paths go to the real file system.
    if (path == path_) throw std::runtime_error("unexpected");
    return SystemFileSystem::CreateDirectories(path, mode);
  }

 private:
  std::string path_;
};

TEST(ApplicationStartup, AnExceptionInAStepIsThatStepsFailure) {
  struct Case {
    const char* name;
    std::string throwingDirectory;
    std::string_view line;
  };
  // The directory decides which step is hit: the storage root belongs to finding the location, its
  // data subdirectory to opening the database. Each must be reported with the line of its own
  // step.
  const Case cases[] = {
      {"storage root", "/Quorvel", kLocationLine},
      {"data directory", "/Quorvel/data", kDatabaseLine},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ::setenv("APPDATA", tmp.path().c_str(), 1);
    std::vector<std::string> lines;
    ApplicationOptions options;
    options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
    options.fileSystem = std::make_shared<ThrowingFileSystem>(tmp.path() + c.throwingDirectory);
    Application app(std::move(options));
    app.Startup(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{std::string(c.line)}) << c.name;
    EXPECT_EQ(Call(app, "Mailbox", "Accounts")["error"]["code"], "STORAGE_ERROR") << c.name;
    // Objects that could not be built keep answering, each with its own code and not with one
    // shared startup error.
    EXPECT_EQ(Call(app, "AccountManager", "SyncStatus", R"(["a"])")["error"]["code"],
              "DISCONNECTED")
        << c.name;
    EXPECT_EQ(Call(app, "Assistant", "Settings")["error"]["code"], "AI_NOT_CONFIGURED") << c.name;
  }
}

// Closes for real, then reports the failure a flush on close would give.
int CloseWithIOError(sqlite3* db) {
  sqlite3_close_v2(db);
  return SQLITE_IOERR;
}

TEST(ApplicationShutdown, AFailedDatabaseCloseIsWrittenOnce) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  std::vector<std::string> lines;
  ApplicationOptions options;
  options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  options.database.CloseHandle = &CloseWithIOError;
  Application app(std::move(options));
  app.Startup(nullptr);
  EXPECT_TRUE(lines.empty());
  app.Shutdown();
  // A second Shutdown must do nothing; closing again would write the line twice.
  app.Shutdown();
  EXPECT_EQ(lines, std::vector<std::string>{std::string(kCloseDatabaseLine)});
}

// A database of the default data directory holding one draft of a gmail
// account whose send was claimed and never finished.
outgoing::Draft LeaveASendingDraft(const std::string& appData) {
  const std::string dir = appData + "/Quorvel/data";
  std::filesystem::create_directories(dir);
  const Context ctx = Context::Background();
  auto store = sqlite::Store::Open(ctx, dir + "/mailbox.db", "");
  EXPECT_TRUE(store) << store.error().Text();
  sqlite::testing::Raw(dir + "/mailbox.db").InsertAccount(outgoing::testing::kAccount);
  auto saved = (*store)->SaveDraft(ctx, outgoing::testing::NewDraft());
  auto claimed = (*store)->ClaimDraft(ctx, {{saved.Draft.AccountID, saved.Draft.ID}, 1});
  EXPECT_FALSE(claimed.Err) << claimed.Err.Text();
  (*store)->Close();
  return claimed.Draft;
}

// Builds the one-element argument array that Load and Get take. The identifiers are pasted in
// without escaping, so they must not contain quotes or backslashes.
std::string KeyArgument(const outgoing::Draft& draft) {
  return R"([{"accountId":")" + draft.AccountID + R"(","id":")" + draft.ID + R"("}])";
}

TEST(ApplicationStartup, AnInterruptedSendIsUncertainBeforeTheGatesOpen) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  outgoing::Draft draft = LeaveASendingDraft(tmp.path());
  std::vector<std::string> lines;
  ApplicationOptions options;
  options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  Application app(std::move(options));
  // Waits at the gate: its first answer already shows the recovered state.
  std::thread caller([&] {
    auto message = Call(app, "Mailbox", "Get", KeyArgument(draft));
    EXPECT_EQ(message["data"]["deliveryState"], "uncertain") << message.dump();
  });
  app.Startup(nullptr);
  caller.join();
  EXPECT_TRUE(lines.empty());
  // "Uncertain" means that nobody knows whether the message went out, which is why the draft is
  // locked below: sending it again could deliver it twice.
  auto loaded = Call(app, "Outgoing", "Load", KeyArgument(draft));
  EXPECT_EQ(loaded["data"]["state"], "uncertain") << loaded.dump();
  // Locked: neither sent nor saved again.
  auto request = nlohmann::json::array(
      {{{"key", {{"accountId", draft.AccountID}, {"id", draft.ID}}}, {"revision", 2}}});
  EXPECT_EQ(Call(app, "Outgoing", "Send", request.dump())["error"]["code"], "DRAFT_CONFLICT");
  // Saves back exactly what was loaded, so the conflict comes from the draft's state and not from
  // an edit.
  auto save = nlohmann::json::array({loaded["data"]});
  EXPECT_EQ(Call(app, "Outgoing", "Save", save.dump())["error"]["code"], "DRAFT_CONFLICT");
}

TEST(ApplicationStartup, ARecoveryThatFailsIsReportedAndLeavesOutgoingUnbuilt) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  outgoing::Draft draft = LeaveASendingDraft(tmp.path());
  // The trigger aborts any update of the outgoing table. Recovery can still read the claimed draft
  // but can't mark it uncertain.
  sqlite::testing::Raw(tmp.path() + "/Quorvel/data/mailbox.db")
      .Exec("CREATE TRIGGER refuse BEFORE UPDATE ON outgoing BEGIN SELECT RAISE(ABORT, 'no'); END");
  std::vector<std::string> lines;
  ApplicationOptions options;
  options.errorOutput = [&lines](std::string_view line) { lines.emplace_back(line); };
  Application app(std::move(options));
  app.Startup(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], kRecoveryLine);
  // Without recovery the Outgoing object is not built, so the unresolved draft can't be sent
  // again. Reading mail still works, and shows the state as it was stored.
  EXPECT_EQ(Call(app, "Outgoing", "Load", KeyArgument(draft))["error"]["code"], "DISCONNECTED");
  EXPECT_EQ(Call(app, "Mailbox", "Get", KeyArgument(draft))["data"]["deliveryState"], "sending");
}

TEST(ApplicationStartup, PlannedMoveAtStartSetsTheNotice) {
  struct Case {
    const char* name;
    bool targetExists;
    std::string_view notice;
  };
  const Case cases[] = {
      {"move carried out", false, location::kMovedNotice},
      {"target appeared meanwhile", true, location::kMoveFailedNotice},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    ::setenv("APPDATA", tmp.path().c_str(), 1);
    {
      // A first run creates the database that is to be moved. The block ends its life, so the
      // second application finds the files closed.
      Application first(ApplicationOptions{});
      first.Startup(nullptr);
    }
    std::string target = tmp.path() + "/disk/Quorvel-data";
    // Only the parent is created. The target itself must not exist, or the move is refused, which
    // is what the second case sets up.
    std::filesystem::create_directories(tmp.path() + "/disk");
    if (c.targetExists) std::filesystem::create_directories(target);
    // The temporary stream closes at the end of the statement, so the planned move is fully on
    // disk before Startup reads it.
    std::ofstream(tmp.path() + "/Quorvel/storage.json") << R"({"pending": ")" + target + R"("})";
    Application app(ApplicationOptions{});
    app.Startup(nullptr);
    EXPECT_EQ(app.Notice(), c.notice) << c.name;
    // Mail has to open in both cases; after a refused move it is still served from the old
    // directory.
    EXPECT_TRUE(Call(app, "Mailbox", "Accounts")["error"].is_null()) << c.name;
    EXPECT_EQ(std::filesystem::exists(target + "/mailbox.db"), !c.targetExists) << c.name;
  }
}

TEST(ApplicationClose, ComposerFlagKeepsTheWindowAndRefusesRestart) {
  TempDir tmp;
  ::setenv("APPDATA", tmp.path().c_str(), 1);
  Application app(ApplicationOptions{});
  RecordingDesktop desktop;
  EXPECT_FALSE(app.BeforeClose(desktop));
  // Startup was never called, so this also shows that the composer flag is set without waiting at
  // the gate.
  auto none = app.table().Call("Outgoing", "EditorOpen", "[true]");
  EXPECT_EQ(none.body, "null");
  EXPECT_TRUE(app.BeforeClose(desktop));
  // Each attempt to close asks the page again; the second one is not swallowed because the first
  // is unanswered.
  EXPECT_TRUE(app.BeforeClose(desktop));
  EXPECT_EQ(desktop.events,
            (std::vector<std::string>{"outgoing:close null", "outgoing:close null"}));
  auto restart = app.Restart(desktop);
  EXPECT_TRUE(restart.error().Is(location::kOperationInProgress));
  EXPECT_EQ(desktop.quits, 0) << "nothing is spawned and the shell keeps running";
  app.table().Call("Outgoing", "EditorOpen", "[false]");
  EXPECT_FALSE(app.BeforeClose(desktop));
  app.table().Call("Outgoing", "EditorOpen", "[true]");
  // A reset page has lost its composer and can't send the closing "false" itself, so the flag has
  // to be cleared here or the window could never close.
  app.PageReset();
  EXPECT_FALSE(app.BeforeClose(desktop));
}

TEST(WaitForRestart, Arguments) {
  auto wait = [](std::vector<std::string> args) {
    return WaitForRestart(Context::Background(), args);
  };
  EXPECT_TRUE(wait({}));
  EXPECT_TRUE(wait({"--serve"}));
  EXPECT_TRUE(wait({"--quorvel-restart", "0", "x"})) << "three arguments start normally";
  EXPECT_TRUE(wait({"--quorvel-restart", "0"}).error().Is(kInvalidRestartProcess));
  EXPECT_TRUE(wait({"--quorvel-restart", "-5"}).error().Is(kInvalidRestartProcess));
  EXPECT_TRUE(wait({"--quorvel-restart", "+5"}).error().Is(kInvalidRestartProcess));
  // 4294967296 is 2^32, one more than 32 bits can hold, and is refused as malformed. The value one
  // below it is well formed but matches no process, so there is nothing to wait for.
  EXPECT_TRUE(wait({"--quorvel-restart", "4294967296"}).error().Is(kInvalidRestartProcess));
  EXPECT_TRUE(wait({"--quorvel-restart", "4294967295"})) << "beyond a pid: normal start";
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  // This process is its own target and can't exit during the wait, so only the 200 ms deadline can
  // end it.
  auto self = WaitForRestart(ctx, {"--quorvel-restart", std::to_string(::getpid())});
  EXPECT_TRUE(self.error().Is(kRestartWaitFailed));
}

TEST(ServeEnvironment, RoundTrip) {
  ServeOptions options{true, 8123, "/tmp/token"};
  // Goes through the real environment, as a restarted process would receive it. The variables stay
  // set for later tests in this process.
  for (const auto& [name, value] : ServeEnvironment(options))
    ::setenv(name.c_str(), value.c_str(), 1);
  auto back = ServeOptionsFromEnvironment();
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->serve);
  EXPECT_EQ(back->port, 8123);
  EXPECT_EQ(back->tokenFile, "/tmp/token");
  // Without serve mode there is nothing to hand over, so no variables are produced.
  EXPECT_TRUE(ServeEnvironment(ServeOptions{}).empty());
}

}  // namespace
}  // namespace quorvel::app
