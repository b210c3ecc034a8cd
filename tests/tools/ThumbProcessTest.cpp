// glimmerpane-thumb as a caller runs it, with a decoder that forks, leaves a session of its own
// behind and spins: nothing it starts outlives the tool, and output read through $(...) ends
// when the tool does.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/TestData.h"

namespace gp::test {
namespace {

std::vector<pid_t> Children() {
  std::vector<pid_t> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream list(task.path() / "children");
    for (pid_t child; list >> child;) children.push_back(child);
  }
  return children;
}

// What the shell command printed; the whole command is cut off after a minute, so that an orphan
// holding the pipe fails the test instead of hanging it.
std::string Output(const std::string& command, int& status) {
  const std::string bounded = "timeout 60 bash -c '" + command + "'";
  FILE* pipe = ::popen(bounded.c_str(), "r");
  std::string text;
  std::array<char, 256> buffer{};
  while (pipe != nullptr && std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) text += buffer.data();
  status = pipe != nullptr ? ::pclose(pipe) : -1;
  return text;
}

TEST(ThumbProcess, NothingTheToolStartedOutlivesItAndItsOutputEndsWithIt) {
  // Whatever would escape the tool comes to the test instead of init, where it can be seen.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const auto folder = ScratchDir() / "escaping";
  std::filesystem::create_directories(folder);
  const auto input = folder / "fork-spin.bin";
  std::ofstream(input) << "GP-TEST fork-and-spin\n";
  const std::string tool = GP_BIN_DIR "/glimmerpane-thumb-test";
  const auto cache = ScratchDir() / "escaping-cache";
  struct Case {
    const char* what;
    std::string command;
    std::string expected;
  };
  const Case cases[] = {
      // One request: a worker forked straight from the tool.
      {"one request",
       "out=$(" + tool + " --no-cache " + input.string() + " " + (folder / "out.png").string() +
           " 2>&1); echo \"$? $out\"",
       "1 Error loading thumbnail.\n"},
      // --fill-cache: the host's workers.
      {"--fill-cache",
       "out=$(XDG_CACHE_HOME=" + cache.string() + " " + tool + " --fill-cache " + folder.string() +
           " 2>&1); echo \"$? $out\"",
       "0 1 files: 0 written, 0 already fresh, 1 failed, 0 skipped\n"},
  };
  for (const Case& c : cases) {
    int status = -1;
    EXPECT_EQ(Output(c.command, status), c.expected) << c.what;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << ": cut off, status " << status;
    const std::vector<pid_t> left = Children();
    EXPECT_EQ(left, std::vector<pid_t>{}) << c.what << ": processes outlived the tool";
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
  }
  EXPECT_FALSE(std::filesystem::exists(cache / "thumbnails" / "fail")) << "a request cut off is no lasting failure";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace gp::test
