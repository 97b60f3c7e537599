// Settings kept by the program itself survive its end: saved over the HTTP
// bridge in one run, read back by the next.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "integration/process/quorvel_process.h"

namespace quorvel::testing {
namespace {

// The empty QUORVEL_MODE unsets the variable for the child, so a mode exported in the shell that
// runs the tests can't select another data directory.
std::map<std::string, std::string> Env(const TempDir& tmp) {
  return {{"APPDATA", tmp / "appdata"}, {"QUORVEL_MODE", ""}};
}

TEST(ProcessSettings, SyncSettingsSurviveARestart) {
  TempDir tmp;
  {
    QuorvelProcess q({"--serve"}, Env(tmp), tmp.path());
    ASSERT_TRUE(q.WaitServing()) << q.Stderr();
    ASSERT_TRUE(q.WaitStarted()["error"].is_null()) << q.Stderr();
    auto saved = q.Call("Synchronization", "Save",
                        R"([{"automatic":true,"intervalMinutes":15,"onStartup":true}])");
    EXPECT_TRUE(saved.body["error"].is_null()) << saved.body.dump();
    // The first run has to be gone before the next one starts, because two processes on one root
    // compete for its storage and the later one comes up without it.
    q.Signal(SIGTERM);
    EXPECT_EQ(q.Wait(), 0);
  }
  // Compared as exact text: key order, two-space indentation and the missing final newline all
  // count.
  EXPECT_EQ(ReadFile(tmp / "appdata/Quorvel/data/sync-settings.json"),
            "{\n  \"automatic\": true,\n  \"intervalMinutes\": 15,\n  \"onStartup\": true\n}");

  QuorvelProcess again({"--serve"}, Env(tmp), tmp.path());
  ASSERT_TRUE(again.WaitServing()) << again.Stderr();
  // Called only for the wait: the settings are asked for once start-up has ended.
  again.WaitStarted();
  auto settings = again.Call("Synchronization", "Settings");
  EXPECT_TRUE(settings.body["error"].is_null()) << settings.body.dump();
  EXPECT_EQ(settings.body["data"],
            (nlohmann::json{{"automatic", true}, {"intervalMinutes", 15}, {"onStartup", true}}));
  auto status = again.Call("Synchronization", "Status");
  EXPECT_EQ(status.body["data"]["states"], nlohmann::json::array()) << status.body.dump();
  EXPECT_EQ(status.body["data"]["nextSyncAt"].get<std::string>().size(), 20u);
  again.Signal(SIGTERM);
  EXPECT_EQ(again.Wait(), 0);
  EXPECT_EQ(again.Stderr(), "");
}

}  // namespace
}  // namespace quorvel::testing
