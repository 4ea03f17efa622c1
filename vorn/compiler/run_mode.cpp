/*
 * Turns a run request into driver arguments, compiles the script through the supplied compile step
 * and starts the result as a child process. Options are parsed and checked first, then a temporary
 * directory is made, a signal watch started, the script staged there or accepted in place, and
 * project settings applied. Compiler output is collected in memory and shown on failure or when it
 * holds a warning or remark. The watch and a ChildSignals object shared with its handler carry
 * signals to the child, and the order started, ended, reaped keeps them from reaching a stranger.
 * Starting a ready-built program uses the same child handling.
 */
#include "vorn/compiler/run_mode.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "ostel/support/format.h"
#include "vorn/compiler/classes.h"
#include "vorn/compiler/link/step.h"
#include "vorn/compiler/optimization.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/project.h"
#include "vorn/compiler/temporary.h"
#include "ostel/support/text.h"

extern char** environ;

namespace vorn::compiler {

using ostel::platform::TargetPlatform;
using ostel::support::MakeError;
using ostel::support::NewError;

namespace {

// Reported for two outcomes in Run: the driver's refusal to link a library without a modifier, and
// a successful compilation that names no output file.
const char kNoExecutable[] =
    "the compilation produced no executable program; a source run as a script must be a 'program', not a 'library'";

std::string Reason(int errnoValue) { return ostel::support::ErrnoReason(errnoValue); }

// The child's side of forwarding: signals that come before the child exists wait (up to four),
// and none is sent once the child has been waited for, when its process id may already belong
// to another process.
class ChildSignals {
 public:
  // The lock is held across both the check and the kill, so Ended cannot slip in between and let
  // the process be reaped before the signal is sent.
  void Deliver(int signal) {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
    if (pid_ <= 0) {
      // No process id yet: the signal is kept for Started. With four already waiting, a fifth is
      // dropped.
      if (pending_.size() < 4) pending_.push_back(signal);
      return;
    }
    ::kill(pid_, signal);
  }
  // Sets the id and sends the waiting signals under one lock, in their order of arrival, so a
  // signal delivered meanwhile goes out after them.
  void Started(pid_t pid) {
    std::lock_guard lock(mutex_);
    pid_ = pid;
    for (int signal : pending_) ::kill(pid_, signal);
    pending_.clear();
  }
  // Must be called after the child has exited but before waitpid frees its id; from then on
  // Deliver does nothing.
  void Ended() {
    std::lock_guard lock(mutex_);
    reaped_ = true;
  }

 private:
  // Guards the three fields below, which the watch's handler and the code that starts and awaits
  // the child both use.
  std::mutex mutex_;
  // Zero until Started; Deliver takes a value of zero or less as no child yet, which also keeps
  // kill from addressing a process group.
  pid_t pid_ = 0;
  std::vector<int> pending_;
  bool reaped_ = false;
};

// Runs the program while the watch hands its signals to the child's forwarding, and stops the
// watch once the child has ended.
RunOutcome runUnderWatch(const std::string& programPath, const std::vector<std::string>& arguments, SignalWatch& watch,
                         ChildSignals& child) {
  // The pointers refer to the caller's strings, which must stay unchanged until the spawn returns.
  // The two extra places are for the program path as argument zero and the closing null pointer.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(programPath.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  ::posix_spawnattr_init(&attributes);
  ::posix_spawn_file_actions_init(&actions);
  // A spawned process would otherwise inherit the calling thread's signal mask, and a signal
  // blocked here would stay blocked in the program. It starts with an empty mask instead.
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  // The program gets the compiler's three standard streams and nothing else it had open.
  ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // What the compiler wrote so far comes before anything the program writes.
  std::fflush(nullptr);
  // fflush covers the C streams; the C++ streams may hold text of their own when they are not
  // synchronised with them.
  std::cout.flush();
  std::cerr.flush();

  pid_t pid = 0;
  // The path is used as it stands, never looked up in the search path.
  int failed = ::posix_spawn(&pid, programPath.c_str(), &actions, &attributes, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno, so the reason is taken from its
  // result. No child exists here, and Ended has nothing to guard.
  if (failed != 0) {
    watch.Stop();
    return {1, MakeError("cannot start the compiled program '%v': %v", programPath, Reason(failed))};
  }
  child.Started(pid);

  // Waiting without reaping first lets the forwarding learn that the child is gone before its
  // process id can be reused.
  siginfo_t info{};
  int waited;
  // WNOWAIT leaves the exited child as a zombie, so its id stays taken while Ended shuts off
  // forwarding. An interrupted wait is simply repeated.
  do {
    waited = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  } while (waited != 0 && errno == EINTR);
  child.Ended();
  int status = 0;
  pid_t reaped;
  // This second wait does the reaping and fetches the status; after it the system may give the id
  // to another process.
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  watch.Stop();

  // The status could not be fetched, so the run answers 1 without an error text.
  if (reaped < 0) return {1, nullptr};
  if (WIFEXITED(status)) return {WEXITSTATUS(status), nullptr};
  // The shell's convention: a program killed by SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(status)) return {128 + WTERMSIG(status), nullptr};
  return {0, nullptr};
}

// The cast matters: isalnum and isspace are undefined for negative values, which a plain char from
// UTF-8 text may have.
bool IsWordCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// An error report's warning and remark lines read "<word> warning <code>" or "<word> remark
// <code>", optionally after a line number and a colon. Since that prefix is optional, a match
// exists exactly where some word character, white space, the keyword, white space and a digit
// follow one another; testing that directly stays linear on any output.
bool holdsWarningOrRemark(std::string_view output) {
  for (std::string_view keyword : {std::string_view("warning"), std::string_view("remark")}) {
    // The search resumes one character after a rejected hit, so a later occurrence in the same
    // output can still match.
    for (std::size_t at = output.find(keyword); at != std::string_view::npos; at = output.find(keyword, at + 1)) {
      std::size_t before = at;
      while (before > 0 && IsSpace(output[before - 1])) --before;
      // Rejects a keyword with no white space before it ("xwarning 1"), with nothing but white
      // space before it ("\nwarning 5"), or with a non-word character before that space ("x:
      // remark 1").
      if (before == at || before == 0 || !IsWordCharacter(output[before - 1])) continue;
      std::size_t after = at + keyword.size();
      std::size_t digit = after;
      while (digit < output.size() && IsSpace(output[digit])) ++digit;
      // Rejects "x warnings 5", where an 's' follows the keyword directly, and output that ends
      // before a digit comes.
      if (digit == after || digit == output.size() || !IsDigit(output[digit])) continue;
      return true;
    }
  }
  return false;
}

// Pairs the platform lookup with its supported flag and turns a false flag into an error that
// names the architecture.
Result<TargetPlatform> hostRunPlatform() {
  auto [platform, supported] = ostel::platform::HostPlatform();
  if (!supported) {
    return MakeError(
        "the run mode targets the host processor, and this host's architecture '%v' is not a supported Vorn target "
        "(supported: amd64, arm64)",
        ostel::platform::HostArchitectureName());
  }
  return platform;
}

// Both paths of the result are the same for a script on disk. For "-" they differ: the compiler
// reads the copy in the temporary directory, while project discovery goes by the working
// directory.
StagedScript stageRunScript(const std::string& scriptPath, const std::string& temporaryDirectory, int input) {
  auto fail = [](Error err) { return StagedScript{"", "", std::move(err)}; };
  if (scriptPath == "-") {
    auto cannotReadInput = [](const Error& cause) {
      return MakeError("cannot read the script from standard input: %v", cause);
    };
    std::string text;
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(input, buffer, sizeof buffer);
      // A read interrupted by a signal is tried again; a result of zero is the end of the input.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(cannotReadInput(SystemError("read", "/dev/stdin", errno)));
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    auto workingDirectory = AbsolutePath(".");
    if (!workingDirectory.Ok()) {
      return fail(MakeError("cannot resolve the working directory: %v", workingDirectory.Err()));
    }
    // The input has been read to its end by now, so a failed read leaves no partial file behind.
    std::string path = JoinPath({temporaryDirectory, "stdin.vorn"});
    // O_EXCL makes an existing "stdin.vorn" an error instead of overwriting it, so the directory
    // must not hold one yet.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return fail(cannotReadInput(SystemError("open", path, errno)));
    std::size_t done = 0;
    // write may take fewer bytes than offered, so the loop goes on from where it stopped. Empty
    // input skips the loop and leaves an empty file.
    while (done < text.size()) {
      ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // close may change errno, so the write's own error is saved first.
        int saved = errno;
        ::close(fd);
        return fail(cannotReadInput(SystemError("write", path, saved)));
      }
      done += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) {
      return fail(cannotReadInput(SystemError("close", path, errno)));
    }
    return {path, JoinPath({workingDirectory.Value(), "stdin.vorn"}), nullptr};
  }

  auto cannotRead = [&](const Error& cause) {
    return fail(MakeError("cannot read script '%v': %v", scriptPath, cause));
  };
  auto notReadable = [&] {
    return fail(MakeError("cannot run '%v': the file is not readable (permission denied)", scriptPath));
  };
  auto absolute = AbsolutePath(scriptPath);
  if (!absolute.Ok()) return cannotRead(absolute.Err());
  struct stat info {};
  // stat follows symbolic links: a link to a regular file passes, one to a directory is refused
  // below, and a dangling one gives ENOENT.
  if (::stat(scriptPath.c_str(), &info) != 0) {
    int saved = errno;
    if (saved == ENOENT) return fail(MakeError("cannot run '%v': no such file", scriptPath));
    if (saved == EACCES) return notReadable();
    return cannotRead(SystemError("stat", scriptPath, saved));
  }
  if (!S_ISREG(info.st_mode)) {
    return fail(MakeError("cannot run '%v': not a regular file (a directory, device, or symlink to one)", scriptPath));
  }
  // Opened just to learn whether the file can be read; the descriptor is closed at once and the
  // compiler gets the path.
  int fd = ::open(scriptPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int saved = errno;
    if (saved == EACCES) return notReadable();
    return cannotRead(SystemError("open", scriptPath, saved));
  }
  ::close(fd);
  return {absolute.Value(), absolute.Value(), nullptr};
}

RunOutcome executeRunProgram(const std::string& programPath, const std::vector<std::string>& arguments) {
  // Shared with the handler, so the object stays alive as long as the watch holds the handler. The
  // watch starts before the child, and signals in between wait in the object.
  auto child = std::make_shared<ChildSignals>();
  auto watch = SignalWatch::Start([child](int signal) { child->Deliver(signal); });
  if (!watch.Ok()) return {1, MakeError("cannot start the compiled program '%v': %v", programPath, watch.Err())};
  return runUnderWatch(programPath, arguments, *watch.Value(), *child);
}

RunOutcome Run(const RunRequest& request, const RunContext& context) {
  auto failed = [](Error err) { return RunOutcome{1, std::move(err)}; };
  // A missing compile step is a mistake of the calling code, not of the user, hence a panic
  // instead of an error.
  if (!context.Compile) ostel::support::RaisePanic(NewError("run mode was started without a compile step"));
  std::ostream& errors = context.Errors != nullptr ? *context.Errors : std::cerr;

  DriverArguments arguments;
  arguments.Options = DriverOption::Compile | DriverOption::Link;
  // An empty option leaves the driver's default in place; OptimizeGiven additionally tells the
  // driver that the level was asked for.
  if (!request.Optimize.empty()) {
    auto optimization = ParseOptimizationSpec(request.Optimize);
    if (!optimization.Ok()) return failed(optimization.Err());
    arguments.Optimization = optimization.Value();
    arguments.Options |= DriverOption::OptimizeGiven;
  }
  if (request.Remarks) arguments.Options |= DriverOption::Remarks;
  if (!request.MemoryClass.empty()) {
    auto memory = ParseMemoryClassSpec(request.MemoryClass);
    if (memory.Err) return failed(memory.Err);
    arguments.MemoryClass = memory.Class;
    arguments.ArenaBytes = memory.ArenaBytes;
  }
  if (!request.Tasking.empty()) {
    auto tasking = ParseTaskingSpec(request.Tasking);
    if (tasking.Err) return failed(tasking.Err);
    arguments.TaskingClass = tasking.Class;
    arguments.CarrierCount = tasking.Carriers;
  }
  auto platform = hostRunPlatform();
  if (!platform.Ok()) return failed(platform.Err());
  arguments.TargetPlatform = platform.Value();
  // Checked while nothing has been created yet, so this failure has no directory to clean up.
  if (Error err = VerifyMulticoreArchive(request.StandardLibrary,
                                         ostel::platform::String(arguments.TargetPlatform.InstructionSetArchitecture),
                                         arguments.MemoryClass, arguments.TaskingClass)) {
    return failed(err);
  }

  // Declared before the watch, so that on every way out the watch stops first and the directory
  // goes afterwards.
  auto directory = TemporaryDirectory::Make("vorn-run-");
  if (!directory.Ok()) {
    return failed(MakeError("cannot create the run's temporary build directory: %v", directory.Err()));
  }
  const std::string build = directory.Value()->Path();
  // _exit runs no destructors, so the handler removes the directory itself. It holds its own copy
  // of the path. SIGINT, number 2, ends the process with 130.
  auto watch = SignalWatch::Start([build](int signal) {
    TemporaryDirectory::Remove(build);
    ::_exit(128 + signal);
  });
  if (!watch.Ok()) return failed(watch.Err());

  auto staged = stageRunScript(request.Script, build, context.Input);
  if (staged.Err) return failed(staged.Err);

  auto project = DiscoverProject(staged.IdentityPath);
  if (!project.Ok()) return failed(project.Err());
  arguments.Sources = staged.CompilePath;
  // The value is empty when discovery found no project; the script then compiles alone with the
  // host's default encoding.
  if (const auto& found = project.Value()) {
    arguments.ExternalContracts = found->ContractList();
    if (found->Encoding == "utf-8") arguments.TargetPlatform.StringEncoding = ostel::platform::StringEncoding::Utf8;
    // The project's source list replaces the script only if the script is one of its sources.
    // Otherwise the script is compiled by itself, still with the project's contracts and encoding.
    if (!found->Sources.empty() && found->ContainsSource(staged.IdentityPath)) arguments.Sources = found->SourceList();
  }
  arguments.Build = build;
  arguments.StandardLibrary = request.StandardLibrary;
  arguments.OutputModifier = ostel::platform::OutputModifier::None;
  arguments.ExternalLinkProfile = ExternalLinkProfile::Static;
  arguments.QualityGate = ostel::platform::QualityGate::NoQualityGates;
  arguments.AssemblySyntax = ostel::platform::AssemblySyntax::Intel;
  arguments.FrameBudget = 0;
  arguments.StackSize = request.StackSize;
  arguments.DisplayName = request.DisplayName;

  std::ostringstream progress;
  DriverResult compiled = context.Compile(arguments, progress);
  if (compiled.Err) {
    // For a library the collected output is dropped and the run's own message returned in its
    // place.
    if (ostel::support::Is(compiled.Err, link::LibraryOutputRequiresModifier())) return failed(NewError(kNoExecutable));
    errors << progress.str();
    errors.flush();
    // The driver's output has already told the reason, so no error is returned for the caller to
    // print a second time.
    return {ostel::support::Is(compiled.Err, InternalCompilerError()) ? 101 : 1, nullptr};
  }
  if (holdsWarningOrRemark(progress.str())) {
    errors << progress.str();
    errors.flush();
  }
  // Comes after the warnings are shown, so they appear even when there is no program to run.
  if (compiled.OutputPath.empty()) return failed(NewError(kNoExecutable));

  // The watch goes on, now forwarding to the program: no signal finds the process without a
  // handler between the compilation and the program's start.
  auto child = std::make_shared<ChildSignals>();
  watch.Value()->Redirect([child](int signal) { child->Deliver(signal); });
  // The executable lies in the temporary directory, which is removed when this function returns,
  // after the program has ended.
  return runUnderWatch(compiled.OutputPath, request.ProgramArguments, *watch.Value(), *child);
}

}  // namespace vorn::compiler
