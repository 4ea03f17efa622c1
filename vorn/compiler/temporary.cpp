#include "vorn/compiler/temporary.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ostel/support/format.h"
#include "ostel/support/text.h"
#include "vorn/compiler/paths.h"

namespace vorn::compiler {

using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// A signal handler may make only async-signal-safe calls, so it does nothing but write the
// signal's number into this pipe; the watch's own thread reads it and acts. The pipe is made once
// and never closed: a handler still running on another thread while a watch stops can never
// write into a descriptor that was closed and reused meanwhile.
int signalPipe[2] = {-1, -1};
std::once_flag signalPipeMade;
int signalPipeError = 0;

// The byte that tells the watch's thread to end; no signal has the number 0.
constexpr unsigned char kStopByte = 0;

extern "C" void noteSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  // The write end does not block: with the pipe full the signal is dropped, as a full channel
  // would drop it.
  [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
  errno = saved;
}

std::atomic<bool>& watchActive() {
  static std::atomic<bool> value{false};
  return value;
}

// Drops what an earlier watch left behind.
void drainPipe() {
  pollfd ready{signalPipe[0], POLLIN, 0};
  unsigned char buffer[64];
  while (::poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
    if (::read(signalPipe[0], buffer, sizeof buffer) <= 0) break;
  }
}

}  // namespace

Result<std::unique_ptr<SignalWatch>> SignalWatch::Start(Sink sink) {
  std::call_once(signalPipeMade, [] {
    if (::pipe2(signalPipe, O_CLOEXEC) != 0 || ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK) != 0) {
      signalPipeError = errno;
    }
  });
  if (signalPipeError != 0) {
    return MakeError("cannot watch signals: cannot create a pipe: %v", ostel::support::ErrnoReason(signalPipeError));
  }
  bool expected = false;
  if (!watchActive().compare_exchange_strong(expected, true)) {
    return NewError("cannot watch signals: another watch is already active");
  }
  drainPipe();
  std::unique_ptr<SignalWatch> watch(new SignalWatch(std::move(sink)));
  struct sigaction action {};
  action.sa_handler = noteSignal;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    ::sigaction(kWatchedSignals[i], &action, &watch->previous_[i]);
  }
  watch->thread_ = std::thread([raw = watch.get()] { raw->deliver(); });
  return watch;
}

void SignalWatch::Redirect(Sink sink) {
  std::lock_guard lock(mutex_);
  sink_ = std::move(sink);
}

void SignalWatch::Stop() {
  if (stopped_.exchange(true)) return;
  for (std::size_t i = 0; i < std::size(kWatchedSignals); ++i) {
    ::sigaction(kWatchedSignals[i], &previous_[i], nullptr);
  }
  unsigned char byte = kStopByte;
  while (::write(signalPipe[1], &byte, 1) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  watchActive().store(false);
}

void SignalWatch::deliver() {
  for (;;) {
    unsigned char byte = 0;
    ssize_t n = ::read(signalPipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || byte == kStopByte) return;
    std::lock_guard lock(mutex_);
    if (sink_) sink_(byte);
  }
}

Result<std::unique_ptr<TemporaryDirectory>> TemporaryDirectory::Make(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = JoinPath({base != nullptr && *base != '\0' ? base : "/tmp", std::string(prefix) + "XXXXXX"});
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) return SystemError("mkdtemp", pattern, errno);
  std::unique_ptr<TemporaryDirectory> made(new TemporaryDirectory(buffer.data()));
  auto absolute = AbsolutePath(made->path_);
  if (!absolute.Ok()) return absolute.Err();
  made->absolute_ = absolute.Value();
  return made;
}

void TemporaryDirectory::Remove(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

}  // namespace vorn::compiler
