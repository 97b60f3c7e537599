/*
 * Exercises the platform layer against the real system: environment variables, temporary
 * directories, forked children and /proc, with fixed text only for the mount table and the file
 * system names. Children started by fork leave through _exit or exec, so they never run on into
 * the remaining tests. The spawn test starts this same test binary again with a filter that
 * selects one test; that child receives a path through an environment variable, writes the list of
 * its open descriptors there, and the parent polls for the file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/directories.h"
#include "platform/errno_error.h"
#include "platform/instance_lock.h"
#include "platform/process.h"
#include "platform/volumes.h"

namespace quorvel::platform {
namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the generated name over the six X characters, so the pattern has to be a
    // modifiable string.
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quorvel-platform-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An empty variable and a relative XDG path are passed over like an unset one, and the trailing
// slash of "/home/u/" is not doubled in the result. The cases change the environment of the whole
// test process, and the last one leaves all three variables unset for whatever runs later.
TEST(ApplicationDataDirectory, PrefersAppDataThenXdgThenHome) {
  struct Case {
    const char* name;
    const char* appData;
    const char* xdg;
    const char* home;
    const char* want;  // null: failure
  };
  const Case cases[] = {
      {"APPDATA wins", "/a/roaming", "/x/data", "/home/u", "/a/roaming"},
      {"empty APPDATA falls through", "", "/x/data", "/home/u", "/x/data"},
      {"relative XDG ignored", nullptr, "rel/data", "/home/u", "/home/u/.local/share"},
      {"home default", nullptr, nullptr, "/home/u/", "/home/u/.local/share"},
      {"nothing usable", nullptr, nullptr, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Null removes the variable and "" sets it empty, which keeps "not set" and "set but empty"
    // apart as cases.
    auto set = [](const char* name, const char* value) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("APPDATA", c.appData);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    auto dir = ApplicationDataDirectory();
    if (c.want) {
      ASSERT_TRUE(dir) << c.name;
      EXPECT_EQ(*dir, c.want) << c.name;
    } else {
      EXPECT_FALSE(dir) << c.name;
    }
  }
}

TEST(FinalPath, ResolvesLinksOfAnOpenDirectory) {
  TempDir tmp;
  std::filesystem::create_directory(tmp.path() + "/real");
  std::filesystem::create_directory_symlink(tmp.path() + "/real", tmp.path() + "/link");
  // open follows the link, so the descriptor refers to "real" although the path given ends in
  // "link".
  int fd = ::open((tmp.path() + "/link").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto path = FinalPath(fd);
  ::close(fd);
  ASSERT_TRUE(path);
  // The temporary directory may itself be reached through links, so the expected path is made
  // canonical before "/real" is added.
  EXPECT_EQ(*path, std::filesystem::canonical(tmp.path()).string() + "/real");
}

TEST(InstanceLock, SecondHolderIsRefusedUntilRelease) {
  TempDir tmp;
  auto first = InstanceLock::Acquire(tmp.path());
  ASSERT_TRUE(first);
  // Both attempts come from one process, so the lock has to exclude a second holder inside the
  // process as well. The variable first must stay alive up to this line for the refusal to mean
  // anything.
  EXPECT_FALSE(InstanceLock::Acquire(tmp.path()));
  first->Release();
  EXPECT_TRUE(InstanceLock::Acquire(tmp.path()));
}

TEST(InstanceLock, DescriptorIsNotInheritedAcrossExec) {
  TempDir tmp;
  auto lock = InstanceLock::Acquire(tmp.path());
  ASSERT_TRUE(lock);
  // A child that execs must not keep the lock alive: flock(1)-free check via
  // /proc of the exec'd shell listing its descriptors.
  std::string lockPath = tmp.path() + "/storage.lock";
  pid_t child = ::fork();
  // The shell exits with 1 if a descriptor links to the lock file and 0 if none does; 2 means that
  // exec itself failed. _exit skips the exit handlers and buffered output that the child copied
  // from the parent.
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c",
            ("for f in /proc/self/fd/*; do [ \"$(readlink $f)\" = '" + lockPath +
             "' ] && exit 1; done; exit 0")
                .c_str(),
            static_cast<char*>(nullptr));
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child killed by a signal has no exit status, so this is checked before WEXITSTATUS is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// FUSE types do not share one answer: "fuseblk" counts as a fixed disk, while "fuse.sshfs",
// "fuse.rclone" and "fuse.gvfsd-fuse" count as network.
TEST(Volumes, ClassifiesFileSystemTypes) {
  struct Case {
    const char* type;
    DriveType want;
  };
  const Case cases[] = {
      {"ext4", DriveType::Fixed},          {"btrfs", DriveType::Fixed},
      {"vfat", DriveType::Fixed},          {"fuseblk", DriveType::Fixed},
      {"overlay", DriveType::Fixed},       {"nfs4", DriveType::Network},
      {"nfs", DriveType::Network},         {"cifs", DriveType::Network},
      {"smb3", DriveType::Network},        {"fuse.sshfs", DriveType::Network},
      {"fuse.rclone", DriveType::Network}, {"fuse.gvfsd-fuse", DriveType::Network},
      {"davfs", DriveType::Network},       {"9p", DriveType::Network},
      {"iso9660", DriveType::Optical},     {"udf", DriveType::Optical},
      {"tmpfs", DriveType::Ram},           {"ramfs", DriveType::Ram},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyFileSystem(c.type), c.want) << c.type;
}

TEST(Volumes, InnermostAndLatestMountWins) {
  // The fields between the options and the lone "-" vary from none to two here, so the type must
  // be found from the separator and not from a fixed column. A space in a mount point is written
  // as \040, which has to be decoded before "/mnt/share two/q" can match.
  const char* table =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:40 / /mnt/share rw - nfs4 srv:/x rw\n"
      "31 22 0:41 / /mnt/share\\040two rw - cifs //srv/y rw\n"
      "32 22 0:42 / /media/disk rw - tmpfs tmpfs rw\n"
      "33 22 8:17 / /media/disk rw shared:5 master:2 - vfat /dev/sdb1 rw\n";
  struct Case {
    const char* path;
    const char* want;
  };
  // A mount point matches whole path components: "/mnt/sharex" is not under "/mnt/share" and falls
  // back to the root's ext4. "/media/disk" is mounted twice, and the later vfat hides the earlier
  // tmpfs.
  const Case cases[] = {
      {"/home/u/data", "ext4"}, {"/mnt/share/q", "nfs4"}, {"/mnt/share two/q", "cifs"},
      {"/mnt/sharex", "ext4"},  {"/media/disk", "vfat"},  {"/media/disk/Quorvel-data", "vfat"},
  };
  for (const auto& c : cases) {
    auto type = MountFileSystemType(table, c.path);
    ASSERT_TRUE(type) << c.path;
    EXPECT_EQ(*type, c.want) << c.path;
  }
}

TEST(Volumes, RealVolumeHasSpaceAndAType) {
  TempDir tmp;
  auto space = VolumeSpace(tmp.path());
  ASSERT_TRUE(space);
  EXPECT_GT(space->total, 0u);
  EXPECT_LE(space->available, space->total);
  // Which type comes back depends on the machine, so the test asks only that one is found.
  EXPECT_TRUE(VolumeDriveType(std::filesystem::canonical(tmp.path()).string()));
}

TEST(WaitForProcessExit, EndedAndMissingProcesses) {
  pid_t child = ::fork();
  if (child == 0) {
    ::usleep(200 * 1000);
    ::_exit(0);
  }
  // The child has not been reaped yet, so its identifier still exists after it exits. The wait
  // must report such an ended process as finished instead of running into the ten seconds.
  auto waited = WaitForProcessExit(Context::Background(), static_cast<std::uint32_t>(child),
                                   std::chrono::seconds(10));
  EXPECT_TRUE(waited) << waited.error().Text();
  ::waitpid(child, nullptr, 0);
  // Reaped: the identifier names nothing now.
  auto gone = WaitForProcessExit(Context::Background(), static_cast<std::uint32_t>(child),
                                 std::chrono::seconds(1));
  EXPECT_TRUE(gone.error().Is(kNoSuchProcess));
  // 0x80000000 does not fit a signed 32-bit pid_t and would turn negative if converted, so it has
  // to be reported as no process.
  auto huge = WaitForProcessExit(Context::Background(), 0x80000000u, std::chrono::seconds(1));
  EXPECT_TRUE(huge.error().Is(kNoSuchProcess));
}

// The process waits for itself, which cannot end during the wait, so the 150 ms must run out.
TEST(WaitForProcessExit, TimesOutOnALivingProcess) {
  auto waited =
      WaitForProcessExit(Context::Background(), CurrentProcessId(), std::chrono::milliseconds(150));
  EXPECT_TRUE(waited.error().Is(DeadlineExceeded));
}

}  // namespace
}  // namespace quorvel::platform

namespace quorvel::platform {
namespace {

// Run as a child by SpawnSelfClosesInheritedDescriptors: lists what it holds.
TEST(SpawnSelfChild, ListsDescriptors) {
  const char* report = std::getenv("QUORVEL_SPAWN_REPORT");
  // In an ordinary run the variable is not set and the test is skipped.
  if (report == nullptr) GTEST_SKIP() << "only meaningful as a spawned child";
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // With an error code, a descriptor whose link cannot be read gives an empty line instead of an
    // exception.
    std::error_code ec;
    text += std::filesystem::read_symlink(entry.path(), ec).string() + "\n";
  }
  // The parent takes the existence of the report as a sign that it is complete. Writing under
  // another name and renaming at the end keeps it from reading half a list.
  std::string partial = std::string(report) + ".partial";
  FILE* out = std::fopen(partial.c_str(), "w");
  ASSERT_NE(out, nullptr);
  std::fputs(text.c_str(), out);
  std::fclose(out);
  std::filesystem::rename(partial, report);
}

TEST(SpawnSelf, ClosesInheritedDescriptors) {
  TempDir tmp;
  std::string marker = tmp.path() + "/leak-marker";
  // Opened the way a library might, without O_CLOEXEC.
  int leaky = ::open(marker.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(leaky, 0);
  std::string report = tmp.path() + "/report";
  auto spawned = SpawnSelf({"--gtest_filter=SpawnSelfChild.ListsDescriptors"},
                           {{"QUORVEL_SPAWN_REPORT", report}});
  ::close(leaky);
  ASSERT_TRUE(spawned) << spawned.error().Text();
  // Polls up to 600 times at 50 ms, about 30 seconds, because the parent waits for the file and
  // not for the child's exit.
  for (int i = 0; i < 600 && !std::filesystem::exists(report); ++i) ::usleep(50'000);
  ASSERT_TRUE(std::filesystem::exists(report));
  FILE* in = std::fopen(report.c_str(), "r");
  ASSERT_NE(in, nullptr);
  std::string listed;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, in)) listed.append(buffer, n);
  std::fclose(in);
  // The links in /proc/self/fd show the path of an open file, so an inherited descriptor would
  // appear under the marker's name.
  EXPECT_EQ(listed.find("leak-marker"), std::string::npos) << listed;
}

}  // namespace
}  // namespace quorvel::platform
