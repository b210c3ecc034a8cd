#include "service/host/ThumbnailHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "service/host/FdPassing.h"
#include "service/host/HostProtocol.h"
#include "service/host/SanitizerBuild.h"

extern char** environ;

namespace gp::thumbhost {
namespace {

// The worker's trace, printed here because the worker may not write; its bytes come from a
// decoder that has just read a hostile file, so nothing but printable text and line ends reaches
// the terminal.
void PrintTrace(const Answer& answer) {
  const std::size_t length = std::min<std::size_t>(answer.traceBytes, sizeof answer.trace);
  if (length == 0) return;
  std::string text(answer.trace, length);
  for (char& c : text)
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') || c == 0x7f) c = '?';
  if (text.back() != '\n') text += '\n';
  std::fputs(text.c_str(), stderr);
}

using Clock = std::chrono::steady_clock;

// How long a killed worker gets to be gone before the shell stops waiting.
constexpr int kExitGraceMs = 5000;
// How often resident memory is sampled where no address-space limit can hold it.
constexpr int kMemoryWatchMs = 20;

constexpr char kHostProgramName[] = "glimmerpane-thumbhost";

// glimmerpane-thumbhost sits in the programs' folder beside the shell library's (bin/ and lib/),
// or beside the library itself.
std::string DefaultHostProgram() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&SharedThumbnailHost), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  const auto folder = std::filesystem::canonical(info.dli_fname, ignored).parent_path();
  for (const auto& candidate : {folder.parent_path() / "bin" / kHostProgramName, folder / kHostProgramName}) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : left > 1'000'000 ? 1'000'000 : static_cast<int>(left);
}

bool Readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

// The process a pidfd refers to, as the kernel reports it (-1 once it has ended); nothing for a
// descriptor that is no pidfd.
std::optional<pid_t> PidOfPidfd(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string line;
  while (std::getline(info, line)) {
    if (line.rfind("Pid:", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(4)));
  }
  return std::nullopt;
}

std::uint64_t ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

void Kill(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Kills the worker and waits until it is gone, so that its memory is back before the next request.
void KillAndWait(int pidfd) {
  Kill(pidfd);
  Readable(pidfd, kExitGraceMs);
}

class ReadOnlyMapping {
 public:
  // Populated at once: the copy then takes no fault a page.
  ReadOnlyMapping(int fd, std::size_t size) : size_(size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    data_ = mapped == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(mapped);
  }
  ~ReadOnlyMapping() {
    if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  ReadOnlyMapping(const ReadOnlyMapping&) = delete;
  ReadOnlyMapping& operator=(const ReadOnlyMapping&) = delete;
  const std::uint8_t* data() const { return data_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_;
};

// The pixels are trusted only from a sealed memfd of exactly the announced size: the worker can no
// longer change them once they are checked.
bool CopySealedPixels(int memfd, const Answer& answer, Box box, Picture& out) {
  struct stat info {};
  if (::fstat(memfd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != answer.bytes)
    return false;
  constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
  const int seals = ::fcntl(memfd, F_GET_SEALS);
  if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals) return false;
  const ReadOnlyMapping pixels(memfd, static_cast<std::size_t>(answer.bytes));
  if (pixels.data() == nullptr) return false;
  out.width = answer.width;
  out.height = answer.height;
  out.bgra.assign(pixels.data(), pixels.data() + answer.bytes);
  // The source size is kept only when the picture is what fitting it into the box gives, so a
  // worker cannot make the cache record a size the picture does not have.
  const bool scalable = answer.scalable == 1;
  const FittedSize fit = answer.sourceWidth > 0 && answer.sourceHeight > 0
                             ? FitInBox(answer.sourceWidth, answer.sourceHeight, box, scalable)
                             : FittedSize{};
  if (fit.width == answer.width && fit.height == answer.height)
    out.SetSource(answer.sourceWidth, answer.sourceHeight, scalable);
  return true;
}

// Only a process with one thread may fork and go on running code: another thread may hold a
// lock (the allocator's, stdio's) that the child would wait for for ever.
bool SingleThreaded() {
  std::error_code ignored;
  int threads = 0;
  for (auto entry = std::filesystem::directory_iterator("/proc/self/task", ignored);
       !ignored && entry != std::filesystem::directory_iterator(); entry.increment(ignored))
    ++threads;
  return !ignored && threads == 1;
}

// What posix_spawn's attributes give the spawned host: no blocked signals, every handler reset.
void ResetSignals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
}

struct SpawnActions {
  SpawnActions() { ::posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions); }
  posix_spawn_file_actions_t actions;
};

struct SpawnAttributes {
  SpawnAttributes() { ::posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes); }
  posix_spawnattr_t attributes;
};

}  // namespace

bool AnswerFitsBox(const Answer& answer, Box box) {
  return answer.format == PixelFormat::kBgraStraight && answer.width >= 1 && answer.width <= box.width &&
         answer.height >= 1 && answer.height <= box.height &&
         answer.bytes == static_cast<std::uint64_t>(answer.width) * static_cast<std::uint64_t>(answer.height) * 4;
}

ThumbnailHost::ThumbnailHost(HostOptions options)
    : options_(std::move(options)), cancelled_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// The eventfd's count stays above zero from the first cancel to the resume that reads it back
// to zero; a failed write leaves requests to their deadline, as without cancelling.
void ThumbnailHost::CancelRequests() {
  const std::uint64_t one = 1;
  while (cancelled_ && ::write(cancelled_.get(), &one, sizeof one) < 0 && errno == EINTR) {}
}

void ThumbnailHost::ResumeRequests() {
  std::uint64_t count = 0;
  while (cancelled_ && ::read(cancelled_.get(), &count, sizeof count) < 0 && errno == EINTR) {}
}

ThumbnailHost::~ThumbnailHost() {
  ReapDirectWorkers();
  const std::lock_guard lock(mutex_);
  StopLocked();
}

bool ThumbnailHost::Start() {
  const std::lock_guard lock(mutex_);
  return EnsureRunningLocked();
}

pid_t ThumbnailHost::HostPid() {
  const std::lock_guard lock(mutex_);
  return hostPid_;
}

bool ThumbnailHost::EnsureRunningLocked() {
  if (control_ && !Readable(hostPidfd_.get(), 0)) return true;
  StopLocked();
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd mine(pair[0]);
  UniqueFd theirs(pair[1]);
  const bool started = options_.forkedRender != nullptr && SingleThreaded() ? ForkLocked(std::move(theirs))
                                                                            : SpawnLocked(std::move(theirs));
  if (!started) return false;
  // Safe against pid reuse: the host is our child and stays unreaped until StopLocked.
  hostPidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, hostPid_, 0)));
  control_ = std::move(mine);
  if (!hostPidfd_) {
    StopLocked();
    return false;
  }
  return true;
}

bool ThumbnailHost::SpawnLocked(UniqueFd theirs) {
  const std::string program = options_.program.empty() ? DefaultHostProgram() : options_.program;
  if (program.empty()) return false;
  // dup2 onto itself would keep close-on-exec set, and the host would start without its socket.
  if (theirs.get() == kControlFd) theirs = UniqueFd(::fcntl(theirs.get(), F_DUPFD_CLOEXEC, kControlFd + 1));
  SpawnActions spawnActions;
  SpawnAttributes spawnAttributes;
  ::posix_spawn_file_actions_adddup2(&spawnActions.actions, theirs.get(), kControlFd);
  // The caller's thread may block or handle signals its own way; the host starts with the defaults.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&spawnAttributes.attributes, &none);
  ::posix_spawnattr_setsigdefault(&spawnAttributes.attributes, &all);
  ::posix_spawnattr_setflags(&spawnAttributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::string argument0 = program;
  char* argv[] = {argument0.data(), nullptr};
  pid_t pid = -1;
  // The caller's environment goes along: preloaded tools (sanitizers, debuggers) reach the host too.
  if (::posix_spawn(&pid, program.c_str(), &spawnActions.actions, &spawnAttributes.attributes, argv, environ) != 0)
    return false;
  hostPid_ = pid;
  return true;
}

bool ThumbnailHost::ForkLocked(UniqueFd theirs) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // The same start the program gets: its socket at kControlFd (RunHost closes every other
    // descriptor above it), the default signal handling, and none of the caller's clean-up at
    // the end.
    if (theirs.get() != kControlFd && ::dup2(theirs.get(), kControlFd) != kControlFd) ::_exit(1);
    ResetSignals();
    ::_exit(RunHost(options_.forkedRender));
  }
  hostPid_ = pid;
  return true;
}

void ThumbnailHost::StopLocked() {
  // The host holds nothing worth a graceful end, and may be busy loading modules: it is killed,
  // and its workers die with it.
  control_.Reset();
  if (hostPid_ > 0) {
    if (hostPidfd_) Kill(hostPidfd_.get());
    ::waitpid(hostPid_, nullptr, 0);
  }
  hostPidfd_.Reset();
  hostPid_ = -1;
}

bool ThumbnailHost::SendRequest(const void* request, std::size_t size, int fileFd, int folderFd, int replyFd) {
  const std::array<int, 3> fds{fileFd, replyFd, folderFd};
  const std::span<const int> sent(fds.data(), folderFd >= 0 ? 3 : 2);
  const std::lock_guard lock(mutex_);
  // One retry: a host that died since the last request is replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!EnsureRunningLocked()) return false;
    if (SendWithFds(control_.get(), request, size, sent)) return true;
    StopLocked();
  }
  return false;
}

void ThumbnailHost::ServeDirectlyWhileSingleThreaded(bool direct) { direct_ = direct; }

HostResult ThumbnailHost::Render(int fileFd, int folderFd, Box box, Picture& out) {
  if (fileFd < 0 || box.width <= 0 || box.height <= 0) return HostResult::kNoThumbnail;
  if (Readable(cancelled_.get(), 0)) return HostResult::kCancelled;
  if (direct_ && options_.forkedRender != nullptr && SingleThreaded())
    return RenderDirectly(fileFd, folderFd, box, out);
  const Clock::time_point deadline = Clock::now() + options_.deadline;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return HostResult::kHostUnavailable;
  const UniqueFd reply(pair[0]);
  UniqueFd workerEnd(pair[1]);
  const Request request{kProtocolMagic, box.width, box.height};
  if (!SendRequest(&request, sizeof request, fileFd, folderFd, workerEnd.get())) return HostResult::kHostUnavailable;
  workerEnd.Reset();
  return AwaitAnswer(reply.get(), box, deadline, out);
}

// One fork instead of a host's two, and no host left behind: what a one-shot caller needs. The
// worker is our own child, so its pid cannot be reused before we reap it, and reaping it here
// counts its time and memory as the caller's.
HostResult ThumbnailHost::RenderDirectly(int fileFd, int folderFd, Box box, Picture& out) {
  ReapDirectWorkers();
  const Clock::time_point deadline = Clock::now() + options_.deadline;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return HostResult::kHostUnavailable;
  const UniqueFd reply(pair[0]);
  UniqueFd workerEnd(pair[1]);
  const pid_t shell = ::getpid();
  const pid_t worker = ::fork();
  if (worker < 0) return HostResult::kHostUnavailable;
  if (worker == 0) {
    ResetSignals();
    RunDirectWorker(options_.forkedRender, shell, box, fileFd, folderFd, workerEnd.get());
  }
  workerEnd.Reset();
  const HostResult result = AwaitAnswer(reply.get(), box, deadline, out);
  ::kill(worker, SIGKILL);
  if (::waitpid(worker, nullptr, WNOHANG) != worker) answeredDirectWorkers_.push_back(worker);
  return result;
}

void ThumbnailHost::ReapDirectWorkers() {
  for (const pid_t worker : answeredDirectWorkers_) {
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {}
  }
  answeredDirectWorkers_.clear();
}

HostResult ThumbnailHost::AwaitAnswer(int reply, Box box, Clock::time_point deadline, Picture& out) {
  // The worker's pidfd first: from here on the worker can be watched and killed.
  std::vector<UniqueFd> fds;
  if (!Readable(reply, MillisecondsLeft(deadline))) return HostResult::kDeadlinePassed;
  Answer started;
  const Received startedReceived = ReceiveWithFds(reply, &started, sizeof started, 1, fds);
  if (startedReceived == Received::kClosed) return HostResult::kWorkerDied;
  const UniqueFd worker = fds.size() == 1 ? std::move(fds.front()) : UniqueFd();
  // A quick worker may be gone already: its pidfd then names no process, and there is nothing to watch.
  const std::optional<pid_t> workerPid = worker ? PidOfPidfd(worker.get()) : std::nullopt;
  if (startedReceived != Received::kMessage || started.magic != kProtocolMagic ||
      started.kind != AnswerKind::kStarted || !workerPid)
    return HostResult::kMalformedAnswer;

  for (;;) {
    const int left = MillisecondsLeft(deadline);
    const int wait = kAddressSanitizerBuild ? std::min(left, kMemoryWatchMs) : left;
    std::array<pollfd, 3> watched{pollfd{reply, POLLIN, 0}, pollfd{worker.get(), POLLIN, 0},
                                  pollfd{cancelled_.get(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
      KillAndWait(worker.get());
      return HostResult::kWorkerDied;
    }
    if (watched[0].revents != 0) break;  // an answer, or the socket closed
    if (watched[1].revents != 0) {
      // Gone; an answer sent just before the end may still be on its way in.
      if (Readable(reply, 0)) break;
      return HostResult::kWorkerDied;
    }
    if (watched[2].revents != 0) {
      KillAndWait(worker.get());
      return HostResult::kCancelled;
    }
    if (left == 0) {
      KillAndWait(worker.get());
      return HostResult::kDeadlinePassed;
    }
    if (kAddressSanitizerBuild && *workerPid > 0 && ResidentBytes(*workerPid) > WorkerMemoryBound(box)) {
      KillAndWait(worker.get());
      return HostResult::kMemoryBoundHit;
    }
  }

  Answer answer;
  const Received received = ReceiveWithFds(reply, &answer, sizeof answer, 1, fds);
  // The worker ends itself after answering; this makes sure of it without waiting.
  Kill(worker.get());
  if (received == Received::kClosed) return HostResult::kWorkerDied;
  if (received != Received::kMessage || answer.magic != kProtocolMagic) return HostResult::kMalformedAnswer;
  PrintTrace(answer);
  if (answer.kind == AnswerKind::kNoThumbnail && fds.empty()) return HostResult::kNoThumbnail;
  if (answer.kind != AnswerKind::kPicture || !AnswerFitsBox(answer, box) || fds.size() != 1)
    return HostResult::kMalformedAnswer;
  Picture picture;
  if (!CopySealedPixels(fds.front().get(), answer, box, picture)) return HostResult::kMalformedAnswer;
  out = std::move(picture);
  return HostResult::kPicture;
}

ThumbnailHost& SharedThumbnailHost() {
  static ThumbnailHost host({.program = {}, .deadline = kRequestDeadline, .forkedRender = &RenderWithRegistry});
  return host;
}

}  // namespace gp::thumbhost
