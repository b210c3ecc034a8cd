#include "service/host/HostServer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "providers/core/Registry.h"
#include "service/host/FdPassing.h"
#include "service/host/HostLimits.h"
#include "service/host/HostProtocol.h"
#include "service/host/Sandbox.h"

namespace gp::thumbhost {
namespace {

// The shell gets the worker's pidfd from the worker itself, while it surely runs: the host reaps
// its workers automatically, so a pidfd it opened after fork could name a reused pid.
void SendStarted(int reply) {
  const UniqueFd self(static_cast<int>(::syscall(SYS_pidfd_open, ::getpid(), 0)));
  if (!self) ::_exit(1);
  Answer started;
  started.kind = AnswerKind::kStarted;
  const std::array<int, 1> fds{self.get()};
  if (!SendWithFds(reply, &started, sizeof started, fds)) ::_exit(1);
}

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

// The answer's pixels go into a memfd made for the whole box before the no-file-writes limit is
// set, filled through a mapping, cut to the picture's size and sealed, so that what the shell
// checks is what it copies. A picture larger than the box stays unsent: the memfd keeps the
// box's size and the shell refuses the mismatch.
bool FillAndSeal(int memfd, const std::vector<std::uint8_t>& bytes, std::uint64_t capacity) {
  if (bytes.size() <= capacity && !bytes.empty()) {
    // Populated at once: the memfd's pages are made in one call, not a fault at a time.
    void* mapped = ::mmap(nullptr, bytes.size(), PROT_WRITE, MAP_SHARED | MAP_POPULATE, memfd, 0);
    if (mapped == MAP_FAILED) return false;
    std::memcpy(mapped, bytes.data(), bytes.size());
    ::munmap(mapped, bytes.size());
    if (::ftruncate(memfd, static_cast<off_t>(bytes.size())) != 0) return false;
  }
  return ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

[[noreturn]] void RunWorker(const SandboxSupport& support, RenderFunction render, Box box, UniqueFd file,
                            UniqueFd folder, UniqueFd reply) {
  folder.Reset();  // no folder is granted: the worker reads its file through the descriptor
  SendStarted(reply.get());
  const std::string displayPath = DisplayPath(file.get());
  const std::uint64_t capacity = PictureBytes(box);
  const UniqueFd pixels(::memfd_create("thumbnail", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!pixels || ::ftruncate(pixels.get(), static_cast<off_t>(capacity)) != 0) ::_exit(1);
  if (!ConfineForRequest(support, WorkerMemoryBound(box), {file.get(), reply.get(), pixels.get()})) ::_exit(1);

  Picture picture;
  Answer answer;
  std::string trace;
  const bool rendered = render(file.get(), displayPath, box, picture, trace);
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
    if (!FillAndSeal(pixels.get(), picture.bgra, capacity)) ::_exit(1);
    const std::array<int, 1> fds{pixels.get()};
    SendWithFds(reply.get(), &answer, sizeof answer, fds);
  } else {
    SendWithFds(reply.get(), &answer, sizeof answer, {});
  }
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

// How long a host without its modules waits for another request before it loads them.
constexpr int kIdleBeforeLoadingModulesMs = 100;

bool IsServable(Received received, const Request& request, const std::vector<UniqueFd>& fds) {
  return received == Received::kMessage && fds.size() >= kRequestFds - 1 && request.magic == kProtocolMagic &&
         request.width > 0 && request.height > 0;
}

// Forking a host with the modules mapped costs more than a millisecond, so it is done ahead of
// the request: a spare worker waits for its one request on a socket of its own.
class SpareWorker {
 public:
  SpareWorker(const SandboxSupport& support, RenderFunction render, pid_t host) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
    UniqueFd hostEnd(pair[0]);
    UniqueFd workerEnd(pair[1]);
    const pid_t worker = ::fork();
    if (worker == 0) {
      ::close(kControlFd);
      hostEnd.Reset();
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != host) ::_exit(1);
      if (!PrepareWorker(support, {workerEnd.get()})) ::_exit(1);
      Request request;
      std::vector<UniqueFd> fds;
      const Received received = ReceiveWithFds(workerEnd.get(), &request, sizeof request, kRequestFds, fds);
      if (!IsServable(received, request, fds)) ::_exit(0);
      workerEnd.Reset();
      UniqueFd folder = fds.size() == kRequestFds ? std::move(fds[2]) : UniqueFd();
      RunWorker(support, render, {request.width, request.height}, std::move(fds[0]), std::move(folder),
                std::move(fds[1]));
    }
    if (worker > 0) channel_ = std::move(hostEnd);
  }

  // Hands the request on; false when the spare is gone (it then died, and a new one is needed).
  bool Take(const Request& request, const std::vector<UniqueFd>& fds) {
    std::array<int, kRequestFds> raw{};
    for (std::size_t i = 0; i < fds.size(); ++i) raw[i] = fds[i].get();
    return channel_ &&
           SendWithFds(channel_.get(), &request, sizeof request, std::span<const int>(raw.data(), fds.size()));
  }

 private:
  UniqueFd channel_;  // closing it ends an idle spare
};

// Moves the descriptors a direct worker keeps to 3, 4 and 5 (-1 stays -1) and closes the rest:
// the shell's other files, sockets and its host's control socket are none of the worker's.
std::array<int, 3> KeepOnly(std::array<int, 3> fds) {
  constexpr int kFirstKept = 3;
  constexpr int kAboveAnyKept = 10;
  for (int& fd : fds) {
    if (fd >= 0) fd = ::fcntl(fd, F_DUPFD_CLOEXEC, kAboveAnyKept + kFirstKept);
  }
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i] < 0) continue;
    const int target = kFirstKept + static_cast<int>(i);
    if (::dup3(fds[i], target, O_CLOEXEC) != target) ::_exit(1);
    fds[i] = target;
  }
  ::close_range(kFirstKept + static_cast<unsigned>(fds.size()), ~0U, 0);
  return fds;
}

}  // namespace

bool RenderWithRegistry(int fd, const std::string& displayPath, Box box, Picture& out, std::string& trace) {
  Rendering result = RenderOpenedFile(fd, displayPath, box);
  for (const std::string& line : result.trace) trace += line + '\n';
  if (result.verdict != Verdict::kOk || result.picture.Empty()) return false;
  out = std::move(result.picture);
  return true;
}

void RunDirectWorker(RenderFunction render, pid_t shell, Box box, int fileFd, int folderFd, int replyFd) {
  const std::array<int, 3> kept = KeepOnly({fileFd, replyFd, folderFd});
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != shell) ::_exit(1);
  std::signal(SIGPIPE, SIG_IGN);
  const SandboxSupport support = PrepareHost();
  if (!PrepareWorker(support, {kept[0], kept[1], kept[2]})) ::_exit(1);
  RunWorker(support, render, box, UniqueFd(kept[0]), UniqueFd(kept[2]), UniqueFd(kept[1]));
}

int RunHost(RenderFunction render) {
  ::close_range(kControlFd + 1, ~0U, 0);
  struct sigaction reapAutomatically {};
  reapAutomatically.sa_handler = SIG_IGN;
  reapAutomatically.sa_flags = SA_NOCLDWAIT;
  ::sigaction(SIGCHLD, &reapAutomatically, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  const SandboxSupport support = PrepareHost();
  const pid_t host = ::getpid();
  // The first spare comes from the host before it loads the modules (tens of milliseconds of
  // CPU): a one-shot caller such as the command line gets its picture without waiting for them
  // or competing with them, and only a file of a module family loads that module itself. A
  // host that is kept loads them once it has been idle for a moment (the window's, started
  // early) or has a second request (a caller with many).
  auto spare = std::make_unique<SpareWorker>(support, render, host);
  bool modulesLoaded = false;
  int requestsSeen = 0;
  const auto loadModules = [&] {
    LoadProviderModules();
    modulesLoaded = true;
    spare.reset();
    spare = std::make_unique<SpareWorker>(support, render, host);
  };
  for (;;) {
    // Only idleness before the first request says the host was started ahead: after it, a
    // one-shot caller's worker is still rendering, and loading would compete with it.
    pollfd control{kControlFd, POLLIN, 0};
    if (!modulesLoaded && requestsSeen == 0 && ::poll(&control, 1, kIdleBeforeLoadingModulesMs) == 0) loadModules();
    Request request;
    std::vector<UniqueFd> fds;
    const Received received = ReceiveWithFds(kControlFd, &request, sizeof request, kRequestFds, fds);
    if (received == Received::kClosed) return 0;
    // A request the host cannot serve is dropped; closing its reply socket tells the shell.
    if (!IsServable(received, request, fds)) continue;
    // One more try with a fresh spare if the waiting one has died (killed from outside). The old
    // spare's channel closes before the next fork, so that no spare inherits another's.
    bool taken = spare->Take(request, fds);
    if (taken && !modulesLoaded && ++requestsSeen >= 2) {
      loadModules();
      continue;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      spare.reset();
      spare = std::make_unique<SpareWorker>(support, render, host);
      if (taken) break;
      taken = spare->Take(request, fds);
    }
  }
}

}  // namespace gp::thumbhost
