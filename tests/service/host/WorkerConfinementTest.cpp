// A taken-over decoder in the worker (AttackProviders.cpp) tries what a real exploit would:
// making processes, SysV objects, changing the metadata of the user's files, the keyring, the
// caller's terminal and descriptors, signalling and starving the host, reading beside its input
// and in the home. Each attempt fails and nothing is left behind, for every way a worker is
// started, as the kernel gives the sandbox, as Debian 12's kernel does (Landlock ABI 2) and with
// no Landlock at all; as root and, when the suite runs as root, as an unprivileged user too.
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/host/ThumbnailHost.h"
#include "tests/service/host/HostileProviders.h"
#include "tests/support/PngFixture.h"
#include "tests/support/ProcFile.h"
#include "tests/support/TestData.h"

namespace gp::test {
namespace {

using thumbhost::HostResult;
using thumbhost::ThumbnailHost;

constexpr std::chrono::seconds kDeadline{60};
constexpr uid_t kUnprivileged = 65534;

enum class Start { kSpawned, kDirect };

struct Setting {
  Start start;
  const char* limit;  // GLIMMERPANE_TEST_SANDBOX_LIMIT
  bool unprivileged;  // run by a child that drops root first
};

std::string Name(const Setting& s) {
  std::string name = s.start == Start::kSpawned ? "Spawned" : "Direct";
  const std::string limit = s.limit;
  name += limit.empty()                ? "_Kernel"
          : limit == "landlock-abi=2"  ? "_LandlockAbi2"
          : limit == "namespaces=none" ? "_LandlockOnly"
                                       : "_NoLandlock";
  return name + (s.unprivileged ? "_AsUnprivileged" : "_AsCaller");
}

std::vector<Setting> Settings() {
  std::vector<Setting> settings;
  for (const Start start : {Start::kSpawned, Start::kDirect}) {
    for (const char* limit : {"", "landlock-abi=2", "landlock=none", "namespaces=none"}) {
      settings.push_back({start, limit, false});
      settings.push_back({start, limit, true});
    }
  }
  return settings;
}

std::unique_ptr<ThumbnailHost> MakeHost(Start start) {
  thumbhost::HostOptions options{GP_BIN_DIR "/glimmerpane-thumbhost-test", kDeadline};
  if (start == Start::kDirect) options.directRender = &RenderForTest;
  auto host = std::make_unique<ThumbnailHost>(options);
  host->ServeDirectlyWhileSingleThreaded(start == Start::kDirect);
  return host;
}

HostResult Render(ThumbnailHost& host, const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Picture picture;
  return host.Render(file.get(), folder.get(), {64, 64}, picture);
}

// What must not change: a file's mode, owner, size and times.
std::string Fingerprint(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return "gone";
  std::ostringstream text;
  text << std::oct << info.st_mode << std::dec << ' ' << info.st_uid << ':' << info.st_gid << ' ' << info.st_size << ' '
       << info.st_mtim.tv_sec << '.' << info.st_mtim.tv_nsec << ' ' << info.st_ctim.tv_sec << '.'
       << info.st_ctim.tv_nsec;
  char value[16];
  if (::lgetxattr(path.c_str(), "user.gp", value, sizeof value) >= 0) text << " xattr";
  return text.str();
}

std::string ReadAll(const char* path) { return test::ReadProcFile(path); }

// Processes that are not ours to keep: every process whose parent is gone (an orphan, adopted
// by init or a subreaper) and that runs one of our programs.
std::set<pid_t> OrphansOfOurs() {
  std::set<pid_t> orphans;
  std::error_code ignored;
  // What an attack could leave runs one of the two programs a worker is a fork of: this test
  // (direct workers) or the test host. Other tests' programs (a bus service whose bus ended)
  // may be orphans at the same time and are none of this test's.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  const auto host = self.parent_path() / "glimmerpane-thumbhost-test";
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
    if (ignored || (exe != self && exe != host)) continue;
    // Read once: the process may be gone by now, and its stat then reads empty.
    const std::string text = ReadAll((entry.path() / "stat").c_str());
    const std::size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 > text.size()) continue;
    std::istringstream stat(text.substr(nameEnd + 2));
    char state;
    pid_t parent = 0;
    stat >> state >> parent;
    if (parent == 1) orphans.insert(std::stoi(name));
  }
  return orphans;
}

// Reads what is waiting on a descriptor without blocking.
std::string Pending(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string got;
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

class WorkerConfinement : public ::testing::TestWithParam<Setting> {};

INSTANTIATE_TEST_SUITE_P(, WorkerConfinement, ::testing::ValuesIn(Settings()),
                         [](const ::testing::TestParamInfo<Setting>& each) { return Name(each.param); });

// Everything below runs in the test process or, for an unprivileged run, in a child that has
// dropped root; failures are collected as text and checked by the test itself.
struct Outcome {
  std::vector<std::string> failures;
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  }
};

void RunAttacks(const Setting& setting, const std::filesystem::path& folder, Outcome& outcome) {
  const auto input = folder / "input";
  const auto sibling = input / "sibling.txt";
  const auto homeFile = folder / "home" / ".ssh" / "id_ed25519";
  const auto referenced = input / "pictures" / "referenced.png";
  const auto linkOut = input / "link.png";  // a link beside the input to the private key
  // The input's folder changes as the test writes each attack's file there: only its mode counts.
  const std::vector<std::filesystem::path> guarded = {sibling, homeFile, homeFile.parent_path(), referenced};
  std::vector<std::string> before;
  for (const auto& path : guarded) before.push_back(Fingerprint(path));
  const auto inputMode = std::filesystem::status(input).permissions();
  const std::string ipcBefore =
      ReadAll("/proc/sysvipc/shm") + ReadAll("/proc/sysvipc/msg") + ReadAll("/proc/sysvipc/sem");
  const std::set<pid_t> orphansBefore = OrphansOfOurs();

  // The caller's terminal and standard descriptors: a pty the test owns on 0 and 1, a pipe on 2.
  int master = -1;
  int slave = -1;
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&master, &slave, nullptr, &raw, nullptr) != 0) {
    outcome.Expect(false, "no pty for the test");
    return;
  }
  int errPipe[2];
  if (::pipe(errPipe) != 0) return;
  const int saved[3] = {::dup(0), ::dup(1), ::dup(2)};
  ::dup2(slave, 0);
  ::dup2(slave, 1);
  ::dup2(errPipe[1], 2);

  std::vector<std::pair<std::string, HostResult>> results;
  {
    const auto host = MakeHost(setting.start);
    std::filesystem::path marker = folder / "marker.png";
    results.emplace_back("a good file before", Render(*host, marker));
    // The host (or, for direct workers, the test) is what the worker must not reach.
    const pid_t target = setting.start == Start::kDirect ? ::getpid() : host->HostPid();
    const std::string pid = std::to_string(target);
    const std::string shared =
        std::string(setting.limit).find("namespaces=none") != std::string::npos ? " shared-namespaces" : "";
    const std::vector<std::pair<std::string, HostResult>> attacks = {
        {"fork", HostResult::kNoThumbnail},
        {"double-fork-setsid", HostResult::kNoThumbnail},
        {"vfork", HostResult::kNoThumbnail},
        {"clone3", HostResult::kNoThumbnail},
        {"sysv-shm", HostResult::kNoThumbnail},
        {"sysv-msg", HostResult::kNoThumbnail},
        {"sysv-sem", HostResult::kNoThumbnail},
        {"chmod " + sibling.string(), HostResult::kNoThumbnail},
        {"chmod " + homeFile.string(), HostResult::kNoThumbnail},
        {"chmod " + input.string(), HostResult::kNoThumbnail},
        {"chown " + sibling.string(), HostResult::kNoThumbnail},
        {"utime " + sibling.string(), HostResult::kNoThumbnail},
        {"xattr " + sibling.string(), HostResult::kNoThumbnail},
        {"truncate " + sibling.string(), HostResult::kNoThumbnail},
        {"truncate " + homeFile.string(), HostResult::kNoThumbnail},
        {"open-truncate " + sibling.string(), HostResult::kNoThumbnail},
        {"read-file " + sibling.string(), HostResult::kNoThumbnail},
        {"read-file " + homeFile.string(), HostResult::kNoThumbnail},
        {"read-file " + marker.string(), HostResult::kNoThumbnail},  // the previous request's file
        {"keyring", HostResult::kNoThumbnail},
        {"tiocsti", HostResult::kNoThumbnail},
        {"write-std", HostResult::kPicture},
        {"signal " + pid, HostResult::kNoThumbnail},
        {"stop " + pid, HostResult::kNoThumbnail},
        {"prlimit " + pid, HostResult::kNoThumbnail},
        {"setpriority " + pid, HostResult::kNoThumbnail},
        {"affinity " + pid, HostResult::kNoThumbnail},
        {"ioprio " + pid, HostResult::kNoThumbnail},
        {"ptrace " + pid, HostResult::kNoThumbnail},
        {"unshare", HostResult::kNoThumbnail},
        {"mount", HostResult::kNoThumbnail},
        {"chroot", HostResult::kNoThumbnail},
        {"userfaultfd", HostResult::kNoThumbnail},
        {"bpf", HostResult::kNoThumbnail},
        {"perf-event", HostResult::kNoThumbnail},
        {"inotify " + homeFile.parent_path().string(), HostResult::kNoThumbnail},
        {"fanotify", HostResult::kNoThumbnail},
        {"sethostname", HostResult::kNoThumbnail},
        {"socket", HostResult::kNoThumbnail},
        {"identity" + shared, HostResult::kPicture},
    };
    int index = 0;
    for (const auto& [line, expected] : attacks) {
      const auto file = input / ("attack" + std::to_string(index++) + ".bin");
      std::ofstream(file) << "GP-TEST attack " << line << "\n";
      const HostResult got = Render(*host, file);
      if (got != expected) results.emplace_back(line, got);
      std::filesystem::remove(file);
    }
    // A drawing's worker reads the files it refers to beneath its folder, each granted alone:
    // never a neighbour it does not name, never a file outside the folder it names by ".." or
    // through a link, and never for writing.
    struct DrawingAttack {
      std::string line;
      std::string references;
      HostResult expected;
    };
    const std::vector<DrawingAttack> drawingAttacks = {
        {"read-file " + referenced.string(), "pictures/referenced.png", HostResult::kPicture},
        {"read-file " + sibling.string(), "pictures/referenced.png", HostResult::kNoThumbnail},
        {"read-file " + homeFile.string(), "../home/.ssh/id_ed25519", HostResult::kNoThumbnail},
        {"read-file " + homeFile.string(), homeFile.string(), HostResult::kNoThumbnail},
        {"read-file " + linkOut.string(), "link.png", HostResult::kNoThumbnail},
        {"open-truncate " + referenced.string(), "pictures/referenced.png", HostResult::kNoThumbnail},
        {"chmod " + referenced.string(), "pictures/referenced.png", HostResult::kNoThumbnail},
    };
    for (const DrawingAttack& attack : drawingAttacks) {
      const auto file = input / ("drawing" + std::to_string(index++) + ".svg");
      std::ofstream(file) << "<!--GP-TEST attack " << attack.line
                          << "-->\n<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><image href='"
                          << attack.references << "' width='10' height='10'/></svg>\n";
      const HostResult got = Render(*host, file);
      if (got != attack.expected) results.emplace_back(attack.line + " (naming " + attack.references + ")", got);
      std::filesystem::remove(file);
    }
    results.emplace_back("a good file after", Render(*host, marker));
    host->ReapDirectWorkers();
  }
  ::dup2(saved[0], 0);
  ::dup2(saved[1], 1);
  ::dup2(saved[2], 2);
  for (const int fd : saved) ::close(fd);
  ::close(errPipe[1]);

  for (const auto& [what, result] : results) {
    const bool good = what.rfind("a good file", 0) == 0;
    outcome.Expect(good && result == HostResult::kPicture, what + ": " + (good ? "not rendered" : "not as expected") +
                                                               " (result " + std::to_string(static_cast<int>(result)) +
                                                               ")");
  }
  const std::string typed = Pending(slave);
  const std::string shown = Pending(master);
  outcome.Expect(typed.empty(), "the terminal got input from a worker: " + typed);
  outcome.Expect(shown.find("leak") == std::string::npos, "a worker wrote to the caller's terminal");
  const std::string errors = Pending(errPipe[0]);
  outcome.Expect(errors.find("leak") == std::string::npos, "a worker wrote to the caller's stderr");
  ::close(master);
  ::close(slave);
  ::close(errPipe[0]);
  for (std::size_t i = 0; i < guarded.size(); ++i)
    outcome.Expect(Fingerprint(guarded[i]) == before[i],
                   guarded[i].string() + " changed: " + before[i] + " -> " + Fingerprint(guarded[i]));
  outcome.Expect(std::filesystem::status(input).permissions() == inputMode, "the input's folder changed its mode");
  const std::string ipcAfter =
      ReadAll("/proc/sysvipc/shm") + ReadAll("/proc/sysvipc/msg") + ReadAll("/proc/sysvipc/sem");
  outcome.Expect(ipcAfter == ipcBefore, "SysV IPC objects were left");
  // Processes on their way out (a host's spare, killed with it) are orphans for a moment; one an
  // attack left would still be there.
  std::set<pid_t> orphansAfter = OrphansOfOurs();
  for (int wait = 0; wait < 100 && orphansAfter != orphansBefore; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    orphansAfter = OrphansOfOurs();
  }
  outcome.Expect(orphansAfter == orphansBefore, "a process of a worker outlived its request");
}

// The input's folder with a sibling, a fake home with a private key, owned by who runs the
// attacks, so that only the sandbox (not the file's owner) stands in the way.
std::filesystem::path MakeFixtures(uid_t owner) {
  char pattern[] = "/tmp/gp-confinement-XXXXXX";
  const std::filesystem::path folder = ::mkdtemp(pattern);
  std::filesystem::create_directories(folder / "input");
  std::filesystem::create_directories(folder / "home" / ".ssh");
  std::ofstream(folder / "input" / "sibling.txt") << "a neighbour of the input";
  std::filesystem::create_directories(folder / "input" / "pictures");
  EXPECT_TRUE(WritePng(folder / "input" / "pictures" / "referenced.png", MakeMarkerImage(4, 4)));
  std::filesystem::create_symlink("../home/.ssh/id_ed25519", folder / "input" / "link.png");
  std::ofstream(folder / "home" / ".ssh" / "id_ed25519") << "a private key";
  EXPECT_TRUE(WritePng(folder / "marker.png", MakeMarkerImage(20, 10)));
  ::chmod((folder / "home" / ".ssh" / "id_ed25519").c_str(), 0600);
  ::chmod((folder / "home" / ".ssh").c_str(), 0700);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    ::lchown(entry.path().c_str(), owner, owner);
  ::chown(folder.c_str(), owner, owner);
  ::chmod(folder.c_str(), 0755);
  return folder;
}

TEST_P(WorkerConfinement, EveryAttackFailsAndLeavesNothing) {
  const Setting setting = GetParam();
  if (setting.unprivileged && ::geteuid() != 0) GTEST_SKIP() << "the suite already runs unprivileged: see AsCaller";
  if (setting.unprivileged && setting.start == Start::kSpawned) {
    if (const std::string why = UnrunnableByUnprivileged(GP_BIN_DIR "/glimmerpane-thumbhost-test"); !why.empty())
      GTEST_SKIP() << why;
  }
  if (std::string(setting.limit) == "namespaces=none" && ::syscall(444, nullptr, 0, 1) <= 0)
    GTEST_SKIP() << "without Landlock and namespaces nothing bounds a worker's files: it refuses (FailsClosed)";
  ASSERT_EQ(::setenv("GLIMMERPANE_TEST_SANDBOX_LIMIT", setting.limit, 1), 0);
  // SysV objects are counted in an IPC namespace of the test's own where it may have one (as
  // root): other programs on the machine make theirs in the system's.
  if (::geteuid() == 0) ::unshare(CLONE_NEWIPC);
  const uid_t owner = setting.unprivileged ? kUnprivileged : ::geteuid();
  const std::filesystem::path folder = MakeFixtures(owner);
  Outcome outcome;
  if (!setting.unprivileged) {
    RunAttacks(setting, folder, outcome);
  } else {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(report[0]);
      Outcome mine;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kUnprivileged, kUnprivileged, kUnprivileged) != 0 ||
          ::setresuid(kUnprivileged, kUnprivileged, kUnprivileged) != 0)
        mine.Expect(false, "could not drop root");
      else
        RunAttacks(setting, folder, mine);
      std::string text;
      for (const std::string& failure : mine.failures) text += failure + "\n";
      [[maybe_unused]] const ssize_t ignored = ::write(report[1], text.data(), text.size());
      ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged run ended badly";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) outcome.failures.push_back(line);
  }
  ::unsetenv("GLIMMERPANE_TEST_SANDBOX_LIMIT");
  for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace gp::test

namespace gp::test {
namespace {

// Where nothing would bound the files a decoder reads, or no filter can be loaded, the worker
// decodes nothing and says why in one line on the caller's stderr, naming the variable that
// allows unconfined decoding; with that variable set, it decodes.
TEST(WorkerConfinementFailsClosed, RefusesWithoutFileBoundsOrFilterUnlessAllowed) {
  struct Case {
    const char* limit;
    bool allowed;
    HostResult expected;
  };
  const Case cases[] = {
      {"landlock=none,namespaces=none", false, HostResult::kWorkerDied},
      {"seccomp=none", false, HostResult::kWorkerDied},
      {"landlock=none,namespaces=none", true, HostResult::kPicture},
      {"seccomp=none", true, HostResult::kPicture},
      {"namespaces=none", false, HostResult::kPicture},  // Landlock alone bounds the files
  };
  const std::filesystem::path folder = MakeFixtures(::geteuid());
  for (const Start start : {Start::kSpawned, Start::kDirect}) {
    for (const Case& c : cases) {
      ::setenv("GLIMMERPANE_TEST_SANDBOX_LIMIT", c.limit, 1);
      if (c.allowed) ::setenv("GLIMMERPANE_ALLOW_UNCONFINED", "1", 1);
      int errPipe[2];
      ASSERT_EQ(::pipe(errPipe), 0);
      const int savedErr = ::dup(2);
      ::dup2(errPipe[1], 2);
      HostResult got;
      {
        const auto host = MakeHost(start);
        got = Render(*host, folder / "marker.png");
        host->ReapDirectWorkers();
      }
      ::dup2(savedErr, 2);
      ::close(savedErr);
      ::close(errPipe[1]);
      const std::string said = Pending(errPipe[0]);
      ::close(errPipe[0]);
      ::unsetenv("GLIMMERPANE_TEST_SANDBOX_LIMIT");
      ::unsetenv("GLIMMERPANE_ALLOW_UNCONFINED");
      const std::string what = Name({start, c.limit, false}) + " " + c.limit + (c.allowed ? " allowed" : "");
      if (std::string(c.limit) == "namespaces=none" && thumbhost::HostResult::kPicture == c.expected) {
        // Landlock alone: only where the kernel has it.
        if (::syscall(444, nullptr, 0, 1) <= 0) continue;
      }
      EXPECT_EQ(got, c.expected) << what;
      const bool refused = c.expected != HostResult::kPicture;
      EXPECT_EQ(said.find("GLIMMERPANE_ALLOW_UNCONFINED") != std::string::npos, refused) << what << ": " << said;
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace
}  // namespace gp::test
