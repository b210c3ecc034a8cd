/*
 * Finds test data by relative path and gives the process one scratch folder, made on first use,
 * which the file writer builds on and which goes away at a normal exit.
 */
#include "tests/support/TestData.h"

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
    // atexit() takes a plain function, so the handler cannot capture the path and needs a static.
    // Finished before the handler is registered, it is destroyed after the handler has run.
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
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace gp::test
