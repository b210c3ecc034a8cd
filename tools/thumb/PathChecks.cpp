/*
 * Probes a path with system calls and turns the first obstacle into a one-line message, an empty
 * string meaning none was found. Input is tested by really opening it, output only by stat and
 * access, so nothing is created or truncated. No state is kept between calls, so a later open can
 * still fail.
 */
#include "tools/thumb/PathChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/UniqueFd.h"

namespace gp::thumb {
namespace {

// The folder a new file of that name goes in.
std::string FolderOf(const std::string& path) {
  // "a.png" gives ".", "/a.png" gives "/", "out/a.png" gives "out".
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::string QuotedName(const std::string& name) {
  std::string quoted = "'";
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes are negative and would pass the < 0x20 test below.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\\') {
      // Doubled, so a backslash followed by n in a name differs from an escaped newline.
      quoted += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      // Four characters and the terminator: byte 0x1b becomes \x1B.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string InputProblem(const std::string& path) {
  // Not blocking: a pipe with no writer would hold the open until one comes.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return "cannot read " + QuotedName(path) + ": " + std::strerror(errno);
  struct stat info {};
  // Opening a folder read-only succeeds, so the open alone does not rule one out.
  if (::fstat(fd.get(), &info) == 0 && S_ISDIR(info.st_mode)) return QuotedName(path) + " is a folder, not a file";
  return {};
}

std::string OutputProblem(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return QuotedName(path) + " is a folder, not a file";
    // A pipe or a device is written into (see WriteContainerPng), a regular file replaced.
    if (!S_ISREG(info.st_mode)) {
      if (::access(path.c_str(), W_OK) != 0) return "cannot write " + QuotedName(path) + ": " + std::strerror(errno);
      return {};
    }
  }
  // A regular file, or a path stat could not reach, depends on its folder: replacing needs rights
  // there, not on the old file.
  const std::string folder = FolderOf(path);
  struct stat folderInfo {};
  if (::stat(folder.c_str(), &folderInfo) != 0) {
    if (errno == ENOENT) return "cannot write " + QuotedName(path) + ": no folder " + QuotedName(folder);
    return "cannot write " + QuotedName(path) + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(folderInfo.st_mode))
    return "cannot write " + QuotedName(path) + ": " + QuotedName(folder) + " is not a folder";
  if (::access(folder.c_str(), W_OK | X_OK) != 0)
    return "cannot write " + QuotedName(path) + ": " + std::strerror(errno);
  return {};
}

}  // namespace gp::thumb
