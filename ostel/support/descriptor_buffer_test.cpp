#include "ostel/support/descriptor_buffer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

namespace ostel::support {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Small pieces, pieces larger than the buffer and single characters keep their order, whichever
// path each one takes to the descriptor.
TEST(DescriptorBuffer, MixedPiecesArriveInOrder) {
  std::string path = (std::filesystem::temp_directory_path() / "descriptor_buffer_testXXXXXX").string();
  const int fd = ::mkstemp(path.data());
  ASSERT_GE(fd, 0);
  std::string expected;
  {
    DescriptorBuffer buffer(fd, 16);
    std::ostream out(&buffer);
    const std::string large(40, 'L');
    const std::string exact(16, 'E');
    for (int i = 0; i < 3; ++i) {
      out << "ab" << i;
      out.write(large.data(), static_cast<std::streamsize>(large.size()));
      out.put('c');
      out.write(exact.data(), static_cast<std::streamsize>(exact.size()));
      expected += "ab" + std::to_string(i) + large + "c" + exact;
    }
    out.flush();
    EXPECT_TRUE(out.good());
    EXPECT_TRUE(buffer.Drain());
    EXPECT_EQ(buffer.FirstErrno(), 0);
  }
  ::close(fd);
  EXPECT_EQ(ReadAll(path), expected);
  ::unlink(path.c_str());
}

// A large piece that cannot be written fails the stream and keeps the cause.
TEST(DescriptorBuffer, ALargePieceToAClosedDescriptorFails) {
  DescriptorBuffer buffer(-1, 16);
  std::ostream out(&buffer);
  const std::string large(64, 'x');
  out.write(large.data(), static_cast<std::streamsize>(large.size()));
  EXPECT_FALSE(out.good());
  EXPECT_EQ(buffer.FirstErrno(), EBADF);
}

}  // namespace
}  // namespace ostel::support
