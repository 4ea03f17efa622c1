#include "ostel/support/descriptor_buffer.h"

#include <unistd.h>

#include <cerrno>

namespace ostel::support {

DescriptorBuffer::DescriptorBuffer(int fd, std::size_t size) : fd_(fd), data_(size) { Reset(); }

bool DescriptorBuffer::Drain() {
  const char* p = pbase();
  while (p < pptr()) {
    if (fd_ < 0) {
      if (errno_ == 0) errno_ = EBADF;
      Reset();
      return false;
    }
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
