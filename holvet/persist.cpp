#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "holvet/holvet.h"
#include "ostel/support/descriptor_buffer.h"
#include "ostel/support/format.h"

namespace holvet {

namespace {

Error FileError(std::string_view operation, const std::string& path, int errnoValue) {
  return ostel::support::NewError(ostel::support::Format("%s %s: %s", operation, path, std::strerror(errnoValue)));
}

}  // namespace

Error Persist(const PersistableUnit& unit, const std::string& path) {
  // An existing file is written over and cut to the new length at the end rather than emptied
  // when opened: emptying it makes the file system free every block of the old text, then find
  // new ones for the same text again and, at the close, start writing them all out at once.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("open", path, errno);
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ostel::support::DescriptorBuffer buffer(fd);
  std::ostream stream(&buffer);
  Error err = unit.Export(ostel::exporting::kTextFormat, stream);
  stream.flush();
  bool drained = buffer.Drain();
  if (!err && (!drained || buffer.FirstErrno() != 0)) err = FileError("write", path, buffer.FirstErrno());
  if (!err && regular) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) {
      err = FileError("seek", path, errno);
    } else if (end < info.st_size && ::ftruncate(fd, end) != 0) {
      err = FileError("truncate", path, errno);
    }
  }
  // A failed final flush inside close would leave a truncated file reported as written.
  if (::close(fd) != 0 && !err) err = FileError("close", path, errno);
  // Only a regular file is removed: a device or other special file named as output stays.
  if (err && regular) (void)::unlink(path.c_str());
  return err;
}

}  // namespace holvet
