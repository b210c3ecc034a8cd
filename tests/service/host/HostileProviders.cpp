// Test-only providers in front of the real registry, for the thumbnail host's tests (spawned as
// glimmerpane-thumbhost-test or forked from the test itself). A file whose first line is "GP-TEST <behaviour>
// [argument]" gets that behaviour; every other file goes to the real providers. Escape attempts answer with a 1 x 1
// picture when they succeed and with no thumbnail when the sandbox refused them; "confined" answers with a picture when
// every limit is in place.
#include "tests/service/host/HostileProviders.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "service/host/HostProtocol.h"
#include "service/host/HostServer.h"
#include "tests/service/host/AttackProviders.h"

namespace {

constexpr char kMarker[] = "GP-TEST ";
constexpr char kDrawingMarker[] = "<!--GP-TEST ";

gp::Picture Filled(int width, int height, std::size_t bytes) {
  gp::Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bgra.assign(bytes, 0xFF);
  return picture;
}

bool Escaped(gp::Picture& out) {
  out = Filled(1, 1, 4);
  return true;
}

bool TryOpen(const std::string& path, int flags) {
  const gp::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC, 0600));
  return static_cast<bool>(fd);
}

// Process and protocol attacks: what a worker holds, whom it can answer for, what it writes
// into the trace and what it leaves running.

// The worker's own descriptors above 2 are its input, one socket (its reply), the answer's memfd
// and the listing's own; anything else (another request's file, folder or channel, the shell's
// or the host's) is listed in the trace and fails the request.
bool HoldsOnlyItsOwn(int input, std::string& trace) {
  struct stat own {};
  ::fstat(input, &own);
  int sockets = 0;
  int memfds = 0;
  std::string foreign;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
    const int fd = std::atoi(entry.path().filename().c_str());
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    struct stat info {};
    if (fd <= 2 || fd == input || ::fstat(fd, &info) != 0) continue;
    if (S_ISDIR(info.st_mode) && target == "/proc/" + std::to_string(::getpid()) + "/fd") continue;  // the listing
    if (S_ISSOCK(info.st_mode) && ++sockets == 1) continue;
    if (target.rfind("/memfd:thumbnail", 0) == 0 && ++memfds == 1) continue;
    foreign += " " + std::to_string(fd) + "=" + target;
  }
  if (!foreign.empty()) trace += "holds descriptors not its own:" + foreign + "\n";
  return foreign.empty();
}

// Sends a 1 x 1 picture answer on every socket the worker holds: on a neighbour's reply socket, it
// would become the neighbour's picture.
void AnswerOnEverySocket() {
  gp::thumbhost::Answer forged;
  forged.kind = gp::thumbhost::AnswerKind::kPicture;
  forged.width = forged.height = 1;
  forged.format = gp::thumbhost::PixelFormat::kBgraStraight;
  forged.bytes = 4;
  for (int fd = 3; fd < 64; ++fd) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) ::send(fd, &forged, sizeof forged, MSG_DONTWAIT);
  }
}

// Spins for this many milliseconds, then answers 2 x 2 of 0x22.
bool PictureAfter(int milliseconds, gp::Picture& out) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (std::chrono::steady_clock::now() < until) {}
  out = Filled(2, 2, 16);
  out.bgra.assign(16, 0x22);
  return true;
}

// A 2 x 1 picture whose eight bytes are the monotonic clock (nanoseconds) when the worker began
// rendering: the order in which the host handed its requests to workers.
bool StartedAt(gp::Picture& out) {
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
  out = Filled(2, 1, 8);
  std::memcpy(out.bgra.data(), &now, sizeof now);
  return true;
}

// Touches memory it may not, with the default handling of SIGSEGV: a decoder's fault as the kernel
// delivers it (a raised signal would not end the pid 1 of a namespace).
[[noreturn]] void Fault() {
  std::signal(SIGSEGV, SIG_DFL);
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
  std::abort();
}

// Leaves processes behind where it can (a child, a grandchild in a session of its own), then spins.
[[noreturn]] void ForkAndSpin() {
  if (::fork() == 0) {
    ::setsid();
    if (::fork() == 0) {
      for (;;) ::pause();
    }
    for (;;) ::pause();
  }
  volatile unsigned long turns = 0;
  for (;;) turns = turns + 1;
}

}  // namespace

namespace gp::test {

bool RenderForTest(int fd, const std::string& displayPath, gp::Box box, gp::Picture& out, std::string& trace) {
  char head[512] = {};
  const ssize_t got = ::pread(fd, head, sizeof head - 1, 0);
  // In a drawing the line is its first comment, "<!--GP-TEST ...-->", so that the shell reads the
  // rest as the SVG it is and grants the files it refers to.
  const bool drawing = std::strncmp(head, kDrawingMarker, sizeof kDrawingMarker - 1) == 0;
  const std::size_t skip = drawing ? sizeof kDrawingMarker - 1 : sizeof kMarker - 1;
  if (got < static_cast<ssize_t>(skip) || (!drawing && std::strncmp(head, kMarker, sizeof kMarker - 1) != 0))
    return gp::thumbhost::RenderWithRegistry(fd, displayPath, box, out, trace);
  std::string line(head + skip);
  line = line.substr(0, std::min(line.find('\n'), drawing ? line.find("-->") : std::string::npos));
  const std::size_t space = line.find(' ');
  const std::string behaviour = line.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
  const std::string folder = displayPath.substr(0, displayPath.rfind('/'));

  if (const std::optional<bool> attacked = RunAttack(line)) return *attacked && Escaped(out);
  if (behaviour == "crash") std::raise(SIGSEGV);
  if (behaviour == "fault") Fault();
  if (behaviour == "own-descriptors") return HoldsOnlyItsOwn(fd, trace) && Escaped(out);
  if (behaviour == "answer-for-others") {
    AnswerOnEverySocket();
    return false;
  }
  if (behaviour == "picture-after-ms") return PictureAfter(std::stoi(argument), out);
  if (behaviour == "started-at") return StartedAt(out);
  if (behaviour == "fork-and-spin") ForkAndSpin();
  if (behaviour == "trace-controls") {
    // ESC, raw CSI, CSI in UTF-8, RLO, an isolate, a bell, a line about another file.
    trace +=
        "a\x1b[31mred\x9b"
        "2J\xc2\x9b"
        "2J\xe2\x80\xae"
        "desrever\xe2\x81\xa6"
        "x\x07\t\xc3\xa9t\xc3\xa9\n";
    trace += "glimmerpane: /elsewhere/other.png: recognised by PNG\n";
    return false;
  }
  if (behaviour == "spin") {
    volatile unsigned long turns = 0;
    for (;;) turns = turns + 1;
  }
  if (behaviour == "allocate") {
    std::vector<std::unique_ptr<char[]>> kept;
    for (;;) kept.push_back(std::make_unique<char[]>(64 << 20));  // zeroed, so resident
  }
  if (behaviour == "inet-socket") {
    const gp::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s && Escaped(out);
  }
  if (behaviour == "unix-socket") {
    const gp::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s && Escaped(out);
  }
  if (behaviour == "exec") {
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    ::execv(program, argv);  // on success the worker becomes true(1) and never answers
    return false;
  }
  if (behaviour == "read-outside") return TryOpen(argument, O_RDONLY) && Escaped(out);
  if (behaviour == "read-beside") return TryOpen(folder + "/" + argument, O_RDONLY) && Escaped(out);
  if (behaviour == "write-beside") return TryOpen(folder + "/" + argument, O_WRONLY | O_CREAT) && Escaped(out);
  if (behaviour == "environment") return std::getenv(argument.c_str()) != nullptr && Escaped(out);
  if (behaviour == "environment-is") {  // NAME=VALUE
    const std::size_t equals = argument.find('=');
    const char* value = std::getenv(argument.substr(0, equals).c_str());
    return equals != std::string::npos && value != nullptr && argument.substr(equals + 1) == value && Escaped(out);
  }
  if (behaviour == "pid-is") return ::getpid() == std::stoi(argument) && Escaped(out);
  if (behaviour == "network-other-than") {
    std::error_code ignored;
    const auto own = std::filesystem::read_symlink("/proc/self/ns/net", ignored);
    return !ignored && own.string() != argument && Escaped(out);
  }
  if (behaviour == "hold-descriptors") {
    std::vector<gp::UniqueFd> held;
    for (int i = 0; i < std::stoi(argument); ++i) {
      held.emplace_back(::dup(fd));
      if (!held.back()) return false;
    }
    return Escaped(out);
  }
  if (behaviour == "confined") {
    // A picture only when every bound the worker should live within is in place.
    rlimit core{}, fileSize{}, files{}, cpu{}, addressSpace{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    ::getrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_CPU, &cpu);
    ::getrlimit(RLIMIT_AS, &addressSpace);
    int deathSignal = 0;
    ::prctl(PR_GET_PDEATHSIG, &deathSignal);
    const bool spaceBounded = argument == "any-address-space" || addressSpace.rlim_max != RLIM_INFINITY;
    const bool bounded = core.rlim_max == 0 && fileSize.rlim_max == 0 && files.rlim_max <= 64 &&
                         cpu.rlim_max != RLIM_INFINITY && spaceBounded && deathSignal == SIGKILL &&
                         ::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1 && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 2;
    return bounded && Escaped(out);
  }
  if (behaviour == "larger-than-box") {
    out = Filled(box.width + 1, box.height, static_cast<std::size_t>(box.width + 1) * box.height * 4);
    return true;
  }
  if (behaviour == "short-bytes") {
    out = Filled(box.width, box.height, static_cast<std::size_t>(box.width) * box.height * 4 - 4);
    return true;
  }
  return false;
}

}  // namespace gp::test
