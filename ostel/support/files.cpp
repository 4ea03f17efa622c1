#include "ostel/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ostel/support/text.h"

namespace ostel::support {
namespace {

Error SystemError(std::string_view operation, std::string_view path, int errnoValue) {
  return NewError(std::string(operation) + " " + std::string(path) + ": " + ErrnoReason(errnoValue));
}

}  // namespace

Error RefuseSpecialFile(std::string_view path, unsigned mode, std::string_view role) {
  if (S_ISREG(mode) || S_ISDIR(mode)) return nullptr;
  std::string_view kind = S_ISCHR(mode)    ? "character device"
                          : S_ISBLK(mode)  ? "block device"
                          : S_ISFIFO(mode) ? "FIFO"
                          : S_ISSOCK(mode) ? "socket"
                                           : "special file";
  return NewError(std::string(path) + " is a " + std::string(kind) + ", not a " + std::string(role));
}

Result<std::string> ReadRegularFile(const std::string& path, std::string_view role) {
  // A socket cannot be opened at all, so it is told apart before the open; the look after it
  // holds for whatever the path names by then.
  struct stat named {};
  if (::stat(path.c_str(), &named) == 0) {
    if (Error err = RefuseSpecialFile(path, named.st_mode, role)) return err;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return SystemError("open", path, errno);
  std::string content;
  struct stat info {};
  if (::fstat(fd, &info) == 0) {
    int refused = S_ISDIR(info.st_mode) ? EISDIR : 0;
    Error err = refused != 0 ? SystemError("read", path, refused) : RefuseSpecialFile(path, info.st_mode, role);
    if (err) {
      ::close(fd);
      return err;
    }
    // A regular file's text is held at its size from the start instead of grown, and copied
    // again, chunk by chunk; one that grows meanwhile still reads whole.
    if (info.st_size > 0) content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      ::close(fd);
      return SystemError("read", path, saved);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

}  // namespace ostel::support
