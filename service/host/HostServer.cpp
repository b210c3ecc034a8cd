#include "service/host/HostServer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "providers/core/Registry.h"
#include "service/host/FdPassing.h"
#include "service/host/HostLimits.h"
#include "service/host/HostProtocol.h"
#include "service/host/Sandbox.h"

namespace gp::thumbhost {
namespace {

// The file's name as the kernel knows it, for providers that resolve references beside it; the
// shell sends only the descriptor.
std::string DisplayPath(int fd) {
  std::array<char, 4096> buffer{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
  return got > 0 && static_cast<std::size_t>(got) < buffer.size()
             ? std::string(buffer.data(), static_cast<std::size_t>(got))
             : std::string();
}

// The pixels go into the memfd the shell made for the whole box (its size sealed, so neither
// side can cut it under the other's mapping). A picture larger than the memfd stays unwritten:
// the answer still describes it, and the shell refuses it.
bool FillPixels(int memfd, const std::vector<std::uint8_t>& bytes) {
  struct stat info {};
  if (::fstat(memfd, &info) != 0 || bytes.empty() || bytes.size() > static_cast<std::uint64_t>(info.st_size))
    return true;
  // Populated at once: the memfd's pages are made in one call, not a fault at a time.
  void* mapped = ::mmap(nullptr, bytes.size(), PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd, 0);
  if (mapped == MAP_FAILED) return false;
  std::memcpy(mapped, bytes.data(), bytes.size());
  ::munmap(mapped, bytes.size());
  return true;
}

// The descriptors of one request, as the shell sent them; its granted files are the sandbox's.
struct RequestFds {
  UniqueFd file;
  UniqueFd reply;
  UniqueFd pixels;
};

[[noreturn]] void RunWorker(const SandboxSupport& support, RenderFunction render, Box box, RequestFds fds) {
  const std::string displayPath = DisplayPath(fds.file.get());
  if (!ConfineForRequest(support, WorkerMemoryBound(box), {fds.file.get(), fds.reply.get(), fds.pixels.get()}))
    ::_exit(1);

  Picture picture;
  Answer answer;
  std::string trace;
  const bool rendered = render(fds.file.get(), displayPath, box, picture, trace);
  answer.traceBytes = static_cast<std::uint32_t>(std::min(trace.size(), sizeof answer.trace));
  std::memcpy(answer.trace, trace.data(), answer.traceBytes);
  if (rendered && !picture.Empty()) {
    answer.kind = AnswerKind::kPicture;
    answer.width = picture.width;
    answer.height = picture.height;
    answer.format = PixelFormat::kBgraStraight;
    answer.bytes = picture.bgra.size();
    answer.sourceWidth = picture.sourceWidth;
    answer.sourceHeight = picture.sourceHeight;
    answer.scalable = picture.scalable ? 1 : 0;
    if (!FillPixels(fds.pixels.get(), picture.bgra)) ::_exit(1);
  }
  // No descriptor goes back: the answer is the message alone.
  SendWithFds(fds.reply.get(), &answer, sizeof answer, {});
  // Nothing of the decoders' is torn down: the process is the unit of clean-up.
  ::_exit(0);
}

// The provider modules (FFmpeg, librsvg, libheif, libtiff and what they pull in) are loaded once
// here, so that a worker finds them mapped instead of loading them for every request (the
// registry's own load of a module then finds it there). Loading starts no thread, which keeps
// the host safe to fork.
void LoadProviderModules() {
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (ignored) return;
  for (const auto& folder : {self.parent_path(), self.parent_path().parent_path() / "lib"}) {
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("glimmerpane-", 0) == 0 && entry.path().extension() == ".so")
        ::dlopen(entry.path().c_str(), RTLD_NOW | RTLD_LOCAL);  // kept for the host's life
    }
  }
}

bool IsSocket(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// How long a host without its modules waits for another request before it loads them.
constexpr int kIdleBeforeLoadingModulesMs = 100;

bool IsServable(Received received, const Request& request, const std::vector<UniqueFd>& fds) {
  return received == Received::kMessage && fds.size() == kFirstGrantedSlot + request.grantedFiles &&
         request.grantedFiles <= kMaxGrantedFiles && request.magic == kProtocolMagic && request.width > 0 &&
         request.height > 0;
}

RequestFds TakeRequestFds(std::vector<UniqueFd>& fds) {
  RequestFds taken{std::move(fds[kFileSlot]), std::move(fds[kReplySlot]), std::move(fds[kPixelsSlot])};
  fds.clear();
  return taken;
}

std::vector<int> Numbers(const std::vector<UniqueFd>& fds) {
  std::vector<int> numbers(fds.size());
  std::transform(fds.begin(), fds.end(), numbers.begin(), [](const UniqueFd& fd) { return fd.get(); });
  return numbers;
}

void Unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

// Forking a host with the modules mapped costs more than a millisecond, so it is done ahead of
// the request: a spare worker waits for its one request on a socket of its own. The host keeps
// a pidfd of it, opened while the spare is its unreaped child (so it names no other process),
// for the shell. A request with granted files gets a worker forked for it that prepares its
// confinement only once it has the request (kWithItsRequest): a spare's root is made already,
// without them.
enum class Preparing { kAhead, kWithItsRequest };

class SpareWorker {
 public:
  SpareWorker(const SandboxSupport& support, RenderFunction render, pid_t host,
              Preparing preparing = Preparing::kAhead) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    UniqueFd hostEnd(pair[0]);
    UniqueFd workerEnd(pair[1]);
    const pid_t worker = ::fork();
    if (worker == 0) {
      // Kept apart: the spare keeps its own channel (moved to the control socket's number) and
      // closes everything else the host holds, the control socket and the reply sockets of the
      // requests in flight among them, so no worker ever holds another request's descriptors.
      if (::dup2(workerEnd.get(), kControlFd) != kControlFd) ::_exit(1);
      ::close_range(kControlFd + 1, ~0U, 0);
      workerEnd.Release();
      hostEnd.Release();
      UniqueFd channel(kControlFd);
      Unblock(SIGCHLD);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != host) ::_exit(1);
      if (preparing == Preparing::kAhead && !PrepareWorker(support, {channel.get()})) ::_exit(1);
      Request request;
      std::vector<UniqueFd> fds;
      const Received received = ReceiveWithFds(channel.get(), &request, sizeof request, kRequestFds, fds);
      if (!IsServable(received, request, fds)) ::_exit(0);
      std::vector<GrantedFile> grants;
      if (!TakeGrants(request, fds, grants)) ::_exit(0);
      channel.Reset();  // the worker holds the request's descriptors and nothing else
      if (preparing == Preparing::kWithItsRequest && !PrepareWorker(support, Numbers(fds), std::move(grants)))
        ::_exit(1);
      RunWorker(support, render, {request.width, request.height}, TakeRequestFds(fds));
    }
    if (worker < 0) return;
    pid_ = worker;
    pidfd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, worker, 0)));
    channel_ = std::move(hostEnd);
  }

  pid_t Pid() const { return pid_; }
  int Pidfd() const { return pidfd_.get(); }
  bool Usable() const { return channel_ && pidfd_ && !ended_; }
  void Ended() { ended_ = true; }

  // Hands the request on; false when the spare is gone.
  bool Take(const Request& request, const std::vector<UniqueFd>& fds) {
    std::array<int, kRequestFds> raw{};
    for (std::size_t i = 0; i < fds.size(); ++i) raw[i] = fds[i].get();
    return Usable() &&
           SendWithFds(channel_.get(), &request, sizeof request, std::span<const int>(raw.data(), fds.size()));
  }

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  UniqueFd pidfd_;
  UniqueFd channel_;  // closing it ends an idle spare
};

// A worker that has its request: its reply socket is kept to tell the shell how the worker ended
// if it ends without an answer.
struct RunningWorker {
  pid_t pid;
  UniqueFd reply;
};

// The processes of the host's children the host knows nothing of: what a worker made and left
// behind (the host is their subreaper).
std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

class Host {
 public:
  explicit Host(RenderFunction render) : render_(render), self_(::getpid()) {
    sigset_t childEnds;
    sigemptyset(&childEnds);
    sigaddset(&childEnds, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childEnds, nullptr);
    childEnded_ = UniqueFd(::signalfd(-1, &childEnds, SFD_CLOEXEC | SFD_NONBLOCK));
    // What a worker forks (where its filter lets it) comes back to the host when the worker ends,
    // and is ended then: nothing a request made outlives it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    support_ = PrepareHost();
    NewSpare();
  }

  int Run() {
    for (;;) {
      std::array<pollfd, 3> watched{pollfd{kControlFd, POLLIN, 0}, pollfd{childEnded_.get(), POLLIN, 0},
                                    pollfd{urgent_ ? kUrgentControlFd : -1, POLLIN, 0}};
      // Only idleness before the first request says the host was started ahead: after it, a
      // one-shot caller's worker is still rendering, and loading would compete with it.
      const bool mayLoad = !modulesLoaded_ && requestsSeen_ == 0;
      const int ready = ::poll(watched.data(), watched.size(), mayLoad ? kIdleBeforeLoadingModulesMs : -1);
      if (ready == 0 && mayLoad) LoadModules();
      if (watched[1].revents != 0) ReapChildren();
      // One request at a time, the urgent socket's first: after each, both are looked at again.
      if (watched[2].revents != 0) {
        if (!ServeOne(kUrgentControlFd)) urgent_ = false;  // the shell closed it: the other says when to end
        continue;
      }
      if (watched[0].revents != 0 && !ServeOne(kControlFd)) break;
    }
    EndEverything();
    return 0;
  }

 private:
  void NewSpare() {
    spare_.reset();  // its channel closes before the next fork, so that no spare inherits another's
    spare_ = std::make_unique<SpareWorker>(support_, render_, self_);
  }

  // The first spare comes from the host before it loads the modules (tens of milliseconds of
  // CPU): a one-shot caller gets its picture without waiting for them or competing with them,
  // and only a file of a module family loads that module itself. A host that is kept loads them
  // once it has been idle for a moment (the window's, started early) or has a second request (a
  // caller with many).
  void LoadModules() {
    LoadProviderModules();
    modulesLoaded_ = true;
    NewSpare();
  }

  // False when the shell has closed the socket.
  bool ServeOne(int socket) {
    Request request;
    std::vector<UniqueFd> fds;
    const Received received = ReceiveWithFds(socket, &request, sizeof request, kRequestFds, fds);
    if (received == Received::kClosed) return false;
    // A request the host cannot serve is dropped; closing its reply socket tells the shell.
    if (!IsServable(received, request, fds)) return true;
    std::unique_ptr<SpareWorker> own;
    if (request.grantedFiles > 0) {
      own = std::make_unique<SpareWorker>(support_, render_, self_, Preparing::kWithItsRequest);
    } else if (!spare_->Usable() || Ended(spare_->Pidfd())) {
      NewSpare();
    }
    SpareWorker& worker = own ? *own : *spare_;
    if (!worker.Usable()) return true;
    // The worker's pidfd goes first, before the worker holds the reply socket: nothing the worker
    // sends can come before it.
    Answer started;
    started.kind = AnswerKind::kStarted;
    const std::array<int, 1> pidfd{worker.Pidfd()};
    if (!SendWithFds(fds[kReplySlot].get(), &started, sizeof started, pidfd, Wait::kNever)) return true;
    // A spare killed from outside fails its request: the shell then sees the pidfd end, and the
    // host says how it ended.
    worker.Take(request, fds);
    running_.push_back({worker.Pid(), std::move(fds[kReplySlot])});
    fds.clear();           // the request's descriptors are the worker's alone, before the next fork
    if (own) return true;  // the spare waits on for the next request
    if (!modulesLoaded_ && ++requestsSeen_ >= 2)
      LoadModules();
    else
      NewSpare();
    return true;
  }

  static bool Ended(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
  }

  void ReapChildren() {
    signalfd_siginfo drained{};
    while (::read(childEnded_.get(), &drained, sizeof drained) > 0) {}
    bool reaped = false;
    for (;;) {
      siginfo_t info{};
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0) break;
      reaped = true;
      if (spare_ && info.si_pid == spare_->Pid()) spare_->Ended();
      const auto worker = std::find_if(running_.begin(), running_.end(),
                                       [&](const RunningWorker& running) { return running.pid == info.si_pid; });
      if (worker == running_.end()) continue;
      // Only reached when the worker sent no answer, or the shell has it already.
      Answer ended;
      ended.kind = AnswerKind::kEnded;
      ended.endSignal = SignalThatEnded(info);
      SendWithFds(worker->reply.get(), &ended, sizeof ended, {}, Wait::kNever);
      running_.erase(worker);
    }
    if (reaped) EndStrays();
  }

  // Every child that is neither the spare nor a worker was left by a worker that has ended.
  void EndStrays() {
    for (const pid_t child : Children()) {
      const bool known = (spare_ && child == spare_->Pid()) ||
                         std::any_of(running_.begin(), running_.end(),
                                     [&](const RunningWorker& running) { return running.pid == child; });
      if (!known) ::kill(child, SIGKILL);  // our unreaped child: the pid is still its
    }
  }

  // The shell has gone: every worker and whatever they made ends with the host.
  void EndEverything() {
    spare_.reset();
    running_.clear();
    for (;;) {
      const std::vector<pid_t> children = Children();
      if (children.empty()) break;
      for (const pid_t child : children) ::kill(child, SIGKILL);
      siginfo_t info{};
      ::waitid(P_ALL, 0, &info, WEXITED);
    }
  }

  RenderFunction render_;
  pid_t self_;
  SandboxSupport support_;
  UniqueFd childEnded_;
  std::unique_ptr<SpareWorker> spare_;
  std::vector<RunningWorker> running_;
  bool modulesLoaded_ = false;
  int requestsSeen_ = 0;
  bool urgent_ = IsSocket(kUrgentControlFd);
};

// Moves the descriptors a direct worker keeps to 3 and up in order and closes the rest: the
// shell's other files, sockets and its host's control socket are none of the worker's.
std::vector<int> KeepOnly(std::vector<int> fds) {
  constexpr int kFirstKept = 3;
  const int aboveAnyKept = kFirstKept + static_cast<int>(fds.size());
  for (int& fd : fds) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, aboveAnyKept);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    const int target = kFirstKept + static_cast<int>(i);
    if (fds[i] < 0 || ::dup3(fds[i], target, O_CLOEXEC) != target) ::_exit(1);
    fds[i] = target;
  }
  ::close_range(kFirstKept + static_cast<unsigned>(fds.size()), ~0U, 0);
  return fds;
}

// The registry's lines name the file as the worker sees it; the shell puts its own name in front.
std::string WithoutName(const std::string& line, const std::string& displayPath) {
  const std::string prefix = "glimmerpane: " + displayPath + ": ";
  return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line;
}

}  // namespace

bool RenderWithRegistry(int fd, const std::string& displayPath, Box box, Picture& out, std::string& trace) {
  Rendering result = RenderOpenedFile(fd, displayPath, box);
  for (const std::string& line : result.trace) trace += WithoutName(line, displayPath) + '\n';
  if (result.verdict != Verdict::kOk || result.picture.Empty()) return false;
  out = std::move(result.picture);
  return true;
}

int SignalThatEnded(const siginfo_t& info) {
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return info.si_status;
  constexpr int kEndedBySignal = 128;
  return info.si_code == CLD_EXITED && info.si_status > kEndedBySignal && info.si_status < kEndedBySignal + NSIG
             ? info.si_status - kEndedBySignal
             : 0;
}

void RunDirectWorker(RenderFunction render, pid_t shell, Box box, int fileFd, int replyFd, int pixelsFd,
                     std::vector<GrantedFile> grants) {
  std::vector<int> numbers{fileFd, replyFd, pixelsFd};
  for (const GrantedFile& grant : grants) numbers.push_back(grant.fd.get());
  const std::vector<int> kept = KeepOnly(numbers);
  // The copies are the kept numbers now; the ones the shell gave are closed.
  for (std::size_t i = 0; i < grants.size(); ++i) {
    grants[i].fd.Release();
    grants[i].fd.Reset(kept[kFirstGrantedSlot + i]);
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != shell) ::_exit(1);
  std::signal(SIGPIPE, SIG_IGN);
  const SandboxSupport support = PrepareHost();
  if (!PrepareWorker(support, {kept[kFileSlot], kept[kReplySlot], kept[kPixelsSlot]}, std::move(grants))) ::_exit(1);
  RunWorker(support, render, box, {UniqueFd(kept[kFileSlot]), UniqueFd(kept[kReplySlot]), UniqueFd(kept[kPixelsSlot])});
}

int RunHost(RenderFunction render) {
  ::close_range(kUrgentControlFd + 1, ~0U, 0);
  std::signal(SIGPIPE, SIG_IGN);
  Host host(render);
  return host.Run();
}

}  // namespace gp::thumbhost
