// Running one installed thumbnailer as a child process under limits and a deadline.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "base/UniqueFd.h"
#include "service/cache/CacheLocation.h"
#include "service/cache/EntryPng.h"
#include "service/cache/InstalledThumbnailers.h"
#include "service/cache/ThumbnailerSandbox.h"

extern char** environ;

namespace gp::thumbcache {
namespace {

// What a thumbnailer may take: enough for a document renderer, not the machine.
constexpr rlim_t kMemoryBytes = 4ull << 30;
constexpr rlim_t kOutputBytes = 256ull << 20;
constexpr uid_t kUnprivilegedId = 65534;

// The temporary folder the thumbnailer writes into, removed with all it holds.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/glimmerpane-thumbnailer-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

void Limit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// In the child between fork and exec: async-signal-safe calls only. Confined, the descriptors
// bwrap is told about sit at 3 (filter), 4 (the started pipe) and 5 (the input, for a copy).
[[noreturn]] void BecomeThumbnailer(const char* program, char* const* argv, char* const* envp, int devNull,
                                    const char* folder, rlim_t cpuSeconds, const int* kept, bool dropRoot) {
  ::setpgid(0, 0);  // its own group, so the deadline takes whatever it started as well
  ::dup2(devNull, STDIN_FILENO);
  ::dup2(devNull, STDOUT_FILENO);
  ::dup2(devNull, STDERR_FILENO);
  if (kept != nullptr) {
    // Above any of the four first, then down into place (without close-on-exec).
    int moved[3];
    for (int i = 0; i < 3; ++i) moved[i] = ::fcntl(kept[i], F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 3; ++i) {
      if (moved[i] < 0 || ::dup2(moved[i], 3 + i) != 3 + i) ::_exit(127);
    }
    ::syscall(SYS_close_range, 6u, ~0u, 0u);
  } else {
    ::syscall(SYS_close_range, 3u, ~0u, 0u);
  }
  Limit(RLIMIT_AS, kMemoryBytes);
  Limit(RLIMIT_FSIZE, kOutputBytes);
  Limit(RLIMIT_CORE, 0);
  Limit(RLIMIT_CPU, cpuSeconds);
  if (::chdir(folder) != 0) ::_exit(127);
  // Root's thumbnailer runs as an unprivileged uid, its namespaces made by bwrap as that user.
  if (dropRoot &&
      (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0 ||
       ::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0))
    ::_exit(127);
  ::execve(program, argv, envp);
  ::_exit(127);
}

// Waits until the child has exited (leaving it a zombie, so its group id stays ours) or the
// deadline passes. True when it exited by itself.
bool AwaitExit(pid_t pid, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (pidfd) {
      pollfd watch{pidfd.get(), POLLIN, 0};
      ::poll(&watch, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

bool ReadOutput(const std::string& output, Box box, Picture& out) {
  const UniqueFd fd(::open(output.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  Picture picture;
  if (!fd || !DecodePng(fd.get(), output, box, picture)) return false;
  // The thumbnailer's picture is not the file's own size; the cache must not take it for one.
  picture.SetSource(0, 0);
  out = std::move(picture);
  return true;
}

}  // namespace

bool RunThumbnailer(const ThumbnailerEntry& entry, const std::string& path, Box box, Picture& out,
                    std::chrono::milliseconds deadline, bool* cutOff) {
  if (cutOff != nullptr) *cutOff = false;
  if (box.width <= 0 || box.height <= 0) return false;
  const TemporaryFolder folder;
  if (folder.Path().empty()) return false;
  const std::string output = folder.Path() + "/thumbnail.png";
  std::vector<std::string> args = ExpandExec(entry.exec, path, FileUri(path), output, std::max(box.width, box.height));
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!devNull) return false;
  const auto cpuSeconds = static_cast<rlim_t>(std::chrono::duration_cast<std::chrono::seconds>(deadline).count() + 1);

  // Confined under bubblewrap, or (GLIMMERPANE_ALLOW_UNCONFINED=1 only) with its limits alone.
  ConfinedCommand confined = ConfineThumbnailer(entry.program, args, path, folder.Path(), ::geteuid() == 0);
  const bool unconfined = confined.program.empty();
  if (unconfined && !UnconfinedAllowed()) {
    SayRefused("bubblewrap (bwrap) is missing or cannot be prepared");
    return false;
  }
  const bool dropRoot = !unconfined && ::geteuid() == 0;
  if (dropRoot && ::chown(folder.Path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0) return false;
  std::vector<char*> confinedArgv;
  for (std::string& arg : confined.argv) confinedArgv.push_back(arg.data());
  confinedArgv.push_back(nullptr);
  // An input bound by path needs no descriptor: /dev/null stands in for it.
  const int kept[3] = {confined.filter.get(), confined.startedWrite,
                       confined.input ? confined.input.get() : devNull.get()};
  char* noEnvironment[] = {nullptr};

  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (unconfined)
      BecomeThumbnailer(entry.program.c_str(), argv.data(), environ, devNull.get(), folder.Path().c_str(), cpuSeconds,
                        nullptr, false);
    BecomeThumbnailer(confined.program.c_str(), confinedArgv.data(), noEnvironment, devNull.get(),
                      folder.Path().c_str(), cpuSeconds, kept, dropRoot);
  }
  if (confined.startedWrite >= 0) ::close(confined.startedWrite);
  ::setpgid(pid, pid);  // also from here, so the group exists before we might signal it

  const bool exited = AwaitExit(pid, deadline);
  // Whatever it left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  if (!exited && cutOff != nullptr) *cutOff = true;
  // No byte from inside: bwrap could not confine (no user namespaces here, say), and the
  // thumbnailer never ran.
  if (!unconfined && exited) {
    char byte = 0;
    ::fcntl(confined.started.get(), F_SETFL, O_NONBLOCK);
    if (::read(confined.started.get(), &byte, 1) != 1) {
      SayRefused("bubblewrap could not set up its sandbox here");
      return false;
    }
  }
  if (!exited || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
  return ReadOutput(output, box, out);
}

}  // namespace gp::thumbcache
