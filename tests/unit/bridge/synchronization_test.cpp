/*
 * Drives the Synchronization object by method name and JSON arguments through a DispatchTable, and
 * checks the data and error parts of the JSON that comes back. The fixture puts a Scheduler and a
 * preferences::Sync store on a temporary directory behind the object, with small fakes for the
 * jobs, the accounts and, in one test, the file system. The object is registered first and then
 * handed its scheduler through Ready, and the tests make their calls after that. The settings
 * cases share the file sync-settings.json, which is put in place before the objects are built.
 */
#include "bridge/synchronization.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "adapters/storage/preferences/sync_settings.h"
#include "core/codes.h"
#include "unit/location/location_test_support.h"

namespace quorvel::bridge {
namespace {

using location::testing::ReadText;
using location::testing::TempDir;
using location::testing::WriteText;
using nlohmann::json;

// The ID of the one account that OneAccount lists. A different well-formed UUID is answered with
// DISCONNECTED, a malformed one with INVALID_ARGUMENT.
const std::string kA = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Does no work and remembers nothing: Start reports a running job at once, and a later Status
// fills in just the account ID whatever was started before.
class IdleJobs final : public synchronization::Jobs {
 public:
  synchronization::StartResult Start(std::string_view id) override {
    synchronization::SyncStatus status;
    status.AccountID = std::string(id);
    status.Running = true;
    return {status, {}};
  }
  Result<synchronization::SyncStatus> Status(std::string_view id) override {
    synchronization::SyncStatus status;
    status.AccountID = std::string(id);
    return status;
  }
  Error RequestCancel(std::string_view) override { return {}; }
};

// Lists one connected account, or none. The other queries answer kNotFound, so a test that came to
// depend on them would see an error and not invented mail.
class OneAccount final : public mail::Repository {
 public:
  Result<std::vector<mail::Account>> Accounts(const Context&) override {
    if (none) return std::vector<mail::Account>{};
    mail::Account a;
    a.ID = kA;
    a.Status = "connected";
    return std::vector<mail::Account>{a};
  }
  Result<mail::Counts> Counts(const Context&, const mail::ListRequest&) override {
    return kNotFound;
  }
  Result<mail::Message> Get(const Context&, const mail::MessageKey&) override { return kNotFound; }
  Result<mail::Page> List(const Context&, const mail::ListRequest&) override { return kNotFound; }
  Result<mail::Message> Update(const Context&, const mail::UpdateRequest&) override {
    return kNotFound;
  }
  // Read on each Accounts call, so a test can flip it after Build; the scheduler shares this same
  // object.
  bool none = false;
};

// Refuses just the opens that may create a file. Plain reads still reach the base class, so
// existing settings load while a save fails.
class RefusingFileSystem final : public location::testing::FaultyFileSystem {
 public:
  Result<platform::UniqueFd> OpenBeneath(int directory, const std::string& relative, int flags,
                                         mode_t mode) override {
    // EACCES is 13 on Linux, the number the refused save is expected to show in its message.
    if (flags & O_CREAT) return platform::SystemError("open " + relative, EACCES);
    return FaultyFileSystem::OpenBeneath(directory, relative, flags, mode);
  }
};

class SynchronizationObject : public ::testing::Test {
 protected:
  // Can be called again within a test: it replaces the object together with its table, because the
  // old table holds the registrations of the old object. Without an argument, a null file system
  // is passed on to the settings store.
  void Build(std::shared_ptr<location::FileSystem> fs = nullptr) {
    object = std::make_unique<Synchronization>(Context::Background());
    table = std::make_unique<DispatchTable>();
    object->Register(*table);
    scheduler = std::make_shared<synchronization::Scheduler>(
        Context::Background(), std::make_shared<IdleJobs>(), accounts,
        std::make_shared<preferences::Sync>(tmp.path(), std::move(fs)));
    object->Ready(scheduler);
  }
  // The arguments are the text of a JSON array. Ran means that the dispatch reached the method; a
  // failure of the method itself is found under "error" in the returned body.
  json Call(const std::string& method, const std::string& args = "[]") {
    auto result = table->Call("Synchronization", method, args);
    EXPECT_EQ(result.status, CallStatus::Ran) << method;
    return json::parse(result.body);
  }

  // Declared first and so destroyed last, after the table, the object and the scheduler that work
  // on this directory.
  TempDir tmp;
  std::shared_ptr<OneAccount> accounts = std::make_shared<OneAccount>();
  std::shared_ptr<synchronization::Scheduler> scheduler;
  std::unique_ptr<Synchronization> object;
  std::unique_ptr<DispatchTable> table;
};

// Compared with the whole data object, so an added or missing key fails as well as a wrong value.
const json kDefaults = {{"automatic", false}, {"intervalMinutes", 5}, {"onStartup", false}};

TEST_F(SynchronizationObject, ABadSettingsFileGivesTheDefaultsAndItsReason) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    const char* code;  // null: no error
  };
  // The JSON text is 18 bytes long and 4,079 spaces bring it to 4,097. Trailing spaces are legal
  // JSON, so the size is the one thing left to refuse.
  const std::string padded = R"({"automatic":true})" + std::string(4097 - 18, ' ');
  // Two codes divide the bad files: STORAGE for content that cannot be read as the expected
  // object, INVALID for the oversized file, the trailing text and the unsupported interval.
  const Case cases[] = {
      {"missing", std::nullopt, nullptr},
      {"empty", "", "SYNC_SETTINGS_STORAGE"},
      {"bad JSON", R"({"automatic":tru})", "SYNC_SETTINGS_STORAGE"},
      {"duplicate key", R"({"automatic":true,"automatic":true})", "SYNC_SETTINGS_STORAGE"},
      {"extra key", R"({"automatic":true,"theme":"dark"})", "SYNC_SETTINGS_STORAGE"},
      {"wrong type", R"({"intervalMinutes":"5"})", "SYNC_SETTINGS_STORAGE"},
      {"4,097 bytes", padded, "SYNC_SETTINGS_INVALID"},
      {"trailing text", R"({"automatic":true} x)", "SYNC_SETTINGS_INVALID"},
      {"interval 7", R"({"automatic":true,"intervalMinutes":7})", "SYNC_SETTINGS_INVALID"},
  };
  ASSERT_EQ(padded.size(), 4097u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the file of the case before has to go; removing a file
    // that does not exist is no error.
    std::filesystem::remove(tmp / "sync-settings.json");
    if (c.file) WriteText(tmp / "sync-settings.json", *c.file);
    Build();
    auto settings = Call("Settings");
    // A bad file is dropped as a whole: "interval 7" also says automatic true, yet automatic comes
    // back false.
    EXPECT_EQ(settings["data"], kDefaults);
    if (c.code) {
      EXPECT_EQ(settings["error"]["code"], c.code) << settings.dump();
    } else {
      EXPECT_TRUE(settings["error"].is_null()) << settings.dump();
    }
    auto status = Call("Status");
    EXPECT_TRUE(status["error"].is_null());
    // The defaults have automatic off, so no next run is planned.
    EXPECT_EQ(status["data"]["nextSyncAt"], "");
    if (c.file) {
      EXPECT_EQ(ReadText(tmp / "sync-settings.json"), *c.file) << "left as it was";
    }
  }
  // A good save clears the reason and the file becomes the new settings.
  auto saved = Call("Save", R"([{"automatic":true,"intervalMinutes":60,"onStartup":false}])");
  // The object still comes from the last case, "interval 7", so this save starts from a recorded
  // error.
  EXPECT_TRUE(saved["error"].is_null()) << saved.dump();
  EXPECT_EQ(saved["data"]["intervalMinutes"], 60);
  EXPECT_TRUE(Call("Settings")["error"].is_null());
  EXPECT_NE(Call("Status")["data"]["nextSyncAt"], "");
}

TEST_F(SynchronizationObject, ARefusedDirectoryChangesNothingAndSaysWhy) {
  const std::string before = R"({"automatic":true,"intervalMinutes":10,"onStartup":false})";
  WriteText(tmp / "sync-settings.json", before);
  Build(std::make_shared<RefusingFileSystem>());
  auto saved = Call("Save", R"([{"automatic":false,"intervalMinutes":5,"onStartup":true}])");
  EXPECT_EQ(saved["error"]["code"], "SYNC_SETTINGS_STORAGE");
  EXPECT_EQ(saved["error"]["message"],
            "无法访问同步设置目录，请检查应用数据目录的读写权限。（系统错误码：13）");
  // A failed save returns zero values: interval 0, neither the default 5 nor the 10 still in
  // force.
  EXPECT_EQ(saved["data"],
            (json{{"automatic", false}, {"intervalMinutes", 0}, {"onStartup", false}}));
  EXPECT_EQ(ReadText(tmp / "sync-settings.json"), before);
  EXPECT_EQ(Call("Settings")["data"]["intervalMinutes"], 10);

  // The file system would refuse this save too, so getting INVALID and not STORAGE shows that the
  // interval is checked before anything is written.
  auto invalid = Call("Save", R"([{"automatic":true,"intervalMinutes":2}])");
  EXPECT_EQ(invalid["error"]["code"], "SYNC_SETTINGS_INVALID");
  EXPECT_EQ(invalid["error"]["message"], "同步间隔只支持 1、5、10、15、30 或 60 分钟。");
  EXPECT_EQ(Call("Save", R"(["five"])")["error"]["code"], "SYNC_SETTINGS_INVALID");
}

TEST_F(SynchronizationObject, SnapshotsCarryAListOnSuccessAndNullOnFailure) {
  Build();
  accounts->none = true;
  // No accounts gives an empty list, which a reader can tell from the null of a failed call.
  EXPECT_EQ(Call("Status")["data"]["states"], json::array());
  accounts->none = false;

  // With no ID given, the start covers the listed accounts, here just kA.
  auto started = Call("Start", "[]");
  EXPECT_TRUE(started["error"].is_null()) << started.dump();
  ASSERT_EQ(started["data"]["states"].size(), 1u);
  EXPECT_EQ(started["data"]["states"][0]["accountId"], kA);
  EXPECT_TRUE(started["data"]["scheduleError"].is_null());

  struct Case {
    const char* method;
    const char* args;
    const char* code;
  };
  // A malformed ID and a number in its place are both bad arguments; the third ID is well formed
  // but belongs to no listed account.
  const Case failures[] = {
      {"Start", R"(["not-a-uuid"])", "INVALID_ARGUMENT"},
      {"Start", R"([7])", "INVALID_ARGUMENT"},
      {"Start", R"(["7c9e6679-7425-40de-944b-e07fc1f90ae7"])", "DISCONNECTED"},
      {"Cancel", R"(["x"])", "INVALID_ARGUMENT"},
  };
  for (const auto& c : failures) {
    auto answer = Call(c.method, c.args);
    EXPECT_EQ(answer["error"]["code"], c.code) << c.method << c.args;
    EXPECT_TRUE(answer["data"]["states"].is_null()) << answer.dump();
    EXPECT_EQ(answer["data"]["nextSyncAt"], "");
  }
  // An explicit null is accepted where an ID could stand.
  EXPECT_TRUE(Call("Cancel", R"([null])")["error"].is_null());
}

TEST(SynchronizationGate, OpenedWithoutASchedulerEveryCallIsUnavailable) {
  Synchronization object(Context::Background());
  DispatchTable table;
  object.Register(table);
  object.Ready(nullptr);
  auto call = [&](const char* method) {
    return json::parse(table.Call("Synchronization", method, "[]").body);
  };
  EXPECT_EQ(call("Settings")["error"]["code"], "SYNC_SETTINGS_UNAVAILABLE");
  // Save gets an empty argument list here and answers INVALID, not the UNAVAILABLE that Settings
  // gives.
  EXPECT_EQ(call("Save")["error"]["code"], "SYNC_SETTINGS_INVALID");
  EXPECT_EQ(call("Status")["error"]["code"], "DISCONNECTED");
  EXPECT_EQ(call("Start")["error"]["code"], "DISCONNECTED");
  EXPECT_EQ(call("Cancel")["error"]["code"], "DISCONNECTED");
}

}  // namespace
}  // namespace quorvel::bridge
