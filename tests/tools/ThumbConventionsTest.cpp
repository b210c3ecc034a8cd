// The command line's conventions as a user meets them: --version and --help, "-" as OUTPUT,
// one-line reasons for an INPUT or OUTPUT that cannot work, and names no shell would type plainly.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "base/Version.h"
#include "tests/support/CaseNames.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"
#include "tests/tools/ThumbRun.h"
#include "tools/thumb/ThumbCommand.h"

namespace gp::thumb {
namespace {

namespace fs = std::filesystem;
using gp::test::ScratchDir;

fs::path Picture() { return MarkerPicture(); }

bool IsPng(const std::string& bytes) { return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST(ThumbConventions, VersionAndHelpGoToStandardOutputWithStatusZero) {
  const Outcome version = Thumb({"--version"});
  EXPECT_EQ(version.code, kExitThumbnail);
  EXPECT_EQ(version.out, std::string("glimmerpane-thumb ") + kVersion + "\n");
  EXPECT_EQ(version.err, "");
  for (const char* help : {"--help", "-h"}) {
    const Outcome o = Thumb({"--width", "8", help});
    EXPECT_EQ(o.code, kExitThumbnail);
    EXPECT_EQ(o.out.rfind("usage: glimmerpane-thumb", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
  }
}

TEST(ThumbConventions, DashAsOutputWritesThePngToStandardOutputOnly) {
  const Outcome o = Thumb({"--no-cache", "--size", "100", Picture().string(), "-"});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  EXPECT_EQ(o.err, "");
  ASSERT_TRUE(IsPng(o.out));
  const auto written = gp::test::WriteScratchFile("from-stdout.png", o.out);
  const auto image = gp::test::ReadPng(written);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 50);
  EXPECT_FALSE(fs::exists("-")) << "a file named - was made";
}

// Names with what shells and terminals trip on, each used as INPUT and as OUTPUT.
struct NameRow {
  const char* name;
  std::string file;
  friend void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }
};

const NameRow kNames[] = {
    {"Spaces", "a picture with spaces.png"},    {"Newline", "two\nlines.png"},
    {"LeadingDash", "-starts-with-a-dash.png"}, {"LeadingDashes", "--looks-like-an-option.png"},
    {"NotUtf8", "latin1-caf\xe9-\xff.png"},     {"QuotesAndBackslash", "it's \"quoted\" \\ here.png"},
};

class ThumbNames : public testing::TestWithParam<NameRow> {};

TEST_P(ThumbNames, WorkAsInputAndAsOutput) {
  const fs::path dir = ScratchDir() / ("names-" + gp::test::IdentifierOf(GetParam().name));
  fs::create_directories(dir);
  const fs::path input = dir / GetParam().file;
  fs::copy_file(Picture(), input, fs::copy_options::overwrite_existing);
  const fs::path output = dir / ("thumb " + GetParam().file);
  // After --, as a name that starts with a dash must be given; the others work either way.
  const Outcome o = Thumb({"--no-cache", "--", input.string(), output.string()});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  EXPECT_EQ(gp::test::ReadPng(output).width, 200);
  // The output name is the one asked for, byte for byte, and nothing else is left beside it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = {GetParam().file, "thumb " + GetParam().file};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  // A relative name from the folder itself.
  const fs::path here = fs::current_path();
  fs::current_path(dir);
  const Outcome relative = Thumb({"--no-cache", "--", GetParam().file, "-"});
  fs::current_path(here);
  EXPECT_EQ(relative.code, kExitThumbnail) << relative.err;
  EXPECT_TRUE(IsPng(relative.out));
}

INSTANTIATE_TEST_SUITE_P(Names, ThumbNames, testing::ValuesIn(kNames), gp::test::CaseName());

// An INPUT or OUTPUT that cannot work: one line on standard error saying why, status 1, and
// nothing written.
struct ProblemRow {
  const char* name;
  // Makes the case in its folder; returns INPUT and OUTPUT.
  std::pair<fs::path, fs::path> (*make)(const fs::path& dir);
  std::string reason;
  bool needsUnprivileged;  // permissions that root would pass
  friend void PrintTo(const ProblemRow& row, std::ostream* os) { *os << row.name; }
};

fs::path Copy(const fs::path& dir, const char* name) {
  fs::copy_file(Picture(), dir / name, fs::copy_options::overwrite_existing);
  return dir / name;
}

const ProblemRow kProblems[] = {
    {"InputIsAFolder",
     [](const fs::path& d) {
       return std::pair{d, d / "out.png"};
     },
     "is a folder, not a file", false},
    {"InputMissing",
     [](const fs::path& d) {
       return std::pair{d / "no such.png", d / "out.png"};
     },
     "cannot read '", false},
    {"InputUnreadable",
     [](const fs::path& d) {
       const auto in = Copy(d, "locked.png");
       fs::permissions(in, fs::perms::none);
       return std::pair{in, d / "out.png"};
     },
     "Permission denied", true},
    {"OutputFolderMissing",
     [](const fs::path& d) {
       return std::pair{Copy(d, "in.png"), d / "gone" / "out.png"};
     },
     "no folder '", false},
    {"OutputFolderNotWritable",
     [](const fs::path& d) {
       const auto in = Copy(d, "in.png");
       fs::create_directories(d / "closed");
       fs::permissions(d / "closed",
                       fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read | fs::perms::others_exec);
       return std::pair{in, d / "closed" / "out.png"};
     },
     "Permission denied", true},
    {"OutputIsAFolder",
     [](const fs::path& d) {
       fs::create_directories(d / "a folder");
       return std::pair{Copy(d, "in.png"), d / "a folder"};
     },
     "is a folder, not a file", false},
    {"OutputUnderAFile",
     [](const fs::path& d) {
       const auto in = Copy(d, "in.png");
       return std::pair{in, in / "out.png"};
     },
     "is not a folder", false},
};

class ThumbProblems : public testing::TestWithParam<ProblemRow> {};

// Runs the command as nobody in a child when the test runs as root, who may read and write
// anything; otherwise in this process.
Outcome ThumbAsUser(const std::vector<std::string>& args, bool unprivileged) {
  if (!unprivileged || ::geteuid() != 0) return Thumb(args);
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, "", "pipe failed"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipeFds[0]);
    int code = 99;
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      const Outcome o = Thumb(args);
      code = o.code;
      const std::string said = o.err;
      [[maybe_unused]] const auto ignored = ::write(pipeFds[1], said.data(), said.size());
    }
    ::_exit(code);
  }
  ::close(pipeFds[1]);
  std::string err;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) err.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", err};
}

TEST_P(ThumbProblems, SayWhyInOneLineAndExitOne) {
  const ProblemRow& row = GetParam();
  const fs::path dir = ScratchDir() / ("problem-" + gp::test::IdentifierOf(row.name));
  fs::create_directories(dir);
  // The child running as nobody reaches the folder.
  fs::permissions(ScratchDir(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(dir, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
  const auto [input, output] = row.make(dir);
  const Outcome o = ThumbAsUser({"--no-cache", input.string(), output.string()}, row.needsUnprivileged);
  EXPECT_EQ(o.code, kExitNoThumbnail) << o.err;
  EXPECT_EQ(o.err.rfind("glimmerpane-thumb: ", 0), 0u) << o.err;
  EXPECT_NE(o.err.find(row.reason), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << "one line: " << o.err;
  EXPECT_EQ(o.err.find("usage:"), std::string::npos) << "not a usage error";
  EXPECT_EQ(o.out, "");
  EXPECT_FALSE(fs::is_regular_file(output)) << "something was written";
}

INSTANTIATE_TEST_SUITE_P(Problems, ThumbProblems, testing::ValuesIn(kProblems), gp::test::CaseName());

// A name that would break the line or drive the terminal is shown escaped, still on one line.
TEST(ThumbConventions, AReasonNamesAControlCharacterEscaped) {
  const fs::path missing = ScratchDir() / "missing\nline\x1b[2J.png";
  const Outcome o = Thumb({missing.string(), (ScratchDir() / "out.png").string()});
  EXPECT_EQ(o.code, kExitNoThumbnail);
  EXPECT_NE(o.err.find("missing\\nline\\x1B[2J.png"), std::string::npos) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
}

}  // namespace
}  // namespace gp::thumb
