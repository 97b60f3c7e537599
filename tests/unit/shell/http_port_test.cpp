/*
 * Tests storing a port number in a small file and reading it back. Each test gets its own
 * temporary folder, which is removed with everything in it afterwards. Reading gives no port for a
 * file that is missing, malformed, a link or a FIFO, while writing reports an error through a
 * result that is empty on success.
 */
#include "shell/http_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace quorvel::shell {
namespace {

class PortFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the pattern has to be a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-port-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/bridge-port";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string dir_;
  std::string path_;
};

TEST_F(PortFile, RememberedAndReadBack) {
  EXPECT_FALSE(RememberedPort(path_)) << "no file yet";
  ASSERT_FALSE(RememberPort(path_, 48123));
  EXPECT_EQ(RememberedPort(path_), 48123);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; st_mode also carries the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(RememberPort(path_, 1));
  EXPECT_EQ(RememberedPort(path_), 1) << "rewritten whole";
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename(), "bridge-port") << "no temporary file left";
  }
  EXPECT_TRUE(RememberPort(dir_ + "/missing/bridge-port", 1)) << "the folder must exist";
}

TEST_F(PortFile, AnythingButAPortIsIgnored) {
  struct Case {
    const char* name;
    std::string text;
  };
  // 65536 is one above the highest port, 65535. The last text is 22 bytes long.
  const Case cases[] = {
      {"empty", ""},
      {"zero", "0\n"},
      {"too large", "65536\n"},
      {"signed", "+80\n"},
      {"spaces", " 80\n"},
      {"two lines", "80\n\n"},
      {"text", "port\n"},
      {"longer than a port file", "80" + std::string(20, '\n')},
  };
  for (const auto& c : cases) {
    Write(c.text);
    EXPECT_FALSE(RememberedPort(path_)) << c.name;
  }
  Write("8080");
  EXPECT_EQ(RememberedPort(path_), 8080) << "the line break is optional";

  std::filesystem::remove(path_);
  // Write goes through the link and creates the target with a valid port, so following the link
  // would yield 8080.
  std::filesystem::create_symlink(dir_ + "/elsewhere", path_);
  Write("8080");
  EXPECT_FALSE(RememberedPort(path_)) << "a link is not followed";
  std::filesystem::remove(path_);
  // Opening a FIFO for reading normally waits for a writer, and there is none here.
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  EXPECT_FALSE(RememberedPort(path_)) << "a FIFO neither blocks nor counts";
}

}  // namespace
}  // namespace quorvel::shell
