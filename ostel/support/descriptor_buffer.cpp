#include "ostel/support/descriptor_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace ostel::support {

DescriptorBuffer::DescriptorBuffer(int fd, std::size_t size) : fd_(fd), data_(size) { Reset(); }

std::size_t DescriptorBuffer::WriteAll(const char* p, std::size_t count) {
  std::size_t written = 0;
  while (written < count) {
    if (fd_ < 0) {
      if (errno_ == 0) errno_ = EBADF;
      return written;
    }
    ssize_t n = ::write(fd_, p + written, count - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno_ == 0) errno_ = errno;
      return written;
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
}

bool DescriptorBuffer::Drain() {
  const auto count = static_cast<std::size_t>(pptr() - pbase());
  const bool drained = WriteAll(pbase(), count) == count;
  Reset();
  return drained;
}

std::streamsize DescriptorBuffer::xsputn(const char* s, std::streamsize n) {
  // A piece at least as large as the buffer goes to the descriptor as it is, after what is
  // buffered, instead of being copied through the buffer a slice at a time.
  if (n <= 0 || static_cast<std::size_t>(n) < data_.size()) return std::streambuf::xsputn(s, n);
  if (!Drain()) return 0;
  return static_cast<std::streamsize>(WriteAll(s, static_cast<std::size_t>(n)));
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
  if (!Drain()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int DescriptorBuffer::sync() { return Drain() ? 0 : -1; }

}  // namespace ostel::support
