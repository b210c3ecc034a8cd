/*
 * Finds test data, keeps one scratch folder that is made on first use, and starts child processes
 * to run shell commands or to try a program as an unprivileged user.
 */
#include "tests/support/TestData.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace gp::test {

std::filesystem::path TestData(const std::string& relative) {
  return std::filesystem::path(GP_TESTDATA_DIR) / relative;
}

std::filesystem::path ScratchDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "gp-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // atexit takes a plain function, so the handler cannot capture the path. This static is built
    // before the handler is registered and therefore outlives it at exit.
    static const std::string keep = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(keep, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

std::filesystem::path WriteScratchFile(const std::string& name, const std::string& bytes) {
  const auto path = ScratchDir() / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

int Run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A shell ended by a signal gives -1, so a test against 0 still sees failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UnrunnableByUnprivileged(const std::filesystem::path& program) {
  if (::geteuid() != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    // Groups go before the uid, since changing them needs root. The child leaves through _exit,
    // which skips the exit handler that would delete the parent's scratch folder.
    const bool dropped =
        ::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0;
    ::_exit(dropped && ::access(program.c_str(), X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return "could not try it as uid 65534";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  return "uid 65534 cannot run " + program.string() + " (is the checkout in a folder only root may enter?)";
}

}  // namespace gp::test
