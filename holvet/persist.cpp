#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <streambuf>
#include <vector>

#include "holvet/holvet.h"
#include "ostel/support/format.h"

namespace holvet {

namespace {

Error FileError(std::string_view operation, const std::string& path, int errnoValue) {
  return ostel::support::NewError(ostel::support::Format("%s %s: %s", operation, path, std::strerror(errnoValue)));
}

// Writes straight to a descriptor and remembers the first failed write.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : fd_(fd), data_(1 << 16) { Reset(); }
  int FirstErrno() const { return errno_; }

  bool Drain() {
    const char* p = pbase();
    while (p < pptr()) {
      ssize_t n = ::write(fd_, p, static_cast<std::size_t>(pptr() - p));
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno_ == 0) errno_ = errno;
        Reset();
        return false;
      }
      p += n;
    }
    Reset();
    return true;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  void Reset() { setp(data_.data(), data_.data() + data_.size()); }
  int fd_;
  int errno_ = 0;
  std::vector<char> data_;
};

}  // namespace

Error Persist(const PersistableUnit& unit, const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return FileError("open", path, errno);
  DescriptorBuffer buffer(fd);
  std::ostream stream(&buffer);
  Error err = unit.Export(ostel::exporting::kTextFormat, stream);
  stream.flush();
  bool drained = buffer.Drain();
  if (!err && (!drained || buffer.FirstErrno() != 0)) err = FileError("write", path, buffer.FirstErrno());
  struct stat info {};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // A failed final flush inside close would leave a truncated file reported as written.
  if (::close(fd) != 0 && !err) err = FileError("close", path, errno);
  // Only a regular file is removed: a device or other special file named as output stays.
  if (err && regular) (void)::unlink(path.c_str());
  return err;
}

}  // namespace holvet
