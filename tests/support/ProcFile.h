// A file of /proc read whole, or "" when it cannot be: the process it describes may end while it
// is read (read() then fails with ESRCH, which a stream's buffer turns into an exception).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "base/UniqueFd.h"

namespace gp::test {

inline std::string ReadProcFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  std::string text;
  if (!fd) return text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

}  // namespace gp::test
