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
#include <memory>
#include <optional>
#include <vector>

#include "service/host/FdPassing.h"
#include "service/host/GrantedFiles.h"
#include "service/host/HostProtocol.h"
#include "service/host/SanitizerBuild.h"
#include "service/host/TraceText.h"

extern char** environ;

namespace gp::thumbhost {

// The worker being waited for: its pidfd and, for a direct worker, its pid (our own child,
// -1 once reaped).
struct ThumbnailHost::Worker {
  UniqueFd pidfd;
  pid_t child = -1;
};

namespace {

using Clock = std::chrono::steady_clock;

// How long a killed worker gets to be gone before the shell stops waiting.
constexpr int kExitGraceMs = 5000;
// How long the host gets to say how a worker ended, and to end its workers when the shell ends it.
constexpr int kHostReportMs = 2000;
// How long a host may take to start (exec, linking, probing the kernel, its first spare) on a
// loaded machine: until it has acknowledged a request or is this old, a request waits for its
// acknowledgement as long as its own deadline allows.
constexpr std::chrono::seconds kHostStartAllowance{10};
// How long a send on the control socket may wait for a host that reads nothing.
constexpr int kControlSendTimeoutMs = 1000;
// How often resident memory is sampled where no address-space limit can hold it.
constexpr int kMemoryWatchMs = 20;

constexpr char kHostProgramName[] = "glimmerpane-thumbhost";

// glimmerpane-thumbhost sits in the programs' folder beside the shell library's (bin/ and lib/),
// or beside the library itself; a program that links this code itself finds it in the private
// library folder beside its own bin/.
std::string DefaultHostProgram() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&SharedThumbnailHost), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  const auto folder = std::filesystem::canonical(info.dli_fname, ignored).parent_path();
  for (const auto& candidate : {folder.parent_path() / "bin" / kHostProgramName, folder / kHostProgramName,
                                folder.parent_path() / GP_PRIVATE_LIBDIR / kHostProgramName}) {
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

// The worker's and its children's (a worker may stay behind as the parent of the one that decodes).
std::uint64_t ResidentBytes(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  statm >> size >> resident;
  std::uint64_t bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  for (pid_t child; children >> child;) bytes += ResidentBytes(child);
  return bytes;
}

// Stopped (SIGSTOP, or a tracer's stop): it will read no request until something continues it.
bool Stopped(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const std::size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && (text[name + 2] == 'T' || text[name + 2] == 't');
}

void Kill(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Kills the worker and waits until it is gone, so that its memory is back before the next request.
void KillAndWait(int pidfd) {
  Kill(pidfd);
  Readable(pidfd, kExitGraceMs);
}

// A fault of the decoder's own on the file's content says something lasting about the file; a
// kill (SIGKILL: the shell's deadline, the OOM killer, a user; SIGXCPU: the CPU limit; SIGSYS:
// a system call the filter refuses) says nothing about it. A fault signal sent from outside
// cannot be told from a fault; under AddressSanitizer a fault ends the worker with an exit
// status instead, which counts as no crash.
HostResult EndedBy(int signal) {
  switch (signal) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGABRT:
    case SIGTRAP: return HostResult::kWorkerCrashed;
    default: return HostResult::kWorkerDied;
  }
}

// The answer's memfd, made by the shell for the whole box: sparse (the worker's writes make its
// pages) and sealed against any change of size, so that no one can cut it under the other's
// mapping. The worker only writes into it; it never sends a descriptor back.
UniqueFd AnswerMemfd(std::uint64_t capacity) {
  UniqueFd memfd(::memfd_create("thumbnail", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memfd || ::ftruncate(memfd.get(), static_cast<off_t>(capacity)) != 0 ||
      ::fcntl(memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0)
    return {};
  return memfd;
}

// What one request's answer travels through: the memfd for its pixels and a fresh reply socket
// whose other end goes to the worker. Empty descriptors when either could not be made.
struct AnswerChannel {
  UniqueFd pixels;
  UniqueFd reply;
  UniqueFd workerEnd;
  explicit operator bool() const { return pixels && reply && workerEnd; }
};

AnswerChannel OpenAnswerChannel(Box box) {
  AnswerChannel channel{AnswerMemfd(PictureBytes(box)), {}, {}};
  int pair[2];
  if (!channel.pixels || ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
  channel.reply.Reset(pair[0]);
  channel.workerEnd.Reset(pair[1]);
  return channel;
}

class ReadOnlyMapping {
 public:
  // Private and read-only: nothing of ours can write through it. Populated at once: the copy
  // then takes no fault a page.
  ReadOnlyMapping(int fd, std::size_t size) : size_(size) {
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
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

// The worker may still be running when its answer is read, and may go on writing into the memfd
// (it holds it mapped): so the pixels are copied before anything of them is used, and only the
// copy is trusted. What the worker writes during or after the copy can change the colours of
// the copy or of nothing, never its size (the memfd's size is sealed and checked here, the
// picture's comes from the checked message): any bytes are a valid straight-BGRA picture, so
// a torn copy is no worse than a picture the worker could have sent.
bool CopyPixels(int memfd, std::uint64_t capacity, const Answer& answer, Box box, Picture& out) {
  struct stat info {};
  if (::fstat(memfd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) != capacity ||
      answer.bytes > capacity)
    return false;
  constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;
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

// The worker's trace, printed here because the worker may not write: each line after the name
// of the file the shell opened, printable text only.
void PrintTrace(const Answer& answer, const std::string& name, int fileFd) {
  const std::size_t length = std::min<std::size_t>(answer.traceBytes, sizeof answer.trace);
  if (length == 0) return;
  const std::string lines = TraceLinesAbout(name.empty() ? KernelNameOf(fileFd) : name, {answer.trace, length});
  std::fputs(lines.c_str(), stderr);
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

ThumbnailHost::~ThumbnailHost() { End(); }

void ThumbnailHost::End() {
  ReapDirectWorkers();
  const std::lock_guard lock(mutex_);
  StopLocked(Stop::kLetItEndItsWorkers);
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
  if (control_ && !Readable(hostPidfd_.get(), 0) && !Stopped(hostPid_)) return true;
  StopLocked(Stop::kAtOnce);
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd mine(pair[0]);
  UniqueFd theirs(pair[1]);
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  UniqueFd urgentMine(pair[0]);
  UniqueFd urgentTheirs(pair[1]);
  if (!SpawnLocked(std::move(theirs), std::move(urgentTheirs))) return false;
  // Safe against pid reuse: the host is our child and stays unreaped until StopLocked.
  hostPidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, hostPid_, 0)));
  control_ = std::move(mine);
  urgentControl_ = std::move(urgentMine);
  ++hostGeneration_;
  hostAcknowledged_ = false;
  hostSpawnedAt_ = Clock::now();
  if (!hostPidfd_) {
    StopLocked(Stop::kAtOnce);
    return false;
  }
  return true;
}

// Always the program, never a fork of the caller: the host and every worker forked from it get an
// address-space layout of their own, and nothing of the caller's memory.
bool ThumbnailHost::SpawnLocked(UniqueFd theirs, UniqueFd urgentTheirs) {
  const std::string program = options_.program.empty() ? DefaultHostProgram() : options_.program;
  if (program.empty()) return false;
  // Both above the numbers they go to: dup2 onto itself would keep close-on-exec set, and the
  // first dup2 must not cover the source of the second.
  for (UniqueFd* end : {&theirs, &urgentTheirs}) {
    if (end->get() <= kUrgentControlFd) *end = UniqueFd(::fcntl(end->get(), F_DUPFD_CLOEXEC, kUrgentControlFd + 1));
    if (!*end) return false;
  }
  SpawnActions spawnActions;
  SpawnAttributes spawnAttributes;
  ::posix_spawn_file_actions_adddup2(&spawnActions.actions, theirs.get(), kControlFd);
  ::posix_spawn_file_actions_adddup2(&spawnActions.actions, urgentTheirs.get(), kUrgentControlFd);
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

void ThumbnailHost::StopLocked(Stop how) {
  // Closing the control socket asks the host to end its workers (and what they left) and itself;
  // one that does not in time (stopped, spinning), or that is stopped at once, is killed, and its
  // workers die with it.
  control_.Reset();
  urgentControl_.Reset();
  if (hostPid_ > 0) {
    if (hostPidfd_ && (how == Stop::kAtOnce || !Readable(hostPidfd_.get(), kHostReportMs))) Kill(hostPidfd_.get());
    while (::waitpid(hostPid_, nullptr, 0) < 0 && errno == EINTR) {}
  }
  hostPidfd_.Reset();
  hostPid_ = -1;
}

void ThumbnailHost::ReplaceUnresponsiveHost(std::uint64_t generation) {
  const std::lock_guard lock(mutex_);
  if (generation == hostGeneration_ && hostPid_ > 0) StopLocked(Stop::kAtOnce);
}

// Returns the generation of the host that took the request (0 when none could), and whether the
// host had answered a request before: a host's first acknowledgement waits for its start.
std::uint64_t ThumbnailHost::SendRequest(const void* request, std::size_t size, std::span<const int> fds,
                                         Urgency urgency, bool& hostStarted) {
  std::unique_lock lock(mutex_);
  // One retry: a host that died since the last request is replaced.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // A host that reads nothing (stopped, spinning) fails the send instead of holding every
    // caller; a full socket is waited for without the lock, so that a request for the other
    // socket (or a host to replace) is not held up behind it.
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(kControlSendTimeoutMs);
    for (;;) {
      if (!EnsureRunningLocked()) return 0;
      const int socket = urgency == Urgency::kAhead ? urgentControl_.get() : control_.get();
      if (SendWithFds(socket, request, size, fds, Wait::kNever)) {
        hostStarted = hostAcknowledged_ || Clock::now() - hostSpawnedAt_ > kHostStartAllowance;
        return hostGeneration_;
      }
      if ((errno != EAGAIN && errno != EWOULDBLOCK) || Clock::now() >= giveUp) break;
      // A copy of the socket, as the one of the object may be closed and its number reused meanwhile.
      const UniqueFd watched(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
      if (!watched) break;
      lock.unlock();
      pollfd room{watched.get(), POLLOUT, 0};
      while (::poll(&room, 1, MillisecondsLeft(giveUp)) < 0 && errno == EINTR) {}
      lock.lock();
    }
    StopLocked(Stop::kAtOnce);
  }
  return 0;
}

void ThumbnailHost::Acknowledged(std::uint64_t generation) {
  const std::lock_guard lock(mutex_);
  if (generation == hostGeneration_) hostAcknowledged_ = true;
}

void ThumbnailHost::ServeDirectlyWhileSingleThreaded(bool direct) { direct_ = direct; }

HostResult ThumbnailHost::Render(int fileFd, int folderFd, Box box, Picture& out, const std::string& name,
                                 Urgency urgency) {
  if (fileFd < 0 || box.width <= 0 || box.height <= 0) return HostResult::kNoThumbnail;
  if (Readable(cancelled_.get(), 0)) return HostResult::kCancelled;
  box = ClampedBox(box);
  if (direct_ && options_.directRender != nullptr && SingleThreaded())
    return RenderDirectly(fileFd, folderFd, box, out, name);
  const Clock::time_point deadline = Clock::now() + options_.deadline;
  AnswerChannel channel = OpenAnswerChannel(box);
  if (!channel) return HostResult::kHostUnavailable;
  const UniqueFd& pixels = channel.pixels;
  const UniqueFd& reply = channel.reply;
  UniqueFd& workerEnd = channel.workerEnd;
  const std::vector<GrantedFile> grants = GrantReferencedFiles(fileFd, folderFd);
  const auto request = std::make_unique<Request>();
  request->width = box.width;
  request->height = box.height;
  DescribeGrants(grants, *request);
  std::vector<int> fds{fileFd, workerEnd.get(), pixels.get()};
  for (std::size_t i = 0; i < request->grantedFiles; ++i) fds.push_back(grants[i].fd.get());
  bool hostStarted = false;
  const std::uint64_t generation = SendRequest(request.get(), sizeof *request, fds, urgency, hostStarted);
  if (generation == 0) return HostResult::kHostUnavailable;
  workerEnd.Reset();

  // The host's acknowledgement, with the worker's pidfd: from here on the worker can be watched
  // and killed. A host that sends none in time is stopped or spinning: it is killed now and
  // replaced at the next request. A host's start (an exec, its linking, its probing of the
  // kernel, its first spare) may take seconds on a loaded machine: until it has acknowledged a
  // request, only the request's deadline counts.
  const Clock::time_point acknowledged =
      hostStarted ? std::min(deadline, Clock::now() + kHostAcknowledgementDeadline) : deadline;
  std::array<pollfd, 2> watched{pollfd{reply.get(), POLLIN, 0}, pollfd{cancelled_.get(), POLLIN, 0}};
  while (::poll(watched.data(), watched.size(), MillisecondsLeft(acknowledged)) < 0 && errno == EINTR) {}
  if (watched[1].revents != 0) return HostResult::kCancelled;
  if (watched[0].revents == 0) {
    ReplaceUnresponsiveHost(generation);
    return Clock::now() >= deadline ? HostResult::kDeadlinePassed : HostResult::kHostUnavailable;
  }
  Answer started;
  std::vector<UniqueFd> received;
  const Received startedReceived = ReceiveWithFds(reply.get(), &started, sizeof started, 1, received);
  // Closed: the host dropped the request or died; either way it was not the file.
  if (startedReceived == Received::kClosed) return HostResult::kHostUnavailable;
  Worker worker{received.size() == 1 ? std::move(received.front()) : UniqueFd(), -1};
  if (startedReceived != Received::kMessage || started.magic != kProtocolMagic ||
      started.kind != AnswerKind::kStarted || !worker.pidfd || !PidOfPidfd(worker.pidfd.get()))
    return HostResult::kMalformedAnswer;
  Acknowledged(generation);
  return AwaitAnswer(reply.get(), pixels.get(), box, deadline, worker, out, name, fileFd);
}

// One fork instead of a spawned host's exec and two forks, and no host left behind: what a
// one-shot caller needs. The worker is our own child, so the pidfd opened after the fork names
// it, and reaping it here counts its time and memory as the caller's.
HostResult ThumbnailHost::RenderDirectly(int fileFd, int folderFd, Box box, Picture& out, const std::string& name) {
  ReapDirectWorkers();
  const Clock::time_point deadline = Clock::now() + options_.deadline;
  AnswerChannel channel = OpenAnswerChannel(box);
  if (!channel) return HostResult::kHostUnavailable;
  const UniqueFd& pixels = channel.pixels;
  const UniqueFd& reply = channel.reply;
  UniqueFd& workerEnd = channel.workerEnd;
  std::vector<GrantedFile> grants = GrantReferencedFiles(fileFd, folderFd);
  const pid_t shell = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return HostResult::kHostUnavailable;
  if (child == 0) {
    ResetSignals();
    RunDirectWorker(options_.directRender, shell, box, fileFd, workerEnd.get(), pixels.get(), std::move(grants));
  }
  grants.clear();
  workerEnd.Reset();
  Worker worker{UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0))), child};
  HostResult result = HostResult::kHostUnavailable;
  if (worker.pidfd) result = AwaitAnswer(reply.get(), pixels.get(), box, deadline, worker, out, name, fileFd);
  if (worker.child > 0) {
    ::kill(worker.child, SIGKILL);  // our unreaped child: the pid is still its
    if (::waitpid(worker.child, nullptr, WNOHANG) != worker.child) answeredDirectWorkers_.push_back(worker.child);
  }
  return result;
}

void ThumbnailHost::ReapDirectWorkers() {
  for (const pid_t worker : answeredDirectWorkers_) {
    while (::waitpid(worker, nullptr, 0) < 0 && errno == EINTR) {}
  }
  answeredDirectWorkers_.clear();
}

// The worker ended without an answer: how it ended decides whether that says anything about the
// file. A direct worker is our child and tells us itself; a host's worker is the host's, which
// sends what waitid told it.
HostResult ThumbnailHost::HowItEnded(int reply, Clock::time_point deadline, Worker& worker) {
  if (worker.child > 0) {
    // Its socket closes with the process that decodes, which may be the child of the worker (a
    // namespace's pid 1) that then ends the way it did: a moment for that, then a worker that
    // closed its socket and lives on is killed, which is no crash.
    if (!Readable(worker.pidfd.get(), std::min(MillisecondsLeft(deadline), kHostReportMs))) Kill(worker.pidfd.get());
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(worker.child), &info, WEXITED) < 0 && errno == EINTR) {}
    worker.child = -1;
    return EndedBy(SignalThatEnded(info));
  }
  if (!Readable(reply, std::min(MillisecondsLeft(deadline), kHostReportMs))) return HostResult::kWorkerDied;
  Answer ended;
  std::vector<UniqueFd> fds;
  if (ReceiveWithFds(reply, &ended, sizeof ended, 0, fds) != Received::kMessage || ended.magic != kProtocolMagic ||
      ended.kind != AnswerKind::kEnded)
    return HostResult::kWorkerDied;
  return EndedBy(ended.endSignal);
}

HostResult ThumbnailHost::AwaitAnswer(int reply, int pixels, Box box, Clock::time_point deadline, Worker& worker,
                                      Picture& out, const std::string& name, int fileFd) {
  const int pidfd = worker.pidfd.get();
  const std::optional<pid_t> workerPid = PidOfPidfd(pidfd);
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    const int wait = kAddressSanitizerBuild ? std::min(left, kMemoryWatchMs) : left;
    std::array<pollfd, 3> watched{pollfd{reply, POLLIN, 0}, pollfd{pidfd, POLLIN, 0},
                                  pollfd{cancelled_.get(), POLLIN, 0}};
    if (::poll(watched.data(), watched.size(), wait) < 0 && errno != EINTR) {
      KillAndWait(pidfd);
      return HostResult::kWorkerDied;
    }
    if (watched[0].revents != 0) break;  // an answer, or the socket closed
    if (watched[1].revents != 0) {
      // Gone; an answer sent just before the end may still be on its way in.
      if (Readable(reply, 0)) break;
      return HowItEnded(reply, deadline, worker);
    }
    if (watched[2].revents != 0) {
      KillAndWait(pidfd);
      return HostResult::kCancelled;
    }
    if (left == 0) {
      KillAndWait(pidfd);
      return HostResult::kDeadlinePassed;
    }
    if (kAddressSanitizerBuild && workerPid && *workerPid > 0 && ResidentBytes(*workerPid) > WorkerMemoryBound(box)) {
      KillAndWait(pidfd);
      return HostResult::kMemoryBoundHit;
    }
  }

  Answer answer;
  std::vector<UniqueFd> fds;
  // No descriptor may come with the answer: any that does makes it kBroken (and is closed).
  const Received received = ReceiveWithFds(reply, &answer, sizeof answer, 0, fds);
  if (received == Received::kClosed) return HowItEnded(reply, deadline, worker);
  if (received == Received::kMessage && answer.magic == kProtocolMagic && answer.kind == AnswerKind::kEnded &&
      worker.child < 0)
    return EndedBy(answer.endSignal);
  // The worker ends itself after answering; this makes sure of it without waiting.
  Kill(pidfd);
  if (received != Received::kMessage || answer.magic != kProtocolMagic) return HostResult::kMalformedAnswer;
  PrintTrace(answer, name, fileFd);
  if (answer.kind == AnswerKind::kNoThumbnail) return HostResult::kNoThumbnail;
  if (answer.kind != AnswerKind::kPicture || !AnswerFitsBox(answer, box)) return HostResult::kMalformedAnswer;
  Picture picture;
  if (!CopyPixels(pixels, PictureBytes(box), answer, box, picture)) return HostResult::kMalformedAnswer;
  out = std::move(picture);
  return HostResult::kPicture;
}

ThumbnailHost& SharedThumbnailHost() {
  static ThumbnailHost host({.program = {}, .deadline = kRequestDeadline, .directRender = &RenderWithRegistry});
  return host;
}

}  // namespace gp::thumbhost
