// The thumbnail host against hostile providers (see HostileProviders.cpp): every one of them
// ends in a failed request, the sandbox holds, nothing is left behind and the next request
// succeeds.
#include "service/host/ThumbnailHost.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/Limits.h"
#include "service/host/HostLimits.h"
#include "service/host/HostProtocol.h"
#include "service/host/SanitizerBuild.h"
#include "service/host/WorkerHygiene.h"
#include "tests/service/host/HostileProviders.h"
#include "tests/support/PngFixture.h"
#include "tests/support/ProcFile.h"
#include "tests/support/TestData.h"

namespace gp::thumbhost {

const char* Describe(HostResult result) {
  switch (result) {
    case HostResult::kPicture: return "picture";
    case HostResult::kNoThumbnail: return "no thumbnail";
    case HostResult::kWorkerCrashed: return "worker crashed";
    case HostResult::kWorkerDied: return "worker died";
    case HostResult::kDeadlinePassed: return "deadline passed";
    case HostResult::kMemoryBoundHit: return "memory bound hit";
    case HostResult::kMalformedAnswer: return "malformed answer";
    case HostResult::kHostUnavailable: return "host unavailable";
    case HostResult::kCancelled: return "cancelled";
  }
  return "?";
}

void PrintTo(HostResult result, std::ostream* out) { *out << Describe(result); }

}  // namespace gp::thumbhost

namespace gp::test {
namespace {

using thumbhost::Describe;
using thumbhost::HostResult;
using thumbhost::ThumbnailHost;

// Deadlines long enough that only a provider that truly hangs meets them, on a loaded machine too.
constexpr std::chrono::seconds kGenerousDeadline{120};
constexpr std::chrono::seconds kShortDeadline{5};

// The ways the shell starts a request's worker: from the host program spawned, and straight from
// the caller (one-shot callers, while single-threaded; with threads they use the host). The
// test-only providers are in front both ways.
enum class HostStart { kSpawned, kDirect };

const char* Name(HostStart start) {
  switch (start) {
    case HostStart::kSpawned: return "Spawned";
    case HostStart::kDirect: return "Direct";
  }
  return "?";
}

void PrintTo(HostStart start, std::ostream* out) { *out << Name(start); }

// Every host behaviour below holds for every start.
class ThumbnailHostStarts : public ::testing::TestWithParam<HostStart> {
 protected:
  std::unique_ptr<ThumbnailHost> TestHost(std::chrono::milliseconds deadline) const {
    thumbhost::HostOptions options{GP_BIN_DIR "/glimmerpane-thumbhost-test", deadline};
    if (GetParam() == HostStart::kDirect) options.directRender = &RenderForTest;
    auto host = std::make_unique<ThumbnailHost>(options);
    host->ServeDirectlyWhileSingleThreaded(GetParam() == HostStart::kDirect);
    return host;
  }
};

INSTANTIATE_TEST_SUITE_P(, ThumbnailHostStarts, ::testing::Values(HostStart::kSpawned, HostStart::kDirect),
                         [](const ::testing::TestParamInfo<HostStart>& start) { return Name(start.param); });

std::filesystem::path Behaviour(const std::string& name, const std::string& line) {
  return WriteScratchFile(name, "GP-TEST " + line + "\n");
}

HostResult RenderFile(ThumbnailHost& host, const std::filesystem::path& path, Box box, Picture& out,
                      thumbhost::Urgency urgency = thumbhost::Urgency::kInTurn) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  const UniqueFd folder(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  EXPECT_TRUE(file) << path;
  return host.Render(file.get(), folder.get(), box, out, {}, urgency);
}

std::filesystem::path MarkerPng() {
  static const auto path = [] {
    const auto p = ScratchDir() / "marker.png";
    EXPECT_TRUE(WritePng(p, MakeMarkerImage(200, 100)));
    return p;
  }();
  return path;
}

void ExpectHealthy(ThumbnailHost& host, const std::string& after) {
  Picture picture;
  ASSERT_EQ(RenderFile(host, MarkerPng(), {64, 64}, picture), HostResult::kPicture) << "after " << after;
  EXPECT_EQ(picture.width, 64) << after;
  EXPECT_EQ(picture.height, 32) << after;
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ignored;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignored)) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

char ProcessState(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("State:", 0) == 0 && line.size() > 7) return line[7];
  }
  return '?';
}

// Zombies among the test's children (the host) and the host's children (its workers).
std::vector<pid_t> Zombies(pid_t hostPid) {
  std::vector<pid_t> zombies;
  std::vector<pid_t> all = ChildrenOf(::getpid());
  if (hostPid > 0) {
    const std::vector<pid_t> workers = ChildrenOf(hostPid);
    all.insert(all.end(), workers.begin(), workers.end());
  }
  for (const pid_t pid : all) {
    if (ProcessState(pid) == 'Z') zombies.push_back(pid);
  }
  return zombies;
}

bool KernelHasLandlock() { return ::syscall(444, nullptr, 0, 1) > 0; }

TEST_P(ThumbnailHostStarts, HostileProvidersFailWithinTheirBoundAndTheNextRequestSucceeds) {
  struct Case {
    const char* behaviour;
    HostResult expected;
  };
  // Allocation without end meets the address-space limit (the provider dies of it) or, under
  // AddressSanitizer, the shell's watch of resident memory; in neither case the deadline.
  const HostResult allocationEnd =
      thumbhost::kAddressSanitizerBuild ? HostResult::kMemoryBoundHit : HostResult::kWorkerDied;
  // A fault of the decoder's own is a crash ("fault" touches memory it may not, with the default
  // handling of SIGSEGV: AddressSanitizer's handler would end the worker with an exit status).
  const Case cases[] = {{"fault", HostResult::kWorkerCrashed}, {"allocate", allocationEnd}};
  const auto host = TestHost(kGenerousDeadline);
  for (const Case& c : cases) {
    Picture picture;
    EXPECT_EQ(RenderFile(*host, Behaviour(std::string(c.behaviour) + ".bin", c.behaviour), {256, 256}, picture),
              c.expected)
        << c.behaviour;
    EXPECT_TRUE(picture.Empty()) << c.behaviour;
    ExpectHealthy(*host, c.behaviour);
  }
  const auto impatient = TestHost(kShortDeadline);
  Picture picture;
  EXPECT_EQ(RenderFile(*impatient, Behaviour("spin.bin", "spin"), {256, 256}, picture), HostResult::kDeadlinePassed);
  ExpectHealthy(*impatient, "spin");
}

TEST_P(ThumbnailHostStarts, TheSandboxRefusesSocketsProgramsWritesReadsOutsideTheFilesFolderAndManyDescriptors) {
  const auto secretFolder = ScratchDir() / "elsewhere";
  std::filesystem::create_directories(secretFolder);
  const auto secret = secretFolder / "secret.txt";
  std::ofstream(secret) << "not for decoders";
  const auto inputFolder = ScratchDir() / "input";
  std::filesystem::create_directories(inputFolder);
  std::ofstream(inputFolder / "beside.png") << "a referenced image";

  struct Case {
    std::string line;
    HostResult expected;  // no thumbnail: the provider saw its attempt refused
    bool needsLandlock;
  };
  const Case cases[] = {
      {"inet-socket", HostResult::kNoThumbnail, false},
      {"unix-socket", HostResult::kNoThumbnail, false},
      {"exec", HostResult::kNoThumbnail, false},
      {"write-beside written.txt", HostResult::kNoThumbnail, true},
      {"read-outside " + secret.string(), HostResult::kNoThumbnail, true},
      {"read-outside " + (ScratchDir() / "marker.png").string(), HostResult::kNoThumbnail, true},
      // No folder is granted: a file beside the input is out of reach (an SVG's references are
      // granted one by one).
      {"read-beside beside.png", HostResult::kNoThumbnail, false},
      {"hold-descriptors 100", HostResult::kNoThumbnail, false},
      {"hold-descriptors 8", HostResult::kPicture, false},
      {std::string("confined ") + (thumbhost::kAddressSanitizerBuild ? "any-address-space" : ""), HostResult::kPicture,
       false},
  };
  MarkerPng();
  const auto host = TestHost(kGenerousDeadline);
  int index = 0;
  std::string untried;
  for (const Case& c : cases) {
    if (c.needsLandlock && !KernelHasLandlock()) {
      untried += " [" + c.line + "]";
      continue;
    }
    const auto input = inputFolder / ("case" + std::to_string(index++) + ".bin");
    std::ofstream(input) << "GP-TEST " << c.line << "\n";
    Picture picture;
    EXPECT_EQ(RenderFile(*host, input, {256, 256}, picture), c.expected) << c.line;
  }
  EXPECT_FALSE(std::filesystem::exists(inputFolder / "written.txt")) << "the worker wrote a file";
  ExpectHealthy(*host, "the escape attempts");
  if (!untried.empty()) GTEST_SKIP() << "this kernel has no Landlock; not tried:" << untried;
}

std::string NetworkNamespace(pid_t pid) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ignored).string();
}

// Whether this kernel lets a process of ours have a network namespace of its own.
bool OwnNetworkAllowed() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seen from inside the worker, which is what the namespace is for.
TEST_P(ThumbnailHostStarts, RunsInANetworkOfItsOwnWhereTheKernelAllowsIt) {
  if (!OwnNetworkAllowed()) GTEST_SKIP() << "this kernel allows no network namespace of our own";
  const auto host = TestHost(kGenerousDeadline);
  Picture picture;
  EXPECT_EQ(RenderFile(*host, Behaviour("network.bin", "network-other-than " + NetworkNamespace(::getpid())), {8, 8},
                       picture),
            HostResult::kPicture);
}

// A direct worker that quietly fell back to the program would pass everything else.
TEST_P(ThumbnailHostStarts, ForksOrSpawnsAsAsked) {
  const auto host = TestHost(kGenerousDeadline);
  ExpectHealthy(*host, "start");
  Picture picture;
  if (GetParam() == HostStart::kDirect) {
    EXPECT_EQ(host->HostPid(), -1) << "no host is started for a direct request";
    EXPECT_EQ(RenderFile(*host, Behaviour("pid.bin", "pid-is 1"), {8, 8}, picture), HostResult::kPicture)
        << "the worker is pid 1 of a pid namespace of its own";
    host->ReapDirectWorkers();
    EXPECT_EQ(ChildrenOf(::getpid()), std::vector<pid_t>{}) << "the workers are reaped";
    return;
  }
  std::error_code ignored;
  const auto program = std::filesystem::read_symlink("/proc/" + std::to_string(host->HostPid()) + "/exe", ignored);
  EXPECT_EQ(program.filename(), "glimmerpane-thumbhost-test") << "the host is the program, never a fork of ours";
  EXPECT_EQ(RenderFile(*host, Behaviour("pid.bin", "pid-is 1"), {8, 8}, picture), HostResult::kPicture)
      << "the worker is pid 1 of a pid namespace of its own";
}

TEST_P(ThumbnailHostStarts, KeepsOnlyTheEnvironmentADecoderNeeds) {
  struct Case {
    const char* name;
    bool kept;
  };
  // Preloaded tools (sanitizers, debuggers), the locale, fontconfig and our own variables reach
  // the worker; the caller's tokens do not.
  const Case cases[] = {{"GLIMMERPANE_TEST_KEPT", true},
                        {"LC_TELEPHONE", true},
                        {"FONTCONFIG_PATH", true},
                        {"UBSAN_OPTIONS", true},
                        {"SSH_AUTH_SOCK", false},
                        {"KRB5CCNAME", false},
                        {"DBUS_SESSION_BUS_ADDRESS", false},
                        {"XDG_RUNTIME_DIR", false},
                        {"GP_TEST_HOST_ENVIRONMENT", false},
                        {"GIO_EXTRA_MODULES", false}};
  std::vector<std::pair<std::string, std::string>> saved;
  for (const Case& c : cases) {
    if (const char* was = std::getenv(c.name)) saved.emplace_back(c.name, was);
    ASSERT_EQ(::setenv(c.name, "/tmp/value", 0), 0);
  }
  const auto host = TestHost(kGenerousDeadline);
  for (const Case& c : cases) {
    Picture picture;
    EXPECT_EQ(RenderFile(*host, Behaviour("environment.bin", std::string("environment ") + c.name), {8, 8}, picture),
              c.kept ? HostResult::kPicture : HostResult::kNoThumbnail)
        << c.name;
  }
  for (const Case& c : cases) ::unsetenv(c.name);
  for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
}

TEST_P(ThumbnailHostStarts, LoadsNoGioModuleFromTheCallersFolders) {
  // A folder of the caller's choosing would have GIO load the modules in it into the decoder.
  const char* was = std::getenv("GIO_MODULE_DIR");
  const std::string saved = was != nullptr ? was : "";
  ASSERT_EQ(::setenv("GIO_MODULE_DIR", "/tmp/value", 1), 0);
  const auto host = TestHost(kGenerousDeadline);
  Picture picture;
  EXPECT_EQ(
      RenderFile(*host,
                 Behaviour("gio.bin", std::string("environment-is GIO_MODULE_DIR=") + thumbhost::kNoGioModuleFolder),
                 {8, 8}, picture),
      HostResult::kPicture);
  EXPECT_FALSE(std::filesystem::exists(thumbhost::kNoGioModuleFolder));
  if (was != nullptr) {
    ::setenv("GIO_MODULE_DIR", saved.c_str(), 1);
  } else {
    ::unsetenv("GIO_MODULE_DIR");
  }
}

TEST_P(ThumbnailHostStarts, MalformedAnswersAreRefused) {
  const auto host = TestHost(kGenerousDeadline);
  for (const char* behaviour : {"larger-than-box", "short-bytes"}) {
    Picture picture;
    EXPECT_EQ(RenderFile(*host, Behaviour(std::string(behaviour) + ".bin", behaviour), {40, 30}, picture),
              HostResult::kMalformedAnswer)
        << behaviour;
    EXPECT_TRUE(picture.Empty()) << behaviour;
  }
  ExpectHealthy(*host, "malformed answers");
}

TEST(ThumbnailHost, AnAnswerMustDescribeStraightBgraWithinTheBox) {
  using thumbhost::Answer;
  using thumbhost::PixelFormat;
  struct Case {
    const char* what;
    std::int32_t width, height;
    std::uint64_t bytes;
    PixelFormat format;
    bool accepted;
  };
  const Case cases[] = {
      {"the whole box", 40, 30, 40 * 30 * 4, PixelFormat::kBgraStraight, true},
      {"inside the box", 40, 1, 40 * 4, PixelFormat::kBgraStraight, true},
      {"too wide", 41, 30, 41 * 30 * 4, PixelFormat::kBgraStraight, false},
      {"too high", 40, 31, 40 * 31 * 4, PixelFormat::kBgraStraight, false},
      {"no width", 0, 30, 0, PixelFormat::kBgraStraight, false},
      {"negative height", 40, -30, 40 * 30 * 4, PixelFormat::kBgraStraight, false},
      {"a byte short", 40, 30, 40 * 30 * 4 - 1, PixelFormat::kBgraStraight, false},
      {"a pixel over", 40, 30, 40 * 30 * 4 + 4, PixelFormat::kBgraStraight, false},
      {"no format", 40, 30, 40 * 30 * 4, PixelFormat::kNone, false},
  };
  for (const Case& c : cases) {
    Answer answer;
    answer.kind = thumbhost::AnswerKind::kPicture;
    answer.width = c.width;
    answer.height = c.height;
    answer.bytes = c.bytes;
    answer.format = c.format;
    EXPECT_EQ(thumbhost::AnswerFitsBox(answer, {40, 30}), c.accepted) << c.what;
  }
}

// CPU time a process has spent in user mode, in clock ticks; 0 for one that is gone (a spare
// worker the host replaced between listing its children and reading this).
long UserTicks(pid_t pid) {
  const std::string text = test::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name = text.rfind(')');
  if (name == std::string::npos || name + 2 > text.size()) return 0;
  std::istringstream fields(text.substr(name + 2));  // after the command name
  std::string field;
  for (int i = 3; i < 14 && fields >> field;) ++i;  // fields 3 to 13
  long ticks = 0;
  fields >> ticks;
  return ticks;
}

std::vector<pid_t> DescendantsOf(pid_t pid) {
  std::vector<pid_t> all;
  for (const pid_t child : ChildrenOf(pid)) {
    all.push_back(child);
    const std::vector<pid_t> below = DescendantsOf(child);
    all.insert(all.end(), below.begin(), below.end());
  }
  return all;
}

// Waits (without a time limit of its own: ctest's ends a test that hangs) until one of the host's
// workers (or a process of a worker's) is spinning; the spare the host keeps waiting spends no CPU
// time. The worker is pid 1 of its own pid namespace, a child of the process the host forked.
pid_t WaitForSpinningWorker(pid_t host) {
  for (;;) {
    for (const pid_t worker : DescendantsOf(host)) {
      if (UserTicks(worker) >= 2) return worker;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST_P(ThumbnailHostStarts, AWorkerOrTheHostKilledMidRequestFailsThatRequestOnly) {
  const auto host = TestHost(kGenerousDeadline);
  ASSERT_TRUE(host->Start());
  const auto spin = Behaviour("spin-killed.bin", "spin");
  for (const bool killHost : {false, true}) {
    const pid_t hostPid = host->HostPid();
    ASSERT_GT(hostPid, 0);
    std::thread killer([&] {
      const pid_t worker = WaitForSpinningWorker(hostPid);
      ::kill(killHost ? hostPid : worker, SIGKILL);
    });
    Picture picture;
    const HostResult result = RenderFile(*host, spin, {64, 64}, picture);
    killer.join();
    EXPECT_TRUE(result == HostResult::kWorkerDied || result == HostResult::kHostUnavailable)
        << (killHost ? "host" : "worker") << " killed: " << Describe(result);
    ExpectHealthy(*host, killHost ? "the host was killed" : "the worker was killed");
    // The killer's thread sends a direct caller's request to the host; the next one, without it,
    // is served directly again and needs no new host.
    if (killHost && GetParam() != HostStart::kDirect) {
      EXPECT_NE(host->HostPid(), hostPid) << "a new host serves the next request";
    }
  }
}

TEST_P(ThumbnailHostStarts, FailedRequestsLeaveNoZombieAndNoDescriptor) {
  const auto host = TestHost(kShortDeadline);
  ExpectHealthy(*host, "start");  // the host and its control socket exist from here on
  const int before = OpenDescriptorCount();
  for (const char* behaviour : {"crash", "spin", "larger-than-box", "short-bytes", "inet-socket", "unknown"}) {
    Picture picture;
    EXPECT_NE(RenderFile(*host, Behaviour(std::string(behaviour) + "-fd.bin", behaviour), {64, 64}, picture),
              HostResult::kPicture)
        << behaviour;
  }
  ExpectHealthy(*host, "the failures");
  host->ReapDirectWorkers();
  EXPECT_EQ(OpenDescriptorCount(), before);
  // The host reaps a worker as soon as it hears of its end; a moment for that.
  for (int i = 0; i < 200 && !Zombies(host->HostPid()).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Zombies(host->HostPid()), std::vector<pid_t>{});
}

TEST_P(ThumbnailHostStarts, ServesSeveralThreadsAtOnceWhileOneRequestHangs) {
  const auto host = TestHost(kGenerousDeadline);
  ASSERT_TRUE(host->Start());
  const auto spin = Behaviour("spin-concurrent.bin", "spin");
  MarkerPng();
  std::atomic<bool> hangEnded = false;
  HostResult hung = HostResult::kPicture;
  std::thread hanging([&] {
    Picture picture;
    hung = RenderFile(*host, spin, {64, 64}, picture);
    hangEnded = true;
  });
  std::vector<HostResult> results(6 * 4, HostResult::kHostUnavailable);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 6; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t i = 0; i < 4; ++i) {
          Picture picture;
          results[t * 4 + i] = RenderFile(*host, MarkerPng(), {64, 64}, picture);
        }
      });
    }
  }
  for (const HostResult result : results) EXPECT_EQ(result, HostResult::kPicture) << Describe(result);
  EXPECT_FALSE(hangEnded) << "the hanging request ended on its own";
  // The hanging worker, the host's spare and workers on their way out are left.
  while (!hangEnded) {
    for (const pid_t worker : ChildrenOf(host->HostPid())) ::kill(worker, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  hanging.join();
  EXPECT_EQ(hung, HostResult::kWorkerDied);
}

// A caller that stops cancels: the hanging request ends (it would otherwise meet the generous
// deadline), later ones fail at once, and after the resume the host serves again.
TEST_P(ThumbnailHostStarts, CancelledRequestsEndAtOnceUntilResumed) {
  const auto host = TestHost(kGenerousDeadline);
  ASSERT_TRUE(host->Start());
  const auto spin = Behaviour("spin-cancelled.bin", "spin");
  HostResult hung = HostResult::kPicture;
  std::thread hanging([&] {
    Picture picture;
    hung = RenderFile(*host, spin, {64, 64}, picture);
  });
  Picture picture;
  EXPECT_EQ(RenderFile(*host, MarkerPng(), {64, 64}, picture), HostResult::kPicture);
  host->CancelRequests();
  hanging.join();
  EXPECT_EQ(hung, HostResult::kCancelled) << Describe(hung);
  EXPECT_EQ(RenderFile(*host, MarkerPng(), {64, 64}, picture), HostResult::kCancelled);
  host->ResumeRequests();
  EXPECT_EQ(RenderFile(*host, MarkerPng(), {64, 64}, picture), HostResult::kPicture);
}

TEST(ThumbnailHost, AMissingHostProgramFailsTheRequest) {
  ThumbnailHost host({"/nonexistent/glimmerpane-thumbhost", kShortDeadline});
  Picture picture;
  EXPECT_EQ(RenderFile(host, MarkerPng(), {64, 64}, picture), HostResult::kHostUnavailable);
}

}  // namespace
}  // namespace gp::test

namespace gp::test {
namespace {

// The tests of what keeps requests apart, what a worker may print and what is left running.

// A file of the caller's that no worker may hold: left open without close-on-exec, as a careless
// caller (or a library of its) would.
class ForeignDescriptors {
 public:
  ForeignDescriptors() {
    const auto folder = ScratchDir() / "private";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    std::ofstream(folder / "photo.png") << "private";
    file_ = UniqueFd(::open((folder / "photo.png").c_str(), O_RDONLY));
    folder_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY));
  }

 private:
  UniqueFd file_;
  UniqueFd folder_;
};

TEST_P(ThumbnailHostStarts, AWorkerHoldsOnlyItsOwnDescriptors) {
  const ForeignDescriptors foreign;
  const auto host = TestHost(kGenerousDeadline);
  const auto own = Behaviour("own.bin", "own-descriptors");
  Picture picture;
  // One request after another: the second worker holds nothing of the first's.
  ExpectHealthy(*host, "start");
  EXPECT_EQ(RenderFile(*host, own, {8, 8}, picture), HostResult::kPicture) << "after a request";
  // While another request is in flight: the worker forked then holds nothing of that one's.
  const auto spin = Behaviour("spin-apart.bin", "spin");
  HostResult hung = HostResult::kPicture;
  std::thread hanging([&] {
    Picture ignored;
    hung = RenderFile(*host, spin, {64, 64}, ignored);
  });
  while (host->HostPid() <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const pid_t spinning = WaitForSpinningWorker(host->HostPid());
  EXPECT_EQ(RenderFile(*host, own, {8, 8}, picture), HostResult::kPicture) << "during a request";
  ::kill(spinning, SIGKILL);
  hanging.join();
  EXPECT_EQ(hung, HostResult::kWorkerDied) << "killed from outside: " << Describe(hung);
}

// The --fill-cache case: a hostile file's worker sends a picture on every socket it holds while
// its neighbour renders; the neighbour's answer is still its own.
TEST(ThumbnailHost, AWorkerCannotAnswerForAnotherRequest) {
  ThumbnailHost host({GP_BIN_DIR "/glimmerpane-thumbhost-test", kGenerousDeadline});
  const auto folder = ScratchDir() / "neighbours";
  std::filesystem::create_directories(folder);
  const auto neighbour = folder / "neighbour.bin";
  std::ofstream(neighbour) << "GP-TEST picture-after-ms 3000\n";
  const auto hostile = folder / "hostile.bin";
  std::ofstream(hostile) << "GP-TEST answer-for-others\n";
  ASSERT_TRUE(host.Start());
  Picture neighbourPicture;
  HostResult neighbourResult = HostResult::kHostUnavailable;
  std::thread waiting([&] { neighbourResult = RenderFile(host, neighbour, {64, 64}, neighbourPicture); });
  WaitForSpinningWorker(host.HostPid());
  for (int i = 0; i < 3; ++i) {
    Picture picture;
    RenderFile(host, hostile, {64, 64}, picture);
  }
  waiting.join();
  ASSERT_EQ(neighbourResult, HostResult::kPicture) << Describe(neighbourResult);
  EXPECT_EQ(neighbourPicture.width, 2);
  EXPECT_EQ(neighbourPicture.bgra, std::vector<std::uint8_t>(16, 0x22)) << "the neighbour's own picture";
}

TEST(ThumbnailHost, AStoppedOrSpinningHostIsReplacedAndReaped) {
  ThumbnailHost host({GP_BIN_DIR "/glimmerpane-thumbhost-test", kGenerousDeadline});
  ASSERT_TRUE(host.Start());
  const pid_t stopped = host.HostPid();
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  while (ProcessState(stopped) != 'T') std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ExpectHealthy(host, "the host was stopped");
  EXPECT_NE(host.HostPid(), stopped);
  const std::vector<pid_t> afterStop = ChildrenOf(::getpid());
  EXPECT_EQ(std::count(afterStop.begin(), afterStop.end(), stopped), 0) << "the stopped host is reaped";
  host.End();

  // A host that reads nothing and spins: the request fails at the acknowledgement's deadline, not
  // the request's, and the host is gone for the next one.
  ASSERT_EQ(::setenv("GP_TEST_HOST_SPIN_ON_USR1", "1", 1), 0);
  ExpectHealthy(host, "a new host");
  ::unsetenv("GP_TEST_HOST_SPIN_ON_USR1");
  const pid_t spinning = host.HostPid();
  ASSERT_EQ(::kill(spinning, SIGUSR1), 0);
  Picture picture;
  EXPECT_EQ(RenderFile(host, MarkerPng(), {64, 64}, picture), HostResult::kHostUnavailable);
  const std::vector<pid_t> children = ChildrenOf(::getpid());
  EXPECT_EQ(std::count(children.begin(), children.end(), spinning), 0) << "the spinning host is killed and reaped";
  ExpectHealthy(host, "the host spun");
}

// When the worker of a "started-at" request began (0: no such picture came).
std::uint64_t StartedAt(HostResult result, const Picture& picture) {
  std::uint64_t at = 0;
  if (result == HostResult::kPicture && picture.bgra.size() == sizeof at)
    std::memcpy(&at, picture.bgra.data(), sizeof at);
  return at;
}

// Requests pile up while the host is busy (more than its control socket holds, so some callers
// wait for room); one sent after them as urgent is handed to a worker before every one of them
// once the host goes on, and its caller was not held behind the callers waiting for room.
TEST(ThumbnailHost, AnUrgentRequestGoesAheadOfTheRequestsWaitingForTheHost) {
  ThumbnailHost host({GP_BIN_DIR "/glimmerpane-thumbhost-test", kGenerousDeadline});
  // Busy for half a second: well within the second after which a caller finding the socket full
  // gives the host up.
  ASSERT_EQ(::setenv("GP_TEST_HOST_PAUSE_ON_USR2", "500", 1), 0);
  ExpectHealthy(host, "the start");
  ::unsetenv("GP_TEST_HOST_PAUSE_ON_USR2");
  const auto clock = Behaviour("started-at.bin", "started-at");
  const pid_t busy = host.HostPid();
  ASSERT_EQ(::kill(busy, SIGUSR2), 0);
  constexpr std::size_t kInTurn = 14;
  std::vector<HostResult> results(kInTurn, HostResult::kHostUnavailable);
  std::vector<std::uint64_t> startedAt(kInTurn, 0);
  HostResult urgentResult = HostResult::kHostUnavailable;
  std::uint64_t urgentStartedAt = 0;
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < kInTurn; ++i) {
      callers.emplace_back([&, i] {
        Picture picture;
        results[i] = RenderFile(host, clock, {4, 4}, picture);
        startedAt[i] = StartedAt(results[i], picture);
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    callers.emplace_back([&] {
      Picture picture;
      urgentResult = RenderFile(host, clock, {4, 4}, picture, thumbhost::Urgency::kAhead);
      urgentStartedAt = StartedAt(urgentResult, picture);
    });
  }
  EXPECT_EQ(host.HostPid(), busy) << "the busy host was replaced";
  ASSERT_EQ(urgentResult, HostResult::kPicture) << Describe(urgentResult);
  for (std::size_t i = 0; i < kInTurn; ++i) {
    ASSERT_EQ(results[i], HostResult::kPicture) << i << ": " << Describe(results[i]);
    EXPECT_LT(urgentStartedAt, startedAt[i]) << "request " << i << " in turn began before the urgent one";
  }
}

// At the deadline the worker and what it forked end; at the end the host and every worker.
TEST_P(ThumbnailHostStarts, NothingARequestStartedOutlivesItOrTheHost) {
  // What would escape the host comes to the test instead of init, where it can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    const auto host = TestHost(std::chrono::milliseconds(1500));
    Picture picture;
    EXPECT_EQ(RenderFile(*host, Behaviour("fork-spin.bin", "fork-and-spin"), {64, 64}, picture),
              HostResult::kDeadlinePassed);
    if (GetParam() == HostStart::kSpawned) {
      // The worker is gone, and the host ends what it left (which comes back to it) as soon as it
      // has reaped it: the spare is its only child.
      for (int i = 0; i < 200 && ChildrenOf(host->HostPid()).size() > 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(ChildrenOf(host->HostPid()).size(), 1u) << "only the spare is left";
    }
    host->End();
  }
  std::vector<pid_t> left = ChildrenOf(::getpid());
  // A direct worker's children outlive it where the sandbox lets it fork and gives it no process
  // namespace of its own: the command line ends them itself (it is their subreaper).
  if (GetParam() == HostStart::kDirect && !left.empty()) {
    for (const pid_t pid : DescendantsOf(::getpid())) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, 0) > 0) {}
    left.clear();
  }
  EXPECT_EQ(left, std::vector<pid_t>{}) << "nothing is left";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST_P(ThumbnailHostStarts, TheTraceCarriesPrintableTextAboutTheRequestsOwnFileOnly) {
  const auto host = TestHost(kGenerousDeadline);
  const auto file = Behaviour("controls.bin", "trace-controls");
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  Picture picture;
  ::testing::internal::CaptureStderr();
  const HostResult result = host->Render(fd.get(), -1, {8, 8}, picture, "/shown/na\x1bme.bin");
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, HostResult::kNoThumbnail);
  EXPECT_EQ(printed,
            "glimmerpane: /shown/na?me.bin: a?[31mred?2J?2J?desrever?x? \xc3\xa9t\xc3\xa9\n"
            "glimmerpane: /shown/na?me.bin: glimmerpane: /elsewhere/other.png: recognised by PNG\n");
}

TEST(ThumbnailHost, AnAbsurdBoxIsShrunkToOneAPictureMayHave) {
  ThumbnailHost host({GP_BIN_DIR "/glimmerpane-thumbhost-test", kGenerousDeadline});
  Picture picture;
  EXPECT_EQ(RenderFile(host, MarkerPng(), {2'000'000'000, 2'000'000'000}, picture), HostResult::kPicture);
  EXPECT_EQ(picture.width, 200) << "a raster is never enlarged";
  const Box clamped = thumbhost::ClampedBox({2'000'000'000, 2'000'000'000});
  EXPECT_LE(static_cast<std::uint64_t>(clamped.width) * clamped.height, kMaxRasterPixels);
  EXPECT_EQ(clamped.width, clamped.height) << "the box keeps its proportions";
  EXPECT_EQ(thumbhost::ClampedBox({256, 128}).width, 256) << "an ordinary box is kept";
}

}  // namespace
}  // namespace gp::test
