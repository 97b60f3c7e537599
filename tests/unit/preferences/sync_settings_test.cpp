/*
 * Checks how synchronization settings are kept as one JSON file in a directory. Saving is judged
 * from outside, by the exact bytes, the mode of the directory and the names left in it, and
 * loading by its values and error. Failures are injected through a file system passed to the
 * store, first when a file is created and then at the rename, to show that the old file survives
 * both. Loading fills in defaults for a missing directory, file or key.
 */
#include "adapters/storage/preferences/sync_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/codes.h"
#include "unit/location/location_test_support.h"

namespace quorvel::preferences {
namespace {

using location::testing::FaultyFileSystem;
using location::testing::ReadText;
using location::testing::TempDir;
using location::testing::WriteText;

// Directory order is unspecified; the callers expect a single name, so it does not matter to them.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Refuses to create files in a chosen directory, as a directory without write
// permission does (tests run as root, which modes do not stop).
class RefusingFileSystem final : public FaultyFileSystem {
 public:
  // The errno reported when a file would be created; 0 lets creation through.
  int refusal = EACCES;
  // Fails later than refusal does: the temporary file already exists and has to be cleaned up.
  bool refuseRename = false;
  Result<platform::UniqueFd> OpenBeneath(int directory, const std::string& relative, int flags,
                                         mode_t mode) override {
    // Opens without O_CREAT still reach the real file system, so reading and opening directories
    // keep working.
    if (refusal && (flags & O_CREAT)) return platform::SystemError("open " + relative, refusal);
    return FaultyFileSystem::OpenBeneath(directory, relative, flags, mode);
  }
  Result<void> RenameAt(int from, const std::string& a, int to, const std::string& b,
                        bool noReplace) override {
    if (refuseRename) return platform::SystemError("rename", EXDEV);
    return FaultyFileSystem::RenameAt(from, a, to, b, noReplace);
  }
};

TEST(SyncSettingsFile, SaveWritesTheExactBytesAndLeavesNoTemporaryFile) {
  TempDir tmp;
  const std::string dir = tmp / "data/nested";
  Sync store(dir);
  // Neither "data" nor "nested" exists yet, so Save has to create the whole path.
  ASSERT_FALSE(store.Save({true, 15, true}));
  EXPECT_EQ(ReadText(dir + "/sync-settings.json"),
            "{\n  \"automatic\": true,\n  \"intervalMinutes\": 15,\n  \"onStartup\": true\n}");
  EXPECT_EQ(Entries(dir), std::vector<std::string>{"sync-settings.json"});
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The directory is created for its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto loaded = store.Load();
  EXPECT_FALSE(loaded.Err);
  EXPECT_EQ(loaded.Values, (synchronization::Settings{true, 15, true}));
  // An interval of 2 minutes is refused as invalid, while 15 passed above.
  EXPECT_TRUE(store.Save({true, 2, true}).Is(kAccountInvalid));
}

TEST(SyncSettingsFile, AFailedSaveChangesNothingAndRemovesItsTemporaryFile) {
  TempDir tmp;
  const std::string before = "{\"automatic\":false,\"intervalMinutes\":30,\"onStartup\":true}";
  WriteText(tmp / "sync-settings.json", before);
  auto fs = std::make_shared<RefusingFileSystem>();
  Sync store(tmp.path(), fs);
  Error refused = store.Save({true, 5, false});
  EXPECT_EQ(platform::ErrnoOf(refused), EACCES);

  // Creation works from here on, so the second save gets as far as the rename and must remove what
  // it wrote.
  fs->refusal = 0;
  fs->refuseRename = true;
  EXPECT_EQ(platform::ErrnoOf(store.Save({true, 5, false})), EXDEV);
  EXPECT_EQ(ReadText(tmp / "sync-settings.json"), before);
  EXPECT_EQ(Entries(tmp.path()), std::vector<std::string>{"sync-settings.json"});
}

TEST(SyncSettingsFile, AMissingDirectoryOrFileGivesTheDefaults) {
  TempDir tmp;
  // The first directory does not exist; the second exists but is empty. Neither is an error.
  for (const auto& dir : {tmp / "absent", tmp.path()}) {
    auto loaded = Sync(dir).Load();
    EXPECT_FALSE(loaded.Err) << loaded.Err.Text();
    EXPECT_EQ(loaded.Values, synchronization::Settings{});
  }
}

TEST(SyncSettingsFile, KeysMissingFromTheFileKeepTheirDefaults) {
  auto loaded = DecodeSyncSettings(R"({"onStartup": true})");
  EXPECT_FALSE(loaded.Err);
  // onStartup comes from the text, whereas false and 5 are the defaults of the two absent keys.
  EXPECT_EQ(loaded.Values, (synchronization::Settings{false, 5, true}));
}

}  // namespace
}  // namespace quorvel::preferences
