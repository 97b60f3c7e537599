/*
 * Checks the bridge's Storage object by calling its methods by name through a dispatch table, and
 * checks the mapping from errors to the codes and Chinese messages it answers with. Arguments go
 * in as a JSON array, and the answer is an object whose error is null on success. The object is
 * registered first and then given its services through Ready. The service and database behind it
 * come from StorageFixture, while a scripted desktop plays the folder dialog.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "bridge/storage.h"
#include "bridge/unavailable.h"
#include "modules/storage/errors.h"
#include "unit/storage/storage_fixture.h"

namespace quorvel::bridge {
namespace {

using json = nlohmann::ordered_json;
using storage::testing::StorageFixture;

// Plays the folder dialog: PickFolder records the title it was given and returns whatever answer
// holds at that moment, so a test can change the choice between calls.
class FolderDesktop final : public shell::Desktop {
 public:
  void Emit(std::string_view, std::string_view) override {}
  Error OpenURL(const std::string&) override { return shell::kUnsupported; }
  void Quit() override {}
  void SetTheme(shell::Theme) override {}
  Result<std::string> PickFolder(const Context&, const std::string& title) override {
    titles.push_back(title);
    return answer;
  }
  Result<std::string> SaveFile(const Context&, const std::string&, const std::string&) override {
    return shell::kUnsupported;
  }
  Result<std::vector<std::string>> OpenFiles(const Context&, const std::string&) override {
    return shell::kUnsupported;
  }
  // Starts as a cancelled dialog, so a test has to set a path before a folder counts as chosen.
  Result<std::string> answer = shell::kDialogCanceled;
  std::vector<std::string> titles;
};

TEST(StorageFailures, TheTableInItsOrder) {
  struct Case {
    Error err;
    const char* code;
    const char* message;
  };
  // The wrapped error shows that the mapping looks through added context. The joined one holds
  // both a busy and a deadline error and must come out as STORAGE_BUSY, so busy takes precedence
  // over the timeout.
  const Case cases[] = {
      {storage::kInvalidSettings, "STORAGE_INVALID", "请检查清理范围和保留天数。"},
      {Wrap("move", storage::kInvalidDestination), "STORAGE_DESTINATION",
       "请选择可写的本地目录；其中不能已有 Quorvel-data，也不能位于当前数据目录内。"},
      {storage::kInsufficientSpace, "STORAGE_SPACE", "目标磁盘空间不足，请更换位置。"},
      {Error::Join({storage::kOperationInProgress, DeadlineExceeded}), "STORAGE_BUSY",
       "有操作或写信窗口尚未完成，请稍后重试。"},
      {DeadlineExceeded, "STORAGE_TIMEOUT", "存储操作尚未完成，请稍后刷新查看。"},
      {storage::kUnavailable, "STORAGE_UNAVAILABLE",
       "无法操作本地存储，请检查目录权限、磁盘连接及剩余空间。"},
      {kStorageUnavailable, "STORAGE_UNAVAILABLE",
       "无法操作本地存储，请检查目录权限、磁盘连接及剩余空间。"},
      {Canceled, "STORAGE_UNAVAILABLE", "无法操作本地存储，请检查目录权限、磁盘连接及剩余空间。"},
  };
  for (const auto& c : cases) {
    auto failure = StorageFailureOf(c.err);
    ASSERT_TRUE(failure) << c.code;
    EXPECT_EQ(failure->Code, c.code);
    EXPECT_EQ(failure->Message, c.message);
  }
  // An empty error is success and maps to no failure at all.
  EXPECT_FALSE(StorageFailureOf({}));
}

class StorageObject : public StorageFixture {
 protected:
  // The services hold a plain pointer to desktop, which is declared before object and so outlives
  // it. Tests that leave out restart pass an empty function and must not call Restart.
  void Open(std::function<Result<void>()> restart = nullptr) {
    object.Register(table);
    object.Ready(
        std::make_shared<StorageServices>(StorageServices{service, &desktop, std::move(restart)}));
  }
  json Call(const std::string& method, const std::string& args = "[]") {
    auto result = table.Call("Storage", method, args);
    // A refused operation still counts as Ran; its refusal is in the body's error. Any other
    // status means that the call did not reach the method properly.
    EXPECT_EQ(result.status, CallStatus::Ran) << method;
    return json::parse(result.body);
  }

  FolderDesktop desktop;
  Storage object{Context::Background()};
  DispatchTable table;
};

TEST_F(StorageObject, StatusCarriesEveryFigure) {
  Open();
  auto status = Call("Status");
  ASSERT_TRUE(status["error"].is_null()) << status.dump();
  const auto& data = status["data"];
  EXPECT_EQ(data["directory"], dataDirectory());
  EXPECT_EQ(data["pendingDirectory"], "");
  EXPECT_EQ(data["usage"]["cleanableAttachments"], storage::testing::kReceivedFile);
  // 50 + 30 = 80 bytes. The first analysis has only 46 characters, so this also shows that the
  // figure counts UTF-8 bytes and not characters.
  EXPECT_EQ(data["usage"]["analysisBytes"],
            storage::testing::kConnectedAnalysis + storage::testing::kDisconnectedAnalysis);
  // Nothing has been saved in this test, so these are the defaults.
  EXPECT_EQ(data["settings"], (json{{"automatic", false},
                                    {"retentionDays", 30},
                                    {"images", true},
                                    {"attachments", true},
                                    {"temporary", true}}));
  // The ordered JSON type keeps the keys as they were written, so this comparison fixes their
  // order as well as their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : data.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"directory", "pendingDirectory", "totalBytes",
                                            "temporaryBytes", "diskTotal", "diskFree", "usage",
                                            "settings", "lastCleanedAt", "notice"}));
}

TEST_F(StorageObject, CleanAndSettingsThroughTheObject) {
  Open();
  auto cleaned = Call("Clean", R"(["images"])");
  EXPECT_TRUE(cleaned["error"].is_null()) << cleaned.dump();
  EXPECT_EQ(cleaned["data"]["notice"], "");
  auto misspelt = Call("Clean", R"(["imagse"])");
  EXPECT_EQ(misspelt["error"]["code"], "STORAGE_INVALID");
  EXPECT_EQ(misspelt["error"]["message"], "请检查清理范围和保留天数。");
  // A number in place of the category is answered like an unknown category, not as a failed
  // dispatch.
  EXPECT_EQ(Call("Clean", R"([3])")["error"]["code"], "STORAGE_INVALID");

  auto saved = Call("Save", R"([{"automatic":true,"retentionDays":90,"images":false,)"
                            R"("attachments":true,"temporary":false}])");
  EXPECT_TRUE(saved["error"].is_null()) << saved.dump();
  EXPECT_EQ(saved["data"]["settings"]["retentionDays"], 90);
  // Automatic cleaning with all three categories off is refused with the same code as a misspelt
  // category.
  EXPECT_EQ(Call("Save", R"([{"automatic":true,"retentionDays":7,"images":false,)"
                         R"("attachments":false,"temporary":false}])")["error"]["code"],
            "STORAGE_INVALID");
}

TEST_F(StorageObject, StatusDuringACleaningIsBusy) {
  Open();
  // Set before the thread starts, because the store reads it without a lock.
  held->hold = true;
  std::thread cleaning([&] { EXPECT_TRUE(Call("Clean", R"(["all"])")["error"].is_null()); });
  held->WaitEntered();
  auto busy = Call("Status");
  EXPECT_EQ(busy["error"]["code"], "STORAGE_BUSY");
  // Has to come before the join, since the held cleaning cannot finish until it is released.
  held->Release();
  cleaning.join();
}

TEST_F(StorageObject, ChoosingALocationPlansTheMove) {
  Open();
  // The dialog is cancelled here, which is not an error: the answer carries the status with no
  // move planned.
  auto unchanged = Call("ChooseLocation");
  EXPECT_TRUE(unchanged["error"].is_null()) << unchanged.dump();
  EXPECT_EQ(unchanged["data"]["pendingDirectory"], "");
  ASSERT_EQ(desktop.titles.size(), 1u);
  EXPECT_EQ(desktop.titles[0], "选择数据保存位置");

  // The data directory in use cannot be its own destination.
  desktop.answer = dataDirectory();
  EXPECT_EQ(Call("ChooseLocation")["error"]["code"], "STORAGE_DESTINATION");

  location::testing::TempDir elsewhere;
  // The test's temporary directory may be a RAM disk, which a move refuses.
  fs->drive = platform::DriveType::Fixed;
  desktop.answer = elsewhere.path();
  auto planned = Call("ChooseLocation");
  EXPECT_TRUE(planned["error"].is_null()) << planned.dump();
  // The plan names a Quorvel-data directory below the chosen folder, not the folder itself.
  EXPECT_EQ(planned["data"]["pendingDirectory"], elsewhere.path() + "/Quorvel-data");
  auto cancelled = Call("CancelMove");
  EXPECT_EQ(cancelled["data"]["pendingDirectory"], "");
}

TEST_F(StorageObject, RestartAnswersWithTheRestartsOutcome) {
  Error outcome = storage::kOperationInProgress;
  // Captures outcome by reference, so the assignment further down changes what the second Restart
  // call returns.
  Open([&outcome]() -> Result<void> { return outcome; });
  EXPECT_EQ(Call("Restart")["error"]["code"], "STORAGE_BUSY") << "the composer is open";
  outcome = {};
  auto restarted = Call("Restart");
  EXPECT_TRUE(restarted["error"].is_null());
  // A successful restart has no data key at all, unlike the status answers, so callers must not
  // expect one.
  EXPECT_FALSE(restarted.contains("data"));
}

TEST(StorageGate, WithoutAServiceEveryMethodIsUnavailable) {
  Storage object(Context::Background());
  DispatchTable table;
  object.Register(table);
  // Ready with null leaves the object registered but without a service, and its methods must still
  // answer with an error body.
  object.Ready(nullptr);
  // The one-string argument list also goes to methods that are called without arguments elsewhere;
  // the absent service decides the answer for each.
  for (const char* method : {"Status", "Clean", "ChooseLocation", "CancelMove", "Restart"}) {
    auto answer = json::parse(table.Call("Storage", method, R"(["all"])").body);
    EXPECT_EQ(answer["error"]["code"], "STORAGE_UNAVAILABLE") << method;
  }
}

}  // namespace
}  // namespace quorvel::bridge
