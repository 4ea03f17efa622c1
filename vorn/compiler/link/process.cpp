/*
 * Finds a tool on the search path and runs it in a forked child, collecting its output and the
 * reason for any failure. RunCommand resolves the name with LookPath, then uses two pipes: one
 * carries the tool's output, the other carries an errno value if the child cannot be set up or
 * executed. The parent reads the output to its end, then the status pipe, and then reaps the
 * child; this order keeps a talkative tool from blocking and tells a failed start from a failed
 * run.
 */
#include "vorn/compiler/link/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ostel/support/format.h"

namespace vorn::compiler::link {

using ostel::support::MakeError;

namespace {

// The regular-file test is needed because directories usually carry execute permission too and
// would pass access alone. stat follows symbolic links, so a link to a tool is accepted.
bool IsExecutableFile(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

std::string DefaultSearchPath() {
  // The first call only asks for the size, which counts the terminating null; the final resize
  // removes it so that it does not end up in the last directory name.
  std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string path(size, '\0');
  ::confstr(_CS_PATH, path.data(), size);
  path.resize(size - 1);
  return path;
}

std::string ErrnoText(int value) {
  char buffer[256];
  // The GNU form returns the message, which may or may not live in the buffer.
  return ::strerror_r(value, buffer, sizeof buffer);
}

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Writes the whole buffer; only async-signal-safe calls, for use between fork and exec.
void WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    // A write may be interrupted or take only part of the data, so the loop retries on EINTR and
    // otherwise advances by what was written.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string SignalName(int signal) {
  // Signals without an abbreviation, such as the real-time ones, yield null and are shown by
  // number.
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return ostel::support::Format("%d", signal);
}

}  // namespace

Result<std::string> LookPath(std::string_view program) {
  std::string name(program);
  if (name.empty()) return MakeError("no program name given");
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    struct stat info{};
    if (::stat(name.c_str(), &info) == 0) return MakeError("'%v' is not an executable file", name);
    return MakeError("executable file '%v' not found", name);
  }
  const char* env = std::getenv("PATH");
  std::string search = env ? std::string(env) : DefaultSearchPath();
  std::size_t start = 0;
  // The bound is <= so that an empty last entry is still visited; start then becomes size() + 1
  // and ends the loop. For ".::/t" the entries are ".", "" and "/t", and only the last is
  // searched.
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string directory = search.substr(start, end - start);
    start = end + 1;
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate = directory.back() == '/' ? directory + name : directory + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return MakeError("executable file '%v' not found in the search path", name);
}

CommandOutcome RunCommand(const std::vector<std::string>& argv) {
  CommandOutcome outcome;
  if (argv.empty()) {
    outcome.Err = MakeError("empty command");
    return outcome;
  }
  auto resolved = LookPath(argv.front());
  if (!resolved.Ok()) {
    outcome.Err = resolved.Err();
    return outcome;
  }
  const std::string& file = resolved.Value();

  // Everything the child needs is prepared before the fork: between fork and exec only
  // async-signal-safe calls are made, since other threads of the compiler may hold locks.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // execv wants char* but does not modify the strings. The pointers refer into argv, which
  // outlives the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int output[2] = {-1, -1};
  int status[2] = {-1, -1};
  if (::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(status, O_CLOEXEC) != 0) {
    // Kept before closing, since close may overwrite errno. If the first pipe fails, both ends of
    // output are still -1 and CloseQuietly passes over them.
    int saved = errno;
    CloseQuietly(output[0]);
    CloseQuietly(output[1]);
    outcome.Err = MakeError("cannot create a pipe for '%v': %v", argv.front(), ErrnoText(saved));
    return outcome;
  }
  int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    int saved = errno;
    for (int fd : {output[0], output[1], status[0], status[1]}) CloseQuietly(fd);
    outcome.Err = MakeError("cannot open /dev/null for '%v': %v", argv.front(), ErrnoText(saved));
    return outcome;
  }
  // Taken before the fork so that the child can compare it with getppid and notice a parent that
  // is already gone.
  const pid_t parent = ::getpid();

  pid_t child = ::fork();
  if (child < 0) {
    int saved = errno;
    for (int fd : {output[0], output[1], status[0], status[1], input}) CloseQuietly(fd);
    outcome.Err = MakeError("cannot start '%v': %v", argv.front(), ErrnoText(saved));
    return outcome;
  }
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before the request took effect.
    if (::getppid() != parent) ::_exit(127);
    // A signal mask survives exec, so without this reset a signal blocked in the compiler, SIGTERM
    // included, would stay blocked in the tool.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(input, STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
        ::dup2(output[1], STDERR_FILENO) < 0) {
      int saved = errno;
      WriteAll(status[1], &saved, sizeof saved);
      ::_exit(127);
    }
    // Descriptors that other parts of the compiler opened without close-on-exec stay with the
    // compiler.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execv(file.c_str(), args.data());
    // Reached only when execv has failed. The status pipe is still open because close_range merely
    // marked the descriptors; a successful exec closes it, and the parent then reads zero bytes.
    int saved = errno;
    WriteAll(status[1], &saved, sizeof saved);
    ::_exit(127);
  }

  ::close(output[1]);
  ::close(status[1]);
  ::close(input);

  // Output is drained before waiting: a child that fills the pipe blocks until someone reads. End
  // of file can arrive only because the parent has closed its own copy of the write end.
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(output[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    outcome.Output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(output[0]);

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(status[0], &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);

  int wait = 0;
  pid_t waited;
  do {
    // Reaps the child even when it failed to start, so no zombie remains.
    waited = ::waitpid(child, &wait, 0);
  } while (waited < 0 && errno == EINTR);

  // A complete errno value takes precedence, because the child then also exits with 127, which
  // would otherwise be reported as the tool's own exit status.
  if (got == static_cast<ssize_t>(sizeof execError)) {
    outcome.Err = MakeError("cannot execute '%v': %v", file, ErrnoText(execError));
  } else if (waited < 0) {
    outcome.Err = MakeError("cannot wait for '%v': %v", argv.front(), ErrnoText(errno));
  } else if (WIFEXITED(wait) && WEXITSTATUS(wait) != 0) {
    outcome.Err = MakeError("exit status %d", WEXITSTATUS(wait));
  } else if (WIFSIGNALED(wait)) {
    outcome.Err = MakeError("signal: %v", SignalName(WTERMSIG(wait)));
  }
  return outcome;
}

}  // namespace vorn::compiler::link
