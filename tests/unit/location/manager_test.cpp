/*
 * Runs the location Manager against real temporary directories, with FaultyFileSystem injecting
 * failures. A move takes two steps: PlanMove only records the target in storage.json, and
 * ApplyPending, here mostly called by a later Manager, copies, verifies, switches the
 * configuration and then removes the old copy. The tests compare file contents before and after to
 * show which copy survives each failure. A Manager holds a lock on its root, so a test must close
 * or destroy one before it opens the next.
 */
#include "adapters/storage/location/manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "adapters/storage/location/errors.h"
#include "location_test_support.h"

namespace quorvel::location {
namespace {

using testing::FaultyFileSystem;
using testing::MakeDatabase;
using testing::ReadText;
using testing::TempDir;
using testing::WriteText;

// A storage root whose data directory holds a database and a few nested files.
struct Fixture {
  // Declared first because the paths below are built from it in declaration order; it is also
  // destroyed last.
  TempDir tmp;
  std::string root = tmp / "Quorvel";
  std::string data = root + "/data";
  std::string disk = tmp / "disk";
  std::string target = disk + "/Quorvel-data";
  std::shared_ptr<FaultyFileSystem> fs = std::make_shared<FaultyFileSystem>();

  Fixture() {
    MakeDatabase(data + "/mailbox.db");
    WriteText(data + "/sync-settings.json", R"({"interval":15})");
    WriteText(data + "/oauth/account-1", std::string(300000, 'k'));
    WriteText(data + "/opened-attachments/2026/report.pdf", "pdf bytes");
    std::filesystem::create_directories(data + "/custom-accounts");
    std::filesystem::create_directories(disk);
  }

  // Returns null after recording a failure, so a test that goes on to use the result should assert
  // it first.
  std::unique_ptr<Manager> Open() {
    auto manager = Manager::Open(root, fs);
    EXPECT_TRUE(manager) << manager.error().Text();
    return manager ? std::move(*manager) : nullptr;
  }

  // Every regular file below `dir` as relative path → content.
  static std::map<std::string, std::string> Files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
      // Directories are left out, so an empty one such as custom-accounts needs a check of its
      // own.
      if (e.is_regular_file()) {
        files[std::filesystem::relative(e.path(), dir).string()] = ReadText(e.path().string());
      }
    }
    return files;
  }

  bool TransferLeftovers() const {
    // Looks beside the target, on the destination disk, where an unfinished copy would be left
    // behind.
    for (const auto& e : std::filesystem::directory_iterator(disk)) {
      if (e.path().filename().string().starts_with(".quorvel-transfer-")) return true;
    }
    return false;
  }
};

TEST(LocationManager, MissingConfigurationGivesDefaults) {
  Fixture f;
  auto m = f.Open();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Directory(), f.data);
  EXPECT_EQ(m->Configuration().Cleaning, Settings{});
  EXPECT_FALSE(std::filesystem::exists(f.root + "/storage.json")) << "nothing is written";
  auto snapshot = m->TakeSnapshot(Context::Background());
  ASSERT_TRUE(snapshot) << snapshot.error().Text();
  // The length of "pdf bytes", the one file under opened-attachments.
  EXPECT_EQ(snapshot->TemporaryBytes, 9);
  // These three numbers are the sizes of the plain files; the total must be larger because the
  // database counts as well.
  EXPECT_GT(snapshot->TotalBytes, 300000 + 9 + 15);
  EXPECT_GT(snapshot->DiskTotal, 0);
}

TEST(LocationManager, RefusedConfigurationIsLeftUntouched) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"extra key", R"({"version": 1, "extra": true})"},
      {"two objects", R"({"version": 1} {"version": 1})"},
      {"16385 bytes", "{" + std::string(16383, ' ') + "}"},
      {"automatic with no category",
       R"({"settings": {"automatic": true, "images": false, "attachments": false, "temporary": false}})"},
  };
  for (const auto& c : cases) {
    Fixture f;
    WriteText(f.root + "/storage.json", c.text);
    auto m = Manager::Open(f.root, f.fs);
    // The whole open fails; falling back to defaults would risk overwriting a file the user may
    // want to repair.
    ASSERT_FALSE(m) << c.name;
    EXPECT_TRUE(m.error().Is(kInvalidSettings)) << c.name << ": " << m.error().Text();
    EXPECT_EQ(ReadText(f.root + "/storage.json"), c.text) << c.name;
    // The lock was given back with the failure.
    f.fs = std::make_shared<FaultyFileSystem>();
    std::filesystem::remove(f.root + "/storage.json");
    // Opens with defaults now that the refused file is gone, which works only if the failed
    // attempt released the root.
    EXPECT_TRUE(Manager::Open(f.root, f.fs)) << c.name;
  }
}

TEST(LocationManager, SecondOpenOnTheSameRootIsBusyUntilClose) {
  Fixture f;
  auto first = f.Open();
  auto second = Manager::Open(f.root, f.fs);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(kOperationInProgress));
  first->Close();
  // A second Close must do no harm. The Manager object still exists when the next open succeeds,
  // so it is Close, not the destructor, that frees the root.
  first->Close();
  EXPECT_TRUE(Manager::Open(f.root, f.fs));
}

TEST(LocationManager, DataDirectoryElsewhereMustHoldTheDatabase) {
  Fixture f;
  std::filesystem::create_directories(f.tmp / "empty");
  // The path is spliced into the JSON unescaped, which works as long as the temporary path has no
  // quotes or backslashes.
  WriteText(f.root + "/storage.json", R"({"directory": ")" + (f.tmp / "empty") + R"("})");
  auto m = Manager::Open(f.root, f.fs);
  ASSERT_FALSE(m);
  // An empty directory could mean an unmounted disk or lost data, so it must not be taken for a
  // fresh start.
  EXPECT_TRUE(m.error().Is(kUnavailable)) << m.error().Text();
}

TEST(LocationManager, SettingsAreSavedAndReadBack) {
  Fixture f;
  {
    auto m = f.Open();
    EXPECT_TRUE(m->SaveSettings(Settings{true, 7, true, false, false}));
    // Automatic cleaning with nothing to clean is refused, as it is when read from storage.json.
    auto refused = m->SaveSettings(Settings{true, 7, false, false, false});
    EXPECT_TRUE(refused.error().Is(kInvalidSettings));
    EXPECT_TRUE(m->SaveSettings(Settings{false, 90, false, false, false}).has_value());
    EXPECT_TRUE(m->MarkCleaned("2026-03-04T05:06:07Z"));
  }
  // The inner scope has destroyed the first Manager, so these values can only come from the disk.
  // Both survive, which shows that MarkCleaned does not write back older settings.
  auto m = f.Open();
  EXPECT_EQ(m->Configuration().Cleaning, (Settings{false, 90, false, false, false}));
  EXPECT_EQ(m->Configuration().LastCleaned, "2026-03-04T05:06:07Z");
  for (const auto& e : std::filesystem::directory_iterator(f.root)) {
    // The dash matters: storage.json itself does not start with this prefix.
    EXPECT_FALSE(e.path().filename().string().starts_with("storage-")) << "temporary file left";
  }
}

TEST(LocationManager, FailedFlushAfterTheRenameKeepsMemoryAsOnDisk) {
  Fixture f;
  auto m = f.Open();
  // Makes the flush of the root directory fail. By then the new storage.json has already been
  // renamed into place, so going back to the old values in memory would contradict the disk.
  f.fs->unflushable = f.root;
  const Settings next{true, 7, true, false, false};
  EXPECT_FALSE(m->SaveSettings(next)) << "the flush failure is reported";
  EXPECT_EQ(m->Configuration().Cleaning, next);
  EXPECT_FALSE(m->MarkCleaned("2026-03-04T05:06:07Z"));
  EXPECT_EQ(m->Configuration().LastCleaned, "2026-03-04T05:06:07Z");
  m.reset();
  f.fs->unflushable.reset();
  auto again = f.Open();
  // Read from storage.json by a new Manager, so this confirms that the values kept in memory were
  // the ones on disk.
  EXPECT_EQ(again->Configuration().Cleaning, next);
  EXPECT_EQ(again->Configuration().LastCleaned, "2026-03-04T05:06:07Z");
}

TEST(LocationManager, MoveWhoseConfigurationIsNotFlushedUsesTheTargetAndKeepsTheOldCopy) {
  Fixture f;
  {
    auto m = f.Open();
    ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk));
  }
  auto before = Fixture::Files(f.data);
  auto m = f.Open();
  // Set only after planning, so that the failure hits the configuration switch inside
  // ApplyPending.
  f.fs->unflushable = f.root;
  ASSERT_TRUE(m->ApplyPending(Context::Background()));
  EXPECT_EQ(m->Directory(), f.target) << "storage.json names the target already";
  EXPECT_TRUE(m->Pending().empty());
  // An unflushed rename may be lost in a power cut, which would bring back a storage.json that
  // names the old directory. The old copy therefore has to stay, although the move itself counts
  // as done.
  EXPECT_EQ(m->Notice(), kOldCopyLeftNotice);
  EXPECT_EQ(Fixture::Files(f.data), before) << "the old copy stays";
  EXPECT_EQ(Fixture::Files(f.target), before);
  m.reset();
  f.fs->unflushable.reset();
  EXPECT_EQ(f.Open()->Directory(), f.target);
}

TEST(LocationManager, PlanMoveRefusesBadDestinations) {
  Fixture f;
  auto m = f.Open();
  std::filesystem::create_directories(f.data + "/inner");
  std::filesystem::create_directories(f.tmp / "taken/Quorvel-data");
  struct Case {
    const char* name;
    std::string folder;
  };
  // Two of these would place the copy inside the data being copied. The "taken" folder is refused
  // because of the Quorvel-data already in it, since that is the name a move creates.
  const Case cases[] = {
      {"the data directory", f.data},
      {"a folder inside it", f.data + "/inner"},
      {"a folder that already holds Quorvel-data", f.tmp / "taken"},
      {"a relative path", "disk"},
      {"a path not in clean form", f.disk + "/"},
      {"a folder that does not exist", f.tmp / "missing"},
  };
  for (const auto& c : cases) {
    auto planned = m->PlanMove(Context::Background(), c.folder);
    ASSERT_FALSE(planned) << c.name;
    EXPECT_TRUE(planned.error().Is(kInvalidDestination))
        << c.name << ": " << planned.error().Text();
  }
  // Overrides the drive type for the same folder that the other tests move to successfully, so the
  // type alone causes the refusal.
  f.fs->drive = platform::DriveType::Network;
  EXPECT_TRUE(m->PlanMove(Context::Background(), f.disk).error().Is(kInvalidDestination))
      << "network volume";
  f.fs->drive = platform::DriveType::Ram;
  EXPECT_TRUE(m->PlanMove(Context::Background(), f.disk).error().Is(kInvalidDestination))
      << "RAM disk";
  f.fs->drive.reset();
  // One TiB in total with 64 MiB free. The fixture holds far less than that, so planning must ask
  // for a reserve beyond the size of the data.
  f.fs->space = platform::DiskSpace{1ull << 40, 64ull * 1024 * 1024};
  EXPECT_TRUE(m->PlanMove(Context::Background(), f.disk).error().Is(kInsufficientSpace));
  EXPECT_TRUE(m->Pending().empty());
  // Refused plans write nothing, so the root still has no configuration file.
  EXPECT_FALSE(std::filesystem::exists(f.root + "/storage.json"));
}

TEST(LocationManager, PlannedMoveIsCarriedOutVerified) {
  Fixture f;
  auto before = Fixture::Files(f.data);
  // Taken before the move, because the old file is gone by the time the times are compared.
  struct stat original {};
  ::stat((f.data + "/oauth/account-1").c_str(), &original);
  {
    auto m = f.Open();
    ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk));
    EXPECT_EQ(m->Pending(), f.target);
    EXPECT_FALSE(std::filesystem::exists(f.target)) << "nothing is copied when planning";
    // Cancelling must leave the root ready for a new plan, which the next steps make and then
    // carry out.
    ASSERT_TRUE(m->CancelMove());
    EXPECT_TRUE(m->Pending().empty());
    ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk));
  }
  auto m = f.Open();
  EXPECT_EQ(m->Pending(), f.target);
  auto applied = m->ApplyPending(Context::Background());
  ASSERT_TRUE(applied) << applied.error().Text();
  EXPECT_EQ(m->Directory(), f.target);
  EXPECT_TRUE(m->Pending().empty());
  EXPECT_EQ(m->Notice(), kMovedNotice);
  EXPECT_EQ(Fixture::Files(f.target), before);
  // Files skips empty directories, so this is the check that they are carried over too.
  EXPECT_TRUE(std::filesystem::is_directory(f.target + "/custom-accounts"));
  EXPECT_FALSE(std::filesystem::exists(f.data)) << "the verified old copy is removed";
  EXPECT_FALSE(f.TransferLeftovers());
  struct stat copied {};
  ::stat((f.target + "/oauth/account-1").c_str(), &copied);
  // The copy keeps the modification time of the source; whole seconds are enough here.
  EXPECT_EQ(copied.st_mtim.tv_sec, original.st_mtim.tv_sec);
  // Only the owner may read or write the copied file.
  EXPECT_EQ(copied.st_mode & 0777, 0600u);
  // The new location is what the next start uses.
  m.reset();
  auto again = f.Open();
  EXPECT_EQ(again->Directory(), f.target);
  // The notice belongs to the run that made the move and is not repeated at the next start.
  EXPECT_TRUE(again->Notice().empty());
}

// One way to make a move fail. The stage function runs after the move is planned and before the
// Manager that applies it is opened.
struct MoveFault {
  const char* name;
  std::function<void(Fixture&)> stage;
};

TEST(LocationManager, FailedMoveLeavesTheOldDirectoryInUseAndUntouched) {
  const MoveFault faults[] = {
      {"the target appears meanwhile",
       [](Fixture& f) { std::filesystem::create_directories(f.target); }},
      {"too little space",
       [](Fixture& f) {
         f.fs->space = platform::DiskSpace{1ull << 40, 4096};
       }},
      {"an unreadable file", [](Fixture& f) { f.fs->unreadable = "oauth/account-1"; }},
      {"a corrupt database",
       [](Fixture& f) { WriteText(f.data + "/mailbox.db", std::string(8192, 'x')); }},
      {"the database is missing",
       [](Fixture& f) { std::filesystem::remove(f.data + "/mailbox.db"); }},
      {"a symbolic link in the data",
       [](Fixture& f) { std::filesystem::create_symlink("/etc/passwd", f.data + "/oauth/link"); }},
      {"an exception in the middle", [](Fixture& f) { f.fs->throwingCheck = true; }},
  };
  for (const auto& fault : faults) {
    Fixture f;
    {
      auto m = f.Open();
      ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk)) << fault.name;
    }
    fault.stage(f);
    // Taken after the fault is staged, so damage done on purpose is part of the expected state and
    // only changes made by the move show up.
    auto before = Fixture::Files(f.data);
    std::string config = ReadText(f.root + "/storage.json");
    // Opening succeeds even when the database is missing, since the data directory is still the
    // default one; the fault must surface in ApplyPending.
    auto m = f.Open();
    auto applied = m->ApplyPending(Context::Background());
    // For the throwing check this also proves that the exception is turned into an error and does
    // not escape.
    EXPECT_FALSE(applied) << fault.name;
    EXPECT_EQ(m->Notice(), kMoveFailedNotice) << fault.name;
    EXPECT_EQ(m->Directory(), f.data) << fault.name;
    EXPECT_EQ(m->Pending(), f.target) << fault.name << ": the next start tries again";
    EXPECT_EQ(Fixture::Files(f.data), before) << fault.name;
    // Compared byte for byte: a failed move must not rewrite the configuration, which is what
    // keeps the plan alive.
    EXPECT_EQ(ReadText(f.root + "/storage.json"), config) << fault.name;
    EXPECT_FALSE(f.TransferLeftovers()) << fault.name;
  }
}

TEST(LocationManager, CancelledMoveStopsAndCleansUp) {
  Fixture f;
  {
    auto m = f.Open();
    ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk));
  }
  auto m = f.Open();
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the move begins, so the outcome does not depend on timing.
  cancel();
  EXPECT_TRUE(m->ApplyPending(ctx).error().Is(Canceled));
  EXPECT_FALSE(std::filesystem::exists(f.target));
  EXPECT_FALSE(f.TransferLeftovers());
  EXPECT_TRUE(std::filesystem::exists(f.data + "/mailbox.db"));
}

TEST(LocationManager, OldCopyThatCannotBeReverifiedStays) {
  Fixture f;
  {
    auto m = f.Open();
    ASSERT_TRUE(m->PlanMove(Context::Background(), f.disk));
  }
  auto before = Fixture::Files(f.data);
  // Opens of that path: the source for copying, the copy read back, then the
  // old file re-verified before removal, which is the one that fails.
  f.fs->unreadable = "oauth/account-1";
  // The count covers both trees, because the file has the same relative path in the source and in
  // the copy.
  f.fs->unreadableFromOpen = 3;
  auto m = f.Open();
  // The new copy was verified and is in use by then, so failing to recheck the old one changes the
  // notice but not the result.
  ASSERT_TRUE(m->ApplyPending(Context::Background()));
  EXPECT_EQ(m->Directory(), f.target);
  EXPECT_EQ(m->Notice(), kOldCopyLeftNotice);
  EXPECT_EQ(Fixture::Files(f.data), before) << "nothing of the old copy is removed";
  EXPECT_EQ(Fixture::Files(f.target), before);
}

TEST(LocationManager, ClearTemporaryKeepsRecentFilesAndReportsLockedOnes) {
  Fixture f;
  auto m = f.Open();
  std::string folder = f.data + "/opened-attachments";
  WriteText(folder + "/old.txt", "old");
  WriteText(folder + "/nested/older.txt", "older");
  WriteText(folder + "/recent.txt", "recent");
  // Sets both times to the given number of seconds ago. It has to run after WriteText, which would
  // make the file recent again.
  auto age = [](const std::string& path, int seconds) {
    struct utimbuf times {};
    times.actime = times.modtime = ::time(nullptr) - seconds;
    ::utime(path.c_str(), &times);
  };
  age(folder + "/old.txt", 7200);
  age(folder + "/nested/older.txt", 7200);
  age(folder + "/recent.txt", 30);
  age(folder + "/2026/report.pdf", 7200);
  // An hour ahead, so the time passed in spares no file by itself; recent.txt survives because of
  // a separate minimum age.
  std::int64_t future = ::time(nullptr) + 3600;

  f.fs->failRemovals = true;
  // Files that cannot be removed are reported as an error. They are all still there, which lets
  // the next call show the normal result.
  EXPECT_TRUE(m->ClearTemporary(Context::Background(), future).error().Is(kOperationInProgress));
  f.fs->failRemovals = false;

  // Reaches into subfolders: nested/older.txt goes, while the folder that held it stays.
  ASSERT_TRUE(m->ClearTemporary(Context::Background(), future));
  EXPECT_FALSE(std::filesystem::exists(folder + "/old.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/nested/older.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/recent.txt")) << "30 seconds old is kept";
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/nested")) << "folders stay";

  std::filesystem::remove_all(folder);
  EXPECT_TRUE(m->ClearTemporary(Context::Background(), future)) << "no folder, nothing to do";

  // Something else in the folder's place is never followed or touched.
  std::filesystem::create_directories(f.tmp / "elsewhere");
  WriteText(f.tmp / "elsewhere/old.txt", "old");
  age(f.tmp / "elsewhere/old.txt", 7200);
  std::filesystem::create_directory_symlink(f.tmp / "elsewhere", folder);
  // Following the link would delete old.txt, which is old enough to be cleared, so its survival
  // shows that nothing behind the link was touched.
  EXPECT_TRUE(m->ClearTemporary(Context::Background(), future).error().Is(kInvalidDestination));
  EXPECT_TRUE(std::filesystem::exists(f.tmp / "elsewhere/old.txt"));
  // Removes the link and not the directory it points to, which frees the name for a plain file.
  std::filesystem::remove(folder);
  WriteText(folder, "a file");
  EXPECT_TRUE(m->ClearTemporary(Context::Background(), future).error().Is(kInvalidDestination));
}

}  // namespace
}  // namespace quorvel::location
