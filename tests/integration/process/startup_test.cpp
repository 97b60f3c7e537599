/*
 * Starts the real binary on a fresh storage root per test and judges it from outside: by its
 * bridge answers, exit status, output streams and the files it leaves. The tests cover the choice
 * between preview and normal mode, command-line handling, the remembered port, refused storage
 * settings and a data directory move planned in storage.json. The usual order is WaitServing for
 * the address, WaitStarted for the end of start-up, then calls, then SIGTERM and Wait. Files are
 * mostly examined after the exit, when the process can no longer change them. Tests that start
 * several processes rely on scopes to decide which of them run at the same time.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "quorvel_process.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The line expected on stderr when the data location can't be used. Tests compare it plus a
// newline with the whole of stderr, so a second message would fail them too.
constexpr const char* kLocationLine = "无法打开数据位置，请检查存储设置或关闭其他 Quorvel 实例。";

// One bridge call and the error code it must give. `arguments` is the text of a JSON array and
// goes to Call unchanged.
struct UnavailableCase {
  const char* object;
  const char* method;
  const char* arguments;
  const char* code;
};

// One method of each object that the preview build leaves without a service.
const UnavailableCase kUnavailable[] = {
    {"AccountManager", "SyncStatus", R"(["a1"])", "DISCONNECTED"},
    {"Outgoing", "Load", R"([{"accountId":"a1","id":"draft-1"}])", "DISCONNECTED"},
    {"Files", "List", R"([{"accountId":"a1","id":"m1"}])", "ATTACHMENT_UNAVAILABLE"},
    {"Microsoft", "Start",
     R"([{"operationId":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","email":"a@outlook.com"}])",
     "DISCONNECTED"},
    {"Quorvel", "Release", R"(["c1"])", "DISCONNECTED"},
    {"ICloudPrivacy", "Aliases", R"(["a1"])", "DISCONNECTED"},
    {"Assistant", "Settings", "[]", "AI_NOT_CONFIGURED"},
    {"Synchronization", "Status", "[]", "DISCONNECTED"},
    {"Storage", "Status", "[]", "STORAGE_UNAVAILABLE"},
};

// With the default mode QUORVEL_MODE is unset, which gives normal mode. The value is passed on as
// written, since its case matters: "preview" and "Preview" start different modes.
std::map<std::string, std::string> Env(const TempDir& tmp, const std::string& mode = "") {
  return {{"APPDATA", tmp / "appdata"}, {"QUORVEL_MODE", mode}};
}

// True only when the database opens read-only and the first row of quick_check is "ok". SQLite
// reports damage as rows with other text, and a failure to open, prepare or step leaves `ok`
// false.
bool QuickCheckOK(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = false;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW) {
      ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
    }
    // Finalizing a null statement does nothing, so this also holds after a failed prepare.
    sqlite3_finalize(stmt);
  }
  // SQLite usually hands out a handle even when opening fails, so it is closed on both paths.
  sqlite3_close(db);
  return ok;
}

// Preview keeps its mailbox and storage folder beside the normal data directory, never in it:
// `preview` and `preview-storage` appear while data/mailbox.db does not.
TEST(ProcessStartup, PreviewModeServesOnlyTheMailbox) {
  TempDir tmp;
  QuorvelProcess q({"--serve"}, Env(tmp, "preview"), tmp.path());
  ASSERT_TRUE(q.WaitServing()) << q.Stderr();
  auto accounts = q.WaitStarted();
  // Checked first because indexing a JSON array or string by key throws, which would hide the
  // stderr text printed here.
  ASSERT_TRUE(accounts.is_object()) << q.Stderr();
  EXPECT_TRUE(accounts["error"].is_null()) << accounts.dump();
  EXPECT_EQ(accounts["mode"], "local-preview");
  ASSERT_TRUE(accounts["data"].is_array());
  EXPECT_FALSE(accounts["data"].empty()) << "the demo accounts are seeded";
  EXPECT_TRUE(fs::is_regular_file(tmp / "appdata/Quorvel/preview/mailbox.db"));
  EXPECT_FALSE(fs::exists(tmp / "appdata/Quorvel/data/mailbox.db"));
  EXPECT_TRUE(fs::is_directory(tmp / "appdata/Quorvel/preview-storage"));

  for (const auto& c : kUnavailable) {
    auto answer = q.Call(c.object, c.method, c.arguments);
    // A known object without a service is still an answered call: HTTP status 200 with the error
    // inside the body. Only an unknown object gives 404, as checked after the loop.
    EXPECT_EQ(answer.status, 200) << c.object << "." << c.method;
    ASSERT_TRUE(answer.body.is_object()) << c.object << "." << c.method;
    EXPECT_EQ(answer.body["error"]["code"], c.code)
        << c.object << "." << c.method << " " << answer.body.dump();
  }
  EXPECT_EQ(q.Call("Outgoing", "EditorOpen", "[true]").status, 200);
  EXPECT_EQ(q.Call("Nothing", "Here").status, 404);
  q.Signal(SIGTERM);
  EXPECT_EQ(q.Wait(), 0);
  EXPECT_EQ(q.Stderr(), "");
}

// The mode is compared with its case, so "Preview" is not the preview mode: the account list is
// empty and the database lies in `data`.
TEST(ProcessStartup, CapitalPreviewRunsNormalMode) {
  TempDir tmp;
  QuorvelProcess q({"--serve"}, Env(tmp, "Preview"), tmp.path());
  ASSERT_TRUE(q.WaitServing()) << q.Stderr();
  auto accounts = q.WaitStarted();
  EXPECT_TRUE(accounts["error"].is_null()) << accounts.dump();
  EXPECT_EQ(accounts["mode"], "local-mail");
  EXPECT_EQ(accounts["data"], nlohmann::json::array()) << "no demo data in normal mode";
  EXPECT_TRUE(fs::is_regular_file(tmp / "appdata/Quorvel/data/mailbox.db"));
  EXPECT_FALSE(fs::exists(tmp / "appdata/Quorvel/preview"));
}

// The second process neither exits nor waits. It serves the bridge, answers Mailbox with
// STORAGE_ERROR and the other objects with the same codes as in preview mode, and says why on
// stderr.
TEST(ProcessStartup, SecondInstanceOnTheSameRootRunsUnavailable) {
  TempDir tmp;
  QuorvelProcess first({"--serve"}, Env(tmp), tmp.path());
  ASSERT_TRUE(first.WaitServing());
  ASSERT_TRUE(first.WaitStarted()["error"].is_null());

  QuorvelProcess second({"--serve"}, Env(tmp), tmp.path());
  ASSERT_TRUE(second.WaitServing());
  auto accounts = second.WaitStarted();
  EXPECT_EQ(accounts["error"]["code"], "STORAGE_ERROR") << accounts.dump();
  EXPECT_TRUE(accounts["data"].is_null());
  // The mode is empty as well, so a page can tell this state from "local-preview" and
  // "local-mail".
  EXPECT_EQ(accounts["mode"], "");
  for (const auto& c : kUnavailable) {
    EXPECT_EQ(second.Call(c.object, c.method, c.arguments).body["error"]["code"], c.code)
        << c.object;
  }
  EXPECT_EQ(second.Stderr(), std::string(kLocationLine) + "\n");
  // The first instance is unaffected.
  EXPECT_TRUE(first.Call("Mailbox", "Accounts").body["error"].is_null());
}

TEST(ProcessStartup, RestartArguments) {
  TempDir tmp;
  {
    // Process id 0 is refused before anything is created: one line on stderr, a non-zero exit and
    // no Quorvel folder.
    QuorvelProcess zero({"--quorvel-restart", "0"}, Env(tmp), tmp.path());
    auto status = zero.Wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_EQ(zero.Stderr(), "无法完成重启，请手动打开 Quorvel。\n");
    EXPECT_FALSE(fs::exists(tmp / "appdata/Quorvel")) << "nothing was started";
  }
  {
    QuorvelProcess text({"--quorvel-restart", "12x"}, Env(tmp), tmp.path());
    // value_or(0) turns a timeout into 0, so a process that hangs fails this check just like one
    // that reports success.
    EXPECT_NE(text.Wait(std::chrono::seconds(30)).value_or(0), 0);
  }
  // The identifier of a process that has already ended.
  pid_t ended = ::fork();
  // _exit ends the forked copy at once, without running the test program's exit handlers or
  // flushing its buffered output a second time.
  if (ended == 0) ::_exit(0);
  ::waitpid(ended, nullptr, 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  // Each of these must start normally. 4294967295 is above 2147483647, the largest signed 32-bit
  // value, and must neither be refused nor waited for. The last case carries the 0 that is refused
  // above, yet starts, because a third argument makes it something other than a restart request.
  const Case starts[] = {
      {"ended process", {"--quorvel-restart", std::to_string(ended)}},
      {"pid beyond 32-bit signed", {"--quorvel-restart", "4294967295"}},
      {"three arguments", {"--quorvel-restart", "0", "--serve"}},
  };
  for (const auto& c : starts) {
    // Each case has a root of its own, and `own` is declared before `q` so that the process object
    // is destroyed before its directory.
    TempDir own;
    QuorvelProcess q(c.arguments, Env(own), own.path());
    ASSERT_TRUE(q.WaitServing()) << c.name << ": " << q.Stderr();
    EXPECT_TRUE(q.WaitStarted()["error"].is_null()) << c.name;
  }
}

TEST(ProcessStartup, HelpVersionAndUnknownOptionsStartNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // `out` and `err` are only prefixes of the streams. An empty one matches whatever was printed,
    // so "" sets no condition on that stream.
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"help", {"--help"}, 0, "Usage: quorvel", ""},
      {"version", {"--version"}, 0, "Quorvel ", ""},
      {"unknown option",
       {"--serve", "--halp"},
       2,
       "",
       "quorvel: unknown option '--halp'\nTry 'quorvel --help' for more information.\n"},
      {"port without a value", {"--port"}, 2, "", "quorvel: option '--port' needs a value\n"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    QuorvelProcess q(c.arguments, Env(tmp), tmp.path());
    // False because the process ends without printing an address. This call also reads stdout to
    // its end, so it has to come before the Stdout check below.
    EXPECT_FALSE(q.WaitServing()) << c.name;
    EXPECT_EQ(q.Wait(std::chrono::seconds(30)), c.status) << c.name;
    EXPECT_TRUE(q.Stdout().starts_with(c.out)) << c.name << ": " << q.Stdout();
    EXPECT_TRUE(q.Stderr().starts_with(c.err)) << c.name << ": " << q.Stderr();
    EXPECT_FALSE(fs::exists(tmp / "appdata/Quorvel")) << c.name << ": nothing was started";
  }
}

// The port of "http://127.0.0.1:PORT".
int PortOf(const std::string& base) {
  return std::stoi(base.substr(base.rfind(':') + 1));
}

TEST(ProcessStartup, ServesOnThePreviousPortWhileItIsFree) {
  TempDir tmp;
  int first = 0;
  {
    // The scope ends this process, which frees its port for the next start.
    QuorvelProcess q({"--serve"}, Env(tmp), tmp.path());
    ASSERT_TRUE(q.WaitServing()) << q.Stderr();
    first = PortOf(q.base());
  }
  EXPECT_EQ(ReadFile(tmp / "appdata/Quorvel/bridge-port"), std::to_string(first) + "\n");
  {
    // Stays alive to the end of the scope, so the port is in use while the two processes below
    // start.
    QuorvelProcess q({"--serve"}, Env(tmp), tmp.path());
    ASSERT_TRUE(q.WaitServing()) << q.Stderr();
    EXPECT_EQ(PortOf(q.base()), first) << "the page keeps its origin";
    // Preview mode remembers a port of its own.
    QuorvelProcess preview({"--serve"}, Env(tmp, "preview"), tmp.path());
    ASSERT_TRUE(preview.WaitServing()) << preview.Stderr();
    EXPECT_NE(PortOf(preview.base()), first);
    EXPECT_TRUE(fs::exists(tmp / "appdata/Quorvel/preview-storage/bridge-port"));
    // The port is taken now: another free one, remembered from then on.
    QuorvelProcess second({"--serve"}, Env(tmp), tmp.path());
    ASSERT_TRUE(second.WaitServing()) << second.Stderr();
    EXPECT_NE(PortOf(second.base()), first);
    // This instance shares its root with a running one, and the port file is rewritten all the
    // same: the last start decides what is remembered.
    EXPECT_EQ(ReadFile(tmp / "appdata/Quorvel/bridge-port"),
              std::to_string(PortOf(second.base())) + "\n");
  }
  // --port wins and is not remembered.
  std::string remembered = ReadFile(tmp / "appdata/Quorvel/bridge-port");
  QuorvelProcess q({"--serve", "--port", "0"}, Env(tmp), tmp.path());
  ASSERT_TRUE(q.WaitServing()) << q.Stderr();
  // Compared with the text read just before the start, so the port this process serves on has left
  // no trace in the file.
  EXPECT_EQ(ReadFile(tmp / "appdata/Quorvel/bridge-port"), remembered);
}

TEST(ProcessStartup, RestartWaitsForTheOldProcess) {
  TempDir tmp;
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::usleep(700 * 1000);
    ::_exit(0);
  }
  // The sleeper is our child: reap it once it has ended.
  std::thread reaper([sleeper] { ::waitpid(sleeper, nullptr, 0); });
  // An ended child keeps its process id until it is reaped, so without the thread above the id
  // would go on existing. The sleep of 0.7 seconds lies far inside WaitServing's default of 30.
  QuorvelProcess q({"--quorvel-restart", std::to_string(sleeper)}, Env(tmp), tmp.path());
  ASSERT_TRUE(q.WaitServing()) << q.Stderr();
  reaper.join();
  EXPECT_TRUE(q.WaitStarted()["error"].is_null());
}

// A normal-mode root whose default data directory holds a database, several
// files and a planned move to <tmp>/disk/Quorvel-data.
struct PlannedMove {
  // Members are initialized in the order of declaration and each path is built from earlier ones,
  // so this order must stay.
  TempDir tmp;
  std::string root = tmp / "appdata/Quorvel";
  std::string data = root + "/data";
  std::string disk = tmp / "disk";
  std::string target = disk + "/Quorvel-data";

  PlannedMove() {
    {
      // A real first run creates the database. The scope ends the process before the files are
      // added and the plan is written.
      QuorvelProcess first({"--serve"}, Env(tmp), tmp.path());
      EXPECT_TRUE(first.WaitServing());
      EXPECT_TRUE(first.WaitStarted()["error"].is_null());
    }
    EXPECT_FALSE(fs::exists(data + "/mailbox.db-wal")) << "closed cleanly by SIGTERM";
    // The files differ in depth and size, one of them 100000 bytes long, so that the move has to
    // handle nested folders as well as the top level.
    WriteFile(data + "/sync-settings.json", R"({"automatic":false})");
    WriteFile(data + "/oauth/account", std::string(100000, 'o'));
    WriteFile(data + "/opened-attachments/x/file.txt", "temporary");
    // Only the parent is created. The target itself must not exist, or the move is not carried
    // out.
    fs::create_directories(disk);
    // The plan is written by hand: `directory` is the location in use, `pending` the one to move
    // to at the next start. The paths go in unescaped, so they must not contain quotes or
    // backslashes.
    WriteFile(root + "/storage.json",
              R"({"version": 1, "directory": ")" + data + R"(", "pending": ")" + target + R"("})");
  }

  // Maps each regular file's path relative to `dir` to its content, which lets two directories be
  // compared by key. Folders are not entered, so an empty one goes unnoticed.
  std::map<std::string, std::string> Files(const std::string& dir) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (e.is_regular_file()) {
        files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
      }
    }
    return files;
  }

  // Looks for the temporary folder of a move by its prefix, in the target's parent directory.
  bool TransferLeft() const {
    for (const auto& e : fs::directory_iterator(disk)) {
      if (e.path().filename().string().starts_with(".quorvel-transfer-")) return true;
    }
    return false;
  }
};

TEST(ProcessStartup, PlannedMoveIsCarriedOutAtTheNextStart) {
  PlannedMove m;
  auto before = m.Files(m.data);
  QuorvelProcess q({"--serve"}, Env(m.tmp), m.tmp.path());
  ASSERT_TRUE(q.WaitServing());
  EXPECT_TRUE(q.WaitStarted()["error"].is_null());
  EXPECT_FALSE(fs::exists(m.data));
  // Stopped before the target is read, so the files and the database checked below no longer
  // change.
  q.Signal(SIGTERM);
  ASSERT_EQ(q.Wait(), 0);
  auto after = m.Files(m.target);
  // The database was written by the new start; every other file is identical.
  EXPECT_TRUE(after.count("mailbox.db"));
  // The prefix also leaves out SQLite's companions such as mailbox.db-wal. Indexing `after` yields
  // an empty text for a missing file, so a lost file shows up as a difference from its old
  // content.
  for (const auto& [path, content] : before) {
    if (path.starts_with("mailbox.db")) continue;
    EXPECT_EQ(after[path], content) << path;
  }
  EXPECT_TRUE(QuickCheckOK(m.target + "/mailbox.db"));
  auto config = nlohmann::json::parse(ReadFile(m.root + "/storage.json"));
  EXPECT_EQ(config["directory"], m.target);
  EXPECT_EQ(config["pending"], "");
  EXPECT_FALSE(m.TransferLeft());
}

TEST(ProcessStartup, MoveToATargetThatAppearedKeepsTheOldDirectory) {
  PlannedMove m;
  // An empty directory is enough to stop the move.
  fs::create_directories(m.target);
  auto before = m.Files(m.data);
  std::string config = ReadFile(m.root + "/storage.json");
  QuorvelProcess q({"--serve"}, Env(m.tmp), m.tmp.path());
  ASSERT_TRUE(q.WaitServing());
  EXPECT_TRUE(q.WaitStarted()["error"].is_null()) << "the old directory stays in use";
  q.Signal(SIGTERM);
  ASSERT_EQ(q.Wait(), 0);
  auto after = m.Files(m.data);
  for (const auto& [path, content] : before) {
    if (path.starts_with("mailbox.db")) continue;
    EXPECT_EQ(after[path], content) << path;
  }
  EXPECT_TRUE(fs::is_empty(m.target)) << "nothing was put into the target";
  // The file is compared as text, so it must not even be rewritten in another format.
  EXPECT_EQ(ReadFile(m.root + "/storage.json"), config) << "the move stays planned";
  EXPECT_FALSE(m.TransferLeft());
}

TEST(ProcessStartup, RefusedStorageSettingsLeaveEveryObjectUnavailable) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Each text breaks one rule. The third is an object holding only blanks, 1 + 16383 + 1 = 16385
  // bytes, so nothing but its length can be the reason for refusing it.
  const Case cases[] = {
      {"extra key", R"({"version": 1, "colour": "blue"})"},
      {"two objects", R"({"version": 1}{"version": 1})"},
      {"16385 bytes", "{" + std::string(16383, ' ') + "}"},
      {"automatic with no category",
       R"({"settings": {"automatic": true, "images": false, "attachments": false, "temporary": false}})"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    WriteFile(tmp / "appdata/Quorvel/storage.json", c.text);
    QuorvelProcess q({"--serve"}, Env(tmp), tmp.path());
    ASSERT_TRUE(q.WaitServing()) << c.name;
    auto accounts = q.WaitStarted();
    EXPECT_EQ(accounts["error"]["code"], "STORAGE_ERROR") << c.name;
    EXPECT_EQ(q.Stderr(), std::string(kLocationLine) + "\n") << c.name;
    // A refused file stays as it was, byte for byte, and no database is created in the default
    // directory instead.
    EXPECT_EQ(ReadFile(tmp / "appdata/Quorvel/storage.json"), c.text) << c.name;
    EXPECT_FALSE(fs::exists(tmp / "appdata/Quorvel/data/mailbox.db")) << c.name;
  }
}

TEST(ProcessStartup, NoApplicationDataDirectory) {
  TempDir tmp;
  // All three variables are unset, which leaves no place to derive a data directory from. The
  // bridge must still come up and report the error.
  QuorvelProcess q({"--serve"}, {{"APPDATA", ""}, {"XDG_DATA_HOME", ""}, {"HOME", ""}}, tmp.path());
  ASSERT_TRUE(q.WaitServing());
  EXPECT_EQ(q.WaitStarted()["error"]["code"], "STORAGE_ERROR");
  EXPECT_EQ(q.Stderr(), "无法读取应用数据目录，邮件存储不可用。\n");
}

TEST(ProcessStartup, TerminationDuringStartupWaitsAndClosesCleanly) {
  PlannedMove m;
  // Enough files that the verified move takes a while.
  for (int i = 0; i < 3000; ++i) {
    // 3000 files of 2048 bytes, 100 in each of 30 folders, about 6 MB.
    WriteFile(m.data + "/bulk/" + std::to_string(i % 30) + "/" + std::to_string(i),
              std::string(2048, 'b'));
  }
  QuorvelProcess q({"--serve"}, Env(m.tmp), m.tmp.path());
  ASSERT_TRUE(q.WaitServing());
  // Sent right after the address appears and without WaitStarted, so it can arrive in the middle
  // of the move. Whether the move finishes is a matter of timing, and the checks below accept both
  // outcomes.
  q.Signal(SIGTERM);
  auto status = q.Wait();
  ASSERT_TRUE(status.has_value()) << "the process did not end";
  EXPECT_EQ(*status, 0) << q.Stderr();
  EXPECT_FALSE(m.TransferLeft()) << "an interrupted move leaves no transfer folder";
  // Whichever side is in use now holds an intact, cleanly closed database.
  auto config = nlohmann::json::parse(ReadFile(m.root + "/storage.json"));
  // storage.json decides which side counts: the old directory if the move was given up, the target
  // if it was completed.
  std::string inUse = config["directory"];
  // Checked before the integrity check, whose own read-only connection makes one.
  EXPECT_FALSE(fs::exists(inUse + "/mailbox.db-wal")) << "the database was closed";
  EXPECT_TRUE(QuickCheckOK(inUse + "/mailbox.db"));
  // If the old directory is still in use, a target left behind would block the move at the next
  // start.
  if (inUse == m.data) {
    EXPECT_FALSE(fs::exists(m.target));
  }
}

}  // namespace
}  // namespace quorvel::testing
