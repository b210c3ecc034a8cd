// The desktop's installed thumbnailers: found by MIME type, run with the right arguments, their
// output used; failures, hangs and our own entry refused.
#include "service/cache/InstalledThumbnailers.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "service/ThumbnailService.h"
#include "service/cache/GlibOwners.h"
#include "service/cache/MimeGuess.h"
#include "tests/service/cache/CacheFixture.h"
#include "tests/support/TestData.h"

extern char** environ;

namespace gp::test {
namespace {

namespace fs = std::filesystem;
using thumbcache::ThumbnailerEntry;

constexpr const char* kPdf = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";

class Thumbnailers : public CacheTest {
 protected:
  // A thumbnailer script of the test's own (in a folder whose name has a space) and its entry.
  // Thumbnailers run confined (only their input, their output folder and the system's folders
  // are in reach; root's as an unprivileged uid), so the script sits where any user reaches it.
  fs::path Script(const std::string& name, const std::string& body) {
    if (scripts_.empty()) {
      char pattern[] = "/tmp/gp-thumbnailer-scripts-XXXXXX";
      scripts_ = ::mkdtemp(pattern);
      fs::permissions(scripts_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    }
    const fs::path folder = scripts_ / "bin dir";
    fs::create_directories(folder);
    const fs::path script = folder / name;
    std::ofstream(script) << "#!/bin/sh\n" << body;
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return script;
  }
  void TearDown() override {
    std::error_code ignored;
    if (!scripts_.empty()) fs::remove_all(scripts_, ignored);
    CacheTest::TearDown();
  }
  fs::path Register(const std::string& entryName, const std::string& exec, const std::string& mimeTypes,
                    const std::string& extra = "") const {
    fs::create_directories(data_ / "thumbnailers");
    const fs::path entry = data_ / "thumbnailers" / entryName;
    std::ofstream(entry) << "[Thumbnailer Entry]\n" << extra << "Exec=" << exec << "\nMimeType=" << mimeTypes << "\n";
    return entry;
  }
  static std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
  }
  // Writes a picture of width x height to its last argument when its other arguments are
  // expected (exit 3 otherwise) and the last names thumbnail.png (exit 4): the confined
  // script can write nothing else, so its arguments are checked inside.
  std::string CheckingBody(const std::vector<std::string>& expected, int width, int height) const {
    const fs::path picture = Put("made.png", MakeMarkerImage(width, height));
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string printf = "printf '";
    for (const unsigned char c : bytes) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      printf += escape;
    }
    std::string body = "[ $# = " + std::to_string(expected.size() + 1) + " ] || exit 3\n";
    for (std::size_t i = 0; i < expected.size(); ++i)
      body += "[ \"$" + std::to_string(i + 1) + "\" = " + Quoted(expected[i]) + " ] || exit 3\n";
    body += "eval out=\\${$#}\ncase \"$out\" in */thumbnail.png) ;; *) exit 4 ;; esac\n";
    return body + printf + "' > \"$out\"\n";
  }
  fs::path scripts_;
  static std::vector<std::string> Lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST(ThumbnailerExec, FieldCodesExpandWithinWordsAndPercentEscapes) {
  const std::vector<std::string> args =
      thumbcache::ExpandExec({"prog", "-s", "%s", "--in=%i", "%u", "%o", "100%%", "%x%"}, "/a b/-c.pdf",
                             "file:///a%20b/-c.pdf", "/tmp/o.png", 256);
  const std::vector<std::string> expected = {"prog",       "-s",   "256", "--in=/a b/-c.pdf", "file:///a%20b/-c.pdf",
                                             "/tmp/o.png", "100%", "%"};
  EXPECT_EQ(args, expected);
}

std::set<std::string> ThumbnailerFoldersLeft() {
  const char* tmp = std::getenv("TMPDIR");
  std::set<std::string> left;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp", ignored)) {
    if (entry.path().filename().string().rfind("glimmerpane-thumbnailer-", 0) == 0) left.insert(entry.path());
  }
  return left;
}

TEST_F(Thumbnailers, AFileNoProviderTakesIsRenderedByTheInstalledOneWithTheRightArguments) {
  const fs::path document = Put("-odd 'name' \"quoted\".pdf", kPdf);
  const fs::path script =
      Script("thumb 'er.sh",
             CheckingBody({"--size", "128", document.string(), thumbcache::FileUri(document.string())}, 300, 150));
  Register("test-pdf.thumbnailer", "\"" + script.string() + "\" --size %s %i %u %o",
           "application/x-nothing;application/pdf;", "TryExec=" + script.string() + "\n");
  ASSERT_EQ(thumbcache::GuessMimeType(document.string(), {reinterpret_cast<const std::uint8_t*>(kPdf), 40}),
            "application/pdf");

  // A temporary folder of the test's own: other tests run thumbnailers beside it in the system's.
  // It is as /tmp is (sticky, open to all): root's thumbnailers run as an unprivileged uid.
  char pattern[] = "/tmp/gp-thumbnailer-tmp-XXXXXX";
  const fs::path temporary = ::mkdtemp(pattern);
  fs::permissions(temporary, fs::perms::all | fs::perms::sticky_bit);
  const char* const oldTmp = std::getenv("TMPDIR");
  const std::string savedTmp = oldTmp != nullptr ? oldTmp : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  const std::set<std::string> foldersBefore = ThumbnailerFoldersLeft();
  // The script checks its arguments: one each, quotes and all, never through a shell.
  const ThumbRun run = RunThumb({"--size", "128", document.string()}, folder_ / "out.png");
  const std::set<std::string> foldersAfter = ThumbnailerFoldersLeft();
  if (oldTmp != nullptr)
    ::setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.image.width, 128);
  EXPECT_EQ(run.image.height, 64);
  EXPECT_GT(run.image.At(127, 0)[0], 200) << "the thumbnailer's picture, fitted";
  EXPECT_EQ(foldersAfter, foldersBefore) << "its output folder is removed";
  std::error_code ignored;
  fs::remove_all(temporary, ignored);
  // The cache records it for its flavour, without claiming a picture size.
  const thumbcache::EntryHeader entry = Header(Entry(document, thumbcache::Flavour::kNormal));
  EXPECT_EQ(entry.width, 128);
  EXPECT_EQ(entry.keys.count("Thumb::Image::Width"), 0u);
  EXPECT_EQ(entry.keys.at("Thumb::Mimetype"), "application/pdf");
}

TEST_F(Thumbnailers, OurProvidersWinAndOurOwnEntryIsNeverRun) {
  // The script's picture is square, ours is not.
  const fs::path script = Script("grab-all.sh", CheckingBody({}, 100, 100));
  Register("grab.thumbnailer", script.string() + " %o", "image/png;");
  const fs::path png = Put("ours.png", MakeMarkerImage(200, 100));
  const ThumbRun run = RunThumb({png.string()}, folder_ / "out.png");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.image.width, 2 * run.image.height) << "our provider's picture, not the thumbnailer's";

  // Our own entry, whatever it lists, would only ask us again.
  Register("glimmerpane.thumbnailer", script.string() + " %i %o", "application/pdf;");
  Register("renamed.thumbnailer", "glimmerpane-thumb --size %s %i %o", "application/pdf;");
  EXPECT_EQ(thumbcache::FindThumbnailer("application/pdf"), std::nullopt);
  // An entry whose TryExec cannot be found is not used either.
  Register("missing.thumbnailer", script.string() + " %i %o", "application/pdf;", "TryExec=/nonexistent/tool\n");
  EXPECT_EQ(thumbcache::FindThumbnailer("application/pdf"), std::nullopt);
}

// A thumbnailer taken over by its input reaches nothing but that input and its output folder:
// not the file beside the input, not the user's other folders, not the network; a process it
// leaves ends with the sandbox.
TEST_F(Thumbnailers, AnInstalledThumbnailerRunsConfined) {
  const fs::path document = Put("confined.pdf", kPdf);
  const fs::path sibling = Put("sibling.txt", "a neighbour");
  const fs::path elsewhere = folder_ / "written";
  std::string attempts = "cat " + Quoted(sibling.string()) + " >/dev/null 2>&1 && exit 5\n" + "touch " +
                         Quoted(elsewhere.string()) + " 2>/dev/null && exit 6\n" +
                         "cat /etc/shadow >/dev/null 2>&1 && exit 7\n" + "(sleep 600 &)\n";
  const std::string checking = CheckingBody({document.string()}, 300, 150);
  const fs::path script = Script("attacker.sh", attempts + checking);
  Register("attacker.thumbnailer", "\"" + script.string() + "\" %i %o", "application/pdf;");
  const ThumbRun run = RunThumb({"--size", "128", document.string()}, folder_ / "out.png");
  EXPECT_EQ(run.code, 0) << "an attempt got through (exit 5: read beside, 6: wrote, 7: read a secret) " << run.err;
  EXPECT_FALSE(fs::exists(elsewhere));
}

TEST_F(Thumbnailers, FailingSilentHangingOrNonPictureThumbnailersFailTheRequest) {
  const fs::path document = Put("doc.pdf", kPdf);
  const std::string text = Put("text.txt", "plain words").string();
  struct Row {
    const char* what;
    std::string body;
  };
  const std::vector<Row> rows = {
      {"exit status 1",
       "eval out=\\${$#}\ncp '" + Put("p.png", MakeMarkerImage(50, 50)).string() + "' \"$out\"\nexit 1\n"},
      {"writes nothing", "exit 0\n"},
      {"writes text", "eval out=\\${$#}\ncp '" + text + "' \"$out\"\n"},
      {"writes a link", "eval out=\\${$#}\nln -s '" + Put("q.png", MakeMarkerImage(50, 50)).string() + "' \"$out\"\n"},
      {"hangs, with a child", "sleep 600 &\nsleep 600\n"},
  };
  for (const Row& row : rows) {
    ThumbnailerEntry entry;
    entry.program = Script("case.sh", row.body).string();
    entry.exec = {entry.program, "%i", "%o"};
    Picture picture;
    // The deadline is the test's own so that the hang ends soon; the outcome is what is checked.
    EXPECT_FALSE(
        thumbcache::RunThumbnailer(entry, document.string(), {128, 128}, picture, std::chrono::milliseconds(300)))
        << row.what;
    EXPECT_TRUE(picture.Empty()) << row.what;
  }
}

// A failure entry hides a file until it changes, so only a verdict on the file may write one: a
// crash of the decoder (a fault signal) or a thumbnailer's refusal, never a request cut off at
// its deadline, which on a loaded machine says nothing about the file.
TEST_F(Thumbnailers, OnlyLastingFailuresAreRecordedInTheCache) {
  using std::chrono::milliseconds;
  Register("test-pdf.thumbnailer", "\"" + Script("hangs.sh", "sleep 600\n").string() + "\" %i %o", "application/pdf;");
  Register("test-text.thumbnailer", "\"" + Script("refuses.sh", "exit 1\n").string() + "\" %i %o", "text/plain;");
  // Deadlines long enough that only what truly hangs meets them, on a loaded machine too.
  const milliseconds generous = std::chrono::minutes(2), shortDeadline(300);
  struct Row {
    const char* what;
    std::string name, bytes;
    milliseconds hostDeadline, thumbnailerDeadline;
    bool recorded;
  };
  const std::vector<Row> rows = {
      {"the host's worker crashes", "crash.png", "GP-TEST fault\n", generous, generous, true},
      {"the host's worker is stopped at its deadline", "spin.png", "GP-TEST spin\n", shortDeadline, generous, false},
      {"the installed thumbnailer is cut off at its deadline", "doc.pdf", kPdf, generous, shortDeadline, false},
      {"the installed thumbnailer refuses", "notes.txt", "plain words\n", generous, generous, true},
  };
  for (const Row& row : rows) {
    // The test host answers "GP-TEST" files with the behaviour they name, others as ours do.
    UseThumbnailHostForTesting(GP_BIN_DIR "/glimmerpane-thumbhost-test", row.hostDeadline, row.thumbnailerDeadline);
    const fs::path file = Put(row.name, row.bytes);
    EXPECT_EQ(RunThumb({"--size", "128", file.string()}, folder_ / "out.png").code, 1) << row.what;
    EXPECT_EQ(fs::exists(FailEntry(file)), row.recorded) << row.what;
    EXPECT_FALSE(fs::exists(Entry(file, thumbcache::Flavour::kNormal))) << row.what;
  }
  UseThumbnailHostForTesting("", {}, {});
}

// What GNOME's thumbnail factory does with our installed entry: read it as a key file, split
// Exec, replace the field codes, run the program, and load what it wrote.
TEST_F(Thumbnailers, OurInstalledEntryServesEveryFamilyAsTheDesktopRunsIt) {
  const thumbcache::GKeyFilePtr keys(g_key_file_new());
  ASSERT_TRUE(g_key_file_load_from_file(keys.get(), GP_THUMBNAILER_ENTRY, G_KEY_FILE_NONE, nullptr));
  const thumbcache::GCharPtr tryExec(g_key_file_get_string(keys.get(), "Thumbnailer Entry", "TryExec", nullptr));
  const thumbcache::GCharPtr exec(g_key_file_get_string(keys.get(), "Thumbnailer Entry", "Exec", nullptr));
  const thumbcache::GStrvPtr types(
      g_key_file_get_string_list(keys.get(), "Thumbnailer Entry", "MimeType", nullptr, nullptr));
  ASSERT_TRUE(tryExec && exec && types);
  EXPECT_STREQ(tryExec.get(), "glimmerpane-thumb");
  const std::vector<std::string> listed(types.get(), types.get() + g_strv_length(types.get()));
  char** split = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(exec.get(), nullptr, &split, nullptr));
  const thumbcache::GStrvPtr words(split);
  std::vector<std::string> execWords(words.get(), words.get() + g_strv_length(words.get()));
  ASSERT_EQ(execWords[0], "glimmerpane-thumb");
  execWords[0] = std::string(GP_BIN_DIR) + "/glimmerpane-thumb";

  const std::vector<fs::path> samples = {TestData("png/pngsuite/basn6a08.png"),
                                         TestData("jpeg/pillow/hopper_gray.jpg"),
                                         TestData("svg/resvg/structure/symbol/with-viewBox.svg"),
                                         TestData("video/androidx-media/sample.mp4"),
                                         TestData("video/androidx-media/sample.avi"),
                                         TestData("video/moonlight/elephants-dream-320x180-first-minute.wmv")};
  for (const fs::path& sample : samples) {
    ASSERT_TRUE(fs::exists(sample)) << sample;
    std::ifstream in(sample, std::ios::binary);
    std::vector<std::uint8_t> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const std::string mime = thumbcache::GuessMimeType(sample.string(), head);
    EXPECT_NE(std::find(listed.begin(), listed.end(), mime), listed.end()) << sample << " is " << mime;

    const fs::path output = folder_ / "factory-output.png";
    fs::remove(output);
    std::vector<std::string> args =
        thumbcache::ExpandExec(execWords, sample.string(), thumbcache::FileUri(sample.string()), output.string(), 128);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sample;
    const RgbaImage image = ReadPng(output);
    EXPECT_GT(image.width, 10) << sample;
    EXPECT_LE(std::max(image.width, image.height), 128) << sample;
  }
  EXPECT_FALSE(fs::exists(cache_)) << "the desktop writes the cache itself (--no-cache)";
}

}  // namespace
}  // namespace gp::test
