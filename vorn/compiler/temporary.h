// A temporary build directory that never outlives the process's work in it, and the signal watch
// that removes it when the process is told to end: run mode and the language server both build in
// one, and an editor or a shell that kills either leaves nothing behind.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ostel/support/error.h"

namespace vorn::compiler {

using ostel::support::Error;
using ostel::support::Result;

// The signals a watch catches: interrupt, quit, terminate and hang-up.
inline constexpr int kWatchedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// Catches the watched signals and hands each to a sink, one after another, on a thread of its
// own. Signal dispositions belong to the whole process, so only one watch exists at a time.
class SignalWatch {
 public:
  using Sink = std::function<void(int)>;

  static Result<std::unique_ptr<SignalWatch>> Start(Sink sink);

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  ~SignalWatch() { Stop(); }

  // Hands later signals to another sink. A sink that is running is waited for, so one that ends
  // the process does so before the caller goes on.
  void Redirect(Sink sink);

  // Gives the signals back the dispositions they had and ends the thread. Only the first call
  // acts; a signal caught before it is still handed to the sink.
  void Stop();

 private:
  explicit SignalWatch(Sink sink) : sink_(std::move(sink)) {}
  void deliver();

  std::mutex mutex_;
  Sink sink_;
  struct sigaction previous_[std::size(kWatchedSignals)]{};
  std::atomic<bool> stopped_{false};
  std::thread thread_;
};

// A fresh directory under TMPDIR (else /tmp) whose name is the prefix and six random characters,
// removed with everything in it when the record goes.
class TemporaryDirectory {
 public:
  // The error is the system's reason the directory could not be made.
  static Result<std::unique_ptr<TemporaryDirectory>> Make(std::string_view prefix);
  ~TemporaryDirectory() { Remove(absolute_.empty() ? path_ : absolute_); }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  // The absolute path: what is built there and its removal do not depend on the working directory.
  const std::string& Path() const { return absolute_; }

  // Removes the directory and everything in it; a failure is ignored.
  static void Remove(const std::string& path);

 private:
  explicit TemporaryDirectory(std::string path) : path_(std::move(path)) {}
  std::string path_;
  std::string absolute_;
};

}  // namespace vorn::compiler
