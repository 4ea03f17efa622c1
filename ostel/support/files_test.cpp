#include "ostel/support/files.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace ostel::support {
namespace {

// Every kind of path a reader can be handed: only a regular file, after symbolic links, is read;
// the others end at once with what they are, and none of them blocks or reads without end.
TEST(ReadRegularFile, ReadsRegularFilesAndRefusesTheRest) {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorn-files-test-XXXXXX").string();
  const std::string dir = ::mkdtemp(pattern.data());
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/plain.txt") << "two\nlines\n";
  ASSERT_EQ(::mkfifo((dir + "/pipe").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", dir.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  auto plain = ReadRegularFile(dir + "/plain.txt", "contract file");
  ASSERT_TRUE(plain.Ok()) << plain.Err()->Text();
  EXPECT_EQ(plain.Value(), "two\nlines\n");

  struct Case {
    std::string path, message;
  } cases[] = {
      {dir + "/pipe", dir + "/pipe is a FIFO, not a contract file"},
      {"/dev/zero", "/dev/zero is a character device, not a contract file"},
      {dir + "/zero", dir + "/zero is a character device, not a contract file"},
      {dir + "/socket", dir + "/socket is a socket, not a contract file"},
      {dir, "read " + dir + ": is a directory"},
      {dir + "/none", "open " + dir + "/none: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto read = ReadRegularFile(c.path, "contract file");
    ASSERT_FALSE(read.Ok()) << c.path;
    EXPECT_EQ(read.Err()->Text(), c.message);
  }
  ::close(listener);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostel::support
