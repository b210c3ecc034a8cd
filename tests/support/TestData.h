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
// Why an unprivileged user (uid 65534) could not run program, as root sees it (a checkout in a
// private folder, say); empty when it could, or when the tests do not run as root.
std::string UnrunnableByUnprivileged(const std::filesystem::path& program);

}  // namespace gp::test
