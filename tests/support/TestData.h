// Where the tests find their files, and small helpers to make fixtures.
#pragma once

#include <filesystem>
#include <string>

namespace gp::test {

// ../shared/testdata, or the folder given at configure time.
std::filesystem::path TestData(const std::string& relative = "");
// A fresh empty folder under the system's temporary folder, removed at exit.
std::filesystem::path ScratchDir();
// Writes bytes to a file in ScratchDir() and returns its path.
std::filesystem::path WriteScratchFile(const std::string& name, const std::string& bytes);
// Runs a shell command (for fixtures made with the tools the build has, such as ffmpeg);
// returns its exit status.
int Run(const std::string& command);

}  // namespace gp::test
