// A stream buffer that writes straight to a file descriptor, for files whose every write and close
// must be checked (export files, assembly files).
#pragma once

#include <cstddef>
#include <streambuf>
#include <vector>

namespace ostel::support {

// Writes through a buffer of its own and remembers the first failed write's errno; the
// descriptor is not owned.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd, std::size_t size = std::size_t{1} << 16);
  int Fd() const { return fd_; }
  // 0 while every write succeeded.
  int FirstErrno() const { return errno_; }
  // Drops the descriptor after it was closed; nothing more is written.
  void Forget() { fd_ = -1; }
  // Writes what is buffered; false when a write failed.
  bool Drain();

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  void Reset() { setp(data_.data(), data_.data() + data_.size()); }
  // Writes the bytes, retrying interrupted writes; the count written before a failure, which is
  // remembered.
  std::size_t WriteAll(const char* p, std::size_t count);
  int fd_;
  int errno_ = 0;
  std::vector<char> data_;
};

}  // namespace ostel::support
