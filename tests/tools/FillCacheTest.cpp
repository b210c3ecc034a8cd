// glimmerpane-thumb --fill-cache over a small tree: what it walks, writes, skips and how it
// resumes after Ctrl+C.
#include "tools/thumb/FillCache.h"

#include <grp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "service/ThumbnailService.h"
#include "tests/service/cache/CacheFixture.h"
#include "tests/support/TestData.h"
#include "tools/thumb/ThumbCommand.h"

namespace gp::test {
namespace {

namespace fs = std::filesystem;
using thumbcache::Flavour;

class Filler : public CacheTest {
 protected:
  static thumb::FillOptions Workers(int count) {
    thumb::FillOptions options;
    options.workers = count;
    return options;
  }
  thumb::FillSummary Fill(const std::vector<fs::path>& paths, thumb::FillOptions options = {},
                          std::vector<Flavour> flavours = {Flavour::kNormal}) const {
    thumb::FillRequest request;
    request.flavours = std::move(flavours);
    for (const fs::path& path : paths) request.paths.push_back(path.string());
    std::ostringstream progress;
    return thumb::FillCache(request, options, progress);
  }
  fs::path Picture(const fs::path& relative) const {
    fs::create_directories((folder_ / "tree" / relative).parent_path());
    const fs::path path = folder_ / "tree" / relative;
    EXPECT_TRUE(WritePng(path, MakeMarkerImage(200, 100)));
    return path;
  }
};

TEST_F(Filler, WritesWhatIsMissingSkipsWhatItMustAndARerunWritesNothing) {
  const fs::path tree = folder_ / "tree";
  const std::vector<fs::path> pictures = {Picture("a.png"), Picture("b c.png"), Picture("deep/er/d.png")};
  const fs::path hidden = Picture(".hidden/e.png");
  const fs::path outside = Put("outside.png", MakeMarkerImage(200, 100));
  fs::create_symlink(outside, tree / "link.png");
  fs::create_directory_symlink(folder_ / "files", tree / "linked folder");
  ASSERT_EQ(::mkfifo((tree / "pipe.png").c_str(), 0600), 0);
  std::ofstream(tree / "words.txt") << "no picture here";

  const thumb::FillSummary first = Fill({tree}, Workers(3));
  EXPECT_EQ(first.written, 3u);
  EXPECT_EQ(first.failed, 1u) << "words.txt";
  EXPECT_EQ(first.skipped, 3u) << "two links and a pipe";
  EXPECT_EQ(first.found, 7u) << "the hidden folder is not walked";
  EXPECT_FALSE(first.interrupted);
  for (const fs::path& picture : pictures) EXPECT_EQ(Header(Entry(picture, Flavour::kNormal)).width, 128) << picture;
  EXPECT_TRUE(fs::exists(FailEntry(tree / "words.txt")));
  EXPECT_FALSE(fs::exists(Entry(outside, Flavour::kNormal))) << "links are not followed out of the tree";
  EXPECT_FALSE(fs::exists(Entry(hidden, Flavour::kNormal)));

  const auto stamp = fs::last_write_time(Entry(pictures[0], Flavour::kNormal));
  const thumb::FillSummary again = Fill({tree});
  EXPECT_EQ(again.written, 0u);
  EXPECT_EQ(again.failed, 0u);
  EXPECT_EQ(again.fresh, 4u);
  EXPECT_EQ(fs::last_write_time(Entry(pictures[0], Flavour::kNormal)), stamp);

  // Named, a hidden folder is walked; a changed file is written again.
  Touch(pictures[1], 5);
  const thumb::FillSummary named = Fill({tree / ".hidden", pictures[1]});
  EXPECT_EQ(named.written, 2u);
  EXPECT_EQ(Header(Entry(hidden, Flavour::kNormal)).width, 128);
}

TEST_F(Filler, UnreadableFilesAreSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path locked = Picture("locked.png");
  fs::permissions(locked, fs::perms::none);
  const thumb::FillSummary summary = Fill({folder_ / "tree"});
  EXPECT_EQ(summary.skipped, 1u);
  EXPECT_FALSE(fs::exists(FailEntry(locked)));
}

TEST_F(Filler, StopsCleanlyOnCtrlCAndGoesOnWhereItStopped) {
  for (int i = 0; i < 6; ++i) Picture("p" + std::to_string(i) + ".png");
  thumb::FillOptions options = Workers(1);
  options.onFile = [](std::size_t done) {
    if (done == 2) ::raise(SIGINT);
  };
  const thumb::FillSummary stopped = Fill({folder_ / "tree"}, options);
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_EQ(stopped.written, 2u);
  EXPECT_EQ(stopped.done, 2u) << "the summary names the files done, not all found";
  EXPECT_EQ(stopped.found, 6u);

  const thumb::FillSummary resumed = Fill({folder_ / "tree"}, Workers(2));
  EXPECT_FALSE(resumed.interrupted);
  EXPECT_EQ(resumed.fresh, 2u);
  EXPECT_EQ(resumed.written, 4u);
}

// Ctrl+C ends a request that spins at once, not at its deadline (here far beyond the test's
// time-out), and the request given up leaves no failure entry, so the next run tries it again.
TEST_F(Filler, CtrlCEndsTheRequestsInFlight) {
  UseThumbnailHostForTesting(GP_BIN_DIR "/glimmerpane-thumbhost-test", std::chrono::hours(1), std::chrono::hours(1));
  Picture("a.png");
  const fs::path spin = folder_ / "tree" / "spin.png";
  std::ofstream(spin) << "GP-TEST spin\n";
  thumb::FillOptions options = Workers(2);
  options.onFile = [](std::size_t done) {
    if (done == 1) ::raise(SIGINT);
  };
  const thumb::FillSummary stopped = Fill({folder_ / "tree"}, options);
  UseThumbnailHostForTesting("", {}, {});
  EXPECT_TRUE(stopped.interrupted);
  EXPECT_FALSE(fs::exists(FailEntry(spin)));
}

// As an ordinary user, with a request per core: the kernel then compares its count of the user's
// descriptors in flight with a worker's own descriptor limit, which root's requests never meet.
// Run as root, the filler runs in a child that has become nobody (65534), with a cache of its own.
TEST_F(Filler, AnOrdinaryUserWithARequestPerCoreWritesEveryGoodFile) {
  constexpr int kFiles = 200;
  constexpr uid_t kNobody = 65534;
  if (const std::string why = UnrunnableByUnprivileged(GP_HOST_PROGRAM); !why.empty()) GTEST_SKIP() << why;
  std::string pattern = (fs::temp_directory_path() / "gp-fill-user-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path own = pattern;
  fs::create_directories(own / "tree");
  for (int i = 0; i < kFiles; ++i)
    ASSERT_TRUE(WritePng(own / "tree" / ("p" + std::to_string(i) + ".png"), MakeMarkerImage(200, 100)));
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const auto& entry : fs::recursive_directory_iterator(own))
      ASSERT_EQ(::chown(entry.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  }
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                 ::setresuid(kNobody, kNobody, kNobody) != 0))
      ::_exit(2);
    ::prctl(PR_SET_DUMPABLE, 1);  // as a process that was started as nobody
    ::setenv("XDG_CACHE_HOME", (own / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (own / "data").c_str(), 1);
    // A host of its own, started as this user (the test's own may be running as root).
    UseThumbnailHostForTesting(GP_HOST_PROGRAM, std::chrono::minutes(2), std::chrono::minutes(2));
    const thumb::FillSummary summary = Fill({own / "tree"});
    EndThumbnailHost();
    const std::size_t counts[2] = {summary.written, summary.failed};
    ::_exit(::write(report[1], counts, sizeof counts) == sizeof counts ? 0 : 3);
  }
  ::close(report[1]);
  std::size_t counts[2] = {0, 0};
  const ssize_t got = ::read(report[0], counts, sizeof counts);
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::remove_all(own);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof counts));
  EXPECT_EQ(counts[0], static_cast<std::size_t>(kFiles)) << "written";
  EXPECT_EQ(counts[1], 0u) << "failed";
}

TEST_F(Filler, TheCommandWritesNormalAndLargeFromOneRenderAndPrintsItsSummary) {
  const fs::path one = Picture("one.png");
  std::ostringstream out, err;
  EXPECT_EQ(thumb::RunThumbCommand({"--fill-cache", (folder_ / "tree").string()}, out, err), 0) << err.str();
  EXPECT_EQ(out.str(), "1 files: 1 written, 0 already fresh, 0 failed, 0 skipped\n");
  EXPECT_EQ(err.str(), "") << "no progress line off a terminal";
  // Thunar's icon view reads normal/, the window's default box large/.
  const thumbcache::EntryHeader normal = Header(Entry(one, Flavour::kNormal));
  const thumbcache::EntryHeader large = Header(Entry(one, Flavour::kLarge));
  EXPECT_EQ(normal.width, 128);
  EXPECT_EQ(large.width, 200);
  EXPECT_EQ(normal.keys.at("Thumb::Image::Width"), "200") << "made from the large entry, its keys kept";
  EXPECT_EQ(normal.keys.at("Software"), large.keys.at("Software"));

  std::ostringstream again, againErr;
  EXPECT_EQ(
      thumb::RunThumbCommand({"--fill-cache", "--flavour", "x-large", (folder_ / "tree").string()}, again, againErr),
      0);
  EXPECT_EQ(again.str(), "1 files: 1 written, 0 already fresh, 0 failed, 0 skipped\n");
  EXPECT_EQ(Header(Entry(one, Flavour::kXLarge)).width, 200);
}

TEST_F(Filler, TheCommandNamesAPathThatDoesNotExistAndRefusesBadWords) {
  Picture("one.png");
  const std::string missing = (folder_ / "no such folder").string();
  std::ostringstream out, err;
  EXPECT_EQ(thumb::RunThumbCommand({"--fill-cache", missing, (folder_ / "tree").string()}, out, err), 1);
  EXPECT_EQ(err.str(), "glimmerpane-thumb: " + missing + ": No such file or directory\n");
  EXPECT_EQ(out.str(), "1 files: 1 written, 0 already fresh, 0 failed, 0 skipped\n") << "the rest is still walked";

  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{"--fill-cache"}, "--fill-cache needs at least one PATH"},
      {{"--fill-cache", "--flavour", "huge", "x"}, "unknown flavour 'huge'"},
      {{"--fill-cache", "x", "--flavour"}, "--flavour needs a value"},
      {{"--flavour=normal", "a", "b"}, "--flavour goes with --fill-cache"},
      {{"--size", "12a", "a", "b"}, "'12a' is not a valid integer value"},
      {{"--fill-cache", "--size", "128", "x"}, "--size does not go with --fill-cache"},
      {{"--width=64", "--fill-cache", "x"}, "--width does not go with --fill-cache"},
      {{"--fill-cache", "--no-cache", "x"}, "--no-cache does not go with --fill-cache"},
      {{"--fill-cache", "--no-transparency", "x"}, "--no-transparency does not go with --fill-cache"},
  };
  for (const Row& row : rows) {
    std::ostringstream o, e;
    EXPECT_EQ(thumb::RunThumbCommand(row.args, o, e), thumb::kExitUsage) << row.message;
    EXPECT_NE(e.str().find(row.message), std::string::npos) << e.str();
  }
}

// Another program's valid entry is what GIO and the file managers show: the filler counts it as
// fresh and leaves it, whether or not it says how large the picture was.
TEST_F(Filler, AnotherProgramsValidEntryIsFreshAndKept) {
  const fs::path one = Picture("one.png");
  thumbcache::EntryKeys keys = ValidKeys(one);
  keys.emplace_back("Software", "ffmpegthumbnailer");
  Forge(Entry(one, Flavour::kNormal), 128, 64, keys, 0, 255, 0);
  const auto stamp = fs::last_write_time(Entry(one, Flavour::kNormal));
  const thumb::FillSummary summary = Fill({one}, {}, {Flavour::kNormal});
  EXPECT_EQ(summary.fresh, 1u);
  EXPECT_EQ(summary.written, 0u);
  EXPECT_EQ(fs::last_write_time(Entry(one, Flavour::kNormal)), stamp);
}

// The cache on a file system that takes nothing more (full, or mounted read-only), reached in a
// mount namespace of the test's own; the run says what was not stored and why, and fails.
class FillerOnARefusingDisk : public Filler, public testing::WithParamInterface<const char*> {};

TEST_P(FillerOnARefusingDisk, CountsOnlyWhatWasStoredAndSaysWhy) {
  const std::string how = GetParam();
  Picture("a.png");
  Picture("b.png");
  const fs::path mountPoint = folder_ / "small";
  fs::create_directories(mountPoint);
  const std::string prepare =
      how == "full" ? "mount -t tmpfs -o size=64k tmpfs \"$1\" && (cat /dev/zero > \"$1/filler\" 2>/dev/null; true)"
                    : "mount -t tmpfs -o ro,size=64k tmpfs \"$1\"";
  // A mount namespace of the test's own, as root: a user namespace would let an ordinary user mount
  // too, but the workers' confinement cannot start inside one (the filler would only fail).
  if (::geteuid() != 0) {
    if (how == "full")
      GTEST_SKIP() << "mounting a full disk needs root (the workers' confinement does not start in a user namespace)";
    // An ordinary user's cache that takes nothing: its folder without write permission.
    fs::create_directories(cache_);
    fs::permissions(cache_, fs::perms::owner_read | fs::perms::owner_exec);
    std::ostringstream out, err;
    EXPECT_EQ(thumb::RunThumbCommand({"--fill-cache", (folder_ / "tree").string()}, out, err), 1);
    fs::permissions(cache_, fs::perms::owner_all);
    EXPECT_EQ(out.str(),
              "2 files: 0 written, 0 already fresh, 0 failed, 0 skipped, 2 not stored (Permission denied)\n");
    return;
  }
  const std::string script =
      "unshare --mount sh -c '" + prepare + " && XDG_CACHE_HOME=\"$1\" exec \"$2\" --fill-cache \"$3\"' sh";
  if (std::system("unshare --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "no mount namespace here to mount a small disk";
  const std::string command = script + " '" + mountPoint.string() + "' '" + GP_BIN_DIR "/glimmerpane-thumb' '" +
                              (folder_ / "tree").string() + "' > '" + (folder_ / "out.txt").string() + "' 2> '" +
                              (folder_ / "err.txt").string() + "'";
  const int status = std::system(command.c_str());
  std::ifstream outFile(folder_ / "out.txt"), errFile(folder_ / "err.txt");
  const std::string out((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
  const std::string err((std::istreambuf_iterator<char>(errFile)), std::istreambuf_iterator<char>());
  ASSERT_TRUE(WIFEXITED(status)) << err;
  EXPECT_EQ(WEXITSTATUS(status), 1) << out << err;
  const std::string reason = how == "full" ? "No space left on device" : "Read-only file system";
  EXPECT_EQ(out, "2 files: 0 written, 0 already fresh, 0 failed, 0 skipped, 2 not stored (" + reason + ")\n") << err;
  EXPECT_NE(err.find("No thumbnail could be stored"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Disks, FillerOnARefusingDisk, testing::Values("full", "readonly"),
                         [](const testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace gp::test
